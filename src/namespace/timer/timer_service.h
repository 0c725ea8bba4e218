// The namespace service's housekeeping timer. One named thread ("ns_timer")
// ticks once per tick interval, the first time after the first delay; each
// tick runs, while this namespace service is active, the periodic steps in
// a fixed order (each counting its own qualifying ticks):
//
//   1 pending-delete pass   namespace.delete.scan.interval.second ticks
//   2 metadata compaction   1800
//   3 metadata size         30   (metrics on)
//   4 capacity sums         60   (metrics on)
//   5 read-metric windows   60   (metrics on)
//   6 node health scan      120
//   7 task scan             namespace.tasklet.scan.interval.second ticks,
//                           and at the next tick when one was asked for
//   8 expired named locks   every tick
//   9 statistics line       300
//
// and then, in every role, lets the filelet and blocklet services publish
// their gauges. A step that throws is logged and the tick goes on. The next
// tick starts one interval after this one ended. The task scan, which may
// wait on the under-storage, runs on a thread of its own ("ns_task_scan"),
// one scan at a time: the tick hands it over and goes on, and while it is
// under way the step neither counts ticks nor takes requests (the first
// tick after it does). `stop` joins both threads.
//
// The timer also keeps the pending-delete map: per storage id, delete
// commands the storage heartbeat hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/str_util.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/timer/pending_delete_map.h"

class YfsxNsOfferService;

class YfsxNsTimerService {
 public:
  enum Step {
    kPendingDelete = 0,
    kCompaction,
    kRocksDbSize,
    kStsCapacity,
    kDeltaMetrics,
    kHealthScan,
    kTaskScan,
    kExpiredLocks,
    kStats,
    kStepCount
  };

  // What is not read from the configuration; tests shorten it.
  struct Settings {
    int64_t tickMs = 1000;
    int64_t firstDelayMs = 5000;
    uint64_t compactionTicks = 1800;
    uint64_t rocksDbSizeTicks = 30;
    uint64_t stsCapacityTicks = 60;
    uint64_t deltaMetricsTicks = 60;
    uint64_t healthScanTicks = 120;
    uint64_t statsTicks = 300;
    // A pending-delete entry of an unhealthy node older than this clears
    // the map.
    int64_t staleEntryMicros = 600LL * 1000 * 1000;
  };
  // The task scan; the step does nothing without one.
  using TaskScan = std::function<void(const YfsxNsHandleCtxPtr&)>;
  // Takes a pending request for a scan before its period is up (true when
  // there was one).
  using TaskScanRequest = std::function<bool()>;

  // Reads the two configured periods (a negative one never comes due).
  explicit YfsxNsTimerService(const std::shared_ptr<YfsxNsOfferService>& owner);
  YfsxNsTimerService(const std::shared_ptr<YfsxNsOfferService>& owner, Settings settings);
  // The service must be stopped first.
  ~YfsxNsTimerService();
  YfsxNsTimerService(const YfsxNsTimerService&) = delete;
  YfsxNsTimerService& operator=(const YfsxNsTimerService&) = delete;

  // Starts the thread; a second start does nothing.
  void start();
  // Cancels the timer and joins the threads; a tick and a scan in progress
  // finish first. Safe to call more than once.
  void stop();
  // One tick (the thread calls it; tests may call it on a stopped timer,
  // where the scan runs in place).
  void schedule();

  // The task scan step's work (the task service's scan) and where it reads
  // requests for an early scan; may be set while the timer runs. A request
  // is served at the next active tick unless the scan interval is negative
  // (scans off); a periodic scan serves it too.
  void setTaskScan(TaskScan scan, TaskScanRequest request = {});

  // Takes the entry of |storageId|: null before the first pending-delete
  // pass, during a pass, or without an entry. At most |maxOuterEntries|
  // namespaces are taken; the rest stays for the next call.
  YfsxNsPendingDeleteMapPtr getPendingDeleteList(const YdoStringPtr& storageId,
                                                 size_t maxOuterEntries = SIZE_MAX);
  // Queues one delete command for a storage service.
  void addPendingDelete(const std::string& storageId, const std::string& ns, const std::string& key,
                        YfsxDeleteCmdletPtr command);
  size_t pendingDeleteNodes() const;

  // How often each step has done its work (the task scan: once it ended).
  uint64_t runs(Step step) const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
