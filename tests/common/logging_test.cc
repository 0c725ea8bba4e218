/*
 * Checks the lines that glog-style statements write through spdlog. The fixture replaces the
 * default logger with one that writes into a string stream; tests issue statements, split the
 * stream into lines and compare them, and teardown puts the former logger back. Cases that depend
 * on state lasting for the life of the process, namely the exit flag and the rate-limit counters,
 * run in a child process and report through stderr, which the parent matches against a pattern.
 */
#include "common/logging.h"
#include "common/flag_saving_test.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Routes statements into a string for the duration of a test.
class LogCapture : public FlagSavingTest {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    logger_ = std::make_shared<spdlog::logger>("capture", sink);
    logger_->set_pattern("%L %@] %v");
    logger_->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger_);
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_);
  }
  // Reads the stream without the sink's lock, so threads that log must be joined first. A text
  // containing a newline would come back as several entries.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  // The sink holds a reference to this stream, so the capturing logger must no longer be written
  // to once the fixture is gone.
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(LogCapture, SeverityLettersBaseNameAndLine) {
  // The line of the LOG(INFO) statement below. The four statements must stay on consecutive lines,
  // since the expectations add 1, 2 and 3 to it.
  int line = __LINE__ + 1;
  LOG(INFO) << "i " << 1;
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  LOG(FATAL) << "f";  // writes a critical line and returns
  ::google::Spd2GlogLogMessage("/a/b/c.cc", 12, ::google::GLOG_INFO).stream()
      << "x";
  ::google::Spd2GlogLogMessage("plain.cc", 13, ::google::GLOG_INFO).stream()
      << "y";
  auto l = lines();
  ASSERT_EQ(l.size(), 6u);
  std::string me = "logging_test.cc:";
  EXPECT_EQ(l[0], "I " + me + std::to_string(line) + "] i 1");
  EXPECT_EQ(l[1], "W " + me + std::to_string(line + 1) + "] w");
  EXPECT_EQ(l[2], "E " + me + std::to_string(line + 2) + "] e");
  EXPECT_EQ(l[3], "C " + me + std::to_string(line + 3) + "] f");
  EXPECT_EQ(l[4], "I c.cc:12] x");
  EXPECT_EQ(l[5], "I plain.cc:13] y");
}

TEST_F(LogCapture, TextIsCutAt7998Characters) {
  std::string exact(7998, 'a');
  std::string longer(8100, 'b');
  LOG(INFO) << exact;
  LOG(INFO) << longer;
  LOG(INFO) << "after";  // the buffer is reset between statements
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  // Only the length of this prefix is reused for the other lines, so the line numbers of the three
  // statements need the same number of digits.
  std::string prefix = l[0].substr(0, l[0].find("] ") + 2);
  EXPECT_EQ(l[0].substr(prefix.size()), exact);
  EXPECT_EQ(l[1].substr(prefix.size()), std::string(7998, 'b'));
  EXPECT_EQ(l[2].substr(prefix.size()), "after");
}

TEST_F(LogCapture, LoggerLevelFiltersSeverities) {
  logger_->set_level(spdlog::level::warn);
  LOG(INFO) << "dropped";
  LOG(WARNING) << "kept";
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("kept"), std::string::npos);
}

// A statement whose severity the logger does not take evaluates none of
// its operands, in every statement family.
TEST_F(LogCapture, OffSeverityComposesNothing) {
  logger_->set_level(spdlog::level::err);
  // Lets VLOG(1) pass its own threshold, so that only the logger's level can stop it.
  FLAGS_v = 5;
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  LOG(INFO) << count();
  LOG(WARNING) << count();
  LOG_IF(INFO, true) << count();
  PLOG(WARNING) << count();
  PLOG_IF(INFO, true) << count();
  VLOG(1) << count();
  VLOG_IF(1, true) << count();
  LOG_EVERY_N(INFO, 1) << count();
  LOG_FIRST_N(WARNING, 100) << count();
  DLOG(INFO) << count();
  google::Spd2GlogRawLogging(__FILE__, __LINE__, google::GLOG_INFO, "%d",
                             count());  // arguments are evaluated by C++
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(lines().empty());
  LOG(ERROR) << count();
  PLOG(ERROR) << count();
  EXPECT_EQ(evaluated, 3);
  EXPECT_EQ(lines().size(), 2u);
  // Silenced entirely: even failed checks compose nothing.
  logger_->set_level(spdlog::level::off);
  // The condition is false, as evaluated is 3, yet with the level off the streamed operand is not
  // run and the count stays at 3.
  CHECK(evaluated < 0) << count();
  EXPECT_EQ(evaluated, 3);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(LogCapture, VerboseThreshold) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // The threshold is inclusive: 98 hides VLOG(99) and 99 shows it, at INFO severity.
  FLAGS_v = 98;
  VLOG(99) << "hidden " << count();
  EXPECT_EQ(evaluated, 0);  // no text composed below the threshold
  EXPECT_TRUE(lines().empty());
  FLAGS_v = 99;
  VLOG(99) << "shown " << count();
  EXPECT_EQ(evaluated, 1);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(0, 2), "I ");
  EXPECT_NE(l[0].find("] shown 1"), std::string::npos);
}

TEST_F(LogCapture, ChecksWriteOneFatalLineAndContinue) {
  int a = 1, b = 2;
  int evaluations = 0;
  auto next = [&] { return ++evaluations; };
  CHECK_EQ(a, b);
  CHECK_EQ(next(), 1);  // holds: no line, operand evaluated once
  EXPECT_EQ(evaluations, 1);
  // Both are char, but 7 is a control character and is shown as a number, while 'x' is printable
  // and is shown in quotes.
  char x = 'x', seven = 7;
  CHECK_EQ(x, seven) << " extra";
  CHECK(a == b) << "why";
  CHECK(a != b) << "never";
  CHECK_LT(b, a);
  CHECK_GE(a, b);
  CHECK_NE(a, 1);
  CHECK_LE(b, a);
  CHECK_GT(a, b);
  auto l = lines();
  // Ten checks, of which two hold and write nothing: CHECK_EQ(next(), 1) and CHECK(a != b).
  ASSERT_EQ(l.size(), 8u);
  EXPECT_NE(l[0].find("] a == b (1 vs. 2)"), std::string::npos) << l[0];
  EXPECT_EQ(l[0].substr(0, 2), "C ");
  EXPECT_NE(l[1].find("] x == seven ('x' vs. char value 7) extra"),
            std::string::npos)
      << l[1];
  EXPECT_NE(l[2].find("] Check failed: a == b why"), std::string::npos) << l[2];
  EXPECT_NE(l[3].find("] b < a (2 vs. 1)"), std::string::npos) << l[3];
  EXPECT_NE(l[4].find("] a >= b (1 vs. 2)"), std::string::npos) << l[4];
  EXPECT_NE(l[5].find("] a != 1 (1 vs. 1)"), std::string::npos) << l[5];
  EXPECT_NE(l[6].find("] b <= a (2 vs. 1)"), std::string::npos) << l[6];
  EXPECT_NE(l[7].find("] a > b (1 vs. 2)"), std::string::npos) << l[7];
}

TEST(CheckOpValueString, CharacterTypes) {
  struct Case {
    std::string (*render)();
    const char* expected;
  } cases[] = {
      {[] { std::ostringstream o; ::google::MakeCheckOpValueString(&o, 'A'); return o.str(); }, "'A'"},
      {[] { std::ostringstream o; ::google::MakeCheckOpValueString(&o, char(10)); return o.str(); }, "char value 10"},
      {[] { std::ostringstream o; signed char c = -5; ::google::MakeCheckOpValueString(&o, c); return o.str(); }, "signed char value -5"},
      {[] { std::ostringstream o; unsigned char c = 200; ::google::MakeCheckOpValueString(&o, c); return o.str(); }, "unsigned char value 200"},
      {[] { std::ostringstream o; ::google::MakeCheckOpValueString(&o, 42); return o.str(); }, "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.render(), c.expected);
}

// Logs while the caller's statement is still being composed, so two messages are open on one
// thread at the same time.
std::string innerLogs() {
  LOG(INFO) << "inner text";
  return "value";
}

TEST_F(LogCapture, NestedStatementsKeepBothTexts) {
  LOG(INFO) << "outer begins " << innerLogs() << " outer ends";
  auto l = lines();
  // The inner line comes first because the outer one is written only when its full expression
  // ends.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find("] inner text"), std::string::npos) << l[0];
  EXPECT_NE(l[1].find("] outer begins value outer ends"), std::string::npos)
      << l[1];
}

TEST_F(LogCapture, RawStatementFormatsPrintfStyle) {
  ::google::Spd2GlogRawLogging("/x/raw.cc", 7, ::google::GLOG_WARNING,
                               "%s=%d", "n", 42);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "W raw.cc:7] n=42");
}

TEST_F(LogCapture, ThreadsNeverMixTheirTexts) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        LOG(INFO) << "t" << t << " part1 " << i << " part2 " << i;
      }
    });
  }
  for (auto& th : threads) th.join();
  auto l = lines();
  ASSERT_EQ(l.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : l) {
    // Different start values keep a and b from matching by default. %n records how much was read
    // but is not counted by sscanf, hence 4 conversions; comparing it with the line's length rules
    // out trailing text from another thread.
    int srcLine = 0, t = 0, a = -1, b = -2, consumed = 0;
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "I logging_test.cc:%d] t%d part1 %d part2 %d%n",
                          &srcLine, &t, &a, &b, &consumed),
              4)
        << line;
    EXPECT_EQ(static_cast<size_t>(consumed), line.size()) << line;
    EXPECT_EQ(a, b) << line;
  }
}

TEST_F(LogCapture, NoDefaultLoggerDropsSilently) {
  // logger_ still owns the capturing logger, so it can be made the default again after the
  // statement.
  spdlog::set_default_logger(nullptr);
  LOG(ERROR) << "nowhere";
  spdlog::set_default_logger(logger_);
  EXPECT_TRUE(lines().empty());
}

// The child prints out_ between brackets, so an empty capture gives exactly []. std::_Exit ends it
// without running exit handlers or static destructors, which could add output of their own.
TEST_F(LogCapture, StatementsAfterExitHandlersWriteNothing) {
  // Run in a child: the exit flag is process-wide and never cleared.
  EXPECT_EXIT(
      {
        ::google::logMessageExitHook();
        LOG(ERROR) << "during-exit";
        std::fprintf(stderr, "[%s]", out_.str().c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[\\]$");
}

}  // namespace

namespace {

TEST_F(LogCapture, ErrnoAndRateLimitedForms) {
  errno = ENOENT;
  PLOG(ERROR) << "open /x";
  errno = 0;
  int fd = -1;
  errno = EACCES;
  PCHECK(fd >= 0) << "fd";
  PCHECK(fd < 0) << "never";
  auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find("] open /x: No such file or directory [2]"),
            std::string::npos)
      << l[0];
  EXPECT_NE(l[1].find("] Check failed: fd >= 0 fd: Permission denied [13]"),
            std::string::npos)
      << l[1];

  // The rate-limited forms count per statement for the life of the process:
  // run them in a child so that the test can be repeated.
  EXPECT_EXIT(
      {
        out_.str("");
        for (int i = 0; i < 10; ++i) {
          // With i from 0 to 9, the first form writes at 0, 4 and 8 and the second at 0 and 1; at
          // i = 0 both write, in statement order.
          LOG_EVERY_N(INFO, 4) << "every " << i;
          LOG_FIRST_N(WARNING, 2) << "first " << i;
        }
        std::string texts;
        for (const auto& line : lines()) {
          // Drops everything up to the first "] ", so the expected text does not depend on line
          // numbers.
          texts += line.substr(line.find("] ") + 2) + "|";
        }
        std::fprintf(stderr, "[%s]", texts.c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[every 0\\|first 0\\|first 1\\|every 4\\|every 8\\|\\]$");
}

}  // namespace
