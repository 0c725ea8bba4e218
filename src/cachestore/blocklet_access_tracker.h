// Access tracking of one partition with watermark eviction. Events (cached,
// read, repaired, dropped) are queued in memory by any thread; the tracker's
// own thread writes them to the partition's access-time table once per check
// interval and then, when the slot usage has reached the high watermark,
// hands the least recently read (or oldest) filelets above the low
// watermark to asynchronous deletion.
#pragma once

#include <cstdint>
#include <memory>

#include "cachestore/access_info_store.h"
#include "cachestore/access_tracker.h"
#include "cachestore/eviction_policy.h"

class YfsxStorageVolume;
class YcsSlotStatistics;

// Takes the filelets eviction chose; deletes their unpinned blocklets
// later, on its own thread, and tells the partition (which drops their
// access rows).
class YcsFileletEvictor {
 public:
  virtual ~YcsFileletEvictor() = default;
  virtual void asyncEvictFilelet(const YdoStringPtr& fileletId, int32_t partitionId) = 0;
};

struct YcsAccessTrackerConf {
  // Seconds between ticks; 0 or less means 60.
  int64_t checkIntervalSeconds = 60;
  EvictionPolicy evictionPolicy = EvictionPolicy::ACCESS;
  // Ticks between refreshes of the earliest-access metric.
  int64_t accessUpdateInterval = 10;
  // May be null.
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics;
  // Nothing is deleted once it is gone.
  std::weak_ptr<YcsFileletEvictor> evictor;
};

// Whether a usage passes the eviction mark of high watermark H: above
// 0.9 × H, or less than 128 MiB left below H.
bool ycsAboveEvictionMark(int64_t usage, int64_t highWatermark);

class YcsBlockletAccessTracker : public YcsBlockletAccessManager {
 public:
  // The watermarks are read from `stats` once, here.
  YcsBlockletAccessTracker(const YcsAccessTrackerConf& conf, int32_t partitionId, YdoStringPtr dataDir,
                           std::shared_ptr<YfsxStorageVolume> volume, std::shared_ptr<YcsSlotStatistics> stats);
  ~YcsBlockletAccessTracker() override;

  // 0 when the table opened.
  [[nodiscard]] int init() override;
  // Writes the events queued so far (the repairs of a start) and starts
  // the thread; the first tick comes one check interval later.
  void start() override;
  // Joins the thread and writes the events still queued.
  void stop() override;
  void destroy() override;
  void setPartitionId(int32_t partitionId) override;

  // Never block on the table. Within one tick the last event of a filelet
  // decides: created then dropped leaves no row, dropped then cached again
  // leaves a row of the new size.
  void createFilelet(const YdoStringPtr& fileletId, int64_t size) override;
  void deleteFilelet(const YdoStringPtr& fileletId) override;
  void updateAccess(const YdoStringPtr& fileletId) override;
  void fixAccessInfo(const YdoStringPtr& fileletId, int64_t size, int64_t time) override;
  // Reads the table on the caller's thread.
  void getAccessInfo(const YdoStringPtr& fileletId, bool& maintained, int64_t& createTime) override;
  // Wakes the tracker's thread for a pass out of turn; the requests that
  // arrive before a pass starts share it, for the most room any of them
  // asked. The periodic ticks keep their times. 0 while the thread is not
  // running.
  int64_t evictNow(int64_t waitMillis, int64_t bytes) override;

  // The steps of a tick. The tracker's thread runs them; call them directly
  // only while it is not running.
  //
  // Writes the queued events to the table.
  void flushEvents();
  // One eviction pass: the filelets handed to the evictor (empty when the
  // mark is not reached). What unfinished writes reserved counts as in use.
  YdoStringListPtr evictIfNeeded();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
