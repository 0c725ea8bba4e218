#include "filestore/local_file_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/progress_note.h"
#include "common/scoped_temp_dir.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_file_util.h"
#include "filestore/local_roots.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"

namespace {

// The file is replaced if it exists, and n = 0 leaves an empty one. The parent directory has to
// exist already. Tests use different fill characters to tell which file a later read came from.
void writeBytes(const std::string& path, size_t n, char c = 'o') {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(n, c);
}

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string msgOf(const YcomHandleCtxPtr& ctx) { return YdoStrUtil::toPrint(ctx->getErrMsg()); }

// The test framework builds a new fixture for each test, so no file or error state carries over.
// Members are destroyed in reverse order, which means the store goes before the directory it
// worked in.
class LocalFileStoreTest : public ::testing::Test {
 protected:
  std::string local(const std::string& name) const { return tmp.sub(name); }
  std::string uri(const std::string& name) const { return "local://" + local(name); }
  // Does not check that the path is valid; tests that use unusual paths assert isValid()
  // themselves.
  YfsxPathPtr path(const std::string& name) const {
    return std::make_shared<YfsxPath>(YdoStrUtil::toPtr(uri(name)));
  }
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  ScopedTempDir tmp;
  std::shared_ptr<YfsxLocalFileStore> store = std::make_shared<YfsxLocalFileStore>();
};

TEST_F(LocalFileStoreTest, InitCleanupAndKind) {
  // Left null on purpose: init has to succeed without a configuration.
  std::shared_ptr<YfsxFileStoreConf> conf;
  // The context starts out failed, so isOk() after init proves that init resets it and not merely
  // that it leaves it alone.
  ctx = std::make_shared<YcomHandleCtx>(5, YdoStrUtil::toPtr("old"));
  store->init(ctx, conf);
  EXPECT_TRUE(ctx->isOk());
  // Failed again, so that cleanup is judged by its own reset and not by the one init did.
  ctx->setErr(5, "old");
  store->cleanup(ctx);
  EXPECT_TRUE(ctx->isOk());
  // Preset to the opposite of the expected answer; a call that never writes the flag would fail
  // the check.
  bool object = true;
  store->isObject(ctx, object);
  EXPECT_FALSE(object);
  // Operations the local store does not provide keep the failing default.
  int64_t space = 0;
  store->getSpace(ctx, 0, space);
  EXPECT_EQ(ctx->getErrCode(), 14001);
}

TEST_F(LocalFileStoreTest, MkdirsExistsAndRemove) {
  // None of the three levels exists yet, so the call has to create the parents as well.
  store->mkdirs(ctx, path("a/b/c"), nullptr);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_TRUE(YfsxLocalFileUtil::checkDir(local("a/b/c").c_str()));

  writeBytes(local("file"), 3);
  store->mkdirs(ctx, path("file"), nullptr);  // exists as a file: success, unchanged
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(readText(local("file")), "ooo");

  bool exist = false;
  store->exists(ctx, path("file"), exist, nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(exist);
  // The link itself is present but its target is not. exists follows the link, so the answer is
  // false, and the flag still holds true from the call before, which shows that it is written. The
  // message names the link, not the target.
  ASSERT_EQ(symlink(local("gone").c_str(), local("dangling").c_str()), 0);
  store->exists(ctx, path("dangling"), exist, nullptr);
  EXPECT_FALSE(exist);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), "Local File " + local("dangling") + " not Exist");

  store->remove(ctx, path("missing"), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "Failed to remove Local file with " + local("missing"));

  // A file deep inside makes the directory non-empty, so the later removal must really recurse. It
  // also serves as the witness that removing the link did not reach through to the target.
  writeBytes(local("a/b/c/inner"), 1);
  ASSERT_EQ(symlink(local("a").c_str(), local("alink").c_str()), 0);
  store->remove(ctx, path("alink"), nullptr);  // the link alone
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(YfsxLocalFileUtil::exist(local("a/b/c/inner").c_str()));
  store->remove(ctx, path("a"), nullptr);  // recursive
  EXPECT_TRUE(ctx->isOk());
  EXPECT_FALSE(YfsxLocalFileUtil::exist(local("a").c_str()));
  store->remove(ctx, path("file"), nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_FALSE(YfsxLocalFileUtil::exist(local("file").c_str()));
}

TEST_F(LocalFileStoreTest, Rename) {
  writeBytes(local("src"), 2);
  // Equal source and destination are refused and the file stays. This message shows the full URIs,
  // unlike the one for a failed rename below, which shows plain local paths.
  store->rename(ctx, path("src"), path("src"), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "The src path " + uri("src") + " and dst path " + uri("src") + " is same");
  EXPECT_TRUE(YfsxLocalFileUtil::exist(local("src").c_str()));

  store->rename(ctx, path("src"), path("dst"), nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(YfsxLocalFileUtil::exist(local("dst").c_str()));

  // By now src has been renamed away and the directory "no" does not exist, so either one is
  // enough to make the rename fail.
  store->rename(ctx, path("src"), path("no/parent"), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "Failed to remove Local file from src " + local("src") + " to dst " +
                            local("no/parent"));
}

TEST_F(LocalFileStoreTest, GetStatus) {
  writeBytes(local("f"), 10);
  YfsxInodeInfo inode;
  // The options refer to the caller's record and the result is read from that record afterwards,
  // so the record must outlive the call.
  store->getStatus(ctx, path("f"), std::make_shared<GetStatusOptions>(inode));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(*inode.getName(), uri("f"));
  EXPECT_EQ(inode.getSize(), 10);
  EXPECT_EQ(inode.getFileletType(), YfsxFileletType_File);
  EXPECT_EQ(inode.getState(), YfsxFileState_FINALIZED);
  EXPECT_GT(inode.getMtime(), 0);

  YfsxInodeInfo missing;
  // A stale size, to show that a failed status read resets the record: it ends with size 0 and the
  // finalized state instead of keeping 77.
  missing.setSize(77);
  store->getStatus(ctx, path("nothing"), std::make_shared<GetStatusOptions>(missing));
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), "Path " + local("nothing") + " not Exists");
  EXPECT_EQ(missing.getState(), YfsxFileState_FINALIZED);
  EXPECT_EQ(missing.getSize(), 0);
}

TEST_F(LocalFileStoreTest, ListDirectoryNonRecursive) {
  ASSERT_EQ(mkdir(local("dir").c_str(), 0755), 0);
  writeBytes(local("dir/a"), 4);
  ASSERT_EQ(mkdir(local("dir/d").c_str(), 0755), 0);
  // A dangling link. It is still listed, as a file with size and times of zero.
  ASSERT_EQ(symlink(local("gone").c_str(), local("dir/x").c_str()), 0);
  // Links to a file and to a directory: the file's size and times.
  ASSERT_EQ(symlink(local("dir/a").c_str(), local("dir/lf").c_str()), 0);
  ASSERT_EQ(symlink(local("dir/d").c_str(), local("dir/ld").c_str()), 0);
  // The first element is the access time and the second the modification time, in seconds. Records
  // hold milliseconds, so the target's 1000 s is expected as 1000000. Were the link's own times
  // reported, 2000000 and 3000000 would appear instead.
  const struct timespec targetTimes[2] = {{1000, 0}, {1000, 0}};
  const struct timespec linkTimes[2] = {{2000, 0}, {3000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, local("dir/a").c_str(), targetTimes, 0), 0);
  // AT_SYMLINK_NOFOLLOW sets the times of the link itself. Without it the call would overwrite the
  // times of dir/a and the two could no longer be told apart.
  ASSERT_EQ(utimensat(AT_FDCWD, local("dir/lf").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

  std::vector<YfsxInodeInfo> entries;
  store->listDirectory(ctx, path("dir"), std::make_shared<ListDirOptions>(false, entries));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // The system returns entries in no sorted order, so the expected order is read from the same
  // directory. The index-by-index comparison holds because nothing changes the directory between
  // the two reads.
  const auto order = YfsxLocalFileUtil::listFilesAndDirs(local("dir").c_str());
  ASSERT_EQ(entries.size(), 5u);
  ASSERT_EQ(order->size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const YfsxInodeInfo& e = entries[i];
    const std::string& name = *(*order)[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(*e.getName(), uri("dir") + "/" + name);  // directory-read order
    EXPECT_EQ(e.getState(), YfsxFileState_FINALIZED);
    if (name == "a") {
      EXPECT_EQ(e.getFileletType(), YfsxFileletType_File);
      EXPECT_EQ(e.getSize(), 4);
      EXPECT_EQ(e.getAtime(), 1000000);
      EXPECT_EQ(e.getMtime(), 1000000);
      EXPECT_FALSE(store->isIncomplete(std::make_shared<YfsxInodeInfo>(e)));
    } else if (name == "lf") {
      EXPECT_EQ(e.getFileletType(), YfsxFileletType_File);
      EXPECT_EQ(e.getSize(), 4);
      EXPECT_EQ(e.getAtime(), 1000000);
      EXPECT_EQ(e.getMtime(), 1000000);
    } else {
      // Directories, a link to a directory and the dangling link get neither size nor times in a
      // listing. With zero times isIncomplete reports true, which marks the record as lacking its
      // full status.
      const bool dir = name == "d" || name == "ld";
      EXPECT_EQ(e.getFileletType(), dir ? YfsxFileletType_Directory : YfsxFileletType_File);
      EXPECT_EQ(e.getSize(), 0);
      EXPECT_EQ(e.getAtime(), 0);
      EXPECT_EQ(e.getMtime(), 0);
      EXPECT_TRUE(store->isIncomplete(std::make_shared<YfsxInodeInfo>(e)));
    }
  }
}

// A link's record carries its target's permission, by status and listing
// alike: a link never opens a private file or folder wider than it is.
TEST_F(LocalFileStoreTest, ALinkCarriesItsTargetsPermission) {
  ASSERT_EQ(mkdir(local("p").c_str(), 0755), 0);
  writeBytes(local("p/secret"), 3);
  // Set explicitly, because the mode of a newly created file depends on the umask of the process.
  ASSERT_EQ(chmod(local("p/secret").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(local("p/private").c_str(), 0700), 0);
  ASSERT_EQ(symlink(local("p/secret").c_str(), local("p/lf").c_str()), 0);
  // A relative target is resolved from the directory that holds the link, so this leads to
  // p/private.
  ASSERT_EQ(symlink("private", local("p/ld").c_str()), 0);

  std::vector<YfsxInodeInfo> entries;
  store->listDirectory(ctx, path("p"), std::make_shared<ListDirOptions>(false, entries));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    SCOPED_TRACE(*e.getName());
    const bool dir = e.getFileletType() == YfsxFileletType_Directory;
    // On Linux a link's own mode reads as 0777, so a record built from the link and not from its
    // target would fail here. The two expected modes differ, which also catches a mix-up between
    // file and directory.
    EXPECT_EQ(e.getPermission(), dir ? 0700 : 0600);
  }
  for (const char* name : {"p/lf", "p/ld"}) {
    SCOPED_TRACE(name);
    YfsxInodeInfo inode;
    store->getStatus(ctx, path(name), std::make_shared<GetStatusOptions>(inode));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
    EXPECT_EQ(inode.getPermission(), std::string(name) == "p/lf" ? 0600 : 0700);
  }
}

// A large directory's statuses are read on several threads: the same
// records, in directory-read order.
TEST_F(LocalFileStoreTest, ListDirectoryOfALargeDirectory) {
  ASSERT_EQ(mkdir(local("big").c_str(), 0755), 0);
  constexpr int kFiles = 3000;
  // Sizes cycle through 0 to 6, so neighbouring files differ and a record paired with the wrong
  // name is likely to show a wrong size. f3 has 3 bytes, which is the size expected for the link
  // lf.
  for (int i = 0; i < kFiles; ++i) writeBytes(local("big/f" + std::to_string(i)), i % 7);
  ASSERT_EQ(mkdir(local("big/d").c_str(), 0755), 0);
  ASSERT_EQ(symlink(local("big/f3").c_str(), local("big/lf").c_str()), 0);
  ASSERT_EQ(symlink(local("gone").c_str(), local("big/x").c_str()), 0);

  std::vector<YfsxInodeInfo> entries;
  store->listDirectory(ctx, path("big"), std::make_shared<ListDirOptions>(false, entries));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  const auto order = YfsxLocalFileUtil::listFilesAndDirs(local("big").c_str());
  // The three extra entries are the directory d, the link lf and the dangling link x.
  ASSERT_EQ(order->size(), kFiles + 3u);
  ASSERT_EQ(entries.size(), order->size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const YfsxInodeInfo& e = entries[i];
    const std::string& name = *(*order)[i];
    // Stops at the first wrong name; one shifted entry would otherwise report thousands of
    // failures.
    ASSERT_EQ(*e.getName(), uri("big") + "/" + name);
    if (name == "d") {
      EXPECT_EQ(e.getFileletType(), YfsxFileletType_Directory);
    } else if (name == "lf") {
      EXPECT_EQ(e.getSize(), 3);
    } else if (name == "x") {
      EXPECT_EQ(e.getMtime(), 0);
    } else {
      EXPECT_EQ(e.getFileletType(), YfsxFileletType_File);
      // Recovers the index from the name: "f10" gives 10, and 10 % 7 is 3 bytes.
      EXPECT_EQ(e.getSize(), std::stoi(name.substr(1)) % 7) << name;
      EXPECT_GT(e.getMtime(), 0) << name;
    }
  }
}

TEST_F(LocalFileStoreTest, ListDirectoryOfFilesEmptyAndMissing) {
  writeBytes(local("f"), 6);
  ASSERT_EQ(mkdir(local("empty").c_str(), 0755), 0);
  std::vector<YfsxInodeInfo> entries;
  // An error placed beforehand shows whether the listing touches the context at all.
  ctx->setErr(9, "kept");
  store->listDirectory(ctx, path("f"), std::make_shared<ListDirOptions>(false, entries));
  EXPECT_EQ(ctx->getErrCode(), 9);  // a file's listing leaves the context alone
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].getName(), uri("f"));
  EXPECT_EQ(entries[0].getSize(), 6);
  EXPECT_EQ(entries[0].getState(), YfsxFileState_FINALIZED);

  entries.clear();
  // The context still holds error 9 here, so success also shows that listing a directory resets
  // it, unlike listing a file.
  store->listDirectory(ctx, path("empty"), std::make_shared<ListDirOptions>(true, entries));
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(entries.empty());

  store->listDirectory(ctx, path("missing"), std::make_shared<ListDirOptions>(false, entries));
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), "Path not exist " + local("missing"));
}

// A directory that cannot be read fails the listing instead of listing short
// (a merge would take the missing children for deleted ones). The listings
// run in a child without privileges, so the locked directory stops them even
// when the test runs as root.
TEST_F(LocalFileStoreTest, UnreadableDirectoryFailsTheListing) {
  ASSERT_EQ(mkdir(local("top").c_str(), 0755), 0);
  writeBytes(local("top/a"), 1);
  ASSERT_EQ(mkdir(local("top/locked").c_str(), 0755), 0);
  writeBytes(local("top/locked/hidden"), 1);
  ASSERT_EQ(chmod(local("top/locked").c_str(), 0), 0);
  // The child gives up its privileges and still has to pass through the temporary directory to
  // reach top.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  // The child reports through its exit code and leaves with _exit, so that the fixture's
  // destructors and the test framework's own reporting run in the parent alone.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because a process that has given up root may no longer change
    // it. Without root nothing needs dropping: mode 0 locks out the owner too.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    struct Case {
      const char* dir;
      bool recursive;
      size_t readableEntries;  // what a readable tree would list
    };
    const Case cases[] = {{"top/locked", false, 1}, {"top/locked", true, 1}, {"top", true, 3}};
    // Each case owns two exit codes, an even one for a wrong error code and the next for a wrong
    // message. A failure of the third case, the recursive listing of top, exits with 24 or 25.
    int code = 20;
    for (const Case& c : cases) {
      std::vector<YfsxInodeInfo> entries;
      auto cctx = std::make_shared<YcomHandleCtx>();
      store->listDirectory(cctx, path(c.dir), std::make_shared<ListDirOptions>(c.recursive, entries));
      if (cctx->getErrCode() != YfsxLocalFileStore::kFailed) _exit(code);
      // rfind with position 0 tests for a prefix. For the recursive listing of top this accepts a
      // message that names top or the locked directory below it.
      if (msgOf(cctx).rfind("Failed to list " + local(c.dir), 0) != 0) _exit(code + 1);
      code += 2;
    }
    // The readable part of the tree still lists.
    std::vector<YfsxInodeInfo> entries;
    auto cctx = std::make_shared<YcomHandleCtx>();
    store->listDirectory(cctx, path("top"), std::make_shared<ListDirOptions>(false, entries));
    // The two entries are a and locked. Listing top without recursion does not have to open
    // locked, so its mode does not matter here.
    _exit(cctx->isOk() && entries.size() == 2 ? 0 : 30);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit, so a child killed by a signal has to
  // be ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Unlocked again, since an owner without root could not delete the file inside otherwise.
  chmod(local("top/locked").c_str(), 0755);
}

TEST_F(LocalFileStoreTest, RecursiveListingDropsTheAuthority) {
  ASSERT_EQ(mkdir(local("data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(local("data/d").c_str(), 0755), 0);
  writeBytes(local("data/d/f"), 2);
  // The authority host:1 is accepted on input, but the names of the records are built from the
  // local path alone.
  auto withHost = std::make_shared<YfsxPath>(YdoStrUtil::toPtr("local://host:1" + local("data")));
  ASSERT_TRUE(withHost->isValid());
  std::vector<YfsxInodeInfo> entries;
  store->listDirectory(ctx, withHost, std::make_shared<ListDirOptions>(true, entries));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  ASSERT_EQ(entries.size(), 2u);
  // Each level holds one child, so the order is fixed: the directory comes before what it
  // contains.
  EXPECT_EQ(*entries[0].getName(), "local://" + local("data/d"));
  EXPECT_EQ(entries[0].getFileletType(), YfsxFileletType_Directory);
  EXPECT_EQ(*entries[1].getName(), "local://" + local("data/d/f"));
  EXPECT_EQ(entries[1].getSize(), 2);
}

TEST_F(LocalFileStoreTest, ContentSummary) {
  ASSERT_EQ(mkdir(local("top").c_str(), 0755), 0);
  writeBytes(local("top/one"), 3);
  writeBytes(local("top/two"), 4);
  ASSERT_EQ(symlink(local("top/one").c_str(), local("top/link").c_str()), 0);
  ASSERT_EQ(mkdir(local("top/sub").c_str(), 0755), 0);
  writeBytes(local("top/sub/ten"), 10);

  auto options = std::make_shared<GetContentSummaryOptions>();
  options->summary = std::make_shared<YfsxInodeInfoSummary>();
  store->getContentSummary(ctx, path("top"), options);
  ASSERT_TRUE(ctx->isOk());
  // The files are one, two and ten, with 3 + 4 + 10 = 17 bytes; the link is not counted. The two
  // directories are sub and top itself.
  EXPECT_EQ(options->summary->getFileCount(), 3);
  EXPECT_EQ(options->summary->getDirectoryCount(), 2);
  EXPECT_EQ(options->summary->getFileSize(), 17);

  // Adds one file of 4 bytes to the totals: 3 becomes 4 files and 17 becomes 21 bytes. A caller
  // that wants separate totals needs a new summary.
  store->getContentSummary(ctx, path("top/two"), options);  // adds to the same summary
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(options->summary->getFileCount(), 4);
  EXPECT_EQ(options->summary->getFileSize(), 21);

  store->getContentSummary(ctx, path("missing"), options);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), "Path not exist " + local("missing"));
}

TEST_F(LocalFileStoreTest, CreateAppendsOnlyWithFlagFourAndOtherwiseCutsTheFile) {
  // The flag is matched as a whole value and not as a bit mask: 5 contains the bit of 4 and still
  // cuts the file. With 4, a file of 100 bytes grows to 103; with the others just the 3 new bytes
  // remain.
  struct Case {
    int32_t flag;
    std::string before;  // "" = no file
    std::string expected;
  } cases[] = {
      {4, "", "NEW"},
      {4, std::string(100, 'o'), std::string(100, 'o') + "NEW"},
      {5, std::string(100, 'o'), "NEW"},
      {2, std::string(100, 'o'), "NEW"},
      {0, "longer old content", "NEW"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // A directory of its own for each case, so no case finds a file left by the one before.
    const std::string dir = "sub" + std::to_string(n++);
    const std::string name = dir + "/f";  // create makes the missing parent
    if (!c.before.empty()) {
      ASSERT_EQ(mkdir(local(dir).c_str(), 0755), 0);
      // The temporary stream is closed at the end of this statement, so the old content is in the
      // file before create opens it.
      std::ofstream(local(name), std::ios::binary) << c.before;
    }
    auto options = std::make_shared<CreateFSOptions>();
    options->createFlag = c.flag;
    YfsxFileStoreOutputStreamPtr out;
    store->create(ctx, path(name), out, options);
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
    ASSERT_NE(out, nullptr);
    out->write(ctx, "NEW", 3);
    ASSERT_TRUE(ctx->isOk());
    // Closed before the file is read back, so that anything still buffered has been written.
    out->close(ctx);
    EXPECT_EQ(readText(local(name)), c.expected);
  }
}

TEST_F(LocalFileStoreTest, CreateFailures) {
  ASSERT_EQ(mkdir(local("dir").c_str(), 0755), 0);
  auto append = std::make_shared<CreateFSOptions>();
  append->createFlag = CreateFSOptions::kFlagAppend;
  YfsxFileStoreOutputStreamPtr out;
  // The two modes fail differently. Append refuses a directory and hands out no stream, while the
  // default mode below sets the same code but still returns a stream, so callers must check the
  // context and not just the pointer.
  store->create(ctx, path("dir"), out, append);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx),
            "Failed to Create Local file with " + local("dir") + " not a appendable file");
  EXPECT_EQ(out, nullptr);

  store->create(ctx, path("dir"), out, std::make_shared<CreateFSOptions>());
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "Failed to Create Local file with " + local("dir"));
  ASSERT_NE(out, nullptr);  // handed out; its writes fail
  out->write(ctx, "x", 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
}

// A slow file system that serves every request is seen working: a read
// notes each request it makes (on a FUSE mount one per 128 KiB:
// local_stream_test.cc), and a listing each entry's status.
TEST_F(LocalFileStoreTest, ReadsAndListingsNoteTheirProgressAsTheyGo) {
  int notes = 0;
  // The callback gets the address of notes as an untyped pointer and counts up. The watch is
  // declared after the counter, so it ends before the counter does.
  YcomProgress::Watch watch([](void* n) { ++*static_cast<int*>(n); }, &notes);
  writeBytes(local("big"), 2 << 20);
  YfsxFileStoreInputStreamPtr in;
  store->open(ctx, path("big"), in, nullptr);
  ASSERT_TRUE(ctx->isOk());
  // Opening may have noted progress too; resetting here leaves only what the read itself notes.
  notes = 0;
  std::string buf(2 << 20, '\0');
  in->readFully(ctx, 0, buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // How many requests a read takes depends on the file system, so only a lower bound is checked.
  EXPECT_GE(notes, 1);
  in->close(ctx);

  ASSERT_EQ(mkdir(local("d").c_str(), 0755), 0);
  for (int i = 0; i < 5; ++i) writeBytes(local("d/f" + std::to_string(i)), 1);
  for (const bool recursive : {false, true}) {
    notes = 0;
    std::vector<YfsxInodeInfo> entries;
    store->listDirectory(ctx, path("d"), std::make_shared<ListDirOptions>(recursive, entries));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
    // Five files must give at least one note each, with and without recursion; extra notes are
    // allowed.
    EXPECT_GE(notes, 5) << recursive;
  }
}

TEST_F(LocalFileStoreTest, OpenAndRead) {
  writeBytes(local("f"), 5, 'r');
  YfsxFileStoreInputStreamPtr in;
  store->open(ctx, path("f"), in, nullptr);
  ASSERT_TRUE(ctx->isOk());
  char buf[5];
  in->readFully(ctx, buf, 5);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 5), "rrrrr");
  in->close(ctx);

  YfsxFileStoreInputStreamPtr missing;
  store->open(ctx, path("missing"), missing, nullptr);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "Failed to Open Local file with " + local("missing"));
  // As with create, a failed open still hands out a stream. Reading from it then fails with its
  // own code, 40000, which replaces the 13005 of the open.
  ASSERT_NE(missing, nullptr);
  missing->readFully(ctx, buf, 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
}

// The path passes its check by real path; a link on the way is then
// swapped to lead elsewhere. What is opened is checked again, so the swap
// opens nothing.
TEST_F(LocalFileStoreTest, OpenChecksWhatItOpenedNotTheNameChecked) {
  ASSERT_EQ(mkdir(local("root").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(local("root/in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(local("out").c_str(), 0755), 0);
  writeBytes(local("root/in/f"), 4, 'i');
  writeBytes(local("out/f"), 17, 's');
  ASSERT_EQ(symlink(local("root/in").c_str(), local("root/link").c_str()), 0);
  const std::vector<std::string> roots = {local("root")};
  auto options = std::make_shared<OpenOptions>();
  // Receives the real path of what was opened and decides whether it may be used. It holds roots
  // by reference, so roots must outlive the options.
  options->admitsLocal = [&](const std::string& real) {
    return YfsxLocalRoots::contains(roots, real);
  };

  // The link and its target both lie inside root, so the check by real path passes and the first
  // open works through the link.
  ASSERT_TRUE(YfsxLocalRoots::contains(roots, local("root/link/f")));
  YfsxFileStoreInputStreamPtr in;
  store->open(ctx, path("root/link/f"), in, options);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  char buf[17];
  in->readFully(ctx, buf, 4);
  EXPECT_EQ(std::string(buf, 4), "iiii");
  in->close(ctx);

  // Same name, new target: the link now leads to the directory out, which roots does not contain.
  ASSERT_EQ(unlink(local("root/link").c_str()), 0);
  ASSERT_EQ(symlink(local("out").c_str(), local("root/link").c_str()), 0);
  YfsxFileStoreInputStreamPtr swapped;
  store->open(ctx, path("root/link/f"), swapped, options);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "Failed to Open Local file with " + local("root/link/f"));
  ASSERT_NE(swapped, nullptr);
  // 17 is the full size of out/f, so this read would succeed had the outside file been opened.
  swapped->readFully(ctx, buf, 17);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  EXPECT_EQ(
      YfsxLocalFileUtil::openCheckedForRead(local("root/link/f").c_str(), options->admitsLocal),
      -1);
  // Checked right after the call, before another one can change errno.
  EXPECT_EQ(errno, EACCES);
}

// The status read and the listings check what they opened, not the name
// checked before: a link that passed the check and was then swapped to lead
// outside the roots shows nothing of what it leads to; links that stay
// inside work as before.
TEST_F(LocalFileStoreTest, StatusAndListingsCheckWhatTheyOpened) {
  // Parents come before their children because mkdir creates a single level.
  for (const char* dir : {"root", "root/in", "root/in/sub", "out", "out/hidden"}) {
    ASSERT_EQ(mkdir(local(dir).c_str(), 0755), 0);
  }
  writeBytes(local("root/in/f"), 4);
  writeBytes(local("root/in/sub/g"), 2);
  writeBytes(local("out/secret"), 17);
  writeBytes(local("out/hidden/deeper"), 23);
  ASSERT_EQ(symlink(local("root/in").c_str(), local("root/link").c_str()), 0);
  const std::vector<std::string> roots = {local("root")};
  const auto admits = [&](const std::string& real) {
    return YfsxLocalRoots::contains(roots, real);
  };
  // Sorted, because directory order is not fixed and the expected lists are written in name order.
  auto names = [](const std::vector<YfsxInodeInfo>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(YdoStrUtil::toPrint(e.getName()));
    std::sort(out.begin(), out.end());
    return out;
  };
  // Does not clear entries; callers do that between listings so old records are not counted again.
  auto list = [&](const std::string& name, bool recursive, std::vector<YfsxInodeInfo>& entries) {
    auto options = std::make_shared<ListDirOptions>(recursive, entries);
    options->admitsLocal = admits;
    store->listDirectory(ctx, path(name), options);
  };
  auto status = [&](const std::string& name, YfsxInodeInfo& inode) {
    auto options = std::make_shared<GetStatusOptions>(inode);
    options->admitsLocal = admits;
    store->getStatus(ctx, path(name), options);
  };

  // Inside the roots: through the link as through its target.
  ASSERT_TRUE(YfsxLocalRoots::contains(roots, local("root/link")));
  std::vector<YfsxInodeInfo> entries;
  list("root/link", false, entries);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // Names keep the path that was asked for, root/link, and are not rewritten to the real directory
  // root/in.
  EXPECT_EQ(names(entries), (std::vector<std::string>{uri("root/link/f"), uri("root/link/sub")}));
  entries.clear();
  list("root/link", true, entries);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(names(entries), (std::vector<std::string>{uri("root/link/f"), uri("root/link/sub"),
                                                      uri("root/link/sub/g")}));
  YfsxInodeInfo inode;
  status("root/link", inode);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(inode.getFileletType(), YfsxFileletType_Directory);
  entries.clear();
  list("root", false, entries);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].getFileletType(),
            YfsxFileletType_Directory);  // root/in, and root/link to it
  EXPECT_EQ(entries[1].getFileletType(), YfsxFileletType_Directory);

  // Swapped after the check: each read refuses what it opened.
  ASSERT_EQ(unlink(local("root/link").c_str()), 0);
  ASSERT_EQ(symlink(local("out").c_str(), local("root/link").c_str()), 0);
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    entries.clear();
    list("root/link", recursive, entries);
    EXPECT_EQ(ctx->getErrCode(), 13005);
    EXPECT_EQ(msgOf(ctx), "Failed to list " + local("root/link") + ": Permission denied");
    // The message part is evaluated only on failure, when entries is not empty, so front() is
    // valid there.
    EXPECT_TRUE(entries.empty()) << names(entries).front();
  }
  entries.clear();
  list("root/link/secret", false, entries);
  // Either no record or a record with size 0 is accepted; a size of 17 would come from the file
  // outside.
  EXPECT_TRUE(entries.empty() || entries[0].getSize() == 0) << entries[0].getSize();
  for (const char* name : {"root/link", "root/link/secret"}) {
    SCOPED_TRACE(name);
    YfsxInodeInfo swapped;
    status(name, swapped);
    EXPECT_EQ(ctx->getErrCode(), 13005);
    EXPECT_EQ(msgOf(ctx), "Failed to get " + local(name) + " status");
    EXPECT_EQ(swapped.getSize(), 0);
  }

  // A link to outside, seen in a listing of its directory, tells nothing of
  // its target: no size, and no directory to descend into; it is not told
  // as admitted either, while everything else listed is.
  ASSERT_EQ(symlink(local("out/secret").c_str(), local("root/in/to-secret").c_str()), 0);
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    entries.clear();
    std::vector<std::string> admitted;
    auto options = std::make_shared<ListDirOptions>(recursive, entries);
    options->admitsLocal = admits;
    // Receives plain paths, so the scheme is added to make them comparable with record names.
    options->admittedLocal = [&](const std::string& p) { admitted.push_back("local://" + p); };
    store->listDirectory(ctx, path("root"), options);
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
    std::vector<std::string> expected;
    for (const auto& e : entries) {
      const std::string name = YdoStrUtil::toPrint(e.getName());
      if (name != uri("root/link") && name != uri("root/in/to-secret")) expected.push_back(name);
    }
    std::sort(admitted.begin(), admitted.end());
    std::sort(expected.begin(), expected.end());
    // Without recursion this comes to root/in alone. With recursion it is root/in, root/in/f,
    // root/in/sub and root/in/sub/g.
    EXPECT_EQ(admitted, expected);
    for (const auto& e : entries) {
      const std::string name = YdoStrUtil::toPrint(e.getName());
      // out/hidden exists only outside the roots, so its name in a listing would mean the
      // recursion went through root/link.
      EXPECT_EQ(name.find("hidden"), std::string::npos) << name;
      if (name == uri("root/link") || name == uri("root/in/to-secret")) {
        EXPECT_EQ(e.getSize(), 0) << name;
        EXPECT_NE(e.getFileletType(), YfsxFileletType_Directory) << name;
      }
    }
  }
}

TEST_F(LocalFileStoreTest, TruncateOnlyShortens) {
  writeBytes(local("f"), 10);
  bool truncated = false;
  const std::string tooLong = "Failed to Truncate Local file " + local("f") + " with size 11";
  store->truncate(ctx, path("f"), 11, truncated);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), tooLong);
  EXPECT_FALSE(truncated);  // out flag untouched
  // Flipped, so the next failing call shows that a true flag is left alone as well as a false one.
  truncated = true;
  store->truncate(ctx, path("f"), -1, truncated);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_TRUE(truncated);

  // The current size is the upper limit and is accepted: 10 succeeds where 11 failed.
  store->truncate(ctx, path("f"), 10, truncated);
  EXPECT_TRUE(ctx->isOk());
  store->truncate(ctx, path("f"), 4, truncated);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(truncated);
  EXPECT_EQ(YfsxLocalFileUtil::getFileSizeInByte(local("f").c_str()), 4);

  ASSERT_EQ(mkdir(local("d").c_str(), 0755), 0);
  // A directory is refused even for size 0, with the same code as a size out of range.
  store->truncate(ctx, path("d"), 0, truncated);
  EXPECT_EQ(ctx->getErrCode(), 13001);
}

TEST_F(LocalFileStoreTest, DotComponentsNeverReachTheFileSystem) {
  // The directory has to exist, otherwise "inside/../victim" would fail in the file system anyway
  // and the test would prove nothing.
  ASSERT_EQ(mkdir(local("inside").c_str(), 0755), 0);
  writeBytes(local("victim"), 4);
  for (const std::string name : {"inside/../victim", "inside/./x", "inside/.."}) {
    SCOPED_TRACE(name);
    auto p = path(name);
    // The path object itself counts as valid, so the refusal with 14112 comes from the store's own
    // check.
    ASSERT_TRUE(p->isValid());
    bool flag = false;
    store->exists(ctx, p, flag, nullptr);
    EXPECT_EQ(ctx->getErrCode(), 14112);
    EXPECT_EQ(msgOf(ctx), "Not valid " + uri(name));
    store->remove(ctx, p, nullptr);
    EXPECT_EQ(ctx->getErrCode(), 14112);
    bool truncated = false;
    store->truncate(ctx, p, 0, truncated);
    EXPECT_EQ(ctx->getErrCode(), 14112);
    YfsxFileStoreOutputStreamPtr out;
    store->create(ctx, p, out, std::make_shared<CreateFSOptions>());
    EXPECT_EQ(ctx->getErrCode(), 14112);
    EXPECT_EQ(out, nullptr);
    // The dot path is the destination here and the source is an ordinary existing file, so both
    // arguments need the check.
    store->rename(ctx, path("victim"), p, nullptr);
    EXPECT_EQ(ctx->getErrCode(), 14112);
    // Takes no context, so the test can only see that it returns and leaves the victim unchanged.
    store->forceSync(p);
  }
  // The size and content are unchanged, so no call in the loop removed, cut, replaced or renamed
  // the file.
  EXPECT_EQ(readText(local("victim")), "oooo");
}

// A record is incomplete when it is null or when either time is zero. The pairs of access and
// modification time tried are 5/0, 5/6 and 0/6, and only 5/6 is complete.
TEST_F(LocalFileStoreTest, IncompleteRecords) {
  EXPECT_TRUE(store->isIncomplete(nullptr));
  auto inode = std::make_shared<YfsxInodeInfo>();
  inode->setAtime(5);
  EXPECT_TRUE(store->isIncomplete(inode));
  inode->setMtime(6);
  EXPECT_FALSE(store->isIncomplete(inode));
  inode->setAtime(0);
  EXPECT_TRUE(store->isIncomplete(inode));
}

}  // namespace
