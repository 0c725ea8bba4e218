#include "cachestore/blocklet_access_tracker.h"

#include <absl/container/flat_hash_map.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/slot_statistics.h"
#include "common/handle_ctx.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "common/timer.h"

namespace {

constexpr int64_t kDefaultCheckIntervalSeconds = 60;
constexpr int64_t kEvictionMargin = 134217728;

enum class EventKind { CREATE, DELETE, FIX };

struct Event {
  EventKind kind;
  AccessInfoPtr info;
};

}  // namespace

bool ycsAboveEvictionMark(int64_t usage, int64_t highWatermark) {
  return static_cast<double>(usage) > 0.9 * static_cast<double>(highWatermark) ||
         highWatermark < usage + kEvictionMargin;
}

class YcsBlockletAccessTracker::Impl {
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
    stopped_.store(false);
    SAFE_LOG(INFO) << prefix() << "Starting blocklet access manager";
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
    thread_.join();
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

  void fixAccessInfo(const YdoStringPtr& fileletId, int64_t size) {
    if (!fileletId) return;
    VLOG(99) << prefix() << "Fix access for filelet " << *fileletId << ", size " << size;
    push(EventKind::FIX, fileletId, size);
  }

  void getAccessInfo(const YdoStringPtr& fileletId, bool& maintained, int64_t& createTime) {
    store_->getCreateTime(fileletId, maintained, createTime);
  }

  void flushEvents();
  YdoStringListPtr evictIfNeeded();

 private:
  std::string dir() const { return dataDir_ ? *dataDir_ : std::string(); }
  std::string prefix() const { return "[StsPart " + std::to_string(partitionId_.load()) + ": " + dir() + "] "; }

  void push(EventKind kind, const YdoStringPtr& fileletId, int64_t size) {
    auto info = std::make_shared<AccessInfo>(AccessInfo{fileletId, size, currentTimeMillis()});
    YcomMutexLock lock(eventsMu_);
    events_.push_back(Event{kind, std::move(info)});
  }

  bool watermarkReached(int64_t used);
  void run();
  void tick();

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
};

void YcsBlockletAccessTracker::Impl::flushEvents() {
  std::vector<Event> events;
  absl::flat_hash_map<std::string, AccessInfoPtr> accesses;
  {
    YcomMutexLock lock(eventsMu_);
    events.swap(events_);
    accesses.swap(accesses_);
  }
  // The final state of each filelet: a deletion drops its earlier
  // creations and repairs; the row goes before later ones are written.
  struct Pending {
    bool remove = false;
    AccessInfoList creates;
    AccessInfoList fixes;
  };
  absl::flat_hash_map<std::string, Pending> byId;
  std::vector<std::string> order;
  for (auto& event : events) {
    auto [it, inserted] = byId.try_emplace(*event.info->fileletId);
    if (inserted) order.push_back(it->first);
    Pending& pending = it->second;
    switch (event.kind) {
      case EventKind::DELETE:
        pending.remove = true;
        pending.creates.clear();
        pending.fixes.clear();
        break;
      case EventKind::CREATE:
        pending.creates.push_back(std::move(event.info));
        break;
      case EventKind::FIX:
        pending.fixes.push_back(std::move(event.info));
        break;
    }
  }
  auto removes = std::make_shared<YdoStringList>();
  auto creates = std::make_shared<AccessInfoList>();
  auto fixes = std::make_shared<AccessInfoList>();
  for (const auto& id : order) {
    Pending& pending = byId[id];
    if (pending.remove) removes->push_back(YdoStrUtil::toPtr(id));
    creates->insert(creates->end(), pending.creates.begin(), pending.creates.end());
    fixes->insert(fixes->end(), pending.fixes.begin(), pending.fixes.end());
  }
  auto reads = std::make_shared<AccessInfoList>();
  reads->reserve(accesses.size());
  for (auto& [id, info] : accesses) reads->push_back(std::move(info));

  auto ctx = std::make_shared<YcomHandleCtx>();
  auto warnIfFailed = [&ctx]() {
    if (!ctx->hasErr()) return;
    LOG(WARNING) << (ctx->getErrMsg() ? *ctx->getErrMsg() : std::string());
    ctx->clear();
  };
  store_->remove(ctx, removes);
  warnIfFailed();
  store_->add(ctx, creates);
  warnIfFailed();
  store_->update(ctx, reads);
  warnIfFailed();
  store_->fix(ctx, fixes);
  warnIfFailed();
}

bool YcsBlockletAccessTracker::Impl::watermarkReached(int64_t used) {
  int32_t measuredAt = 0;
  int64_t measured = stats_->getDiskUsage(measuredAt);
  if (measuredAt > lastMeasurementSeen_) {
    lastMeasurementSeen_ = measuredAt;
    VLOG(99) << prefix() << "Check real disk usage";
    if (ycsAboveEvictionMark(measured, high_)) {
      LOG(INFO) << prefix() << "Real disk usage " << measured << " hit high watermark " << high_;
      return true;
    }
  }
  return ycsAboveEvictionMark(used, high_);
}

YdoStringListPtr YcsBlockletAccessTracker::Impl::evictIfNeeded() {
  auto none = std::make_shared<YdoStringList>();
  int64_t used = stats_->getUsedCapacity();
  VLOG(99) << prefix()
           << "Start analyzing storage space to determine whether data eviction is required, used capacity " << used;
  if (!watermarkReached(used)) return none;
  // Always measured on the slots: other files on the disk evict nothing.
  int64_t want = used - low_;
  if (want < 1) {
    LOG(INFO) << prefix() << "No available container file to evict";
    return none;
  }
  if (conf_.metrics) conf_.metrics->addDiskEvictionCount();
  YdoStringListPtr list;
  int64_t total = 0;
  auto ctx = std::make_shared<YcomHandleCtx>();
  // A failed query still evicts what it found before failing.
  store_->getEvictionFilelets(ctx, want, conf_.evictionPolicy, list, total);
  if (!list) list = none;
  LOG(INFO) << prefix() << "Watermark reached : used " << used << " / high watermark " << high_ << ", need to evict "
            << want << "B to reach low watermark " << low_ << ", scanned totally " << list->size()
            << " blocklets to evict in current round";
  if (auto evictor = conf_.evictor.lock()) {
    for (const auto& id : *list) evictor->asyncDeleteFilelet(id, partitionId_.load());
  }
  return list;
}

void YcsBlockletAccessTracker::Impl::tick() {
  if (!stopped_.load()) flushEvents();
  // The evicted list is for callers that report it; the tick does not.
  if (!stopped_.load()) (void)evictIfNeeded();
  if (!stopped_.load() && ++tickCounter_ >= conf_.accessUpdateInterval) {
    int64_t earliest = store_->getEarliestAccessTime();
    if (conf_.metrics) conf_.metrics->setEarliestDiskCacheAccessTime(earliest);
    tickCounter_ = 0;
  }
}

void YcsBlockletAccessTracker::Impl::run() {
  YcomUtil::setThreadName("AccessTracker");
  while (!stopped_.load()) {
    {
      YcomMutexLock lock(waitMu_);
      // Measured from the end of the previous tick.
      wakeUp_.wait_for(lock.native(), std::chrono::seconds(interval_), [this] { return stopped_.load(); });
    }
    if (stopped_.load()) break;
    tick();
  }
}

YcsBlockletAccessTracker::YcsBlockletAccessTracker(const YcsAccessTrackerConf& conf, int32_t partitionId,
                                                   YdoStringPtr dataDir, std::shared_ptr<YfsxStorageVolume> volume,
                                                   std::shared_ptr<YcsSlotStatistics> stats)
    : impl_(std::make_shared<Impl>(conf, partitionId, std::move(dataDir), std::move(volume), std::move(stats))) {}
YcsBlockletAccessTracker::~YcsBlockletAccessTracker() { impl_->stop(); }
int YcsBlockletAccessTracker::init() { return impl_->init(); }
void YcsBlockletAccessTracker::start() { impl_->start(); }
void YcsBlockletAccessTracker::stop() { impl_->stop(); }
void YcsBlockletAccessTracker::destroy() { impl_->destroy(); }
void YcsBlockletAccessTracker::setPartitionId(int32_t partitionId) { impl_->setPartitionId(partitionId); }
void YcsBlockletAccessTracker::createFilelet(const YdoStringPtr& fileletId, int64_t size) {
  impl_->createFilelet(fileletId, size);
}
void YcsBlockletAccessTracker::deleteFilelet(const YdoStringPtr& fileletId) { impl_->deleteFilelet(fileletId); }
void YcsBlockletAccessTracker::updateAccess(const YdoStringPtr& fileletId) { impl_->updateAccess(fileletId); }
void YcsBlockletAccessTracker::fixAccessInfo(const YdoStringPtr& fileletId, int64_t size) {
  impl_->fixAccessInfo(fileletId, size);
}
void YcsBlockletAccessTracker::getAccessInfo(const YdoStringPtr& fileletId, bool& maintained, int64_t& createTime) {
  impl_->getAccessInfo(fileletId, maintained, createTime);
}
void YcsBlockletAccessTracker::flushEvents() { impl_->flushEvents(); }
YdoStringListPtr YcsBlockletAccessTracker::evictIfNeeded() { return impl_->evictIfNeeded(); }
