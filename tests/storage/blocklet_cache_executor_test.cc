// The blocklet cache executor over a real cache store and a local
// under-storage directory, reporting to the real namespace program; and the
// add-blocklet call's refusals and failure texts.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cachestore/cache_store.h"
#include "common/log_capture.h"
#include "filestore/file_store_manager.h"
#include "inode/inode_info.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "service/node.h"
#include "service/rpc_client.h"
#include "storage/blocklet_cache_executor.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_main.h"
#include "storage/sts_ns_client_service.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "storage/sts_test_util.h"
#include "storage/version_manager.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/reply_framing.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kBlocklet = 8 * kMiB;

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

// A storage side in this process (real cache store, namespace client) and
// the namespace as the real program.
class BlockletCacheExecutorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<LinkedNsProcess>(nsDir_);
    std::filesystem::create_directories(dir_.sub("under"));
    ns_->setKey("namespace.mount.local.roots", dir_.sub("under"));
    ns_->start();
    ASSERT_TRUE(ns_->waitRunning()) << ns_->err();
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    auto conf = minimalStorageConf(dir_);
    conf["storage.namespace.rpc.address"] = ns_->address();
    conf["storage.data-dirs.capacities"] = "1g,1g";
    conf["storage.ram.cache.size"] = "64m";
    bool ok = false;
    options_ = loadStsOptions(dir_, conf, {}, &ok);
    ASSERT_TRUE(ok) << options_->error;
    main_->setYfsxStsOptions(options_);
    node_ = std::make_shared<YfsxNode>();
    node_->setTransferAddress(S("127.0.0.1"), 7100);
    main_->setThis(node_);
    versions_ = std::make_shared<YfsxVersionManager>(options_);
    ASSERT_EQ(versions_->init(), 0);
    main_->setYfsxVersionManager(versions_);
    store_ = startCacheStore(options_);
    ASSERT_TRUE(store_);
    main_->setCacheStore(store_);
    main_->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
    client_ = std::make_shared<YfsxStsNamespaceRpcClientService>(main_, S(ns_->address()));
    client_->getClient()->setPauseForTest([](int64_t) {});
    main_->setNamespaceClient(client_);
    std::make_shared<YfsxSts2NsConnectCall>(std::make_shared<YfsxStsCallContext>(main_))->execute();
    ASSERT_TRUE(node_->isConnected());
  }
  void TearDown() override {
    main_->setNamespaceClient(nullptr);
    main_->setCacheStore(nullptr);
    if (store_) store_->stop();
    if (versions_) versions_->stop();
    ns_->signal(SIGTERM);
    EXPECT_EQ(ns_->wait(), 16);
  }

  // A local under-storage file of `size` bytes (byte i is i * 13 mod 256).
  std::string source(const std::string& name, int64_t size) {
    std::filesystem::create_directories(dir_.sub("under"));
    const std::string path = dir_.sub("under") + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string chunk(static_cast<size_t>(kMiB), '\0');
    for (int64_t at = 0; at < size; at += kMiB) {
      for (int64_t i = 0; i < kMiB; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>(((at + i) * 13) & 0xff);
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(kMiB, size - at)));
    }
    return "local://" + path;
  }

  // The id the namespace holds for the file at `url` (3009): locations are
  // taken only for blocklets of a file it holds.
  std::string idOf(const std::string& url) {
    YfsxNssFileletStatusRequestProto request;
    request.setRequestHeaderData(make_request_header_data());
    request.setPath(S(url));
    yrpc::Channel channel;
    EXPECT_EQ(channel.Init(ns_->address().c_str(), nullptr), 0);
    RpcOutcome reply = namespaceCall(channel, 3009, *request.encode());
    EXPECT_EQ(reply.code, 0) << url << ": " << reply.text;
    YdoStringPtr record;
    if (reply.code != 0 || yfsxReadReplyAttachment(toIOBuf(reply.attachment), 1ull << 30, &record) != 0) return "";
    auto decoded = YfsxNssFileletStatusReplyProto::fromData(record);
    YfsxInodeInfo inode;
    if (!decoded || !inode.decodeForRpc(decoded->getStatusData())) return "";
    return YdoStrUtil::toPrint(inode.getId());
  }

  std::shared_ptr<YfsxInodeInfo> file(const std::string& id, const std::string& url, int64_t size) {
    auto inode = std::make_shared<YfsxInodeInfo>();
    inode->setId(S(id));
    inode->setName(S(url));
    inode->setSize(size);
    return inode;
  }

  // What the namespace lists for a file id: blocklet id -> size.
  std::map<std::string, uint64_t> listed(const std::string& fileId) {
    YfsxNssGetBlockletRequestProto request;
    request.setRequestHeaderData(make_request_header_data());
    request.setBlobId(S(fileId));
    request.setStartIndex(-1);
    yrpc::Channel channel;
    EXPECT_EQ(channel.Init(ns_->address().c_str(), nullptr), 0);
    RpcOutcome reply = namespaceCall(channel, yelvofsxrpc::nssAskBlockletsRequestId, *request.encode());
    EXPECT_EQ(reply.code, 0) << reply.text;
    std::map<std::string, uint64_t> out;
    auto decoded = YfsxNssGetBlockletReplyProto::fromData(S(reply.attachment));
    auto list = decoded ? decoded->getBlocklets() : nullptr;
    if (list && list->getBlocklets()) {
      for (const auto& b : *list->getBlocklets()) {
        if (!YdoStrUtil::isEmpty(b->getStorageIds())) out[*b->getBlockletId()] = b->getBlockletSize();
      }
    }
    return out;
  }

  // Blocklet id -> partition of what the cache holds of a file id.
  std::map<std::string, int32_t> held(const std::string& fileId) {
    std::map<std::string, int32_t> out;
    auto list = store_->getBlockletsInnerStatus(S(fileId));
    for (const auto& b : *list) out[*b->getBlockletId()] = b->getPartitionId();
    return out;
  }

  size_t tempFiles() {
    size_t n = 0;
    for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
        if (e.is_regular_file() && e.path().parent_path().filename() == "tmp") ++n;
      }
    }
    return n;
  }

  ScopedTempDir dir_;
  ScopedTempDir nsDir_;
  std::unique_ptr<LinkedNsProcess> ns_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxNode> node_;
  std::shared_ptr<YfsxVersionManager> versions_;
  std::shared_ptr<YcsCacheStore> store_;
  std::shared_ptr<YfsxStsNamespaceRpcClientService> client_;
};

// A range past the end of a 20 MiB file: blocklets 0/1/2 of 8/8/4 MiB in
// one report with one location; an unaligned range covers every blocklet
// it overlaps.
TEST_F(BlockletCacheExecutorProcessTest, CachesEveryOverlappedBlockletAndReportsOnce) {
  // One 20 MiB file per case, each under the id the namespace holds for it.
  std::map<std::string, std::string> id;
  std::map<std::string, std::string> url;
  for (const std::string name : {"a1", "a2", "a3", "a4", "a5"}) {
    url[name] = source(name, 20 * kMiB);
    id[name] = idOf(url[name]);
    ASSERT_FALSE(id[name].empty()) << name;
  }
  const auto b = [&](const std::string& name, int index) { return id[name] + "-" + std::to_string(index); };
  LogCapture log;
  auto ctx = std::make_shared<YcomHandleCtx>();
  YfsxBlockletCacheExecutor(main_, file(id["a1"], url["a1"], 20 * kMiB), 0, 100 * kMiB, false).doCache(ctx);
  ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  auto cached = held(id["a1"]);
  ASSERT_EQ(cached.size(), 3u);
  const int32_t p = cached[b("a1", 0)];
  EXPECT_EQ(cached, (std::map<std::string, int32_t>{{b("a1", 0), p}, {b("a1", 1), p}, {b("a1", 2), p}}));
  EXPECT_EQ(listed(id["a1"]), (std::map<std::string, uint64_t>{
                                  {b("a1", 0), kBlocklet}, {b("a1", 1), kBlocklet}, {b("a1", 2), 4 * kMiB}}));
  EXPECT_EQ(log.count("Send add blocklet request to namespace service with total count 3: (" + b("a1", 0) +
                      ", 127.0.0.1:7100#" + std::to_string(p) + ")..."),
            1u)
      << log.text();
  EXPECT_TRUE(log.contains("Successfully finished caching "));

  // 8 MiB from 4 MiB: blocklets 0 and 1, each read from its start. With the
  // file size known both are copied whole; without it the copy ends with the
  // range, and the namespace takes no location for a blocklet cut short.
  ctx = std::make_shared<YcomHandleCtx>();
  YfsxBlockletCacheExecutor(main_, file(id["a2"], url["a2"], 20 * kMiB), 4 * kMiB, kBlocklet, false).doCache(ctx);
  ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_EQ(listed(id["a2"]), (std::map<std::string, uint64_t>{{b("a2", 0), kBlocklet}, {b("a2", 1), kBlocklet}}));
  ctx = std::make_shared<YcomHandleCtx>();
  YfsxBlockletCacheExecutor(main_, file(id["a5"], url["a5"], 0), 4 * kMiB, kBlocklet, false).doCache(ctx);
  EXPECT_EQ(held(id["a5"]).size(), 2u);
  EXPECT_TRUE(listed(id["a5"]).empty());

  // Into the RAM cache: partition 0; one byte of a known file copies its
  // whole blocklet.
  ctx = std::make_shared<YcomHandleCtx>();
  YfsxBlockletCacheExecutor(main_, file(id["a4"], url["a4"], 20 * kMiB), 8 * kMiB, 1, true).doCache(ctx);
  ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_TRUE(log.contains("with total count 1: (" + b("a4", 1) + ", 127.0.0.1:7100#0)...")) << log.text();
  EXPECT_EQ(listed(id["a4"]), (std::map<std::string, uint64_t>{{b("a4", 1), kBlocklet}}));

  // Length 0: nothing read, written or sent.
  ctx = std::make_shared<YcomHandleCtx>();
  YfsxBlockletCacheExecutor(main_, file(id["a3"], url["a3"], 20 * kMiB), 0, 0, false).doCache(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(held(id["a3"]).empty());
  EXPECT_EQ(tempFiles(), 0u);
}

// Failures keep their error, keep nothing and report nothing.
TEST_F(BlockletCacheExecutorProcessTest, FailuresKeepTheErrorAndReportNothing) {
  const std::string url = source("b", 16 * kMiB + 5);
  struct Case {
    std::string name, url;
    int64_t offset, length;
  };
  const std::vector<Case> cases = {
      {"read fails at the third blocklet", url, 0, 3 * kBlocklet},  // the file ends in blocklet 2
      {"missing file", url + "-none", 0, kBlocklet},
      {"no store for the scheme", "unknown://x/y", 0, kBlocklet},
      {"negative offset", url, -1, kBlocklet},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(800 + n++);
    auto ctx = std::make_shared<YcomHandleCtx>();
    YfsxBlockletCacheExecutor(main_, file(id, c.url, 0), c.offset, c.length, false).doCache(ctx);
    EXPECT_TRUE(ctx->hasErr());
    EXPECT_TRUE(held(id).empty());
    EXPECT_TRUE(listed(id).empty());
  }
  EXPECT_EQ(tempFiles(), 0u);

  // A commit that cannot register the container (its directory is gone):
  // a failure, nothing reported, the temp container removed.
  for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) std::filesystem::rename(d + "/subdir0", d + "/moved");
  LogCapture log;
  auto ctx = std::make_shared<YcomHandleCtx>();
  YfsxBlockletCacheExecutor(main_, file("899", url, 0), 0, kBlocklet, false).doCache(ctx);
  for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) std::filesystem::rename(d + "/moved", d + "/subdir0");
  EXPECT_TRUE(ctx->hasErr());
  EXPECT_TRUE(log.contains("Failed to commit cached blocklets of ")) << log.text();
  EXPECT_FALSE(log.contains("Successfully finished caching "));
  EXPECT_TRUE(listed("899").empty());
  EXPECT_EQ(tempFiles(), 0u);
}

TEST_F(BlockletCacheExecutorProcessTest, AddBlockletCallRefusesEmptyListsAndLogsFailures) {
  LogCapture log;
  auto context = std::make_shared<YfsxStsCallContext>(main_);
  std::make_shared<YfsxStsAddBlockletCall>(context, std::make_shared<YfsxStsAddBlockletCall::InfoList>())->execute();
  EXPECT_TRUE(log.contains("Add zero blocklet, ignore this request"));

  auto list = std::make_shared<YfsxStsAddBlockletCall::InfoList>();
  for (const char* id : {"b1", "b2", "b3"}) {
    auto info = std::make_shared<YfsxAddBlockletInfoProto>();
    info->setBlockletId(S(id));
    info->setLocation(S("127.0.0.1:7100#11"));
    list->push_back(info);
  }
  // A location of another host is refused by the namespace.
  auto foreign = std::make_shared<YfsxAddBlockletInfoProto>();
  foreign->setBlockletId(S("b4"));
  foreign->setLocation(S("10.9.9.9:7100#11"));
  auto refused = std::make_shared<YfsxStsAddBlockletCall::InfoList>(1, foreign);
  std::make_shared<YfsxStsAddBlockletCall>(context, refused)->execute();
  EXPECT_TRUE(log.contains("Add blocklet response error for blocklet b4;: ")) << log.text();

  auto call = std::make_shared<YfsxStsAddBlockletCall>(context, list);
  call->processError(13005, nullptr);
  EXPECT_TRUE(log.contains("Add blocklet response error for blocklet b1;b2;b3;: null"));
  main_->setNamespaceClient(nullptr);
  call->execute();
  EXPECT_TRUE(log.contains("Add blocklet response error for blocklet b1;b2;b3;: Failed to get NamespaceYClient"));
  main_->setNamespaceClient(client_);
}

}  // namespace
