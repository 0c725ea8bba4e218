/*
 * Runs the cleaner over temporary directories and checks which files one pass deletes, empties or
 * leaves alone. The directory tests create files, back-date them against a single clock reading,
 * drive a pass through start and stop, then compare the names that remain. Ages are set after a
 * file is filled, since writing or resizing it renews its modification time.
 */
#include "common/log_cleaner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "common/log_capture.h"
#include "common/log_test_util.h"
#include "common/scoped_temp_dir.h"

namespace {

using logtest::makeSparseFile;
using logtest::readFile;
using logtest::setAge;

constexpr int64_t kHour = 3600;
constexpr uint64_t kMiB = 1024 * 1024;

// Lists direct entries only, directories and links included; the set makes comparisons independent
// of the order in which the directory is read.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  return names;
}

// One pass: a stop request makes the worker run a last pass and end.
void runOnePass(const std::string& dir, const std::string& program) {
  YcomLogCleaner cleaner(dir, program);
  cleaner.start();
  cleaner.stop();
}

TEST(LogCleanerTest, RemovesOnlyOldFilesOfTheProgram) {
  ScopedTempDir tmp;
  const std::time_t now = std::time(nullptr);
  const std::string d = tmp.path();
  makeSparseFile(d + "/prog-old.LOG", 10);
  setAge(d + "/prog-old.LOG", 73 * kHour, now);
  makeSparseFile(d + "/prog-young.LOG", 10);
  // One minute under the 73 hours that get a file removed. The minute leaves room for the time
  // that passes between reading the clock here and the pass itself.
  setAge(d + "/prog-young.LOG", 72 * kHour + 59 * 60, now);
  makeSparseFile(d + "/other-prog.LOG", 10);
  setAge(d + "/other-prog.LOG", 100 * kHour, now);
  ASSERT_TRUE(std::filesystem::create_directory(d + "/prog-subdir"));
  makeSparseFile(d + "/prog-subdir/prog-inner.LOG", 10);
  setAge(d + "/prog-subdir/prog-inner.LOG", 100 * kHour, now);
  // The directory is aged last because creating a file inside it renews its own modification time.
  // Its name and age both match, so only its type keeps it.
  setAge(d + "/prog-subdir", 100 * kHour, now);

  runOnePass(d, "prog");
  EXPECT_EQ(namesIn(d), (std::set<std::string>{"prog-young.LOG",
                                               "other-prog.LOG",
                                               "prog-subdir"}));
  EXPECT_TRUE(std::filesystem::exists(d + "/prog-subdir/prog-inner.LOG"));
}

TEST(LogCleanerTest, KeepsThirtyOneNewestAndTruncatesTheRest) {
  ScopedTempDir tmp;
  const std::time_t now = std::time(nullptr);
  const std::string d = tmp.path();
  for (int i = 0; i < 40; ++i) {
    std::string path = d + "/prog-" + std::to_string(100 + i) + ".LOG";
    makeSparseFile(path, kMiB);
    setAge(path, (40 - i) * 60, now);  // prog-139 is the newest
  }
  // A reader still holding the oldest file sees it emptied.
  int fd = ::open((d + "/prog-100.LOG").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  runOnePass(d, "prog");
  auto names = namesIn(d);
  EXPECT_EQ(names.size(), 31u);
  for (int i = 0; i < 40; ++i) {
    // 40 files less the 31 kept leaves 9 to go: prog-100 to prog-108, aged 40 down to 32 minutes,
    // far too young for the age rule.
    bool expected = i >= 9;
    EXPECT_EQ(names.count("prog-" + std::to_string(100 + i) + ".LOG") == 1,
              expected)
        << i;
  }
  // The open descriptor keeps the file reachable after its name is gone, so a size of 0 shows that
  // it was truncated and not merely unlinked.
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ::close(fd);
}

// A collection keyed by modification time alone would fold these 40 files into one entry and find
// nothing over the limit.
TEST(LogCleanerTest, FilesWithEqualTimesAllCount) {
  ScopedTempDir tmp;
  const std::time_t now = std::time(nullptr);
  const std::string d = tmp.path();
  for (int i = 0; i < 40; ++i) {
    std::string path = d + "/prog-" + std::to_string(100 + i) + ".LOG";
    makeSparseFile(path, kMiB);
    setAge(path, 3600, now);  // same second for all of them
  }
  runOnePass(d, "prog");
  EXPECT_EQ(namesIn(d).size(), 31u);
}

TEST(LogCleanerTest, TotalSizeLimit) {
  ScopedTempDir tmp;
  const std::time_t now = std::time(nullptr);
  const std::string d = tmp.path();
  makeSparseFile(d + "/prog-3.LOG", 2000 * kMiB);
  setAge(d + "/prog-3.LOG", 60, now);
  makeSparseFile(d + "/prog-2.LOG", 2000 * kMiB);
  setAge(d + "/prog-2.LOG", 120, now);
  // Newest first, the sizes add up to 2000, 4000 and 4010 MiB. The smallest file is the one that
  // goes, because age and not size sets the order.
  makeSparseFile(d + "/prog-1.LOG", 10 * kMiB);
  setAge(d + "/prog-1.LOG", 180, now);
  runOnePass(d, "prog");
  EXPECT_EQ(namesIn(d), (std::set<std::string>{"prog-3.LOG", "prog-2.LOG"}));
}

TEST(LogCleanerTest, SymbolicLinksAreNeverFollowed) {
  ScopedTempDir tmp;
  const std::time_t now = std::time(nullptr);
  const std::string d = tmp.sub("logs");
  ASSERT_TRUE(std::filesystem::create_directory(d));
  const std::string victim = tmp.sub("victim");
  logtest::writeFile(victim, "precious");
  setAge(victim, 100 * kHour, now);
  // Old, and beyond the count limit: a followed link would be truncated.
  for (int i = 0; i < 35; ++i) {
    std::string path = d + "/prog-" + std::to_string(100 + i) + ".LOG";
    makeSparseFile(path, 10);
    setAge(path, 60 + i, now);
  }
  ASSERT_EQ(::symlink(victim.c_str(), (d + "/prog-planted.LOG").c_str()), 0);
  ASSERT_EQ(::symlink("prog-100.LOG", (d + "/prog.LOG").c_str()), 0);
  setAge(d + "/prog-planted.LOG", 100 * kHour, now);
  runOnePass(d, "prog");
  EXPECT_EQ(readFile(victim), "precious");
  auto names = namesIn(d);
  EXPECT_EQ(names.count("prog-planted.LOG"), 1u);
  EXPECT_EQ(names.count("prog.LOG"), 1u);
  // The 31 newest regular files plus both links, which neither use up a place nor get removed.
  EXPECT_EQ(names.size(), 31u + 2u);
}

TEST(LogCleanerTest, ActiveLogIsKeptAndCountsAsRetained) {
  ScopedTempDir tmp;
  const std::time_t now = std::time(nullptr);
  const std::string d = tmp.path();
  // An idle process: its own log was last written long ago.
  makeSparseFile(d + "/prog-active.LOG", 10);
  setAge(d + "/prog-active.LOG", 100 * kHour, now);
  for (int i = 0; i < 35; ++i) {
    std::string path = d + "/prog-" + std::to_string(100 + i) + ".LOG";
    makeSparseFile(path, 10);
    setAge(path, 60 + i, now);
  }
  {
    YcomLogCleaner cleaner(d, "prog", "prog-active.LOG");
    cleaner.start();
    cleaner.stop();
  }
  auto names = namesIn(d);
  EXPECT_EQ(names.size(), 31u);
  EXPECT_EQ(names.count("prog-active.LOG"), 1u);
  // prog-100 is the newest: the 30 newest others remain.
  EXPECT_EQ(names.count("prog-129.LOG"), 1u);
  // The active file takes one of the 31 places, leaving 30 for prog-100 to prog-129.
  EXPECT_EQ(names.count("prog-130.LOG"), 0u);
}

TEST(LogCleanerTest, MissingDirectoryEndsTheThread) {
  ScopedTempDir tmp;
  LogCapture capture;
  {
    YcomLogCleaner cleaner(tmp.sub("gone"), "prog");
    cleaner.start();
    cleaner.stop();
  }
  // Comparing the complete text also rules out a second message.
  EXPECT_EQ(capture.text(),
            "error " + tmp.sub("gone") + " is not a valid directory! thread exit.\n");
}

TEST(LogCleanerTest, StartsWithLooksAtTheLastComponent) {
  EXPECT_TRUE(YcomLogCleaner::startsWith("/a/prog/prog-1.LOG", "prog"));
  EXPECT_FALSE(YcomLogCleaner::startsWith("/prog/x-prog.LOG", "prog"));
  EXPECT_TRUE(YcomLogCleaner::startsWith("prog.LOG", "prog"));
}

}  // namespace
