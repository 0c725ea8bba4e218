/*
 * Pins down what the store base class does when a subclass overrides nothing. Each operation must
 * refuse by handing back a context with code 14001 and a message naming the operation, leaving
 * out-parameters alone and logging nothing. The later tests cover what the base does answer
 * itself: the incomplete check, a sync without effect, the shift of client library error codes and
 * the turning of settings into client options. Each test builds its own store and inputs, so they
 * can run in any order.
 */
#include "filestore/file_store_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "filestore/file_store_conf.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"

namespace {

// Overrides nothing, so every call below runs the base's own body. It can be instantiated only
// while the base leaves no method pure virtual.
class PlainStore : public YfsxFileStoreBase {};

YfsxPathPtr makePath(const std::string& url) {
  return std::make_shared<YfsxPath>(YdoStrUtil::toPtr(url));
}

TEST(FileStoreBaseTest, EveryOperationRefusesWithItsOwnName) {
  PlainStore store;
  auto path = makePath("local:///tmp/x");
  YfsxInodeInfo inode;
  std::vector<YfsxInodeInfo> entries;
  std::shared_ptr<yrpc::IOBuf> buf;
  YdoStringPtr text;
  // Starts as true, and the number below as 77, so that a refusal which still wrote false or 0
  // would show in the checks after the loop.
  bool flag = true;
  int64_t value = 77;
  YfsxFileStoreOutputStreamPtr out;
  YfsxFileStoreInputStreamPtr in;
  std::shared_ptr<YfsxBlockletGroupListProto> blocks;
  std::shared_ptr<YfsxFileStoreConf> conf = std::make_shared<YfsxFileStoreConf>();

  using Op = std::function<void(YcomHandleCtxPtr&)>;
  // Each name is both the trace label and the end of the expected message, so it must match the
  // operation's spelling exactly. Most rows pass null options: the refusal has to come before
  // anything reads them.
  const std::vector<std::pair<std::string, Op>> ops = {
      {"init", [&](YcomHandleCtxPtr& c) { store.init(c, conf); }},
      {"cleanup", [&](YcomHandleCtxPtr& c) { store.cleanup(c); }},
      {"isObject", [&](YcomHandleCtxPtr& c) { store.isObject(c, flag); }},
      {"getSpace", [&](YcomHandleCtxPtr& c) { store.getSpace(c, 1, value); }},
      {"mkdirs", [&](YcomHandleCtxPtr& c) { store.mkdirs(c, path, nullptr); }},
      {"exists", [&](YcomHandleCtxPtr& c) { store.exists(c, path, flag, nullptr); }},
      {"remove", [&](YcomHandleCtxPtr& c) { store.remove(c, path, nullptr); }},
      {"rename", [&](YcomHandleCtxPtr& c) { store.rename(c, path, path, nullptr); }},
      {"copy", [&](YcomHandleCtxPtr& c) { store.copy(c, path, path, nullptr); }},
      {"getStatus",
       [&](YcomHandleCtxPtr& c) {
         store.getStatus(c, path, std::make_shared<GetStatusOptions>(inode));
       }},
      {"listDirectory",
       [&](YcomHandleCtxPtr& c) {
         store.listDirectory(c, path, std::make_shared<ListDirOptions>(true, entries));
       }},
      {"create", [&](YcomHandleCtxPtr& c) { store.create(c, path, out, nullptr); }},
      {"put", [&](YcomHandleCtxPtr& c) { store.put(c, path, nullptr); }},
      {"initUpload", [&](YcomHandleCtxPtr& c) { store.initUpload(c, path, nullptr); }},
      {"uploadPart", [&](YcomHandleCtxPtr& c) { store.uploadPart(c, path, nullptr); }},
      {"copyPart", [&](YcomHandleCtxPtr& c) { store.copyPart(c, path, path, nullptr); }},
      {"completeUpload", [&](YcomHandleCtxPtr& c) { store.completeUpload(c, path, nullptr); }},
      {"abortUpload", [&](YcomHandleCtxPtr& c) { store.abortUpload(c, path, nullptr); }},
      {"read", [&](YcomHandleCtxPtr& c) { store.read(c, path, nullptr); }},
      {"open", [&](YcomHandleCtxPtr& c) { store.open(c, path, in, nullptr); }},
      {"truncate", [&](YcomHandleCtxPtr& c) { store.truncate(c, path, 1, flag); }},
      {"getFileBlockLocations",
       [&](YcomHandleCtxPtr& c) { store.getFileBlockLocations(c, path, 0, 1, 1, blocks); }},
      {"getContentSummary",
       [&](YcomHandleCtxPtr& c) { store.getContentSummary(c, path, nullptr); }},
      {"getFileChecksum", [&](YcomHandleCtxPtr& c) { store.getFileChecksum(c, path, nullptr); }},
      {"checkPermission",
       [&](YcomHandleCtxPtr& c) { store.checkPermission(c, path, 1, true, 2, text); }},
      {"setPermission", [&](YcomHandleCtxPtr& c) { store.setPermission(c, path, 0644); }},
      {"setOwner", [&](YcomHandleCtxPtr& c) { store.setOwner(c, path, text, text); }},
  };
  // Notices a row dropped or added by accident; a new operation needs its row and this number
  // changed together.
  ASSERT_EQ(ops.size(), 27u);
  LogCapture log;
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // A fresh context for each row, so that the error left by one operation cannot pass for the
    // next one's.
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    op(ctx);
    // The operation takes the pointer by reference and may swap it, so it is checked before the
    // lines below dereference it.
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->getErrCode(), 14001);
    EXPECT_EQ(*ctx->getErrMsg(), "YfsxFileStore may not implement " + name);
  }
  // Out-parameters untouched, nothing logged.
  EXPECT_TRUE(flag);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(in, nullptr);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(log.text(), "");
}

TEST(FileStoreBaseTest, RefusalReplacesTheCallersContextObject) {
  PlainStore store;
  // This second owner keeps the first context alive after the call, so its address cannot be
  // reused and the pointer comparison below means something.
  auto old = std::make_shared<YcomHandleCtx>(13005, YdoStrUtil::toPtr("earlier"));
  YcomHandleCtxPtr ctx = old;
  int64_t value = 5;
  store.getSpace(ctx, 0, value);
  ASSERT_NE(ctx.get(), old.get());
  EXPECT_EQ(ctx->getErrCode(), 14001);
  EXPECT_EQ(*ctx->getErrMsg(), "YfsxFileStore may not implement getSpace");
  // The refusal goes into a new object; whoever still holds the earlier context keeps seeing
  // 13005.
  EXPECT_EQ(old->getErrCode(), 13005);
  EXPECT_EQ(value, 5);
}

TEST(FileStoreBaseTest, ReadLeavesBytesReadUntouched) {
  PlainStore store;
  std::shared_ptr<yrpc::IOBuf> buf;
  auto options = std::make_shared<ReadOptions>(0, 10, buf);
  // A nonzero start, so that even a reset to 0 would be caught.
  options->bytesRead = 42;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store.read(ctx, makePath("local:///x"), options);
  EXPECT_EQ(ctx->getErrCode(), 14001);
  EXPECT_EQ(options->bytesRead, 42);
  EXPECT_EQ(buf, nullptr);
}

TEST(FileStoreBaseTest, IncompleteOnlyWithoutRecordAndForceSyncDoesNothing) {
  PlainStore store;
  EXPECT_TRUE(store.isIncomplete(nullptr));
  EXPECT_FALSE(store.isIncomplete(std::make_shared<YfsxInodeInfo>()));
  ScopedTempDir tmp;
  LogCapture log;
  // The target does not exist: a sync must neither create it nor complain, and the null path after
  // it must be accepted as well.
  store.forceSync(makePath("local://" + tmp.sub("nowhere")));
  store.forceSync(nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp.sub("nowhere")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_EQ(log.text(), "");
}

TEST(FileStoreBaseTest, ErrorCodesOfClientLibraries) {
  // Codes move up by 10000, so 3001 gives 13001 and -1 gives 9999, while 0 stays 0 and success
  // remains success.
  EXPECT_EQ(YfsxErrorCodeParser::fromDeps(0), 0);
  EXPECT_EQ(YfsxErrorCodeParser::fromDeps(3001), 13001);
  EXPECT_EQ(YfsxErrorCodeParser::fromDeps(-1), 9999);
  EXPECT_EQ(YfsxErrorCodeParser::fromDeps(INT32_MAX), INT32_MIN + 9999);  // wraps, no UB
}

TEST(FileStoreBaseTest, ClientOptionsFromSettings) {
  PlainStore store;
  auto conf = std::make_shared<YfsxFileStoreConf>();
  conf->setKv({{"yelvofsx.nimbo.endpoint", "e1"},
               {"yelvofsx.hdfs.x", "h"},
               {"other", "o"},
               {"yelvofsx.nimbox.k", "v"},
               {"yelvofsx.nimbo.bucket.b1.endpoint", "e2"}});

  // The type is matched as a bare prefix with no dot after it, so "nimbo" also takes in the nimbox
  // key. The leading "yelvofsx." becomes "fs." and the rest of the key is kept.
  auto nimbo = store.getYdoOptionsFromFileStoreConf(conf, YdoStrUtil::toPtr("nimbo"))->getAll();
  EXPECT_EQ(nimbo, (YdoOptions::Map{{"fs.nimbo.endpoint", "e1"},
                                    {"fs.nimbo.bucket.b1.endpoint", "e2"},
                                    {"fs.nimbox.k", "v"}}));

  // A null type lets every "yelvofsx." key through; "other" lacks that prefix and still drops out.
  auto all = store.getYdoOptionsFromFileStoreConf(conf, nullptr)->getAll();
  EXPECT_EQ(all, (YdoOptions::Map{{"fs.hdfs.x", "h"},
                                  {"fs.nimbo.endpoint", "e1"},
                                  {"fs.nimbo.bucket.b1.endpoint", "e2"},
                                  {"fs.nimbox.k", "v"}}));

  // A type that matches no key gives an empty set of options, not a null pointer.
  EXPECT_TRUE(
      store.getYdoOptionsFromFileStoreConf(conf, YdoStrUtil::toPtr("s3"))->getAll().empty());
}

}  // namespace
