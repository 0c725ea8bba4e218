// The task scan, the task-list reload and the progress of finished work up
// a job's path, over real filelet, blocklet and system-manager services.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "common/held_place.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/test_wait.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_error_codes.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "service/record_util.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

constexpr int64_t kMiB = 1048576;

class TaskScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    node_ = env_.addNode("ha");
  }

  // A finalized file of `size` bytes; its inode id.
  std::string file(const std::string& uri, int64_t size, bool finalized = true) {
    return env_.createFile(uri, size, finalized);
  }

  void store(const std::string& path, YfsxCachePolicy policy = YfsxCachePolicy_DISK,
             YfsxTaskType type = YfsxTaskType_CACHE_TASK) {
    YfsxNsHandleCtx ctx;
    env_.svc().storeTask(ctx, TS(path), policy, type);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }

  int32_t scan() {
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    return env_.svc().getTracker()->prepareFileletTasks(ctx);
  }

  // The storage service reports every blocklet of a one-group file cached
  // (partition 0: in its RAM cache, for an in-memory job).
  void reportCached(const std::string& path, const std::string& id, int32_t blocklets,
                    int32_t partition = 1) {
    YfsxCacheCmdletResult r;
    r.setNodeAddress(TS("ha:6101"));
    r.setStartBlockletId(TS(id + "-0"));
    r.setFullPath(TS(path));
    r.setFileId(TS(id));
    r.setSize(blocklets * 8 * kMiB);
    for (int32_t i = 0; i < blocklets; ++i) {
      r.setBlockletIdx(i);
      r.setPartitionId(partition);
    }
    r.setLoadMemory(partition == 0);
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    env_.svc().onCacheSucceed(ctx, YfsxCmdletResultProto::fromData(r.encode()->encode()));
    EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  }

  // The storage service reports the one-group file not cached, for `why`.
  void reportFailed(const std::string& path, const std::string& id, const std::string& why) {
    YfsxCacheCmdletResult r;
    r.setNodeAddress(TS("ha:6101"));
    r.setStartBlockletId(TS(id + "-0"));
    r.setFullPath(TS(path));
    r.setFileId(TS(id));
    r.setSize(8 * kMiB);
    r.setFailure(13005, TS(why));
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    env_.svc().onCacheSucceed(ctx, YfsxCmdletResultProto::fromData(r.encode()->encode()));
    EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  }

  // Scans until commands are queued (at most a few passes); how many.
  size_t scanForCommands() {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(scan(), 0);
      if (size_t n = takeCommands()) return n;
    }
    return 0;
  }

  size_t takeCommands() {
    size_t left = 0;
    auto list = env_.svc().getCommandQueues()->take(node_, 100000, left);
    return list ? list->size() : 0;
  }

  YfsxCacheStatus statusOf(const std::string& uri) {
    auto inode = env_.status(uri);
    return inode ? inode->getCacheStatus() : YfsxCacheStatus_UNKNOWN;
  }

  TaskServiceEnv env_;
  std::string node_;
};


TEST_F(TaskScanTest, CacheJobRunsFromScanToFinishedAndRemoved) {
  // No task records: every scan returns 0.
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(scan(), 0);

  const std::string d = "nimbo://bkt/job";
  const std::string a = file(d + "/a", 8 * kMiB);
  const std::string b = file(d + "/b", 16 * kMiB);
  const std::string e = file(d + "/empty", 0);
  const std::string f = file(d + "/sub/f", 8 * kMiB);
  store(d);
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(env_.tasks()[0]->getState(), YfsxTaskState_INITIALIZED);

  // The timer's step: heartbeats see the prepared flag again afterwards.
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareFilelets(ctx);
  EXPECT_TRUE(env_.svc().isPrepared());
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(env_.tasks()[0]->getState(), YfsxTaskState_PROGRESSING);
  EXPECT_EQ(statusOf(d + "/a"), YfsxCacheStatus_ToWarm);
  EXPECT_EQ(statusOf(d + "/b"), YfsxCacheStatus_ToWarm);
  EXPECT_EQ(statusOf(d + "/sub/f"), YfsxCacheStatus_ToWarm);
  EXPECT_EQ(statusOf(d + "/sub"), YfsxCacheStatus_ToWarm);
  EXPECT_EQ(statusOf(d + "/empty"), YfsxCacheStatus_WARM);
  EXPECT_EQ(statusOf(d), YfsxCacheStatus_ToWarm);
  EXPECT_EQ(takeCommands(), 3u);

  // A rescan while the files are in flight sends nothing again.
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(takeCommands(), 0u);

  reportCached(d + "/a", a, 1);
  reportCached(d + "/sub/f", f, 1);
  EXPECT_EQ(statusOf(d + "/sub"), YfsxCacheStatus_WARM);
  EXPECT_EQ(statusOf(d), YfsxCacheStatus_ToWarm);
  reportCached(d + "/b", b, 2);
  EXPECT_EQ(statusOf(d + "/a"), YfsxCacheStatus_WARM);
  EXPECT_EQ(statusOf(d + "/b"), YfsxCacheStatus_WARM);
  EXPECT_EQ(statusOf(d), YfsxCacheStatus_WARM);
  (void)e;

  // The pass is over: the next scan's reload drops the complete task.
  EXPECT_EQ(scan(), 0);
  EXPECT_TRUE(env_.tasks().empty());
  EXPECT_EQ(scan(), 0);
}

// A file an in-memory job moved to RAM that loses its RAM copy while the
// job runs (the RAM cache dropped it, its storage service restarted) is
// loaded again in that job, each loss a try: within the bound it ends HOT
// with no failure; past it, it is given up as one the RAM caches cannot
// hold, WARM with 13012 of the job and its disk copy kept. The folder then
// reads WARM over it, with its failure, and the job ends.
TEST_F(TaskScanTest, AFileLeavingTheRamCacheWhileItsInMemoryJobRunsIsLoadedAgain) {
  const std::string top = "nimbo://bkt/top";
  const std::string d = top + "/mem";
  const std::string a = file(d + "/a", 8 * kMiB);
  const std::string b = file(d + "/b", 8 * kMiB);
  for (const auto& id : {a, b}) env_.putBlocklet(id + "-0", node_ + "#1");
  store(d, YfsxCachePolicy_MEM);
  EXPECT_EQ(scanForCommands(), 2u);
  const int32_t tries = env_.svc().getFileMaxTries();
  ASSERT_EQ(tries, 3);
  YfsxNsHandleCtx ctx;
  for (int32_t t = 1; t <= tries; ++t) {
    reportCached(d + "/a", a, 1, 0);
    ASSERT_EQ(statusOf(d + "/a"), YfsxCacheStatus_HOT) << "try " << t;
    std::set<std::string> lost;
    ASSERT_EQ(env_.blocklets().removePartitionLocations(ctx, TS(node_), 0, lost), 0);
    ASSERT_EQ(lost, std::set<std::string>{a});
    env_.svc().onBlockletsRemoved(lost);
    auto now = env_.status(d + "/a");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_WARM) << "try " << t;
    if (t == tries) break;
    EXPECT_FALSE(now->hasCacheFailure()) << "try " << t;
    EXPECT_EQ(env_.svc().fileTries(TS(a)), t);
    // Loaded again, in memory.
    ASSERT_EQ(scanForCommands(), 1u) << "try " << t;
    EXPECT_EQ(statusOf(d + "/a"), YfsxCacheStatus_ToHot) << "try " << t;
  }
  auto given = env_.status(d + "/a");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->getCacheErrCode(), YfsxNsErrorCode::kPolicyNotServed);
  EXPECT_NE(
      std::string(YdoStrUtil::toPrint(given->getCacheErrMsg())).find("storage.ram.cache.size"),
      std::string::npos);
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_TRUE(TaskRuleManipulator::failedInJob(*env_.tasks()[0], *given));

  // The folder reads what all under it is, on disk, with the failure.
  reportCached(d + "/b", b, 1, 0);
  EXPECT_EQ(statusOf(d + "/b"), YfsxCacheStatus_HOT);
  auto folder = env_.status(d);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(folder->getCacheErrCode(), YfsxNsErrorCode::kPolicyNotServed);
  EXPECT_EQ(folder->getCacheFailedFiles(), 1);
  // Settled, not retried: the job's record goes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scan(), 0);
  EXPECT_EQ(takeCommands(), 0u);
  EXPECT_TRUE(env_.tasks().empty());
  EXPECT_EQ(statusOf(d + "/a"), YfsxCacheStatus_WARM);

  // A disk job over the folder finds it as it asks and ends at once.
  store(d);
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(takeCommands(), 0u);
  EXPECT_TRUE(env_.tasks().empty());
  EXPECT_EQ(statusOf(d), YfsxCacheStatus_WARM);

  // One over a folder above it that is not cached walks it and finds it
  // as it asks: the in-memory job's failure no longer holds (the folders
  // do not end COLD over it, the job walked again and again).
  // (A disk job takes a HOT file to disk too.)
  const std::string c = file(top + "/c", 8 * kMiB);
  store(top);
  for (int i = 0; i < 4 && !env_.tasks().empty(); ++i) {
    ASSERT_EQ(scan(), 0);
    if (takeCommands() == 0) continue;
    reportCached(top + "/c", c, 1);
    reportCached(d + "/b", b, 1);
  }
  EXPECT_TRUE(env_.tasks().empty());
  EXPECT_EQ(statusOf(top), YfsxCacheStatus_WARM);
  auto redone = env_.status(d + "/a");
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_FALSE(redone->hasCacheFailure());

  // A folder set HOT over a file that reads WARM (left the RAM caches with
  // no job running) reads WARM.
  const std::string e = "nimbo://bkt/mixed";
  file(e + "/hot", 8 * kMiB);
  file(e + "/warm", 8 * kMiB);
  auto set = [&](const std::string& path, YfsxCacheStatus status) {
    env_.filelets().svc().onFileletSucceed(
        ctx, std::make_shared<YdoStringList>(YdoStringList{TS(path)}), YfsxCachePolicy_MEM, status);
    ASSERT_TRUE(ctx.isOk()) << path;
  };
  set(e + "/hot", YfsxCacheStatus_HOT);
  set(e + "/warm", YfsxCacheStatus_WARM);
  set(e, YfsxCacheStatus_HOT);
  EXPECT_EQ(statusOf(e), YfsxCacheStatus_WARM);
}

TEST_F(TaskScanTest, AFileFailingEveryTryIsGivenUpAndItsJobEnds) {
  const std::string d = "nimbo://bkt/job";
  const std::string a = file(d + "/a", 8 * kMiB);
  const std::string bad = file(d + "/sub/bad", 8 * kMiB);
  store(d);
  ASSERT_EQ(scanForCommands(), 2u);
  reportCached(d + "/a", a, 1);
  const int32_t tries = env_.svc().getFileMaxTries();
  ASSERT_EQ(tries, 3);
  for (int32_t t = 1; t <= tries; ++t) {
    if (t > 1) {
      ASSERT_EQ(scanForCommands(), 1u) << "try " << t;
    }
    reportFailed(d + "/sub/bad", bad, "Failed to read try " + std::to_string(t));
    if (t < tries) {
      EXPECT_EQ(env_.svc().fileTries(TS(bad)), t);
      EXPECT_EQ(statusOf(d + "/sub/bad"), YfsxCacheStatus_ToWarm);
    }
  }
  // Given up: COLD with the last reason; its directories COLD over it.
  auto given = env_.status(d + "/sub/bad");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(given->getCacheErrCode(), 13005);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(given->getCacheErrMsg())), "Gave up after 3 tries: Failed to read try 3");
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(given->getCacheErrJob())), *TaskRuleManipulator::jobName(*env_.tasks()[0]));
  for (const std::string& over : {d + "/sub", d}) {
    auto dir = env_.status(over);
    ASSERT_TRUE(dir) << over;
    EXPECT_EQ(dir->getCacheStatus(), YfsxCacheStatus_COLD) << over;
    EXPECT_EQ(dir->getCacheErrCode(), 13005) << over;
    EXPECT_EQ(dir->getCacheFailedFiles(), 1) << over;
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(dir->getCacheFailedFirst())), d + "/sub/bad") << over;
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(dir->getCacheErrJob())),
              std::string(YdoStrUtil::toPrint(given->getCacheErrJob())))
        << over;
  }
  EXPECT_EQ(env_.svc().fileTries(TS(bad)), 0);
  // The job ends; its walks send the failed file nothing more.
  EXPECT_EQ(scanForCommands(), 0u);
  EXPECT_TRUE(env_.tasks().empty());

  // A new job on the directory (likely launched within the first one's
  // second) tries it again, and only it; a try that caches clears the
  // failure and the directories' with it.
  store(d);
  ASSERT_EQ(scanForCommands(), 1u);
  EXPECT_EQ(statusOf(d + "/sub/bad"), YfsxCacheStatus_ToWarm);
  EXPECT_FALSE(env_.status(d + "/sub/bad")->hasCacheFailure());
  reportCached(d + "/sub/bad", bad, 1);
  EXPECT_EQ(statusOf(d + "/sub/bad"), YfsxCacheStatus_WARM);
  EXPECT_FALSE(env_.status(d + "/sub/bad")->hasCacheFailure());
  for (const std::string& over : {d + "/sub", d}) {
    EXPECT_EQ(statusOf(over), YfsxCacheStatus_WARM) << over;
    EXPECT_FALSE(env_.status(over)->hasCacheFailure()) << over;
  }
}

// A new leader, or a restarted namespace service, starts with no count in
// memory: it reads each file's tries from the store, so the file is still
// given up after the bound. What is stored goes with the file's end or its
// job's.
TEST_F(TaskScanTest, TriesCountOnAcrossANewLeaderAndGoWithTheirJob) {
  auto storedTries = [&] {
    YdoStringListPtr values;
    EXPECT_EQ(env_.filelets().svc().getTasks(TS("TaskTry_"), nullptr, values), 0);
    return values ? values->size() : 0u;
  };
  auto newLeader = [&] { ASSERT_EQ(env_.svc().prepareTransitionToActive(), 0); };
  const std::string d = "nimbo://bkt/lead";
  const std::string bad = file(d + "/bad", 8 * kMiB);
  const std::string late = file(d + "/late", 8 * kMiB);
  store(d);
  const int32_t tries = env_.svc().getFileMaxTries();
  ASSERT_EQ(tries, 3);
  ASSERT_EQ(scanForCommands(), 2u);
  reportFailed(d + "/late", late, "Failed to read late");
  for (int32_t t = 1; t <= tries; ++t) {
    if (t > 1) {
      ASSERT_EQ(scanForCommands(), t == 2 ? 2u : 1u) << "try " << t;
    }
    reportFailed(d + "/bad", bad, "Failed to read try " + std::to_string(t));
    if (t == 2) reportCached(d + "/late", late, 1);
    if (t < tries) {
      EXPECT_EQ(env_.svc().fileTries(TS(bad)), t);
      EXPECT_EQ(statusOf(d + "/bad"), YfsxCacheStatus_ToWarm);
      newLeader();
    }
  }
  auto given = env_.status(d + "/bad");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(given->getCacheErrMsg())),
            "Gave up after 3 tries: Failed to read try 3");
  EXPECT_EQ(statusOf(d + "/late"), YfsxCacheStatus_WARM);
  // The try of the file cached under the new leader stays until the job
  // ends; the scan that retires the job takes it away.
  EXPECT_EQ(storedTries(), 1u);
  for (int pass = 0; pass < 3 && !env_.tasks().empty(); ++pass) {
    env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  }
  EXPECT_TRUE(env_.tasks().empty());
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  EXPECT_EQ(storedTries(), 0u);
}

TEST_F(TaskScanTest, AFileTooLargeForBlockletIdsFailsAtOnceAndItsJobEnds) {
  // Such a size can only come from a store's listing; the scan neither
  // walks its blocklets nor sends a command.
  const std::string d = "nimbo://bkt/huge";
  file(d + "/f", INT64_MAX);
  const std::string ok = file(d + "/g", 8 * kMiB);
  store(d);
  ASSERT_EQ(scanForCommands(), 1u);
  auto failed = env_.status(d + "/f");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(failed->getCacheErrCode(), 13000);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(failed->getCacheErrMsg())),
            "File size 9223372036854775807 is beyond 18014398509481984");
  reportCached(d + "/g", ok, 1);
  EXPECT_EQ(statusOf(d), YfsxCacheStatus_COLD);
  EXPECT_EQ(env_.status(d)->getCacheErrCode(), 13000);
  EXPECT_EQ(scanForCommands(), 0u);
  EXPECT_TRUE(env_.tasks().empty());
}

TEST_F(TaskScanTest, AFileOwnJobEndsWhenTheFileIsGivenUp) {
  const std::string f = "nimbo://bkt/single";
  const std::string id = file(f, 8 * kMiB);
  store(f);
  YfsxNsHandleCtx ctx;
  auto inode = env_.status(f);
  ASSERT_EQ(scanForCommands(), 1u);
  auto sctx = std::make_shared<YfsxNsHandleCtx>();
  // Other code that knows the file cannot be cached gives it up at once.
  env_.svc().recordFileFailed(sctx, TS(f), TS(id), 14112, TS("Get backend path error"));
  ASSERT_TRUE(sctx->isOk()) << YdoStrUtil::toPrint(sctx->getErrMsg());
  EXPECT_EQ(statusOf(f), YfsxCacheStatus_COLD);
  EXPECT_EQ(env_.status(f)->getCacheErrCode(), 14112);
  EXPECT_EQ(scanForCommands(), 0u);
  EXPECT_TRUE(env_.tasks().empty());
}

TEST_F(TaskScanTest, ARegisteredAgainStorageGetsItsWaitingCommandsOnceMore) {
  const std::string d = "nimbo://bkt/again";
  const std::string a = file(d + "/a", 8 * kMiB);
  file(d + "/b", 8 * kMiB);
  store(d);
  ASSERT_EQ(scan(), 0);
  // Handed out, then lost with the restarted service.
  EXPECT_EQ(takeCommands(), 2u);
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(node_)), 2u);
  // Still queued ones are not doubled.
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(node_)), 2u);
  EXPECT_EQ(takeCommands(), 2u);
  reportCached(d + "/a", a, 1);
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(node_)), 1u);
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS("another")), 0u);
}

TEST_F(TaskScanTest, OneScanWalksTwoTasksAndTheReloadKeepsTheUnfinished) {
  // Two tasks walked in one scan; only the second completes.
  const std::string one = "nimbo://bkt/one";
  const std::string two = "nimbo://bkt/two";
  file(one + "/x", 8 * kMiB);
  const std::string y = file(two + "/y", 8 * kMiB);
  store(one);
  store(two);
  // Walk both jobs: first pass.
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(takeCommands(), 2u);
  reportCached(two + "/y", y, 1);
  EXPECT_EQ(statusOf(two), YfsxCacheStatus_WARM);
  // Second pass: the reload keeps "one", removes "two".
  ASSERT_EQ(scan(), 0);
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(*TaskRuleManipulator::getPath(env_.tasks()[0]->getRule()), one);
}

TEST_F(TaskScanTest, ProgressClimbsOnlyWithinTheTaskPath) {
  const std::string d = "nimbo://bkt/d";
  file(d + "/x", 8 * kMiB);
  file(d + "/e/f", 8 * kMiB);
  file(d + "/e/g", 8 * kMiB);
  file("nimbo://bkt/d2/x", 8 * kMiB);
  store(d);
  ASSERT_EQ(scan(), 0);
  auto tracker = env_.svc().getTracker();
  auto joined = [](const YdoStringListPtr& l) {
    return l ? *YdoStrUtil::joinStrings(l, ";") : std::string("<null>");
  };
  EXPECT_EQ(joined(tracker->getUpdatePaths(TS(d + "/e/f"))), "");
  EXPECT_EQ(joined(tracker->getUpdatePaths(TS(d + "/e/g"))), d + "/e");
  // Reported twice: the name is gone already, the empty parent is named again.
  EXPECT_EQ(joined(tracker->getUpdatePaths(TS(d + "/e/g"))), d + "/e");
  EXPECT_EQ(joined(tracker->getUpdatePaths(TS(d + "/x"))), d);
  // A sibling sharing the task path's text as a prefix belongs to no task.
  EXPECT_EQ(tracker->getUpdatePaths(TS("nimbo://bkt/d2/x")), nullptr);
  EXPECT_EQ(tracker->internalGetUpdatePaths(TS(""), TS(d + "/x")), nullptr);
}

TEST_F(TaskScanTest, IncompatibleStatusFailsTheTaskAndNotFinalizedFilesCountAsDone) {
  const std::string d = "nimbo://bkt/bad";
  file(d + "/hot", 8 * kMiB);
  store(d);
  YfsxNsHandleCtx ctx;
  env_.filelets().svc().onFileletSucceed(ctx, std::make_shared<YdoStringList>(YdoStringList{TS(d + "/hot")}),
                                         YfsxCachePolicy_MEM, YfsxCacheStatus_ToHot);
  ASSERT_TRUE(ctx.isOk());
  EXPECT_EQ(scan(), -1);
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(env_.tasks()[0]->getState(), YfsxTaskState_FAILED);
  EXPECT_EQ(takeCommands(), 0u);
  // A FAILED task at the start of a scan is skipped; scans keep going.
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(scan(), 0);

  // A file still being written passes and counts as done for its parent,
  // which ends settled but not cached.
  const std::string w = "nimbo://bkt/writing";
  file(w + "/open", 8 * kMiB, false);
  store(w);
  for (int i = 0; i < 4; ++i) (void)scan();
  EXPECT_EQ(statusOf(w + "/open"), YfsxCacheStatus_UNKNOWN);
  EXPECT_EQ(statusOf(w), YfsxCacheStatus_COLD);
}

// Names the store listed with blanks, "?" and "#" get their commands with
// the name as the store URL. (A path no store URL can be made for is
// refused when it is named; the scan records such a file failed for its job,
// as AFileOwnJobEndsWhenTheFileIsGivenUp shows for that record.)
TEST_F(TaskScanTest, AnyListedNameIsCached) {
  const std::string d = "nimbo://bkt/names";
  const std::vector<std::string> names = {d + "/a b", d + "/k?x y", d + "/c#1 2"};
  std::vector<std::string> ids;
  for (const auto& n : names) ids.push_back(file(n, 8 * kMiB));
  store(d);
  EXPECT_EQ(scan(), 0);
  size_t left = 0;
  auto commands = env_.svc().getCommandQueues()->take(node_, 100, left);
  ASSERT_TRUE(commands);
  std::set<std::string> backends;
  for (const auto& c : *commands) {
    auto params = c->getParams();
    ASSERT_TRUE(params && params->getStrings() && params->getStrings()->size() > 4);
    backends.insert(*params->getStrings()->at(4));
  }
  EXPECT_EQ(backends, std::set<std::string>(names.begin(), names.end()));
  for (size_t i = 0; i < names.size(); ++i) reportCached(names[i], ids[i], 1);
  EXPECT_EQ(statusOf(d), YfsxCacheStatus_WARM);
  EXPECT_EQ(scan(), 0);
  EXPECT_TRUE(env_.tasks().empty());
}

TEST_F(TaskScanTest, ReloadDropsTasksWhosePathIsGone) {
  file("nimbo://bkt/A/f", 8 * kMiB);
  file("nimbo://bkt/B/f", 8 * kMiB);
  file("nimbo://bkt/C/f", 8 * kMiB);
  store("nimbo://bkt/A");
  store("nimbo://bkt/B");
  store("nimbo://bkt/C");
  YfsxNsHandleCtx ctx;
  env_.filelets().svc().removeFilelet(ctx, TS("nimbo://bkt/B"), true);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  auto sctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().getTracker()->prepareAvailableTasks(sctx);
  EXPECT_TRUE(sctx->isOk());
  EXPECT_EQ(env_.svc().getTracker()->getTaskListSize(), 2u);
  std::vector<std::string> left;
  for (const auto& t : env_.tasks()) left.push_back(*TaskRuleManipulator::getPath(t->getRule()));
  EXPECT_EQ(left, (std::vector<std::string>{"nimbo://bkt/A", "nimbo://bkt/C"}));
}

// The scan writes the transient status of what it walked only where the
// entry is still as it read it: a result that landed in between (the file
// WARM, its job record then removed) must not be undone, or the file would
// stay ToWarm with nothing left to finish it; nor a give-up that kept the
// status it was read in (an in-memory job's file left WARM with 13012), or
// the job's own commands would cache the file over the failure that ended
// the job.
TEST_F(TaskScanTest, StatusUpdatesSkipEntriesChangedSinceTheWalkReadThem) {
  const std::string d = "nimbo://bkt/cas";
  file(d + "/same", 8 * kMiB);
  file(d + "/landed", 8 * kMiB);
  file(d + "/replaced", 8 * kMiB);
  const std::string gaveUpId = file(d + "/gaveUp", 8 * kMiB);
  auto walked = [&](const std::string& name) {
    auto inode = env_.status(d + "/" + name);
    EXPECT_TRUE(inode);
    return inode;
  };
  auto same = walked("same"), landed = walked("landed"), replaced = walked("replaced"),
       gaveUp = walked("gaveUp");
  const YfsxCacheStatus read = same->getCacheStatus();
  ASSERT_NE(read, YfsxCacheStatus_ToWarm);
  // What happened after the walk read them.
  std::vector<YfsxNsFileletService::StatusUpdate> finish{{walked("landed"), read}};
  finish[0].inode->setCacheStatus(YfsxCacheStatus_WARM);
  YfsxNsHandleCtx ctx;
  env_.filelets().svc().batchUpdateFilelets(ctx, TS(d), finish);
  ASSERT_TRUE(ctx.isOk());
  ASSERT_EQ(statusOf(d + "/landed"), YfsxCacheStatus_WARM);
  replaced->setId(TS("1"));
  ASSERT_TRUE(env_.filelets().svc().recordCacheFailure(ctx, TS(d + "/gaveUp"), TS(gaveUpId), 13012,
                                                       TS("did not stay in memory"), TS("job@1"), read));

  std::vector<YfsxNsFileletService::StatusUpdate> updates;
  for (const auto& inode : {same, landed, replaced, gaveUp}) {
    inode->setCacheStatus(YfsxCacheStatus_ToWarm);
    updates.push_back({inode, read});
  }
  env_.filelets().svc().batchUpdateFilelets(ctx, TS(d), updates);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  EXPECT_FALSE(updates[0].skipped);
  EXPECT_EQ(statusOf(d + "/same"), YfsxCacheStatus_ToWarm);
  EXPECT_TRUE(updates[1].skipped);
  EXPECT_EQ(statusOf(d + "/landed"), YfsxCacheStatus_WARM);
  EXPECT_TRUE(updates[2].skipped);
  EXPECT_EQ(statusOf(d + "/replaced"), read);
  EXPECT_TRUE(updates[3].skipped);
  auto failed = env_.status(d + "/gaveUp");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->getCacheStatus(), read);
  EXPECT_EQ(failed->getCacheErrCode(), 13012);
}

// A file its job gives up after the scan set it ToWarm, before the scan
// hands out its commands, gets none: its job may have ended with that
// failure, and a command's result would cache the file over it.
TEST_F(TaskScanTest, AFileGivenUpBeforeItsCommandsAreBuiltGetsNone) {
  const std::string d = "nimbo://bkt/late";
  const std::string id = file(d + "/f", 8 * kMiB);
  auto walked = env_.status(d + "/f");
  ASSERT_TRUE(walked);
  std::vector<YfsxNsFileletService::StatusUpdate> updates{{walked, walked->getCacheStatus()}};
  walked->setCacheStatus(YfsxCacheStatus_ToWarm);
  YfsxNsHandleCtx ctx;
  env_.filelets().svc().batchUpdateFilelets(ctx, TS(d), updates);
  ASSERT_TRUE(ctx.isOk());
  ASSERT_EQ(statusOf(d + "/f"), YfsxCacheStatus_ToWarm);
  ASSERT_TRUE(env_.filelets().svc().recordCacheFailure(ctx, TS(d + "/f"), TS(id), 13011, TS("Timed out"),
                                                       TS("job@1"), YfsxCacheStatus_COLD));
  auto sctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().getTracker()->prepareBlockletTasks(sctx, {YfsxTaskType_CACHE_TASK}, {YfsxCachePolicy_DISK},
                                                {walked});
  EXPECT_TRUE(sctx->isOk());
  EXPECT_EQ(takeCommands(), 0u);
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(id)));
  EXPECT_EQ(statusOf(d + "/f"), YfsxCacheStatus_COLD);
}

// The reload's own status lookup can find a cached file changed under it:
// the sync gives the path a new entry and removes the job that had ended
// with the old content. The record the reload read before must not take the
// new entry up again (it would stay ToWarm, refusing every new job, with no
// record left to finish it).
TEST(TaskReloadSyncTest, AJobEndedByTheReloadsOwnSyncIsNotTakenUpAgain) {
  ScopedTempDir under;
  const std::string local = under.path() + "/f";
  std::ofstream(local) << std::string(100, 'a');
  TaskServiceEnv env("namespace.mount.local.roots = " + under.path() + "\n", "always");
  ASSERT_TRUE(env.inited());
  env.filelets().root()->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
  env.filelets().svc().start();
  const std::string node = env.addNode("ha");
  const std::string uri = "local://" + local;
  auto before = env.status(uri);
  ASSERT_TRUE(before);
  const std::string id = YdoStrUtil::toPrint(before->getId());
  YfsxNsHandleCtx ctx;
  env.svc().storeTask(ctx, TS(uri), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  auto sctx = std::make_shared<YfsxNsHandleCtx>();
  env.svc().prepareFilelets(sctx);
  size_t left = 0;
  auto sent = env.svc().getCommandQueues()->take(node, 100, left);
  ASSERT_TRUE(sent && sent->size() == 1u);
  YfsxCacheCmdletResult r;
  r.setNodeAddress(TS("ha:6101"));
  r.setStartBlockletId(TS(id + "-0"));
  r.setFullPath(TS(uri));
  r.setFileId(TS(id));
  r.setSize(100);
  r.setBlockletIdx(0);
  r.setPartitionId(1);
  env.svc().onCacheSucceed(sctx, YfsxCmdletResultProto::fromData(r.encode()->encode()));
  ASSERT_EQ(env.status(uri)->getCacheStatus(), YfsxCacheStatus_WARM);
  ASSERT_EQ(env.tasks().size(), 1u);

  // Changed before the reload reads the record's path.
  std::ofstream(local) << std::string(200, 'b');
  auto tracker = env.svc().getTracker();
  tracker->prepareAvailableTasks(sctx);
  EXPECT_TRUE(sctx->isOk());
  EXPECT_EQ(tracker->getTaskListSize(), 0u);
  EXPECT_TRUE(env.tasks().empty());
  auto after = env.status(uri);
  ASSERT_TRUE(after);
  EXPECT_NE(YdoStrUtil::toPrint(after->getId()), id);
  EXPECT_EQ(after->getSize(), 200);
  // The next scans leave the new entry alone; a new job may start at once.
  EXPECT_EQ(tracker->prepareFileletTasks(sctx), 0);
  EXPECT_NE(env.status(uri)->getCacheStatus(), YfsxCacheStatus_ToWarm);
  EXPECT_EQ(env.svc().getCommandQueues()->take(node, 100, left), nullptr);
}

// A job whose walk needs a place of the under-storage that does not answer
// (the status of a directory below its path, there) counts a failed try of
// that directory at each scan and gives it up after the bound with that
// reason: the directory and the job's path read COLD with 13018 naming the
// place, and the job ends. A job over another place is worked on meanwhile.
TEST(TaskScanHungPlaceTest, AJobOverAHungPlaceGivesItUpWithTheReasonAndEnds) {
  ScopedTempDir ok;
  ScopedTempDir hung("/dev/shm");
  for (const auto& file : {hung.sub("job/sub/f"), ok.sub("job/f")}) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << std::string(100, 'a');
  }
  TaskServiceEnv env("namespace.mount.local.roots = " + hung.path() + "," + ok.path() + "\n", "once");
  ASSERT_TRUE(env.inited());
  auto manager = std::make_shared<YfsxFileStoreManager>("server");
  YfsxStoreGate::Options bounds;
  bounds.hungAfter = std::chrono::milliseconds(200);
  manager->setGate(std::make_shared<YfsxStoreGate>(bounds));
  env.filelets().root()->setFileStoreManager(manager);
  const std::string hungJob = "local://" + hung.sub("job");
  const std::string sub = hungJob + "/sub";
  const std::string okJob = "local://" + ok.sub("job");
  const YfsxStorePlace place = manager->placeOf(hungJob);
  if (place.key == manager->placeOf(okJob).key) {
    GTEST_SKIP() << "/dev/shm and " << ok.path() << " are one file system here";
  }
  env.filelets().svc().start();
  const std::string node = env.addNode("ha");
  // The namespace took both paths up (their entries and direct children).
  for (const auto& job : {hungJob, okJob}) {
    ASSERT_TRUE(env.status(job)) << job;
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoListPtr children;
    env.filelets().svc().listStatus(ctx, TS(job), false, children, false);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  // Then the place stops answering.
  YfsxHeldPlace held(manager->gate(), place);
  ASSERT_TRUE(held.hold());
  for (const auto& job : {hungJob, okJob}) {
    YfsxNsHandleCtx ctx;
    env.svc().storeTask(ctx, TS(job), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk()) << job << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
  }

  auto stored = [&](const std::string& uri) {
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoListPtr chain;
    auto inode = env.filelets().svc().getInternalInfo(ctx, YfsxResolvedPathInfo(uri), chain);
    return ctx.isOk() && inode && !inode->isEmpty() ? inode : nullptr;
  };
  auto hungJobEnded = [&] {
    for (const auto& record : env.tasks()) {
      if (*TaskRuleManipulator::getPath(record->getRule()) == hungJob &&
          record->getState() == YfsxTaskState_PROGRESSING) {
        return false;
      }
    }
    return true;
  };
  auto givenUp = [&] {
    auto entry = stored(sub);
    return entry && entry->hasCacheFailure();
  };
  const int32_t tries = env.svc().getFileMaxTries();
  for (int scans = 0; scans < 10 * tries && !(givenUp() && hungJobEnded()); ++scans) {
    env.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  }
  auto dir = stored(sub);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(dir->getCacheErrCode(), YfsxNsErrorCode::kPlaceNotAnswering);
  const std::string why = YdoStrUtil::toPrint(dir->getCacheErrMsg());
  EXPECT_EQ(why.rfind("Gave up after " + std::to_string(tries) + " tries: ", 0), 0u) << why;
  EXPECT_NE(why.find(place.name), std::string::npos) << why;
  auto top = stored(hungJob);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(top->getCacheErrCode(), YfsxNsErrorCode::kPlaceNotAnswering);
  EXPECT_EQ(YdoStrUtil::toPrint(top->cacheFailureText()), "1 file not cached, first " + sub + ": " + why);
  EXPECT_TRUE(hungJobEnded());
  // The other job's file got its command.
  size_t left = 0;
  auto sent = env.svc().getCommandQueues()->take(node, 100, left);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  held.release();
}

// A job the scan read before its record was rewritten (a rename that the
// record followed) is not written back over the rewrite: the scan reads the
// list again and works the job where its record now points.
TEST(TaskScanRewrittenTest, ARecordRewrittenSinceTheReloadIsNotWrittenBack) {
  TaskServiceEnv env("namespace.tasklet.batch.size = 1\n");
  ASSERT_TRUE(env.inited());
  const std::string node = env.addNode("ha");
  const std::string one = "nimbo://bkt/one";
  const std::string two = "nimbo://bkt/two";
  const std::string moved = "nimbo://bkt/moved";
  const std::string x = env.createFile(one + "/x", 8 * kMiB, true);
  env.createFile(two + "/z", 8 * kMiB, true);
  const std::string movedZ = env.createFile(moved + "/z", 8 * kMiB, true);
  for (const auto& path : {one, two}) {
    YfsxNsHandleCtx ctx;
    env.svc().storeTask(ctx, TS(path), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  auto tracker = env.svc().getTracker();
  auto sctx = std::make_shared<YfsxNsHandleCtx>();
  // One entry a scan: the first scan reads both jobs and walks only "one".
  ASSERT_EQ(tracker->prepareFileletTasks(sctx), 0);
  ASSERT_EQ(tracker->getTaskListSize(), 2u);

  std::shared_ptr<YfsxTaskInfoProto> record;
  for (const auto& r : env.tasks()) {
    if (*TaskRuleManipulator::getPath(r->getRule()) == two) record = r;
  }
  ASSERT_TRUE(record);
  ASSERT_EQ(record->getState(), YfsxTaskState_INITIALIZED);
  auto rule = TaskRuleManipulator::setPath(record->getRule(), TS(moved));
  ASSERT_TRUE(rule);
  record->setRuleData(rule->encode());
  record->setState(YfsxTaskState_PROGRESSING);
  ASSERT_EQ(env.filelets().svc().updateTaskInfo(record->encode()), 0);

  // "one" ends; the scans go on to the other job.
  std::set<std::string> sent;
  for (int i = 0; i < 12 && !sent.contains(movedZ); ++i) {
    ASSERT_EQ(tracker->prepareFileletTasks(sctx), 0);
    size_t left = 0;
    auto list = env.svc().getCommandQueues()->take(node, 100, left);
    for (const auto& c : list ? *list : YfsxNsCommandQueues::CommandList()) {
      auto params = c->getParams();
      ASSERT_TRUE(params && params->getStrings() && params->getStrings()->size() > 4);
      const std::string path = *params->getStrings()->at(4);
      sent.insert(path == one + "/x" ? x : (path == moved + "/z" ? movedZ : path));
      if (path == one + "/x") {
        YfsxCacheCmdletResult r;
        r.setNodeAddress(TS("ha:6101"));
        r.setStartBlockletId(TS(x + "-0"));
        r.setFullPath(TS(path));
        r.setFileId(TS(x));
        r.setSize(8 * kMiB);
        r.setBlockletIdx(0);
        r.setPartitionId(1);
        env.svc().onCacheSucceed(sctx, YfsxCmdletResultProto::fromData(r.encode()->encode()));
        ASSERT_TRUE(sctx->isOk());
      }
    }
  }
  EXPECT_TRUE(sent.contains(movedZ));
  EXPECT_FALSE(sent.contains(two + "/z"));
  for (const auto& r : env.tasks()) {
    EXPECT_NE(*TaskRuleManipulator::getPath(r->getRule()), two);
  }
}

// A job over one file of one blocklet with two storage services, "ha" and
// "hb"; the in-flight map's clock is the test's.
class TaskScanLostCommandsTest : public ::testing::Test {
 protected:
  static YfsxNsTaskService::Settings clockAt(int64_t* now) {
    YfsxNsTaskService::Settings settings;
    settings.tracker.clock = [now] { return *now; };
    return settings;
  }
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    nodes_ = {env_.addNode("ha"), env_.addNode("hb")};
    env_.createFile(kFile, 8 * kMiB, true);
    YfsxNsHandleCtx ctx;
    env_.svc().storeTask(ctx, TS("nimbo://bkt/lost"), YfsxCachePolicy_DISK,
                         YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk());
  }
  // One scan; the storage service whose queue got the file's one command
  // ("" when none did).
  std::string scan() {
    EXPECT_EQ(env_.svc().getTracker()->prepareFileletTasks(std::make_shared<YfsxNsHandleCtx>()), 0);
    std::string to;
    for (const auto& node : nodes_) {
      size_t left = 0;
      auto list = env_.svc().getCommandQueues()->take(node, 1000, left);
      if (!list) continue;
      EXPECT_EQ(list->size(), 1u) << node;
      EXPECT_TRUE(to.empty()) << "sent to " << to << " and " << node;
      to = node;
      EXPECT_TRUE(sent_.decode(list->front())) << node;
    }
    return to;
  }
  std::shared_ptr<YfsxNode> node(const std::string& id) {
    const auto all = env_.nodes().getNodes();
    for (const auto& n : *all) {
      if (YdoStrUtil::toPrint(n->getStorageId()) == id) return n;
    }
    return nullptr;
  }
  YdoStringPtr fileId() { return env_.status(kFile)->getId(); }
  // The report of the file's one blocklet cached by storage service `id`.
  void report(const std::string& id) {
    env_.reportCached(id == nodes_[0] ? "ha" : "hb", kFile, YdoStrUtil::toPrint(fileId()), 1);
  }
  // Storage service `id` refuses the file's command at once with `code`.
  void refuse(const std::string& id, int32_t code, const std::string& why) {
    const std::string file = YdoStrUtil::toPrint(fileId());
    YfsxCacheCmdletResult r;
    r.setNodeAddress(TS(std::string(id == nodes_[0] ? "ha" : "hb") + ":6101"));
    r.setStartBlockletId(TS(file + "-0"));
    r.setFullPath(TS(kFile));
    r.setFileId(TS(file));
    r.setSize(8 * kMiB);
    r.setFailure(code, TS(why));
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    EXPECT_TRUE(
        env_.svc().onCacheSucceed(ctx, YfsxCmdletResultProto::fromData(r.encode()->encode())));
    EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  }

  static constexpr const char* kFile = "nimbo://bkt/lost/f";
  // The command the last scan queued.
  YfsxCacheCmdlet sent_;
  int64_t now_ = 1000;
  TaskServiceEnv env_{"namespace.tasklet.timeout = 30\n", "never", clockAt(&now_)};
  std::vector<std::string> nodes_;
};

// Commands whose results never come back (a lost heartbeat reply, a hung
// storage service) expire: each expiry is a failed try, the next command
// goes to the other storage service, and after the last try the file is
// given up with the time-out as its reason and its job ends.
TEST_F(TaskScanLostCommandsTest, ExpiredCommandsCountAsTriesUntilTheFileIsGivenUp) {
  const int32_t tries = env_.svc().getFileMaxTries();
  ASSERT_EQ(tries, 3);
  std::vector<std::string> sent;
  for (int32_t pass = 0; pass < tries; ++pass) {
    sent.push_back(scan());
    ASSERT_FALSE(sent.back().empty()) << "pass " << pass;
    EXPECT_EQ(env_.svc().fileTries(fileId()), pass) << "pass " << pass;
    EXPECT_EQ(env_.status(kFile)->getCacheStatus(), YfsxCacheStatus_ToWarm);
    // Not expired at the bound itself.
    now_ += 30;
    EXPECT_EQ(scan(), "") << "pass " << pass;
    now_ += 1;
  }
  EXPECT_NE(sent[0], sent[1]);
  EXPECT_EQ(scan(), "");
  auto given = env_.status(kFile);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(given->getCacheErrCode(), YfsxNsErrorCode::kCommandTimedOut);
  const std::string why = YdoStrUtil::toPrint(given->getCacheErrMsg());
  EXPECT_EQ(why, "Gave up after 3 tries: Timed out after 30 s on " +
                     std::string(sent.back() == nodes_[0] ? "ha" : "hb") + ":6101");
  for (int pass = 0; pass < 3 && !env_.tasks().empty(); ++pass) EXPECT_EQ(scan(), "");
  EXPECT_TRUE(env_.tasks().empty());
}

// A command refused at once because reads at the file's place hang (13017
// from a storage service, or 13018) spends no more of the file's tries than
// one that timed out: each refusal counts a try, and the file goes out
// again only once the time-out has passed since the refused command went
// out, to the other storage service. The last refusal gives it up with its
// reason, within the job's bound.
TEST_F(TaskScanLostCommandsTest, ARefusedCommandGoesOutAgainAtThePaceOfATimeOut) {
  const int64_t start = now_;
  const std::string hung =
      "Reads from the under-storage at the file system at /mnt/x have not returned";
  std::vector<std::string> sentTo;
  for (const int32_t code : {13017, 13018, 13017}) {
    const std::string to = scan();
    ASSERT_FALSE(to.empty()) << "at " << now_ - start << " s";
    sentTo.push_back(to);
    const int64_t sent = now_;
    now_ += 1;
    refuse(to, code, hung);
    EXPECT_EQ(scan(), "") << "at " << now_ - start << " s";
    now_ = sent + 29;
    EXPECT_EQ(scan(), "") << "at " << now_ - start << " s";
    now_ = sent + 30;
  }
  EXPECT_EQ(scan(), "");
  EXPECT_NE(sentTo[0], sentTo[1]);
  auto given = env_.status(kFile);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(given->getCacheErrCode(), 13017);
  EXPECT_EQ(YdoStrUtil::toPrint(given->getCacheErrMsg()), "Gave up after 3 tries: " + hung);
  EXPECT_LE(now_ - start, 3 * 30);
  for (int pass = 0; pass < 3 && !env_.tasks().empty(); ++pass) EXPECT_EQ(scan(), "");
  EXPECT_TRUE(env_.tasks().empty());
}

// A report that comes after its command expired still caches the file while
// the file is being cached; a report of the re-sent command after that
// changes no record, and its storage service is told to drop that copy.
TEST_F(TaskScanLostCommandsTest, AReportAfterItsCommandExpiredStillCounts) {
  const std::string first = scan();
  now_ += 31;
  const std::string second = scan();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(env_.svc().fileTries(fileId()), 1);
  report(first);
  EXPECT_EQ(env_.status(kFile)->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(env_.svc().fileTries(fileId()), 0);
  const std::string blocklet = std::string(YdoStrUtil::toPrint(fileId())) + "-0";
  EXPECT_EQ(YdoStrUtil::toPrint(env_.blocklet(blocklet)->getLocations()), first + "#1");
  report(second);
  EXPECT_EQ(env_.status(kFile)->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(YdoStrUtil::toPrint(env_.blocklet(blocklet)->getLocations()), first + "#1");
  if (first != second) {
    size_t left = 0;
    auto drop = env_.svc().getCommandQueues()->take(second, 10, left);
    ASSERT_TRUE(drop);
    ASSERT_EQ(drop->size(), 1u);
    EXPECT_EQ((*drop)[0]->getCmd(), YfsxCmdletType_Uncache);
  }
  EXPECT_EQ(scan(), "");
}

// Each try's command carries a new attempt (also where it goes to the
// storage service that lost the one before, when both did): the storage
// service carries it out beside a stuck earlier one. Queued again for a
// storage service that registered again, it keeps its attempt.
TEST_F(TaskScanLostCommandsTest, EachTryCarriesANewAttemptAndARequeueKeepsIt) {
  std::set<int64_t> attempts;
  for (int pass = 0; pass < 3; ++pass) {
    const std::string to = scan();
    ASSERT_FALSE(to.empty()) << "pass " << pass;
    const int64_t attempt = sent_.getAttempt();
    EXPECT_NE(attempt, 0);
    EXPECT_TRUE(attempts.insert(attempt).second) << "pass " << pass << " attempt " << attempt;
    EXPECT_EQ(env_.svc().requeueCommandsOf(TS(to)), 1u);
    size_t left = 0;
    auto again = env_.svc().getCommandQueues()->take(to, 10, left);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    YfsxCacheCmdlet copy;
    ASSERT_TRUE(copy.decode(again->front()));
    EXPECT_EQ(copy.getAttempt(), attempt);
    now_ += 31;
  }
}

// A storage service whose heartbeats stopped loses its commands at the next
// scan: they go to the other one at once, counting a try.
TEST_F(TaskScanLostCommandsTest, CommandsOfAnOfflineStorageServiceGoElsewhereAtOnce) {
  const std::string first = scan();
  ASSERT_FALSE(first.empty());
  node(first)->setLastContactTime(YfsxRecordUtil::nowSeconds() -
                                  YfsxRecordUtil::storageOfflineSeconds());
  const std::string second = scan();
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(env_.svc().fileTries(fileId()), 1);
  EXPECT_EQ(env_.status(kFile)->getCacheStatus(), YfsxCacheStatus_ToWarm);
}

TEST(TaskPathsTest, BoundariesParentsAndNames) {
  EXPECT_TRUE(yfsxPathWithin("nimbo://b/dir", "nimbo://b/dir"));
  EXPECT_TRUE(yfsxPathWithin("nimbo://b/dir", "nimbo://b/dir/x"));
  EXPECT_FALSE(yfsxPathWithin("nimbo://b/dir", "nimbo://b/dir2/x"));
  EXPECT_TRUE(yfsxPathWithin("nimbo://b/", "nimbo://b/x"));
  EXPECT_FALSE(yfsxPathWithin("", "nimbo://b/x"));
  EXPECT_EQ(yfsxNormalTaskPath("nimbo://b/dir//"), "nimbo://b/dir");
  EXPECT_EQ(yfsxNormalTaskPath("nimbo://b/"), "nimbo://b/");
  EXPECT_EQ(yfsxParentPath("nimbo://b/x"), "nimbo://b/");
  EXPECT_EQ(yfsxParentPath("nimbo://b/d/x/"), "nimbo://b/d");
  EXPECT_EQ(yfsxLastSection("nimbo://b/d/x/"), "x");
  EXPECT_EQ(yfsxRootPath("nimbo://b:9/d/x"), "nimbo://b:9/");
}

}  // namespace

// A file its job lost after it finished, and loads again, holds the
// directories that finished with it until it finishes again: a sibling's
// result meanwhile finishes none of them.
TEST(UnfinishedFileletsTest, AFileReopenedAfterItFinishedHoldsItsDirectoriesUntilItFinishesAgain) {
  const std::string task = "local:///t";
  const auto names = [](std::initializer_list<const char*> list) {
    YdoStringList out;
    for (const char* n : list) out.push_back(std::make_shared<std::string>(n));
    return out;
  };
  const auto joined = [](const YdoStringListPtr& dirs) {
    if (!dirs) return std::string("<null>");
    std::string out;
    for (const auto& d : *dirs) out += (out.empty() ? "" : ",") + *d;
    return out;
  };
  YfsxNsUnfinishedFilelets u;
  u.ensureTask(task);
  u.addChildren(task, task, names({"a", "d"}));
  u.addChildren(task, task + "/d", names({"x", "y"}));
  EXPECT_EQ(joined(u.finish(task, "local:///", task + "/d", "x")), "");
  // x lost while y is still under way: d waits for both.
  u.reopen(task, task + "/d", "x");
  EXPECT_EQ(joined(u.finish(task, "local:///", task + "/d", "y")), "");
  EXPECT_EQ(u.childrenLeft(task, task + "/d"), 1);
  EXPECT_EQ(joined(u.finish(task, "local:///", task + "/d", "x")), task + "/d");
  EXPECT_EQ(u.childrenLeft(task, task), 1);
  // y lost after d finished: d and the task wait for it again.
  u.reopen(task, task + "/d", "y");
  EXPECT_EQ(u.childrenLeft(task, task), 2);
  EXPECT_EQ(joined(u.finish(task, "local:///", task, "a")), "");
  EXPECT_EQ(joined(u.finish(task, "local:///", task + "/d", "y")), task + "/d," + task);
  // Nothing for a directory never listed, or another task.
  u.reopen(task, task + "/e", "z");
  u.reopen("local:///other", "local:///other", "z");
  EXPECT_EQ(u.childrenLeft(task, task + "/e"), -1);
  EXPECT_FALSE(u.hasTask("local:///other"));
}
