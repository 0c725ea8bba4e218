#include "common/logging.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

std::atomic<int32_t> FLAGS_v{0};

namespace google {

const char* const LogSeverityNames[NUM_SEVERITIES] = {"INFO", "WARNING",
                                                      "ERROR", "FATAL"};

const int glog2spdLevel[NUM_SEVERITIES] = {
    spdlog::level::info, spdlog::level::warn, spdlog::level::err,
    spdlog::level::critical};

namespace {

std::atomic<bool> logMessageExitFlag{false};
std::once_flag exitHookOnce;

// Streams of the statements a thread is composing, innermost last. Streams
// are kept for reuse, so a thread allocates only for its deepest nesting.
struct ThreadLogState {
  std::vector<std::unique_ptr<LogStream>> streams;
  size_t depth = 0;

  LogStream* acquire() {
    if (depth == streams.size()) {
      streams.push_back(std::make_unique<LogStream>());
    }
    LogStream* s = streams[depth++].get();
    s->reset();
    return s;
  }
  void release() {
    if (depth > 0) --depth;
  }
};

// Trivially destructible handles stay readable while other thread-local
// objects are destroyed; the owner frees the state at thread exit.
thread_local ThreadLogState* tlsState = nullptr;
thread_local bool tlsDead = false;

struct ThreadLogStateOwner {
  ~ThreadLogStateOwner() {
    delete tlsState;
    tlsState = nullptr;
    tlsDead = true;
  }
};
thread_local ThreadLogStateOwner tlsOwner;

ThreadLogState* threadState() {
  if (tlsState == nullptr && !tlsDead) {
    tlsState = new ThreadLogState();
    (void)&tlsOwner;  // registers the owner's destructor for this thread
  }
  return tlsState;
}

const char* baseName(const char* file) {
  if (file == nullptr) return "";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

void emit(const char* file, int32_t line, LogSeverity severity,
          const char* text, size_t len) {
  if (logMessageExitFlag.load(std::memory_order_acquire)) return;
  spdlog::logger* logger = spdlog::default_logger_raw();
  if (logger == nullptr) return;
  if (severity < 0) severity = GLOG_INFO;
  if (severity >= NUM_SEVERITIES) severity = GLOG_FATAL;
  auto level = static_cast<spdlog::level::level_enum>(glog2spdLevel[severity]);
  if (!logger->should_log(level)) return;
  logger->log(spdlog::source_loc{baseName(file), line, ""}, level,
              spdlog::string_view_t(text, len));
}

}  // namespace

bool logIsOn(LogSeverity severity) {
  if (logMessageExitFlag.load(std::memory_order_acquire)) return false;
  // The first call builds spdlog's default logger, which may set errno; a
  // PLOG reads errno after this check.
  const int savedErrno = errno;
  spdlog::logger* logger = spdlog::default_logger_raw();
  errno = savedErrno;
  if (logger == nullptr) return false;
  if (severity < 0) severity = GLOG_INFO;
  if (severity >= NUM_SEVERITIES) severity = GLOG_FATAL;
  return logger->should_log(
      static_cast<spdlog::level::level_enum>(glog2spdLevel[severity]));
}

void logMessageExitHook() {
  logMessageExitFlag.store(true, std::memory_order_release);
}

void registerLogMessageExitHook() {
  std::call_once(exitHookOnce, [] {
    // Construct spdlog's registry first: exit handlers run in reverse order,
    // so the hook silences statements before the registry is destroyed.
    spdlog::details::registry::instance();
    std::atexit(logMessageExitHook);
  });
}

// ---- LogStream ----

LogStream::LogStream()
    : std::ostream(nullptr), streamBuf_(buffer_, kTextCapacity) {
  buffer_[0] = '\0';
  rdbuf(&streamBuf_);
}

void LogStream::reset() {
  clear();
  streamBuf_.reset(buffer_, kTextCapacity);
}

size_t LogStream::terminate() {
  size_t len = streamBuf_.pcount();
  buffer_[len] = '\0';
  return len;
}

// ---- Spd2GlogLogMessage ----

Spd2GlogLogMessage::Spd2GlogLogMessage(const char* file, int32_t line,
                                       LogSeverity severity)
    : file_(file), line_(line), severity_(severity), owned_(false) {
  init();
}

void Spd2GlogLogMessage::init() {
  registerLogMessageExitHook();
  ThreadLogState* state = threadState();
  if (state != nullptr) {
    stream_ = state->acquire();
  } else {
    // The thread is being torn down: use a stream of our own.
    stream_ = new LogStream();
    owned_ = true;
  }
}

Spd2GlogLogMessage::Spd2GlogLogMessage(const char* file, int32_t line,
                                       LogSeverity severity,
                                       std::string* checkMessage)
    : Spd2GlogLogMessage(file, line, severity) {
  std::unique_ptr<std::string> msg(checkMessage);
  if (msg) *stream_ << *msg;
}

Spd2GlogLogMessage::Spd2GlogLogMessage(const char* file, int32_t line,
                                       LogSeverity severity, Suffix suffix)
    : file_(file),
      line_(line),
      severity_(severity),
      owned_(false),
      savedErrno_(errno),  // before anything here can change it
      suffix_(suffix) {
  init();
}

Spd2GlogLogMessage::~Spd2GlogLogMessage() {
  if (suffix_ == Suffix::kErrno) {
    char buf[128];
    // GNU strerror_r: the text may or may not be placed in buf.
    const char* text = strerror_r(savedErrno_, buf, sizeof(buf));
    *stream_ << ": " << text << " [" << savedErrno_ << "]";
  }
  size_t len = stream_->terminate();
  emit(file_, line_, severity_, stream_->text(), len);
  if (owned_) {
    delete stream_;
  } else if (tlsState != nullptr) {
    tlsState->release();
  }
}

LogStream& Spd2GlogLogMessage::logStream() {
  ThreadLogState* state = threadState();
  if (state == nullptr) {
    static thread_local LogStream fallback;
    return fallback;
  }
  if (state->streams.empty()) {
    state->streams.push_back(std::make_unique<LogStream>());
  }
  return *state->streams.front();
}

void Spd2GlogRawLogging(const char* file, int32_t line, LogSeverity severity,
                        const char* format, ...) {
  if (!logIsOn(severity)) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  } else if (needed < 0) {
    text = format ? format : "";
  }
  va_end(args);
  Spd2GlogLogMessage(file, line, severity).stream() << text;
}

// ---- comparison checks ----

void MakeCheckOpValueString(std::ostream* os, const char& v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "char value " << static_cast<short>(v);
  }
}

void MakeCheckOpValueString(std::ostream* os, const signed char& v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "signed char value " << static_cast<short>(v);
  }
}

void MakeCheckOpValueString(std::ostream* os, const unsigned char& v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "unsigned char value " << static_cast<unsigned short>(v);
  }
}

void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t&) {
  (*os) << "nullptr";
}

namespace base {

CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext)
    : stream_(new std::ostringstream) {
  *stream_ << exprtext << " (";
}

CheckOpMessageBuilder::~CheckOpMessageBuilder() { delete stream_; }

std::ostream* CheckOpMessageBuilder::ForVar2() {
  *stream_ << " vs. ";
  return stream_;
}

std::string* CheckOpMessageBuilder::NewString() {
  *stream_ << ")";
  return new std::string(stream_->str());
}

}  // namespace base

}  // namespace google
