#include "common/log_backend.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "common/crash_handler.h"
#include "common/details/log_batch_sink.h"
#include "common/file_util.h"
#include "common/log_cleaner.h"
#include "common/logging.h"
#include "common/options.h"
#include "common/timer.h"

const char* const kYcomLogPattern = "%L%m%d %H:%M:%S.%f %t %@] %*";

namespace {

// "%*": the message with control characters (tabs aside) written as
// "\xNN", so that text from a request can never start a line of its own.
class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* run = msg.payload.data();
    const char* const end = run + msg.payload.size();
    for (const char* p = run; p != end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if ((c >= 0x20 && c != 0x7f) || c == '\t') continue;
      dest.append(run, p);
      const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      dest.append(escaped, escaped + 4);
      run = p + 1;
    }
    dest.append(run, end);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }
};

// Lines the asynchronous file writer lets wait; callers wait for room
// beyond that.
constexpr size_t kAsyncQueueSize = 10000;
// A batch this large wakes the writer before its interval is over.
constexpr size_t kAsyncWakeLines = 1024;
constexpr size_t kConsoleQueueSize = 8192;
constexpr size_t kSyncMaxFileSize = 201326592;   // 192 MiB
constexpr size_t kAsyncMaxFileSize = 536870912;  // 512 MiB
constexpr size_t kDefaultLoggerHistory = 20;
// Lines of the asynchronous file writer reach the disk within this time;
// warnings and errors are written and flushed before LOG returns.
constexpr std::chrono::milliseconds kAsyncWriteInterval(50);
// Warnings and errors kept for recentWarnings().
constexpr size_t kRecentWarnings = 30;
// How long the crash handler waits for the asynchronous writer.
constexpr std::chrono::seconds kCrashDrain(2);

std::mutex _initMtx;
std::atomic<int32_t> _initRefCount{0};

// Leaked on purpose: exit handlers and the crash handler may read it after
// static destructors started.
std::atomic<std::shared_ptr<YcomLogging>>& instanceSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<YcomLogging>>();
  return *slot;
}

std::mutex& defaultLoggerMtx() {
  static auto* m = new std::mutex();
  return *m;
}
std::deque<std::shared_ptr<spdlog::logger>>* defaultLoggerHistoryHolder =
    nullptr;

// Thread pools and writers kept alive by detach() (never destroyed, never
// joined).
std::mutex spdlogTpMtx;
std::vector<std::shared_ptr<void>>* spdlogTpHolder = nullptr;

// Identity of asynchronous writer threads, so that shutdown and the crash
// handler never join or wait on the thread they run on.
thread_local bool tlsIsWriterThread = false;
void markWriterThread() { tlsIsWriterThread = true; }

void keepPoolForever(std::shared_ptr<void> pool) {
  if (!pool) return;
  std::lock_guard<std::mutex> tpLock(spdlogTpMtx);
  if (spdlogTpHolder == nullptr) {
    spdlogTpHolder = new std::vector<std::shared_ptr<void>>();
  }
  spdlogTpHolder->push_back(std::move(pool));
}

std::string startTimeText() {
  return *CommonTimer::currentTime("%Y%m%d-%H%M%S");
}

const std::string& printable(const std::shared_ptr<std::string>& s) {
  static const std::string kNull = "<null>";
  return s ? *s : kNull;
}

// Replaces the link at linkPath with one to target; never removes anything
// at linkPath that is not a symbolic link. Errors are ignored.
void replaceSymlink(const std::string& linkPath, const std::string& target) {
  struct stat st;
  if (::lstat(linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "WARN: %s is not a symbolic link; left in place.\n",
                   linkPath.c_str());
      return;
    }
    ::unlink(linkPath.c_str());
  }
  if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
    // ignored: the log itself is usable without the link
  }
}

// Every file back end holds a shared lock on the file it writes (see
// safeFileHandlers). True when the regular file the link names is locked so,
// i.e. a live process writes it.
bool linkTargetInUse(const std::string& linkPath) {
  int fd = ::open(linkPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool inUse = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return inUse;
}

// Log files are opened by spdlog with fopen, which follows links. Create the
// file ourselves first without following links, and check afterwards that
// spdlog opened that very file, a regular file owned by us.
// With unbuffered, the stream writes each batch with one write call.
spdlog::file_event_handlers safeFileHandlers(bool unbuffered) {
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
  };
  auto identity = std::make_shared<Identity>();
  spdlog::file_event_handlers handlers;
  handlers.before_open = [identity](const spdlog::filename_t& name) {
    int fd = ::open(name.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                    0644);
    if (fd < 0) {
      spdlog::throw_spdlog_ex("Refusing to open log file " + name, errno);
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_uid == ::geteuid() && st.st_nlink == 1;
    ::close(fd);
    if (!ok) {
      spdlog::throw_spdlog_ex("Refusing to open log file " + name +
                              ": not a regular file of this user");
    }
    identity->dev = st.st_dev;
    identity->ino = st.st_ino;
  };
  handlers.after_open = [identity, unbuffered](const spdlog::filename_t& name,
                                               std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || st.st_dev != identity->dev ||
        st.st_ino != identity->ino) {
      spdlog::throw_spdlog_ex("Log file " + name + " changed while opening");
    }
    // Held until the file is closed (rotation, shutdown, exit): tells a
    // later start that this file belongs to a live process. Only a hint:
    // a lock not taken costs nothing but the hint.
    (void)::flock(::fileno(file), LOCK_SH | LOCK_NB);
    if (unbuffered) std::setvbuf(file, nullptr, _IONBF, 0);
  };
  return handlers;
}

std::unique_ptr<spdlog::formatter> makeFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
  formatter->add_flag<EscapedMessage>('*').set_pattern(kYcomLogPattern);
  return formatter;
}

}  // namespace

// ---- YcomLoggingConf ----

YcomLoggingConf::YcomLoggingConf(std::shared_ptr<std::string> logDir_,
                                 std::shared_ptr<std::string> logName_,
                                 int32_t level_, int32_t verbose_,
                                 bool syncFlush_, bool /*asyncLogger*/,
                                 bool installSignalHandler_,
                                 bool enableLogCleaner_,
                                 std::shared_ptr<std::string> version_,
                                 std::shared_ptr<std::string> gitRevision_)
    : logDir(std::move(logDir_)),
      logName(std::move(logName_)),
      level(level_),
      verbose(verbose_),
      syncFlush(syncFlush_),
      installSignalHandler(installSignalHandler_),
      enableLogCleaner(enableLogCleaner_),
      version(std::move(version_)),
      gitRevision(std::move(gitRevision_)) {}

YcomLoggingConf YcomLoggingConf::fromOptions(YcomOptions& options,
                                             bool installSignalHandler) {
  return YcomLoggingConf(options.getLogDir(), options.getProgram(),
                         options.getLogLevel(), options.getLogVerbose(),
                         options.syncLogOn(), options.isAsyncLogger(),
                         installSignalHandler, options.enableCleanner(),
                         options.getVersion(), options.getGitRevision());
}

// ---- file-level operations ----

void setDefaultLogger(std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard<std::mutex> lock(defaultLoggerMtx());
  if (defaultLoggerHistoryHolder == nullptr) {
    // Leaked: loggers in it must outlive every statement.
    defaultLoggerHistoryHolder =
        new std::deque<std::shared_ptr<spdlog::logger>>();
  }
  defaultLoggerHistoryHolder->push_back(logger);
  while (defaultLoggerHistoryHolder->size() > kDefaultLoggerHistory) {
    defaultLoggerHistoryHolder->pop_front();
  }
  spdlog::set_default_logger(std::move(logger));
}

void loggingExitHandler() {
  std::shared_ptr<YcomLogging> instance = YcomLogging::getInstance();
  if (instance) instance->logShutdown();
}

// ---- YcomLogging ----

YcomLogging::~YcomLogging() = default;

bool YcomLogging::initWith(const YcomLoggingConf& conf,
                           const Factory& factory) {
  std::lock_guard<std::mutex> lock(_initMtx);
  bool result = true;
  if (_initRefCount.fetch_add(1) == 0) {
    try {
      std::shared_ptr<YcomLogging> instance(factory ? factory() : nullptr);
      if (!instance) {
        _initRefCount.fetch_sub(1);
        return false;
      }
      instanceSlot().store(instance);
      result = instance->logInit(conf);
    } catch (...) {
      // Leave the count and the instance as if this call never happened.
      std::shared_ptr<YcomLogging> failed = instanceSlot().exchange(nullptr);
      _initRefCount.fetch_sub(1);
      if (failed) failed->logShutdown();
      throw;
    }
  }
  return result;
}

YcomLogging::Factory YcomLogging::factoryFor(const YcomOptions& options) {
  if (options.consoleLogOn()) return YcomConsoleLogging::create;
  return YcomFileLogging::create;
}

void YcomLogging::shutDown() {
  std::lock_guard<std::mutex> lock(_initMtx);
  if (_initRefCount.load() <= 0) return;
  if (_initRefCount.fetch_sub(1) - 1 == 0) {
    std::shared_ptr<YcomLogging> instance = instanceSlot().exchange(nullptr);
    if (instance) instance->logShutdown();
  }
}

std::shared_ptr<YcomLogging> YcomLogging::getInstance() {
  return instanceSlot().load();
}

bool YcomLogging::isLoggingReady() {
  std::shared_ptr<YcomLogging> instance = getInstance();
  return instance && instance->isLogInited();
}

void YcomLogging::installSignalHandler() {
  YcomCrashHandler::install();
}

void YcomLogging::logShutdown() {
  std::lock_guard<std::mutex> lock(shutdownMtx_);
  if (!inited_ || shutdown_) return;
  shutdown_ = true;
  if (previousLogger_) setDefaultLogger(previousLogger_);
  if (logger_) {
    if (!tlsIsWriterThread) logger_->flush();
    logger_.reset();
  }
  if (batch_) {
    // Writes what is queued and joins the writer (from the writer itself it
    // only tells it to end). Statements still holding the logger write
    // their lines themselves afterwards.
    batch_->stop();
    if (tlsIsWriterThread) keepPoolForever(batch_);
    batch_.reset();
  }
  spdlog::drop_all();
  if (previousLogger_) {
    setDefaultLogger(previousLogger_);
    previousLogger_.reset();
  }
  YcomCrashHandler::setCrashReportPath(nullptr);
}

void YcomLogging::detach() {
  keepPoolForever(batch_);
  keepPoolForever(spdlog::thread_pool());
}

void YcomLogging::crashFlush() {
  if (tlsIsWriterThread) return;
  // The file back end's writer.
  if (auto batch = batch_) {
    // Crashing: whatever did not drain in time is lost either way.
    (void)batch->drainFor(kCrashDrain);
    return;
  }
  // The console back end's, which runs on the library's shared pool.
  auto logger = std::dynamic_pointer_cast<spdlog::async_logger>(
      logger_ ? logger_ : previousLogger_);
  auto pool = spdlog::thread_pool();
  if (!logger || !pool) return;
  // Never block on a full queue here: overrun the oldest message instead.
  pool->post_flush(std::move(logger),
                   spdlog::async_overflow_policy::overrun_oldest);
  for (int i = 0; i < 20000 && pool->queue_size() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // The worker may still be writing the last message it took.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<std::string> YcomLogging::recentWarnings() { return {}; }

void YcomLogging::waitForWriter() {
  if (tlsIsWriterThread || !logger_) return;
  logger_->flush();
}

void YcomLogging::setLevels(int32_t level, int32_t verbose,
                            bool consoleLevels) {
  spdlog::level::level_enum lvl;
  if (consoleLevels) {
    // The level number as spdlog defines it; values outside are clamped.
    lvl = static_cast<spdlog::level::level_enum>(
        std::min<int32_t>(std::max<int32_t>(level, spdlog::level::trace),
                          spdlog::level::off));
  } else {
    lvl = level <= 1 ? spdlog::level::warn : spdlog::level::info;
  }
  if (verbose > 0) {
    FLAGS_v = verbose;
    lvl = spdlog::level::debug;
  }
  spdlog::set_level(lvl);
  if (previousLogger_ && consoleLevels) previousLogger_->set_level(lvl);
  if (logger_) logger_->set_level(lvl);
}

void YcomLogging::writeFirstLines(const YcomLoggingConf& conf) {
  LOG(INFO) << "Version " << printable(conf.version);
  LOG(INFO) << "Git Revision " << printable(conf.gitRevision);
  LOG(INFO) << "The pid=" << ::getpid();
  LOG(INFO) << (conf.syncFlush ? "Sync flush log is ON"
                               : "Sync flush log is OFF");
  VLOG(1) << "VLOG is enabled.";
}

void YcomLogging::buildCoreFileName(const std::string& dir,
                                    const std::string& name,
                                    const std::string& startTime, int pid) {
  coreFileName_ = std::make_shared<std::string>(
      dir + "/core-" + name + "-" + startTime + "-" + std::to_string(pid) +
      ".core");
  YcomCrashHandler::setCrashReportPath(coreFileName_->c_str());
}

// ---- YcomFileLogging ----

YcomFileLogging::YcomFileLogging() = default;

YcomFileLogging::~YcomFileLogging() {
  if (cleaner_) cleaner_->stop();
}

bool YcomFileLogging::logInit(const YcomLoggingConf& conf) {
  if (inited_) return true;
  previousLogger_ = spdlog::default_logger();
  bool ok = false;
  try {
    ok = initFiles(conf);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    ok = false;
  }
  if (!ok) fallBackToStderr(conf);
  inited_ = true;
  return true;
}

bool YcomFileLogging::initFiles(const YcomLoggingConf& conf) {
  const std::string dir = conf.logDir ? *conf.logDir : "";
  const std::string name = conf.logName ? *conf.logName : "";
  logDir_ = std::make_shared<std::string>(dir);
  // The last directory gets 0755 exactly: never world-writable.
  if (dir.empty() || !YcomFileUtil::mkdirIfNotExists(dir.c_str(), 0755) ||
      !YcomFileUtil::checkDir(dir.c_str())) {
    std::fprintf(stderr, "WARN: failed to create configured log path %s\n",
                 dir.c_str());
    return false;
  }
  const int pid = ::getpid();
  const std::string startTime = startTimeText();
  const std::string baseName =
      name + "-" + startTime + "-" + std::to_string(pid) + ".LOG";
  logFileName_ = std::make_shared<std::string>(dir + "/" + baseName);
  if (!YcomFileUtil::isFolderWritable(dir.c_str())) {
    std::fprintf(stderr, "WARN: log dir %s is not writable.\n", dir.c_str());
    return false;
  }
  // A link naming the file of a live process (another instance that runs,
  // while this one may still fail to start) is left; claimLogLink takes it
  // once this one runs.
  linkPath_ = dir + "/" + name + ".LOG";
  linkTarget_ = baseName;
  if (!linkTargetInUse(linkPath_)) replaceSymlink(linkPath_, linkTarget_);

  recent_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kRecentWarnings);
  recent_->set_level(spdlog::level::warn);
  if (conf.syncFlush) {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        *logFileName_, kSyncMaxFileSize, static_cast<size_t>(conf.maxFiles),
        false, safeFileHandlers(false));
    logger_ = std::make_shared<spdlog::logger>(
        "file_logger", spdlog::sinks_init_list{sink, recent_});
    logger_->flush_on(spdlog::level::debug);
  } else {
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        *logFileName_, kAsyncMaxFileSize, static_cast<size_t>(conf.maxFiles),
        false, safeFileHandlers(true));
    YcomBatchFileSink::Options options;
    options.maxLines = kAsyncQueueSize;
    options.wakeLines = kAsyncWakeLines;
    options.interval = kAsyncWriteInterval;
    options.onWriterStart = markWriterThread;
    batch_ = std::make_shared<YcomBatchFileSink>(std::move(file), options);
    logger_ = std::make_shared<spdlog::logger>(
        "file_logger", spdlog::sinks_init_list{batch_, recent_});
    // A flush writes the queue: warnings and above are on disk when their
    // statement returns.
    logger_->flush_on(spdlog::level::warn);
  }
  spdlog::register_logger(logger_);
  setDefaultLogger(logger_);
  spdlog::set_formatter(makeFormatter());
  setLevels(conf.level, conf.verbose, false);
  buildCoreFileName(dir, name, startTime, pid);
  if (conf.installSignalHandler) installSignalHandler();
  // Queued lines reach the file at exit even when the program never calls
  // shutDown (an early exit).
  static std::once_flag exitHandlerOnce;
  std::call_once(exitHandlerOnce, [] { std::atexit(loggingExitHandler); });
  writeFirstLines(conf);
  if (conf.enableLogCleaner) {
    cleaner_ = std::make_unique<YcomLogCleaner>(dir, name, baseName);
    cleaner_->start();
  }
  return true;
}

void YcomFileLogging::claimLogLink() {
  if (!linkPath_.empty()) replaceSymlink(linkPath_, linkTarget_);
}

std::vector<std::string> YcomFileLogging::recentWarnings() {
  if (!recent_) return {};
  waitForWriter();
  return recent_->last_formatted();
}

// Lines must not vanish when the directory is unusable: write them to
// stderr in the usual layout and level.
void YcomFileLogging::fallBackToStderr(const YcomLoggingConf& conf) {
  // Lines reach stderr directly; there is no file and no link.
  linkPath_.clear();
  recent_.reset();
  std::shared_ptr<spdlog::logger> failed = std::move(logger_);
  if (failed && spdlog::get(failed->name()) == failed) {
    spdlog::drop(failed->name());
  }
  if (batch_) {
    batch_->stop();
    batch_.reset();
  }
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  logger_ = std::make_shared<spdlog::logger>("stderr_logger", sink);
  logger_->set_formatter(makeFormatter());
  logger_->flush_on(spdlog::level::debug);
  setDefaultLogger(logger_);
  setLevels(conf.level, conf.verbose, false);
  if (!coreFileName_ && logDir_ && conf.logName) {
    buildCoreFileName(*logDir_, *conf.logName, startTimeText(), ::getpid());
  }
  if (conf.installSignalHandler) installSignalHandler();
  writeFirstLines(conf);
}

// ---- YcomConsoleLogging ----

bool YcomConsoleLogging::logInit(const YcomLoggingConf& conf) {
  if (inited_) return true;
  auto sink = std::make_shared<console_sink>();
  std::shared_ptr<spdlog::logger> console;
  if (conf.syncFlush) {
    console = std::make_shared<spdlog::logger>("console_logger", sink);
    console->flush_on(spdlog::level::debug);
  } else {
    auto tp = spdlog::thread_pool();
    if (!tp) {
      spdlog::init_thread_pool(kConsoleQueueSize, 1, markWriterThread);
      tp = spdlog::thread_pool();
    }
    console = std::make_shared<spdlog::async_logger>(
        "console_logger", sink, tp, spdlog::async_overflow_policy::block);
  }
  // A console logger left as the default by an earlier console back end is
  // replaced; any other logger of that name is a genuine clash.
  auto existing = spdlog::get("console_logger");
  if (!existing || existing != spdlog::default_logger()) {
    spdlog::register_logger(console);
  }
  previousLogger_ = console;
  console->set_formatter(makeFormatter());
  setLevels(conf.level, conf.verbose, true);
  const std::string dir = conf.logDir ? *conf.logDir : "";
  const std::string name = conf.logName ? *conf.logName : "";
  buildCoreFileName(dir, name, startTimeText(), ::getpid());
  if (conf.installSignalHandler) installSignalHandler();
  setDefaultLogger(previousLogger_);
  inited_ = true;
  writeFirstLines(conf);
  return true;
}

// ---- console_sink ----

console_sink::console_sink()
    : mutex_(spdlog::details::console_mutex::mutex()),
      formatter_(std::make_unique<spdlog::pattern_formatter>()),
      shouldColor_(spdlog::details::os::in_terminal(stdout) &&
                   spdlog::details::os::is_color_terminal()) {
  colors_[spdlog::level::trace] = "\033[37m";
  colors_[spdlog::level::debug] = "\033[36m";
  colors_[spdlog::level::info] = "\033[32m";
  colors_[spdlog::level::warn] = "\033[33m\033[1m";
  colors_[spdlog::level::err] = "\033[31m\033[1m";
  colors_[spdlog::level::critical] = "\033[1m\033[41m";
  colors_[spdlog::level::off] = "\033[m";
}

void console_sink::log(const spdlog::details::log_msg& msg) {
  if (!should_log(msg.level)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const size_t size = formatted.size();
    size_t colorStart = 0;
    size_t colorEnd = size >= 2 ? size - 1 : 0;
    if (msg.level <= spdlog::level::err) {
      if (shouldColor_ && colorEnd > colorStart) {
        std::fwrite(formatted.data(), 1, colorStart, stdout);
        const std::string& color = colors_[msg.level];
        std::fwrite(color.data(), 1, color.size(), stdout);
        std::fwrite(formatted.data() + colorStart, 1, colorEnd - colorStart,
                    stdout);
        std::fwrite(reset, 1, std::strlen(reset), stdout);
        std::fwrite(formatted.data() + colorEnd, 1, size - colorEnd, stdout);
      } else {
        std::fwrite(formatted.data(), 1, size, stdout);
      }
      std::fflush(stdout);
      return;
    }
    std::fwrite(formatted.data(), 1, size, stderr);
    std::fflush(stderr);
  }
  // A critical line ends the process. The console lock is released first:
  // exit handlers flush this sink. Only the first such thread exits.
  static std::atomic<bool> exiting{false};
  if (!exiting.exchange(true)) {
    if (tlsIsWriterThread) {
      // Exiting from the asynchronous writer: its pool must never be
      // destroyed (joined) by the exit that runs on its own thread.
      keepPoolForever(spdlog::thread_pool());
    }
    std::exit(1);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void console_sink::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(stdout);
  std::fflush(stderr);
}

void console_sink::set_pattern(const std::string& pattern) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::make_unique<spdlog::pattern_formatter>(
      pattern, spdlog::pattern_time_type::local, "\n");
}

void console_sink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::move(formatter);
}
