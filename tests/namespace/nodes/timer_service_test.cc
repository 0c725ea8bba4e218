// The housekeeping timer: step periods, roles, failing steps, the thread's
// life and the pending-delete map.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "common/log_capture.h"
#include "common/test_gate.h"
#include "common/test_wait.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/ns_rpc_test_util.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/timer/timer_service.h"

namespace {

using namespace nodes_test;
using Timer = YfsxNsTimerService;

// The periods are short enough that a dozen ticks shows a count for each step. Over 12 calls of
// schedule(), compactionTicks = 6 gives 2 runs, rocksDbSizeTicks = 3 gives 4, healthScanTicks = 4
// gives 3, and statsTicks = 5 gives 2 (ticks 5 and 10). tickMs matters where a test calls start();
// the others drive the ticks themselves.
Timer::Settings shortSettings() {
  Timer::Settings s;
  s.tickMs = 10;
  s.firstDelayMs = 0;
  s.compactionTicks = 6;
  s.rocksDbSizeTicks = 3;
  s.stsCapacityTicks = 2;
  s.deltaMetricsTicks = 2;
  s.healthScanTicks = 4;
  s.statsTicks = 5;
  return s;
}

// Fixture whose tests choose the options of their root and then build a second Timer over it, so
// the run counts read belong to ticks the test caused.
class TimerServiceTest : public NsLinkRpcTest {
 protected:
  // Replaces the base's set-up with nothing, because the options differ per test: call startWith()
  // before touching root_ or link_.
  void SetUp() override {}
  // Restarts the root with `own` as extra option lines. `metrics` decides whether metric reporting
  // is switched on, and with it the steps that feed the metrics.
  void startWith(const std::string& own, bool metrics) {
    stop();
    start(metrics ? "metric.report.on = true\n" : "", own);
    // The root's own timer stays out of the way.
    root_->getTimerService()->stop();
  }
};

// The two scan intervals come from the options, the other periods from shortSettings(). Here an
// interval of 2 counts as every second tick, so 12 ticks make 6 pending-delete runs, and 3 makes 4
// task scans. Expired locks have no period and run on all 12.
TEST_F(TimerServiceTest, StepsRunOnTheirNthTick) {
  startWith("namespace.delete.scan.interval.second = 2\nnamespace.tasklet.scan.interval.second = 3\n", true);
  Timer timer(root_, shortSettings());
  int scans = 0;
  // This timer is never started, so the scan is expected to have run when schedule() returns; that
  // is why a plain int will do as the counter.
  timer.setTaskScan([&](const YfsxNsHandleCtxPtr& ctx) {
    EXPECT_TRUE(ctx && ctx->isOk());
    ++scans;
  });
  for (int i = 0; i < 12; ++i) timer.schedule();
  struct Want {
    Timer::Step step;
    uint64_t runs;
  } wants[] = {{Timer::kPendingDelete, 6}, {Timer::kCompaction, 2}, {Timer::kRocksDbSize, 4},
               {Timer::kStsCapacity, 6},   {Timer::kDeltaMetrics, 6}, {Timer::kHealthScan, 3},
               {Timer::kTaskScan, 4},      {Timer::kExpiredLocks, 12}, {Timer::kStats, 2}};
  for (const auto& w : wants) EXPECT_EQ(timer.runs(w.step), w.runs) << w.step;
  EXPECT_EQ(scans, 4);
  // The size step must have stored a real measurement, not merely have been counted.
  EXPECT_GT(root_->getMetricsSystem()->totalUsedRocksdbCap().get().get_value(), 0);
}

// Seven ticks are enough for the skipped steps to have come due: with metrics on, the RocksDB size
// would run on ticks 3 and 6, and the capacity and delta steps on 2, 4 and 6. A zero therefore
// means switched off, not too early.
TEST_F(TimerServiceTest, MetricsOffAndNegativeIntervalsSkipSteps) {
  startWith("namespace.delete.scan.interval.second = -1\nnamespace.tasklet.scan.interval.second = 0\n", false);
  Timer timer(root_, shortSettings());
  for (int i = 0; i < 7; ++i) timer.schedule();
  EXPECT_EQ(timer.runs(Timer::kPendingDelete), 0u);
  EXPECT_EQ(timer.runs(Timer::kRocksDbSize), 0u);
  EXPECT_EQ(timer.runs(Timer::kStsCapacity), 0u);
  EXPECT_EQ(timer.runs(Timer::kDeltaMetrics), 0u);
  // An interval of 0 runs on every tick.
  EXPECT_EQ(timer.runs(Timer::kTaskScan), 7u);
  EXPECT_EQ(timer.runs(Timer::kExpiredLocks), 7u);
}

// deltaMetricsTicks is 2, so the delta step runs on the second and fourth tick, and the window is
// read between those two runs.
TEST_F(TimerServiceTest, WindowsTakeWhatWasReportedSinceTheLastOne) {
  startWith("", true);
  Timer timer(root_, shortSettings());
  auto metrics = root_->getMetricsSystem();
  metrics->handleReportMetricsWithNSHeartBeatCall(P("{\"yelvofsx_node_client_local_read_bytes\":40}"));
  timer.schedule();
  timer.schedule();
  EXPECT_EQ(timer.runs(Timer::kDeltaMetrics), 1u);
  // Fills a fresh map on every call, so the size returned holds nothing left over from an earlier
  // read.
  auto window = [&] {
    YfsxMetricsSystem::MetricsMapCopy delta;
    metrics->getLastReportedMetricsDelta(delta);
    return delta.size();
  };
  EXPECT_EQ(window(), 0u);
  timer.schedule();
  timer.schedule();
  EXPECT_EQ(timer.runs(Timer::kDeltaMetrics), 2u);
}

// Both scan intervals are 1, which makes those steps due on every tick; the zero counts after
// three ticks can then come only from the standby role.
TEST_F(TimerServiceTest, StandbyRunsNoStep) {
  startWith("namespace.delete.scan.interval.second = 1\nnamespace.tasklet.scan.interval.second = 1\n", false);
  auto options = root_->getNsOptions();
  // A root that was not started: only the role matters here.
  auto standbyRoot = std::make_shared<YfsxNsOfferService>(options);
  // The role is switched on this object while the timer runs on; the timer has to ask for it at
  // each tick rather than remember it.
  auto ha = std::make_shared<NsTestHaService>(Standby);
  standbyRoot->setHaService(ha);
  Timer timer(standbyRoot, shortSettings());
  int scans = 0;
  timer.setTaskScan([&](const YfsxNsHandleCtxPtr&) { ++scans; });
  for (int i = 0; i < 3; ++i) timer.schedule();
  for (int s = 0; s < Timer::kStepCount; ++s) EXPECT_EQ(timer.runs(static_cast<Timer::Step>(s)), 0u) << s;
  EXPECT_FALSE(timer.getPendingDeleteList(P("0")));
  // Active again: the counters start where they stopped.
  ha->set(Active);
  timer.schedule();
  EXPECT_EQ(timer.runs(Timer::kTaskScan), 1u);
  EXPECT_EQ(timer.runs(Timer::kPendingDelete), 1u);
  EXPECT_EQ(scans, 1);
}

// Each of the 5 ticks must log its own exception and still get through the remaining steps:
// expired locks reach 5 and stats, due on tick 5, reaches 1.
TEST_F(TimerServiceTest, AThrowingStepDoesNotStopTheTick) {
  startWith("namespace.tasklet.scan.interval.second = 1\n", false);
  LogCapture log;
  Timer timer(root_, shortSettings());
  timer.setTaskScan([](const YfsxNsHandleCtxPtr&) { throw std::runtime_error("scan exploded"); });
  for (int i = 0; i < 5; ++i) timer.schedule();
  EXPECT_EQ(log.count("scan exploded"), 5u);
  EXPECT_EQ(timer.runs(Timer::kExpiredLocks), 5u);
  EXPECT_EQ(timer.runs(Timer::kStats), 1u);
}

// Both start() and stop() are called twice, as a repeated call must do no harm.
TEST_F(TimerServiceTest, ThreadTicksUntilStopped) {
  startWith("", false);
  Timer timer(root_, shortSettings());
  timer.start();
  timer.start();
  EXPECT_TRUE(waitFor([&] { return timer.runs(Timer::kExpiredLocks) >= 3; }));
  timer.stop();
  const uint64_t after = timer.runs(Timer::kExpiredLocks);
  // 50 ms is five tick periods, so a thread still alive would have moved the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(timer.runs(Timer::kExpiredLocks), after);
  timer.stop();
}

// A task scan may wait on the under-storage: it runs on a thread of its own,
// one at a time, and the other steps keep their pace meanwhile.
TEST_F(TimerServiceTest, LockExpiryAndOtherStepsGoOnWhileAScanIsHeld) {
  // A scan interval of 0 makes a scan due on every tick, so while the first is held there is
  // constant pressure to begin a second.
  startWith("namespace.tasklet.scan.interval.second = 0\nnamespace.delete.scan.interval.second = 1\n", false);
  TestGate release;
  std::atomic<int> began{0};
  std::atomic<int> inScan{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<bool> namedRight{false};
  Timer timer(root_, shortSettings());
  // Opened before the timer's threads are joined, whatever fails.
  struct OpenAtEnd {
    TestGate& gate;
    // Declared after the timer and therefore destroyed before it. Without this, an ASSERT that
    // returns early would leave the timer's destructor waiting for a scan that itself waits at the
    // gate.
    ~OpenAtEnd() { gate.open(); }
  } openAtEnd{release};
  timer.setTaskScan([&](const YfsxNsHandleCtxPtr&) {
    // Linux thread names take at most 16 bytes with the terminating zero; the 12 letters expected
    // here fit.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    namedRight = std::string(name) == "ns_task_scan";
    const int now = ++inScan;
    if (now > mostAtOnce) mostAtOnce = now;
    // Just the first scan waits at the gate. Later ones pass through, so the count can climb once
    // the gate is open.
    if (++began == 1) release.wait();
    --inScan;
  });
  timer.start();
  ASSERT_TRUE(waitFor([&] { return began.load() == 1; }));
  // Read while the scan is held, so the five further runs asked for below must have happened
  // during the hold.
  const uint64_t locks = timer.runs(Timer::kExpiredLocks);
  const uint64_t deletes = timer.runs(Timer::kPendingDelete);
  EXPECT_TRUE(waitFor([&] {
    return timer.runs(Timer::kExpiredLocks) >= locks + 5 && timer.runs(Timer::kPendingDelete) >= deletes + 5;
  }));
  // Held: no second scan began and none was counted.
  EXPECT_EQ(began.load(), 1);
  // A scan is counted when it has ended, not when it begins: began is already 1 here.
  EXPECT_EQ(timer.runs(Timer::kTaskScan), 0u);
  release.open();
  EXPECT_TRUE(waitFor([&] { return timer.runs(Timer::kTaskScan) >= 3; }));
  timer.stop();
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_TRUE(namedRight.load());
}

// Six namespaces are queued for node 0 and the cap per answer is 5, so successive calls hand out
// 5, then 1, then nothing. What was handed out is gone from the map; what exceeded the cap stays
// for the next call.
TEST_F(TimerServiceTest, PendingDeletesAreHandedOutOnceAndBeyondTheCapLater) {
  startWith("namespace.delete.scan.interval.second = 1\n", false);
  Timer timer(root_, shortSettings());
  for (int ns = 0; ns < 6; ++ns) {
    timer.addPendingDelete("0", "ns" + std::to_string(ns), "k",
                           std::make_shared<YfsxDeleteCmdlet>(true, P("f" + std::to_string(ns))));
  }
  // Not before the first pass.
  EXPECT_FALSE(timer.getPendingDeleteList(P("0")));
  timer.schedule();
  // Entries are kept by storage id, and nothing was queued for 5.
  EXPECT_FALSE(timer.getPendingDeleteList(P("5")));
  auto first = timer.getPendingDeleteList(P("0"), 5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ns2CmdletMap.size(), 5u);
  auto rest = timer.getPendingDeleteList(P("0"), 5);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->ns2CmdletMap.size(), 1u);
  EXPECT_FALSE(timer.getPendingDeleteList(P("0"), 5));
}

// With staleEntryMicros at 0 an entry counts as stale at once, which leaves the node's health as
// the deciding condition. The clearing takes the whole map: the entry of 5, an id this test never
// registers, goes along with that of 0.
TEST_F(TimerServiceTest, AStaleUnhealthyNodeClearsThePendingMap) {
  startWith("namespace.delete.scan.interval.second = 1\n", false);
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  auto settings = shortSettings();
  settings.staleEntryMicros = 0;
  Timer timer(root_, settings);
  timer.addPendingDelete("0", "ns", "k", std::make_shared<YfsxDeleteCmdlet>(true, P("f")));
  timer.addPendingDelete("5", "ns", "k", std::make_shared<YfsxDeleteCmdlet>(true, P("g")));
  timer.schedule();
  EXPECT_EQ(timer.pendingDeleteNodes(), 2u);  // the node is healthy
  // A last contact at the very start of the clock makes the node unhealthy without waiting for a
  // real time-out.
  registered("0")->setLastContactTime(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  timer.schedule();
  EXPECT_EQ(timer.pendingDeleteNodes(), 0u);
}

}  // namespace
