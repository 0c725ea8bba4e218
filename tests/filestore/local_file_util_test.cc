/*
 * Runs the YfsxLocalFileUtil helpers against real files, directories, links and pipes in a
 * temporary folder, and against environment variables in the last test. A typical test builds a
 * small tree with raw system calls, calls a helper, then compares its answer with stat, lstat or
 * known numbers. Order inside a test matters: times are set after content is written, because a
 * write moves the modification time, and a tree is searched or listed before it is removed. Failed
 * calls are checked twice, for their result and for the output argument, which must keep the value
 * it had before.
 */
#include "filestore/local_file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/env_guard.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/scoped_umask.h"
#include "inode/inode_info.h"

namespace {

// Gives the file exactly n bytes of c, whatever it held before. An existing file is emptied in
// place, so its inode and the links that lead to it stay valid while size, bytes and modification
// time change.
void writeBytes(const std::string& path, size_t n, char c = 'x') {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(n, c);
}

// Drops the order, since a directory read promises none, and folds duplicates. The list and its
// strings are dereferenced unchecked, so a helper that returned null would crash here instead of
// comparing as empty.
std::set<std::string> asSet(const YdoStringListPtr& list) {
  std::set<std::string> out;
  for (const auto& s : *list) out.insert(*s);
  return out;
}

// Follows links. The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and
// strips the file type. A path that can't be read gives 0, the same as a file of mode 0000.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets access and modification times of the path itself (links included).
void setTimes(const std::string& path, time_t atime, time_t mtime) {
  // Access time comes first, modification time second, as utimensat expects. Whole seconds with
  // zero nanoseconds make the millisecond values exact: 2000 here is read back as 2000000.
  struct timespec ts[2] = {{atime, 0}, {mtime, 0}};
  // Without the no-follow flag, setting the times of a link would overwrite those of its target. A
  // failed assertion returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// The test framework builds a new fixture for each test, so names such as "f" or "root" can be
// used again without meeting another test's files.
class LocalFileUtilTest : public ::testing::Test {
 protected:
  std::string sub(const std::string& name) const { return tmp.sub(name); }
  ScopedTempDir tmp;
};

TEST_F(LocalFileUtilTest, StatusOfFilesDirectoriesAndLinks) {
  writeBytes(sub("f"), 10);
  ASSERT_EQ(mkdir(sub("d").c_str(), 0755), 0);
  ASSERT_EQ(symlink(sub("f").c_str(), sub("lf").c_str()), 0);
  ASSERT_EQ(symlink(sub("d").c_str(), sub("ld").c_str()), 0);
  ASSERT_EQ(symlink(sub("gone").c_str(), sub("dangling").c_str()), 0);
  // File and link get different times, so the checks below can tell whose are reported: 1000 and
  // 2000 belong to the file, 3000 and 4000 to the link.
  setTimes(sub("f"), 1000, 2000);
  setTimes(sub("lf"), 3000, 4000);

  YfsxInodeInfo file;
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("f").c_str(), file));
  EXPECT_EQ(*file.getName(), sub("f"));
  EXPECT_EQ(file.getFileletType(), YfsxFileletType_File);
  EXPECT_EQ(file.getSize(), 10);
  EXPECT_EQ(file.getAtime(), 1000000);
  EXPECT_EQ(file.getMtime(), 2000000);
  struct stat st;
  ASSERT_EQ(stat(sub("f").c_str(), &st), 0);
  EXPECT_EQ(*file.getId(), std::to_string(st.st_ino));
  EXPECT_EQ(*file.getOwner(), YfsxLocalFileUtil::getUserName(st.st_uid));
  EXPECT_EQ(*file.getOwnerGroup(), YfsxLocalFileUtil::getGroupName(st.st_gid));
  EXPECT_EQ(file.getState(), YfsxFileState_CREATING);  // left as it was

  // A link to a file is that file (its size and times), its id and owner
  // its own.
  YfsxInodeInfo link;
  // A size set beforehand shows that a successful call overwrites it: 99 must turn into the
  // target's 10, not stay and not become the length of the link text.
  link.setSize(99);
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("lf").c_str(), link));
  EXPECT_EQ(link.getFileletType(), YfsxFileletType_File);
  EXPECT_EQ(link.getSize(), 10);
  EXPECT_EQ(link.getAtime(), 1000000);
  EXPECT_EQ(link.getMtime(), 2000000);
  // lstat gives the inode of the link itself; stat would give that of the target, and the id
  // expected here is the link's.
  ASSERT_EQ(lstat(sub("lf").c_str(), &st), 0);
  EXPECT_EQ(*link.getId(), std::to_string(st.st_ino));

  YfsxInodeInfo dir;
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("ld").c_str(), dir));
  EXPECT_EQ(dir.getFileletType(), YfsxFileletType_Directory);
  // Directories report 0, although the kernel's own st_size for a directory is often not zero.
  EXPECT_EQ(dir.getSize(), 0);

  // A dangling link is no entry.
  YfsxInodeInfo dangling;
  dangling.setSize(5);
  // A successful call need not reset errno, so it is cleared first; ENOENT below can then only
  // come from this call.
  errno = 0;
  EXPECT_FALSE(YfsxLocalFileUtil::getStatus(sub("dangling").c_str(), dangling));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dangling.getSize(), 5);

  // A pipe is still an entry: the call succeeds and only the type is Unknown. Nobody holds the
  // other end, so a blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo(sub("pipe").c_str(), 0600), 0);
  YfsxInodeInfo pipe;
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("pipe").c_str(), pipe));
  EXPECT_EQ(pipe.getFileletType(), YfsxFileletType_Unknown);

  YfsxInodeInfo missing;
  missing.setSize(5);
  EXPECT_FALSE(YfsxLocalFileUtil::getStatus(sub("nothing").c_str(), missing));
  EXPECT_EQ(missing.getSize(), 5);
  // The name of an unfilled record is an empty string, not null, which is why it can be
  // dereferenced after a failure.
  EXPECT_EQ(*missing.getName(), "");
}

// The checked status of links inside a root, relative and absolute, to a
// small file and to one beyond a blocklet: each reads as its target, and
// follows a change of it; a dangling link and one that leads out of the
// root are no entry (ENOENT, EACCES), their records untouched.
TEST_F(LocalFileUtilTest, CheckedStatusOfLinksIsTheirTargets) {
  // 9437189 bytes: the odd 5 keep the size off a MiB boundary, so a size rounded to whole blocks
  // would not match.
  constexpr int64_t kBig = 9 * 1048576 + 5;
  // Parents come before children in this list, because mkdir makes one level only.
  for (const char* dir : {"root", "root/t", "root/e", "out"})
    ASSERT_EQ(mkdir(sub(dir).c_str(), 0755), 0);
  writeBytes(sub("root/t/a.bin"), 65536);
  writeBytes(sub("root/t/big.bin"), kBig);
  writeBytes(sub("out/secret"), 17);
  // A relative target is taken from the folder of the link, root/e, and so reaches root/t/a.bin.
  // The next link names its target by absolute path.
  ASSERT_EQ(symlink("../t/a.bin", sub("root/e/a.bin").c_str()), 0);
  ASSERT_EQ(symlink(sub("root/t/big.bin").c_str(), sub("root/e/big.bin").c_str()), 0);
  ASSERT_EQ(symlink("../t/gone", sub("root/e/dangling").c_str()), 0);
  ASSERT_EQ(symlink(sub("out/secret").c_str(), sub("root/e/out").c_str()), 0);
  setTimes(sub("root/t/a.bin"), 1000, 2000);
  setTimes(sub("root/t/big.bin"), 3000, 4000);
  // These are the link's own times. The case below expects 2000000, the target's, so 6000000 would
  // mean the link itself was read.
  setTimes(sub("root/e/a.bin"), 5000, 6000);
  const std::string root = sub("root");
  // Admits the root itself or a path that starts with the root and a slash. The slash keeps a
  // sibling such as "root2" out, and rfind with position 0 tests the prefix only. For root/e/out
  // the check is given the path of out/secret, which has no such prefix, hence EACCES.
  const YfsxLocalFileUtil::RealPathCheck admits = [&](const std::string& real) {
    return real == root || real.rfind(root + "/", 0) == 0;
  };
  const struct {
    const char* name;
    int err;  // 0: a file of `size` with `mtime`
    int64_t size;
    int64_t mtime;
  } cases[] = {{"root/e/a.bin", 0, 65536, 2000000},
               {"root/e/big.bin", 0, kBig, 4000000},
               {"root/e/dangling", ENOENT, 0, 0},
               {"root/e/out", EACCES, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YfsxInodeInfo inode;
    // No file has a negative size, so a remaining -7 proves that a refused or dangling path left
    // the record alone.
    inode.setSize(-7);
    errno = 0;
    const bool read = YfsxLocalFileUtil::getStatusChecked(sub(c.name).c_str(), admits, inode);
    if (c.err != 0) {
      EXPECT_FALSE(read);
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(inode.getSize(), -7);
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(inode.getFileletType(), YfsxFileletType_File);
    EXPECT_EQ(inode.getSize(), c.size);
    EXPECT_EQ(inode.getMtime(), c.mtime);
  }
  // The target changes: the link reads it changed.
  writeBytes(sub("root/t/big.bin"), kBig, 'y');
  // Must follow the rewrite, which sets the time to now. The size is the same as before, so only
  // the time, 8000 seconds read as 8000000, shows that the target was looked at again.
  setTimes(sub("root/t/big.bin"), 7000, 8000);
  YfsxInodeInfo changed;
  ASSERT_TRUE(YfsxLocalFileUtil::getStatusChecked(sub("root/e/big.bin").c_str(), admits, changed));
  EXPECT_EQ(changed.getSize(), kBig);
  EXPECT_EQ(changed.getMtime(), 8000000);
  // No setTimes this time: the write itself moves the time away from 2000000. The record is
  // reused, so its size has to go from kBig down to 10.
  writeBytes(sub("root/t/a.bin"), 10);
  ASSERT_TRUE(YfsxLocalFileUtil::getStatusChecked(sub("root/e/a.bin").c_str(), admits, changed));
  EXPECT_EQ(changed.getSize(), 10);
  EXPECT_NE(changed.getMtime(), 2000000);
}

TEST_F(LocalFileUtilTest, StatusKeepsStickyBitAndDropsSetId) {
  ASSERT_EQ(mkdir(sub("sticky").c_str(), 0755), 0);
  // chmod is not subject to the umask, while the mode given to mkdir is, so the bits compared
  // below are exact.
  ASSERT_EQ(chmod(sub("sticky").c_str(), 01755), 0);
  writeBytes(sub("suid"), 1);
  // Set after the write, because writing to a file can clear its set-user-ID bit. The status then
  // reports 0755 for 04755, while 01755 above stays whole.
  ASSERT_EQ(chmod(sub("suid").c_str(), 04755), 0);
  YfsxInodeInfo a;
  YfsxInodeInfo b;
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("sticky").c_str(), a));
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("suid").c_str(), b));
  EXPECT_EQ(a.getPermission(), 01755);
  EXPECT_EQ(b.getPermission(), 0755);
}

TEST_F(LocalFileUtilTest, StatusOfOwnerWithoutPasswordEntry) {
  // Giving a file to another user needs privileges, so without root the test is skipped, not
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  constexpr uid_t kNoSuchUser = 54329;
  // Stops the test on a machine that does have a user with this id, where the empty owner expected
  // below would be wrong.
  ASSERT_EQ(YfsxLocalFileUtil::getUserName(kNoSuchUser), "");
  writeBytes(sub("f"), 1);
  ASSERT_EQ(chown(sub("f").c_str(), kNoSuchUser, static_cast<gid_t>(54329)), 0);
  YfsxInodeInfo info;
  ASSERT_TRUE(YfsxLocalFileUtil::getStatus(sub("f").c_str(), info));
  EXPECT_EQ(*info.getOwner(), "");
  EXPECT_EQ(*info.getOwnerGroup(), "");
}

TEST_F(LocalFileUtilTest, ListingsKeepDirectoryReadOrderAndHiddenNames) {
  const std::string root = sub("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  writeBytes(root + "/.hidden", 1);
  writeBytes(root + "/a", 1);
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  // The target does not exist, yet "x" is expected among the files: a link is listed by its own
  // entry, without asking what it leads to.
  ASSERT_EQ(symlink("/nonexistent", (root + "/x").c_str()), 0);
  ASSERT_EQ(symlink(root.c_str(), sub("rootlink").c_str()), 0);

  EXPECT_EQ(asSet(YfsxLocalFileUtil::listFiles(root.c_str())),
            (std::set<std::string>{".hidden", "a", "x"}));
  EXPECT_EQ(asSet(YfsxLocalFileUtil::listDirs(root.c_str())), (std::set<std::string>{"d"}));
  auto all = YfsxLocalFileUtil::listFilesAndDirs(root.c_str());
  EXPECT_EQ(asSet(all), (std::set<std::string>{".hidden", "a", "d", "x"}));

  std::vector<std::string> expected;
  std::vector<std::string> nonRecursive;
  // Built from the combined listing in the order it came, so the vector comparison below checks
  // order as well as content. The directory must not change between the two reads.
  for (const auto& name : *all) expected.push_back(root + "/" + *name);
  YfsxLocalFileUtil::listDirectoryNonRecursive(root, nonRecursive);
  EXPECT_EQ(nonRecursive, expected);  // same directory-read order

  // A link to a directory, a file and a missing path list nothing.
  EXPECT_TRUE(YfsxLocalFileUtil::listFilesAndDirs(sub("rootlink").c_str())->empty());
  EXPECT_TRUE(YfsxLocalFileUtil::listDirs((root + "/a").c_str())->empty());
  EXPECT_TRUE(YfsxLocalFileUtil::listFilesAndDirs(sub("missing").c_str())->empty());
  EXPECT_TRUE(YfsxLocalFileUtil::listFilesAndDirs("")->empty());
}

TEST_F(LocalFileUtilTest, RecursiveListingDoesNotEnterLinkedDirectories) {
  const std::string root = sub("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/d/e").c_str(), 0755), 0);
  writeBytes(root + "/d/e/f", 1);
  writeBytes(root + "/g", 1);
  ASSERT_EQ(mkdir(sub("outside").c_str(), 0755), 0);
  writeBytes(sub("outside/secret"), 1);
  // The link must appear in the result as "l", but nothing below it, such as l/secret.
  ASSERT_EQ(symlink(sub("outside").c_str(), (root + "/l").c_str()), 0);

  std::vector<std::string> out;
  // The root is passed with a trailing slash, and the expected paths still hold a single slash
  // between root and name.
  EXPECT_TRUE(YfsxLocalFileUtil::listDirectoryRecursive(root + "/", out));
  EXPECT_EQ(std::set<std::string>(out.begin(), out.end()),
            (std::set<std::string>{root + "/d", root + "/d/e", root + "/d/e/f", root + "/g",
                                   root + "/l"}));
  // A directory is listed before what it holds.
  auto pos = [&](const std::string& p) { return std::find(out.begin(), out.end(), p); };
  // Positions are compared as iterators: smaller means listed earlier. The set comparison above
  // has already shown that the paths are present, so none of these is the end iterator.
  EXPECT_LT(pos(root + "/d"), pos(root + "/d/e"));
  EXPECT_LT(pos(root + "/d/e"), pos(root + "/d/e/f"));

  out.clear();
  EXPECT_FALSE(YfsxLocalFileUtil::listDirectoryRecursive(sub("missing"), out));
  EXPECT_TRUE(out.empty());
}

// Directories removed and made again while the tree is walked: one that is
// gone by the time the walk enters it is no failure of the listing.
TEST_F(LocalFileUtilTest, RecursiveListingToleratesDirectoriesRemovedMeanwhile) {
  const std::string root = sub("churn");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  constexpr int kDirs = 64;
  for (int i = 0; i < kDirs; ++i) ASSERT_EQ(mkdir((root + "/d" + std::to_string(i)).c_str(), 0755), 0);
  std::atomic<bool> stop{false};
  // Each directory is missing for a moment between rmdir and mkdir, so a walk may read its name
  // and then fail to open it. Results of both calls are ignored, as either may lose a race.
  std::thread churn([&] {
    while (!stop.load()) {
      for (int i = 0; i < kDirs; ++i) {
        const std::string d = root + "/d" + std::to_string(i);
        (void)rmdir(d.c_str());
        (void)mkdir(d.c_str(), 0755);
      }
    }
  });
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> out;
    // Failures are counted, not asserted, inside the loop: leaving the test early would destroy a
    // thread that was not joined, which ends the whole process.
    if (!YfsxLocalFileUtil::listDirectoryRecursive(root + "/", out)) ++failed;
  }
  // The flag has to be set before the join, or the thread loops on and the join never returns.
  stop.store(true);
  churn.join();
  EXPECT_EQ(failed, 0);
}

TEST_F(LocalFileUtilTest, FolderSizeCountsRegularFilesOnly) {
  writeBytes(sub("big"), 100);
  const std::string root = sub("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  writeBytes(root + "/five", 5);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  writeBytes(root + "/sub/seven", 7);
  ASSERT_EQ(symlink(sub("big").c_str(), (root + "/sub/link").c_str()), 0);
  // 5 + 7 = 12: the 100 bytes behind the link and the sizes of the directories themselves are left
  // out. Started on a plain file, the sum is 0, not that file's size.
  EXPECT_EQ(YfsxLocalFileUtil::getFolderSize(root.c_str()), 12);
  EXPECT_EQ(YfsxLocalFileUtil::getFolderSize(sub("big").c_str()), 0);
}

TEST_F(LocalFileUtilTest, MkdirIfNotExistsSetsTheExactModeOnTheLastDirectory) {
  // Under this mask a plain mkdir with 0755 would give 0700. The new last directory must still end
  // up as 0755, so the mode can't be left to mkdir alone.
  ScopedUmask mask(077);
  ASSERT_EQ(mkdir(sub("x").c_str(), 0700), 0);
  EXPECT_TRUE(YfsxLocalFileUtil::mkdirIfNotExists(sub("x").c_str(), 0755));
  // A directory that was there already counts as success and keeps its mode; 0755 is not applied
  // to it.
  EXPECT_EQ(modeOf(sub("x")), 0700u);
  EXPECT_TRUE(YfsxLocalFileUtil::mkdirIfNotExists(sub("x/y/z").c_str(), 0755));
  EXPECT_EQ(modeOf(sub("x/y/z")), 0755u);
  EXPECT_TRUE(YfsxLocalFileUtil::checkDir(sub("x/y").c_str()));
  EXPECT_FALSE(YfsxLocalFileUtil::mkdirIfNotExists("", 0755));
}

TEST_F(LocalFileUtilTest, OpenCreatesWithoutTruncatingAndDescriptorIo) {
  ScopedUmask mask(022);
  const std::string f = sub("f");
  writeBytes(f, 10, 'a');
  int fd = YfsxLocalFileUtil::openFile(f.c_str(), true);
  ASSERT_GE(fd, 0);
  int64_t size = 0;
  ASSERT_TRUE(YfsxLocalFileUtil::getFileSize(f.c_str(), size));
  EXPECT_EQ(size, 10);  // not truncated
  char buf[16] = {};
  // Arguments are descriptor, buffer, offset and length. From offset 8 of 10 bytes only 2 are
  // left, and that count is returned, not an error; an offset past the end gives 0.
  EXPECT_EQ(YfsxLocalFileUtil::readFile(fd, buf, 8, 16), 2);
  EXPECT_EQ(YfsxLocalFileUtil::readFile(fd, buf, 100, 16), 0);
  EXPECT_EQ(YfsxLocalFileUtil::closeFile(fd), 0);

  fd = YfsxLocalFileUtil::openFile(sub("new").c_str(), true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modeOf(sub("new")), 0755u);  // 0777 less the umask
  YfsxLocalFileUtil::closeFile(fd);

  LogCapture log;
  fd = YfsxLocalFileUtil::openFile(f.c_str(), false);
  ASSERT_GE(fd, 0);
  // A descriptor opened with false is read-only, so the kernel refuses the write. errno is
  // compared right after, before another call can change it.
  EXPECT_EQ(YfsxLocalFileUtil::writeFile(fd, "zz", 0, 2), -1);
  EXPECT_EQ(errno, EBADF);
  YfsxLocalFileUtil::closeFile(fd);

  EXPECT_EQ(YfsxLocalFileUtil::openFile(sub("missing").c_str(), false), -1);
  EXPECT_TRUE(
      log.contains("Failed to open " + sub("missing") + ", errno " + std::to_string(ENOENT)));
}

TEST_F(LocalFileUtilTest, TruncateTimesAndParents) {
  const std::string f = sub("f");
  writeBytes(f, 10);
  EXPECT_TRUE(YfsxLocalFileUtil::truncate(f.c_str(), 4));
  EXPECT_EQ(YfsxLocalFileUtil::getFileSizeInByte(f.c_str()), 4);
  EXPECT_FALSE(YfsxLocalFileUtil::truncate(sub("missing").c_str(), 1));

  ASSERT_EQ(symlink(f.c_str(), sub("l").c_str()), 0);
  setTimes(f, 10, 20);
  setTimes(sub("l"), 30, 40);
  int64_t t = -1;
  ASSERT_TRUE(YfsxLocalFileUtil::getATime(sub("l").c_str(), t));
  // The link's own 30 seconds, not the file's 10: this getter does not follow links, unlike
  // getStatus, which reports the target's times.
  EXPECT_EQ(t, 30000);
  ASSERT_TRUE(YfsxLocalFileUtil::getMTime(f.c_str(), t));
  EXPECT_EQ(t, 20000);
  t = -1;
  EXPECT_FALSE(YfsxLocalFileUtil::getMTime(sub("missing").c_str(), t));
  EXPECT_FALSE(YfsxLocalFileUtil::getATime("", t));
  EXPECT_EQ(t, -1);

  // The parent is the text before the last slash: "/a/b/" gives "/a/b", since a trailing slash is
  // not skipped. "/a" gives "/" instead of an empty string, and a path with no slash, or the root,
  // has none.
  struct {
    const char* path;
    const char* parent;  // null: none
  } cases[] = {{"/a", "/"},    {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"/", nullptr},
               {"a", nullptr}, {"", nullptr},  {"a/b", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    YdoStringPtr parent = YfsxLocalFileUtil::getParent(c.path);
    if (c.parent == nullptr) {
      EXPECT_EQ(parent, nullptr);
    } else {
      ASSERT_NE(parent, nullptr);
      EXPECT_EQ(*parent, c.parent);
    }
  }
}

TEST_F(LocalFileUtilTest, ForceSyncOnlyOpensAndNeverBlocks) {
  writeBytes(sub("f"), 3);
  ASSERT_EQ(mkfifo(sub("pipe").c_str(), 0600), 0);
  YfsxLocalFileUtil::forceSync(sub("f").c_str());
  // No writer ever opens this pipe, so a plain open for reading would wait forever and the test
  // would never end.
  YfsxLocalFileUtil::forceSync(sub("pipe").c_str());  // must not wait for a writer
  YfsxLocalFileUtil::forceSync(sub("a/b/c/d").c_str());
  YfsxLocalFileUtil::forceSync("");
  YfsxLocalFileUtil::forceSync("relative-name-that-does-not-exist");
  // Syncing a/b/c/d must not have created any of its missing parents.
  EXPECT_FALSE(YfsxLocalFileUtil::exist(sub("a").c_str()));
  EXPECT_EQ(YfsxLocalFileUtil::getFileSizeInByte(sub("f").c_str()), 3);
}

TEST_F(LocalFileUtilTest, RemoveDirUnlinksLinksAndFindFileSearchesDepthFirst) {
  ASSERT_EQ(mkdir(sub("outside").c_str(), 0755), 0);
  writeBytes(sub("outside/keep"), 1);
  ASSERT_EQ(mkdir(sub("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub("tree/a").c_str(), 0755), 0);
  writeBytes(sub("tree/a/target"), 1);
  ASSERT_EQ(symlink(sub("outside").c_str(), sub("tree/link").c_str()), 0);

  // Has to come before removeDir. The target lies one level down, and the full path is returned,
  // not the name alone.
  YdoStringPtr found = YfsxLocalFileUtil::findFileWithComponent(sub("tree").c_str(), "target");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, sub("tree/a/target"));
  EXPECT_EQ(YfsxLocalFileUtil::findFileWithComponent(sub("tree").c_str(), "none"), nullptr);

  EXPECT_EQ(YfsxLocalFileUtil::removeDir(sub("tree").c_str()), 0);
  EXPECT_FALSE(YfsxLocalFileUtil::exist(sub("tree").c_str()));
  // The tree held a link to this folder. Had removal gone through the link, the file outside would
  // be gone too.
  EXPECT_TRUE(YfsxLocalFileUtil::exist(sub("outside/keep").c_str()));
  EXPECT_EQ(YfsxLocalFileUtil::removeDir(sub("tree").c_str()), -1);
}

TEST(LocalFileUtilExpandTest, ExpandsAgainFromTheStartAndStops) {
  EnvGuard env;
  env.unset("YFS_UNSET_NAME");
  // Two rounds are needed: "[${YFS_A}]" becomes "[a-${YFS_B}]" and then "[a-b]".
  env.set("YFS_A", "a-${YFS_B}");
  env.set("YFS_B", "b");
  env.set("YFS_SELF", "${YFS_SELF}");
  env.set("YFS_GROW", "x${YFS_GROW}");
  env.set("YFS_DOUBLE", "${YFS_DOUBLE}${YFS_DOUBLE}");
  // Neither of these two values is a reference by itself. Put side by side they read "${YFS_B}",
  // which is found only when the replaced text is scanned again.
  env.set("YFS_OPEN", "${");
  env.set("YFS_CLOSE", "YFS_B}");

  auto expand = [](const char* text) {
    return *YfsxLocalFileUtil::expandEnvironmentVariables(YdoStrUtil::toPtr(text));
  };
  EXPECT_EQ(expand("x${YFS_UNSET_NAME}y"), "xy");
  EXPECT_EQ(expand("${}"), "${}");
  EXPECT_EQ(expand("no refs"), "no refs");
  EXPECT_EQ(expand("[${YFS_A}]"), "[a-b]");  // values are expanded in turn
  EXPECT_EQ(expand("${YFS_OPEN}${YFS_CLOSE}"), "b");
  EXPECT_EQ(*YfsxLocalFileUtil::expandEnvironmentVariables(nullptr), "");

  // Chains that never end terminate.
  EXPECT_EQ(expand("${YFS_SELF}"), "${YFS_SELF}");
  const std::string grown = expand("${YFS_GROW}");
  // Each pass adds one x and leaves a new reference, so the text ends with as many x as there are
  // passes, followed by the reference not yet expanded.
  EXPECT_EQ(grown, std::string(YfsxLocalFileUtil::kMaxExpandPasses, 'x') + "${YFS_GROW}");
  const std::string doubled = expand("${YFS_DOUBLE}");
  // Doubling would exhaust memory long before a large pass count is reached, so size is bounded as
  // well. A step taken just under the limit can still about double the text, hence the factor of
  // two.
  EXPECT_LE(doubled.size(), 2 * YfsxLocalFileUtil::kMaxExpandedSize + 64);
}

}  // namespace
