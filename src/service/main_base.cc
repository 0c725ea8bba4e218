/*
 * Takes a server process from its command line through logging and program-specific start-up into
 * the event loop, and out again. run() goes through initOptions, initLogging and runImpl in that
 * order; a step that fails records an exit code and ends the sequence. Signals are served only
 * while a thread runs ioService_, which happens in waitForStartCondition and in doBlocking. stop()
 * may come from that loop or from another thread, and stopped_ then tells a waiting start-up step
 * to give up.
 */
#include "service/main_base.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_backend.h"
#include "common/logging.h"
#include "common/options.h"
#include "common/str_util.h"
#include "common/safe_log.h"
#include "rpc/protobuf_log.h"

YfsxMainBase::YfsxMainBase(std::shared_ptr<YcomOptions> options)
    : signals_(ioService_, SIGINT, SIGTERM), options_(std::move(options)) {
  // One wait is armed here and handleSignal arms no other, so the handler runs at most once. While
  // pending, the wait counts as work and keeps ioService_.run() from returning when nothing else
  // is queued. A signal that arrives before the loop runs is held until it does.
  signals_.async_wait(
      [this](const boost::system::error_code& error, int signal) { handleSignal(error, signal); });
}

YfsxMainBase::~YfsxMainBase() = default;

void YfsxMainBase::checkAndSetExitCode(int32_t code) {
  if (code == 0) return;
  int32_t expected = 0;
  // The exchange succeeds only from 0, so when several threads fail together one code is kept and
  // printed, and the others return here silently.
  if (!exitCode_.compare_exchange_strong(expected, code)) return;
  SAFE_LOG(ERROR) << "Got exit code:" + std::to_string(code) + "\n";
  std::cerr << "YfsxMainBase exit with " << code << std::flush;
}

YcomLogging* YfsxMainBase::createLoggingFunction() { return new YcomFileLogging(); }

YcomLogging* YfsxMainBase::createConsoleLoggingFunction() { return new YcomConsoleLogging(); }

YfsxMainBase::LoggingFactory YfsxMainBase::getCreateLoggingFunction() const {
  if (options_->consoleLogOn()) return &YfsxMainBase::createConsoleLoggingFunction;
  return &YfsxMainBase::createLoggingFunction;
}

bool YfsxMainBase::initOptions() {
  int32_t code = 0;
  // Help and version are checked before loadConfig, so neither needs a readable configuration
  // file. validate() comes last because it needs the loaded settings.
  if (!options_->parse()) {
    code = kExitParse;
  } else if (options_->checkHelp()) {
    options_->printHelp();
    code = kExitHelp;
  } else if (options_->checkVersion()) {
    options_->printVersion();
    code = kExitVersion;
  } else if (!options_->loadConfig()) {
    code = options_->invalidSetting() ? kExitValidate : kExitConfig;
  } else if (!options_->validate()) {
    code = kExitValidate;
  }
  if (code == 0) return true;
  // Help and version are what was asked for, not a failure.
  if (code != kExitHelp && code != kExitVersion) {
    SAFE_LOG(ERROR) << "YfsxMainBase run failed due to initOptions failed";
  }
  // The exit line is the last thing written to standard error.
  checkAndSetExitCode(code);
  return false;
}

bool YfsxMainBase::initLogging() {
  SyncLogger::initWith(__FILE__, __LINE__, YdoStrUtil::toPrint(options_->getProgram()), true);
  // Both virtual calls are made here, not in the constructor, so that a derived program's
  // overrides take effect.
  YcomLoggingConf conf = YcomLoggingConf::fromOptions(*options_, failureHandlerEnabled());
  if (!YcomLogging::initWith(conf, getCreateLoggingFunction())) {
    checkAndSetExitCode(kExitLogging);
    SAFE_LOG(ERROR) << "YfsxMainBase run failed due to initLogging failed";
    return false;
  }
  // A peer's malformed message makes the library complain: into the log,
  // never onto the terminal.
  yrpc::RouteProtobufLogs();
  return true;
}

void YfsxMainBase::showStartFailure() {
  auto logging = YcomLogging::getInstance();
  // run() can also come here after an exception thrown before logging was up.
  if (!logging) return;
  std::vector<std::string> lines = logging->recentWarnings();
  if (lines.empty()) return;
  std::cerr << "Start-up failed; warnings and errors logged";
  if (auto name = logging->getLogName()) std::cerr << " (full log: " << *name << ")";
  std::cerr << ":\n";
  for (const auto& line : lines) std::cerr << line;
  std::cerr << std::flush;
}

void YfsxMainBase::runImpl() {
  if (!doInitImpl()) {
    showStartFailure();
    checkAndSetExitCode(kExitInit);
    return;
  }
  bool ok = false;
  try {
    ok = doRunImpl();
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << std::string("YfsxMainBase run failed, due to:") + e.what();
    // Before the stop, which ends logging.
    showStartFailure();
    stop();
    checkAndSetExitCode(kExitRun);
    return;
  }
  // The usual path: doRunImpl waits in waitForStartCondition, a signal handled there calls stop(),
  // and the wait's false comes back as ok. Tested before the general failure below, so that a
  // requested stop is not reported as a failed start.
  if (!ok && stopped_) {
    // A stop (a signal) ended start-up; its exit code is recorded.
    SAFE_LOG(INFO) << "YfsxMainBase start-up ended by a stop";
    return;
  }
  if (!ok) {
    LOG(ERROR) << "Returned false from doRunImpl()";
    SAFE_LOG(ERROR) << "YfsxMainBase run failed as returning false";
    showStartFailure();
    checkAndSetExitCode(kExitRun);
    return;
  }
  LOG(INFO) << "YfsxMainBase run return value " << YdoStrUtil::isTrueFalse(ok);
  // Started: the log link names this process's file from now on.
  if (auto logging = YcomLogging::getInstance()) logging->claimLogLink();
  doBlocking();
}

bool YfsxMainBase::waitForStartCondition(const std::function<bool()>& ready,
                                         std::chrono::milliseconds interval) {
  // ready() is asked first, so a condition that holds wins over a stop. With an interval of 100
  // ms, a SIGTERM 30 ms into a slice runs handleSignal on this thread; stop() cuts the slice
  // short, and the next pass returns false unless ready() now holds.
  while (!ready()) {
    if (stopped_) return false;
    ioService_.run_for(interval);
    // A loop without work returns at once: keep the pace.
    if (ioService_.stopped() && !stopped_) std::this_thread::sleep_for(interval);
  }
  return true;
}

void YfsxMainBase::doBlocking() {
  SAFE_LOG(INFO) << "ioService is being to run";
  // Set before the loop is entered: from here on an exception no longer counts as a start-up
  // failure in run().
  started_ = true;
  try {
    ioService_.run();
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << std::string("ioService run got exception, due to:") + e.what();
    checkAndSetExitCode(kExitEventLoop);
    return;
  }
  SAFE_LOG(INFO) << "ioService run returned";
}

void YfsxMainBase::run() {
  // Held for as long as the event loop runs: a second run() on another thread blocks until the
  // first ends, then returns if that one reached the loop. stop() must not take this mutex, or it
  // could not end the loop.
  std::lock_guard<std::mutex> lock(runMutex_);
  if (started_) return;
  try {
    if (!initOptions()) return;
    if (!initLogging()) return;
    runImpl();
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << std::string("YfsxMainBase run failed due to:") + e.what();
    if (!started_) showStartFailure();
    checkAndSetExitCode(kExitException);
  } catch (...) {
    SAFE_LOG(ERROR) << "YfsxMainBase failed, got unknown exception";
    if (!started_) showStartFailure();
    checkAndSetExitCode(kExitException);
  }
}

void YfsxMainBase::stop() {
  try {
    // Called outside stopMutex_, so overrides must bear repeated and overlapping calls.
    doStopImpl();
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << std::string("YfsxMainBase failed, due to:") + e.what();
    checkAndSetExitCode(kExitStop);
  } catch (...) {
    SAFE_LOG(ERROR) << "YfsxMainBase failed, got unknown exception";
    checkAndSetExitCode(kExitStop);
  }
  // A failing program stop still ends the event loop and logging, once.
  std::lock_guard<std::mutex> lock(stopMutex_);
  if (stopped_) return;
  // Only tells the loop to return and waits for no handler, which lets handleSignal call stop()
  // from inside the loop.
  ioService_.stop();
  YcomLogging::shutDown();
  SyncLogger::shutDown();
  // Set last, so whoever sees it true knows that the loop was told to stop and both loggers were
  // shut down.
  stopped_ = true;
}

void YfsxMainBase::handleSignal(const boost::system::error_code& error, int signal) {
  SAFE_LOG(INFO) << "get signal " + std::to_string(signal);
  // A cancelled or failed wait is not a signal: the exit code stays as it is and nothing is
  // stopped.
  if (error) {
    SAFE_LOG(ERROR) << "Got error " + std::string(error.category().name()) + ":" +
                         std::to_string(error.value()) + " with signal " + std::to_string(signal);
    return;
  }
  SAFE_LOG(ERROR) << "Got signal " + std::to_string(signal);
  // Must come before stop(): if doStopImpl throws, its 14 then finds 16 already recorded and is
  // dropped.
  checkAndSetExitCode(kExitSignal);
  stop();
}
