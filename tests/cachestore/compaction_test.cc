// The blocklet compactor, and the partition's maintenance thread: access
// diagnosis, redundant replicas and compaction.
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "cachestore/blocklet_compactor.h"
#include "cachestore/details/partition_impl.h"
#include "cachestore_test_peer.h"
#include "common/file_util.h"
#include "common/log_capture.h"
#include "common/test_wait.h"
#include "inode/util.h"
#include "partition_fixture.h"

namespace {

// Polls until pred holds; false after 60 s.
template <class Pred>
bool eventually(Pred pred) {
  return waitFor(pred, 60000, 5);
}

std::string readFileRange(const std::string& path, int64_t offset, int64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string out(static_cast<size_t>(length), '\0');
  in.read(out.data(), length);
  return in ? out : std::string("<short read>");
}

int64_t fileCount(const std::string& dir) {
  return static_cast<int64_t>(YcomFileUtil::listFiles(dir.c_str())->size());
}

}  // namespace

class CompactorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = std::make_shared<YcomHandleCtx>();
    volume_ = createStorageVolume(ctx, S(dir_.path()), S("disk"));
    ASSERT_TRUE(ctx->isOk());
    ::mkdir(tmpDir().c_str(), 0755);
  }
  std::string tmpDir() const { return dir_.path() + "/tmp"; }

  // Two source containers of 8 MiB slots; source k is blocklet "b-k" of
  // 1000 + 37k bytes in slot k / 2 of container k % 2.
  void addSources(YcsBlockletCompactor& c, int count, int first = 0) {
    for (int k = first; k < first + count; ++k) {
      std::string path = dir_.path() + "/src" + std::to_string(k % 2);
      std::string id = "b-" + std::to_string(k);
      int32_t length = 1000 + 37 * k;
      auto ctx = std::make_shared<YcomHandleCtx>();
      std::shared_ptr<YfsxVolumeWriter> writer;
      volume_->create(ctx, S(path), writer);
      writer->open(ctx);
      std::string bytes = blockletContent(id, length);
      writer->write(ctx, bytes.data(), (k / 2) * SLOT_SIZE[0], length);
      writer->close(ctx);
      ASSERT_TRUE(ctx->isOk());
      c.addSourceFile(S(id), k % 2, S(path), k / 2, length);
    }
  }

  ScopedTempDir dir_;
  std::shared_ptr<YfsxStorageVolume> volume_;
};

TEST_F(CompactorTest, SixteenSourcesFillTheNewContainerInOrder) {
  YcsBlockletCompactor c(volume_, S(tmpDir()), YfsxContainerType_BLOCK8M, 7);
  addSources(c, 15);
  EXPECT_FALSE(c.isReady());
  addSources(c, 1, 15);
  ASSERT_TRUE(c.isReady());
  YdoStringPtr tmp = c.run();
  ASSERT_NE(tmp, nullptr);
  // Named so the temp-file cleaner recognises it.
  EXPECT_EQ(tmp->rfind(tmpDir() + "/yelvocache_7_", 0), 0u) << *tmp;
  EXPECT_EQ(c.getSlotBits(), 65535u);
  EXPECT_EQ(c.getSlotCount(), 16);
  int64_t sum = 0;
  for (int k = 0; k < 16; ++k) sum += 1000 + 37 * k;
  EXPECT_EQ(c.getCurrentSize(), sum);

  std::string target = dir_.path() + "/cntr_7";
  auto ctx = std::make_shared<YcomHandleCtx>();
  c.commit(ctx, S(target));
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(*c.getContainerPath(), target);
  EXPECT_EQ(fileCount(tmpDir()), 0);
  for (int k = 0; k < 16; ++k) {
    const auto& s = c.getSourceFileInfos()[static_cast<size_t>(k)];
    EXPECT_EQ(s->newSlotIndex, k);
    EXPECT_EQ(readFileRange(target, k * SLOT_SIZE[0], s->length),
              blockletContent("b-" + std::to_string(k), s->length))
        << k;
  }

  // Giving slot 5 back punches it out of the file and the counters.
  auto five = c.getSourceFileInfos()[5];
  c.deallocate(five);
  EXPECT_EQ(c.getSlotBits(), 65535u & ~(1u << 5));
  EXPECT_EQ(c.getSlotCount(), 15);
  EXPECT_EQ(c.getCurrentSize(), sum - five->length);
  EXPECT_EQ(readFileRange(target, 5 * SLOT_SIZE[0], 100), std::string(100, '\0'));
  EXPECT_EQ(readFileRange(target, 6 * SLOT_SIZE[0], 100), blockletContent("b-6", 100));
}

TEST_F(CompactorTest, EveryFailedOrAbandonedCopyLeavesNoTempFile) {
  {
    LogCapture log;
    YcsBlockletCompactor empty(volume_, S(tmpDir()), YfsxContainerType_BLOCK8M, 1);
    EXPECT_EQ(empty.run(), nullptr);
    EXPECT_TRUE(log.contains("No source file for compaction"));
  }
  {
    // The third source's container is missing.
    LogCapture log;
    YcsBlockletCompactor c(volume_, S(tmpDir()), YfsxContainerType_BLOCK8M, 2);
    addSources(c, 2);
    c.addSourceFile(S("b-2"), 9, S(dir_.path() + "/missing"), 0, 100);
    EXPECT_EQ(c.run(), nullptr);
    EXPECT_EQ(c.getSlotBits(), 3u);
    EXPECT_TRUE(log.contains("Failed to compact because"));
    EXPECT_EQ(fileCount(tmpDir()), 0);
  }
  {
    // A source shorter than it claims fails its read.
    YcsBlockletCompactor c(volume_, S(tmpDir()), YfsxContainerType_BLOCK8M, 3);
    addSources(c, 1);
    c.addSourceFile(S("b-1"), 0, S(dir_.path() + "/src0"), 5, 100);
    EXPECT_EQ(c.run(), nullptr);
    EXPECT_EQ(fileCount(tmpDir()), 0);
  }
  {
    // A rename failure removes the copy and logs no success.
    LogCapture log;
    YcsBlockletCompactor c(volume_, S(tmpDir()), YfsxContainerType_BLOCK8M, 4);
    addSources(c, 3);
    ASSERT_NE(c.run(), nullptr);
    EXPECT_EQ(fileCount(tmpDir()), 1);
    auto ctx = std::make_shared<YcomHandleCtx>();
    c.commit(ctx, S(dir_.path() + "/no/such/dir/cntr_4"));
    EXPECT_TRUE(ctx->hasErr());
    EXPECT_EQ(fileCount(tmpDir()), 0);
    EXPECT_TRUE(log.contains("Failed to rename compaction file"));
    EXPECT_FALSE(log.contains("Successfully commit compaction result file"));
  }
  {
    // A copy that is never committed goes with its compactor.
    YcsBlockletCompactor c(volume_, S(tmpDir()), YfsxContainerType_BLOCK8M, 5);
    addSources(c, 2);
    ASSERT_NE(c.run(), nullptr);
    EXPECT_EQ(fileCount(tmpDir()), 1);
  }
  EXPECT_EQ(fileCount(tmpDir()), 0);
}

TEST(DiskUsageDueTest, MeasuresWhenStaleOrCloseToTheHighWatermark) {
  constexpr int64_t kGiB = 1LL << 30;
  struct Case {
    int64_t age;
    int64_t headroom;
    YcsDiskUsageDue due;
  } cases[] = {
      {600, 100 * kGiB, YcsDiskUsageDue::kNo},
      {601, 100 * kGiB, YcsDiskUsageDue::kStale},
      {180, 2 * kGiB, YcsDiskUsageDue::kNo},
      {180, 2 * kGiB - 1, YcsDiskUsageDue::kCloseToHighWatermark},
      {60, 1, YcsDiskUsageDue::kNo},
      {61, 1, YcsDiskUsageDue::kCloseToHighWatermark},
      {700, 1, YcsDiskUsageDue::kStale},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ycsDiskUsageDue(10000, 10000 - c.age, 500 * kGiB, 500 * kGiB - c.headroom), c.due)
        << "age " << c.age << ", headroom " << c.headroom;
  }
}

class MaintenanceTest : public PartitionTestBase {
 protected:
  // A partition whose maintenance ticks come every millisecond.
  std::unique_ptr<YcsPartition> openFast(bool compaction, double threshold,
                                         int64_t capacity = 100LL << 30,
                                         int64_t firstTickMillis = 0) {
    return open("disk", capacity, [&](YcsPartitionConf& conf) {
      conf.maintenanceFirstTickMillis = firstTickMillis;
      conf.maintenanceTickMillis = 1;
      conf.maintenanceScanPeriodMinutes = 1;
      conf.compactionEnabled = compaction;
      conf.compactionPeriodMinutes = 1;
      conf.compactionThreshold = threshold;
    });
  }

  // `containers` containers of two small blocklets each ("f<i>-0" and
  // "f<i>-1"): every one is small, every blocklet a BLOCK8M candidate.
  void fillSmallContainers(YcsPartition& p, int containers) {
    for (int i = 0; i < containers; ++i) {
      std::string f = "f" + std::to_string(i);
      ASSERT_TRUE(registerList(p, {{f + "-0", 4096 + i}, {f + "-1", 2000 + i}})->isOk());
    }
  }

  // Every blocklet of fillSmallContainers reads back byte-exact.
  void expectAllReadable(YcsPartition& p, int containers) {
    for (int i = 0; i < containers; ++i) {
      for (int j = 0; j < 2; ++j) {
        std::string id = "f" + std::to_string(i) + "-" + std::to_string(j);
        auto lease = p.getBlockletIndexing(S(id));
        ASSERT_NE(lease, nullptr) << id;
        EXPECT_EQ(readLease(p, lease), contentOf(id, j == 0 ? 4096 + i : 2000 + i)) << id;
        p.releaseReadLock(lease);
      }
    }
  }

  int64_t usedBytes(int containers) {
    int64_t used = 0;
    for (int i = 0; i < containers; ++i) used += 4096 + i + 2000 + i;
    return used;
  }

  // Entries of the blocklet's record, first first.
  static std::vector<int64_t> containersOf(YcsPartition& p, const std::string& blockletId) {
    std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> status;
    p.getBlockletsInnerStatus(YfsxUtil::blockletId2BlobId(S(blockletId)), status);
    std::vector<int64_t> out;
    for (const auto& s : status) {
      if (*s->getBlockletId() == blockletId) out.push_back(s->getContainerId());
    }
    return out;
  }
};

// The maintenance step measures the disk usage when it is due, whatever the
// log level: the measurement reported in an info line must not be left out
// with the line.
TEST_F(MaintenanceTest, DiskUsageIsMeasuredWhenDueAtAnyLogLevel) {
  // No tick of its own: the test runs the step.
  auto p = open("disk", 100LL << 30, [](YcsPartitionConf& conf) { conf.maintenanceFirstTickMillis = 3600 * 1000; });
  const int64_t full = YcsTestPeer::maxCapacity(*p) - 1;
  struct Case {
    spdlog::level::level_enum level;
    int64_t usage;  // the last measurement, taken `age` seconds ago
    int32_t age;
  } cases[] = {
      {spdlog::level::info, 1, 3600},      // stale
      {spdlog::level::warn, 1, 3600},      // stale, info lines off
      {spdlog::level::info, full, 120},    // close to the high watermark
      {spdlog::level::warn, full, 120},    // the same, info lines off
  };
  spdlog::logger& logger = *spdlog::default_logger();
  const spdlog::level::level_enum saved = logger.level();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.age));
    const int32_t now = static_cast<int32_t>(::time(nullptr));
    YcsTestPeer::setDiskUsage(*p, c.usage, now - c.age);
    logger.set_level(c.level);
    YcsTestPeer::updateDiskUsage(*p);
    logger.set_level(saved);
    int32_t measuredAt = 0;
    const int64_t usage = YcsTestPeer::diskUsage(*p, measuredAt);
    EXPECT_GE(measuredAt, now);
    EXPECT_EQ(usage, YcomFileUtil::directoryDiskUsage(dataDir().c_str()));
  }
}

TEST_F(MaintenanceTest, CompactionMovesFullContainersWorthAndKeepsEveryByte) {
  {
    auto p = open();
    fillSmallContainers(*p, 20);
  }
  LogCapture log;
  auto p = openFast(true, 40);
  ASSERT_TRUE(eventually([&] {
    return log.contains("Successfully compact 32 blocklets for BLOCK8M");
  })) << log.text();
  EXPECT_TRUE(log.contains("Found totally 20 small containers for compaction"));
  EXPECT_TRUE(log.contains("Found 40 blocklets in small containers, total blocklets 40"));
  // The 8 left over wait below the threshold.
  ASSERT_TRUE(eventually([&] {
    return log.contains("No need to compact for BLOCK8M, current small blocklet count 8");
  }));
  p->stop();
  expectAllReadable(*p, 20);
  EXPECT_EQ(fileCount(*p->getTmpPath()), 0);
  std::vector<int64_t> slots = p->getSlotsCount();
  EXPECT_EQ(slots, (std::vector<int64_t>{40, 0, 0}));
  p.reset();
  expectIndexMatchesContainers(usedBytes(20), slots);
  auto db = openDb();
  YdoStringList keys;
  YdoStringList values;
  db->list(S("C_"), keys, values, INT64_MAX);
  int full = 0;
  for (const auto& v : values) {
    if (YfsxBlockletContainerInfoProto::fromData(v)->getSlots() == 65535u) ++full;
  }
  EXPECT_EQ(full, 2);
  EXPECT_LE(keys.size(), 2u + 8u) << "emptied containers are removed";
}

TEST_F(MaintenanceTest, BelowThresholdOrOneContainerNothingIsCompacted) {
  {
    auto p = open();
    fillSmallContainers(*p, 7);
  }
  LogCapture log;
  auto p = openFast(true, 10);
  ASSERT_TRUE(eventually([&] {
    return log.contains("No need to compact for BLOCK8M, current small blocklet count 14");
  }));
  EXPECT_TRUE(log.contains("No need to compact for BLOCK2M, current small blocklet count 0"));
  EXPECT_FALSE(log.contains("Start to compact"));
}

TEST_F(MaintenanceTest, LeasedSourcesKeepTheirOldSlotUntilReleased) {
  std::vector<YfsxReadingSlotPtr> leases;
  {
    auto p = open();
    fillSmallContainers(*p, 16);
  }
  LogCapture log;
  // The first tick comes after the leases are taken.
  auto p = openFast(true, 32, 100LL << 30, 500);
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 2; ++j)
      leases.push_back(
          p->getBlockletIndexing(S("f" + std::to_string(i) + "-" + std::to_string(j))));
  }
  ASSERT_TRUE(
      eventually([&] { return log.contains("Successfully compact 32 blocklets for BLOCK8M"); }));
  EXPECT_TRUE(log.contains("is read locked after compaction suceeded"));
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 2; ++j) {
      std::string id = "f" + std::to_string(i) + "-" + std::to_string(j);
      auto c = containersOf(*p, id);
      ASSERT_EQ(c.size(), 2u) << id << ": the leased old slot stays behind the new entry";
      EXPECT_EQ(c[1], leases[static_cast<size_t>(i * 2 + j)]->getContainerId()) << id;
      EXPECT_GE(c[0], 16) << id;
    }
  }
  // Old readers still read their bytes through their lease.
  EXPECT_EQ(readLease(*p, leases[0]), contentOf("f0-0", 4096));
  for (const auto& lease : leases) p->releaseReadLock(lease);
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 2; ++j) {
        if (containersOf(*p, "f" + std::to_string(i) + "-" + std::to_string(j)).size() != 1)
          return false;
      }
    }
    return true;
  }));
  p->stop();
  expectAllReadable(*p, 16);
  std::vector<int64_t> slots = p->getSlotsCount();
  EXPECT_EQ(slots, (std::vector<int64_t>{32, 0, 0}));
  p.reset();
  expectIndexMatchesContainers(usedBytes(16), slots);
}

TEST_F(MaintenanceTest, AbandonedCompactionOnAFullDiskLeavesNoTempFile) {
  const int64_t used = usedBytes(16);
  // Room for the blocklets, not for a second copy of 16 of them.
  const auto capacity = static_cast<int64_t>(static_cast<double>(used + 20000) / 0.8);
  {
    auto p = open("disk", capacity);
    fillSmallContainers(*p, 16);
  }
  LogCapture log;
  auto p = openFast(true, 32, capacity);
  ASSERT_TRUE(eventually([&] {
    return log.contains("Successfully compact 0 blocklets for BLOCK8M");
  })) << log.text();
  p->stop();
  EXPECT_EQ(fileCount(*p->getTmpPath()), 0);
  expectAllReadable(*p, 16);
  std::vector<int64_t> slots = p->getSlotsCount();
  EXPECT_EQ(slots, (std::vector<int64_t>{32, 0, 0}));
  p.reset();
  expectIndexMatchesContainers(used, slots);
}

TEST_F(MaintenanceTest, ScanRemovesRedundantReplicasAndKeepsTheFirst) {
  LogCapture log;
  {
    auto p = open();
    ASSERT_TRUE(registerList(*p, {{"g-0", 5000}, {"g-1", 6000}})->isOk());
    ASSERT_TRUE(registerList(*p, {{"g-0", 5000}})->isOk());
    ASSERT_EQ(containersOf(*p, "g-0").size(), 2u);
  }
  auto p = openFast(false, 0);
  ASSERT_TRUE(eventually([&] { return log.contains("Removed 1 redundant replicas for g-0"); }));
  ASSERT_TRUE(eventually([&] {
    return log.contains(
        "Finished scanning all blocklets for maintainence with total blocklet number 2");
  }));
  EXPECT_EQ(containersOf(*p, "g-0"), (std::vector<int64_t>{0}));
  p->stop();
  std::vector<int64_t> slots = p->getSlotsCount();
  EXPECT_EQ(slots, (std::vector<int64_t>{2, 0, 0}));
  p.reset();
  EXPECT_FALSE(exists(*YfsxPathRule::getContainerPath(S(dataDir()), 1)))
      << "the emptied container is removed";
  expectIndexMatchesContainers(11000, slots);
}

TEST_F(MaintenanceTest, DiagnosisFixesOneRowPerUnpinnedFilelet) {
  {
    auto p = open();
    ASSERT_TRUE(registerList(*p, {{"a-0", 100}, {"a-1", 100}, {"a-2", 100}})->isOk());
    ASSERT_TRUE(registerList(*p, {{"b-0", 100}}, YfsxLocalReplicaPolicy_LOCAL_PERSISTENT)->isOk());
    ASSERT_TRUE(registerList(*p, {{"c-7", 3 * kMiB}})->isOk());
  }
  LogCapture log;
  auto p = openFast(false, 0);
  ASSERT_TRUE(eventually([&] {
    return log.contains("Finished blocklet access diagnosis with total blocklet number 5");
  }));
  p->stop();
  std::vector<std::string> fixes;
  for (const auto& call : access_->calls()) {
    if (call.rfind("fix ", 0) == 0) fixes.push_back(call);
  }
  // Pinned filelets stay without a row; sizes are counted in slots.
  EXPECT_EQ(fixes, (std::vector<std::string>{"fix a " + std::to_string(3 * SLOT_SIZE[0]),
                                             "fix c " + std::to_string(SLOT_SIZE[1])}));
}

// Compaction rewrites the records of the filelets of its sources while
// registrations of new blocklets of the same filelets lock them all; either
// order of sources must end, however the two meet.
TEST_F(MaintenanceTest, CompactionAndRegistrationOfTheSameFileletsNeverDeadlock) {
  constexpr int kFilelets = 16;  // one full BLOCK8M container of sources
  constexpr int kRounds = 16;
  constexpr int kRegistrars = 3;
  // The test drives compaction itself.
  auto p = open("disk", 100LL << 30, [](YcsPartitionConf& conf) { conf.maintenanceFirstTickMillis = 3600 * 1000; });
  // Names sort as their numbers do.
  auto name = [](int filelet, int blocklet) {
    return (filelet < 10 ? "f0" : "f") + std::to_string(filelet) + "-" + std::to_string(blocklet);
  };
  // Round r compacts blocklet 2r of every filelet, each alone in its record
  // and one of two in a small container. Candidates go last first: the
  // sources come in descending filelet order.
  int64_t used = 0;
  std::vector<YcsPartition::Impl::Candidates> rounds(kRounds);
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kFilelets; ++i) {
      ASSERT_TRUE(registerList(*p, {{name(i, 2 * r), 4096}, {name(i, 2 * r + 1), 2000}})->isOk());
      used += 4096 + 2000;
      auto containers = containersOf(*p, name(i, 2 * r));
      ASSERT_EQ(containers.size(), 1u);
      rounds[static_cast<size_t>(r)].emplace_back(name(i, 2 * r), static_cast<uint64_t>(containers[0]));
    }
  }

  // Registrations of one blocklet of every filelet each, until the
  // compactions are done.
  std::atomic<bool> compacting{true};
  std::atomic<int64_t> registered{0};
  std::atomic<int> failedRegistrations{0};
  std::vector<std::future<void>> done;
  std::vector<std::thread> threads;
  auto spawn = [&](std::function<void()> work) {
    std::promise<void> finished;
    done.push_back(finished.get_future());
    threads.emplace_back([work = std::move(work), finished = std::move(finished)]() mutable {
      work();
      finished.set_value();
    });
  };
  spawn([&] {
    for (auto& candidates : rounds) YcsTestPeer::compact(*p, YfsxContainerType_BLOCK8M, candidates);
    compacting = false;
  });
  for (int t = 0; t < kRegistrars; ++t) {
    spawn([&, t] {
      for (int k = 0; compacting; ++k) {
        std::vector<BlockletSpec> list;
        for (int i = 0; i < kFilelets; ++i) list.push_back({name(i, 100000 * (t + 1) + k), 100});
        if (registerList(*p, list)->isOk()) {
          registered += kFilelets;
        } else {
          ++failedRegistrations;
        }
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool finished = true;
  for (auto& f : done) finished = finished && f.wait_until(deadline) == std::future_status::ready;
  if (!finished) {
    // The stuck threads keep the partition; the test cannot join them.
    for (auto& t : threads) t.detach();
    (void)p.release();
    FAIL() << "compaction and registration deadlocked";
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failedRegistrations, 0);
  used += registered * 100;
  p->stop();
  std::vector<int64_t> slots = p->getSlotsCount();
  EXPECT_EQ(slots, (std::vector<int64_t>{2 * kFilelets * kRounds + registered, 0, 0}));
  p.reset();
  expectIndexMatchesContainers(used, slots);
}

TEST_F(MaintenanceTest, DeletionsDuringCompactionLeaveConsistentRecords) {
  constexpr int kContainers = 24;
  {
    auto p = open();
    fillSmallContainers(*p, kContainers);
  }
  LogCapture log;
  auto p = openFast(true, 16);
  // Delete every filelet while compactions come and go; a deletion that
  // meets a container held by a compaction fails and is tried again.
  ASSERT_TRUE(eventually([&] { return log.contains("Start compaction tasks"); }));
  for (int i = 0; i < kContainers; ++i) {
    auto f = S("f" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return p->deleteFilelet(f) >= 0; })) << *f;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_TRUE(log.contains("Start to compact BLOCK8M")) << "no compaction overlapped the deletions";
  p->stop();
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(p->getUsedCapacity(), 0);
  EXPECT_EQ(fileCount(*p->getTmpPath()), 0);
  p.reset();
  expectIndexMatchesContainers(0, {0, 0, 0});
  EXPECT_EQ(runCommand("find '" + dataDir() + "' -name 'cntr_*' -type f"), "");
}

TEST_F(MaintenanceTest, ReplicasRegisteredDuringCompactionAreNeverLost) {
  constexpr int kContainers = 20;
  {
    auto p = open();
    fillSmallContainers(*p, kContainers);
  }
  LogCapture log;
  auto p = openFast(true, 16);
  ASSERT_TRUE(eventually([&] { return log.contains("Start compaction tasks"); }));
  // Second replicas of the first blocklet of every filelet, merged into the
  // records that compaction and the replica cleanup rewrite.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kContainers; i += 2) {
      std::string a = "f" + std::to_string(i) + "-0";
      std::string b = "f" + std::to_string(i + 1) + "-0";
      ASSERT_TRUE(registerList(*p, {{a, 4096 + i}, {b, 4096 + i + 1}})->isOk());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < kContainers; ++i) {
      for (int j = 0; j < 2; ++j) {
        if (containersOf(*p, "f" + std::to_string(i) + "-" + std::to_string(j)).size() != 1) {
          return false;
        }
      }
    }
    return true;
  }));
  EXPECT_TRUE(log.contains("Start to compact BLOCK8M"));
  p->stop();
  expectAllReadable(*p, kContainers);
  std::vector<int64_t> slots = p->getSlotsCount();
  EXPECT_EQ(slots, (std::vector<int64_t>{40, 0, 0}));
  p.reset();
  expectIndexMatchesContainers(usedBytes(kContainers), slots);
}
