// Outer file-system calls against s3rver behind the signature-checking
// proxy: what each call hands to its inner call and what it adds (glob
// expansion, target names, the content-summary walk).
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

#include "objcalls/read_calls.h"
#include "objfs/fs_peers.h"
#include "objfs/list_dir_calls.h"
#include "objfscalls/content_summary_call.h"
#include "objfscalls/delete_path_calls.h"
#include "objfscalls/dir_calls.h"
#include "objfscalls/rename_path_call.h"
#include "objfscalls/status_list_calls.h"

namespace {

class FsCallsS3Test : public S3Store {
 protected:
  void putAll(const char* bucket, const std::vector<std::pair<std::string, std::string>>& objects) {
    std::atomic<int> failed{0};
    tbb::parallel_for(size_t{0}, objects.size(), [&](size_t i) {
      if (!put(bucket, objects[i].first, objects[i].second.c_str())->isOk()) ++failed;
    });
    ASSERT_EQ(0, failed.load());
  }
  void putKeys(const std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> objects;
    for (const auto& k : keys) objects.emplace_back(k, k.back() == '/' ? "" : "x");
    putAll("b1", objects);
  }
  // Every key of b1, sorted.
  std::vector<std::string> keys(const char* bucket = "b1") {
    YobjListDirInnerCall call(options());
    call.setBucket(S(bucket));
    call.setPath(S(""));
    call.setMaxKeys(1000);
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    std::vector<std::string> out;
    for (const auto& o : *call.getResponse()->getObjectList()) out.push_back(*o->getKey());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> listPath(const std::string& path, bool recursive, bool detail,
                                    YobjContextPtr& ctx,
                                    std::shared_ptr<YobjListPathResponse>* out = nullptr) {
    YobjListPathCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(path));
    call.setRecursive(recursive);
    call.setDetail(detail);
    ctx = newCtx();
    call.execute(ctx);
    if (out != nullptr) *out = call.getResponse();
    std::vector<std::string> names;
    for (const auto& o : *call.getResponse()->getObjectList()) names.push_back(*o->getKey());
    return names;
  }
  YobjContextPtr remove(const std::string& path, bool recursive, bool ignoreHidden = false) {
    YobjDeletePathCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(path));
    call.setRecursive(recursive);
    call.setIgnoreHidden(ignoreHidden);
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }
  YobjContextPtr rename(const std::string& from, const std::string& to, bool appendName = false,
                        bool ignoreHidden = false, const char* dstBucket = "b1") {
    YobjRenamePathCall call(options());
    call.setSrcBucket(S("b1"));
    call.setDstBucket(S(dstBucket));
    call.setSrcPath(S(from));
    call.setDstPath(S(to));
    call.setAppendName(appendName);
    call.setIgnoreHidden(ignoreHidden);
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }
};

using Keys = std::vector<std::string>;

TEST_F(FsCallsS3Test, StatusCopiesTheInnerResultAndKeepsDefaultsOnFailure) {
  putAll("b1", {{"t/f", "abc"}, {"t/d/x", "y"}});
  struct Case {
    const char* path;
    int32_t code;
    bool folder;
    int64_t size;
  };
  for (const Case& c : {Case{"/t/f", 0, false, 3}, Case{"t/d", 0, true, 0}, Case{"", 0, true, 0},
                        Case{"t/zz", 3001, false, -1}}) {
    YobjGetFileStatusCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(c.path));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.path << " " << ctxMsg(ctx);
    const auto& r = call.getResponse();
    EXPECT_EQ(c.folder, r->getIsFolder()) << c.path;
    EXPECT_EQ(c.size, r->getSize()) << c.path;
    // The name is the path as given; a failure leaves it at its default.
    EXPECT_EQ(c.code == 0 ? c.path : "", *r->getName()) << c.path;
    if (std::string(c.path) == "/t/f") {
      EXPECT_FALSE(YdoStrUtil::isEmpty(r->getEtag()));
      EXPECT_GT(r->getModifyTime(), 0);
    }
  }
  auto ctx = newCtx();
  YobjGetFileStatusCall missing(options());
  missing.setBucket(S("b1"));
  missing.setPath(S("t/zz"));
  missing.execute(ctx);
  EXPECT_EQ("File not found: t/zz in bucket b1", ctxMsg(ctx));
  EXPECT_EQ(-1, missing.getResponse()->getModifyTime());
}

TEST_F(FsCallsS3Test, ListPathOfFilesDirectoriesAndPages) {
  putKeys({"t/", "t/a", "t/b", "t/m/", "t/m/x", "t/n/y"});
  YobjContextPtr ctx;
  EXPECT_EQ(Keys{"t/a"}, listPath("t/a", true, false, ctx));
  EXPECT_TRUE(ctx->isOk());
  // Files first, then the subdirectories once each as their prefixes; the
  // directory's own marker is left out; trailing slashes do not matter.
  for (const char* p : {"t", "t//"}) {
    EXPECT_EQ((Keys{"t/a", "t/b", "t/m/", "t/n/"}), listPath(p, false, false, ctx)) << p;
    EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  }
  EXPECT_EQ((Keys{"t/a", "t/b", "t/m/", "t/m/x", "t/n/y"}), listPath("t", true, false, ctx));
  // Detail: t/m/ takes its marker's ETag; t/n/ has no marker and stays bare.
  std::shared_ptr<YobjListPathResponse> detailed;
  listPath("t", false, true, ctx, &detailed);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  const auto& list = *detailed->getObjectList();
  ASSERT_EQ(4u, list.size());
  EXPECT_FALSE(YdoStrUtil::isEmpty(list[2]->getEtag()));
  EXPECT_TRUE(YdoStrUtil::isEmpty(list[3]->getEtag()));
  listPath("nothing", false, false, ctx);
  EXPECT_EQ(3001, ctxCode(ctx));

  // Iterative, one key a page: the markers carry the listing on.
  Keys seen;
  YdoStringPtr marker = S("");
  for (int page = 0; page < 10; ++page) {
    YobjListPathCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S("t"));
    call.setRecursive(true);
    call.setIterative(true);
    call.setMaxKeys(2);
    call.setMarker(marker);
    auto c = newCtx();
    call.execute(c);
    ASSERT_TRUE(c->isOk()) << ctxMsg(c);
    for (const auto& o : *call.getResponse()->getObjectList()) seen.push_back(*o->getKey());
    if (!call.getResponse()->isTruncated()) break;
    marker = call.getResponse()->getNextMarker();
  }
  EXPECT_EQ((Keys{"t/a", "t/b", "t/m/", "t/m/x", "t/n/y"}), seen);
}

TEST_F(FsCallsS3Test, ContentSummaryOfTreesFilesAndMissingPaths) {
  putAll("b1", {{"d/", ""}, {"d/a", std::string(10, 'a')}, {"d/b", std::string(20, 'b')},
                {"d/sub/c", std::string(5, 'c')}, {"d/empty/", ""}, {"e/", ""}});
  putAll("b2", {{"x", "123"}, {"y/z", "45"}});
  struct Case {
    const char* bucket;
    const char* path;
    int32_t code;
    int64_t files, dirs, bytes;
  };
  for (const Case& c : {Case{"b1", "d", 0, 3, 3, 35}, Case{"b1", "d/", 0, 3, 3, 35},
                        Case{"b1", "d/sub", 0, 1, 1, 5}, Case{"b1", "d/a", 0, 1, 0, 10},
                        Case{"b1", "e", 0, 0, 1, 0}, Case{"b2", "", 0, 2, 2, 5},
                        Case{"b1", "zz", 3001, 0, 0, 0}}) {
    YobjGetContentSummaryCall call(options());
    call.setBucket(S(c.bucket));
    call.setObject(S(c.path));
    auto ctx = newCtx();
    call.execute(ctx);
    const auto where = std::string(c.bucket) + "/" + c.path;
    EXPECT_EQ(c.code, ctxCode(ctx)) << where << " " << ctxMsg(ctx);
    const auto& r = call.getResponse();
    EXPECT_EQ(c.files, r->getFileCount()) << where;
    EXPECT_EQ(c.dirs, r->getDirectoryCount()) << where;
    EXPECT_EQ(c.bytes, r->getFileSize()) << where;
    if (c.code == 0) {
      EXPECT_EQ(c.path, *r->getPathName()) << where;
    }
  }
}

TEST_F(FsCallsS3Test, CreateAndCopyDirectories) {
  ASSERT_TRUE(put("b1", "f", "x")->isOk());
  struct Case {
    const char* path;
    int32_t code;
    const char* message;
  };
  for (const Case& c : {Case{"a/b/c", 0, ""}, Case{"a/b/c", 0, ""},
                        Case{"f", 4111, "File already exists: "},
                        Case{"f/g", 4110, "Parent not directory: "}}) {
    YobjCreateDirCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(c.path));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.path;
    // The message names the file (the inner call writes it with a leading
    // "/" at present).
    const std::string msg = ctxMsg(ctx);
    if (c.code != 0) {
      EXPECT_EQ(0u, msg.find(c.message)) << msg;
      EXPECT_EQ('f', msg.back()) << msg;
    }
    EXPECT_TRUE(YdoStrUtil::isEmpty(call.getResponse()->getEtag()));
  }
  EXPECT_EQ((Keys{"a/", "a/b/", "a/b/c/", "f"}), keys());

  putKeys({"s/x", "s/y/z"});
  auto copy = [&](const char* from, const char* to) {
    YobjCopyDirCall call(options());
    call.setBucket(S("b1"));
    call.setSrcPath(S(from));
    call.setDstPath(S(to));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_TRUE(call.getResponse()->getCopyResultList()->empty());
    return ctx;
  };
  auto bad = copy("s", "t/");
  EXPECT_EQ(-1, ctxCode(bad));
  EXPECT_EQ("src should endswith /s", ctxMsg(bad));
  EXPECT_TRUE(copy("none/", "t/")->isOk());
  auto ok = copy("s/", "t/");
  EXPECT_TRUE(ok->isOk()) << ctxMsg(ok);
  EXPECT_EQ((Keys{"a/", "a/b/", "a/b/c/", "f", "s/x", "s/y/z", "t/x", "t/y/z"}), keys());
}

TEST_F(FsCallsS3Test, WildcardDeletesMatchesOfTheLastComponentOnly) {
  putKeys({"dir/part-0", "dir/part-1", "dir/part-d/x", "dir/other", "dir/_SUCCESS", "dir/.staging",
           "top-1", "top-2", "keep"});
  auto ctx = remove("dir/part-*", true);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  // The parent stays as its marker.
  EXPECT_EQ((Keys{"dir/", "dir/.staging", "dir/_SUCCESS", "dir/other", "keep", "top-1", "top-2"}),
            keys());
  ctx = remove("dir/*", true, true);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ((Keys{"dir/", "dir/.staging", "dir/_SUCCESS", "keep", "top-1", "top-2"}), keys());
  // Top-level names match by their whole key.
  ctx = remove("top-*", false);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ((Keys{"dir/", "dir/.staging", "dir/_SUCCESS", "keep"}), keys());

  // A wildcard before the last component, or under a missing directory:
  // 4112 and nothing deleted.
  for (const char* path : {"*/_SUCCESS", "missing/x*"}) {
    ctx = remove(path, true);
    EXPECT_EQ(4112, ctxCode(ctx)) << path;
    EXPECT_EQ(std::string("Failed to resolve path ") + path, ctxMsg(ctx));
  }
  EXPECT_EQ((Keys{"dir/", "dir/.staging", "dir/_SUCCESS", "keep"}), keys());
}

TEST_F(FsCallsS3Test, NonRecursiveWildcardJoinsTheFailuresOfItsMatches) {
  putKeys({"w/f1", "w/f2", "w/e/", "w/s1/x", "w/s2/y"});
  auto ctx = remove("w/*", false);
  EXPECT_EQ(4109, ctxCode(ctx));
  const std::string msg = ctxMsg(ctx);
  EXPECT_NE(std::string::npos, msg.find("Dir is not empty but recursive is false: w/s1")) << msg;
  EXPECT_NE(std::string::npos, msg.find("Dir is not empty but recursive is false: w/s2")) << msg;
  EXPECT_EQ((Keys{"w/", "w/s1/x", "w/s2/y"}), keys());
}

TEST_F(FsCallsS3Test, DeleteFilesWithPrefixStaysOnOneLevel) {
  putKeys({"p/part-0", "p/part-1", "p/part-x/y", "p/q"});
  for (const char* prefix : {"p/part-", "none/"}) {
    YobjDeleteFilesWithPrefixCall call(options());
    call.setBucket(S("b1"));
    call.setPath(S(prefix));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_TRUE(ctx->isOk()) << prefix << " " << ctxMsg(ctx);
  }
  EXPECT_EQ((Keys{"p/part-x/y", "p/q"}), keys());
}

TEST_F(FsCallsS3Test, RenamePlainWildcardAndAppendedNames) {
  putKeys({"src/f", "dir/part-0", "dir/part-1", "dir/_SUCCESS", "out/", "in/a", "in/b", "in/c",
           "gone/x"});
  // A different destination bucket is refused before anything moves.
  auto ctx = rename("src/f", "g", false, false, "b2");
  EXPECT_EQ(4001, ctxCode(ctx));
  EXPECT_EQ("Rename across buckets is not supported: b1 to b2", ctxMsg(ctx));
  ctx = rename("src/f", "g");
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);

  ctx = rename("dir/part-*", "out", false, true);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  // A missing target takes the first match; the next ones get "_copy"s.
  ctx = rename("in/*", "fresh", true);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  // Without appendName the second match stops at the existing file.
  ctx = rename("gone/*", "fresh");
  EXPECT_EQ(4105, ctxCode(ctx));
  EXPECT_EQ("File fresh exist as file", ctxMsg(ctx));
  ctx = rename("a/*/b", "out");
  EXPECT_EQ(4112, ctxCode(ctx));
  EXPECT_EQ((Keys{"dir/", "dir/_SUCCESS", "fresh", "fresh_copy", "fresh_copy_copy", "g", "gone/x",
                  "in/", "out/", "out/part-0", "out/part-1", "src/"}),
            keys());
}

}  // namespace
