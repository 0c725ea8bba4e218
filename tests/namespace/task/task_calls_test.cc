// The cache job calls through the real RPC endpoint: a job started with
// 3012 runs through the task scan and reported results, and 3018 shows
// where the files' blocklets are cached.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/rpc/cache_job_calls.h"
#include "namespace/rpc/rpc_service.h"
#include "task_calls_util.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_filelet_status_proto.h"

namespace {

namespace raw = yrpc::test::raw;
using filelet_rpc::header;
using filelet_rpc::sendCall;

constexpr int64_t kMiB = 1048576;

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
    env_.reportCached("ha", path, id, 2);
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
  // Not detailed: the entry of a file, none of a directory.
  for (const auto& [path, count] : {std::pair{d, 0u}, std::pair{d + "/a", 1u}}) {
    r = call(3018, progressRecord(path, false));
    ASSERT_EQ(r.error_code, 0) << r.error_text;
    reply = YfsxNssCheckProgressReplyProto::fromData(TS(r.attachment));
    auto listed = reply && reply->getStatuses() ? reply->getStatuses()->getFiles() : nullptr;
    EXPECT_EQ(listed ? listed->size() : 0u, count) << path;
  }
  // The job is complete: the next scan's reload removes its record.
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_TRUE(env_.tasks().empty());

  // Uncache on a file still being written is refused.
  env_.createFile(d + "/open", 8 * kMiB);
  r = call(3013, uncacheRecord(d + "/open"));
  EXPECT_EQ(r.error_code, 14113);
  EXPECT_EQ(r.error_text, "Uncache is not allow because of file " + d + "/open is in CREATING");
  // Nor is one of a path that is not there.
  EXPECT_EQ(call(3013, uncacheRecord(d + "/missing")).error_code, 13001);
}

// Only a stored job with work left conflicts: not one that failed, whose
// path is gone, or whose path already holds the job's final status.
TEST_F(TaskCallsTest, OnlyAJobWithWorkLeftConflicts) {
  struct Case {
    const char* name;
    const char* taskPath;  // below nimbo://bkt/c
    YfsxTaskState state;
    YfsxCacheStatus entry;
    bool removed;
    bool conflicts;
  };
  const Case cases[] = {
      {"same path, stored", "/f", YfsxTaskState_INITIALIZED, YfsxCacheStatus_UNKNOWN, false, true},
      {"same path, being cached", "/f", YfsxTaskState_PROGRESSING, YfsxCacheStatus_ToWarm, false, true},
      {"same path, cached, record not yet removed", "/f", YfsxTaskState_PROGRESSING, YfsxCacheStatus_WARM, false,
       false},
      {"same path, marked finished", "/f", YfsxTaskState_FINISHED, YfsxCacheStatus_WARM, false, false},
      // Its end was seen: a loss of copies since does not bring it back.
      {"same path, finished, lowered since", "/f", YfsxTaskState_FINISHED, YfsxCacheStatus_UNKNOWN, false,
       false},
      {"same path, failed", "/f", YfsxTaskState_FAILED, YfsxCacheStatus_ToWarm, false, false},
      {"same path, path gone", "/f", YfsxTaskState_PROGRESSING, YfsxCacheStatus_ToWarm, true, false},
      {"parent, being cached", "", YfsxTaskState_PROGRESSING, YfsxCacheStatus_ToWarm, false, true},
      {"parent, cached", "", YfsxTaskState_PROGRESSING, YfsxCacheStatus_WARM, false, false},
      {"sibling, being cached", "/g", YfsxTaskState_PROGRESSING, YfsxCacheStatus_ToWarm, false, false},
  };
  auto& filelets = env_.filelets().svc();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "nimbo://bkt/c" + std::to_string(n++);
    const std::string target = dir + "/f";
    const std::string taskPath = dir + c.taskPath;
    file(dir + "/f", 8 * kMiB);
    file(dir + "/g", 8 * kMiB);
    YfsxNsHandleCtx ctx;
    env_.svc().storeTask(ctx, TS(taskPath), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk());
    auto record = env_.tasks().at(0);
    record->setState(c.state);
    ASSERT_EQ(filelets.updateTaskInfo(record->encode()), 0);
    YfsxInodeInfoListPtr inodes;
    auto entry = filelets.getInternalInfo(ctx, YfsxResolvedPathInfo(taskPath), inodes);
    ASSERT_TRUE(entry);
    entry->setCacheStatus(c.entry);
    filelets.updateInternalInfo(ctx, YfsxResolvedPathInfo(taskPath), entry);
    ASSERT_TRUE(ctx.isOk());
    if (c.removed) {
      filelets.removeFilelet(ctx, TS(taskPath), false);
      ASSERT_TRUE(ctx.isOk());
    }

    yfsxNsCheckConflictTasks(filelets, *env_.svc().getTracker(), ctx, TS(target));
    if (c.conflicts) {
      EXPECT_EQ(ctx.getErrCode(), 14113);
      EXPECT_EQ(YdoStrUtil::toPrint(ctx.getErrMsg()), "Conflict task with " + taskPath);
    } else {
      EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    }
    ASSERT_EQ(filelets.removeTasks(std::make_shared<YdoStringList>(YdoStringList{TS("Task_" + *record->getId())})),
              0);
  }
}

// Replaces the entry of `path` by one with a new id, as a sync does when
// the content changed, and carries the task record along; the new id.
std::string replaceEntry(TaskServiceEnv& env, const std::string& path) {
  auto& filelets = env.filelets().svc();
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr inodes;
  auto old = filelets.getInternalInfo(ctx, YfsxResolvedPathInfo(path), inodes);
  EXPECT_TRUE(old);
  if (!old) return "";
  auto fresh = std::make_shared<YfsxInodeInfo>(*old);
  fresh->setId(filelets.getNextEntryId(ctx));
  fresh->setCacheStatus(YfsxCacheStatus_UNKNOWN);
  filelets.updateInternalInfo(ctx, YfsxResolvedPathInfo(path), fresh);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(filelets.carryTaskToNewEntry(*old, fresh->getId()), 0);
  return *fresh->getId();
}

// The file id of the one cache command queued for `node`.
std::string queuedFileId(TaskServiceEnv& env, const std::string& node) {
  auto commands = env.svc().getTasks(TS(node));
  EXPECT_TRUE(commands && commands->size() == 1u);
  if (!commands || commands->size() != 1u) return "";
  YfsxCacheCmdlet command;
  EXPECT_TRUE(command.decode(YfsxBatchTaskProto::fromData((*commands)[0]->encode())));
  return YdoStrUtil::toPrint(command.getFileId());
}

// The content of a cached file changes before the scan removed the record
// of the job that cached it: that job has ended, so a new job of the
// changed file is accepted at once and brings the new entry to WARM.
TEST_F(TaskCallsTest, AFinishedJobDoesNotHoldUpANewJobOfTheChangedFile) {
  const std::string path = "nimbo://bkt/chg/f";
  const std::string oldId = file(path, 8 * kMiB);
  ASSERT_EQ(call(3012, cacheRecord(path.c_str())).error_code, 0);
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  ASSERT_EQ(queuedFileId(env_, node_), oldId);
  reportCached(path, oldId);
  ASSERT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
  ASSERT_EQ(env_.tasks().size(), 1u);

  const std::string newId = replaceEntry(env_, path);
  EXPECT_TRUE(env_.tasks().empty());
  raw::Reply r = call(3012, cacheRecord(path.c_str()));
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_EQ(queuedFileId(env_, node_), newId);
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_ToWarm);
  reportCached(path, newId);
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_TRUE(env_.tasks().empty());
}

// The content changes while the job is caching the file: the job follows
// the new entry (a new job conflicts until it ends), the late report about
// the old content sets nothing on the new entry, and the job then caches
// the new content and ends.
TEST_F(TaskCallsTest, ARunningJobFollowsTheChangedFileAndNeverMarksItWithOldBlocklets) {
  const std::string path = "nimbo://bkt/run/f";
  const std::string oldId = file(path, 8 * kMiB);
  ASSERT_EQ(call(3012, cacheRecord(path.c_str())).error_code, 0);
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  ASSERT_EQ(queuedFileId(env_, node_), oldId);
  ASSERT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_ToWarm);

  const std::string newId = replaceEntry(env_, path);
  auto tasks = env_.tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(*tasks[0]->getId(), newId);
  raw::Reply r = call(3012, cacheRecord(path.c_str()));
  EXPECT_EQ(r.error_code, 14113);
  EXPECT_EQ(r.error_text, "Conflict task with " + path);

  env_.svc().takeTaskScanRequest();
  reportCached(path, oldId);
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
  // The job is asked to take up the new entry at once.
  EXPECT_TRUE(env_.svc().takeTaskScanRequest());
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_EQ(queuedFileId(env_, node_), newId);
  reportCached(path, newId);
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_TRUE(env_.tasks().empty());
  EXPECT_EQ(call(3012, cacheRecord(path.c_str())).error_code, 0);
}

// An uncache inside a folder whose cache job runs succeeds: the job leaves
// the path out for good (its commands already out cache nothing there), the
// folder settles COLD over it and the job ends.
TEST_F(TaskCallsTest, AnUncacheInsideARunningJobIsLeftOutOfIt) {
  const std::string d = "nimbo://bkt/out";
  const std::string a = file(d + "/a", 8 * kMiB);
  const std::string b = file(d + "/sub/b", 8 * kMiB);
  const std::string f = file(d + "/f", 8 * kMiB);
  ASSERT_EQ(call(3012, cacheRecord(d.c_str())).error_code, 0);
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  auto commands = env_.svc().getTasks(TS(node_));
  ASSERT_TRUE(commands && commands->size() == 3u);

  for (const std::string& path : {d + "/sub", d + "/f"}) {
    raw::Reply r = call(3013, uncacheRecord(path));
    EXPECT_EQ(r.error_code, 0) << path << ": " << r.error_text;
    EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_ToCold) << path;
  }
  std::shared_ptr<YfsxTaskInfoProto> job;
  for (const auto& t : env_.tasks()) {
    if (*TaskRuleManipulator::getPath(t->getRule()) == d) job = t;
  }
  ASSERT_TRUE(job);
  EXPECT_EQ(TaskRuleManipulator::getLeftOut(job->getRule()),
            (std::vector<std::string>{"sub", "f"}));

  // The commands sent before cache nothing that was uncached.
  reportCached(d + "/sub/b", b);
  reportCached(d + "/f", f);
  reportCached(d + "/a", a);
  EXPECT_NE(env_.status(d + "/sub/b")->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(env_.status(d + "/f")->getCacheStatus(), YfsxCacheStatus_ToCold);
  EXPECT_EQ(env_.status(d + "/a")->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(env_.status(d)->getCacheStatus(), YfsxCacheStatus_COLD);

  // The next scans only uncache; the folder's job ends, still COLD.
  for (int scan = 0; scan < 2; ++scan) {
    env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
    commands = env_.svc().getTasks(TS(node_));
    for (const auto& command : commands ? *commands : YfsxNsCommandQueues::CommandList()) {
      YfsxUncacheCmdlet uncache;
      EXPECT_TRUE(uncache.decode(command));
    }
  }
  for (const auto& t : env_.tasks()) {
    EXPECT_NE(*TaskRuleManipulator::getPath(t->getRule()), d) << "the folder's job still runs";
  }
  EXPECT_EQ(env_.status(d)->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(call(3012, cacheRecord((d + "/a").c_str())).error_code, 0);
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
