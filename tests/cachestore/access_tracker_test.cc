// Access tracking: event folding per tick, the eviction mark, and eviction
// on a real partition down to the low watermark.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

#include "cachestore/blocklet_access_tracker.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/slot_statistics.h"
#include "cachestore_test_peer.h"
#include "common/test_wait.h"
#include "partition_fixture.h"

namespace {

constexpr int64_t kGiB = 1024 * kMiB;

class AccessTrackerTest : public PartitionTestBase {
 protected:
  // A tracker of a 100 GiB partition: high watermark 80 GiB (eviction mark
  // 72 GiB), low watermark 60 GiB. `stats`, when given, receives the
  // partition's slot statistics.
  std::unique_ptr<YcsBlockletAccessTracker> tracker(
      const std::string& dir, int64_t intervalSeconds = 60,
      std::shared_ptr<YcsSlotStatistics>* statsOut = nullptr) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    auto volume = createStorageVolume(ctx, S(dir), S("disk"));
    EXPECT_NE(volume, nullptr);
    auto stats = std::make_shared<YcsSlotStatistics>(S(dir), 100 * kGiB, 0.8, 0.6);
    if (statsOut != nullptr) *statsOut = stats;
    YcsAccessTrackerConf conf;
    conf.checkIntervalSeconds = intervalSeconds;
    auto t = std::make_unique<YcsBlockletAccessTracker>(conf, 10, S(dir), volume, stats);
    EXPECT_EQ(t->init(), 0);
    return t;
  }

  // "size reads" of the filelet's row (reads: non-zero access_time2..5), or
  // "none".
  static std::string row(const std::string& dir, const std::string& id) {
    std::string out = runCommand("sqlite3 -cmd '.timeout 5000' '" + dir + "/accessdb' \"SELECT size, (access_time2 > 0) + " +
                                 "(access_time3 > 0) + (access_time4 > 0) + (access_time5 > 0) FROM filelet_access " +
                                 "WHERE filelet_id = '" + id + "'\"");
    if (out.empty()) return "none";
    out.pop_back();
    for (auto& ch : out) {
      if (ch == '|') ch = ' ';
    }
    return out;
  }
};

TEST_F(AccessTrackerTest, LastEventOfATickDecidesTheRow) {
  // c<MiB> create, f<MiB> fix, r read, d delete, | tick.
  struct Case {
    const char* ops;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"c8 d", "none"},
      {"c8 | d c4", "4194304 0"},
      {"c8 | d c4 d", "none"},
      {"c8 | c8", "16777216 0"},
      {"c8 r", "8388608 1"},
      {"c8 r r r", "8388608 1"},
      {"c8 | r d c4", "4194304 0"},
      {"c8 | f2", "8388608 0"},
      {"f2 | c8", "10485760 0"},
      {"c8 d f2", "2097152 0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string dir = dataDir() + std::to_string(n++);
    auto t = tracker(dir);
    std::istringstream ops(c.ops);
    std::string op;
    while (ops >> op) {
      int64_t size = op.size() > 1 ? std::stoll(op.substr(1)) * kMiB : 0;
      switch (op[0]) {
        case 'c': t->createFilelet(S("f"), size); break;
        case 'f':
          t->fixAccessInfo(S("f"), size, 0);
          break;
        case 'd': t->deleteFilelet(S("f")); break;
        case 'r':
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          t->updateAccess(S("f"));
          break;
        case '|': t->flushEvents(); break;
      }
    }
    t->flushEvents();
    EXPECT_EQ(row(dir, "f"), c.expected) << c.ops;
  }
}

TEST_F(AccessTrackerTest, EvictionMark) {
  struct Case {
    int64_t usage;
    int64_t high;
    bool above;
  };
  const std::vector<Case> cases = {
      {90 * kGiB, 100 * kGiB, false},
      {90 * kGiB + 1, 100 * kGiB, true},
      {0, 100 * kGiB, false},
      {kGiB - 128 * kMiB, kGiB, false},
      {kGiB - 128 * kMiB + 1, kGiB, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ycsAboveEvictionMark(c.usage, c.high), c.above) << c.usage << " " << c.high;
}

// Eviction starts when the accounted slots with what unfinished writes
// hold pass the mark, or when a disk usage measurement newer than the last
// pass does; either way it frees the slots above the low watermark, less
// what unfinished writes hold.
TEST_F(AccessTrackerTest, EvictionStartsAtTheMarkOfTheSlotsOrOfAMeasuredUsage) {
  struct Case {
    const char* name;
    int64_t slots;     // accounted
    int64_t measured;  // a new measurement; 0: none since the tracker began
    size_t evicted;    // filelets of 8 GiB
    int64_t held = 0;  // by unfinished writes
  };
  const Case cases[] = {
      {"slots and disk below the mark", 64 * kGiB, 0, 0},
      {"slots past the mark", 73 * kGiB, 0, 2},
      {"measured usage past the mark", 64 * kGiB, 75 * kGiB, 1},
      {"measured usage below the mark", 64 * kGiB, 70 * kGiB, 0},
      {"measured usage past the mark, slots below the low watermark", 50 * kGiB, 75 * kGiB, 0},
      {"slots below the low watermark, unfinished writes past the mark", 56 * kGiB, 0, 3,
       24 * kGiB},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dataDir() + "e" + std::to_string(n++);
    std::shared_ptr<YcsSlotStatistics> stats;
    auto t = tracker(dir, 60, &stats);
    for (int i = 0; i < 5; ++i) t->createFilelet(S("f" + std::to_string(i)), 8 * kGiB);
    t->flushEvents();
    stats->addSlots(0, 1, c.slots);
    if (c.measured > 0)
      YcsTestPeer::setDiskUsage(*stats, c.measured, static_cast<int32_t>(::time(nullptr)));
    ASSERT_TRUE(stats->tryReserve(c.held));
    EXPECT_EQ(t->evictIfNeeded()->size(), c.evicted);
    // A measurement starts one pass only; the slots decide the next.
    EXPECT_EQ(t->evictIfNeeded()->size(), c.slots + c.held > 72 * kGiB ? c.evicted : 0u);
  }
}

TEST_F(AccessTrackerTest, ZeroIntervalWaitsTheDefaultInsteadOfSpinning) {
  // The tracker of a one-second interval shows that ticks were due; the
  // others must not have ticked by then.
  std::vector<std::pair<std::string, std::unique_ptr<YcsBlockletAccessTracker>>> trackers;
  for (int64_t interval : {0, -5, 1}) {
    std::string dir = dataDir() + "i" + std::to_string(interval);
    trackers.emplace_back(dir, tracker(dir, interval));
  }
  for (auto& [dir, t] : trackers) {
    t->start();
    t->createFilelet(S("f"), kMiB);
  }
  const std::string& ticking = trackers.back().first;
  EXPECT_TRUE(waitFor([&] { return row(ticking, "f") == "1048576 0"; }, 30000, 50))
      << row(ticking, "f");
  EXPECT_EQ(row(trackers[0].first, "f"), "none");
  EXPECT_EQ(row(trackers[1].first, "f"), "none");
  // A stop writes what is still queued.
  for (auto& [dir, t] : trackers) t->stop();
  EXPECT_EQ(row(trackers[0].first, "f"), "1048576 0");
}

// Events queued before a start (the repairs of a partition's start) are in
// the table once start returns; those of the last interval before a stop,
// reads too, once stop returns.
TEST_F(AccessTrackerTest, StartAndStopWriteWhatIsQueued) {
  const std::string dir = dataDir() + "q";
  auto t = tracker(dir);
  t->fixAccessInfo(S("f"), 8 * kMiB, 1000);
  t->start();
  EXPECT_EQ(row(dir, "f"), "8388608 0");
  t->createFilelet(S("g"), kMiB);
  t->updateAccess(S("f"));
  t->stop();
  EXPECT_EQ(row(dir, "f"), "8388608 1");
  EXPECT_EQ(row(dir, "g"), "1048576 0");
}

// Deletes what eviction chooses at once, on the tracker's thread.
class DeletingEvictor : public YcsFileletEvictor {
 public:
  explicit DeletingEvictor(YcsPartition* p) : p_(p) {}
  void asyncEvictFilelet(const YdoStringPtr& fileletId, int32_t) override {
    EXPECT_GT(p_->deleteFilelet(fileletId), 0) << *fileletId;
    YcomMutexLock lock(mu_);
    evicted_.push_back(*fileletId);
  }
  std::vector<std::string> evicted() {
    YcomMutexLock lock(mu_);
    return evicted_;
  }

 private:
  YcsPartition* p_;
  YcomMutex mu_;
  std::vector<std::string> evicted_ ABSL_GUARDED_BY(mu_);
};

// A 100 MiB partition (high watermark 80 MiB, low 60 MiB) in `dir` whose
// tracker ticks every `intervalSeconds` and deletes what it evicts at once.
struct EvictingPartition {
  EvictingPartition(const std::string& dir, int64_t intervalSeconds) {
    YcsPartitionConf conf;
    conf.dataDir = S(dir);
    conf.capacity = 100 * kMiB;
    conf.volumeType = S("disk");
    conf.accessManagerFactory = [this, intervalSeconds](int32_t id, const YdoStringPtr& dataDir,
                                                        const std::shared_ptr<YfsxStorageVolume>& volume,
                                                        const std::shared_ptr<YcsSlotStatistics>& stats) {
      YcsAccessTrackerConf trackerConf;
      trackerConf.checkIntervalSeconds = intervalSeconds;
      trackerConf.evictor = evictor;
      tracker = std::make_shared<YcsBlockletAccessTracker>(trackerConf, id, dataDir, volume, stats);
      return tracker;
    };
    p = std::make_unique<YcsPartition>(conf);
    evictor = std::make_shared<DeletingEvictor>(p.get());
  }
  std::unique_ptr<YcsPartition> p;
  std::shared_ptr<DeletingEvictor> evictor;
  std::shared_ptr<YcsBlockletAccessTracker> tracker;
};

TEST_F(AccessTrackerTest, TickEvictsLeastRecentlyReadDownToLowWatermarkKeepingPinned) {
  EvictingPartition evicting(dataDir(), 1);
  auto& p = evicting.p;
  auto& evictor = evicting.evictor;
  auto& tracker = evicting.tracker;
  ASSERT_EQ(p->init(), 0);

  // f1 pinned (no row), f2..f9 cached in this order; f2 then read.
  ASSERT_TRUE(registerList(*p, {{"f1-0", 8 * kMiB}}, YfsxLocalReplicaPolicy_LOCAL_PERSISTENT)->isOk());
  for (int i = 2; i <= 9; ++i) {
    ASSERT_TRUE(registerList(*p, {{"f" + std::to_string(i) + "-0", 8 * kMiB}})->isOk()) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto lease = p->getBlockletIndexing(S("f2-0"));
  ASSERT_NE(lease, nullptr);
  p->releaseReadLock(lease);
  ASSERT_EQ(p->getUsedCapacity(), 72 * kMiB);

  p->start();
  EXPECT_TRUE(waitFor([&] { return evictor->evicted().size() >= 2; }, 30000, 50));
  p->stop();
  EXPECT_EQ(evictor->evicted(), (std::vector<std::string>{"f3", "f4"}));
  EXPECT_EQ(p->getUsedCapacity(), 56 * kMiB);
  for (const char* kept : {"f1-0", "f2-0", "f5-0", "f9-0"}) {
    auto l = p->getBlockletIndexing(S(kept));
    EXPECT_NE(l, nullptr) << kept;
    if (l) p->releaseReadLock(l);
  }
  EXPECT_EQ(p->getBlockletIndexing(S("f3-0")), nullptr);
  bool maintained = true;
  int64_t created = 0;
  tracker->getAccessInfo(S("f1"), maintained, created);
  EXPECT_FALSE(maintained);
}

// A registration that does not fit below the high watermark runs an
// eviction pass at once, long before the next tick, and is taken once the
// pass freed the room; with nothing to evict it fails at once.
TEST_F(AccessTrackerTest, RegistrationThatDoesNotFitEvictsAtOnce) {
  struct Case {
    int8_t policy;  // of the nine cached filelets
    bool taken;
    std::vector<std::string> evicted;
  };
  const std::vector<Case> cases = {
      {YfsxLocalReplicaPolicy_NO_LOCAL, true, {"f1", "f2"}},
      {YfsxLocalReplicaPolicy_LOCAL_PERSISTENT, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    EvictingPartition evicting(dataDir() + std::to_string(n++), 3600);
    auto& p = *evicting.p;
    ASSERT_EQ(p.init(), 0);
    p.start();
    // 72 MiB; their access rows are still queued.
    for (int i = 1; i <= 9; ++i) {
      ASSERT_TRUE(registerList(p, {{"f" + std::to_string(i) + "-0", 8 * kMiB}}, c.policy)->isOk()) << i;
    }
    auto ctx = registerList(p, {{"g-0", 8 * kMiB}, {"g-1", 8 * kMiB}});
    EXPECT_EQ(ctx->isOk(), c.taken) << c.policy << " " << YdoStrUtil::toPrint(ctx->getErrMsg());
    if (!c.taken) {
      // Pinned blocklets hold the room: only an uncache frees it.
      EXPECT_EQ(ctx->getErrCode(), ycs::kErrPinnedNoRoom);
    }
    EXPECT_EQ(evicting.evictor->evicted(), c.evicted) << c.policy;
    auto lease = p.getBlockletIndexing(S("g-0"));
    EXPECT_EQ(lease != nullptr, c.taken) << c.policy;
    if (lease) p.releaseReadLock(lease);
    p.stop();
  }
}

// A write counted against the room beside unfinished writes: where it does
// not fit, the pass frees what is in use down to the low watermark beside
// them; room that only other unfinished writes hold is a wait for them,
// while pinned blocklets that leave too little for the write (with what it
// reserved itself), or a size beyond the partition, refuse it for good.
TEST_F(AccessTrackerTest, AWriteBesideUnfinishedOnesEvictsWaitsOrIsRefused) {
  struct Case {
    const char* name;
    int cached;  // filelets of 8 MiB
    int8_t policy;
    int64_t held;  // by an unfinished write
    int64_t asked;
    YcsRoom room;
    std::vector<std::string> evicted;
    bool own = false;  // `held` is the same write's
  };
  const std::vector<Case> cases = {
      {"data in use below the low watermark",
       7,
       YfsxLocalReplicaPolicy_NO_LOCAL,
       16 * kMiB,
       16 * kMiB,
       YcsRoom::kMade,
       {"f1", "f2"}},
      {"pinned data beside unfinished writes",
       7,
       YfsxLocalReplicaPolicy_LOCAL_PERSISTENT,
       16 * kMiB,
       16 * kMiB,
       YcsRoom::kWritesHold,
       {}},
      {"unfinished writes alone",
       0,
       YfsxLocalReplicaPolicy_NO_LOCAL,
       72 * kMiB,
       16 * kMiB,
       YcsRoom::kWritesHold,
       {}},
      {"pinned data alone",
       9,
       YfsxLocalReplicaPolicy_LOCAL_PERSISTENT,
       0,
       16 * kMiB,
       YcsRoom::kPinned,
       {}},
      {"pinned data beside the write's own unfinished part",
       8,
       YfsxLocalReplicaPolicy_LOCAL_PERSISTENT,
       8 * kMiB,
       12 * kMiB,
       YcsRoom::kPinned,
       {},
       true},
      {"more than the partition",
       0,
       YfsxLocalReplicaPolicy_NO_LOCAL,
       0,
       96 * kMiB,
       YcsRoom::kNone,
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvictingPartition evicting(dataDir() + "w" + std::to_string(n++), 3600);
    auto& p = *evicting.p;
    ASSERT_EQ(p.init(), 0);
    p.start();
    for (int i = 1; i <= c.cached; ++i) {
      ASSERT_TRUE(registerList(p, {{"f" + std::to_string(i) + "-0", 8 * kMiB}}, c.policy)->isOk())
          << i;
    }
    ASSERT_EQ(p.reserveWrite(c.held), YcsRoom::kMade);
    std::string why;
    const YcsRoom room = p.reserveWrite(c.asked, &why, c.own ? c.held : 0);
    EXPECT_EQ(room, c.room) << why;
    if (c.room == YcsRoom::kWritesHold) {
      EXPECT_NE(why.find(", " + std::to_string(c.held) + " held by unfinished writes"),
                std::string::npos)
          << why;
    }
    EXPECT_EQ(evicting.evictor->evicted(), c.evicted);
    p.releaseWrite(c.held + (room == YcsRoom::kMade ? c.asked : 0));
    EXPECT_EQ(p.getReservedCapacity(), 0);
    p.stop();
  }
}

}  // namespace
