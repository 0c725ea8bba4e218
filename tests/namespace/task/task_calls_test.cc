// The cache job calls through the real RPC endpoint: a job started with
// 3012 runs through the task scan and reported results, and 3018 shows
// where the files' blocklets are cached.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/rpc/rpc_service.h"
#include "task_test_util.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_filelet_status_proto.h"

namespace {

namespace raw = yrpc::test::raw;
using filelet_rpc::header;
using filelet_rpc::sendCall;

constexpr int64_t kMiB = 1048576;

std::string cacheRecord(const char* path, bool memory = false, bool pin = false) {
  YfsxNssFileletCacheRequestProto r;
  r.setRequestHeaderData(header());
  if (path != nullptr) r.setPath(TS(path));
  r.setLoadMemory(memory);
  r.setShouldPin(pin);
  return *r.encode();
}

std::string uncacheRecord(const std::string& path) {
  YfsxNssFileletUncacheRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(TS(path));
  return *r.encode();
}

std::string progressRecord(const std::string& path, bool detailed) {
  YfsxNssCheckProgressRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(TS(path));
  r.setDetailed(detailed);
  return *r.encode();
}

class TaskCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    node_ = env_.addNode("ha");
    env_.filelets().svc().start();
    rpc_ = std::make_unique<YfsxNsRpcService>(env_.filelets().root(), TS("127.0.0.1:0"));
    ASSERT_TRUE(rpc_->start());
    const std::string addr = rpc_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override { rpc_->stop(); }

  raw::Reply call(int method, const std::string& record) {
    raw::Socket s(port_);
    EXPECT_TRUE(s.connected());
    return sendCall(s, ++callId_, method, record);
  }

  std::string file(const std::string& uri, int64_t size) { return env_.createFile(uri, size, true); }

  void reportCached(const std::string& path, const std::string& id) {
    YfsxCacheCmdletResult r;
    r.setNodeAddress(TS("ha:6101"));
    r.setStartBlockletId(TS(id + "-0"));
    r.setFullPath(TS(path));
    r.setFileId(TS(id));
    r.setSize(8 * kMiB);
    r.setBlockletIdx(0);
    r.setPartitionId(2);
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    env_.svc().onCacheSucceed(ctx, YfsxCmdletResultProto::fromData(r.encode()->encode()));
    EXPECT_TRUE(ctx->isOk());
  }

  TaskServiceEnv env_;
  std::unique_ptr<YfsxNsRpcService> rpc_;
  int port_ = 0;
  uint64_t callId_ = 0;
  std::string node_;
};

TEST_F(TaskCallsTest, CacheJobFromCallToWarmFilesAndProgress) {
  const std::string d = "nimbo://bkt/job";
  const std::string a = file(d + "/a", 8 * kMiB);
  const std::string b = file(d + "/sub/b", 8 * kMiB);

  raw::Reply r = call(3012, cacheRecord(d.c_str(), false, true));
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  auto tasks = env_.tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(TaskRuleManipulator::getCachePolicy(tasks[0]->getRule()), YfsxCachePolicy_DISK_PIN);
  // A job over the same tree conflicts.
  r = call(3012, cacheRecord((d + "/sub").c_str()));
  EXPECT_EQ(r.error_code, 14113);
  EXPECT_EQ(r.error_text, "Conflict task with " + d);
  // No path: refused before any service is asked.
  EXPECT_EQ(call(3012, cacheRecord(nullptr)).error_code, 23004);

  // Store the job again as a plain DISK job and let the scan cut commands.
  YfsxNsHandleCtx sctx;
  env_.svc().storeTask(sctx, TS(d), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
  ASSERT_TRUE(sctx.isOk());
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  auto commands = env_.svc().getTasks(TS(node_));
  ASSERT_TRUE(commands);
  EXPECT_EQ(commands->size(), 2u);
  // Entries in a transition state refuse a new cache job.
  r = call(3012, cacheRecord(d.c_str()));
  EXPECT_EQ(r.error_code, 14113);

  reportCached(d + "/a", a);
  reportCached(d + "/sub/b", b);
  EXPECT_EQ(env_.status(d)->getCacheStatus(), YfsxCacheStatus_WARM);

  r = call(3018, progressRecord(d, true));
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  auto reply = YfsxNssCheckProgressReplyProto::fromData(TS(r.attachment));
  ASSERT_TRUE(reply && reply->getStatuses() && reply->getStatuses()->getFiles());
  auto files = reply->getStatuses()->getFiles();
  ASSERT_EQ(files->size(), 2u);  // files only, no directories
  for (const auto& f : *files) {
    ASSERT_TRUE(f->getLocations() && f->getLocations()->getBlocks());
    EXPECT_EQ(f->getLocations()->getBlocks()->size(), 1u) << YdoStrUtil::toPrint(f->getFilePath());
  }
  // The job is complete: the next scan's reload removes its record.
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_TRUE(env_.tasks().empty());

  // Uncache on a file still being written is refused.
  env_.createFile(d + "/open", 8 * kMiB);
  r = call(3013, uncacheRecord(d + "/open"));
  EXPECT_EQ(r.error_code, 14113);
  EXPECT_EQ(r.error_text, "Uncache is not allow because of file " + d + "/open is in CREATING");
}

TEST_F(TaskCallsTest, MetaSyncAndAtomicCacheCommands) {
  auto metaSync = [](const char* cmd, const char* path) {
    YfsxNssAsyncMetaSyncRequestProto r;
    r.setRequestHeaderData(header());
    r.setCmd(TS(cmd));
    if (path != nullptr) r.setPath(TS(path));
    return *r.encode();
  };
  auto atomic = [](int8_t cmd, const char* taskId, const char* path) {
    YfsxNssAtomicCacheRequestProto r;
    r.setRequestHeaderData(header());
    r.setCmd(cmd);
    if (taskId != nullptr) r.setTaskId(TS(taskId));
    if (path != nullptr) r.setPath(TS(path));
    return *r.encode();
  };
  raw::Reply r = call(3023, metaSync("ADD", "nimbo://bkt/x"));
  EXPECT_EQ(r.error_code, 14000);
  EXPECT_EQ(r.error_text, "Invalid cmd for async meta sync");
  EXPECT_EQ(call(3023, metaSync("add", nullptr)).error_code, 23004);
  r = call(3024, atomic(9, "t", "nimbo://bkt/x"));
  EXPECT_EQ(r.error_code, 14000);
  EXPECT_EQ(r.error_text, "Invalid cmd for atomic cache");
  EXPECT_EQ(call(3024, atomic(0, nullptr, nullptr)).error_code, 23004);
  r = call(3024, atomic(2, nullptr, nullptr));
  EXPECT_EQ(r.error_code, 11002);
  EXPECT_EQ(r.error_text, "Requested task id is empty");
  // Abort of a task that is not held succeeds.
  EXPECT_EQ(call(3024, atomic(3, "unknown", nullptr)).error_code, 0);
}

}  // namespace
