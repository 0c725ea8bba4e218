// File-system calls against s3rver behind the signature-checking proxy: a
// tree of keys probed, listed, created, deleted and renamed.
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "objcalls/read_calls.h"
#include "objfs/create_dir_call.h"
#include "objfs/delete_calls.h"
#include "objfs/fs_peers.h"
#include "objfs/list_dir_calls.h"
#include "objfs/rename_call.h"
#include "objfs/status_call.h"

namespace {

// Runs the file-system calls against bucket b1 and checks result codes, exact messages and the
// keys left behind. Each helper builds a new call from options(), executes it with a fresh context
// and hands back that context or the response. A test seeds keys with putAll, acts through mkdir,
// remove, rename or status, then looks at the store itself with exists and keysUnder. A directory
// is either a marker key ending in a slash or merely implied by keys below it, and many checks
// turn on that difference. Within a test, later steps often depend on keys that earlier ones left.
class FsS3Test : public S3Store {
 protected:
  // A 1000-key delete can take s3rver longer than the peer's usual 10 s.
  YobjRequestOptionsPtr options() {
    auto o = S3Store::options();
    o->setTimeout(120000);
    return o;
  }
  void putAll(const std::vector<std::string>& keys, const char* data = "x") {
    // The puts run on TBB worker threads, so failures are counted atomically and asserted once,
    // after the loop has finished.
    std::atomic<int> failed{0};
    tbb::parallel_for(size_t{0}, keys.size(), [&](size_t i) {
      if (!put("b1", keys[i], data)->isOk()) ++failed;
    });
    ASSERT_EQ(0, failed.load());
  }
  // Asks for the exact key, so "d/x" and "d/x/" are different questions. Any failed call reads as
  // false.
  bool exists(const std::string& key) {
    YobjHeadObjectCall head(options());
    head.setBucket(S("b1"));
    head.setObject(S(key));
    auto ctx = newCtx();
    head.execute(ctx);
    return ctx->isOk();
  }
  // The outcome comes back through ctx; check it before relying on the returned response.
  std::shared_ptr<YobjGetFileStatusInnerResponse> status(const std::string& path,
                                                         YobjContextPtr& ctx,
                                                         bool skipList = false) {
    YobjGetFileStatusInnerCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(path));
    call.setSkipListCheck(skipList);
    ctx = newCtx();
    call.execute(ctx);
    return call.getResponse();
  }
  YobjContextPtr mkdir(const std::string& path, bool parents = true) {
    YobjCreateDirInnerCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(path));
    call.setCreateParent(parents);
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }
  YobjContextPtr remove(const std::string& path, bool recursive) {
    YobjDeletePathInnerCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(path));
    call.setRecursive(recursive);
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }
  YobjContextPtr rename(const std::string& from, const std::string& to, bool atomic = false) {
    YobjRenamePathInnerCall call(options());
    call.setBucket(S("b1"));
    call.setSrcPath(S(from));
    call.setDstPath(S(to));
    call.setAtomic(atomic);
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }
  // Every key under prefix, at any depth.
  std::vector<std::string> keysUnder(const std::string& prefix) {
    // No delimiter is set, so nested keys come back as well. A prefix without keys makes this call
    // fail with 3001, so the context goes unchecked and the list is read either way; callers see
    // it as empty.
    YobjListDirInnerCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(prefix));
    call.setMaxKeys(1000);
    auto ctx = newCtx();
    call.execute(ctx);
    std::vector<std::string> keys;
    for (const auto& o : *call.getResponse()->getObjectList()) keys.push_back(*o->getKey());
    // Callers compare with ordered lists or use binary_search, and both need sorted keys.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

TEST_F(FsS3Test, StatusOfEveryKindOfPath) {
  // t/f gets a marker here and a file of the same name below; t/m is only a marker; t/n has no key
  // of its own and is implied by t/n/x/y.
  putAll({"t/f/", "t/m/", "t/n/x/y"});
  ASSERT_TRUE(put("b1", "t/f", "abc")->isOk());
  struct Case {
    const char* path;
    bool skipList;
    int32_t code;
    bool folder;
    const char* name;
    int64_t size;
    bool timeKnown;
  };
  // The file wins over the marker for t/f. A directory with a marker reports the marker's name and
  // a time, even when asked for as t/m. The implied t/n keeps the name it was asked by, has no
  // time, and is found only through the listing: with skipList it is 3001.
  for (const Case& c :
       {Case{"", false, 0, true, "", 0, false}, Case{"/", false, 0, true, "/", 0, false},
        Case{"t/f", false, 0, false, "t/f", 3, true}, Case{"t/m", false, 0, true, "t/m/", 0, true},
        Case{"t/m/", false, 0, true, "t/m/", 0, true}, Case{"t/n", false, 0, true, "t/n", 0, false},
        Case{"t/n", true, 3001, false, "", -1, false},
        Case{"t/zz", false, 3001, false, "", -1, false}}) {
    YobjContextPtr ctx;
    auto r = status(c.path, ctx, c.skipList);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.path << " " << ctxMsg(ctx);
    if (c.code != 0) {
      EXPECT_EQ(std::string("File not found: ") + c.path + " in bucket b1", ctxMsg(ctx));
      continue;
    }
    EXPECT_EQ(c.folder, r->getIsFolder()) << c.path;
    EXPECT_EQ(c.name, *r->getName()) << c.path;
    EXPECT_EQ(c.size, r->getSize()) << c.path;
    EXPECT_EQ(c.timeKnown, r->getModifyTime() > 0) << c.path;
  }
  YobjContextPtr ctx;
  auto file = status("t/f", ctx);
  EXPECT_FALSE(file->getEtag()->empty());
  EXPECT_TRUE(file->getVersionId()->empty());
}

TEST_F(FsS3Test, WholeListingAndPages) {
  putAll({"l/x", "l/y/z"});
  const auto paged = numberedKeys("p/", 250);
  putAll(paged);
  // With "/" the key l/y/z is folded into the common prefix l/y/; with an empty delimiter it is
  // listed itself and no prefixes appear.
  for (const char* delimiter : {"/", ""}) {
    YobjListDirInnerCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S("l/"));
    call.setDelimiter(S(delimiter));
    auto ctx = newCtx();
    call.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    std::vector<std::string> objects;
    for (const auto& o : *call.getResponse()->getObjectList()) objects.push_back(*o->getKey());
    const auto& prefixes = *call.getResponse()->getCommonPrefix();
    if (*delimiter == '/') {
      EXPECT_EQ((std::vector<std::string>{"l/x"}), objects);
      ASSERT_EQ(1u, prefixes.size());
      EXPECT_EQ("l/y/", *prefixes[0]);
    } else {
      EXPECT_EQ((std::vector<std::string>{"l/x", "l/y/z"}), objects);
      EXPECT_TRUE(prefixes.empty());
    }
  }
  struct Bad {
    const char* path;
    int32_t code;
    const char* message;
  };
  // A path without its final slash is refused with -1, while a well-formed one with no keys under
  // it is 3001.
  for (const Bad& b : {Bad{"l", -1, "directory path should endswith /"},
                       Bad{"none/", 3001, "File not found: none/ in bucket b1"}}) {
    YobjListDirInnerCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(b.path));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(b.code, ctxCode(ctx)) << b.path;
    EXPECT_EQ(b.message, ctxMsg(ctx)) << b.path;
  }
  // No path is set, which lists the bucket's root. It must succeed although this test puts nothing
  // in b2.
  YobjListDirInnerCall root(options());
  root.setBucket(S("b2"));
  auto rootCtx = newCtx();
  root.execute(rootCtx);
  EXPECT_TRUE(rootCtx->isOk()) << ctxMsg(rootCtx);

  std::vector<size_t> sizes;
  std::vector<std::string> seen;
  YdoStringPtr marker = S("");
  // An empty marker starts at the first key, and each page hands its next marker to the following
  // one. The 250 keys in pages of 100 give 100, 100 and 50.
  for (bool more = true; more;) {
    YobjListDirIteratorInnerCall page(options());
    page.setBucket(S("b1"));
    page.setPath(S("p/"));
    page.setMarker(marker);
    page.setMaxKeys(100);
    auto ctx = newCtx();
    page.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    const auto& r = page.getResponse();
    sizes.push_back(r->getObjectList()->size());
    for (const auto& o : *r->getObjectList()) seen.push_back(*o->getKey());
    more = r->getIsTruncated();
    if (more) {
      EXPECT_EQ(seen.back(), *r->getNextMarker());
    }
    EXPECT_TRUE(r->getNextVersionIdMarker()->empty());
    marker = r->getNextMarker();
    // Ends the loop at a fifth page, should the truncated flag never clear.
    ASSERT_LT(sizes.size(), 5u);
  }
  EXPECT_EQ((std::vector<size_t>{100, 100, 50}), sizes);
  // The numbers are zero-padded to five digits, so numeric order is also key order.
  EXPECT_EQ(paged, seen);
}

TEST_F(FsS3Test, CreateDirectoriesAndRefuseFilesInTheWay) {
  ASSERT_TRUE(mkdir("m/a/b/c")->isOk());
  for (const char* marker : {"m/", "m/a/", "m/a/b/", "m/a/b/c/"})
    EXPECT_TRUE(exists(marker)) << marker;
  // Without parents only the leaf marker is written: n/a/b/ exists, n/a/ does not.
  ASSERT_TRUE(mkdir("n/a/b", false)->isOk());
  EXPECT_TRUE(exists("n/a/b/"));
  EXPECT_FALSE(exists("n/a/"));
  ASSERT_TRUE(put("b1", "m/f", "file")->isOk());
  struct Case {
    const char* path;
    int32_t code;
    const char* message;
  };
  // A file at the path itself gives 4111, one further up gives 4110. The second message names the
  // blocking file m/f, not the path asked for.
  for (const Case& c : {Case{"m/f", 4111, "File already exists: /m/f"},
                        Case{"m/f/x/y", 4110, "Parent not directory: /m/f"}}) {
    auto ctx = mkdir(c.path);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.path;
    EXPECT_EQ(c.message, ctxMsg(ctx)) << c.path;
  }
  // The refusal must come before any marker is written, even for the levels below the file.
  EXPECT_FALSE(exists("m/f/"));
  EXPECT_FALSE(exists("m/f/x/"));
  // The root writes nothing (no key "/" or "//").
  for (const char* root : {"", "/"}) EXPECT_TRUE(mkdir(root)->isOk()) << root;
  EXPECT_FALSE(exists("/"));
}

TEST_F(FsS3Test, DeletePathsKeepsParentsAndProtectsTheRoot) {
  putAll({"d/x/y", "d/x/z", "d/x/", "d/e/"});
  ASSERT_TRUE(remove("d/x/y", false)->isOk());
  EXPECT_FALSE(exists("d/x/y"));
  EXPECT_TRUE(exists("d/x/"));

  // The extra slashes are dropped, as the message's d/x shows.
  auto notEmpty = remove("d/x//", false);
  EXPECT_EQ(4109, ctxCode(notEmpty));
  EXPECT_EQ("Dir is not empty but recursive is false: d/x", ctxMsg(notEmpty));
  EXPECT_TRUE(exists("d/x/z"));
  // Only its marker: deleted without recursion.
  ASSERT_TRUE(remove("d/e", false)->isOk());
  EXPECT_FALSE(exists("d/e/"));

  ASSERT_TRUE(remove("d/x", true)->isOk());
  EXPECT_TRUE(keysUnder("d/x/").empty());
  // No put made d/; the marker comes from the removals, which keep the parent alive once its
  // children are gone.
  EXPECT_TRUE(exists("d/"));

  // Every spelling of the root is refused, even with recursion on.
  for (const char* root : {"", "/", "//"}) {
    auto ctx = remove(root, true);
    EXPECT_EQ(4108, ctxCode(ctx)) << root;
    EXPECT_EQ("Cannot delete root directory ", ctxMsg(ctx)) << root;
  }
  EXPECT_TRUE(exists("d/"));
  EXPECT_EQ(3001, ctxCode(remove("d/none", true)));
}

// Keys are outside input: XML in one must not reach another object. (Dot
// segments are shown on the scripted store: s3rver folds them itself.)
TEST_F(FsS3Test, DeleteHostileKeysDeletesExactlyThem) {
  // Pasted unescaped into a delete request, this one key would read as two, h/x and h/victim. The
  // victim would go and the real key would stay.
  const std::string xmlKey = "h/x</Key></Object><Object><Key>h/victim";
  putAll({xmlKey, "h/b", "h/victim"});
  YobjDeleteFilesInnerCall call(options());
  call.setBucket(S("b1"));
  call.setObjects(summaries({xmlKey}));
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ((std::vector<std::string>{"h/b", "h/victim"}), keysUnder("h/"));
}

TEST_F(FsS3Test, DeleteDirectoryOfFiveThousandKeys) {
  // S3 takes at most 1000 keys in one multi-object delete, so this needs at least five batches.
  putAll(numberedKeys("big/", 5000));
  auto removed = remove("big", true);
  ASSERT_TRUE(removed->isOk()) << ctxMsg(removed);
  // The page call succeeds on an empty directory, so an empty list can be told from a failed call,
  // which keysUnder would not show.
  YobjListDirIteratorInnerCall page(options());
  page.setBucket(S("b1"));
  page.setPath(S("big/"));
  auto ctx = newCtx();
  page.execute(ctx);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_TRUE(page.getResponse()->getObjectList()->empty());
}

TEST_F(FsS3Test, RenameFilesAndDirectories) {
  putAll({"r/a", "r/c", "r/d/1", "r/d/2/3", "r/e/1", "q/", "q/e/z", "xf"});
  auto file = rename("r/a", "r/b");
  ASSERT_TRUE(file->isOk()) << ctxMsg(file);
  EXPECT_TRUE(exists("r/b"));
  EXPECT_FALSE(exists("r/a"));
  // r/ was never put: the rename leaves a marker for the source's parent.
  EXPECT_TRUE(exists("r/"));

  // The target q is an existing directory, so the source moves into it under its own last name:
  // r/d/1 becomes q/d/1.
  ASSERT_TRUE(rename("r/d", "q")->isOk());
  EXPECT_EQ((std::vector<std::string>{"q/d/1", "q/d/2/3"}), keysUnder("q/d/"));
  EXPECT_TRUE(keysUnder("r/d/").empty());

  struct Refused {
    const char* from;
    const char* to;
    bool atomic;
    int32_t code;
    const char* message;
  };
  // These cases need the state left above: r/b from the first rename, q/d from the second. Moving
  // into q appends the source's last name, so q/d would land on itself and r/e on q/e, which
  // exists through q/e/z.
  for (const Refused& c :
       {Refused{"r/c", "r/b", false, 4105, "File r/b exist as file"},
        Refused{"r/b", "r/b", false, 4107, "File r/b equals src file r/b"},
        Refused{"q/d", "q", false, 4106, "File q/dand q/d equals as directory "},
        Refused{"r/e", "q", false, 4107, "File/Dir q/e exist. "},
        Refused{"r/c", "x/y", false, 4102, "Dst parent x not found"},
        Refused{"r/c", "xf/y", false, 4103, "Dst parent xf exist as file"},
        Refused{"r/e", "w", true, 4001,
                "The source path : r/e is a folder, only atomic file rename is supported."}}) {
    auto ctx = rename(c.from, c.to, c.atomic);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.from << " -> " << c.to;
    EXPECT_EQ(c.message, ctxMsg(ctx)) << c.from << " -> " << c.to;
  }
  // Nothing refused was touched.
  EXPECT_TRUE(exists("r/c"));
  EXPECT_TRUE(exists("r/e/1"));
  // Where r/e/1 would have landed had the atomic directory rename gone ahead.
  EXPECT_FALSE(exists("w/1"));

  // Atomic is accepted here because r/c is a single file.
  ASSERT_TRUE(rename("r/c", "top", true)->isOk());
  EXPECT_TRUE(exists("top"));
  EXPECT_FALSE(exists("r/c"));

  // A top-level file renamed into a directory keeps its name there.
  ASSERT_TRUE(rename("top", "q")->isOk());
  EXPECT_TRUE(exists("q/top"));
  EXPECT_FALSE(exists("top"));
}

// Two renames of one directory at once: every key ends up somewhere.
TEST_F(FsS3Test, ConcurrentRenamesOfOneDirectoryLoseNothing) {
  const auto keys = numberedKeys("cr/", 40);
  putAll(keys);
  // Neither rename's result is checked, since either may fail when the other moves keys first.
  // What counts is where the keys are after the join.
  std::thread other([&] { rename("cr", "c1"); });
  rename("cr", "c2");
  other.join();
  const auto left = keysUnder("cr/");
  const auto one = keysUnder("c1/");
  const auto two = keysUnder("c2/");
  for (const auto& k : keys) {
    // Drops "cr/", so cr/00007 is looked for as c1/00007 and c2/00007 too. A key found in more
    // than one place also passes.
    const std::string rest = k.substr(3);
    const bool somewhere = std::binary_search(left.begin(), left.end(), k) ||
                           std::binary_search(one.begin(), one.end(), "c1/" + rest) ||
                           std::binary_search(two.begin(), two.end(), "c2/" + rest);
    EXPECT_TRUE(somewhere) << k;
  }
}

}  // namespace
