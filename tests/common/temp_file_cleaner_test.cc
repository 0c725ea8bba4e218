/*
 * Checks a cleaner that deletes old files with a given name prefix from a list of directories.
 * Some tests call processDir directly, so one pass runs on the test's own thread and its result
 * can be checked at once. The last two start the worker thread and check that it stops early and
 * that it notices directories added late. Files are made old by setting their times, so no test
 * has to wait for hours.
 */
#include "common/temp_file_cleaner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/log_capture.h"
#include "common/log_test_util.h"
#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"

namespace {

using logtest::setAge;
using logtest::writeFile;

constexpr int64_t kHour = 3600;

// Looks at the link itself without following it, so a link counts as present even if its target is
// gone.
bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

TEST(TmpfileCleanerTest, RefusesInvalidDirectories) {
  LogCapture capture;
  YcomTmpfileCleaner cleaner(1, S("tmp_"));
  cleaner.addDir(nullptr);
  cleaner.addDirs(std::make_shared<std::vector<std::shared_ptr<std::string>>>(
      std::vector<std::shared_ptr<std::string>>{S(""), S("/"), S("data/tmp"),
                                                S("/data/tmp")}));
  cleaner.addDirs(nullptr);
  // Null, empty, root and relative paths each give one warning and are left out, while a null list
  // adds no line. The exact match also shows that the valid directory is accepted silently.
  EXPECT_EQ(capture.text(),
            "warning Invalid temp dir <null> for temp file cleaner\n"
            "warning Invalid temp dir  for temp file cleaner\n"
            "warning Invalid temp dir / for temp file cleaner\n"
            "warning Invalid temp dir data/tmp for temp file cleaner\n");
  EXPECT_EQ(cleaner.dirs(), std::vector<std::string>{"/data/tmp"});
}

TEST(TmpfileCleanerTest, RemovesOldMatchingFilesOnly) {
  ScopedTempDir tmp;
  const std::string d = tmp.path();
  YcomTmpfileCleaner cleaner(0, S("tmp_"));  // 0 hours means 1
  EXPECT_EQ(cleaner.hoursThreshold(), 1);
  // Age behaves as whole hours that must exceed the threshold of 1: 1 h 59 min counts as 1 and
  // stays, 2 h counts as 2 and goes. The last row has the prefix, but not at the start of its
  // name.
  struct File {
    std::string name;
    int64_t age;
    bool removed;
  } files[] = {
      {"tmp_young", 1 * kHour + 59 * 60, false},
      {"tmp_1", 2 * kHour, true},
      {"tmp_abc", 10 * kHour, true},
      {"x_tmp_1", 10 * kHour, false},
  };
  for (const auto& f : files) {
    writeFile(d + "/" + f.name, "x");
    setAge(d + "/" + f.name, f.age);
  }
  ASSERT_TRUE(std::filesystem::create_directory(d + "/tmp_dir"));
  writeFile(d + "/tmp_dir/tmp_inner", "x");
  setAge(d + "/tmp_dir/tmp_inner", 10 * kHour);
  // Aged last, because creating the inner file updates the directory's own time. Both are old and
  // match the prefix, so they survive only because directories are neither removed nor entered.
  setAge(d + "/tmp_dir", 10 * kHour);

  cleaner.processDir(d);
  for (const auto& f : files) {
    EXPECT_EQ(exists(d + "/" + f.name), !f.removed) << f.name;
  }
  EXPECT_TRUE(exists(d + "/tmp_dir/tmp_inner"));
  cleaner.processDir(d + "/missing");  // skipped quietly
}

// Links are judged as themselves: an old link to an old file outside is
// kept, and so is its target; a link to a directory is not followed.
TEST(TmpfileCleanerTest, LeavesLinksAndTheirTargetsAlone) {
  ScopedTempDir tmp;
  const std::string d = tmp.path() + "/clean";
  const std::string outside = tmp.path() + "/outside";
  ASSERT_TRUE(std::filesystem::create_directories(d));
  ASSERT_TRUE(std::filesystem::create_directories(outside + "/sub"));
  writeFile(outside + "/victim", "keep");
  setAge(outside + "/victim", 10 * kHour);
  writeFile(outside + "/sub/tmp_inner", "keep");
  setAge(outside + "/sub/tmp_inner", 10 * kHour);
  std::filesystem::create_symlink(outside + "/victim", d + "/tmp_link");
  std::filesystem::create_directory_symlink(outside + "/sub", d + "/tmp_dirlink");
  // A plain old file beside the links; its removal proves that the pass really ran.
  writeFile(d + "/tmp_old", "x");
  setAge(d + "/tmp_old", 10 * kHour);

  YcomTmpfileCleaner cleaner(1, S("tmp_"));
  cleaner.processDir(d);
  EXPECT_FALSE(exists(d + "/tmp_old"));
  EXPECT_TRUE(exists(d + "/tmp_link"));
  EXPECT_TRUE(exists(outside + "/victim"));
  EXPECT_TRUE(exists(d + "/tmp_dirlink"));
  EXPECT_TRUE(exists(outside + "/sub/tmp_inner"));
}

TEST(TmpfileCleanerTest, EmptyPrefixMatchesEveryFile) {
  // A missing prefix and an empty one must behave alike.
  for (auto prefix : {std::shared_ptr<std::string>(), S("")}) {
    YcomTmpfileCleaner cleaner(1, prefix);
    EXPECT_TRUE(cleaner.filenameMatch("/d/anything"));
    EXPECT_FALSE(cleaner.filenameMatch("/d/"));  // no file name
  }
}

TEST(TmpfileCleanerTest, StopDuringFirstWaitRunsNoPass) {
  ScopedTempDir tmp;
  writeFile(tmp.sub("tmp_old"), "x");
  setAge(tmp.sub("tmp_old"), 10 * kHour);
  {
    // A stop that waited out the interval would run into the test timeout.
    YcomTmpfileCleaner cleaner(1, S("tmp_"));
    cleaner.addDir(S(tmp.path()));
    cleaner.start();
    cleaner.stop();  // joins the worker
  }
  // stop() has joined the worker, so no pass can still be running when this looks for the file.
  EXPECT_TRUE(exists(tmp.sub("tmp_old")));
}

TEST(TmpfileCleanerTest, WorkerCleansDirectoriesAddedWhileRunning) {
  ScopedTempDir tmp;
  writeFile(tmp.sub("tmp_old"), "x");
  setAge(tmp.sub("tmp_old"), 10 * kHour);
  YcomTmpfileCleaner cleaner(1, S("tmp_"));
  // Set before start() so that the worker uses the short waits from its first round.
  cleaner.setWaits(std::chrono::milliseconds(0), std::chrono::milliseconds(10));
  cleaner.start();
  // The worker may already have made a pass over an empty list, so a later pass has to pick this
  // directory up.
  cleaner.addDir(S(tmp.path()));
  // Polls for roughly 10 seconds at most (1000 times 10 ms) and leaves as soon as the file is
  // gone.
  for (int i = 0; i < 1000 && exists(tmp.sub("tmp_old")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(exists(tmp.sub("tmp_old")));
  cleaner.stop();
}

}  // namespace
