/*
 * Tests the static helpers of YcomFileUtil against real files: creating, checking, measuring,
 * listing, searching and removing them, positioned reads and writes, and expanding variables in
 * paths. Simple cases build what they need in a temporary directory, while the tree tests share a
 * fixture with nested files and links that lead both inside and outside the tree. Failures are
 * checked through return values, untouched output arguments and, where a helper logs, the captured
 * warning text. Permission tests set the umask themselves, so results don't depend on the
 * caller's.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scoped_temp_dir.h"
#include "scoped_umask.h"

namespace {

// Replaces any earlier content. The stream closes on return, so sizes measured afterwards include
// the whole text.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Directory order is unspecified, so names are sorted before they are compared with a fixed list.
std::vector<std::string> names(const YdoStringListPtr& list) {
  std::vector<std::string> out;
  for (const auto& s : *list) out.push_back(*s);
  std::sort(out.begin(), out.end());
  return out;
}

// Follows links and returns 0 if the path can't be examined. The mask drops the file type and
// keeps the permission bits together with set-user-ID, set-group-ID and sticky.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// root/
//   a.txt (10 bytes)
//   sub/b.txt (100 bytes)
//   sub/deeper/c.bin (1000 bytes)
//   link-to-a -> a.txt
//   link-to-outside -> <outside dir>
class FileTreeTest : public ::testing::Test {
 protected:
  // The file sizes are distinct powers of ten, so a total shows which files were counted: 1110 is
  // all three, 1010 would mean b.txt was missed. The 7 bytes outside would show up as 1117 if a
  // walk followed the directory link.
  void SetUp() override {
    root = tmp.sub("root");
    outside = tmp.sub("outside");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    writeText(outside + "/keep.txt", std::string(7, 'k'));
    writeText(root + "/a.txt", std::string(10, 'a'));
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    writeText(root + "/sub/b.txt", std::string(100, 'b'));
    ASSERT_EQ(mkdir((root + "/sub/deeper").c_str(), 0755), 0);
    writeText(root + "/sub/deeper/c.bin", std::string(1000, 'c'));
    ASSERT_EQ(symlink((root + "/a.txt").c_str(), (root + "/link-to-a").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link-to-outside").c_str()), 0);
  }

  ScopedTempDir tmp;
  std::string root;
  std::string outside;
};

}  // namespace

TEST(FileUtilTest, NullOrEmptyPathsFailWithoutTouchingAnything) {
  const char* paths[] = {nullptr, ""};
  for (const char* p : paths) {
    // The value 5 is a marker: the checks below prove that a failing call leaves its output
    // arguments alone.
    int64_t size = 5;
    uint64_t total = 5;
    int32_t count = 5;
    EXPECT_EQ(YcomFileUtil::rename(p, "/tmp/x"), -1);
    EXPECT_EQ(YcomFileUtil::removeDir(p), -1);
    EXPECT_FALSE(YcomFileUtil::makeDir(p));
    EXPECT_FALSE(YcomFileUtil::mkdirIfNotExists(p, 0755));
    EXPECT_FALSE(YcomFileUtil::checkDir(p));
    EXPECT_FALSE(YcomFileUtil::checkFile(p));
    EXPECT_FALSE(YcomFileUtil::exist(p));
    EXPECT_FALSE(YcomFileUtil::deleteFile(p));
    EXPECT_FALSE(YcomFileUtil::isFolderWritable(p));
    EXPECT_FALSE(YcomFileUtil::checkExecutePermission(p));
    EXPECT_FALSE(YcomFileUtil::setExecutePermission(p));
    EXPECT_FALSE(YcomFileUtil::getFileSize(p, size));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(YcomFileUtil::getFileSizeInByte(p), -1);
    EXPECT_EQ(YcomFileUtil::fileDiskUsage(p), 0);
    EXPECT_EQ(YcomFileUtil::getFolderSize(p), 0);
    EXPECT_EQ(YcomFileUtil::directorySize(p), 0);
    EXPECT_FALSE(YcomFileUtil::directorySize(p, total, count));
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(YcomFileUtil::directoryDiskUsage(p), 0);
    EXPECT_EQ(YcomFileUtil::openFile(p, true), -1);
    EXPECT_EQ(YcomFileUtil::unlinkFile(p), -1);
    EXPECT_EQ(YcomFileUtil::linkFile(p, "/tmp/x"), -1);
    // The list itself is never null, even for a null path, so callers can iterate without a check.
    EXPECT_TRUE(YcomFileUtil::listFiles(p)->empty());
    EXPECT_EQ(YcomFileUtil::findFileWithComponent(p, "x"), nullptr);
  }
}

TEST(FileUtilTest, MkdirIfNotExistsSetsExactPermissionsOnTheLastDirectory) {
  ScopedTempDir tmp;
  // With this umask a plain mkdir of 0777 would give 0700, so the exact mode below can't come from
  // mkdir alone.
  ScopedUmask mask(077);
  const std::string nested = tmp.sub("a/b/c");
  EXPECT_TRUE(YcomFileUtil::mkdirIfNotExists(nested.c_str(), 0777));
  EXPECT_TRUE(YcomFileUtil::checkDir(nested.c_str()));
  EXPECT_EQ(modeOf(nested), 0777u);
  // The default 0777 less the umask 077 leaves 0700; the requested mode reaches only the last
  // directory.
  EXPECT_EQ(modeOf(tmp.sub("a")), 0700u);  // parents keep the default mode

  const std::string logDir = tmp.sub("log");
  EXPECT_TRUE(YcomFileUtil::mkdirIfNotExists(logDir.c_str(), 0755));
  EXPECT_EQ(modeOf(logDir), 0755u);

  // Anything already there counts, even a file; nothing is changed.
  const std::string file = tmp.sub("file");
  writeText(file, "x");
  EXPECT_TRUE(YcomFileUtil::mkdirIfNotExists(file.c_str(), 0777));
  EXPECT_TRUE(YcomFileUtil::checkFile(file.c_str()));

  // The path runs through a regular file, so the system reports ENOTDIR, and the warning must
  // carry that number.
  LogCapture capture;
  const std::string underFile = file + "/sub";
  EXPECT_FALSE(YcomFileUtil::mkdirIfNotExists(underFile.c_str(), 0755));
  EXPECT_TRUE(capture.contains("warning Failed to mkdir for " + underFile + ", err=system:" +
                               std::to_string(ENOTDIR) + ", errMsg "))
      << capture.text();
}

TEST(FileUtilTest, MakeDirCreatesOneLevelOnly) {
  ScopedTempDir tmp;
  // A zero umask removes nothing, so the 0755 seen below is the mode makeDir itself asks for.
  ScopedUmask mask(0);
  const std::string dir = tmp.sub("d");
  EXPECT_TRUE(YcomFileUtil::makeDir(dir.c_str()));
  EXPECT_EQ(modeOf(dir), 0755u);
  // An existing directory is a failure here, whereas mkdirIfNotExists accepts it.
  EXPECT_FALSE(YcomFileUtil::makeDir(dir.c_str()));
  // The parent x doesn't exist and isn't created.
  EXPECT_FALSE(YcomFileUtil::makeDir(tmp.sub("x/y").c_str()));
}

TEST(FileUtilTest, ExistenceAndTypeChecks) {
  ScopedTempDir tmp;
  const std::string file = tmp.sub("f");
  writeText(file, "abc");
  const std::string dangling = tmp.sub("dangling");
  // symlink doesn't require its target to exist, which gives a directory entry that leads nowhere.
  ASSERT_EQ(symlink(tmp.sub("missing").c_str(), dangling.c_str()), 0);
  const std::string dirLink = tmp.sub("dirlink");
  ASSERT_EQ(symlink(tmp.path().c_str(), dirLink.c_str()), 0);

  EXPECT_TRUE(YcomFileUtil::checkDir(tmp.path().c_str()));
  EXPECT_TRUE(YcomFileUtil::checkDir(dirLink.c_str()));
  EXPECT_FALSE(YcomFileUtil::checkDir(file.c_str()));
  EXPECT_TRUE(YcomFileUtil::checkFile(file.c_str()));
  EXPECT_FALSE(YcomFileUtil::checkFile(tmp.path().c_str()));
  EXPECT_TRUE(YcomFileUtil::exist(file.c_str()));
  // The check follows links, so a dangling one counts as missing although its entry is there.
  EXPECT_FALSE(YcomFileUtil::exist(dangling.c_str()));
  EXPECT_FALSE(YcomFileUtil::exist(tmp.sub("missing").c_str()));
  EXPECT_TRUE(YcomFileUtil::isFolderWritable(tmp.path().c_str()));
  EXPECT_FALSE(YcomFileUtil::isFolderWritable(tmp.sub("missing").c_str()));

  int64_t size = -7;
  EXPECT_TRUE(YcomFileUtil::getFileSize(file.c_str(), size));
  EXPECT_EQ(size, 3);
  size = -7;
  // A directory is refused, and the marker -7 stays in place.
  EXPECT_FALSE(YcomFileUtil::getFileSize(tmp.path().c_str(), size));
  EXPECT_EQ(size, -7);
  EXPECT_EQ(YcomFileUtil::getFileSizeInByte(file.c_str()), 3);
  EXPECT_EQ(YcomFileUtil::getFileSizeInByte(tmp.sub("missing").c_str()), -1);
  // A missing file uses 0 bytes here, while getFileSizeInByte reports -1 for it.
  EXPECT_EQ(YcomFileUtil::fileDiskUsage(tmp.sub("missing").c_str()), 0);
}

TEST(FileUtilTest, ExecutePermission) {
  ScopedTempDir tmp;
  const std::string file = tmp.sub("tool");
  writeText(file, "#!/bin/sh\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_FALSE(YcomFileUtil::checkExecutePermission(file.c_str()));
  EXPECT_TRUE(YcomFileUtil::setExecutePermission(file.c_str()));
  // Execute bits are added for owner, group and others and the rest is kept: 0640 with 0111 gives
  // 0751.
  EXPECT_EQ(modeOf(file), 0751u);
  EXPECT_TRUE(YcomFileUtil::checkExecutePermission(file.c_str()));
  EXPECT_FALSE(YcomFileUtil::checkExecutePermission(tmp.sub("missing").c_str()));
  EXPECT_FALSE(YcomFileUtil::setExecutePermission(tmp.sub("missing").c_str()));
}

TEST(FileUtilTest, DeleteFileRemovesOneEntry) {
  ScopedTempDir tmp;
  const std::string target = tmp.sub("target");
  writeText(target, "t");
  const std::string link = tmp.sub("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string full = tmp.sub("full");
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  writeText(full + "/x", "x");
  const std::string empty = tmp.sub("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);

  // Capturing starts before the failing calls, so the empty text at the end shows that deleteFile
  // doesn't log its failures.
  LogCapture capture;
  EXPECT_FALSE(YcomFileUtil::deleteFile(tmp.sub("missing").c_str()));
  // A directory with content is refused; the empty one below can be deleted.
  EXPECT_FALSE(YcomFileUtil::deleteFile(full.c_str()));
  EXPECT_TRUE(YcomFileUtil::deleteFile(link.c_str()));
  EXPECT_TRUE(YcomFileUtil::checkFile(target.c_str()));  // only the link went
  EXPECT_TRUE(YcomFileUtil::deleteFile(target.c_str()));
  EXPECT_TRUE(YcomFileUtil::deleteFile(empty.c_str()));
  EXPECT_EQ(capture.text(), "");
}

TEST_F(FileTreeTest, RemoveDirRemovesTheTreeButNothingBehindLinks) {
  EXPECT_EQ(YcomFileUtil::removeDir(root.c_str()), 0);
  EXPECT_FALSE(YcomFileUtil::exist(root.c_str()));
  EXPECT_TRUE(YcomFileUtil::checkFile((outside + "/keep.txt").c_str()));
  // The tree is already gone, so a second removal fails; the next line shows that a regular file
  // is refused too.
  EXPECT_EQ(YcomFileUtil::removeDir(root.c_str()), -1);
  EXPECT_EQ(YcomFileUtil::removeDir((outside + "/keep.txt").c_str()), -1);
}

TEST_F(FileTreeTest, RemoveDirOfALinkRemovesOnlyTheLink) {
  const std::string link = root + "-link";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_EQ(YcomFileUtil::removeDir(link.c_str()), 0);
  struct stat st;
  // lstat looks at the link itself, so its failure means the entry is gone whatever happened to
  // the target.
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(YcomFileUtil::checkFile((outside + "/keep.txt").c_str()));
}

TEST_F(FileTreeTest, ListFilesNamesFilesAndLinksOnly) {
  // The directory sub is left out, while link-to-outside is listed although it leads to a
  // directory.
  EXPECT_EQ(names(YcomFileUtil::listFiles(root.c_str())),
            (std::vector<std::string>{"a.txt", "link-to-a", "link-to-outside"}));
  // A link to a directory lists nothing; so does a missing path or a file.
  EXPECT_TRUE(YcomFileUtil::listFiles((root + "/link-to-outside").c_str())->empty());
  EXPECT_TRUE(YcomFileUtil::listFiles(tmp.sub("missing").c_str())->empty());
  EXPECT_TRUE(YcomFileUtil::listFiles((root + "/a.txt").c_str())->empty());
}

TEST_F(FileTreeTest, SizesCountRegularFilesOnly) {
  // 10 + 100 + 1000 = 1110. Following link-to-a would add another 10, and following
  // link-to-outside another 7.
  EXPECT_EQ(YcomFileUtil::getFolderSize(root.c_str()), 1110);
  // A link given as the starting path isn't entered either: the result is 0, not the 7 bytes
  // behind it.
  EXPECT_EQ(YcomFileUtil::getFolderSize((root + "/link-to-outside").c_str()), 0);
  EXPECT_EQ(YcomFileUtil::getFolderSize(outside.c_str()), 7);
  const std::string empty = tmp.sub("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  EXPECT_EQ(YcomFileUtil::getFolderSize(empty.c_str()), 0);

  EXPECT_EQ(YcomFileUtil::directorySize(root.c_str()), 1110);
  uint64_t size = 1;
  int32_t count = -1;
  EXPECT_TRUE(YcomFileUtil::directorySize(root.c_str(), size, count));
  EXPECT_EQ(size, 1110u);
  EXPECT_EQ(count, 3);
  // Disk usage depends on the file system's block size, so no exact number can be expected.
  EXPECT_GT(YcomFileUtil::directoryDiskUsage(root.c_str()), 0);

  EXPECT_EQ(YcomFileUtil::directorySize(tmp.sub("missing").c_str()), 0);
  // A missing directory counts as an empty one: the call succeeds and overwrites the 1110 and 3
  // left from the walk above.
  EXPECT_TRUE(YcomFileUtil::directorySize(tmp.sub("missing").c_str(), size, count));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0);
}

TEST_F(FileTreeTest, DirectorySizeReportsAnInterruptedWalk) {
  const std::string locked = root + "/sub/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  writeText(locked + "/hidden", std::string(50, 'h'));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // The child may run under another user, who needs to pass through the temporary directory to
  // reach root.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  // The walk runs in a child without privileges, so the locked directory
  // stops it even when the test runs as root. Its stderr comes back here.
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  // The child reports through its exit status: 10 if it couldn't drop privileges, 11 if the walk
  // claimed success, 12 if the outputs changed, 13 if the partial size was out of range. It leaves
  // with _exit, which skips destructors, so it can't delete the tree its parent still uses.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    // The group has to change first, because once the user ID is dropped the process may no longer
    // change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    uint64_t size = 77;
    int32_t count = 77;
    if (YcomFileUtil::directorySize(root.c_str(), size, count)) _exit(11);
    if (size != 77 || count != 77) _exit(12);
    const int64_t partial = YcomFileUtil::directorySize(root.c_str());
    // How much was counted before the walk stopped depends on directory order, so anything from 0
    // to the 1110 readable bytes is accepted.
    _exit(partial >= 0 && partial <= 1110 ? 0 : 13);
  }
  // The parent must close its copy of the write end, or the read loop would never see the end of
  // the stream. Reading comes before waitpid so that the child can't block on a full pipe.
  close(errPipe[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof(buf))) > 0) err.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // The first letter is left out so that both "Permission" and "permission" match.
  EXPECT_NE(err.find("ermission denied"), std::string::npos) << err;
  // Without access to this directory an unprivileged user couldn't remove the file in it, and
  // cleaning up the temporary tree would fail.
  chmod(locked.c_str(), 0755);
}

TEST_F(FileTreeTest, FindFileWithComponentSearchesDepthFirst) {
  const YdoStringPtr found = YcomFileUtil::findFileWithComponent(root.c_str(), "c.bin");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, root + "/sub/deeper/c.bin");
  EXPECT_EQ(*YcomFileUtil::findFileWithComponent(root.c_str(), "a.txt"), root + "/a.txt");
  // Links are matched by name but never entered.
  EXPECT_EQ(*YcomFileUtil::findFileWithComponent(root.c_str(), "link-to-outside"),
            root + "/link-to-outside");
  // The only keep.txt lies behind link-to-outside, so finding it would mean the search had entered
  // a link.
  EXPECT_EQ(YcomFileUtil::findFileWithComponent(root.c_str(), "keep.txt"), nullptr);
  // A directory of that name is no match.
  EXPECT_EQ(YcomFileUtil::findFileWithComponent(root.c_str(), "deeper"), nullptr);
  EXPECT_EQ(YcomFileUtil::findFileWithComponent(tmp.sub("missing").c_str(), "a.txt"), nullptr);
}

TEST(FileUtilTest, PositionedIoOnStagingFiles) {
  ScopedTempDir tmp;
  ScopedUmask mask(0);  // even with a lax umask staging files stay private
  const std::string path = tmp.sub("staging");
  const int fd = YcomFileUtil::openFile(path.c_str(), true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modeOf(path), 0600u);
  // With this flag the descriptor is closed on exec and doesn't leak into programs the process
  // starts.
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // The arguments after the data are offset and length. The tail is written first, at offset 6,
  // and the gap before it is filled by the next call, so writes need not come in order.
  EXPECT_EQ(YcomFileUtil::writeFile(fd, "world", 6, 5), 5);
  EXPECT_EQ(YcomFileUtil::writeFile(fd, "hello ", 0, 6), 6);
  EXPECT_EQ(YcomFileUtil::syncFile(fd), 0);
  char buf[32] = {};
  // 32 bytes are asked for but the file holds 11; the count returned is what was really read.
  EXPECT_EQ(YcomFileUtil::readFile(fd, buf, 0, sizeof(buf)), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
  EXPECT_EQ(YcomFileUtil::readFile(fd, buf, 6, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "wor");
  // Reading past the end gives 0, not -1, so it can be told from an error.
  EXPECT_EQ(YcomFileUtil::readFile(fd, buf, 100, 4), 0);
  EXPECT_EQ(YcomFileUtil::closeFile(fd), 0);

  // Reopening for writing never truncates.
  const int again = YcomFileUtil::openFile(path.c_str(), true);
  EXPECT_EQ(YcomFileUtil::getFileSizeInByte(path.c_str()), 11);
  EXPECT_EQ(YcomFileUtil::closeFile(again), 0);

  const int ro = YcomFileUtil::openFile(path.c_str(), false);
  ASSERT_GE(ro, 0);
  LogCapture capture;
  // A failed write leaves errno to the caller, which names the file.
  EXPECT_EQ(YcomFileUtil::writeFile(ro, "x", 0, 1), -1);
  EXPECT_EQ(errno, EBADF);
  // From here the number in ro names no open file, and the calls below must fail with EBADF.
  // Opening anything before them could reuse the number and make them succeed.
  EXPECT_EQ(YcomFileUtil::closeFile(ro), 0);
  EXPECT_EQ(YcomFileUtil::readFile(ro, buf, 0, 1), -1);
  EXPECT_TRUE(capture.contains("warning Failed to pread from " + std::to_string(ro) + ", errno " +
                               std::to_string(EBADF)));
  EXPECT_EQ(YcomFileUtil::closeFile(ro), -1);
  EXPECT_TRUE(capture.contains("warning Failed to close " + std::to_string(ro) + ", errno "));
  EXPECT_EQ(YcomFileUtil::syncFile(ro), -1);
  EXPECT_TRUE(capture.contains("warning Failed to sync " + std::to_string(ro) + ", error "));

  // Opening for reading doesn't create a missing file, unlike the opening for writing above.
  EXPECT_EQ(YcomFileUtil::openFile(tmp.sub("missing").c_str(), false), -1);
  EXPECT_TRUE(capture.contains("warning Failed to open " + tmp.sub("missing") + ", errno " +
                               std::to_string(ENOENT)));
}

TEST(FileUtilTest, RenameLinkAndUnlink) {
  ScopedTempDir tmp;
  const std::string a = tmp.sub("a");
  const std::string b = tmp.sub("b");
  const std::string c = tmp.sub("c");
  writeText(a, "data");
  EXPECT_EQ(YcomFileUtil::rename(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(YcomFileUtil::exist(a.c_str()));
  // This is a hard link: b and c name the same data, so c has the 4 bytes written through a.
  EXPECT_EQ(YcomFileUtil::linkFile(b.c_str(), c.c_str()), 0);
  EXPECT_EQ(YcomFileUtil::getFileSizeInByte(c.c_str()), 4);

  LogCapture capture;
  // An existing target is never replaced. Note the order in the message: the new name comes first,
  // then the existing one.
  EXPECT_EQ(YcomFileUtil::linkFile(b.c_str(), c.c_str()), -1);
  EXPECT_TRUE(capture.contains("warning Failed to link " + c + " to " + b + ", errno " +
                               std::to_string(EEXIST)))
      << capture.text();
  // The first rename already moved a away, so the source is missing and b stays as it was.
  EXPECT_EQ(YcomFileUtil::rename(a.c_str(), b.c_str()), -1);
  EXPECT_TRUE(capture.contains("warning Failed to rename " + a + " to " + b + ", errno " +
                               std::to_string(ENOENT)));
  EXPECT_EQ(YcomFileUtil::unlinkFile(c.c_str()), 0);
  EXPECT_EQ(YcomFileUtil::unlinkFile(c.c_str()), -1);
  EXPECT_TRUE(capture.contains("warning Failed to unlink " + c + ", errno " + std::to_string(ENOENT)));
  // Removing one name of a hard-linked file leaves the data reachable through the other.
  EXPECT_TRUE(YcomFileUtil::checkFile(b.c_str()));
}

TEST(FileUtilTest, ExpandEnvironmentVariables) {
  setenv("YELVO_FU_A", "alpha", 1);
  // The value contains its own reference. If inserted text were scanned again, expansion would
  // never end.
  setenv("YELVO_FU_SELF", "${YELVO_FU_SELF}", 1);
  setenv("YELVO_FU BLANK", "b", 1);
  unsetenv("YELVO_FU_UNSET");
  // HOME may be unset, in which case the expected text has nothing between the slashes.
  const char* home = getenv("HOME");
  struct Case {
    const char* in;
    std::string out;
  };
  // Only a complete ${NAME} with a non-empty name is replaced, and an unset name becomes nothing.
  // In "$${YELVO_FU_A}}" the first dollar sign and the last brace lie outside the reference, so
  // they stay around "alpha".
  const Case cases[] = {
      {"a/${HOME}/b", std::string("a/") + (home ? home : "") + "/b"},
      {"${YELVO_FU_A}${YELVO_FU_A}", "alphaalpha"},
      {"x${YELVO_FU_UNSET}y", "xy"},
      {"${YELVO_FU_SELF}", "${YELVO_FU_SELF}"},  // inserted once, literally
      {"${YELVO_FU BLANK}", "b"},
      {"${}", "${}"},
      {"${YELVO_FU_A", "${YELVO_FU_A"},
      {"$YELVO_FU_A", "$YELVO_FU_A"},
      {"$${YELVO_FU_A}}", "$alpha}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*YcomFileUtil::expandEnvironmentVariables(c.in), c.out) << c.in;
  }
  EXPECT_EQ(*YcomFileUtil::expandEnvironmentVariables(nullptr), "");
  unsetenv("YELVO_FU_A");
  unsetenv("YELVO_FU_SELF");
  unsetenv("YELVO_FU BLANK");
}
