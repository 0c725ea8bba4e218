// The eviction pass of a partition's access tracker: once the slots' usage
// (or the last measured disk usage) passes the high watermark's mark, the
// least recently read (or oldest) filelets down to the low watermark go to
// asynchronous deletion.
#include <algorithm>

#include "cachestore/details/access_tracker_impl.h"
#include "common/handle_ctx.h"

namespace {

// Below the high watermark, this much room left counts as reaching it.
constexpr int64_t kEvictionMargin = 134217728;

}  // namespace

bool ycsAboveEvictionMark(int64_t usage, int64_t highWatermark) {
  return static_cast<double>(usage) > 0.9 * static_cast<double>(highWatermark) ||
         highWatermark < usage + kEvictionMargin;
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

YdoStringListPtr YcsBlockletAccessTracker::Impl::evictIfNeeded(int64_t asked) {
  auto none = std::make_shared<YdoStringList>();
  int64_t used = stats_->getUsedCapacity();
  // Unfinished writes are about to be in use.
  const int64_t held = stats_->getReserved();
  VLOG(99) << prefix()
           << "Start analyzing storage space to determine whether data eviction is required, used capacity " << used;
  if (!watermarkReached(used + std::max(held, asked))) return none;
  // Always measured on the slots: other files on the disk evict nothing.
  int64_t want = used + held - low_;
  if (asked <= high_) want = std::max(want, used + asked - high_);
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
    for (const auto& id : *list) evictor->asyncEvictFilelet(id, partitionId_.load());
  }
  return list;
}
