/*
 * Writes log lines to a set of backends, or to standard output and error while logInFile is off,
 * so that messages have somewhere to go before the main logging is ready. A YcomSafeLogMessage
 * gathers its text and on destruction gives it to the single SyncLogger, then also to glog once
 * that is ready. The static mutex _m guards the logger's settings and backend list during writes
 * and changes. It is not recursive, so the methods ending in Locked expect the caller to hold it
 * and must not call the public ones that take it.
 */
#include "common/safe_log.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/log_backend.h"

std::mutex SyncLogger::_m;

// ---- LogBackend ----

LogBackend::LogBackend(std::ostream* stream, int32_t minLevel, bool flushEach)
    : stream_(stream), minLevel_(minLevel), flushEach_(flushEach) {}

LogBackend::LogBackend(int32_t minLevel, bool flushEach)
    : minLevel_(minLevel), flushEach_(flushEach) {}

void LogBackend::flush() {
  if (stream_ != nullptr) stream_->flush();
}

LogBackend::~LogBackend() {
  if (stream_ != nullptr) stream_->flush();
}

// ---- FileLogBackend ----

FileLogBackend::FileLogBackend(const std::string& path, bool append,
                               int32_t minLevel, bool flushEach)
    : LogBackend(minLevel, flushEach),
      path_(std::make_shared<std::string>(path)) {
  // O_TRUNC is left out on purpose: the file is emptied only after the checks below, so a refused
  // file keeps its content. O_NOFOLLOW makes the open fail when the last path component is a
  // symbolic link.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (append) flags |= O_APPEND;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat st;
  // The check is made on the open descriptor, not the path, so it concerns the very file that will
  // be written. A link count other than 1 means the file is also reachable under another name, or
  // under none.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1) {
    error_ = "not a regular file of this user with a single link";
    ::close(fd);
    return;
  }
  // The mode given to open() counts only for a new file, so an existing one with 0644, say, is
  // brought to 0600 here.
  if ((!append && ::ftruncate(fd, 0) != 0) ||
      ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
  file_ = std::make_unique<std::ostream>(buf_.get());
  stream_ = file_.get();
}

FileLogBackend::~FileLogBackend() {
  // The order matters: file_ writes through the buffer that buf_ owns, so it is flushed and
  // destroyed first.
  if (file_) file_->flush();
  stream_ = nullptr;  // the base must not touch the closed stream
  file_.reset();
  buf_.reset();  // closes the descriptor
}

void FileLogBackend::flush() {
  if (file_) file_->flush();
}

// ---- SyncLogger ----

SyncLogger::SyncLogger() : impl_(std::make_shared<SyncLoggerImpl>()) {}

SyncLogger* SyncLogger::getInstance() {
  // Never deleted, so destructors of static objects can still log while the process exits.
  static SyncLogger* instance = new SyncLogger();
  return instance;
}

// User id 1000 and program "a/b" give /tmp/ydo_safelog_1000_a_b_info.log.
std::string SyncLogger::fallbackPath(const std::string& program) {
  std::string name = program;
  for (char& c : name) {
    if (c == '/') c = '_';  // the file stays in /tmp
  }
  return "/tmp/ydo_safelog_" + std::to_string(::geteuid()) + "_" + name +
         "_info.log";
}

void SyncLogger::initWith(const char* file, int32_t line,
                          const std::string& program, bool toFile) {
  SyncLogger* self = getInstance();
  std::lock_guard<std::mutex> lock(_m);
  // The first call wins; later ones are ignored, even with another program or toFile value.
  if (self->inited_) return;
  self->impl_->minLevel = 0;
  self->impl_->flushAll = true;
  self->impl_->logInFile = toFile;
  if (toFile) {
    std::string path = fallbackPath(program);
    // Opened without append, so the lines of an earlier run are dropped. logInFile is already set,
    // which sends the line below to this file.
    self->addFileLocked(path, false, 0, true);
    self->logLocked(file, line, google::GLOG_INFO,
                    (path + " initialized.\n").c_str());
  }
  self->inited_ = true;
}

void SyncLogger::initWithFilePath(const std::string& path, int32_t minLevel,
                                  bool flushAll) {
  SyncLogger* self = getInstance();
  std::lock_guard<std::mutex> lock(_m);
  self->initFileLocked(path, minLevel, flushAll);
}

void SyncLogger::initWithIOStream(std::ostream* out, std::ostream* err,
                                  bool flushAll) {
  SyncLogger* self = getInstance();
  std::lock_guard<std::mutex> lock(_m);
  self->impl_->minLevel = 0;
  self->impl_->flushAll = flushAll;
  // An info line reaches out only, while a warning passes both minimum levels and is written to
  // out and err.
  self->impl_->backends.push_back(
      std::make_shared<LogBackend>(out, google::GLOG_INFO, flushAll));
  self->impl_->backends.push_back(
      std::make_shared<LogBackend>(err, google::GLOG_WARNING, flushAll));
  // Here the flag means "use the backends", although these are streams and not files; without it
  // logLocked would bypass them.
  self->impl_->logInFile = true;
}

void SyncLogger::shutDown() {
  SyncLogger* self = getInstance();
  std::lock_guard<std::mutex> lock(_m);
  self->stopLocked();
}

bool SyncLogger::isInited() const { return inited_; }

void SyncLogger::init(const std::string& path, int32_t minLevel,
                      bool flushAll) {
  std::lock_guard<std::mutex> lock(_m);
  initFileLocked(path, minLevel, flushAll);
}

// Adds a backend and keeps the existing ones, so calls with two different paths log to both files.
// The minimum level and flush setting are replaced for the whole logger.
void SyncLogger::initFileLocked(const std::string& path, int32_t minLevel,
                                bool flushAll) {
  impl_->minLevel = minLevel;
  impl_->flushAll = flushAll;
  addFileLocked(path, false, minLevel, flushAll);
  impl_->logInFile = true;
}

std::shared_ptr<LogBackend> SyncLogger::addOutputStream(std::ostream* stream,
                                                        int32_t minLevel,
                                                        bool flushEach) {
  std::lock_guard<std::mutex> lock(_m);
  // The backend keeps the bare pointer and flushes it on destruction, so the stream must outlive
  // the logger's entry and the copy returned to the caller.
  auto backend = std::make_shared<LogBackend>(stream, minLevel, flushEach);
  impl_->backends.push_back(backend);
  return backend;
}

std::shared_ptr<LogBackend> SyncLogger::addLogFileOutputStream(
    const std::string& path, bool append, int32_t minLevel, bool flushEach) {
  std::lock_guard<std::mutex> lock(_m);
  return addFileLocked(path, append, minLevel, flushEach);
}

std::shared_ptr<LogBackend> SyncLogger::addFileLocked(const std::string& path,
                                                      bool append,
                                                      int32_t minLevel,
                                                      bool flushEach) {
  auto backend =
      std::make_shared<FileLogBackend>(path, append, minLevel, flushEach);
  if (!backend->usable()) {
    std::fprintf(stderr,
                 "WARN: fallback log %s refused (%s); its lines go to "
                 "stderr.\n",
                 path.c_str(), backend->error().c_str());
  }
  // A refused file is added all the same: logLocked then sends its lines to stderr, still subject
  // to its minimum level.
  impl_->backends.push_back(backend);
  return backend;
}

void SyncLogger::flushAllStreams() {
  std::lock_guard<std::mutex> lock(_m);
  for (auto& backend : impl_->backends) backend->flush();
}

void SyncLogger::stop() {
  std::lock_guard<std::mutex> lock(_m);
  stopLocked();
}

// logInFile stays as it was, so when it is set, lines are dropped from here on until a backend is
// added.
void SyncLogger::stopLocked() {
  for (auto& backend : impl_->backends) backend->flush();
  impl_->backends.clear();
}

void SyncLogger::log(const char* file, int32_t line, int32_t severity,
                     const char* text) {
  std::lock_guard<std::mutex> lock(_m);
  logLocked(file, line, severity, text);
}

void SyncLogger::log(const char* file, int32_t line, int32_t severity,
                     const std::string& text) {
  log(file, line, severity, text.c_str());
}

void SyncLogger::setImpl(std::shared_ptr<SyncLoggerImpl> impl) {
  std::lock_guard<std::mutex> lock(_m);
  // A null argument is ignored, which keeps impl_ usable without checks elsewhere.
  if (impl) impl_ = std::move(impl);
}

std::string SyncLogger::formatLine(const char* file, int32_t line,
                                   int32_t severity, const char* text) {
  // The severity indexes LogSeverityNames below, so it is forced into range first.
  if (severity < 0) severity = 0;
  if (severity >= google::NUM_SEVERITIES) {
    severity = google::NUM_SEVERITIES - 1;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const char* base = file ? std::strrchr(file, '/') : nullptr;
  base = base ? base + 1 : (file ? file : "");
  char head[64];
  std::snprintf(head, sizeof(head), "%c%d/%02d %02d:%02d:%02d  ",
                google::LogSeverityNames[severity][0], tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string result = head;
  result.append(base);
  result.push_back(':');
  result.append(std::to_string(line));
  result.push_back(' ');
  result.append(text ? text : "<null>");
  result.push_back('\n');
  return result;
}

// Applies the same level tests as logLocked, and the two must change together. The lock is
// released on return, so the answer may be outdated by the time the line is logged.
bool SyncLogger::takes(int32_t severity) {
  std::lock_guard<std::mutex> lock(_m);
  if (severity < impl_->minLevel) return false;
  if (!impl_->logInFile) return true;
  for (const auto& backend : impl_->backends) {
    if (severity >= backend->minLevel()) return true;
  }
  return false;
}

void SyncLogger::logLocked(const char* file, int32_t line, int32_t severity,
                           const char* text) {
  if (severity < impl_->minLevel) return;
  const std::string composed = formatLine(file, line, severity, text);
  if (!impl_->logInFile) {
    std::ostream& out = severity == google::GLOG_INFO ? std::cout : std::cerr;
    out << composed;
    out.flush();
    return;
  }
  for (auto& backend : impl_->backends) {
    if (severity < backend->minLevel()) continue;
    if (!backend->usable()) {
      // Never lose a line to an unusable file.
      std::cerr << composed;
      std::cerr.flush();
      continue;
    }
    *backend->stream() << composed;
    // Either setting is enough to flush; with both off, lines may stay buffered until a later
    // flush or stop.
    if (impl_->flushAll || backend->flushEach()) backend->flush();
  }
}

// ---- YcomSafeLogMessage ----

bool YcomSafeLogMessage::isOn(google::LogSeverity severity) {
  // One willing destination is enough. glog is asked only once logging is ready.
  return SyncLogger::getInstance()->takes(severity) ||
         (YcomLogging::isLoggingReady() && google::logIsOn(severity));
}

YcomSafeLogMessage::~YcomSafeLogMessage() {
  const std::string text = text_.str();
  // Both destinations are offered the text, whichever made isOn() true; logLocked applies its own
  // level tests again.
  SyncLogger::getInstance()->log(file_, line_, severity_, text);
  if (YcomLogging::isLoggingReady()) {
    google::Spd2GlogLogMessage(file_, line_, severity_).stream() << text;
  }
}
