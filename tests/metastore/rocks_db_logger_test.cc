/*
 * Checks YdoxRocksDbLogger, which buffers RocksDB's log lines in memory and appends them to a
 * "-rocksdb.log" file when flushed. Most tests log through logAt, call Flush and then compare the
 * file with bufferedBytes(). The directory comes from a callback that returns null while logging
 * is not ready, and until then lines stay in the buffer. The last test takes the whole path
 * instead, from a store's options to a file in the service's log directory.
 */
#include "metastore/rocks_db_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/regex.hpp>
#include <csignal>
#include <fstream>
#include <sstream>

#include "common/log_backend.h"
#include "common/test_files.h"
#include "metastore/rocks_meta_store.h"
#include "metastore/test_util.h"

namespace fs = std::filesystem;

namespace {

using testfiles::readFile;

// Logv takes a va_list, so this packs ordinary arguments into one. It calls through the
// rocksdb::Logger interface, as RocksDB itself does.
void logAt(rocksdb::Logger& logger, rocksdb::InfoLogLevel level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  logger.Logv(level, format, ap);
  va_end(ap);
}

class RocksDbLoggerTest : public ::testing::Test {
 protected:
  // The callback copies dir but reads ready_ through this, so a test can switch readiness after
  // the logger exists. The fixture must therefore outlive any use of the callback.
  std::shared_ptr<YdoxRocksDbLogger> make(bool ready = true) {
    auto dir = S(dir_.path());
    ready_ = ready;
    return std::make_shared<YdoxRocksDbLogger>(S("current_fsm_db"),
                                               [this, dir]() { return ready_ ? dir : YdoStringPtr(); });
  }
  std::string file() const { return dir_.path() + "/current_fsm_db-rocksdb.log"; }

  ScopedTempDir dir_;
  bool ready_ = true;
};

TEST_F(RocksDbLoggerTest, LinesCarryLevelTimeNameAndText) {
  auto logger = make();
  logAt(*logger, rocksdb::InfoLogLevel::DEBUG_LEVEL, "hidden %d", 1);
  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "opened %s with %d files", "db", 3);
  logAt(*logger, rocksdb::InfoLogLevel::WARN_LEVEL, "slow %s", "write");
  logAt(*logger, rocksdb::InfoLogLevel::ERROR_LEVEL, "bad %d%%", 5);
  logAt(*logger, rocksdb::InfoLogLevel::HEADER_LEVEL, "header %s", "line");
  logger->Flush();
  std::string text = readFile(file());
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << text;
  const std::string stamp = R"(\d{4} \d{2}:\d{2}:\d{2}\.\d{6} )";
  EXPECT_TRUE(
      boost::regex_match(lines[0], boost::regex("I" + stamp + R"(\[ current_fsm_db \] opened db with 3 files)")))
      << lines[0];
  EXPECT_TRUE(
      boost::regex_match(lines[1], boost::regex("W" + stamp + R"(\[ current_fsm_db \] \[WARN\] slow write)")))
      << lines[1];
  EXPECT_TRUE(
      boost::regex_match(lines[2], boost::regex("E" + stamp + R"(\[ current_fsm_db \] \[ERROR\] bad 5%)")))
      << lines[2];
  EXPECT_TRUE(boost::regex_match(lines[3], boost::regex("I" + stamp + R"(\[ current_fsm_db \] header line)")))
      << lines[3];
}

TEST_F(RocksDbLoggerTest, LongFormatsAndMessagesAreSafe) {
  auto logger = make();
  // A format longer than any fixed rebuild buffer, with its specifiers at the
  // end: the arguments must still line up with them.
  std::string format(3000, 'f');
  format += " %s=%d";
  logAt(*logger, rocksdb::InfoLogLevel::WARN_LEVEL, format.c_str(), "answer", 42);
  std::string huge(100000, 'h');
  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "%s", huge.c_str());
  logger->Flush();
  std::string text = readFile(file());
  EXPECT_NE(text.find(std::string(3000, 'f') + " answer=42\n"), std::string::npos);
  // Only the huge line has an h right after the bracket, since the other goes on with "[WARN]".
  // pos + 2 is the first h, so the difference is the message length, cut from 100000 to
  // kMaxMessage.
  auto pos = text.find("] h");
  ASSERT_NE(pos, std::string::npos);
  auto end = text.find('\n', pos);
  EXPECT_EQ(end - (pos + 2), YdoxRocksDbLogger::kMaxMessage);
}

TEST_F(RocksDbLoggerTest, FlushBeforeLoggingIsReadyKeepsLines) {
  auto logger = make(false);
  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "early");
  logger->Flush();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_GT(logger->bufferedBytes(), 0u);
  ready_ = true;
  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "late");
  logger->Flush();
  std::string text = readFile(file());
  // One flush must write both lines in logging order. A lost "early" fails here too, because npos
  // is the largest value.
  EXPECT_LT(text.find("early"), text.find("late"));
  EXPECT_EQ(logger->bufferedBytes(), 0u);
}

// Without a callback the logger depends on the service's logging, which is not set up here. The
// service test below shuts YcomLogging down completely, so it does not disturb this one.
TEST_F(RocksDbLoggerTest, ServiceLoggerKeepsLinesWhileLoggingIsNotReady) {
  YdoxRocksDbLogger logger(S("svc"));
  logAt(logger, rocksdb::InfoLogLevel::INFO_LEVEL, "kept");
  logger.Flush();
  EXPECT_GT(logger.bufferedBytes(), 0u);
}

TEST_F(RocksDbLoggerTest, FileOverLimitIsRotated) {
  auto logger = make();
  { std::ofstream out(file()); }
  // Brings the file to the limit without logging that much. The size is checked before lines are
  // appended: "first" still goes into this file and pushes it over, and the next flush moves it
  // away before writing "second".
  fs::resize_file(file(), YdoxRocksDbLogger::kRotateBytes);
  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "first");
  logger->Flush();  // exactly 64 MiB: not rotated
  EXPECT_FALSE(fs::exists(file() + ".1"));
  EXPECT_GT(fs::file_size(file()), YdoxRocksDbLogger::kRotateBytes);

  std::ofstream(file() + ".1") << "older rotation";
  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "second");
  logger->Flush();  // over 64 MiB: rotated, replacing the older ".1"
  ASSERT_TRUE(fs::exists(file() + ".1"));
  EXPECT_GT(fs::file_size(file() + ".1"), YdoxRocksDbLogger::kRotateBytes);
  std::string fresh = readFile(file());
  EXPECT_NE(fresh.find("second"), std::string::npos);
  EXPECT_EQ(fresh.find("first"), std::string::npos);
}

TEST_F(RocksDbLoggerTest, BufferStaysBoundedWhileFileCannotBeWritten) {
  auto logger = make(false);
  std::string line(60000, 'x');
  for (int i = 0; i < 600; ++i) {
    logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "%s", line.c_str());
  }
  // 600 lines of 60000 characters offer 36,000,000 bytes, more than the buffer keeps. The margin
  // leaves room for one such line and its prefix beyond the limit.
  EXPECT_LE(logger->bufferedBytes(), YdoxRocksDbLogger::kMaxBuffered + 70000);
  ready_ = true;
  logger->Flush();
  EXPECT_NE(readFile(file()).find("lines dropped"), std::string::npos);
}

TEST_F(RocksDbLoggerTest, LinesAFullDiskRefusedAreWrittenByTheNextFlush) {
  auto logger = make();
  { std::ofstream out(file()); }
  constexpr rlim_t kFull = 4096;
  // Leaves 100 bytes. A line below takes 56 bytes with its stamp, name and newline, so the five
  // need 280 and cannot all fit.
  fs::resize_file(file(), kFull - 100);
  // The file may not grow past kFull bytes: writes beyond it fail (EFBIG)
  // the way they do on a full disk.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default; when it is ignored, the
  // write fails with EFBIG instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  full.rlim_cur = kFull;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  for (int i = 0; i < 5; ++i)
    logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "refused line %d", i);
  logger->Flush();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_LE(fs::file_size(file()), kFull);
  EXPECT_GT(logger->bufferedBytes(), 0u);

  logAt(*logger, rocksdb::InfoLogLevel::INFO_LEVEL, "after");
  logger->Flush();
  EXPECT_EQ(logger->bufferedBytes(), 0u);
  const std::string text = readFile(file());
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string line = "[ current_fsm_db ] refused line " + std::to_string(i) + "\n";
    // Searching from the end of the previous hit checks the order as well, and the newline in the
    // pattern rules out a line that was cut short.
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  EXPECT_NE(text.find("] after\n", at), std::string::npos);
}

// A store named in its options logs through the sink into the service's
// log directory once file logging is up.
TEST(RocksDbLoggerServiceTest, StoreInfoLogGoesToServiceLogDirectory) {
  ScopedTempDir dir;
  YcomLoggingConf conf;
  conf.logDir = S(dir.sub("log"));
  conf.logName = S("metastore-test");
  conf.syncFlush = true;
  ASSERT_TRUE(YcomLogging::initWith(conf, YcomFileLogging::create));
  {
    // The block closes and destroys the store before logging is shut down and the file is read.
    auto options = std::make_shared<YdoxRocksBackendOptions>();
    options->parentDir = S(dir.path());
    options->dbName = S("db");
    options->infoLogName = S("current_fsm_db");
    options->parallelism = 2;
    YdoxRocksMetaStore store;
    auto ctx = newCtx();
    store.init(ctx, options);
    ASSERT_TRUE(ctx->isOk());
    store.put(ctx, S("c"), S("k"), S("v"));
    EXPECT_TRUE(store.compact(ctx, S("c")));
    store.close(ctx);
  }
  while (YcomLogging::getInstance()) YcomLogging::shutDown();
  std::string text = readFile(dir.sub("log") + "/current_fsm_db-rocksdb.log");
  EXPECT_NE(text.find("[ current_fsm_db ] "), std::string::npos);
  // match_single_line keeps ^ from matching after a newline, so the very first line must have this
  // form.
  EXPECT_TRUE(
      boost::regex_search(text, boost::regex(R"(^I\d{4} \d{2}:\d{2}:\d{2}\.\d{6} \[ current_fsm_db \] )"),
                          boost::match_single_line))
      << text.substr(0, 200);
  // LOG is the file RocksDB writes in the database directory by default; its absence shows that
  // the sink replaced it.
  EXPECT_FALSE(fs::exists(dir.sub("db") + "/LOG"));
}

}  // namespace
