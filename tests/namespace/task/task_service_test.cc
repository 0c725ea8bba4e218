// Task service: storing jobs, task records of the filelet service, command
// delivery to heartbeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "namespace/filelet/task_rule.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"

namespace {

// Queues `n` uncache commands for `storageId` (ids 1-0 ... 1-(n-1)).
void queueCommands(YfsxNsTaskService& svc, const std::string& storageId, int n) {
  for (int i = 0; i < n; ++i) {
    YfsxUncacheCmdlet c(TS("1-" + std::to_string(i)), TS("h1:6101"));
    c.setFullPath(TS("/a"));
    c.setBackendPath(TS("/a"));
    c.setFileId(TS("1"));
    svc.getCommandQueues()->append(storageId, c.encode());
  }
}

std::string idOf(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  YfsxUncacheCmdlet c;
  EXPECT_TRUE(c.decode(YfsxBatchTaskProto::fromData(record->encode())));
  return YdoStrUtil::toStrAllowingEmtpy(c.getId());
}

TEST(TaskServiceTest, HeartbeatsTakeBoundedBatchesInQueueOrder) {
  TaskServiceEnv env;
  ASSERT_TRUE(env.inited());
  EXPECT_EQ(env.svc().getBatchSizePerNode(), 500);
  queueCommands(env.svc(), "5", 1200);
  // Before the first completed scan, nothing is handed out.
  EXPECT_EQ(env.svc().getTasks(TS("5")), nullptr);
  env.svc().setPrepared(true);
  std::vector<size_t> sizes;
  std::vector<std::string> firsts;
  while (auto batch = env.svc().getTasks(TS("5"))) {
    sizes.push_back(batch->size());
    firsts.push_back(idOf(batch->front()));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 200}));
  EXPECT_EQ(firsts, (std::vector<std::string>{"1-0", "1-500", "1-1000"}));
  EXPECT_FALSE(env.svc().getCommandQueues()->contains("5"));

  // Exactly one batch: handed over whole and the queue disappears.
  queueCommands(env.svc(), "5", 500);
  auto whole = env.svc().getTasks(TS("5"));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->size(), 500u);
  EXPECT_FALSE(env.svc().getCommandQueues()->contains("5"));
  // A node never given a command, and a scan in progress.
  EXPECT_EQ(env.svc().getTasks(TS("10")), nullptr);
  queueCommands(env.svc(), "5", 3);
  env.svc().setPrepared(false);
  EXPECT_EQ(env.svc().getTasks(TS("5")), nullptr);
  EXPECT_EQ(env.svc().getCommandQueues()->size("5"), 3u);
}

TEST(TaskServiceTest, NonPositiveBatchSizeFallsBackToDefault) {
  for (const char* value : {"0", "-3"}) {
    TaskServiceEnv env(std::string("namespace.tasklet.blocklet.batch.size = ") + value + "\n");
    ASSERT_TRUE(env.inited());
    EXPECT_EQ(env.svc().getBatchSizePerNode(), 500) << value;
  }
  TaskServiceEnv small("namespace.tasklet.blocklet.batch.size = 2\n");
  queueCommands(small.svc(), "5", 3);
  small.svc().setPrepared(true);
  EXPECT_EQ(small.svc().getTasks(TS("5"))->size(), 2u);
  EXPECT_EQ(small.svc().getTasks(TS("5"))->size(), 1u);
}

TEST(TaskServiceTest, TransitionToActiveStartsANewTrackerAndKeepsQueues) {
  TaskServiceEnv env;
  auto batch = std::make_shared<YfsxBlockletTaskMap>();
  batch->insert(TS("7-0"), std::make_shared<CacheTaskInfo>(TS("7-0")));
  ASSERT_EQ(env.svc().getTracker()->appendBlockletTask(batch), 0);
  queueCommands(env.svc(), "5", 2);
  auto old = env.svc().getTracker();
  EXPECT_EQ(env.svc().prepareTransitionToActive(), 0);
  EXPECT_NE(env.svc().getTracker(), old);
  EXPECT_FALSE(env.svc().getTracker()->containsBlockletTask(TS("7-0")));
  env.svc().setPrepared(true);
  EXPECT_EQ(env.svc().getTasks(TS("5"))->size(), 2u);
}

TEST(TaskServiceTest, StoreTaskWritesTheRecordAndRequestsARefresh) {
  TaskServiceEnv env;
  auto id = env.createFile("nimbo://bkt/a/f", 10);
  env.svc().getTracker()->setRefresh(false);
  YfsxNsHandleCtx ctx;
  env.svc().storeTask(ctx, TS("nimbo://bkt/a/f"), YfsxCachePolicy_MEM_PIN, YfsxTaskType_CACHE_TASK);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  EXPECT_TRUE(env.svc().getTracker()->getRefresh());
  auto tasks = env.tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(*tasks[0]->getId(), id);
  EXPECT_EQ(tasks[0]->getState(), YfsxTaskState_INITIALIZED);
  auto launched = *tasks[0]->getLaunchedTime();
  EXPECT_EQ(launched.size(), 25u);
  EXPECT_EQ(launched.back(), '\n');
  EXPECT_EQ(tasks[0]->getDesc(), nullptr);
  EXPECT_EQ(*TaskRuleManipulator::getPath(tasks[0]->getRule()), "nimbo://bkt/a/f");
  EXPECT_EQ(TaskRuleManipulator::getCachePolicy(tasks[0]->getRule()), YfsxCachePolicy_MEM_PIN);
  EXPECT_EQ(tasks[0]->getRule()->getTaskType(), YfsxTaskType_CACHE_TASK);
  // The stored entry is not marked by storing.
  EXPECT_EQ(env.status("nimbo://bkt/a/f")->getCacheStatus(), YfsxCacheStatus_UNKNOWN);

  // A second task for the same path replaces the first (same key).
  env.svc().storeTask(ctx, TS("nimbo://bkt/a/f"), YfsxCachePolicy_NONE, YfsxTaskType_UNCACHE_TASK);
  ASSERT_TRUE(ctx.isOk());
  tasks = env.tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->getRule()->getTaskType(), YfsxTaskType_UNCACHE_TASK);
}

TEST(TaskServiceTest, StoreTaskFailuresWriteNothing) {
  TaskServiceEnv env;
  env.createFile("nimbo://bkt/a/f", 10);
  struct Case {
    const char* name;
    const char* path;
    YfsxTaskType type;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"missing path", "nimbo://bkt/a/none", YfsxTaskType_CACHE_TASK, 13001},
      {"upload type", "nimbo://bkt/a/f", YfsxTaskType_UPLOAD_TASK, -1},
      {"unknown type", "nimbo://bkt/a/f", YfsxTaskType_UNKNOWN_TASK, -1},
  };
  for (const auto& c : cases) {
    env.svc().getTracker()->setRefresh(false);
    YfsxNsHandleCtx ctx;
    env.svc().storeTask(ctx, TS(c.path), YfsxCachePolicy_DISK, c.type);
    EXPECT_EQ(ctx.getErrCode(), c.code) << c.name;
    if (c.code == -1) {
      EXPECT_EQ(*ctx.getErrMsg(), "Unknown task type") << c.name;
    }
    EXPECT_FALSE(env.svc().getTracker()->getRefresh()) << c.name;
    EXPECT_TRUE(env.tasks().empty()) << c.name;
  }
}

}  // namespace
