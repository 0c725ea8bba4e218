// Synchronous fallback log.
//
// A small logger that works before the main logging back end is up and
// independently of it: every line is written and flushed before log()
// returns. The process skeleton calls SyncLogger::initWith first thing;
// lines then go to "/tmp/ydo_safelog_<euid>_<program>_info.log", emptied at
// every start. Before initWith, INFO lines go to stdout and the others to
// stderr.
//
// The file is opened without following links, must be a regular file of
// the effective user with a single link, and gets mode 0600. A file that is
// refused or cannot be opened sends its lines to stderr instead.
//
// Lines that must not be lost are written with SAFE_LOG(severity) << ...:
// to the fallback log always, and as a normal statement while logging is
// ready.
//
// Line format: "I3/14 09:05:07  server.cc:42 text".

#ifndef YELVO_COMMON_SAFE_LOG_H_
#define YELVO_COMMON_SAFE_LOG_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/logging.h"

// One output of the fallback log.
class LogBackend : public std::enable_shared_from_this<LogBackend> {
 public:
  // An output over a stream the caller owns and keeps alive.
  LogBackend(std::ostream* stream, int32_t minLevel = 0, bool flushEach = true);
  virtual void flush();
  virtual ~LogBackend();

  std::ostream* stream() const { return stream_; }
  int32_t minLevel() const { return minLevel_; }
  bool flushEach() const { return flushEach_; }
  // False when the output cannot take lines (a refused or unopened file).
  virtual bool usable() const { return stream_ != nullptr && stream_->good(); }

 protected:
  LogBackend(int32_t minLevel, bool flushEach);

  std::ostream* stream_ = nullptr;
  int32_t minLevel_ = 0;
  bool flushEach_ = true;
};

// An output that owns its file.
class FileLogBackend : public LogBackend {
 public:
  // Opens path for appending, or empties it when append is false.
  FileLogBackend(const std::string& path, bool append, int32_t minLevel = 0,
                 bool flushEach = true);
  ~FileLogBackend() override;
  void flush() override;
  bool usable() const override { return file_ != nullptr && file_->good(); }

  const std::shared_ptr<std::string>& path() const { return path_; }
  // Why the file could not be used; empty when it is open.
  const std::string& error() const { return error_; }

 private:
  std::shared_ptr<std::string> path_;
  std::unique_ptr<std::streambuf> buf_;
  std::unique_ptr<std::ostream> file_;
  std::string error_;
};

struct SyncLoggerImpl {
  bool flushAll = false;
  int32_t minLevel = 0;
  bool logInFile = false;
  std::vector<std::shared_ptr<LogBackend>> backends;
};

class SyncLogger {
 public:
  // The process-wide instance; created on first use, never destroyed.
  static SyncLogger* getInstance();

  // The usual start: with toFile, lines go to the fallback file of program
  // (emptied); without, to stdout and stderr. Does nothing the second time.
  static void initWith(const char* file, int32_t line,
                       const std::string& program, bool toFile);
  static void initWithFilePath(const std::string& path, int32_t minLevel,
                               bool flushAll);
  // INFO and above to out, WARNING and above also to err.
  static void initWithIOStream(std::ostream* out, std::ostream* err,
                               bool flushAll);
  // Flushes and removes every output; later lines go nowhere.
  static void shutDown();

  // "/tmp/ydo_safelog_" + euid + "_" + program + "_info.log".
  static std::string fallbackPath(const std::string& program);

  bool isInited() const;
  // True when a line of this severity goes to some output.
  bool takes(int32_t severity);
  void init(const std::string& path, int32_t minLevel, bool flushAll);
  std::shared_ptr<LogBackend> addOutputStream(std::ostream* stream,
                                              int32_t minLevel,
                                              bool flushEach);
  std::shared_ptr<LogBackend> addLogFileOutputStream(const std::string& path,
                                                     bool append,
                                                     int32_t minLevel,
                                                     bool flushEach);
  void flushAllStreams();
  void stop();
  void log(const char* file, int32_t line, int32_t severity,
           const char* text);
  void log(const char* file, int32_t line, int32_t severity,
           const std::string& text);
  void setImpl(std::shared_ptr<SyncLoggerImpl> impl);

  // The line as written (with its newline).
  static std::string formatLine(const char* file, int32_t line,
                                int32_t severity, const char* text);

  static std::mutex _m;

 private:
  SyncLogger();
  void initFileLocked(const std::string& path, int32_t minLevel,
                      bool flushAll);
  std::shared_ptr<LogBackend> addFileLocked(const std::string& path,
                                            bool append, int32_t minLevel,
                                            bool flushEach);
  void logLocked(const char* file, int32_t line, int32_t severity,
                 const char* text);
  void stopLocked();

  std::atomic<bool> inited_{false};
  std::shared_ptr<SyncLoggerImpl> impl_;
};

// A line written to the fallback log and, while logging is ready, as a
// statement with the same file, line and severity.
class YcomSafeLogMessage {
 public:
  YcomSafeLogMessage(const char* file, int32_t line,
                     google::LogSeverity severity)
      : file_(file), line_(line), severity_(severity) {}
  ~YcomSafeLogMessage();
  std::ostream& stream() { return text_; }

  // True when the fallback log or the logging back end takes the severity.
  static bool isOn(google::LogSeverity severity);

 private:
  const char* file_;
  int32_t line_;
  google::LogSeverity severity_;
  std::ostringstream text_;
};

// The operands of << are evaluated only when the line goes somewhere.
#define SAFE_LOG(severity)                                                  \
  !YcomSafeLogMessage::isOn(::google::GLOG_##severity)                      \
      ? (void)0                                                             \
      : ::google::LogMessageVoidify() &                                     \
            YcomSafeLogMessage(__FILE__, __LINE__, ::google::GLOG_##severity) \
                .stream()

#endif  // YELVO_COMMON_SAFE_LOG_H_
