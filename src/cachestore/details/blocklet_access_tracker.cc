// Access tracking of a partition: events queued by any thread, written to
// the access-time table on the tracker's own thread once per tick, which
// then runs the eviction pass (watermark_eviction.cc).
#include "cachestore/blocklet_access_tracker.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "cachestore/details/access_tracker_impl.h"
#include "common/handle_ctx.h"
#include "common/process_util.h"

// Folds the queued events into one outcome per filelet, then writes them in four batches:
// removals, creations, reads, repairs. Removals must go first, or a filelet deleted and created
// again within one batch would lose its new row.
void YcsBlockletAccessTracker::Impl::flushEvents() {
  std::vector<Event> events;
  absl::flat_hash_map<std::string, AccessInfoPtr> accesses;
  {
    // Both containers are swapped out under one lock, so threads that queue events wait for two
    // swaps and not for the writes to the table.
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
  // Keeps the ids in order of first appearance, since iterating the hash map gives no defined
  // order.
  std::vector<std::string> order;
  for (auto& event : events) {
    auto [it, inserted] = byId.try_emplace(*event.info->fileletId);
    if (inserted) order.push_back(it->first);
    Pending& pending = it->second;
    switch (event.kind) {
      case EventKind::DELETE:
        // CREATE, DELETE, CREATE for one id ends with remove set and one creation: the old row
        // goes, the last creation is written. CREATE, DELETE leaves just the removal.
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
  // Clears the context after logging, so one failed batch neither stops the next nor is reported
  // again as its error.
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

void YcsBlockletAccessTracker::Impl::tick() {
  // stopped_ is read again before each step, so a stop during a long flush skips the eviction and
  // the lookup that follow.
  if (!stopped_.load()) flushEvents();
  // The evicted list is for callers that report it; the tick does not.
  if (!stopped_.load()) (void)evictIfNeeded(0);
  // Refreshes the metric once per accessUpdateInterval ticks: with 3, the counter reaches 3 on
  // every third tick and starts again from 0.
  if (!stopped_.load() && ++tickCounter_ >= conf_.accessUpdateInterval) {
    int64_t earliest = store_->getEarliestAccessTime();
    if (conf_.metrics) conf_.metrics->setEarliestDiskCacheAccessTime(earliest);
    tickCounter_ = 0;
  }
}

// Serves all requests numbered up to upTo with one pass. The flush comes first so that the
// eviction works on the accesses queued so far.
void YcsBlockletAccessTracker::Impl::requestedPass(uint64_t upTo, int64_t asked) {
  flushEvents();
  const int64_t evicted = stopped_.load() ? 0 : static_cast<int64_t>(evictIfNeeded(asked)->size());
  {
    YcomMutexLock lock(waitMu_);
    // Set together with the count under waitMu_, so a waiter that sees its number done also sees
    // the result of a finished pass.
    passesDone_ = upTo;
    lastPassEvicted_ = evicted;
  }
  passDone_.notify_all();
}

void YcsBlockletAccessTracker::Impl::run() {
  YcomUtil::setThreadName("AccessTracker");
  // Measured from the end of the previous tick; passes asked for in
  // between do not move it.
  auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(interval_);
  while (!stopped_.load()) {
    uint64_t requested = 0;
    int64_t asked = 0;
    {
      YcomMutexLock lock(waitMu_);
      // Returns at nextTick even when nothing was asked. The predicate covers spurious wake-ups
      // and requests made before the wait began.
      wakeUp_.wait_until(lock.native(), nextTick, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(waitMu_) {
        return stopped_.load() || passesRequested_ > passesDone_;
      });
      if (passesRequested_ > passesDone_) {
        // Number and bytes are taken under the same lock. With 5 requested and 3 done, one pass
        // answers requests 4 and 5; a request 6 arriving meanwhile keeps passesRequested_ ahead
        // and gets another pass.
        requested = passesRequested_;
        asked = std::exchange(askedBytes_, 0);
      }
    }
    if (stopped_.load()) break;
    if (requested != 0) {
      requestedPass(requested, asked);
      continue;
    }
    tick();
    nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(interval_);
  }
}

// Asks the tracker thread for a pass and waits for it. Returns the number of evicted entries, 0
// when the tracker is not running, or -1 when the time ran out or the tracker stopped first. A
// timeout does not withdraw the request. Must not be called on the tracker thread, which would be
// waiting for itself.
int64_t YcsBlockletAccessTracker::Impl::evictNow(int64_t waitMillis, int64_t bytes) {
  YcomMutexLock lock(waitMu_);
  if (stopped_.load() || !running_.load()) return 0;
  const uint64_t mine = ++passesRequested_;
  // Requests waiting together share the largest demand, not the sum: 10 and 30 bytes make one pass
  // for 30.
  askedBytes_ = std::max(askedBytes_, bytes);
  wakeUp_.notify_all();
  passDone_.wait_for(lock.native(), std::chrono::milliseconds(std::max<int64_t>(waitMillis, 0)),
                     [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(waitMu_) { return stopped_.load() || passesDone_ >= mine; });
  // The count belongs to the latest finished pass, which may be later than the one that first
  // covered this request.
  return passesDone_ >= mine ? lastPassEvicted_ : -1;
}

YcsBlockletAccessTracker::YcsBlockletAccessTracker(const YcsAccessTrackerConf& conf, int32_t partitionId,
                                                   YdoStringPtr dataDir, std::shared_ptr<YfsxStorageVolume> volume,
                                                   std::shared_ptr<YcsSlotStatistics> stats)
    : impl_(std::make_shared<Impl>(conf, partitionId, std::move(dataDir), std::move(volume), std::move(stats))) {}
// Also runs after an explicit stop(), so Impl::stop has to tolerate a second call.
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
void YcsBlockletAccessTracker::fixAccessInfo(const YdoStringPtr& fileletId, int64_t size,
                                             int64_t time) {
  impl_->fixAccessInfo(fileletId, size, time);
}
void YcsBlockletAccessTracker::getAccessInfo(const YdoStringPtr& fileletId, bool& maintained, int64_t& createTime) {
  impl_->getAccessInfo(fileletId, maintained, createTime);
}
// Runs on the calling thread, unlike the flushes made from run().
void YcsBlockletAccessTracker::flushEvents() { impl_->flushEvents(); }
YdoStringListPtr YcsBlockletAccessTracker::evictIfNeeded() { return impl_->evictIfNeeded(0); }
int64_t YcsBlockletAccessTracker::evictNow(int64_t waitMillis, int64_t bytes) {
  return impl_->evictNow(waitMillis, bytes);
}
