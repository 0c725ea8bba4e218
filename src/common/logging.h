// Log statements with the glog interface, written through spdlog.
//
//   LOG(INFO) << "opened " << path;      // INFO, WARNING, ERROR, FATAL
//   VLOG(99) << "trace";                 // only when FLAGS_v >= 99
//   CHECK(ptr != nullptr) << "no ptr";   // FATAL line when the condition is false
//   CHECK_EQ(a, b);                      // FATAL "a == b (1 vs. 2)" when a != b
//
// A statement first asks whether spdlog's current default logger takes its
// severity; when it does not, nothing after the << is evaluated. Otherwise
// it composes its text in a per-thread buffer (at most 7998 characters; the
// rest is dropped) and hands one message to that logger when it ends. Which logger that is, and where it writes, is
// decided by YcomLogging (common/log_backend.h).
//
// FATAL and failed checks write one critical line and RETURN: they never end
// the program on the file back end (the console back end ends the process).
// Code must never rely on CHECK to stop execution.
//
// Statements may nest on one thread (LOG(INFO) << f() where f logs): each
// statement owns its own buffer for as long as it composes.

#ifndef YELVO_COMMON_LOGGING_H_
#define YELVO_COMMON_LOGGING_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace google {

using LogSeverity = int32_t;

constexpr LogSeverity GLOG_INFO = 0;
constexpr LogSeverity GLOG_WARNING = 1;
constexpr LogSeverity GLOG_ERROR = 2;
constexpr LogSeverity GLOG_FATAL = 3;
constexpr int NUM_SEVERITIES = 4;

constexpr LogSeverity INFO = GLOG_INFO;
constexpr LogSeverity WARNING = GLOG_WARNING;
constexpr LogSeverity ERROR = GLOG_ERROR;
constexpr LogSeverity FATAL = GLOG_FATAL;

// "INFO", "WARNING", "ERROR", "FATAL".
extern const char* const LogSeverityNames[NUM_SEVERITIES];

// spdlog level number of each severity: info, warn, err, critical.
extern const int glog2spdLevel[NUM_SEVERITIES];

// Stream buffer over a caller-owned array; characters beyond the put area
// are accepted and discarded.
class LogStreamBuf : public std::streambuf {
 public:
  LogStreamBuf(char* buf, int len) { setp(buf, buf + len); }
  void reset(char* buf, int len) { setp(buf, buf + len); }
  size_t pcount() const { return static_cast<size_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type ch) override { return ch; }
};

// Output stream of one statement: an 8000-character buffer of which 7998
// characters take text.
class LogStream : public std::ostream {
 public:
  static constexpr int kBufferSize = 8000;
  static constexpr int kTextCapacity = kBufferSize - 2;

  LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Empties the stream and clears its error state.
  void reset();
  // Terminates the text with a NUL and returns its length.
  size_t terminate();
  const char* text() const { return buffer_; }

 private:
  char buffer_[kBufferSize];
  LogStreamBuf streamBuf_;
};

// One log statement; lives for the duration of the statement.
class Spd2GlogLogMessage {
 public:
  // What a statement appends to its text when it ends.
  enum class Suffix { kNone, kErrno };

  Spd2GlogLogMessage(const char* file, int32_t line, LogSeverity severity);
  // Statement whose text starts with (and takes ownership of) a failed
  // comparison's message.
  Spd2GlogLogMessage(const char* file, int32_t line, LogSeverity severity,
                     std::string* checkMessage);
  // With Suffix::kErrno the text ends with ": <strerror> [<errno>]" for the
  // errno value at construction.
  Spd2GlogLogMessage(const char* file, int32_t line, LogSeverity severity,
                     Suffix suffix);
  ~Spd2GlogLogMessage();
  Spd2GlogLogMessage(const Spd2GlogLogMessage&) = delete;
  Spd2GlogLogMessage& operator=(const Spd2GlogLogMessage&) = delete;

  // The stream this statement's text is written into.
  LogStream& stream() { return *stream_; }

  // The calling thread's outermost statement stream (created on first use).
  static LogStream& logStream();

 private:
  void init();

  const char* file_;
  int32_t line_;
  LogSeverity severity_;
  LogStream* stream_;
  bool owned_;  // stream_ is ours, not the thread's (thread teardown)
  int savedErrno_ = 0;
  Suffix suffix_ = Suffix::kNone;
};

// True when a statement of this severity would be written: the default
// logger takes the level and exit handlers have not silenced statements.
bool logIsOn(LogSeverity severity);

// Registers the hook that silences statements once exit handlers run.
void registerLogMessageExitHook();
void logMessageExitHook();

// printf-style statement; nothing is formatted when the severity is off.
void Spd2GlogRawLogging(const char* file, int32_t line, LogSeverity severity,
                        const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Turns a stream expression into void, so that statements can sit in the
// branches of ?:.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// ---- comparison checks ----

template <typename T>
inline void MakeCheckOpValueString(std::ostream* os, const T& v) {
  (*os) << v;
}
void MakeCheckOpValueString(std::ostream* os, const char& v);
void MakeCheckOpValueString(std::ostream* os, const signed char& v);
void MakeCheckOpValueString(std::ostream* os, const unsigned char& v);
void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t& v);

namespace base {

class CheckOpMessageBuilder {
 public:
  explicit CheckOpMessageBuilder(const char* exprtext);
  ~CheckOpMessageBuilder();
  std::ostream* ForVar1() { return stream_; }
  std::ostream* ForVar2();
  // The whole message, owned by the caller.
  std::string* NewString();

 private:
  std::ostringstream* stream_;
};

}  // namespace base

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2,
                               const char* exprtext) {
  base::CheckOpMessageBuilder comb(exprtext);
  MakeCheckOpValueString(comb.ForVar1(), v1);
  MakeCheckOpValueString(comb.ForVar2(), v2);
  return comb.NewString();
}

#define YELVO_DEFINE_CHECK_OP_IMPL(name, op)                              \
  template <typename T1, typename T2>                                     \
  inline std::string* name##Impl(const T1& v1, const T2& v2,              \
                                 const char* exprtext) {                  \
    if (v1 op v2) [[likely]] {                                            \
      return nullptr;                                                     \
    }                                                                     \
    return MakeCheckOpString(v1, v2, exprtext);                           \
  }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
YELVO_DEFINE_CHECK_OP_IMPL(Check_EQ, ==)
YELVO_DEFINE_CHECK_OP_IMPL(Check_NE, !=)
YELVO_DEFINE_CHECK_OP_IMPL(Check_LE, <=)
YELVO_DEFINE_CHECK_OP_IMPL(Check_LT, <)
YELVO_DEFINE_CHECK_OP_IMPL(Check_GE, >=)
YELVO_DEFINE_CHECK_OP_IMPL(Check_GT, >)
#pragma GCC diagnostic pop
#undef YELVO_DEFINE_CHECK_OP_IMPL

template <typename T>
T CheckNotNull(const char* file, int line, const char* names, T&& t) {
  if (t == nullptr) {
    Spd2GlogLogMessage(file, line, GLOG_FATAL).stream() << names;
  }
  return std::forward<T>(t);
}

}  // namespace google

// Verbose threshold: VLOG(n) writes only while FLAGS_v >= n. Set by the
// logging back ends; 0 at start.
extern std::atomic<int32_t> FLAGS_v;

// ---- statement macros ----
//
// Every statement is an expression of type void of the form
//   !(condition && on) ? (void)0 : Voidify() & <stream> << ...
// so that the operands of << are evaluated only when the line is written.
// A statement is not a stream: it can only be followed by <<.

#define YELVO_LOG_STREAM(severity)                                  \
  ::google::Spd2GlogLogMessage(__FILE__, __LINE__,                  \
                               ::google::GLOG_##severity)           \
      .stream()

#define YELVO_PLOG_STREAM(severity)                                 \
  ::google::Spd2GlogLogMessage(                                     \
      __FILE__, __LINE__, ::google::GLOG_##severity,                \
      ::google::Spd2GlogLogMessage::Suffix::kErrno)                 \
      .stream()

#define LOG_IF(severity, condition)                                      \
  !((condition) && ::google::logIsOn(::google::GLOG_##severity))         \
      ? (void)0                                                          \
      : ::google::LogMessageVoidify() & YELVO_LOG_STREAM(severity)

#define LOG(severity) LOG_IF(severity, true)

// LOG with ": <strerror(errno)> [<errno>]" appended.
#define PLOG_IF(severity, condition)                                     \
  !((condition) && ::google::logIsOn(::google::GLOG_##severity))         \
      ? (void)0                                                          \
      : ::google::LogMessageVoidify() & YELVO_PLOG_STREAM(severity)

#define PLOG(severity) PLOG_IF(severity, true)

// Writes the 1st, (n+1)th, (2n+1)th ... time the site is reached.
#define LOG_EVERY_N(severity, n)                                           \
  LOG_IF(severity, [&] {                                                   \
    static std::atomic<uint64_t> _yelvo_occurrences{0};                    \
    const uint64_t _yelvo_every = static_cast<uint64_t>(n) ? (n) : 1;      \
    return _yelvo_occurrences.fetch_add(1, std::memory_order_relaxed) %    \
               _yelvo_every ==                                             \
           0;                                                              \
  }())

// Writes only the first n times the site is reached.
#define LOG_FIRST_N(severity, n)                                           \
  LOG_IF(severity, [&] {                                                   \
    static std::atomic<uint64_t> _yelvo_occurrences{0};                    \
    return _yelvo_occurrences.fetch_add(1, std::memory_order_relaxed) <    \
           static_cast<uint64_t>(n);                                       \
  }())

#define VLOG_IS_ON(verboselevel) \
  (FLAGS_v.load(std::memory_order_relaxed) >= (verboselevel))

#define VLOG(verboselevel) LOG_IF(INFO, VLOG_IS_ON(verboselevel))

#define VLOG_IF(verboselevel, condition) \
  LOG_IF(INFO, (condition) && VLOG_IS_ON(verboselevel))

#define CHECK(condition)                                       \
  LOG_IF(FATAL, !(condition)) << "Check failed: " #condition " "

#define PCHECK(condition)                                       \
  PLOG_IF(FATAL, !(condition)) << "Check failed: " #condition " "

// The loop body runs at most once: the message is reset after the
// statement. Operands are evaluated exactly once.
#define YELVO_CHECK_OP(name, op, val1, val2)                             \
  for (std::unique_ptr<std::string> _yelvo_check_result(                 \
           ::google::Check##name##Impl((val1), (val2),                   \
                                       #val1 " " #op " " #val2));        \
       _yelvo_check_result; _yelvo_check_result.reset())                 \
  ::google::Spd2GlogLogMessage(__FILE__, __LINE__, ::google::GLOG_FATAL, \
                               _yelvo_check_result.release())            \
      .stream()

#define CHECK_EQ(val1, val2) YELVO_CHECK_OP(_EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) YELVO_CHECK_OP(_NE, !=, val1, val2)
#define CHECK_LE(val1, val2) YELVO_CHECK_OP(_LE, <=, val1, val2)
#define CHECK_LT(val1, val2) YELVO_CHECK_OP(_LT, <, val1, val2)
#define CHECK_GE(val1, val2) YELVO_CHECK_OP(_GE, >=, val1, val2)
#define CHECK_GT(val1, val2) YELVO_CHECK_OP(_GT, >, val1, val2)

#define CHECK_NOTNULL(val) \
  ::google::CheckNotNull(__FILE__, __LINE__, "'" #val "' Must be non NULL", (val))

#ifndef NDEBUG
#define DLOG(severity) LOG(severity)
#define DVLOG(verboselevel) VLOG(verboselevel)
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#else
#define YELVO_LOG_NOTHING \
  true ? (void)0 : ::google::LogMessageVoidify() & YELVO_LOG_STREAM(INFO)
#define DLOG(severity) YELVO_LOG_NOTHING
#define DVLOG(verboselevel) YELVO_LOG_NOTHING
#define DCHECK(condition) YELVO_LOG_NOTHING
#define DCHECK_EQ(val1, val2) YELVO_LOG_NOTHING
#define DCHECK_NE(val1, val2) YELVO_LOG_NOTHING
#define DCHECK_LE(val1, val2) YELVO_LOG_NOTHING
#define DCHECK_LT(val1, val2) YELVO_LOG_NOTHING
#define DCHECK_GE(val1, val2) YELVO_LOG_NOTHING
#define DCHECK_GT(val1, val2) YELVO_LOG_NOTHING
#endif

#endif  // YELVO_COMMON_LOGGING_H_
