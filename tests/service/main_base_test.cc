/*
 * Runs YfsxMainBase inside the test process and checks how each way of starting and ending maps to
 * an exit code, to calls of the stop step and to output. The fixture's make() writes a
 * configuration into a temporary folder, then builds a TestOptions and a TestMain on top of it. A
 * test sets the public fields of these two after make() and before run(), which parses the
 * options, calls the overridden steps and blocks until a stop or a signal. Several tests call
 * stop() from a second thread, so that thread must be joined before the program object goes.
 */
#include "service/main_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/log_backend.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "common/options.h"
#include "common/env_guard.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

// Options of a throw-away program: a per-test program name keeps the
// fallback log of parallel tests apart.
class TestOptions : public YcomOptions {
 public:
  // The variable named here is the one the fixture points at its temporary folder, which is how
  // test.cfg is found there.
  TestOptions(const std::string& program, std::vector<std::string> args)
      : YcomOptions(YdoStrUtil::toPtr(program), makeArgs(program, args), "test.cfg",
                    "YFSX_TEST_CONF_DIR", "yelvofsx-common") {}
  YdoStringPtr getVersion() override { return YdoStrUtil::toPtr("1.0"); }
  YdoStringPtr getGitRevision() override { return YdoStrUtil::toPtr("rev"); }
  bool validate() override { return !failValidate; }

  // Makes validate() refuse options that parsed well, which ends the run with 9.
  bool failValidate = false;

 protected:
  // Of several mode options the last one counts, and other arguments are ignored. The throw for
  // "-bad" is what the run turns into exit code 5.
  void parseArguments() override {
    run_mode_ = kRunModeNormal;
    for (int32_t i = 1; i < args_->argsNum(); ++i) {
      std::string a = args_->arg(i);
      if (a == "-help") {
        run_mode_ = kRunModeHelp;
      } else if (a == "-version") {
        run_mode_ = kRunModeVersion;
      } else if (a == "-bad") {
        throw std::invalid_argument("Unknown option:-bad");
      }
    }
  }
  void parseConfigs() override {
    YcomOptions::parseConfigs();
    // An absent file shows up as an empty section after the base class has parsed. The throw turns
    // that into a failed configuration step, exit code 8.
    if (getConfMap("yelvofsx-common").empty()) throw std::runtime_error("no configuration");
  }

 private:
  static YcomArgumentsPtr makeArgs(const std::string& program, const std::vector<std::string>& args) {
    // The program name takes index 0, so the first real argument is at 1, where parseArguments()
    // begins. The pointers borrow the characters of program and args.
    std::vector<const char*> argv{program.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    return std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data());
  }
};

// A program whose three steps do what the test asks.
class TestMain : public YfsxMainBase {
 public:
  explicit TestMain(std::shared_ptr<TestOptions> options) : YfsxMainBase(options) {}

  bool initResult = true;
  bool runResult = true;
  bool runThrows = false;
  bool stopThrows = false;
  // Atomic because stop() may be called on a helper thread while run() is active on the test's own
  // thread.
  std::atomic<int> stops{0};
  // Called on the thread of run(), during start-up and before the wait on waitFor, so a signal
  // raised here is already pending when that wait begins.
  std::function<void()> onRun;
  // When set, start-up waits until it holds; the wait's outcome is kept.
  std::function<bool()> waitFor;
  // Stays -1 when no wait took place, 1 when the condition held, 0 when the wait was broken off.
  std::atomic<int> waitResult{-1};

 protected:
  bool doInitImpl() override { return initResult; }
  bool doRunImpl() override {
    if (runThrows) throw std::runtime_error("boom");
    if (onRun) onRun();
    if (waitFor) {
      waitResult = waitForStartCondition(waitFor, std::chrono::milliseconds(10)) ? 1 : 0;
      // A false return normally means exit code 13. After a signal the code is 16 instead, which
      // StartUpWaitEndsOnItsConditionOrOnASignal checks.
      if (waitResult == 0) return false;
    }
    return runResult;
  }
  void doStopImpl() override {
    // Counted before the throw, so a stop that fails is still seen by the test.
    ++stops;
    if (stopThrows) throw std::runtime_error("stop failed");
  }
};

class MainBaseTest : public ::testing::Test {
 protected:
  // The fallback log of the test's program lies in /tmp.
  void TearDown() override {
    // Programs made within one test share a name, so a path may come up twice; removing a file
    // that is already gone does no harm.
    for (const auto& program : programs_) std::remove(SyncLogger::fallbackPath(program).c_str());
  }

  void SetUp() override { confDir_.set("YFSX_TEST_CONF_DIR", dir_.path()); }

  // Builds a program that has not run yet. It may be called repeatedly in one test, but options_
  // then refers to the newest program only.
  std::shared_ptr<TestMain> make(std::vector<std::string> args = {}, bool withConfig = true) {
    if (withConfig) {
      writeFile(dir_.sub("test.cfg"), "[yelvofsx-common]\nlogger.dir = " + dir_.sub("log") + "\n");
    } else {
      // The folder is shared by the whole test, so a file written by an earlier make() has to go.
      std::remove(dir_.sub("test.cfg").c_str());
    }
    std::string program = "yfsx-main-test-" + std::to_string(getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    programs_.push_back(program);
    options_ = std::make_shared<TestOptions>(program, args);
    return std::make_shared<TestMain>(options_);
  }

  // Declared first and therefore destroyed last, after the guard of the variable that points to
  // it.
  ScopedTempDir dir_;
  EnvGuard confDir_;
  std::shared_ptr<TestOptions> options_;
  std::vector<std::string> programs_;
};

TEST_F(MainBaseTest, StartSequenceFailuresMapToExitCodes) {
  struct Case {
    std::vector<std::string> args;
    bool withConfig;
    int32_t code;
  } cases[] = {
      {{"-bad"}, true, 5},
      {{"-help"}, true, 6},
      {{"-version"}, true, 7},
      {{}, false, 8},
  };
  for (const auto& c : cases) {
    auto main = make(c.args, c.withConfig);
    // Only one capture of standard error can be open at a time, so each case closes its own before
    // the next begins.
    testing::internal::CaptureStderr();
    main->run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(main->getExitCode(), c.code);
    EXPECT_NE(err.find("YfsxMainBase exit with " + std::to_string(c.code)), std::string::npos) << err;
    EXPECT_FALSE(main->isStarted());
    EXPECT_EQ(main->stops, 0);
  }
  auto invalid = make();
  // options_ belongs to the program just made, and validation has not happened yet because it is
  // part of run().
  options_->failValidate = true;
  invalid->run();
  EXPECT_EQ(invalid->getExitCode(), 9);
}

TEST_F(MainBaseTest, InitAndRunFailures) {
  auto noInit = make();
  noInit->initResult = false;
  noInit->run();
  EXPECT_EQ(noInit->getExitCode(), 12);
  EXPECT_EQ(noInit->stops, 0);
  // Checks that stop() returns on a program that never got past its init step.
  noInit->stop();

  // A false start ends with 13 without a stop; the warnings and errors it
  // logged reach standard error before the exit line, info lines do not.
  auto noRun = make();
  noRun->runResult = false;
  noRun->onRun = [] {
    LOG(INFO) << "opening the store";
    LOG(WARNING) << "store locked by another process";
  };
  testing::internal::CaptureStderr();
  noRun->run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(noRun->getExitCode(), 13);
  EXPECT_EQ(noRun->stops, 0);
  EXPECT_FALSE(noRun->isStarted());
  size_t reason = err.find("store locked by another process");
  EXPECT_NE(reason, std::string::npos) << err;
  EXPECT_LT(reason, err.find("YfsxMainBase exit with 13")) << err;
  EXPECT_EQ(err.find("opening the store"), std::string::npos) << err;
  noRun->stop();

  // A start that throws is stopped first; its reason shows as well.
  auto throws = make();
  throws->runThrows = true;
  testing::internal::CaptureStderr();
  throws->run();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(throws->getExitCode(), 13);
  // A throw may leave the start half done, so the stop step runs once here, whereas a plain false
  // return above leaves the count at 0.
  EXPECT_EQ(throws->stops, 1);
  EXPECT_TRUE(throws->isStopped());
  EXPECT_NE(err.find("YfsxMainBase run failed, due to:boom"), std::string::npos) << err;
}

TEST_F(MainBaseTest, StopFromAnotherThreadEndsTheLoopOnce) {
  auto main = make();
  std::thread stopper;
  main->onRun = [&] {
    // Started from within start-up, the thread polls isStarted() so that its first stop() meets a
    // running loop. It holds a raw pointer and does not keep the program alive.
    stopper = std::thread([m = main.get()] {
      while (!m->isStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      m->stop();
      m->stop();
    });
  };
  main->run();
  // run returned: the loop was stopped. Joined before `main` goes: the
  // second stop may still be running.
  EXPECT_EQ(main->getExitCode(), 0);
  stopper.join();
  // Both calls reach the stop step, but the count is certain to be 2 only after the join.
  EXPECT_EQ(main->stops, 2);
  EXPECT_TRUE(main->isStopped());
  EXPECT_FALSE(YcomLogging::isLoggingReady());
  // A second run after the loop ran returns at once.
  main->run();
  EXPECT_EQ(main->stops, 2);
}

TEST_F(MainBaseTest, SignalEndsWith16AndFailingStopStillEndsTheLoop) {
  auto main = make();
  main->stopThrows = true;
  // Raised during start-up: handled once the loop runs.
  main->onRun = [] { std::raise(SIGTERM); };
  testing::internal::CaptureStderr();
  main->run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(main->getExitCode(), 16);
  EXPECT_EQ(main->stops, 1);
  EXPECT_TRUE(main->isStopped());
  EXPECT_NE(err.find("YfsxMainBase exit with 16"), std::string::npos);
  // Later signals are swallowed while the object lives.
  std::raise(SIGTERM);
  // With the default action in force, either signal would end the test process, so getting past
  // these lines is part of the check.
  std::raise(SIGINT);
  EXPECT_EQ(main->getExitCode(), 16);
  EXPECT_EQ(main->stops, 1);

  // The folder is the logger.dir that make() wrote, and the file carries the program's name.
  // Signal 15 is SIGTERM.
  std::string log = readFile(dir_.sub("log") + "/" + *options_->getProgram() + ".LOG");
  EXPECT_NE(log.find("get signal 15"), std::string::npos) << log;
  EXPECT_NE(log.find("Got signal 15"), std::string::npos);
  EXPECT_NE(log.find("Got exit code:16"), std::string::npos);
}

TEST_F(MainBaseTest, StartUpWaitEndsOnItsConditionOrOnASignal) {
  // The condition comes true on another thread: start-up goes on.
  std::atomic<bool> ready{false};
  // Made after the flag that its condition reads, so the flag outlives it.
  auto main = make();
  main->waitFor = [&] { return ready.load(); };
  std::thread helper([&ready, m = main.get()] {
    // Longer than the 10 milliseconds given to the wait, so the condition is normally still false
    // when the wait begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready = true;
    while (!m->isStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m->stop();
  });
  main->run();
  helper.join();
  EXPECT_EQ(main->waitResult, 1);
  EXPECT_EQ(main->getExitCode(), 0);

  // A signal during a wait that never ends: stopped, exit 16, no 13.
  auto waiting = make();
  waiting->waitFor = [] { return false; };
  waiting->onRun = [] { std::raise(SIGTERM); };
  testing::internal::CaptureStderr();
  waiting->run();
  testing::internal::GetCapturedStderr();
  // The wait gave up, so doRunImpl() returned false, yet the signal's 16 stands and the stop step
  // ran once.
  EXPECT_EQ(waiting->waitResult, 0);
  EXPECT_EQ(waiting->getExitCode(), 16);
  EXPECT_EQ(waiting->stops, 1);
  EXPECT_FALSE(waiting->isStarted());
}

TEST_F(MainBaseTest, FirstExitCodeWins) {
  auto main = make();
  testing::internal::CaptureStderr();
  // Zero does not count as a first code: the 16 that follows is still taken, and only then is 14
  // ignored.
  main->checkAndSetExitCode(0);
  EXPECT_EQ(main->getExitCode(), 0);
  main->checkAndSetExitCode(16);
  main->checkAndSetExitCode(14);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(main->getExitCode(), 16);
}

}  // namespace
