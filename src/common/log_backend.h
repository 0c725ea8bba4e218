// Logging back ends: where LOG/VLOG statements (common/logging.h) end up.
//
// YcomLogging is a process-wide singleton with two implementations:
// YcomFileLogging writes rotating files in a log directory through the
// spdlog logger "file_logger"; YcomConsoleLogging writes to the terminal
// through "console_logger". A program calls YcomLogging::initWith once at
// start and YcomLogging::shutDown when it stops; calls are counted.
//
// Line layout of both back ends ("%L%m%d %H:%M:%S.%f %t %@] %*", local time):
//   I1217 18:22:58.123456 4242 server.cc:88] text
// where %* is the text with control characters other than tabs written as
// "\xNN": one statement is one line, whatever text it was given.
//
// Files of the file back end (P program name, T start time
// "%Y%m%d-%H%M%S", N pid):
//   <dir>/P-T-N.LOG            current log (rotated to P-T-N.1.LOG ...)
//   <dir>/P.LOG                symbolic link to the relative name P-T-N.LOG;
//                              left alone at start while it names the file
//                              of a live process, taken by claimLogLink
//   <dir>/core-P-T-N.core      crash report
//
// The file back end writes asynchronously unless syncFlush is set: lines
// are formatted by the logging thread and written in batches by one writer
// thread (common/details/log_batch_sink.h); warnings and above are written
// and flushed before their statement returns.
//
// Starting logging never fails: a log directory that cannot be created or
// written prints a warning on stderr and sends every line to stderr instead.

#ifndef YELVO_COMMON_LOG_BACKEND_H_
#define YELVO_COMMON_LOG_BACKEND_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/sink.h>

class YcomBatchFileSink;
class YcomLogCleaner;
class YcomOptions;

// Settings of a logging back end; copied by value.
struct YcomLoggingConf {
  YcomLoggingConf() = default;
  // asyncLogger is accepted and not kept: the writer is asynchronous exactly
  // when syncFlush is false.
  YcomLoggingConf(std::shared_ptr<std::string> logDir,
                  std::shared_ptr<std::string> logName, int32_t level,
                  int32_t verbose, bool syncFlush, bool asyncLogger,
                  bool installSignalHandler, bool enableLogCleaner,
                  std::shared_ptr<std::string> version,
                  std::shared_ptr<std::string> gitRevision);

  std::shared_ptr<std::string> logDir;
  std::shared_ptr<std::string> logName;
  // File back end: <= 1 warnings and above, >= 2 adds info. Console back
  // end: the spdlog level number (0 trace .. 6 off).
  int32_t level = 2;
  // Above 0: sets FLAGS_v and lowers the logger to debug.
  int32_t verbose = 0;
  bool syncFlush = false;
  bool installSignalHandler = false;
  bool enableLogCleaner = false;
  std::shared_ptr<std::string> version;
  std::shared_ptr<std::string> gitRevision;
  int32_t maxFiles = 3;        // rotated files kept beside the current one
  bool optimizeQueue = false;  // spdlog offers no lock-free queue: unused

  // The "logger." keys of the common options, for the program the options
  // belong to.
  static YcomLoggingConf fromOptions(YcomOptions& options,
                                     bool installSignalHandler);
};

class YcomLogging {
 public:
  using Factory = std::function<YcomLogging*()>;

  virtual ~YcomLogging();

  // Initialises the back end once; always returns true for the file back
  // end (failures show on stderr and route lines to stderr).
  [[nodiscard]] virtual bool logInit(const YcomLoggingConf& conf) = 0;
  virtual bool isLogInited() const { return inited_; }
  // Restores the logger that was default before, after draining the
  // asynchronous writer. Safe to call more than once.
  virtual void logShutdown();
  // The crash-report path; null until initialised.
  virtual const std::shared_ptr<std::string>& getCoreFileName() const {
    return coreFileName_;
  }
  // Path of the current log file; null for the console back end.
  virtual std::shared_ptr<std::string> getLogName() const {
    return logFileName_;
  }
  // Keeps the asynchronous writer alive past process exit so that exit does
  // not wait for its thread.
  virtual void detach();
  // The newest warnings and errors written (at most 30, formatted, oldest
  // first). Empty for back ends that show them on the terminal anyway.
  virtual std::vector<std::string> recentWarnings();
  // Points the "P.LOG" link at this process's log file; a program calls it
  // once it has started.
  virtual void claimLogLink() {}

  // Counts the call; the first one creates the back end with factory and
  // initialises it with conf. Later calls only count and return true.
  [[nodiscard]] static bool initWith(const YcomLoggingConf& conf, const Factory& factory);
  // The back end the options ask for: console when "logger.consolelogger"
  // is on, otherwise files.
  static Factory factoryFor(const YcomOptions& options);
  // Undoes one initWith; the last one shuts the back end down.
  static void shutDown();
  static std::shared_ptr<YcomLogging> getInstance();
  // A back end exists and is initialised.
  static bool isLoggingReady();

  // Installs the crash handler for SIGABRT, SIGFPE, SIGILL and SIGSEGV.
  void installSignalHandler();

  // Best-effort drain of the asynchronous writer after a crash: no join,
  // never on the writer thread, bounded wait.
  void crashFlush();

 protected:
  YcomLogging() = default;

  // Shared by both back ends.
  void setLevels(int32_t level, int32_t verbose, bool consoleLevels);
  void writeFirstLines(const YcomLoggingConf& conf);
  void buildCoreFileName(const std::string& dir, const std::string& name,
                         const std::string& startTime, int pid);
  // Writes every line queued so far (the file back end's asynchronous
  // writer); never on the writer thread.
  void waitForWriter();

  std::shared_ptr<spdlog::logger> previousLogger_;
  std::shared_ptr<spdlog::logger> logger_;
  // The asynchronous writer of the file back end.
  std::shared_ptr<YcomBatchFileSink> batch_;
  std::shared_ptr<std::string> logFileName_;
  std::shared_ptr<std::string> coreFileName_;
  bool inited_ = false;
  bool shutdown_ = false;
  std::mutex shutdownMtx_;
};

// Rotating log files in a directory.
class YcomFileLogging : public YcomLogging {
 public:
  YcomFileLogging();
  ~YcomFileLogging() override;

  [[nodiscard]] bool logInit(const YcomLoggingConf& conf) override;
  std::vector<std::string> recentWarnings() override;
  void claimLogLink() override;
  std::shared_ptr<std::string> getLogDir() const { return logDir_; }

  static YcomLogging* create() { return new YcomFileLogging(); }

 private:
  [[nodiscard]] bool initFiles(const YcomLoggingConf& conf);
  void fallBackToStderr(const YcomLoggingConf& conf);

  std::shared_ptr<std::string> logDir_;
  std::unique_ptr<YcomLogCleaner> cleaner_;
  std::string linkPath_;
  std::string linkTarget_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> recent_;
};

// Terminal output; a critical line ends the process with exit code 1.
class YcomConsoleLogging : public YcomLogging {
 public:
  [[nodiscard]] bool logInit(const YcomLoggingConf& conf) override;

  static YcomLogging* create() { return new YcomConsoleLogging(); }
};

// Colouring terminal sink of the console back end. Lines at info and below
// go to stdout, warn and err to stdout as well; critical lines go to stderr
// and end the process with exit code 1.
class console_sink : public spdlog::sinks::sink {
 public:
  console_sink();
  ~console_sink() override = default;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  static constexpr const char* reset = "\033[m";

 private:
  std::mutex& mutex_;
  std::unique_ptr<spdlog::formatter> formatter_;
  bool shouldColor_;
  std::string colors_[spdlog::level::n_levels];
};

// Makes logger spdlog's default, keeping the last 20 defaults alive for
// statements that fetched one just before it was replaced.
void setDefaultLogger(std::shared_ptr<spdlog::logger> logger);

// Shuts the current back end down; runs from exit handlers and the crash
// handler.
void loggingExitHandler();

// The line pattern of every back end.
extern const char* const kYcomLogPattern;

#endif  // YELVO_COMMON_LOG_BACKEND_H_
