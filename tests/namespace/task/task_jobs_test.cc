// Command generation and application of results over real filelet,
// blocklet and system-manager services.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "namespace/ns_error_codes.h"
#include "namespace/task/details/task_info_visitor.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"

namespace {

// File sizes below are multiples of this. The expected ids and sizes imply blocklets of 8 MiB and
// one cache command per group of 16 blocklets, so 128 * kMiB = 134217728 bytes is exactly one full
// group.
constexpr int64_t kMiB = 1048576;

// Tests drive the task service in env_ directly and play the storage nodes themselves: they drain
// the command queues with takeAll() and hand back results built by cacheReport() or
// uncacheReport(). gtest constructs a new fixture per test, so each test has its own env_.
class TaskJobsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.inited()); }

  // A uri without an inode is a non-fatal failure and its null entry is still pushed, so the list
  // keeps the order and length of the uris.
  YfsxNsTaskService::InodeListPtr files(const std::vector<std::string>& uris) {
    auto list = std::make_shared<YfsxNsTaskService::InodeList>();
    for (const auto& uri : uris) {
      auto inode = env_.status(uri);
      EXPECT_NE(inode, nullptr) << uri;
      list->push_back(inode);
    }
    return list;
  }

  // Every queued command of `storageId`, decoded through its bytes.
  std::vector<std::shared_ptr<YfsxBatchTaskProto>> takeAll(const std::string& storageId) {
    std::vector<std::shared_ptr<YfsxBatchTaskProto>> out;
    size_t left = 0;
    // Taking removes the commands from the queue, so a second takeAll() shows just what was queued
    // since the first. The limit of 100000 is far above what these tests queue, which is why the
    // remaining count is not looked at.
    auto list = env_.svc().getCommandQueues()->take(storageId, 100000, left);
    if (list) {
      // The round trip through encode() and fromData() makes the tests see what survives
      // serialization, not the in-memory command.
      for (const auto& c : *list) out.push_back(YfsxBatchTaskProto::fromData(c->encode()));
    }
    return out;
  }

  // Builds a node's result for one cache command. The idxs are offsets from the start blocklet,
  // not positions in the file: start "-16" with offset 2 names blocklet "-18". parts runs parallel
  // to idxs, and a partition of -1 marks a blocklet that was not cached.
  std::shared_ptr<YfsxCmdletResultProto> cacheReport(const std::string& address, const std::string& start,
                                                     const std::string& path, const std::string& fileId,
                                                     const std::vector<int32_t>& idxs,
                                                     const std::vector<int32_t>& parts) {
    YfsxCacheCmdletResult r;
    r.setNodeAddress(TS(address));
    r.setStartBlockletId(TS(start));
    r.setFullPath(TS(path));
    r.setFileId(TS(fileId));
    // One full group, even where the reported group or file is shorter.
    r.setSize(134217728);
    for (auto i : idxs) r.setBlockletIdx(i);
    for (auto p : parts) r.setPartitionId(p);
    return YfsxCmdletResultProto::fromData(r.encode()->encode());
  }

  // Unlike a cache report, this names a single blocklet by its own id, together with the one
  // partition its copy was removed from.
  std::shared_ptr<YfsxCmdletResultProto> uncacheReport(const std::string& address, const std::string& id,
                                                       const std::string& path, const std::string& fileId,
                                                       int32_t partition) {
    YfsxUncacheCmdletResult r;
    r.setNodeAddress(TS(address));
    r.setBlockletId(TS(id));
    r.setFullPath(TS(path));
    r.setFileId(TS(fileId));
    r.setPartitionId(partition);
    return YfsxCmdletResultProto::fromData(r.encode()->encode());
  }

  std::string locations(const std::string& id) {
    auto b = env_.blocklet(id);
    return b && b->getLocations() ? *b->getLocations() : "<none>";
  }

  TaskServiceEnv env_;
};

TEST_F(TaskJobsTest, CacheCommandsOnePerGroupOnTheHolderOrAHealthyNode) {
  // addNode() returns the storage id, which names the queue and appears in locations. The host
  // name passed in shows up in node addresses, as "ha:6101".
  const std::string a = env_.addNode("ha");
  const std::string b = env_.addNode("hb");
  const std::string path = "nimbo://bkt/d/f300";
  const std::string id = env_.createFile(path, 300 * kMiB);
  // Group 1 is mostly held by b.
  env_.putBlocklet(id + "-16", b + "#7");
  env_.putBlocklet(id + "-17", b + "#7");

  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareCacheTask(ctx, files({path}));
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> commands;  // id -> (queue, params)
  // Both queues are drained because the test does not fix where groups 0 and 2 go. What it pins is
  // that group 1 lands on b, which already holds some of its blocklets.
  for (const auto& queue : {a, b}) {
    for (const auto& record : takeAll(queue)) {
      YfsxCacheCmdlet c;
      ASSERT_TRUE(c.decode(record));
      std::vector<std::string> params;
      // The raw strings are kept beside the decoded command so that the checks below can pin the
      // position of each parameter, which decoding alone would hide.
      for (const auto& s : *record->getParams()->getStrings()) params.push_back(*s);
      commands[*c.getStartBlockletId()] = {queue, params};
      // The address inside a command must belong to the node whose queue it was taken from.
      EXPECT_EQ(*c.getNodeAddress(), queue == a ? "ha:6101" : "hb:6101");
    }
  }
  // 300 MiB is 37.5 blocklets, so 38 with ids 0 to 37. In groups of 16 they start at 0, 16 and 32.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[id + "-16"].first, b);
  // Two full groups cover 256 MiB; the last takes the remaining 44 MiB, which is 46137344 bytes
  // and not a rounded-up group.
  const std::vector<std::string> sizes = {"134217728", "134217728", "46137344"};
  const std::vector<std::string> starts = {id + "-0", id + "-16", id + "-32"};
  for (size_t i = 0; i < 3; ++i) {
    const auto& params = commands[starts[i]].second;
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(params[1], sizes[i]);
    EXPECT_EQ(params[2], path);
    EXPECT_EQ(params[3], "0");  // neither flag, whatever the task's policy
    EXPECT_EQ(params[5], id);
  }
  auto tracker = env_.svc().getTracker();
  // Tasks are counted per group, named by its first blocklet: 3 here, not 38.
  EXPECT_EQ(tracker->blockletTasksSize(TS(id)), 3u);

  // While the groups are in flight a second pass issues nothing.
  env_.svc().prepareCacheTask(ctx, files({path}));
  EXPECT_TRUE(takeAll(a).empty());
  EXPECT_TRUE(takeAll(b).empty());
}

TEST_F(TaskJobsTest, GroupBoundariesAndNoHealthyNode) {
  const std::string exact = "nimbo://bkt/d/exact";
  const std::string over = "nimbo://bkt/d/over";
  const std::string exactId = env_.createFile(exact, 128 * kMiB);
  const std::string overId = env_.createFile(over, 128 * kMiB + 1);
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  // No storage service at all: no blocklet task.
  env_.svc().prepareCacheTask(ctx, files({exact}));
  // The failed pass must leave no filelet task behind. A leftover one would count as in flight,
  // and the next pass would issue nothing for this file.
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(exactId)));

  const std::string a = env_.addNode("ha");
  env_.svc().prepareCacheTask(ctx, files({exact, over}));
  // With one node registered, the commands of both files end up in the same queue.
  auto queued = takeAll(a);
  std::map<std::string, uint64_t> sizes;
  for (const auto& record : queued) {
    YfsxCacheCmdlet c;
    ASSERT_TRUE(c.decode(record));
    sizes[*c.getStartBlockletId()] = c.getSize();
  }
  // Exactly 128 MiB stays one group with no empty second one. One byte more needs a 17th blocklet,
  // number 16, which opens a second group of size 1.
  EXPECT_EQ(sizes, (std::map<std::string, uint64_t>{
                       {exactId + "-0", 134217728}, {overId + "-0", 134217728}, {overId + "-16", 1}}));
}

TEST_F(TaskJobsTest, CacheReportsRecordLocationsAndFinishTheFile) {
  const std::string a = env_.addNode("ha");
  const std::string path = "nimbo://bkt/d/g";
  const std::string id = env_.createFile(path, 300 * kMiB);
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareCacheTask(ctx, files({path}));
  ASSERT_EQ(takeAll(a).size(), 3u);
  // A location already present is not added twice.
  env_.putBlocklet(id + "-16", a + "#3", YfsxCachePolicy_NONE);

  // Three outcomes in one report: offset 0 meets an existing location, offset 1 has partition -1
  // and gets no record, offset 2 creates a record for blocklet 18 with partition 4.
  env_.svc().onCacheSucceed(ctx, cacheReport("ha:6101", id + "-16", path, id, {0, 1, 2}, {3, -1, 4}));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_EQ(locations(id + "-16"), a + "#3");
  // The record was stored with policy NONE, so this shows that the report updates the state even
  // where it adds no location.
  EXPECT_EQ(env_.blocklet(id + "-16")->getState(), YfsxCachePolicy_DISK);
  EXPECT_EQ(locations(id + "-18"), a + "#4");
  EXPECT_EQ(env_.blocklet(id + "-17"), nullptr);
  // One report ends the task of its whole group, although it named 3 of the 16 blocklets.
  EXPECT_FALSE(env_.svc().getTracker()->containsBlockletTask(TS(id + "-16")));
  EXPECT_NE(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);

  // The same blocklets reported again in other partitions find no blocklet
  // task: the records stay, and the storage service is told to drop those
  // copies.
  env_.svc().onCacheSucceed(ctx, cacheReport("ha:6101", id + "-16", path, id, {0, 2}, {5, 6}));
  EXPECT_EQ(locations(id + "-16"), a + "#3");
  EXPECT_EQ(locations(id + "-18"), a + "#4");
  // Maps each dropped blocklet to the partition in its command. These must be the newly reported 5
  // and 6; dropping 3 or 4 would delete the copies the records point to.
  std::map<std::string, int32_t> dropped;
  for (const auto& command : takeAll(a)) {
    YfsxUncacheCmdlet drop;
    ASSERT_TRUE(drop.decode(command));
    dropped[*drop.getId()] = drop.getPartitionId();
  }
  EXPECT_EQ(dropped, (std::map<std::string, int32_t>{{id + "-16", 5}, {id + "-18", 6}}));

  // The last two groups complete the file's blocklet tasks, but most of its
  // blocklets have no location (reports that left them out, or locations
  // lost with a leader): the file is not final, and its commands may go
  // out again.
  env_.svc().onCacheSucceed(ctx, cacheReport("ha:6101", id + "-0", path, id, {0}, {1}));
  EXPECT_NE(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
  env_.svc().onCacheSucceed(ctx, cacheReport("ha:6101", id + "-32", path, id, {0}, {1}));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_NE(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
  // The filelet task must be gone although the file is not WARM, since a task still tracked would
  // block the second round of commands below.
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(id)));

  // Sent again, reports that name every blocklet (a node reports what it
  // holds) finish the file.
  env_.svc().prepareCacheTask(ctx, files({path}));
  ASSERT_EQ(takeAll(a).size(), 3u);
  // Start and number of blocklets of each group: 16 + 16 + 6 = 38, the whole file.
  for (const auto& [start, count] : {std::pair{0, 16}, std::pair{16, 16}, std::pair{32, 6}}) {
    // Checked before each report, so the file must stay short of WARM until the third one has been
    // applied.
    EXPECT_NE(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
    std::vector<int32_t> idxs;
    for (int32_t i = 0; i < count; ++i) idxs.push_back(i);
    env_.svc().onCacheSucceed(
        ctx, cacheReport("ha:6101", id + "-" + std::to_string(start), path, id, idxs, std::vector<int32_t>(idxs.size(), 2)));
    EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_WARM);
  // Blocklet 37 is offset 5 of the group starting at 32, the last one of the file.
  EXPECT_EQ(locations(id + "-37"), a + "#2");
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(id)));
}

TEST_F(TaskJobsTest, MalformedOrForeignCacheReportsChangeNothing) {
  const std::string a = env_.addNode("ha");
  const std::string path = "nimbo://bkt/d/m";
  const std::string id = env_.createFile(path, 8 * kMiB);
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareCacheTask(ctx, files({path}));
  // An 8 MiB file is a single blocklet, so its one group is tracked under "-0".
  ASSERT_EQ(takeAll(a).size(), 1u);
  struct Case {
    const char* name;
    std::shared_ptr<YfsxCmdletResultProto> report;
  };
  // The cases share one tracked task and run in turn, so a report that wrongly completed it would
  // also fail the cases after it. The last case hands an uncache result to the cache handler.
  const std::vector<Case> cases = {
      {"fewer partitions", cacheReport("ha:6101", id + "-0", path, id, {0, 1}, {3})},
      {"start without index", cacheReport("ha:6101", id, path, id, {0}, {3})},
      {"start with text index", cacheReport("ha:6101", id + "-x", path, id, {0}, {3})},
      {"unknown node", cacheReport("zz:6101", id + "-0", path, id, {0}, {3})},
      {"uncache record", uncacheReport("ha:6101", id + "-0", path, id, 3)},
  };
  for (const auto& c : cases) {
    env_.svc().onCacheSucceed(ctx, c.report);
    EXPECT_TRUE(env_.svc().getTracker()->containsBlockletTask(TS(id + "-0"))) << c.name;
    EXPECT_EQ(env_.blocklet(id + "-0"), nullptr) << c.name;
    // The first case also names offset 1, so a handler that applied part of that report would show
    // up here or in the check above.
    EXPECT_EQ(env_.blocklet(id + "-1"), nullptr) << c.name;
  }
}

// Commands go to the online locations; the file stays uncached-in-progress
// while a location on a storage service that is away is recorded, and that
// one gets its command when it registers again.
TEST_F(TaskJobsTest, UncacheWaitsForALocationOnAStorageServiceThatIsAway) {
  const std::string a = env_.addNode("ha");
  const std::string b = env_.addNode("hb");
  const std::string c = env_.addNode("hc", /*online=*/false);
  const std::string path = "nimbo://bkt/d/u";
  const std::string id = env_.createFile(path, 8 * kMiB);
  // Three copies of one blocklet, with different partitions so that commands and reports can be
  // told apart by partition as well as by node.
  env_.putBlocklet(id + "-0", a + "#1;" + b + "#2;" + c + "#3");
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareUncacheTask(ctx, files({path}));
  auto qa = takeAll(a);
  auto qb = takeAll(b);
  EXPECT_TRUE(takeAll(c).empty());
  ASSERT_EQ(qa.size(), 1u);
  ASSERT_EQ(qb.size(), 1u);
  YfsxUncacheCmdlet ca;
  ASSERT_TRUE(ca.decode(qa[0]));
  EXPECT_EQ(*ca.getId(), id + "-0");
  EXPECT_EQ(*ca.getNodeAddress(), "ha:6101");
  // The partition comes from the recorded location, the "#1" after the storage id.
  EXPECT_EQ(ca.getPartitionId(), 1);
  EXPECT_EQ(*ca.getFileId(), id);

  // The first report leaves the blocklet task waiting for the second node.
  env_.svc().onUncacheSucceed(ctx, uncacheReport("ha:6101", id + "-0", path, id, 1));
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(locations(id + "-0"), b + "#2;" + c + "#3");
  EXPECT_TRUE(env_.svc().getTracker()->containsBlockletTask(TS(id + "-0")));
  // A location already gone is not removed again (and finds the task).
  env_.svc().onUncacheSucceed(ctx, uncacheReport("ha:6101", id + "-0", path, id, 1));
  EXPECT_EQ(locations(id + "-0"), b + "#2;" + c + "#3");
  env_.svc().onUncacheSucceed(ctx, uncacheReport("hb:6101", id + "-0", path, id, 2));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_EQ(locations(id + "-0"), c + "#3");
  // Both online nodes have answered, but c's location is still recorded. That alone keeps the task
  // open and the file from turning COLD.
  EXPECT_TRUE(env_.svc().getTracker()->containsBlockletTask(TS(id + "-0")));
  EXPECT_NE(env_.status(path)->getCacheStatus(), YfsxCacheStatus_COLD);

  // The storage service comes back and registers again.
  const auto nodes = env_.nodesPtr()->getNodes();
  for (const auto& node : *nodes) {
    // Refreshing the contact time makes the node count as online again. It has to happen before
    // the requeue below, which then has one command to issue for c.
    if (node && YdoStrUtil::equals(node->getStorageId(), TS(c))) node->updateLastContactTime();
  }
  EXPECT_EQ(env_.svc().requeueCommandsOf(TS(c)), 1u);
  auto qc = takeAll(c);
  ASSERT_EQ(qc.size(), 1u);
  YfsxUncacheCmdlet cc;
  ASSERT_TRUE(cc.decode(qc[0]));
  EXPECT_EQ(cc.getPartitionId(), 3);
  env_.svc().onUncacheSucceed(ctx, uncacheReport("hc:6101", id + "-0", path, id, 3));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  // Removing the last location deletes the blocklet record itself instead of leaving one without
  // locations. With no blocklet left, the filelet task ends and the file turns COLD.
  EXPECT_EQ(env_.blocklet(id + "-0"), nullptr);
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(id)));
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_COLD);
}

// An uncache that gives up on a storage service no longer registered drops
// every location there: the files whose only copies were there no longer
// read cached, a file with a copy elsewhere keeps its state.
TEST_F(TaskJobsTest, LocationsDroppedForAnUnregisteredStorageLowerTheirFiles) {
  const std::string kept = env_.addNode("hk");
  const std::string gone = env_.addNode("hg");
  struct Case {
    std::string path;
    std::string locations;
    YfsxCacheStatus cached;
    YfsxCacheStatus after;
  };
  const std::vector<Case> cases = {
      {"nimbo://bkt/gone/warm", gone + "#1", YfsxCacheStatus_WARM, YfsxCacheStatus_COLD},
      {"nimbo://bkt/gone/hot", gone + "#0", YfsxCacheStatus_HOT, YfsxCacheStatus_COLD},
      {"nimbo://bkt/gone/both", kept + "#1;" + gone + "#1", YfsxCacheStatus_WARM,
       YfsxCacheStatus_WARM},
  };
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  for (const auto& c : cases) {
    const std::string id = env_.createFile(c.path, 8 * kMiB, true);
    env_.putBlocklet(id + "-0", c.locations);
    // Sets the cached status directly, without running a cache task. This way the test can start
    // from WARM as well as HOT.
    env_.filelets().svc().onFileletSucceed(
        *ctx, std::make_shared<YdoStringList>(YdoStringList{TS(c.path)}), YfsxCachePolicy_DISK,
        c.cached);
    ASSERT_TRUE(ctx->isOk()) << c.path;
  }
  // A task for an unrelated file. It matters here just for the storage id in its location, which
  // selects whose locations are dropped across the other files.
  auto uncache = std::make_shared<UncacheTaskInfo>(TS("7-0"));
  uncache->setPath(TS("nimbo://bkt/other/u"));
  uncache->setFileId(TS("7"));
  uncache->addLocation(gone + "#2");
  // Nodes are decommissioned by host name, not by storage id. This must come before
  // dropAwayLocations(), which is about storages that are no longer registered.
  ASSERT_TRUE(env_.nodes().decommission(std::make_shared<YdoStringList>(YdoStringList{TS("hg")})));
  env_.svc().dropAwayLocations({uncache});
  for (const auto& c : cases) {
    // Compares the enum names so that a failure prints readable states.
    EXPECT_STREQ(EnumNameYfsxCacheStatus(env_.status(c.path)->getCacheStatus()),
                 EnumNameYfsxCacheStatus(c.after))
        << c.path;
  }
}

// Reports that find no blocklet task (a new leader has not built it, or it
// was given up): an uncache report still removes its location; a cache
// report for a file no job caches has its storage service drop the copies
// no record names, and leaves a recorded one (a report applied before).
TEST_F(TaskJobsTest, ReportsWithoutTheirTaskLeaveOnlyRecordedCopies) {
  const std::string a = env_.addNode("ha");
  const std::string b = env_.addNode("hb");
  const std::string path = "nimbo://bkt/d/late";
  const std::string id = env_.createFile(path, 16 * kMiB);
  env_.putBlocklet(id + "-0", a + "#1;" + b + "#2");
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  // No prepare call has run in this test, so the tracker holds no task for this blocklet when the
  // report arrives.
  env_.svc().onUncacheSucceed(ctx, uncacheReport("hb:6101", id + "-0", path, id, 2));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_EQ(locations(id + "-0"), a + "#1");

  // Offset 0 in partition 1 matches the recorded copy a#1 and must be left alone. Offset 1 in
  // partition 2 has no record, so that copy is the one to be dropped.
  env_.svc().onCacheSucceed(ctx, cacheReport("ha:6101", id + "-0", path, id, {0, 1}, {1, 2}));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_EQ(locations(id + "-0"), a + "#1");
  EXPECT_EQ(locations(id + "-1"), "<none>");
  auto qa = takeAll(a);
  ASSERT_EQ(qa.size(), 1u);
  YfsxUncacheCmdlet drop;
  ASSERT_TRUE(drop.decode(qa[0]));
  EXPECT_EQ(*drop.getId(), id + "-1");
  EXPECT_EQ(drop.getPartitionId(), 2);
  EXPECT_EQ(*drop.getNodeAddress(), "ha:6101");
  EXPECT_TRUE(takeAll(b).empty());
  // Its result, tracked by no task, changes no record.
  env_.svc().onUncacheSucceed(ctx, uncacheReport("ha:6101", id + "-1", path, id, 2));
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_EQ(locations(id + "-0"), a + "#1");
}

// A storage id that is not (or no longer) registered costs only its own
// command: the locations after it still get theirs.
TEST_F(TaskJobsTest, UncacheCommandsSkipOnlyALocationWithAnUnknownStorageId) {
  const std::string a = env_.addNode("ha");
  const std::string b = env_.addNode("hb");
  auto task = std::make_shared<UncacheTaskInfo>(TS("7-0"));
  task->setPath(TS("nimbo://bkt/d/u"));
  task->setFileId(TS("7"));
  // The unknown storage id stands between two good ones, so stopping at it would lose the command
  // for b.
  for (const auto& location : {a + "#1", std::string("no-such-storage#4"), b + "#2"}) task->addLocation(location);
  auto queues = std::make_shared<YfsxNsCommandQueues>();
  // Calls the visitor directly with a queue set of its own, which leaves the service's tracker and
  // queues out of the test.
  TaskInfoVisitor(env_.nodesPtr(), queues)(task);
  // The unknown id must not create a queue either; nobody would ever drain it.
  EXPECT_EQ(queues->queues(), 2u);
  for (const auto& [storage, partition] : {std::pair{a, 1}, std::pair{b, 2}}) {
    size_t left = 0;
    auto commands = queues->take(storage, 10, left);
    ASSERT_TRUE(commands) << storage;
    ASSERT_EQ(commands->size(), 1u) << storage;
    YfsxUncacheCmdlet cmdlet;
    ASSERT_TRUE(cmdlet.decode(YfsxBatchTaskProto::fromData((*commands)[0]->encode())));
    EXPECT_EQ(cmdlet.getPartitionId(), partition);
  }
}

// Reports of every holder arriving at once complete the blocklet task
// exactly once.
TEST_F(TaskJobsTest, ConcurrentUncacheReportsCompleteTheTaskOnce) {
  std::vector<std::string> ids;
  std::string all;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(env_.addNode("h" + std::to_string(i)));
    // Builds "id0#0;id1#1;..." so that node i holds partition i, which is the pair thread i
    // reports below.
    all += (all.empty() ? "" : ";") + ids.back() + "#" + std::to_string(i);
  }
  const std::string path = "nimbo://bkt/d/many";
  const std::string id = env_.createFile(path, 8 * kMiB);
  env_.putBlocklet(id + "-0", all);
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  // Runs before the threads start, so the task and its six locations exist when the first report
  // arrives.
  env_.svc().prepareUncacheTask(ctx, files({path}));
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop changes it while threads run. The other captures are
    // references to locals that outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      // A context carries the error state of one call, so each thread needs its own.
      auto own = std::make_shared<YfsxNsHandleCtx>();
      env_.svc().onUncacheSucceed(own, uncacheReport("h" + std::to_string(i) + ":6101", id + "-0", path, id, i));
    });
  }
  for (auto& t : threads) t.join();
  // Six removals each rewrite the same location string. If two reports overwrote each other's
  // change, a location would remain and the record with it.
  EXPECT_EQ(env_.blocklet(id + "-0"), nullptr);
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(id)));
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_COLD);
}

TEST_F(TaskJobsTest, UncacheWithoutRecordsFinishesAtOnceAndABadFileEndsTheBatch) {
  const std::string a = env_.addNode("ha");
  const std::string empty = "nimbo://bkt/d/none";
  env_.createFile(empty, 8 * kMiB);
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareUncacheTask(ctx, files({empty}));
  // With no blocklet records there is nothing to wait for, so the file turns COLD within the
  // prepare call, with no command and no report.
  EXPECT_EQ(env_.status(empty)->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_TRUE(takeAll(a).empty());

  const std::string first = "nimbo://bkt/d/u1";
  const std::string bad = "nimbo://bkt/d/u2";
  const std::string third = "nimbo://bkt/d/u3";
  const std::string id1 = env_.createFile(first, 8 * kMiB);
  const std::string id2 = env_.createFile(bad, 8 * kMiB);
  const std::string id3 = env_.createFile(third, 8 * kMiB);
  env_.putBlocklet(id1 + "-0", a + "#1");
  env_.putBlocklet(id2 + "-0", "");
  // The third file has an ordinary location, so a missing command for it can only come from the
  // batch having stopped earlier.
  env_.putBlocklet(id3 + "-0", a + "#1");
  // Files are handled in list order. The first is queued and tracked before the second fails, and
  // that work is kept; the third is not reached.
  env_.svc().prepareUncacheTask(ctx, files({first, bad, third}));
  auto queued = takeAll(a);
  ASSERT_EQ(queued.size(), 1u);
  YfsxUncacheCmdlet u;
  ASSERT_TRUE(u.decode(queued[0]));
  EXPECT_EQ(*u.getId(), id1 + "-0");
  // The queued command's blocklet task is tracked, so its result applies.
  EXPECT_TRUE(env_.svc().getTracker()->containsBlockletTask(TS(id1 + "-0")));
  EXPECT_FALSE(env_.svc().getTracker()->containsFileletTask(TS(id3)));
  env_.svc().onUncacheSucceed(ctx, uncacheReport("ha:6101", id1 + "-0", first, id1, 1));
  EXPECT_EQ(env_.blocklet(id1 + "-0"), nullptr);
  EXPECT_EQ(env_.status(first)->getCacheStatus(), YfsxCacheStatus_COLD);
}

// Blocklet records that cannot be read are no filelet without blocklets:
// the file is not marked COLD and its records stay.
TEST_F(TaskJobsTest, UncacheWithUnreadableBlockletRecordsChangesNothing) {
  const std::string a = env_.addNode("ha");
  const std::string path = "nimbo://bkt/d/unreadable";
  const std::string id = env_.createFile(path, 8 * kMiB);
  env_.putBlocklet(id + "-0", a + "#1");
  // Remembered rather than assumed, because the point is that the status does not change, whatever
  // it was.
  const auto before = env_.status(path)->getCacheStatus();
  // Blocklet keys are the file id, "-" and an index, so this prefix hits the listing of this
  // file's blocklets.
  env_.filelets().backend().failListsOf(id + "-");
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  env_.svc().prepareUncacheTask(ctx, files({path}));
  env_.filelets().backend().failListsOf("");
  // The failure has to surface as an error. Taken for an empty list, it would follow the path that
  // marks a file without blocklets COLD at once.
  EXPECT_EQ(ctx->getErrCode(), YfsxNsErrorCode::kMissingRecord);
  EXPECT_TRUE(takeAll(a).empty());
  EXPECT_EQ(env_.status(path)->getCacheStatus(), before);
  EXPECT_NE(env_.blocklet(id + "-0"), nullptr);
}

TEST_F(TaskJobsTest, UpdateTaskMarksTheEntryAndRefreshesTheCache) {
  const std::string path = "nimbo://bkt/d/t";
  env_.createFile(path, 10);
  YfsxNsHandleCtx ctx;
  env_.svc().storeTask(ctx, TS(path), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
  ASSERT_TRUE(ctx.isOk());
  // A copy of the stored task: changing its state has no effect on the store until it is encoded
  // and written. The checks below rely on this to tell written from unwritten states.
  auto record = env_.tasks().at(0);
  // Cached before the write.
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
  auto& filelets = env_.filelets().svc();

  filelets.updateTask(ctx, TS("garbage"));
  EXPECT_EQ(ctx.getErrCode(), 13007);
  EXPECT_EQ(*ctx.getErrMsg(), "Failed to decode task info");
  // The same failure by the other route: updateTask() reports through the context,
  // updateTaskInfo() returns the code.
  EXPECT_EQ(filelets.updateTaskInfo(TS("garbage")), 13007);

  // The context keeps its last error, so it has to be cleared before the next call can be judged
  // by isOk().
  ctx.clear();
  record->setState(YfsxTaskState_PROGRESSING);
  filelets.updateTask(ctx, record->encode());
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  EXPECT_EQ(env_.tasks().at(0)->getState(), YfsxTaskState_PROGRESSING);
  // The status was read as UNKNOWN before the write. Seeing ToWarm now means the cached entry was
  // refreshed along with the stored one.
  EXPECT_EQ(env_.status(path)->getCacheStatus(), YfsxCacheStatus_ToWarm);

  // updateTaskInfo writes the record alone.
  record->setState(YfsxTaskState_FINISHED);
  EXPECT_EQ(filelets.updateTaskInfo(record->encode()), 0);
  EXPECT_EQ(env_.tasks().at(0)->getState(), YfsxTaskState_FINISHED);

  // A path that no longer exists: 13001 and nothing written.
  ctx.clear();
  // Removes the file entry but not its task record, which is why the checks below still find the
  // task.
  filelets.removeFilelet(ctx, TS(path), false);
  ASSERT_TRUE(ctx.isOk());
  record->setState(YfsxTaskState_FAILED);
  filelets.updateTask(ctx, record->encode());
  EXPECT_EQ(ctx.getErrCode(), 13001);
  // The local copy says FAILED while the store still says FINISHED, so the path is checked before
  // the record is written.
  EXPECT_EQ(env_.tasks().at(0)->getState(), YfsxTaskState_FINISHED);

  // Moving and removing records: the moved record takes its new id, so a
  // rewrite through the old copy finds nothing and writes nothing back.
  EXPECT_EQ(filelets.renameTask(TS("424242"), TS("434343")), 0);
  const std::string oldId = *record->getId();
  // The rename to an existing task's new id moves the stored record, while the local copy keeps
  // the old id and its FAILED state.
  EXPECT_EQ(filelets.renameTask(TS(oldId), TS("434343")), 0);
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(*env_.tasks().at(0)->getId(), "434343");
  EXPECT_EQ(env_.tasks().at(0)->getState(), YfsxTaskState_FINISHED);
  ctx.clear();
  // The path has to exist again. Otherwise the update would end with 13001 for the missing file
  // and not reach the check for the missing task id.
  env_.createFile(path, 10);
  filelets.updateTask(ctx, record->encode());
  EXPECT_EQ(ctx.getErrCode(), 13006);
  ASSERT_EQ(env_.tasks().size(), 1u);
  EXPECT_EQ(*env_.tasks().at(0)->getId(), "434343");
  // Removal takes full keys, "Task_" followed by the id, whereas renameTask() takes bare ids. A
  // key that matches nothing returns 0 and leaves the moved record in place.
  auto oldKeys = std::make_shared<YdoStringList>(YdoStringList{TS("Task_" + oldId)});
  EXPECT_EQ(filelets.removeTasks(oldKeys), 0);
  EXPECT_EQ(env_.tasks().size(), 1u);
  auto keys = std::make_shared<YdoStringList>(YdoStringList{TS("Task_434343")});
  EXPECT_EQ(filelets.removeTasks(keys), 0);
  EXPECT_TRUE(env_.tasks().empty());
}

TEST_F(TaskJobsTest, FileletSucceedStopsAtTheFirstPathAlreadyDone) {
  const std::string file = "nimbo://bkt/p/q/f";
  env_.createFile(file, 10);
  auto& filelets = env_.filelets().svc();
  YfsxNsHandleCtx ctx;
  // Paths are listed from the file up through its parents. Neither is WARM yet, so both are
  // updated.
  filelets.onFileletSucceed(ctx, std::make_shared<YdoStringList>(YdoStringList{TS(file), TS("nimbo://bkt/p/q")}),
                            YfsxCachePolicy_DISK, YfsxCacheStatus_WARM);
  ASSERT_TRUE(ctx.isOk());
  EXPECT_EQ(env_.status("nimbo://bkt/p/q")->getCacheStatus(), YfsxCacheStatus_WARM);
  filelets.onFileletSucceed(
      ctx, std::make_shared<YdoStringList>(YdoStringList{TS(file), TS("nimbo://bkt/p/q"), TS("nimbo://bkt/p")}),
      YfsxCachePolicy_DISK, YfsxCacheStatus_WARM);
  ASSERT_TRUE(ctx.isOk());
  EXPECT_EQ(env_.status(file)->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_NE(env_.status("nimbo://bkt/p")->getCacheStatus(), YfsxCacheStatus_WARM);

  // An empty list is a successful no-op, while a null list is an error with code -1.
  filelets.onFileletSucceed(ctx, std::make_shared<YdoStringList>(), YfsxCachePolicy_DISK, YfsxCacheStatus_HOT);
  EXPECT_TRUE(ctx.isOk());
  filelets.onFileletSucceed(ctx, nullptr, YfsxCachePolicy_DISK, YfsxCacheStatus_HOT);
  EXPECT_EQ(ctx.getErrCode(), -1);
  EXPECT_EQ(*ctx.getErrMsg(), "Failed to get update paths");
}

}  // namespace
