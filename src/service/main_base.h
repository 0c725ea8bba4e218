#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class YcomOptions;
class YcomLogging;

// Process skeleton of both server programs: command line, configuration
// file, validation, logging, program-specific init and start, the event
// loop with SIGINT/SIGTERM, the exit code and the orderly stop. A program
// derives its main implementation and supplies doInitImpl, doRunImpl and
// doStopImpl.
//
// Exit codes: 5 command line, 6 help, 7 version, 8 configuration file,
// 9 validation or a value that does not parse (YcomSettingError),
// 10 logging, 11 unexpected exception, 12 doInitImpl false, 13 doRunImpl
// false or threw, 14 stop threw, 15 event loop threw,
// 16 SIGINT/SIGTERM. The first non-zero code recorded wins.
class YfsxMainBase {
 public:
  using LoggingFactory = std::function<YcomLogging*()>;

  static constexpr int32_t kExitParse = 5;
  static constexpr int32_t kExitHelp = 6;
  static constexpr int32_t kExitVersion = 7;
  static constexpr int32_t kExitConfig = 8;
  static constexpr int32_t kExitValidate = 9;
  static constexpr int32_t kExitLogging = 10;
  static constexpr int32_t kExitException = 11;
  static constexpr int32_t kExitInit = 12;
  static constexpr int32_t kExitRun = 13;
  static constexpr int32_t kExitStop = 14;
  // How long a stop waits for the RPC calls in progress before it leaves
  // them behind (yrpc::Server::Join): with the under-storage gate stopped
  // first no call should still wait then.
  static constexpr int64_t kRpcJoinMs = 5000;
  static constexpr int32_t kExitEventLoop = 15;
  static constexpr int32_t kExitSignal = 16;

  explicit YfsxMainBase(std::shared_ptr<YcomOptions> options);
  virtual ~YfsxMainBase();

  // The start sequence; returns when the event loop has returned or start-up
  // ended early. Never throws.
  void run();
  // Orderly stop; any thread, also the event loop's own. doStopImpl runs on
  // every call; the loop and logging are stopped once. A failing stop still
  // stops the loop and logging.
  void stop();

  int32_t getExitCode() const { return exitCode_; }
  bool isStarted() const { return started_; }
  bool isStopped() const { return stopped_; }
  // Records the first non-zero exit code.
  void checkAndSetExitCode(int32_t code);

  static YcomLogging* createLoggingFunction();
  static YcomLogging* createConsoleLoggingFunction();

 protected:
  virtual bool doInitImpl() = 0;
  virtual bool doRunImpl() = 0;
  virtual void doStopImpl() = 0;
  virtual bool failureHandlerEnabled() { return false; }
  virtual LoggingFactory getCreateLoggingFunction() const;

  // For start-up steps that wait on other threads: runs the event loop
  // (so SIGINT/SIGTERM are handled) in slices of `interval` until ready()
  // holds (true) or the program has been stopped (false).
  [[nodiscard]] bool waitForStartCondition(const std::function<bool()>& ready,
                                           std::chrono::milliseconds interval);

  bool initOptions();
  bool initLogging();
  void runImpl();
  // Start-up failed after logging came up: the warnings and errors logged
  // so far go to standard error as well, so whoever started the program
  // sees why (the exit line follows).
  void showStartFailure();
  void doBlocking();
  void handleSignal(const boost::system::error_code& error, int signal);

  const std::shared_ptr<YcomOptions>& options() const { return options_; }

 private:
  boost::asio::io_context ioService_;
  boost::asio::signal_set signals_;
  std::shared_ptr<YcomOptions> options_;
  std::atomic<int32_t> exitCode_{0};
  std::atomic<bool> started_{false};
  std::mutex runMutex_;
  std::atomic<bool> stopped_{false};
  std::mutex stopMutex_;
};

