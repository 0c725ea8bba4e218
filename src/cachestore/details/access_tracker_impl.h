// The implementation of YcsBlockletAccessTracker, shared by its two source
// files: access tracking (blocklet_access_tracker.cc: queued events, the
// writes to the access-time table, the tick thread) and the eviction pass
// (watermark_eviction.cc: the watermark check and the choice of filelets
// to delete).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/blocklet_access_tracker.h"
#include "cachestore/slot_statistics.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/safe_log.h"
#include "common/timer.h"

class YcsBlockletAccessTracker::Impl {
 private:
  static constexpr int64_t kDefaultCheckIntervalSeconds = 60;

  enum class EventKind { CREATE, DELETE, FIX };

  struct Event {
    EventKind kind;
    AccessInfoPtr info;
  };

 public:
  Impl(const YcsAccessTrackerConf& conf, int32_t partitionId, YdoStringPtr dataDir,
       std::shared_ptr<YfsxStorageVolume> volume, std::shared_ptr<YcsSlotStatistics> stats)
      : conf_(conf),
        interval_(conf.checkIntervalSeconds > 0 ? conf.checkIntervalSeconds : kDefaultCheckIntervalSeconds),
        partitionId_(partitionId),
        dataDir_(std::move(dataDir)),
        stats_(std::move(stats)),
        high_(stats_->getMaxCapacity()),
        low_(stats_->getMinCapacity()),
        store_(std::make_shared<YcsAccessInfoStore>(std::move(volume), dataDir_)) {
    SAFE_LOG(INFO) << "Create access manager at path " << dir() << ", high watermark capacity = " << high_
                   << ", low watermark capacity = " << low_;
  }

  ~Impl() { stop(); }

  int init() {
    SAFE_LOG(INFO) << "Initializing blocklet access manager at path " << dir();
    return store_->init() ? 0 : -1;
  }

  void start() {
    YcomMutexLock lock(threadMu_);
    if (thread_.joinable()) return;
    // The repairs of a start are in the table before anything can be
    // written and ask for room.
    flushIfQueued();
    stopped_.store(false);
    SAFE_LOG(INFO) << prefix() << "Starting blocklet access manager";
    running_.store(true);
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    YcomMutexLock lock(threadMu_);
    if (!thread_.joinable()) return;
    SAFE_LOG(INFO) << prefix() << "Stopping blocklet access manager";
    {
      YcomMutexLock waitLock(waitMu_);
      stopped_.store(true);
    }
    wakeUp_.notify_all();
    passDone_.notify_all();
    thread_.join();
    running_.store(false);
    // What the last interval queued outlives the stop.
    flushIfQueued();
  }

  void destroy() { store_->destroy(); }
  void setPartitionId(int32_t id) { partitionId_.store(id); }

  void createFilelet(const YdoStringPtr& fileletId, int64_t size) {
    if (!fileletId) return;
    VLOG(99) << prefix() << "Create access for filelet " << *fileletId << ", size " << size;
    push(EventKind::CREATE, fileletId, size);
  }

  void deleteFilelet(const YdoStringPtr& fileletId) {
    if (!fileletId) return;
    YcomMutexLock lock(eventsMu_);
    events_.push_back(Event{EventKind::DELETE, std::make_shared<AccessInfo>(AccessInfo{fileletId, 0, 0})});
    // A read of the dropped data must not touch a row created later.
    accesses_.erase(*fileletId);
  }

  void updateAccess(const YdoStringPtr& fileletId) {
    if (!fileletId) return;
    VLOG(99) << prefix() << "Update access for filelet " << *fileletId;
    auto info = std::make_shared<AccessInfo>(AccessInfo{fileletId, 0, currentTimeMillis()});
    YcomMutexLock lock(eventsMu_);
    accesses_[*fileletId] = std::move(info);
  }

  void fixAccessInfo(const YdoStringPtr& fileletId, int64_t size, int64_t time) {
    if (!fileletId) return;
    VLOG(99) << prefix() << "Fix access for filelet " << *fileletId << ", size " << size;
    push(EventKind::FIX, fileletId, size, time);
  }

  void getAccessInfo(const YdoStringPtr& fileletId, bool& maintained, int64_t& createTime) {
    store_->getCreateTime(fileletId, maintained, createTime);
  }

  void flushEvents();
  // Frees down to the low watermark beside what unfinished writes reserved,
  // and at least room for `asked` more below the high watermark where it
  // fits the partition.
  YdoStringListPtr evictIfNeeded(int64_t asked);
  int64_t evictNow(int64_t waitMillis, int64_t bytes);

 private:
  std::string dir() const { return dataDir_ ? *dataDir_ : std::string(); }
  std::string prefix() const { return "[StsPart " + std::to_string(partitionId_.load()) + ": " + dir() + "] "; }

  void push(EventKind kind, const YdoStringPtr& fileletId, int64_t size, int64_t time = 0) {
    auto info = std::make_shared<AccessInfo>(
        AccessInfo{fileletId, size, time > 0 ? time : currentTimeMillis()});
    YcomMutexLock lock(eventsMu_);
    events_.push_back(Event{kind, std::move(info)});
  }

  // flushEvents when an event is queued: a store with nothing to write
  // (also one destroyed) is left alone.
  void flushIfQueued() {
    bool queued = false;
    {
      YcomMutexLock lock(eventsMu_);
      queued = !events_.empty() || !accesses_.empty();
    }
    if (queued) flushEvents();
  }
  bool watermarkReached(int64_t used);
  void run();
  void tick();
  // The pass asked for out of turn: the events, then eviction.
  void requestedPass(uint64_t upTo, int64_t asked);

  const YcsAccessTrackerConf conf_;
  const int64_t interval_;
  std::atomic<int32_t> partitionId_;
  const YdoStringPtr dataDir_;
  const std::shared_ptr<YcsSlotStatistics> stats_;
  const int64_t high_;
  const int64_t low_;
  const std::shared_ptr<YcsAccessInfoStore> store_;

  // Creations, repairs and deletions in arrival order; the last read of
  // each filelet.
  YcomMutex eventsMu_;
  std::vector<Event> events_ ABSL_GUARDED_BY(eventsMu_);
  absl::flat_hash_map<std::string, AccessInfoPtr> accesses_ ABSL_GUARDED_BY(eventsMu_);

  // Used by the thread running the ticks only.
  int32_t lastMeasurementSeen_ = 0;
  int64_t tickCounter_ = 0;

  YcomMutex threadMu_;
  std::thread thread_ ABSL_GUARDED_BY(threadMu_);
  YcomMutex waitMu_;
  std::condition_variable wakeUp_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> running_{false};
  // Passes asked for by evictNow and passes run for them; the filelets the
  // last of them handed to deletion; the most room the requests waiting
  // for the next pass asked.
  std::condition_variable passDone_;
  uint64_t passesRequested_ ABSL_GUARDED_BY(waitMu_) = 0;
  int64_t askedBytes_ ABSL_GUARDED_BY(waitMu_) = 0;
  uint64_t passesDone_ ABSL_GUARDED_BY(waitMu_) = 0;
  int64_t lastPassEvicted_ ABSL_GUARDED_BY(waitMu_) = 0;
};
