// The partition manager over real partitions in temporary directories.
#include "cachestore/partition_manager.h"

#include <unistd.h>

#include "cachestore/cachestore_errors.h"
#include "cachestore/storage_health_probe.h"
#include "cachestore/test_partition_ids.h"
#include "common/log_capture.h"
#include "partition_fixture.h"
#include "wire/yfsx_blocklet_exchange_proto.h"

namespace {

constexpr int64_t kGiB = 1024 * kMiB;

// Each test runs against its own temporary directory. The helpers build on each other: manager()
// only configures, started() also runs init, id assignment and start in that order, and put()
// needs ids_ filled first.
class PartitionManagerTest : public ::testing::Test {
 protected:
  std::string dir(const std::string& name) const { return tmp_.path() + "/" + name; }

  // High watermark 0.5: a partition's maximum is half its capacity.
  std::unique_ptr<YcsPartitionManager> manager(const std::vector<std::string>& dirs, std::vector<int64_t> caps = {},
                                               bool enabled = true) {
    YcsPartitionManagerConf conf;
    conf.cacheEnabled = enabled;
    conf.dataDirs = std::make_shared<YdoStringList>();
    for (const auto& d : dirs) conf.dataDirs->push_back(S(d));
    // The watermark halves this default, so a directory without an explicit capacity may hold 50
    // GiB, far more than the tests write. When capacities are given, they pair with the
    // directories by position, so the two lists need equal lengths.
    if (caps.empty()) caps.assign(dirs.size(), 100 * kGiB);
    conf.capacities = std::make_shared<std::vector<int64_t>>(caps);
    conf.volumeTypes = std::make_shared<YdoStringList>(dirs.size(), S("disk"));
    conf.partition.highWatermark = 0.5;
    conf.partition.lowWatermark = 0.4;
    // One second keeps the background probing well inside the 20 second limit of the probe test.
    conf.healthCheckIntervalSeconds = 1;
    return std::make_unique<YcsPartitionManager>(conf);
  }

  static std::shared_ptr<YfsxNssPartitionIdReplyProto> reply(int32_t first, int32_t last) {
    return partitionIdReply(first, last);
  }

  // A started manager over the directories with ids 11, 21, 31, ...
  std::unique_ptr<YcsPartitionManager> started(const std::vector<std::string>& dirs,
                                               const std::vector<int64_t>& caps = {}) {
    auto m = manager(dirs, caps);
    EXPECT_EQ(m->init(), 0);
    // Ids have to arrive between init and start. They advance in tens from the first one, and an
    // upper bound of 1000 leaves more than enough for a handful of directories.
    m->setPartitionIds(reply(11, 1000));
    m->start();
    return m;
  }

  // The write directory the manager picks, or "none" (outs untouched).
  static std::string writeDir(YcsPartitionManager& m) {
    YdoStringPtr out;
    // The sentinel -7 shows whether a failed pick left the id alone. An id written without a
    // directory comes back as "id without dir" and so fails a comparison with "none".
    int32_t id = -7;
    m.getWriteDir(out, id);
    if (!out) return id == -7 ? "none" : "id without dir";
    return *out + " " + std::to_string(id);
  }

  // Writes a temp container into the partition's own tmp directory and registers it through the
  // manager, returning the id the manager derived from the path. The partition must be listed in
  // ids_, as tmpDir is filled from there alone.
  int32_t put(YcsPartitionManager& m, int32_t partitionId, const std::vector<BlockletSpec>& blocklets) {
    YdoStringPtr tmpDir;
    for (const auto& [d, id] : ids_) {
      if (id == partitionId) tmpDir = S(d + "/tmp");
    }
    auto infos = writeTempContainer(*m.getStorageVolume(partitionId),
                                    *tmpDir + "/yelvocache_" + std::to_string(++seq_), blocklets);
    auto ctx = std::make_shared<YcomHandleCtx>();
    int32_t got = m.registerBlocklets(ctx, infos);
    EXPECT_TRUE(ctx->isOk());
    return got;
  }

  ScopedTempDir tmp_;
  // Pairs of data directory and partition id, set by a test before its first put().
  std::vector<std::pair<std::string, int32_t>> ids_;
  // Numbers the temp containers, so that repeated put() calls into one partition never reuse a
  // file name.
  int seq_ = 0;
};

TEST_F(PartitionManagerTest, DuplicatesDroppedIdsGivenOnceAndKeptAcrossRestart) {
  const std::string d1 = dir("d1");
  const std::string d2 = dir("d2");
  {
    LogCapture logs;
    // d1 keeps its own (too small to write) capacity, not its duplicate's.
    auto m = manager({d1, d2, d1, ""}, {200 * kMiB, 200 * kGiB, 300 * kGiB, kGiB});
    ASSERT_EQ(m->init(), 0);
    EXPECT_EQ(logs.count("Duplicated data dir found: " + d1), 1u);
    EXPECT_EQ(m->pendingInitPartitionCount(), 2u);
    m->setPartitionIds(reply(31, 61));
    m->start();
    m->setWriteCursor(0);
    EXPECT_EQ(writeDir(*m), d2 + "/tmp 41");
    // The range 31 to 61 has room for a third id, but only two partitions are left once the
    // duplicate and the empty path are dropped, so 51 belongs to nobody.
    EXPECT_EQ(m->getStorageVolume(51), nullptr);
    // Handing out ids does not lower this count. It falls to zero only for the second manager
    // below, which finds the ids already stored.
    EXPECT_EQ(m->pendingInitPartitionCount(), 2u);
    m->stop();
  }
  // The index directory is numbered by the position of the data directory in the list, which is
  // why the second manager names d1 and d2 in the same order.
  EXPECT_EQ(::access((d1 + "/stspart0").c_str(), F_OK), 0);
  EXPECT_EQ(::access((d2 + "/stspart1").c_str(), F_OK), 0);

  auto again = manager({d1, d2}, {200 * kMiB, 200 * kGiB});
  // Neither setPartitionIds nor start follows here, so the ids found below can only have been read
  // back from disk.
  ASSERT_EQ(again->init(), 0);
  EXPECT_EQ(again->pendingInitPartitionCount(), 0u);
  EXPECT_NE(again->getStorageVolume(31), nullptr);
  EXPECT_NE(again->getStorageVolume(41), nullptr);
}

TEST_F(PartitionManagerTest, OnlyAUsableIdRangeIsHandedOut) {
  struct Case {
    std::shared_ptr<YfsxNssPartitionIdReplyProto> reply;
    std::vector<int32_t> registered;
  };
  // The upper bound is exclusive: 31 to 41 yields just 31, and the second partition goes without.
  // A first id of 0, 30 or -9 is refused, as is a range that runs backwards. A null reply assigns
  // nothing.
  const std::vector<Case> cases = {
      {reply(31, 61), {31, 41}},
      {reply(31, 41), {31}},
      {reply(0, 50), {}},
      {reply(30, 60), {}},
      {reply(-9, 11), {}},
      {reply(31, 21), {}},
      {nullptr, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    LogCapture logs;
    auto m = manager({dir("a" + std::to_string(n)), dir("b" + std::to_string(n))});
    // Advancing n gives the next case fresh directories. Reused ones would bring back the ids
    // stored by an earlier case.
    ++n;
    ASSERT_EQ(m->init(), 0);
    m->setPartitionIds(c.reply);
    m->start();
    EXPECT_EQ(m->pendingInitPartitionCount(), 2u);
    for (int32_t id : {-9, 0, 11, 21, 30, 31, 41, 51}) {
      bool expected = std::find(c.registered.begin(), c.registered.end(), id) != c.registered.end();
      EXPECT_EQ(m->getStorageVolume(id) != nullptr, expected) << id;
    }
    if (c.reply && c.registered.empty()) {
      EXPECT_TRUE(logs.contains("Refused partition id range"));
    }
    // A partition without an id is not offered for writing, even though its directory has ample
    // room.
    if (c.registered.empty()) {
      EXPECT_EQ(writeDir(*m), "none");
    }
    m->stop();
  }
}

TEST_F(PartitionManagerTest, CachingDisabledOpensNothing) {
  auto m = manager({dir("d1")}, {}, false);
  ASSERT_EQ(m->init(), 0);
  EXPECT_EQ(m->pendingInitPartitionCount(), 0u);
  EXPECT_EQ(m->getStorageHealthProbe(), nullptr);
  m->start();
  EXPECT_EQ(writeDir(*m), "none");
  m->stop();
  // The directory must not even have been created, so a disabled cache leaves the disk untouched.
  EXPECT_NE(::access(dir("d1").c_str(), F_OK), 0);
}

TEST_F(PartitionManagerTest, WriteDirRoundRobinSkipsBlacklistedAndFullPartitions) {
  const std::string a = dir("a");
  const std::string b = dir("b");
  const std::string c = dir("c");
  // Available: a one byte short of a container, c exactly one container.
  auto m = started({a, b, c}, {268435454, 100 * kGiB, 268435456});
  struct Case {
    uint32_t cursor;
    std::vector<std::string> blacklist;
    std::vector<std::string> expected;  // consecutive calls
  };
  // The cursor moves by one per call, however many partitions are skipped. From 5, index 5 % 3 = 2
  // gives c, then index 0 is the full a and falls through to b, then index 1 gives b again. The
  // entry with a trailing slash shows that blacklist paths are compared as text.
  const std::vector<Case> cases = {
      {5, {}, {c + "/tmp 31", b + "/tmp 21", b + "/tmp 21"}},
      {0, {b}, {c + "/tmp 31", c + "/tmp 31"}},
      {0, {b + "/"}, {b + "/tmp 21"}},
      {1, {b, c}, {"none"}},
  };
  for (const auto& cs : cases) {
    LogCapture logs;
    for (const auto& path : cs.blacklist) m->addBlacklistPath(S(path));
    m->setWriteCursor(cs.cursor);
    for (const auto& expected : cs.expected) EXPECT_EQ(writeDir(*m), expected) << cs.cursor;
    bool bListed = std::find(cs.blacklist.begin(), cs.blacklist.end(), b) != cs.blacklist.end();
    EXPECT_EQ(m->checkInBlacklist(21), bListed);
    if (bListed) {
      EXPECT_TRUE(logs.contains("Path " + b + " is in blacklist, will try other paths"));
    }
    if (cs.expected[0] == "none") {
      EXPECT_TRUE(logs.contains("Failed to get write dir as all storage partitions are not available"));
    }
    // The manager is shared by the cases, so each one takes back its own entries.
    for (const auto& path : cs.blacklist) m->removeBlacklistPath(S(path));
  }
  EXPECT_FALSE(m->checkInBlacklist(-1));
  EXPECT_FALSE(m->checkInBlacklist(99));
  m->stop();
}

TEST_F(PartitionManagerTest, RoutingAcrossPartitions) {
  const std::string a = dir("a");
  const std::string b = dir("b");
  const std::string c = dir("c");
  auto m = started({a, b, c});
  ids_ = {{a, 11}, {b, 21}, {c, 31}};

  EXPECT_EQ(put(*m, 11, {{"f-0", 100}, {"f-1", 100}}), 11);
  EXPECT_EQ(put(*m, 31, {{"f-2", 100}, {"f-3", 100}, {"f-4", 100}}), 31);
  // The counts are ordered 8 MiB, 4 MiB, 2 MiB slots. Containers with several blocklets use 8 MiB
  // slots however small the content, hence 2 + 3 in the first place, while used capacity adds up
  // real lengths.
  EXPECT_EQ(m->getSlotsCount(), (std::vector<int64_t>{5, 0, 0}));
  EXPECT_EQ(m->getTotalUsedCapacity(), 500);
  EXPECT_EQ(m->getBlockletsInnerStatus(S("f"))->size(), 5u);

  // A temp container outside every partition's temp directory.
  auto elsewhere = std::make_shared<YfsxBlockletRegisterInfosProto>();
  elsewhere->setPath(S(dir("other/yelvocache_1")));
  auto ctx = std::make_shared<YcomHandleCtx>();
  EXPECT_EQ(m->registerBlocklets(ctx, elsewhere), -1);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrNoPartition);

  // Partition id -1 searches across the partitions. An unknown id such as 99 finds nothing, even
  // for a blocklet that exists elsewhere.
  auto lease = m->getBlockletIndexing(S("f-3"), -1);
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(lease->getPartitionId(), 31);
  // An unreleased lease would make the deletion of filelet f below return -1.
  m->releaseReadLock(lease);
  EXPECT_EQ(m->getBlockletIndexing(S("zz-0"), -1), nullptr);
  EXPECT_EQ(m->getBlockletIndexing(S("f-3"), 99), nullptr);
  EXPECT_EQ(m->deleteBlocklet(S("f-3"), 99), 0);

  auto ids = std::make_shared<std::vector<int32_t>>();
  // The result sums over partitions, 2 + 3 = 5, and the list names only those that held something,
  // so 21 is absent. It also proves that deleting f-3 with id 99 removed nothing.
  EXPECT_EQ(m->deleteFilelet(S("f"), -1, ids), 5);
  EXPECT_EQ(*ids, (std::vector<int32_t>{11, 31}));

  // A leased replica in the second partition stops the walk there.
  put(*m, 11, {{"g-0", 100}});
  put(*m, 21, {{"g-1", 100}});
  put(*m, 31, {{"g-2", 100}});
  auto held = m->getBlockletIndexing(S("g-1"), 21);
  ASSERT_NE(held, nullptr);
  ids->clear();
  EXPECT_EQ(m->deleteFilelet(S("g"), -1, ids), -1);
  // Partition 11 was already emptied when the walk failed, and the list still reports it, so a
  // result of -1 does not mean that nothing was deleted.
  EXPECT_EQ(*ids, (std::vector<int32_t>{11}));
  auto third = m->getBlockletIndexing(S("g-2"), 31);
  EXPECT_NE(third, nullptr);
  if (third) m->releaseReadLock(third);
  m->releaseReadLock(held);

  // A path that matches no partition leaves the context without an error. The probe test relies on
  // this when an unconfigured path counts as healthy.
  for (const char* path : {"", "/not/configured"}) {
    auto probe = std::make_shared<YcomHandleCtx>();
    m->checkHealth(probe, S(path));
    EXPECT_TRUE(probe->isOk()) << path;
  }
  auto probe = std::make_shared<YcomHandleCtx>();
  m->checkHealth(probe, S(a));
  EXPECT_TRUE(probe->isOk());

  m->stop();
  m->destroy();
  EXPECT_EQ(m->getStorageVolume(11), nullptr);
  EXPECT_NE(::access((a + "/stspart0").c_str(), F_OK), 0);
}

TEST_F(PartitionManagerTest, ProbeBlacklistsAFailingDirectoryUntilItPassesAgain) {
  const std::string a = dir("a");
  const std::string b = dir("b");
  auto m = started({a, b});
  auto probe = m->getStorageHealthProbe();
  ASSERT_NE(probe, nullptr);
  // Polls because the probing runs in the background. The condition is evaluated once more after
  // the loop, so a change right at the deadline still counts.
  auto waitFor = [](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };
  LogCapture logs;
  // A regular file in place of the temp directory fails the probe file,
  // also for root.
  ASSERT_EQ(runCommand("rm -rf '" + a + "/tmp' && touch '" + a + "/tmp' && echo ok"), "ok\n");
  for (int i = 0; i < 3; ++i) probe->addProbe(S(a));
  probe->addProbe(S(""));
  probe->addProbe(S("/not/configured"));
  // Queueing a probe does not blacklist by itself; only a failed check does, which happens later.
  EXPECT_FALSE(m->checkInBlacklist(11));
  ASSERT_TRUE(waitFor([&] { return m->checkInBlacklist(11); }));
  m->setWriteCursor(0);
  // Cursor 0 points at a, so getting b shows that the write path honours the blacklist entry made
  // by the probe.
  EXPECT_EQ(writeDir(*m), b + "/tmp 21");

  ASSERT_EQ(runCommand("rm -f '" + a + "/tmp' && mkdir '" + a + "/tmp' && echo ok"), "ok\n");
  ASSERT_TRUE(waitFor([&] { return !m->checkInBlacklist(11); }));
  EXPECT_TRUE(logs.contains("Path " + a + " becomes healthy, remove from blacklist"));
  // An empty path is reported once and dropped, not queued again for the next round.
  EXPECT_EQ(logs.count("Probe path is empty."), 1u);
  EXPECT_TRUE(logs.contains("Path /not/configured becomes healthy, remove from blacklist"));
  m->stop();
  EXPECT_EQ(m->getStorageHealthProbe(), nullptr);
}

}  // namespace
