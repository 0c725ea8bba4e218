/*
 * Drives the periodic steps from a boost::asio timer that arms itself again after each tick, and
 * passes the task scan to a second thread through a single slot guarded by scanMutex. The steps
 * share arrays indexed by Step: due compares counters with periods, and runStep runs the work,
 * catches its exceptions and counts it in runCounts when it returns true. Other threads meet the
 * ticks in the pending map, which pendingReady gates, and in setTaskScan. A timer lives through
 * one start and one stop: once stopping is set, start does nothing.
 */
#include "namespace/timer/timer_service.h"

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/process_util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ha_service.h"
#include "namespace/lock/lock_service.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "service/node.h"

namespace {

// A configured period in ticks; a negative one is sign-extended and so
// never comes due.
uint64_t periodOf(int32_t seconds) { return static_cast<uint64_t>(static_cast<int64_t>(seconds)); }

// Indexed by Step in runStep, so the names must keep the order of the enum, with one for each step
// before kStepCount.
const char* const kStepNames[] = {"preparePendingDeleteMap", "compaction", "updateNsRocksDBSize",
                                  "updateStsCap", "updateDeltaMetric", "scanHealthyStatus",
                                  "prepareAsyncTasksMap", "clearTimeoutLock", "getStats"};

}  // namespace

class YfsxNsTimerService::Impl {
 public:
  Impl(const std::shared_ptr<YfsxNsOfferService>& root, Settings s)
      : owner(root), settings(s), timer(loop) {
    // Without an offer service or its options, both configured periods fall back to 20 ticks.
    const auto options = root ? root->getNsOptions() : nullptr;
    periods[kPendingDelete] = periodOf(options ? options->getScanDeleteInterval() : 20);
    periods[kCompaction] = settings.compactionTicks;
    periods[kRocksDbSize] = settings.rocksDbSizeTicks;
    periods[kStsCapacity] = settings.stsCapacityTicks;
    periods[kDeltaMetrics] = settings.deltaMetricsTicks;
    periods[kHealthScan] = settings.healthScanTicks;
    periods[kTaskScan] = periodOf(options ? options->getScanTaskInterval() : 20);
    periods[kExpiredLocks] = 0;
    periods[kStats] = settings.statsTicks;
    for (auto& c : counters) c = 0;
    // runCounts has no initializer in its declaration, so it gets its zeros here.
    for (auto& r : runCounts) r = 0;
  }

  // Waits once, ticks, then arms itself again, so ticks on the loop never overlap and the interval
  // runs from the end of a tick. With tickMs at 1000, a tick that takes 300 ms starts the next one
  // about 1300 ms after its own start. The handler holds a plain this, so the loop must have ended
  // before the Impl goes away.
  void arm(int64_t delayMs) {
    timer.expires_after(std::chrono::milliseconds(delayMs));
    timer.async_wait([this](const boost::system::error_code&) {
      if (stopping) return;
      tick();
      if (!stopping) arm(settings.tickMs);
    });
  }

  void tick();
  // Counts a qualifying tick of |step|; true when the step is due (and
  // resets its counter).
  bool due(Step step) {
    // With a period of 20 the first 19 calls return false and the 20th returns true and starts
    // again from 0. A period of 0 is due at every call. Calling this has a side effect, so
    // conditions that should not use up a tick are tested before it.
    if (++counters[step] < periods[step]) return false;
    counters[step] = 0;
    return true;
  }
  // False for a step whose configured period was negative (never due).
  bool hasPeriod(Step step) const { return periods[step] <= static_cast<uint64_t>(INT32_MAX); }
  // Runs |work| as step |step|, catching what it throws.
  template <typename Work>
  void runStep(Step step, Work&& work) {
    try {
      if (work()) ++runCounts[step];
    } catch (const std::exception& e) {
      LOG(ERROR) << "Timer step " << kStepNames[step] << " failed: " << e.what();
    } catch (...) {
      LOG(ERROR) << "Timer step " << kStepNames[step] << " failed";
    }
  }
  bool metricsOn(const std::shared_ptr<YfsxNsOfferService>& root) const {
    const auto& metrics = root->getMetricsSystem();
    return metrics && metrics->enableMetrics();
  }
  // Hands `scan` to the scan thread; false when one is under way there.
  bool handOverScan(TaskScan scan);
  bool scanUnderWay() {
    YcomMutexLock lock(scanMutex);
    return scanBusy;
  }
  void scanLoop();
  void resetPendingIfHasStaleNode(const std::shared_ptr<YfsxNsOfferService>& root);
  void updateStsCap(const std::shared_ptr<YfsxNsOfferService>& root);
  void updateDeltaMetric(const std::shared_ptr<YfsxNsOfferService>& root);

  // Weak, so the timer does not keep the offer service alive. A tick locks it for its own duration
  // and does nothing once the service is gone.
  std::weak_ptr<YfsxNsOfferService> owner;
  Settings settings;
  // Declared before timer, which is constructed from it and must be destroyed before it.
  boost::asio::io_context loop;
  boost::asio::steady_timer timer;
  std::atomic<bool> stopping{false};
  YcomMutex threadMutex;
  std::thread thread ABSL_GUARDED_BY(threadMutex);
  // The task scan's own thread: a scan may wait on the under-storage (within
  // the store gate's bound, call after call), which must not hold the other
  // steps. Ticks hand it over while the thread runs, and run it in place
  // otherwise (a timer that was not started).
  std::thread scanThread ABSL_GUARDED_BY(threadMutex);
  std::atomic<bool> scanThreaded{false};
  YcomMutex scanMutex;
  std::condition_variable scanCv;
  // Handed over and not yet ended: one scan at a time.
  bool scanBusy ABSL_GUARDED_BY(scanMutex) = false;
  bool scanStopping ABSL_GUARDED_BY(scanMutex) = false;
  TaskScan scanToRun ABSL_GUARDED_BY(scanMutex);
  YcomMutex taskScanMutex;
  TaskScan taskScan ABSL_GUARDED_BY(taskScanMutex);
  TaskScanRequest taskScanRequest ABSL_GUARDED_BY(taskScanMutex);
  YcomSafeHashMap<std::string, YfsxNsPendingDeleteMapPtr> pending;
  std::atomic<bool> pendingReady{false};
  std::array<uint64_t, kStepCount> periods{};
  // Touched by the tick only (one tick at a time).
  std::array<uint64_t, kStepCount> counters{};
  std::array<std::atomic<uint64_t>, kStepCount> runCounts;
};

bool YfsxNsTimerService::Impl::handOverScan(TaskScan scan) {
  {
    YcomMutexLock lock(scanMutex);
    if (scanBusy || scanStopping) return false;
    // Set at the handover rather than when the scan starts, so a tick that comes before the scan
    // thread wakes up already sees it as busy and cannot fill the slot twice.
    scanBusy = true;
    scanToRun = std::move(scan);
  }
  scanCv.notify_all();
  return true;
}

// Body of the scan thread: waits for a scan in the slot, runs it and clears scanBusy. A stop is
// noticed between scans, and a scan still waiting in the slot at that moment is dropped.
void YfsxNsTimerService::Impl::scanLoop() {
  for (;;) {
    TaskScan scan;
    {
      YcomMutexLock lock(scanMutex);
      while (!scanStopping && !scanToRun) scanCv.wait(lock.native());
      if (scanStopping) return;
      scan = std::move(scanToRun);
      // A moved-from std::function is left in an unspecified state. The wait above tests the slot
      // for emptiness, so it has to be cleared explicitly.
      scanToRun = nullptr;
    }
    // Runs without scanMutex, so ticks can ask scanUnderWay meanwhile. As runStep catches what the
    // scan throws, scanBusy is cleared below after a failure too.
    runStep(kTaskScan, [&] {
      scan(std::make_shared<YfsxNsHandleCtx>());
      return true;
    });
    YcomMutexLock lock(scanMutex);
    scanBusy = false;
  }
}

// One unhealthy node with an entry older than staleEntryMicros empties the map for all nodes; by
// default that is 600,000,000 microseconds, or 10 minutes. Old entries of healthy nodes do not
// count.
void YfsxNsTimerService::Impl::resetPendingIfHasStaleNode(const std::shared_ptr<YfsxNsOfferService>& root) {
  const auto& manager = root->getYfsxNsSystemManager();
  if (!manager) return;
  auto nodes = manager->getNodes();
  for (const auto& node : *nodes) {
    if (node->isHealthy()) continue;
    const std::string id = YdoStrUtil::toStrAllowingEmtpy(node->getStorageId());
    auto entry = pending.get(id);
    if (!entry || !*entry) continue;
    if ((*entry)->createTime.elapsedMicro() > settings.staleEntryMicros) {
      LOG(WARNING) << "node " << id << " hasn't got pendingDeleteMap for 10min,"
                   << " maybe it's a stale node. clear all pendingDeleteMap.";
      pending.clear();
      return;
    }
  }
}

// Relies on the caller having checked metricsOn, since the metrics pointer is used unchecked.
// Without a system manager the default totals are published.
void YfsxNsTimerService::Impl::updateStsCap(const std::shared_ptr<YfsxNsOfferService>& root) {
  const auto& metrics = root->getMetricsSystem();
  const auto& manager = root->getYfsxNsSystemManager();
  const auto totals = manager ? manager->getCapacityTotals() : YfsxNsSystemManager::CapacityTotals();
  metrics->setStsNum(totals.nodes);
  metrics->setTotalDiskCap(totals.diskCapacity);
  metrics->setTotalMemCap(totals.memCapacity);
  metrics->setUsedDiskCap(totals.diskUsed);
  metrics->setUsedMemCap(totals.memUsed);
}

void YfsxNsTimerService::Impl::updateDeltaMetric(const std::shared_ptr<YfsxNsOfferService>& root) {
  const auto& metrics = root->getMetricsSystem();
  YfsxMetricsSystem::MetricsMapCopy delta;
  metrics->takeLastReportedMetricsDelta(delta);
  // A counter missing from the delta gives 0, so its window is set to 0 instead of keeping the
  // value of the previous one.
  auto value = [&](const char* name) -> int64_t {
    auto it = delta.find(name);
    return it == delta.end() ? 0 : it->second;
  };
  metrics->setLocalReadBytesTotalWindow(value("yelvofsx_node_client_local_read_bytes"));
  metrics->setRemoteReadBytesTotalWindow(value("yelvofsx_node_client_remote_read_bytes"));
  metrics->setBackendReadBytesTotalWindow(value("yelvofsx_node_client_backend_read_bytes"));
  metrics->setSliceletReadBytesTotalWindow(value("yelvofsx_node_client_slicelet_read_bytes"));
  metrics->setLocalReadBytesTimeTotalWindow(value("yelvofsx_node_client_local_read_time"));
  metrics->setRemoteReadBytesTimeTotalWindow(value("yelvofsx_node_client_remote_read_time"));
  metrics->setBackendReadBytesTimeTotalWindow(value("yelvofsx_node_client_backend_read_time"));
  metrics->setSliceletReadBytesTimeTotalWindow(value("yelvofsx_node_client_slicelet_read_time"));
}

void YfsxNsTimerService::Impl::tick() {
  VLOG(99) << "Timer service processing...";
  auto root = owner.lock();
  if (!root) return;
  const auto& ha = root->getHaService();
  // A service without an HA service counts as active.
  const bool active = !ha || ha->isActive();
  if (!active) {
    VLOG(99) << "Current status is Standy, Skip scaning pending cache cleaning";
  } else {
    runStep(kPendingDelete, [&] {
      if (ha && ha->isStandby()) {
        LOG(INFO) << "Current status is Standy, Skip scaning pending delete or uncache";
        return false;
      }
      if (!due(kPendingDelete)) return false;
      // Makes getPendingDeleteList return null to calls that arrive while the stale check may be
      // clearing the map.
      pendingReady = false;
      resetPendingIfHasStaleNode(root);
      pendingReady = true;
      return true;
    });
    runStep(kCompaction, [&] {
      if (!due(kCompaction)) return false;
      // Both only report whether they compacted anything.
      if (root->getYfsxNsSystemManager()) (void)root->getYfsxNsSystemManager()->compaction();
      if (root->getFileletService()) (void)root->getFileletService()->compaction();
      return true;
    });
    runStep(kRocksDbSize, [&] {
      // Metrics are tested before due, so ticks with metrics off are not counted towards the
      // period. The other two metrics steps follow the same order.
      if (!metricsOn(root) || !due(kRocksDbSize)) return false;
      const auto& dir = root->getNsOptions()->getMetaDir();
      root->getMetricsSystem()->setUsedRocksDBCap(dir ? YcomFileUtil::getFolderSize(dir->c_str()) : 0);
      return true;
    });
    runStep(kStsCapacity, [&] {
      if (!metricsOn(root) || !due(kStsCapacity)) return false;
      updateStsCap(root);
      return true;
    });
    runStep(kDeltaMetrics, [&] {
      if (!metricsOn(root) || !due(kDeltaMetrics)) return false;
      updateDeltaMetric(root);
      return true;
    });
    runStep(kHealthScan, [&] {
      if (!due(kHealthScan)) return false;
      if (root->getYfsxNsSystemManager()) root->getYfsxNsSystemManager()->scanHealthyStatus();
      return true;
    });
    runStep(kTaskScan, [&] {
      TaskScan scan;
      TaskScanRequest request;
      {
        // Both functions are copied under the lock and called after it is released, so setTaskScan
        // never waits for a scan to end.
        YcomMutexLock lock(taskScanMutex);
        scan = taskScan;
        request = taskScanRequest;
      }
      // While a scan is under way its period does not run on and requests
      // wait: the first tick after it serves them.
      const bool threaded = scanThreaded.load();
      if (threaded && scanUnderWay()) return false;
      // A requested scan does not reset the counter. With a period of 20, a request at tick 5
      // brings a scan then, and the periodic one still comes when the counter reaches 20.
      const bool periodic = due(kTaskScan);
      // Taken either way: a periodic scan serves a pending request too.
      const bool requested = request && request() && hasPeriod(kTaskScan);
      if (!periodic && !requested) return false;
      if (!scan) return true;
      if (threaded) {
        // On the scan thread, counted there once it ended.
        if (!handOverScan(std::move(scan))) LOG(INFO) << "No task scan: the timer stops";
        return false;
      }
      scan(std::make_shared<YfsxNsHandleCtx>());
      return true;
    });
    runStep(kExpiredLocks, [&] {
      YfsxNsHandleCtxPtr none;
      if (root->getLockService()) root->getLockService()->removeExpired(none);
      return true;
    });
    runStep(kStats, [&] {
      if (!due(kStats)) return false;
      const auto& filelet = root->getFileletService();
      const auto& blocklet = root->getBlockletService();
      LOG(INFO) << "Stats " << YdoStrUtil::toPrint(filelet ? filelet->getStats() : nullptr) << "; "
                << YdoStrUtil::toPrint(blocklet ? blocklet->getStats() : nullptr);
      return true;
    });
  }
  VLOG(99) << "Timer service updating metrics...";
  try {
    if (root->isStarted()) {
      if (root->getFileletService()) root->getFileletService()->updateMetrics();
      if (root->getBlockletService()) root->getBlockletService()->updateMetrics();
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << "Timer metrics update failed: " << e.what();
  }
}

YfsxNsTimerService::YfsxNsTimerService(const std::shared_ptr<YfsxNsOfferService>& owner)
    : YfsxNsTimerService(owner, Settings()) {}

YfsxNsTimerService::YfsxNsTimerService(const std::shared_ptr<YfsxNsOfferService>& owner, Settings settings)
    : impl_(std::make_shared<Impl>(owner, settings)) {}

YfsxNsTimerService::~YfsxNsTimerService() { stop(); }

// Both threads use a plain Impl pointer, which holds because the destructor calls stop, and so
// joins them, before impl_ is released.
void YfsxNsTimerService::start() {
  YcomMutexLock lock(impl_->threadMutex);
  if (impl_->thread.joinable() || impl_->stopping) return;
  Impl* impl = impl_.get();
  impl_->scanThread = std::thread([impl] {
    YcomUtil::setThreadName("ns_task_scan");
    impl->scanLoop();
  });
  // Set before the timer thread exists, so its first tick already hands the scan over instead of
  // running it in place.
  impl_->scanThreaded = true;
  impl_->thread = std::thread([impl] {
    YcomUtil::setThreadName("ns_timer");
    impl->arm(impl->settings.firstDelayMs);
    impl->loop.run();
  });
}

// The order matters: stopping first, so that no tick arms the timer again or start succeeds later;
// then the timer thread, which hands over scans; then the scan thread. It joins both, so it must
// not be called from a step or a scan.
void YfsxNsTimerService::stop() {
  impl_->stopping = true;
  // Ends run() once a tick in progress has returned; the pending wait is
  // dropped with the loop.
  impl_->loop.stop();
  YcomMutexLock lock(impl_->threadMutex);
  if (impl_->thread.joinable()) impl_->thread.join();
  {
    YcomMutexLock scan(impl_->scanMutex);
    impl_->scanStopping = true;
  }
  impl_->scanCv.notify_all();
  // A scan under way ends first (its calls of the under-storage are bounded,
  // and refused at once once the store gate stopped).
  if (impl_->scanThread.joinable()) impl_->scanThread.join();
  impl_->scanThreaded = false;
}

// Ticks on the caller's thread and takes no lock against ns_timer. The counters are plain
// integers, so this must not overlap another tick.
void YfsxNsTimerService::schedule() { impl_->tick(); }

void YfsxNsTimerService::setTaskScan(TaskScan scan, TaskScanRequest request) {
  // One lock covers both, so a tick never pairs a new scan with an old request function. A scan
  // already copied by a tick still runs after being replaced here.
  YcomMutexLock lock(impl_->taskScanMutex);
  impl_->taskScan = std::move(scan);
  impl_->taskScanRequest = std::move(request);
}

YfsxNsPendingDeleteMapPtr YfsxNsTimerService::getPendingDeleteList(const YdoStringPtr& storageId,
                                                                   size_t maxOuterEntries) {
  if (!impl_->pendingReady || YdoStrUtil::isEmpty(storageId)) return nullptr;
  auto found = impl_->pending.get(*storageId);
  if (!found || !*found) return nullptr;
  YfsxNsPendingDeleteMapPtr entry = *found;
  auto outer = entry->ns2CmdletMap.cloneMap();
  if (outer.size() <= maxOuterEntries) {
    impl_->pending.remove(*storageId);
    LOG(INFO) << "Get pending delete for node " << *storageId << ", ns_number = " << outer.size();
    return entry;
  }
  // Hand out part of it; the rest stays, with its age, for the next call.
  auto part = std::make_shared<YfsxNsPendingDeleteMap>();
  size_t taken = 0;
  for (auto& [ns, commands] : outer) {
    if (taken++ == maxOuterEntries) break;
    part->ns2CmdletMap.insert(ns, commands);
    entry->ns2CmdletMap.remove(ns);
  }
  LOG(INFO) << "Get pending delete for node " << *storageId << ", ns_number = " << maxOuterEntries << " of "
            << outer.size();
  return part;
}

// Creates the node's entry and the namespace's map on first use. Later commands join the existing
// entry and do not renew its createTime, so its age is that of the entry itself.
void YfsxNsTimerService::addPendingDelete(const std::string& storageId, const std::string& ns,
                                          const std::string& key, YfsxDeleteCmdletPtr command) {
  auto entry = impl_->pending.getOrCreate(storageId, [] { return std::make_shared<YfsxNsPendingDeleteMap>(); });
  auto commands =
      entry->ns2CmdletMap.getOrCreate(ns, [] { return std::make_shared<YfsxNsPendingDeleteMap::CmdletMap>(); });
  commands->insert(key, std::move(command));
}

size_t YfsxNsTimerService::pendingDeleteNodes() const { return impl_->pending.size(); }

// kStepCount or above gives 0 instead of reading past the array.
uint64_t YfsxNsTimerService::runs(Step step) const { return step < kStepCount ? impl_->runCounts[step].load() : 0; }
