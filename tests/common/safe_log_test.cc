/*
 * Tests the fallback logger: how it formats lines, where it sends them before, during and after
 * initialisation, and which files it refuses to write to. SyncLogger is one object per process
 * whose state sits in a replaceable implementation, so tests install a fresh SyncLoggerImpl to
 * begin uninitialised and shut down or replace it before their streams die. Cases that depend on
 * once-per-process initialisation run in a death test's child. The last tests cover SAFE_LOG,
 * which feeds both this logger and the main logging back end.
 */
#include "common/safe_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <boost/regex.hpp>
#include <sstream>
#include <string>

#include "common/log_backend.h"
#include "common/log_test_util.h"
#include "common/scoped_temp_dir.h"

namespace {

using logtest::readFile;
using logtest::splitLines;

// Severity letter, month without a leading zero allowed, day, time, two blanks, then file and
// line. The file name is this test's own, because the tests pass __FILE__; renaming the file means
// changing the pattern.
const boost::regex kFallbackLine(
    R"(^[IWEF]\d{1,2}/\d{2} \d{2}:\d{2}:\d{2}  safe_log_test\.cc:\d+ .*$)");

// Each test starts from a fresh, not-yet-initialised state.
class SyncLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  }
  void TearDown() override {
    // Shutting down comes first so that outputs are released; the fresh implementation then makes
    // the logger usable again, since a logger that was shut down drops its lines.
    SyncLogger::shutDown();
    SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  }
  ScopedTempDir tmp_;
};

TEST_F(SyncLoggerTest, LineFormat) {
  // The directory part of the path is cut off: "/a/b/server.cc" appears as "server.cc".
  std::string line = SyncLogger::formatLine("/a/b/server.cc", 42,
                                            google::GLOG_WARNING, "text");
  EXPECT_TRUE(boost::regex_match(
      line, boost::regex(R"(W(1[0-2]|[1-9])/\d{2} \d{2}:\d{2}:\d{2}  server\.cc:42 text\n)")))
      << line;
  // A null text must not crash, and it shows as <null> in the line, as the check below this one
  // confirms.
  EXPECT_EQ(SyncLogger::formatLine("plain.cc", 1, google::GLOG_FATAL, nullptr)
                .substr(0, 1),
            "F");
  std::string absent =
      SyncLogger::formatLine("plain.cc", 1, google::GLOG_INFO, nullptr);
  EXPECT_NE(absent.find("  plain.cc:1 <null>\n"), std::string::npos) << absent;
}

TEST_F(SyncLoggerTest, BeforeInitInfoToStdoutOthersToStderr) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  SyncLogger::getInstance()->log(__FILE__, __LINE__, google::GLOG_INFO,
                                 "to-stdout");
  SyncLogger::getInstance()->log(__FILE__, __LINE__, google::GLOG_ERROR,
                                 std::string("to-stderr"));
  // Both captures have to be ended before the checks, or a failure message would itself end up in
  // a captured stream.
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("to-stdout"), std::string::npos);
  EXPECT_EQ(out.find("to-stderr"), std::string::npos);
  EXPECT_NE(err.find("to-stderr"), std::string::npos);
  EXPECT_EQ(err.find("to-stdout"), std::string::npos);
  EXPECT_TRUE(boost::regex_match(splitLines(out)[0], kFallbackLine)) << out;
}

TEST_F(SyncLoggerTest, FilePathOutputHonoursMinimumAndStopsAtShutDown) {
  const std::string path = tmp_.sub("fallback.log");
  // Content written beforehand shows that this way of initialising empties the file: one line is
  // left afterwards, and it is the new one.
  logtest::writeFile(path, "old content\n");
  SyncLogger::initWithFilePath(path, google::GLOG_WARNING, true);
  SyncLogger* logger = SyncLogger::getInstance();
  logger->log(__FILE__, __LINE__, google::GLOG_INFO, "dropped");
  logger->log(__FILE__, __LINE__, google::GLOG_ERROR, "kept");
  // Flushed before log() returns.
  auto lines = splitLines(readFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(boost::regex_match(lines[0], kFallbackLine)) << lines[0];
  EXPECT_NE(lines[0].find(" kept"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file existed before initialisation, so these owner-only permissions do not come from
  // creating it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SyncLogger::shutDown();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  logger->log(__FILE__, __LINE__, google::GLOG_ERROR, "after shutdown");
  // After shutdown a line is dropped altogether. It does not fall back to the console as it would
  // before initialisation.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(splitLines(readFile(path)).size(), 1u);
}

TEST_F(SyncLoggerTest, IOStreamOutputsSplitBySeverity) {
  std::ostringstream out, err;
  SyncLogger::initWithIOStream(&out, &err, true);
  SyncLogger* logger = SyncLogger::getInstance();
  logger->log(__FILE__, __LINE__, google::GLOG_INFO, "info");
  logger->log(__FILE__, __LINE__, google::GLOG_WARNING, "warning");
  auto outLines = splitLines(out.str());
  auto errLines = splitLines(err.str());
  ASSERT_EQ(outLines.size(), 2u);
  ASSERT_EQ(errLines.size(), 1u);
  EXPECT_NE(errLines[0].find(" warning"), std::string::npos);
  SyncLogger::shutDown();  // the streams are ours and die with the test
}

TEST_F(SyncLoggerTest, AppendingFileOutputKeepsContent) {
  const std::string path = tmp_.sub("append.log");
  logtest::writeFile(path, "first\n");
  auto backend = SyncLogger::getInstance()->addLogFileOutputStream(
      path, true, google::GLOG_INFO, true);
  EXPECT_TRUE(backend->usable());
  // Building the implementation by hand bypasses the init functions, so the file output under test
  // is the single back end and the old first line can be checked.
  SyncLogger::getInstance()->setImpl([&] {
    auto impl = std::make_shared<SyncLoggerImpl>();
    impl->logInFile = true;
    impl->backends.push_back(backend);
    return impl;
  }());
  SyncLogger::getInstance()->log(__FILE__, __LINE__, google::GLOG_INFO,
                                 "second");
  auto lines = splitLines(readFile(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first");
}

TEST_F(SyncLoggerTest, RefusesLinksAndForeignFilesAndFallsBackToStderr) {
  const std::string victim = tmp_.sub("victim");
  logtest::writeFile(victim, "precious");
  const std::string link = tmp_.sub("planted.log");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  // A hard link is an ordinary file by type, so a check for symbolic links alone would let it
  // pass; both names lead to the same content.
  const std::string hardlink = tmp_.sub("hard.log");
  ASSERT_EQ(::link(victim.c_str(), hardlink.c_str()), 0);
  for (const std::string& path : {link, hardlink}) {
    SCOPED_TRACE(path);
    // Each round needs an uninitialised logger, or the second path would be tried on the state
    // left by the first.
    SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
    ::testing::internal::CaptureStderr();
    SyncLogger::initWithFilePath(path, 0, true);
    SyncLogger::getInstance()->log(__FILE__, __LINE__, google::GLOG_INFO,
                                   "diverted line");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_NE(err.find("WARN: fallback log " + path + " refused"),
              std::string::npos)
        << err;
    // The refused file does not cost the message: even an INFO line is written to stderr instead.
    EXPECT_NE(err.find(" diverted line\n"), std::string::npos) << err;
  }
}

TEST(SyncLoggerDeathTest, InitWithEmptiesProcessFallbackFile) {
  const std::string program = logtest::uniqueName("safelogtest");
  // The path is built from the effective user id and the program name, so parent and child compute
  // the same one independently.
  const std::string path = SyncLogger::fallbackPath(program);
  EXPECT_EQ(path, "/tmp/ydo_safelog_" + std::to_string(::geteuid()) + "_" +
                      program + "_info.log");
  logtest::writeFile(path, "stale line from an earlier run\n");
  ::chmod(path.c_str(), 0644);
  // A fresh process: initWith acts once per process.
  EXPECT_EXIT(
      {
        SyncLogger::initWith(__FILE__, __LINE__, program, true);
        SyncLogger::initWith(__FILE__, __LINE__, program, true);  // no-op
        SAFE_LOG(WARNING) << "must not be lost " << 7;
        SAFE_LOG(ERROR) << "twice";
        std::_Exit(SyncLogger::getInstance()->isInited() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // The child ended through _Exit, which flushes no buffers, so whatever is read here had been
  // written out by the log calls themselves.
  std::string text = readFile(path);
  auto lines = splitLines(text);
  struct stat st;
  // Status and text are taken before the file is removed, and the removal precedes the assertions
  // so that a failure leaves nothing behind in /tmp.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ::unlink(path.c_str());
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // a stale 0644 file is made private
  // The four lines are the initialisation note, an empty line and the two statements. A second
  // initWith that acted again would change this count or empty the file.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_TRUE(boost::regex_match(lines[0], kFallbackLine)) << lines[0];
  // The 13 is the length of " initialized." with its leading blank and final dot, so the compared
  // tail begins exactly where the path does.
  EXPECT_EQ(lines[0].substr(lines[0].size() - (path.size() + 13)),
            path + " initialized.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].substr(0, 1), "W");
  EXPECT_NE(lines[2].find(" must not be lost 7"), std::string::npos);
  EXPECT_EQ(lines[3].substr(0, 1), "E");
}

TEST(SyncLoggerDeathTest, InitWithoutFileKeepsConsole) {
  // The expected text is searched for in the child's stderr, which shows that without a file the
  // error still reaches the console.
  EXPECT_EXIT(
      {
        SyncLogger::initWith(__FILE__, __LINE__, "noprog", false);
        SyncLogger::getInstance()->log(__FILE__, __LINE__, google::GLOG_ERROR,
                                       "console error");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "console error");
}

TEST(SafeLogTest, WritesStatementWhileLoggingReady) {
  ScopedTempDir tmp;
  auto S = [](const std::string& s) { return std::make_shared<std::string>(s); };
  std::ostringstream fallback;
  SyncLogger::getInstance()->setImpl([&] {
    auto impl = std::make_shared<SyncLoggerImpl>();
    impl->logInFile = true;
    impl->backends.push_back(std::make_shared<LogBackend>(&fallback));
    return impl;
  }());
  ASSERT_TRUE(YcomLogging::initWith(
      YcomLoggingConf(S(tmp.sub("logs")), S("safe"), 2, 0, true, false, false,
                      false, S("v"), S("r")),
      YcomFileLogging::create));
  // The statement under test must stay directly below this line, as the number is computed as the
  // current line plus one.
  int line = __LINE__ + 1;
  SAFE_LOG(ERROR) << "both places";
  // The name is fetched while logging is still up; the file itself is read after shutDown, when
  // its output has been finished.
  std::string logName = *YcomLogging::getInstance()->getLogName();
  YcomLogging::shutDown();
  // The back end points at the local stream, so it is replaced before that stream goes out of
  // scope.
  SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  std::string where = "safe_log_test.cc:" + std::to_string(line);
  // The two outputs format the position differently: the fallback puts a blank after the line
  // number, the main log puts "] ".
  EXPECT_NE(fallback.str().find(where + " both places"), std::string::npos)
      << fallback.str();
  EXPECT_NE(readFile(logName).find(where + "] both places"), std::string::npos);
}

// A line no output takes is not composed; one that the fallback log or the
// logging back end takes is.
TEST_F(SyncLoggerTest, SafeLogComposesOnlyWhatSomeOutputTakes) {
  std::ostringstream fallback;
  SyncLogger::getInstance()->setImpl([&] {
    auto impl = std::make_shared<SyncLoggerImpl>();
    impl->logInFile = true;
    impl->backends.push_back(
        std::make_shared<LogBackend>(&fallback, google::GLOG_WARNING));
    return impl;
  }());
  auto previous = spdlog::default_logger();
  auto quiet = std::make_shared<spdlog::logger>("safe_quiet");
  // With the main logger off, the fallback's WARNING minimum alone decides whether a statement is
  // composed.
  quiet->set_level(spdlog::level::off);
  setDefaultLogger(quiet);
  int evaluated = 0;
  // The counter makes evaluation visible. The INFO statement is skipped with its operands, so the
  // count stays 0; the WARNING statement raises it to 1 and prints "warning 1".
  auto count = [&] { return ++evaluated; };
  SAFE_LOG(INFO) << "info " << count();
  SAFE_LOG(WARNING) << "warning " << count();
  // The earlier default logger is put back before the checks, so later tests get it even if one of
  // them fails.
  setDefaultLogger(previous);
  SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(fallback.str().find("info"), std::string::npos);
  EXPECT_NE(fallback.str().find("warning 1"), std::string::npos);
}

}  // namespace
