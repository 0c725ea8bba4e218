/*
 * Runs the file and console log back ends from start to shut-down: a test calls
 * YcomLogging::initWith, logs through the macros, shuts down and checks the file or the captured
 * output. The back end is shared by the whole process and its starts are counted, so every start
 * needs its own shut-down. Cases that end the process run in death-test children; where files
 * matter, the child writes into a directory whose path the parent knows and reads afterwards. The
 * last part checks how logging settings and the choice of back end come out of YcomOptions.
 */
#include "common/log_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/regex.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/crash_handler.h"
#include "common/env_guard.h"
#include "common/flag_saving_test.h"
#include "common/options.h"
#include "common/logging.h"
#include "common/log_test_util.h"
#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"

// Exported, so that the dump can name it.
__attribute__((noinline)) void dumpFromNamedCaller(std::string* text) {
  YcomCrashHandler::MyDumpStackTraceToString(text, 0);
  asm volatile("");  // keeps the call from becoming a tail call
}

namespace {

using logtest::readFile;
using logtest::splitLines;

// Synchronous and asynchronous writing are set as opposites, and the signal handler and the
// cleaner stay off. The null at the end is the Git revision, which the log's second line shows as
// <null>.
YcomLoggingConf fileConf(const std::string& dir, const std::string& name,
                         bool sync, int32_t level = 2, int32_t verbose = 0) {
  return YcomLoggingConf(S(dir), S(name), level, verbose, sync, !sync, false,
                         false, S("1.2.3"), nullptr);
}

// Level letter, four-digit date, time with microseconds, thread id, source file and line, then the
// text, as in "I1217 18:22:58.123456 1 x.cc:1] text".
const boost::regex kLineLayout(
    R"(^[TDIWEC]\d{4} \d{2}:\d{2}:\d{2}\.\d{6} \d+ \S+:\d+\] .*$)");

class FileLoggingTest : public FlagSavingTest {
 protected:
  // A test stopped by a failed ASSERT can leave one or more starts open, so this shuts down until
  // no instance is left; otherwise the next test would join the old back end instead of starting
  // its own.
  void TearDown() override {
    while (YcomLogging::getInstance()) YcomLogging::shutDown();
  }
  // Destroyed after TearDown has run, so the back end is down before the directory object goes.
  ScopedTempDir tmp_;
};

TEST_F(FileLoggingTest, WritesNamedFileLinkAndFirstLines) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    const std::string dir = tmp_.sub(sync ? "a/b/sync" : "a/b/async");
    const std::string name = "prog";
    // Kept for the comparison after shutDown, which must put this same logger back as spdlog's
    // default.
    auto before = spdlog::default_logger();
    ASSERT_TRUE(YcomLogging::initWith(fileConf(dir, name, sync),
                                      YcomFileLogging::create));
    ASSERT_TRUE(YcomLogging::isLoggingReady());
    auto instance = YcomLogging::getInstance();
    ASSERT_TRUE(instance);
    const std::string logName = *instance->getLogName();
    const std::string pid = std::to_string(::getpid());

    // dir/prog-YYYYmmdd-HHMMSS-<pid>.LOG, linked from dir/prog.LOG.
    const std::string base = std::filesystem::path(logName).filename();
    EXPECT_TRUE(boost::regex_match(
        base, boost::regex("prog-\\d{8}-\\d{6}-" + pid + "\\.LOG")))
        << base;
    EXPECT_EQ(logName, dir + "/" + base);
    // The link holds the bare file name, not a path.
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/prog.LOG").string(), base);
    // "prog-" takes 5 characters and YYYYmmdd-HHMMSS takes 8 + 1 + 6 = 15, so this cuts out the
    // time stamp. The core file name must carry the same one, which lets a report be matched to
    // its log.
    const std::string stamp = base.substr(5, 15);
    EXPECT_EQ(*instance->getCoreFileName(),
              dir + "/core-prog-" + stamp + "-" + pid + ".core");
    EXPECT_EQ(*static_cast<YcomFileLogging*>(instance.get())->getLogDir(), dir);
    // The report path is set at start even though this configuration does not install the signal
    // handler.
    EXPECT_EQ(YcomCrashHandler::crashReportPath(),
              *instance->getCoreFileName());

    // New directories are not world-writable.
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    for (int i = 0; i < 500; ++i) LOG(INFO) << "line " << i;
    // Text from a request cannot forge a line.
    LOG(WARNING) << "path a\nI1217 18:22:58.123456 1 x.cc:1] forged\r\x01\x7f\tend";
    // With the file back end a fatal line is only logged and the process goes on; the console back
    // end ends the process instead.
    LOG(FATAL) << "fatal goes on";
    YcomLogging::shutDown();
    EXPECT_FALSE(YcomLogging::isLoggingReady());
    EXPECT_EQ(spdlog::default_logger(), before);

    auto lines = splitLines(readFile(logName));
    ASSERT_EQ(lines.size(), 4u + 500u + 2u);
    for (const auto& line : lines) {
      EXPECT_TRUE(boost::regex_match(line, kLineLayout)) << line;
    }
    EXPECT_NE(lines[0].find("] Version 1.2.3"), std::string::npos);
    EXPECT_NE(lines[1].find("] Git Revision <null>"), std::string::npos);
    EXPECT_NE(lines[2].find("] The pid=" + pid), std::string::npos);
    EXPECT_NE(lines[3].find(sync ? "] Sync flush log is ON"
                                 : "] Sync flush log is OFF"),
              std::string::npos);
    EXPECT_NE(lines[4].find("log_backend_test.cc:"), std::string::npos);
    EXPECT_NE(lines[503].find("] line 499"), std::string::npos);
    // The newline, carriage return and other control characters appear as \x and two hex digits,
    // while the tab is kept as it is.
    EXPECT_NE(lines[504].find("] path a\\x0aI1217 18:22:58.123456 1 x.cc:1] forged\\x0d\\x01\\x7f\tend"),
              std::string::npos)
        << lines[504];
    EXPECT_EQ(lines[505].substr(0, 1), "C");
    // The thread id is the writing thread's, not the writer's.
    EXPECT_NE(lines[505].find(" " + std::to_string(spdlog::details::os::thread_id()) + " "),
              std::string::npos);
  }
}

// Levels 0 and 1 let warnings through but no info lines, and level 2 adds info. Verbosity 5 opens
// VLOG(5) but not VLOG(6), and lets spdlog's debug lines through as well.
TEST_F(FileLoggingTest, LevelsAndVerbose) {
  struct Case {
    int32_t level, verbose;
    bool info, warning, debug, vlog5, vlog6;
  } cases[] = {
      {0, 0, false, true, false, false, false},
      {1, 0, false, true, false, false, false},
      {2, 0, true, true, false, false, false},
      {2, 5, true, true, true, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string dir = tmp_.sub("levels" + std::to_string(n++));
    // A start with a verbosity above 0 writes FLAGS_v, so it is reset to keep one case from
    // leaking into the next.
    FLAGS_v = 0;
    ASSERT_TRUE(YcomLogging::initWith(
        fileConf(dir, "lv", true, c.level, c.verbose), YcomFileLogging::create));
    if (c.verbose > 0) {
      EXPECT_EQ(FLAGS_v.load(), c.verbose);
    }
    LOG(INFO) << "info-line";
    LOG(WARNING) << "warning-line";
    spdlog::default_logger()->debug("debug-line");
    VLOG(5) << "vlog5-line";
    VLOG(6) << "vlog6-line";
    std::string logName = *YcomLogging::getInstance()->getLogName();
    YcomLogging::shutDown();
    std::string text = readFile(logName);
    // The leading bracket ties the match to the start of the message, right after the line's
    // prefix.
    EXPECT_EQ(text.find("] info-line") != std::string::npos, c.info);
    EXPECT_EQ(text.find("] warning-line") != std::string::npos, c.warning);
    EXPECT_EQ(text.find("] debug-line") != std::string::npos, c.debug);
    EXPECT_EQ(text.find("] vlog5-line") != std::string::npos, c.vlog5);
    EXPECT_EQ(text.find("] vlog6-line") != std::string::npos, c.vlog6);
    EXPECT_EQ(text.find("VLOG is enabled.") != std::string::npos,
              c.verbose >= 1);
  }
}

TEST_F(FileLoggingTest, InitWithIsCounted) {
  int made = 0;
  auto factory = [&made]() -> YcomLogging* {
    ++made;
    return new YcomFileLogging();
  };
  auto conf = fileConf(tmp_.sub("count"), "cnt", true);
  EXPECT_TRUE(YcomLogging::initWith(conf, factory));
  // The second start reuses the running back end without calling the factory, yet it counts: the
  // first shutDown below leaves logging ready and the second one ends it.
  EXPECT_TRUE(YcomLogging::initWith(conf, factory));
  EXPECT_EQ(made, 1);
  YcomLogging::shutDown();
  EXPECT_TRUE(YcomLogging::isLoggingReady());
  YcomLogging::shutDown();
  EXPECT_FALSE(YcomLogging::isLoggingReady());
  EXPECT_EQ(YcomLogging::getInstance(), nullptr);
  YcomLogging::shutDown();  // unmatched: harmless
}

TEST_F(FileLoggingTest, UnusableDirectorySendsLinesToStderr) {
  logtest::writeFile(tmp_.sub("plainfile"), "x");
  // The parent is a regular file, so creating this directory fails even for root.
  const std::string dir = tmp_.sub("plainfile/logs");
  ::testing::internal::CaptureStderr();
  // An unusable directory does not make the start fail; the lines go to stderr instead. Capturing
  // begins before this call because the warning is printed during the start.
  EXPECT_TRUE(YcomLogging::initWith(fileConf(dir, "bad", true),
                                    YcomFileLogging::create));
  EXPECT_TRUE(YcomLogging::isLoggingReady());
  LOG(WARNING) << "still visible";
  LOG(INFO) << "info too";
  YcomLogging::shutDown();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARN: failed to create configured log path " + dir + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("] still visible\n"), std::string::npos) << err;
  EXPECT_NE(err.find("] info too\n"), std::string::npos) << err;
}

TEST_F(FileLoggingTest, ReadOnlyDirectorySendsLinesToStderr) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  const std::string dir = tmp_.sub("ro");
  // The directory exists but nothing can be created in it, which is reported with a different
  // warning from a directory that cannot be made.
  ASSERT_EQ(::mkdir(dir.c_str(), 0555), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(YcomLogging::initWith(fileConf(dir, "ro", true),
                                    YcomFileLogging::create));
  LOG(ERROR) << "not lost";
  YcomLogging::shutDown();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARN: log dir " + dir + " is not writable.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("] not lost"), std::string::npos) << err;
}

TEST_F(FileLoggingTest, PlantedLinksAreNeverWrittenThrough) {
  const std::string dir = tmp_.sub("logs");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string victim = tmp_.sub("victim");
  logtest::writeFile(victim, "keep me");
  const std::string pid = std::to_string(::getpid());
  // Links at every log name the next seconds could produce.
  time_t now = std::time(nullptr);
  // Seven names, from one second ago to five seconds ahead, so the clock may tick between this
  // loop and the start. The stamp uses local time and this process's pid, because a planted link
  // matters only if its name equals the one the back end picks.
  for (time_t t = now - 1; t <= now + 5; ++t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm);
    std::string path = dir + "/plant-" + stamp + "-" + pid + ".LOG";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  }
  // The program's link points at the victim too: it is replaced, the
  // victim is left alone.
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/plant.LOG").c_str()), 0);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(YcomLogging::initWith(fileConf(dir, "plant", false),
                                    YcomFileLogging::create));
  LOG(ERROR) << "where does this go";
  YcomLogging::shutDown();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(victim), "keep me");
  // The planted link makes opening fail rather than being followed, and the line ends up on stderr
  // instead of in the victim.
  EXPECT_NE(err.find("Refusing to open log file"), std::string::npos) << err;
  EXPECT_NE(err.find("] where does this go"), std::string::npos) << err;
}

TEST_F(FileLoggingTest, RegularFileAtLinkPathIsLeftInPlace) {
  const std::string dir = tmp_.sub("logs");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // A regular file stands where the link would go. It must not be replaced, unlike the symbolic
  // link in the test above, and the time-stamped log must still be written.
  logtest::writeFile(dir + "/keep.LOG", "precious");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(YcomLogging::initWith(fileConf(dir, "keep", true),
                                    YcomFileLogging::create));
  std::string logName = *YcomLogging::getInstance()->getLogName();
  YcomLogging::shutDown();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(dir + "/keep.LOG"), "precious");
  EXPECT_NE(readFile(logName).find("] Version 1.2.3"), std::string::npos);
}

TEST_F(FileLoggingTest, CleanerRunsWhenEnabled) {
  const std::string dir = tmp_.sub("clean");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // The name has the shape of this program's own logs, with prefix, stamp and pid, and the file is
  // made 100 hours old.
  const std::string old = dir + "/cln-20200101-000000-1.LOG";
  logtest::writeFile(old, "old");
  logtest::setAge(old, 100 * 3600);
  YcomLoggingConf conf(S(dir), S("cln"), 2, 0, true, false, false, true,
                       S("v"), nullptr);
  ASSERT_TRUE(YcomLogging::initWith(conf, YcomFileLogging::create));
  // The first pass comes about a second after start.
  for (int i = 0; i < 1000 && std::filesystem::exists(old); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(old));
  // The log in use belongs to the same program but must survive the cleaning.
  EXPECT_TRUE(std::filesystem::exists(*YcomLogging::getInstance()->getLogName()));
  YcomLogging::shutDown();
}

// Asynchronous files are flushed without a shut-down: warnings at once,
// other lines within about a second.
TEST_F(FileLoggingTest, AsyncLinesReachTheFileWithoutShutDown) {
  ASSERT_TRUE(YcomLogging::initWith(fileConf(tmp_.sub("logs"), "flush", false),
                                    YcomFileLogging::create));
  auto fileLogger = spdlog::get("file_logger");
  ASSERT_TRUE(fileLogger);
  // Warnings and above trigger a flush themselves, so the info line below depends on the periodic
  // one.
  EXPECT_EQ(fileLogger->flush_level(), spdlog::level::warn);
  const std::string logName = *YcomLogging::getInstance()->getLogName();
  LOG(INFO) << "an info line waiting for the timer";
  bool found = false;
  // The file has to be read while the back end still runs, because shutDown would write out the
  // queue and hide a timer that does not work.
  for (int i = 0; i < 1000 && !found; ++i) {
    found = readFile(logName).find("] an info line waiting for the timer") !=
            std::string::npos;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(YcomLogging::isLoggingReady());
  YcomLogging::shutDown();
}

// Many threads at once, more lines than the queue holds, warnings among
// them: every line is written once, each thread's in its order, and a
// warning is in the file (for any reader) when its statement returns.
TEST_F(FileLoggingTest, ConcurrentLinesAllWrittenInOrderWarningsAtOnce) {
  ASSERT_TRUE(YcomLogging::initWith(fileConf(tmp_.sub("logs"), "many", false),
                                    YcomFileLogging::create));
  const std::string logName = *YcomLogging::getInstance()->getLogName();
  constexpr int kThreads = 8;
  constexpr int kLines = 4000;
  std::atomic<int> warningsMissing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // True for i = 999, 1999, 2999 and 3999, so each thread writes four warnings among its
        // 4000 lines.
        if (i % 1000 == 999) {
          const std::string text = "t" + std::to_string(t) + " n" + std::to_string(i) + " w";
          LOG(WARNING) << text;
          // The closing newline is part of the search, so a line that is only partly written
          // counts as missing.
          if (readFile(logName).find("] " + text + "\n") == std::string::npos) ++warningsMissing;
        } else {
          LOG(INFO) << "t" << t << " n" << i << " i";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  YcomLogging::shutDown();
  EXPECT_EQ(warningsMissing.load(), 0);
  std::vector<int> next(kThreads, 0);
  int other = 0;
  const boost::regex kOurs(R"(\] t(\d+) n(\d+) [iw]$)");
  for (const auto& line : splitLines(readFile(logName))) {
    boost::smatch m;
    if (!boost::regex_search(line, m, kOurs)) {
      ++other;
      continue;
    }
    const int t = std::stoi(m[1]);
    // Guards the index into next against a damaged line.
    ASSERT_LT(t, kThreads);
    // Each thread's numbers must come as 0, 1, 2 and so on, so a lost, repeated or swapped line
    // fails here. Lines of different threads may mix freely.
    ASSERT_EQ(std::stoi(m[2]), next[t]) << "thread " << t;
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
  EXPECT_EQ(other, 4);  // the first lines
}

// std::exit runs the exit handlers, and the queued lines must reach the file from there, as the
// child never calls shutDown. It does not destroy the test's local objects, so the child's copy of
// tmp does not clean up the directory the parent still reads.
TEST(FileLoggingDeathTest, ExitWithoutShutDownKeepsQueuedLines) {
  ScopedTempDir tmp;
  const std::string dir = tmp.sub("logs");
  EXPECT_EXIT(
      {
        (void)YcomLogging::initWith(fileConf(dir, "early", false), YcomFileLogging::create);
        for (int i = 0; i < 2000; ++i) LOG(INFO) << "queued " << i;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The real file name holds the child's pid and start time, which the parent does not know, so it
  // reads through the link.
  std::string text = readFile(dir + "/early.LOG");
  EXPECT_NE(text.find("] queued 1999\n"), std::string::npos);
  EXPECT_EQ(splitLines(text).size(), 4u + 2000u);
}

TEST(ConsoleLoggingTest, LevelNumberFiltersLines) {
  struct Case {
    // Level 2 prints both lines, 4 only the error and 6 neither.
    int32_t level;
    bool info, error;
  } cases[] = {{2, true, true}, {4, false, true}, {6, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    YcomLoggingConf conf(S(""), S("console"), c.level, 0, true, false, false,
                         false, S("v"), S("rev"));
    ::testing::internal::CaptureStdout();
    // Results are stored and checked after the capture ends, because a failed expectation prints
    // to stdout and would itself be captured.
    bool ok = YcomLogging::initWith(conf, YcomConsoleLogging::create);
    bool noLogName = YcomLogging::getInstance()->getLogName() == nullptr;
    LOG(INFO) << "console-info";
    LOG(ERROR) << "console-error";
    YcomLogging::shutDown();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(noLogName);
    EXPECT_EQ(out.find("] console-info") != std::string::npos, c.info) << out;
    EXPECT_EQ(out.find("] console-error") != std::string::npos, c.error) << out;
    // The opening lines are written at info level, so they vanish together with the info line.
    EXPECT_EQ(out.find("] Git Revision rev") != std::string::npos, c.info);
  }
}

// The child pauses forever after the fatal line because in asynchronous mode the statement may
// return before the writer thread ends the process. If nothing ended it, the test would hang
// rather than pass.
TEST(ConsoleLoggingDeathTest, FatalLineEndsProcessWithCodeOne) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync);
    // Asynchronous: the writer thread itself ends the process, which must
    // not try to join itself.
    EXPECT_EXIT(
        {
          YcomLoggingConf conf(S(""), S("console"), 2, 0, sync, !sync, false,
                               false, S("v"), S("rev"));
          (void)YcomLogging::initWith(conf, YcomConsoleLogging::create);
          LOG(FATAL) << "the end";
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(1), "C[0-9]{4} .* [a-z_]+\\.cc:[0-9]+\\] the end");
  }
}

TEST(CrashHandlerDeathTest, ReportGoesToStderrAndCoreFileThenSignalRaised) {
  ScopedTempDir tmp;
  const std::string dir = tmp.sub("logs");
  // The handler must print its report and then let the process die of the same signal, so the exit
  // status still shows the segmentation fault.
  EXPECT_EXIT(
      {
        YcomLoggingConf conf(S(dir), S("crashy"), 2, 0, false, true, true,
                             false, S("v"), S("rev"));
        (void)YcomLogging::initWith(conf, YcomFileLogging::create);  // the parent reads the log
        LOG(INFO) << "queued before the crash";
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV),
      "Error: signal 11 .*, PID [0-9]+, TID 0x[0-9a-f]+\n"
      "Stacktrace with Glog: \n(    @ +0x[0-9a-f]+  .*\n)+\n\n"
      "Stacktrace with Boost: \n");
  std::string core, log;
  // The child's pid and start time are part of the names, so files are found by prefix. rfind with
  // position 0 matches only at the start, which keeps "core-crashy-" from being taken for the log.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name.rfind("core-crashy-", 0) == 0) core = readFile(entry.path());
    if (name.rfind("crashy-", 0) == 0 && !entry.is_symlink()) {
      log = readFile(entry.path());
    }
  }
  EXPECT_EQ(core.rfind("Error: signal 11 ", 0), 0u) << core;
  EXPECT_NE(core.find("Stacktrace with Boost: \n"), std::string::npos);
  // The line was still in the asynchronous queue's care when the signal came, so finding it shows
  // that the handler drained the writer.
  EXPECT_NE(log.find("] queued before the crash"), std::string::npos) << log;
}

// A sink that faults when it meets a given text. Sinks of the file logger
// run on the logging thread (the writer only writes formatted batches), so
// the crash handler drains the writer from there.
class FaultingSink : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    // The payload is a view with a length and no promised terminator, so the string is built from
    // both. Only the exact text faults, and other lines pass.
    if (std::string(msg.payload.data(), msg.payload.size()) == "fault now") {
      ::raise(SIGSEGV);
    }
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// The signal arrives inside the LOG statement, while the logger is handing the line to its sinks.
// If the handler waited for something that statement still has to finish, the child would hang
// instead of dying by SIGSEGV.
TEST(CrashHandlerDeathTest, CrashOnTheWriterThreadNeverWaitsForItself) {
  ScopedTempDir tmp;
  const std::string dir = tmp.sub("logs");
  EXPECT_EXIT(
      {
        YcomLoggingConf conf(S(dir), S("writer"), 2, 0, false, true, true,
                             false, S("v"), S("rev"));
        (void)YcomLogging::initWith(conf, YcomFileLogging::create);  // the parent reads the log
        spdlog::get("file_logger")->sinks().push_back(
            std::make_shared<FaultingSink>());
        LOG(INFO) << "fault now";
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGSEGV), "Error: signal 11 ");
}

TEST(CrashHandlerDeathTest, WithoutBackEndReportGoesToMinicore) {
  ScopedTempDir tmp;
  // With no back end there is no core file name, and the report lands in the current directory,
  // hence the change of directory in the child. Exit code 3 keeps a failed chdir apart from a
  // death by signal.
  EXPECT_EXIT(
      {
        if (::chdir(tmp.path().c_str()) != 0) std::_Exit(3);
        YcomCrashHandler::install();
        ::raise(SIGABRT);
      },
      ::testing::KilledBySignal(SIGABRT), "Error: signal 6 ");
  int reports = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    std::string name = entry.path().filename();
    if (name.rfind("minicore_", 0) == 0) {
      ++reports;
      EXPECT_EQ(readFile(entry.path()).rfind("Error: signal 6 ", 0), 0u);
    }
  }
  EXPECT_EQ(reports, 1);
}

// The default action is re-raised on the faulting thread. Sent to the
// process instead, another thread could take the signal (here one that
// waits for it) while the faulting thread went on past the fault.
TEST(CrashHandlerDeathTest, DefaultActionReachesTheFaultingThread) {
  ScopedTempDir tmp;
  // The exit codes tell the failures apart: 3 for a failed chdir, 4 if the waiting thread took the
  // signal, 5 if the faulting thread ran on. Only death by SIGABRT passes.
  EXPECT_EXIT(
      {
        if (::chdir(tmp.path().c_str()) != 0) std::_Exit(3);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGABRT);
        std::atomic<bool> waiting{false};
        std::thread taker([&] {
          ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
          // Set after SIGABRT is blocked in this thread, so by the time the main thread raises it
          // the signal can be left pending here for sigwait instead of running a handler.
          waiting.store(true);
          int sig = 0;
          ::sigwait(&set, &sig);
          std::_Exit(4);  // the signal went to this thread
        });
        taker.detach();
        while (!waiting.load()) std::this_thread::yield();
        YcomCrashHandler::install();
        ::raise(SIGABRT);
        std::_Exit(5);  // the faulting thread went on
      },
      ::testing::KilledBySignal(SIGABRT), "Error: signal 6 ");
}

TEST(CrashHandlerTest, StackDumpNamesTheCaller) {
  std::string text;
  dumpFromNamedCaller(&text);
  auto lines = splitLines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 32u);
  // The first line is the direct caller, so the dump leaves out its own frame.
  EXPECT_NE(lines[0].find("dumpFromNamedCaller"), std::string::npos)
      << text;
  for (const auto& line : lines) {
    EXPECT_TRUE(boost::regex_match(line, boost::regex(R"(    @ +0x[0-9a-f]+  .+)")))
        << line;
    // The address is right-aligned in 18 characters after "    @ ".
    EXPECT_TRUE(boost::regex_match(line.substr(6, 18),
                                   boost::regex(" *0x[0-9a-f]+")))
        << line;
    // The address field ends at 6 + 18 = 24, where two blanks separate it from the name.
    EXPECT_EQ(line.substr(24, 2), "  ") << line;
  }
}

}  // namespace

// ---- settings from the common options ----

namespace {

// The smallest usable options class: it fixes the program name, config file, directory variable
// and section, and supplies the version texts that the settings must repeat.
class LoggingOptions : public YcomOptions {
 public:
  explicit LoggingOptions(const YcomArgumentsPtr& args)
      : YcomOptions(YdoStrUtil::toPtr("yelvofsx-logtest"), args,
                    "yelvofsx.cfg", "YELVOFSX_CONF_DIR", "yelvofsx-common") {}
  YdoStringPtr getVersion() override { return YdoStrUtil::toPtr("9.9"); }
  YdoStringPtr getGitRevision() override { return YdoStrUtil::toPtr("f00d"); }

 protected:
  // The command line is not looked at; setting the run mode is all that happens here.
  void parseArguments() override { run_mode_ = kRunModeNormal; }
};

TEST(LoggingConfFromOptions, ReadsLoggerKeys) {
  EnvGuard env;
  ScopedTempDir dir;
  // Cleared so that the values checked below can come only from the file; EnvGuard is declared
  // first to cover these changes.
  for (const char* name :
       {"LOGGER_DIR", "LOGGER_LEVEL", "LOGGER_VERBOSE", "LOGGER_SYNC",
        "LOGGER_ASYNCLOGGER", "LOGGER_CONSOLELOGGER", "LOGGER_CLEANER_ENABLE"}) {
    env.unset(name);
  }
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // flushed and closed before loadConfig reads it.
  std::ofstream(dir.sub("yelvofsx.cfg"))
      << "[yelvofsx-common]\nlogger.dir=" << dir.sub("logs")
      << "\nlogger.level=1\nlogger.verbose=3\nlogger.sync=true\n"
         "logger.cleaner.enable=true\nlogger.consolelogger=true\n";
  env.set("YELVOFSX_CONF_DIR", dir.path());
  const char* argv[] = {"prog"};
  LoggingOptions options(std::make_shared<YcomArguments>(1, argv));
  ASSERT_TRUE(options.parse());
  ASSERT_TRUE(options.loadConfig());

  YcomLoggingConf conf = YcomLoggingConf::fromOptions(options, true);
  EXPECT_EQ(*conf.logDir, dir.sub("logs"));
  // The log name is the program name given to the options, not a key of the file.
  EXPECT_EQ(*conf.logName, "yelvofsx-logtest");
  EXPECT_EQ(conf.level, 1);
  EXPECT_EQ(conf.verbose, 3);
  EXPECT_TRUE(conf.syncFlush);
  EXPECT_TRUE(conf.installSignalHandler);
  EXPECT_TRUE(conf.enableLogCleaner);
  EXPECT_EQ(*conf.version, "9.9");
  EXPECT_EQ(*conf.gitRevision, "f00d");
  // The file has no key for this, so 3 is the default.
  EXPECT_EQ(conf.maxFiles, 3);

  YcomLogging::Factory factory = YcomLogging::factoryFor(options);
  // The factory returns a raw pointer that the caller owns. The file sets logger.consolelogger, so
  // the object must be the console back end even though a log directory is set too.
  std::unique_ptr<YcomLogging> made(factory());
  EXPECT_NE(dynamic_cast<YcomConsoleLogging*>(made.get()), nullptr);
}

}  // namespace
