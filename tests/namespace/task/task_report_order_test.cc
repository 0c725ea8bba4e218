// Reports, scans and a new leader interleaved in a set order, over real
// filelet, blocklet and system-manager services: whatever the order, a
// file reads cached only while every blocklet has a recorded location, and
// every copy a storage service reports is recorded or told to go.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/task/details/blocklet_service_access.h"
#include "service/record_util.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int32_t kBlocklets = 3;

// The blocklet records as the task service reads them; `afterLocatedCheck`
// runs once, right after the next whole-file location check, and
// `afterRecordsRead` right after the next read of a file's records.
class SeamBlocklets : public YfsxNsTaskBlocklets {
 public:
  void setReal(std::shared_ptr<YfsxNsTaskBlocklets> real) { real_ = std::move(real); }

  std::shared_ptr<YfsxBlockletGroupProto> getBlockGroupStorageId(YfsxNsHandleCtx& ctx,
                                                                 const YdoStringPtr& fileId,
                                                                 int64_t offset, int64_t length,
                                                                 int64_t logicBlockSize) override {
    return real_->getBlockGroupStorageId(ctx, fileId, offset, length, logicBlockSize);
  }
  BlockletListPtr getBlockletsStateOfFilelet(YfsxNsHandleCtx& ctx,
                                             const YdoStringPtr& fileId) override {
    auto records = real_->getBlockletsStateOfFilelet(ctx, fileId);
    if (auto hook = std::exchange(afterRecordsRead, nullptr)) hook();
    return records;
  }
  bool everyBlockletLocated(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId, int64_t bytes,
                            bool inRam) override {
    const bool located = real_->everyBlockletLocated(ctx, fileId, bytes, inRam);
    if (auto hook = std::exchange(afterLocatedCheck, nullptr)) hook();
    return located;
  }
  int32_t updateBlocklet(YfsxNsHandleCtx& ctx,
                         const std::shared_ptr<YfsxBlockletProto>& blocklet) override {
    if (auto hook = std::exchange(duringUpdate, nullptr); hook && !hook()) {
      ctx.setErr(-1, "injected write failure");
      return -1;
    }
    return real_->updateBlocklet(ctx, blocklet);
  }
  void removeBlockletLocation(YfsxNsHandleCtx& ctx, const YdoStringPtr& nodeAddress,
                              const YdoStringPtr& blockletId,
                              const YdoStringPtr& partitionIds) override {
    real_->removeBlockletLocation(ctx, nodeAddress, blockletId, partitionIds);
  }
  void removeStorageLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& storageId,
                              std::set<std::string>& fileIds) override {
    real_->removeStorageLocations(ctx, storageId, fileIds);
  }

  std::function<void()> afterLocatedCheck;
  std::function<void()> afterRecordsRead;
  // Runs once, in the next blocklet record write (while its report records
  // the copy); the write fails when it answers false.
  std::function<bool()> duringUpdate;

 private:
  std::shared_ptr<YfsxNsTaskBlocklets> real_;
};

class TaskReportOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    seam_->setReal(std::make_shared<YfsxNsBlockletServiceAccess>(env_.filelets().root()));
    a_ = env_.addNode("ha");
    b_ = env_.addNode("hb");
  }

  void store(const std::string& path, YfsxCachePolicy policy = YfsxCachePolicy_DISK,
             YfsxTaskType type = YfsxTaskType_CACHE_TASK) {
    YfsxNsHandleCtx ctx;
    env_.svc().storeTask(ctx, TS(path), policy, type);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  void scan() { env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>()); }
  // Scans until no job record is left.
  void scanUntilNoJob() {
    for (int pass = 0; pass < 4 && !env_.tasks().empty(); ++pass) scan();
    ASSERT_TRUE(env_.tasks().empty());
  }
  void newLeader() { ASSERT_EQ(env_.svc().prepareTransitionToActive(), 0); }

  // Only the storage services of `hosts` answer heartbeats.
  void live(const std::set<std::string>& hosts) {
    const auto nodes = env_.nodesPtr()->getNodes();
    for (const auto& node : *nodes) {
      const std::string host = YdoStrUtil::toStrAllowingEmtpy(node->getTransferAddress());
      if (hosts.contains(host.substr(0, host.find(':')))) {
        node->updateLastContactTime();
      } else {
        node->setLastContactTime(1);
      }
    }
  }

  // The queued commands of `storageId`: start (or blocklet) id -> partition,
  // cache and uncache apart.
  struct Queued {
    std::map<std::string, int32_t> cache;
    std::map<std::string, int32_t> uncache;
  };
  Queued take(const std::string& storageId) {
    size_t left = 0;
    return decode(env_.svc().getCommandQueues()->take(storageId, 100000, left));
  }
  // What the next heartbeat of `storageId` gets; it names no reply taken
  // in, so what the last one handed out goes again.
  Queued handOut(const std::string& storageId) {
    int64_t replyId = 0;
    return decode(env_.svc().handOutTasks(TS(storageId), 0, {}, replyId));
  }
  // Of the commands, those for the blocklets of the file.
  static Queued of(const std::string& id, const Queued& all) {
    Queued out;
    for (auto [in, to] : {std::pair{&all.cache, &out.cache}, std::pair{&all.uncache, &out.uncache}}) {
      for (const auto& [blocklet, partition] : *in) {
        if (blocklet.rfind(id + "-", 0) == 0) (*to)[blocklet] = partition;
      }
    }
    return out;
  }
  static Queued decode(const YfsxNsCommandQueues::CommandListPtr& list) {
    Queued out;
    for (const auto& c : list ? *list : YfsxNsCommandQueues::CommandList()) {
      auto record = YfsxBatchTaskProto::fromData(c->encode());
      YfsxCacheCmdlet cache;
      YfsxUncacheCmdlet uncache;
      if (cache.decode(record)) {
        out.cache[*cache.getStartBlockletId()] = cache.getPartitionId();
      } else if (uncache.decode(record)) {
        out.uncache[*uncache.getId()] = uncache.getPartitionId();
      }
    }
    return out;
  }

  // `host` reports every blocklet of the file cached in `partition` (for
  // an in-memory command when `loadMemory`).
  void reportCached(const std::string& host, const std::string& path, const std::string& id,
                    int32_t partition = 1, bool loadMemory = false) {
    env_.reportCached(host, path, id, partition, kBlocklets, loadMemory);
  }
  // `host` reports every blocklet of the file dropped from `partition`.
  void reportUncached(const std::string& host, const std::string& path, const std::string& id,
                      int32_t partition = 1) {
    for (int32_t i = 0; i < kBlocklets; ++i) {
      YfsxUncacheCmdletResult r;
      r.setNodeAddress(TS(host + ":6101"));
      r.setBlockletId(TS(id + "-" + std::to_string(i)));
      r.setFullPath(TS(path));
      r.setFileId(TS(id));
      r.setPartitionId(partition);
      auto ctx = std::make_shared<YfsxNsHandleCtx>();
      EXPECT_TRUE(
          env_.svc().onUncacheSucceed(ctx, YfsxCmdletResultProto::fromData(r.encode()->encode())));
      EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
    }
  }

  // The locations recorded for each blocklet of the file, ";"-joined.
  std::vector<std::string> recorded(const std::string& id) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < kBlocklets; ++i) {
      auto b = env_.blocklet(id + "-" + std::to_string(i));
      out.push_back(b && b->getLocations() ? *b->getLocations() : "");
    }
    return out;
  }
  std::vector<std::string> all(const std::string& location) {
    return std::vector<std::string>(kBlocklets, location);
  }
  // Every blocklet of the file in `partition`: blocklet id -> partition.
  std::map<std::string, int32_t> blockletsOf(const std::string& id, int32_t partition = 1) {
    std::map<std::string, int32_t> out;
    for (int32_t i = 0; i < kBlocklets; ++i) out[id + "-" + std::to_string(i)] = partition;
    return out;
  }
  // The stored lasting uncaches of the file.
  size_t storedUncaches(const std::string& id) {
    YdoStringListPtr values;
    EXPECT_EQ(
        env_.filelets().svc().getTasks(TS(YfsxNsConstants::LASTING_UNCACHE_FLAG), nullptr, values),
        0);
    size_t n = 0;
    for (const auto& v : values ? *values : YdoStringList())
      n += v && v->find(id + "-") != std::string::npos;
    return n;
  }

  // A job caches the file `dir`/f (its id in `id`) at hb; then a late report
  // of ha names copies of it that no record holds: ha is told to drop them
  // (stored orders, queued for it).
  void cacheAtBWithALateCopyAtA(const std::string& dir, std::string& id) {
    const std::string f = dir + "/f";
    id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
    store(dir);
    live({"hb"});
    scan();
    ASSERT_EQ(of(id, take(b_)).cache.size(), 1u);
    live({"ha", "hb"});
    reportCached("hb", f, id);
    ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
    scanUntilNoJob();
    reportCached("ha", f, id);
    ASSERT_EQ(storedUncaches(id), static_cast<size_t>(kBlocklets));
  }

  // The name of the one job stored ("<job id>@<launch time>").
  std::string storedJob() {
    auto records = env_.tasks();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? "" : *TaskRuleManipulator::jobName(*records.front());
  }
  // The storage service at `host` dropped blocklet `index` of the file from
  // `partition`, and its heartbeat said so.
  void dropped(const std::string& host, const std::string& id, int32_t index,
               int32_t partition = 1) {
    YfsxNsHandleCtx own;
    seam_->removeBlockletLocation(own, TS(host + ":6101"), TS(id + "-" + std::to_string(index)),
                                  TS(std::to_string(partition)));
    ASSERT_TRUE(own.isOk()) << YdoStrUtil::toPrint(own.getErrMsg());
    env_.svc().onBlockletsRemoved({id});
  }
  // The orders to drop each blocklet of the file at `location` that an
  // earlier leader stored (in the stored form of task_lasting.cc).
  void storeUncachesAsAnEarlierLeader(const std::string& location, const std::string& path,
                                      const std::string& id) {
    for (int32_t i = 0; i < kBlocklets; ++i) {
      const std::string blocklet = id + "-" + std::to_string(i);
      ASSERT_EQ(env_.filelets().svc().getStore().putTask(
                    TS(std::string(YfsxNsConstants::LASTING_UNCACHE_FLAG) + location + "/" + blocklet),
                    TS(location + "\n" + blocklet + "\n" + path)),
                0);
    }
  }

  // Statuses by name, for the failure messages.
  static std::string name(YfsxCacheStatus status) { return EnumNameYfsxCacheStatus(status); }
  std::string statusOf(const std::string& uri) {
    auto inode = env_.status(uri);
    return name(inode ? inode->getCacheStatus() : YfsxCacheStatus_UNKNOWN);
  }

  static YfsxNsTaskService::Settings seamed(const std::shared_ptr<SeamBlocklets>& seam) {
    YfsxNsTaskService::Settings settings;
    settings.blocklets = seam;
    return settings;
  }

  std::shared_ptr<SeamBlocklets> seam_ = std::make_shared<SeamBlocklets>();
  TaskServiceEnv env_{"", "never", seamed(seam_)};
  std::string a_;
  std::string b_;
};

// The old leader sent the file to one storage service and died; the new
// leader's scan sent it to the other, which cached it; the uncache began at
// once. The first storage service's fill ran late: its report meets the
// uncache's blocklet task. Its copies are named by no record, so it is told
// to drop them, and that order outlives another leader change.
TEST_F(TaskReportOrderTest, ALateCacheReportThatMeetsAnUncacheHasItsCopiesDropped) {
  const std::string d = "nimbo://bkt/lc";
  const std::string f = d + "/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  store(d);
  live({"ha"});
  scan();
  EXPECT_EQ(take(a_).cache, (std::map<std::string, int32_t>{{id + "-0", -1}}));

  newLeader();
  live({"hb"});
  scan();
  EXPECT_EQ(take(b_).cache, (std::map<std::string, int32_t>{{id + "-0", -1}}));
  live({"ha", "hb"});
  reportCached("hb", f, id);
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  ASSERT_EQ(recorded(id), all(b_ + "#1"));
  scanUntilNoJob();

  store(d, YfsxCachePolicy_NONE, YfsxTaskType_UNCACHE_TASK);
  scan();
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_ToCold));
  EXPECT_EQ(take(b_).uncache, blockletsOf(id));

  reportCached("ha", f, id);
  EXPECT_EQ(recorded(id), all(b_ + "#1"));
  EXPECT_EQ(take(a_).uncache, blockletsOf(id));
  EXPECT_EQ(storedUncaches(id), static_cast<size_t>(kBlocklets));

  // A new leader sends the stored ones again when the storage service
  // registers with it.
  newLeader();
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(a_)), static_cast<size_t>(kBlocklets));
  EXPECT_EQ(take(a_).uncache, blockletsOf(id));

  reportUncached("hb", f, id);
  reportUncached("ha", f, id);
  scanUntilNoJob();
  EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
  EXPECT_EQ(recorded(id), all(""));
  EXPECT_EQ(storedUncaches(id), 0u);
}

// A late report's copies are told to go, stored so that a new leader
// sends the order again; the file is lost elsewhere and a new job caches
// it where those copies were: the stored order is forgotten, and the
// storage service's next registration does not drop what a record names.
TEST_F(TaskReportOrderTest, AStoredUncacheOfACopyARecordNowNamesIsForgotten) {
  const std::string d = "nimbo://bkt/lr";
  const std::string f = d + "/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  store(d);
  live({"hb"});
  scan();
  ASSERT_EQ(take(b_).cache.size(), 1u);
  live({"ha", "hb"});
  reportCached("hb", f, id);
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  scanUntilNoJob();
  reportCached("ha", f, id);
  ASSERT_EQ(take(a_).uncache, blockletsOf(id));
  ASSERT_EQ(storedUncaches(id), static_cast<size_t>(kBlocklets));

  reportUncached("hb", f, id);
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
  store(d);
  live({"ha"});
  scan();
  ASSERT_EQ(take(a_).cache.size(), 1u);
  reportCached("ha", f, id);
  EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  EXPECT_EQ(storedUncaches(id), 0u);
  newLeader();
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(a_)), 0u);
}

// A stored order to drop a copy (a late report's) reaches the storage
// service while a cache job has a blocklet task for the file: the copy is
// gone, so its location goes with it; the job's own report then records
// what it cached, and the file reads WARM over that alone.
TEST_F(TaskReportOrderTest, AnUncacheReportThatMeetsACacheTaskRemovesItsLocation) {
  const std::string d = "nimbo://bkt/lu";
  const std::string f = d + "/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  // What an earlier leader recorded at ha, before the file was uncached
  // there and the report of it was lost with that leader.
  for (int32_t i = 0; i < kBlocklets; ++i)
    env_.putBlocklet(id + "-" + std::to_string(i), a_ + "#1");
  store(d);
  live({"hb"});
  scan();
  ASSERT_EQ(take(b_).cache.size(), 1u);
  live({"ha", "hb"});

  reportUncached("ha", f, id);
  EXPECT_EQ(recorded(id), all(""));
  reportCached("hb", f, id);
  EXPECT_EQ(recorded(id), all(b_ + "#1"));
  EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
}

// A blocklet is evicted right after the report that finishes its file
// found every blocklet located, and the removal finds the file still in
// transition: the report judges the file again once it wrote WARM.
TEST_F(TaskReportOrderTest, AFileWhoseBlockletGoesAsItsReportFinishesItIsJudgedAgain) {
  const std::string d = "nimbo://bkt/lf";
  const std::string f = d + "/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  // Its job goes on after f.
  env_.createFile(d + "/g", 8 * kMiB, true);
  store(d);
  live({"ha"});
  scan();
  ASSERT_EQ(take(a_).cache.size(), 2u);
  seam_->afterLocatedCheck = [&] {
    YfsxNsHandleCtx own;
    seam_->removeBlockletLocation(own, TS("ha:6101"), TS(id + "-1"), TS("1"));
    ASSERT_TRUE(own.isOk()) << YdoStrUtil::toPrint(own.getErrMsg());
    ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_ToWarm));
    env_.svc().onBlockletsRemoved({id});
  };
  reportCached("ha", f, id);
  EXPECT_EQ(seam_->afterLocatedCheck, nullptr);
  EXPECT_EQ(recorded(id), (std::vector<std::string>{a_ + "#1", "", a_ + "#1"}));
  EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
  // A loss in the running job: it sends the file again.
  EXPECT_EQ(env_.svc().fileTries(TS(id)), 1);
}

// Blocklets of a file an in-memory job left on disk (WARM, 13012) are
// evicted while a disk job's scan clears that failure: the entry changed
// between the read and the write of its lowering, which is read again and
// applied.
TEST_F(TaskReportOrderTest, ALoweringThatMeetsAChangedEntryIsReadAgain) {
  const std::string f = "nimbo://bkt/lw/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  for (int32_t i = 0; i < kBlocklets; ++i)
    env_.putBlocklet(id + "-" + std::to_string(i), a_ + "#1");
  YfsxNsHandleCtx ctx;
  ASSERT_TRUE(env_.filelets().svc().recordCacheFailure(
      ctx, TS(f), TS(id), YfsxNsErrorCode::kPolicyNotServed,
      TS("Gave up after 3 tries: did not stay in memory"), TS("mem-job"), YfsxCacheStatus_WARM));
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));

  seam_->removeBlockletLocation(ctx, TS("ha:6101"), TS(id + "-1"), TS("1"));
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  seam_->afterLocatedCheck = [&] {
    YfsxNsHandleCtx own;
    EXPECT_TRUE(
        env_.filelets().svc().clearEarlierFailure(own, TS(f), TS(id), YfsxCacheStatus_WARM));
    ASSERT_FALSE(env_.status(f)->hasCacheFailure());
  };
  env_.svc().onBlockletsRemoved({id});
  EXPECT_EQ(seam_->afterLocatedCheck, nullptr);
  EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
}

// A job's last file loses a blocklet right after the report that finishes
// it found every blocklet located, and the removal finds it still in
// transition: the write that follows ends the job. Judged again, the file is
// given up in that job, and the folder over it shows the failure: the job
// ends with each of its files cached or carrying its failure, which is the
// end both clients wait for.
TEST_F(TaskReportOrderTest, ALastFileLoweredAfterTheWriteThatEndsItsJobFailsInThatJob) {
  const struct {
    const char* name;
    std::string dir;
    bool onFile;
  } cases[] = {{"a job on its folder", "nimbo://bkt/le", false},
               {"a job on the file", "nimbo://bkt/lg", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = c.dir + "/f";
    const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
    store(c.onFile ? f : c.dir);
    const std::string job = storedJob();
    live({"ha"});
    scan();
    ASSERT_EQ(take(a_).cache.size(), 1u);
    seam_->afterLocatedCheck = [&] {
      ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_ToWarm));
      dropped("ha", id, 1);
    };
    reportCached("ha", f, id);
    EXPECT_EQ(seam_->afterLocatedCheck, nullptr);
    scanUntilNoJob();
    auto file = env_.status(f);
    ASSERT_TRUE(file);
    EXPECT_EQ(name(file->getCacheStatus()), name(YfsxCacheStatus_COLD));
    EXPECT_EQ(file->getCacheErrCode(), YfsxNsErrorCode::kEvictedAfterCache);
    EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(file->getCacheErrJob()), job);
    EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(file->getCacheErrMsg()),
              "Gave up after 1 tries: Removed by the storage service after it was cached");
    if (!c.onFile) {
      auto dir = env_.status(c.dir);
      ASSERT_TRUE(dir);
      EXPECT_EQ(name(dir->getCacheStatus()), name(YfsxCacheStatus_COLD));
      EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(dir->getCacheErrJob()), job);
      EXPECT_EQ(dir->getCacheFailedFiles(), 1);
    }
  }
}

// An in-memory job on a file gives it up on disk (WARM with 13012) at its
// last try; a disk blocklet goes between that write's check of the disk
// copies and the write, which ends the job. Judged again, the file is
// given up COLD in that job, not left COLD without a failure.
TEST_F(TaskReportOrderTest, AFileLeftOnDiskThatLosesABlockletAsItsJobEndsFailsInThatJob) {
  const std::string f = "nimbo://bkt/lm/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  store(f, YfsxCachePolicy_MEM);
  const std::string job = storedJob();
  live({"ha"});
  const int32_t tries = env_.svc().getFileMaxTries();
  for (int32_t i = 1; i <= tries; ++i) {
    scan();
    ASSERT_EQ(take(a_).cache.size(), 1u) << "try " << i;
    // The last try: past the check of its RAM copies, the one of its disk
    // copies that decides it is left WARM.
    if (i == tries) seam_->afterLocatedCheck = [&] { seam_->afterLocatedCheck = [&] { dropped("ha", id, 1); }; };
    // Cached to disk only: not in memory.
    reportCached("ha", f, id, 1, true);
  }
  EXPECT_EQ(seam_->afterLocatedCheck, nullptr);
  scanUntilNoJob();
  auto file = env_.status(f);
  ASSERT_TRUE(file);
  EXPECT_EQ(name(file->getCacheStatus()), name(YfsxCacheStatus_COLD));
  EXPECT_EQ(file->getCacheErrCode(), YfsxNsErrorCode::kEvictedAfterCache);
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(file->getCacheErrJob()), job);
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(file->getCacheErrMsg()),
            "Gave up after " + std::to_string(tries) +
                " tries: Removed by the storage service after it was cached");
}

// A late report's copies are told to go. Before that order reaches the
// storage service (still queued, or handed out in a reply it did not take
// in), the file is cached anew where those copies are and the job's report
// records them: the order does not go out, so no command drops a copy a
// record names, and the file stays cached.
TEST_F(TaskReportOrderTest, AnOrderToDropACopyThatARecordNowNamesDoesNotGoOut) {
  const struct {
    const char* name;
    std::string dir;
    bool handedOut;
  } cases[] = {{"queued", "nimbo://bkt/lq", false},
               {"in a reply not taken in", "nimbo://bkt/lh", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = c.dir + "/f";
    std::string id;
    ASSERT_NO_FATAL_FAILURE(cacheAtBWithALateCopyAtA(c.dir, id));
    if (c.handedOut) {
      ASSERT_EQ(of(id, handOut(a_)).uncache, blockletsOf(id));
    }

    reportUncached("hb", f, id);
    ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
    store(c.dir);
    live({"ha"});
    scan();
    reportCached("ha", f, id);
    EXPECT_EQ(recorded(id), all(a_ + "#1"));
    EXPECT_EQ(storedUncaches(id), 0u);
    const Queued next = of(id, handOut(a_));
    EXPECT_TRUE(next.uncache.empty());
    EXPECT_EQ(next.cache.size(), 1u);
    scanUntilNoJob();
    EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  }
}

// A late report's copies that no record names are told to go; between its
// read of the records and the stored order, the file is cached anew where
// those copies are. The order is neither stored nor sent, now or when the
// storage service registers with a new leader.
TEST_F(TaskReportOrderTest, ACopyRecordedWhileALateReportTellsItToGoStays) {
  const std::string d = "nimbo://bkt/ls";
  const std::string f = d + "/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  store(d);
  live({"hb"});
  scan();
  ASSERT_EQ(take(b_).cache.size(), 1u);
  live({"ha", "hb"});
  reportCached("hb", f, id);
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  scanUntilNoJob();
  seam_->afterRecordsRead = [&] {
    reportUncached("hb", f, id);
    ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
    store(d);
    live({"ha"});
    scan();
    reportCached("ha", f, id);
    ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  };
  reportCached("ha", f, id);
  EXPECT_EQ(seam_->afterRecordsRead, nullptr);
  EXPECT_EQ(recorded(id), all(a_ + "#1"));
  EXPECT_EQ(storedUncaches(id), 0u);
  EXPECT_TRUE(handOut(a_).uncache.empty());
  newLeader();
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(a_)), 0u);
  EXPECT_TRUE(handOut(a_).uncache.empty());
}

// A storage service holds copies no record names, and orders to drop them
// wait for its heartbeat (or are stored for its registration), when a new
// job caches the file there again. While the job's report records a copy,
// the order to drop it neither goes out nor is forgotten, also by a
// registration meanwhile; when the record cannot be written, the order goes
// out at the next heartbeat (the copy is no cached one) and stays stored.
TEST_F(TaskReportOrderTest, AnOrderToDropACopyBeingRecordedWaitsForTheRecord) {
  for (const bool registers : {false, true}) {
    SCOPED_TRACE(registers ? "the storage service registers meanwhile" : "a heartbeat meanwhile");
    const std::string d = registers ? "nimbo://bkt/rr" : "nimbo://bkt/rh";
    const std::string f = d + "/f";
    std::string id;
    ASSERT_NO_FATAL_FAILURE(cacheAtBWithALateCopyAtA(d, id));
    reportUncached("hb", f, id);
    ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_COLD));
    store(d);
    live({"ha"});
    scan();
    // The first record write of the job's report fails.
    Queued during;
    seam_->duringUpdate = [&] {
      if (registers) (void)env_.svc().requeueCommandsOf(TS(a_));
      during = of(id, handOut(a_));
      return false;
    };
    YfsxNsHandleCtx ctx;
    EXPECT_FALSE(env_.tryReportCached("ha", f, id, 1, kBlocklets, false, ctx));
    EXPECT_EQ(seam_->duringUpdate, nullptr);
    EXPECT_FALSE(during.uncache.contains(id + "-0"));
    EXPECT_TRUE(of(id, handOut(a_)).uncache.contains(id + "-0"));
    EXPECT_EQ(storedUncaches(id), static_cast<size_t>(kBlocklets));
    EXPECT_EQ(recorded(id)[0], "");
    // Sent again, the report is applied; the job ends.
    reportCached("ha", f, id);
    live({"ha", "hb"});
    scanUntilNoJob();
  }
}

// An earlier leader stored orders to drop copies no record named then;
// this leader recorded those copies since (a job cached the file there)
// without knowing of the orders. The storage service's registration checks
// them against the records: they are forgotten, not sent.
TEST_F(TaskReportOrderTest, ARegistrationDoesNotSendAStoredOrderToDropARecordedCopy) {
  const std::string d = "nimbo://bkt/lo";
  const std::string f = d + "/f";
  const std::string id = env_.createFile(f, kBlocklets * 8 * kMiB, true);
  store(d);
  live({"ha"});
  scan();
  ASSERT_EQ(take(a_).cache.size(), 1u);
  reportCached("ha", f, id);
  ASSERT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
  scanUntilNoJob();
  ASSERT_NO_FATAL_FAILURE(storeUncachesAsAnEarlierLeader(a_ + "#1", f, id));
  ASSERT_EQ(storedUncaches(id), static_cast<size_t>(kBlocklets));

  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(a_)), 0u);
  EXPECT_TRUE(handOut(a_).uncache.empty());
  EXPECT_EQ(storedUncaches(id), 0u);
  EXPECT_EQ(recorded(id), all(a_ + "#1"));
  EXPECT_EQ(statusOf(f), name(YfsxCacheStatus_WARM));
}

}  // namespace
