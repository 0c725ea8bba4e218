/*
 * Serves a session's blocklet reads from the RAM cache or from disk, depending on the partition
 * id. The public class checks for a null request and forwards to Impl, whose mutex covers the
 * closed flag and the disk stream. Once closed, the reader refuses further reads.
 */
#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blob_input_stream.h"
#include "cachestore/ram_cache.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/timer.h"
#include "iobuf/iobuf.h"
#include "metrics/cache_store_metrics_system.h"

class YcsBlockletInputReader::Impl {
 public:
  // The parameter is moved into store_ first, so the later initialisers have to use the member.
  Impl(std::shared_ptr<YcsCacheStore> store, int64_t sessionId)
      : store_(std::move(store)),
        metrics_(store_->getMetricsSystem()),
        blob_(std::make_unique<YcsBlobInputStream>(store_, sessionId)),
        sessionId_(sessionId) {}

  void readBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletReadContext& r) {
    // Held for the whole read, so reads of one reader run one at a time and close waits for the
    // running one.
    YcomMutexLock lock(mu_);
    if (closed_) {
      std::string msg = "Local input stream has been closed for session " + std::to_string(sessionId_) +
                        ", failed to read blocklet " + YdoStrUtil::toStrAllowingEmtpy(r.blockletId);
      LOG(WARNING) << msg;
      ctx->setErr(ycs::kErrIo, msg);
      return;
    }
    // Partition 0 is the RAM cache; other values, negative ones included, go to the disk stream.
    if (r.partitionId == 0) {
      readRam(ctx, r);
    } else {
      readDisk(ctx, r);
    }
  }

  void close(YcomHandleCtxPtr& ctx) {
    YcomMutexLock lock(mu_);
    // A second close does nothing, so the stream is closed through here once.
    if (closed_) return;
    blob_->close(ctx);
    closed_ = true;
  }

 private:
  void readRam(YcomHandleCtxPtr& ctx, const YcsBlockletReadContext& r) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    CommonTimer timer;
    const auto& cache = store_->getRamCache();
    if (!cache) {
      ctx->setErr(ycs::kErrIo, "No ram cache available");
      return;
    }
    YcsRamBuffer buffer;
    cache->get(ctx, r.blockletId, buffer);
    if (ctx->hasErr()) return;
    const std::string id = YdoStrUtil::toStrAllowingEmtpy(r.blockletId);
    VLOG(99) << "hit ram cache for " << id;
    // The same range rule as on disk: a read never succeeds with bytes
    // missing from the destination.
    const int64_t size = buffer ? static_cast<int64_t>(buffer->size()) : 0;
    // A missing buffer counts as size 0, against which no range passes, so the copy below never
    // dereferences null.
    if (!ycs_check_blocklet_read(ctx, id, r, size)) return;
    buffer->copy_to(r.buffer, static_cast<size_t>(r.length), static_cast<size_t>(r.offset));
    if (metrics_) metrics_->addCacheReadMemMetrics(r.length, timer.elapsedMicro());
  }

  void readDisk(YcomHandleCtxPtr& ctx, const YcsBlockletReadContext& r) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    CommonTimer timer;
    blob_->readBlocklet(ctx, r);
    if (!metrics_) return;
    if (ctx->isOk()) {
      metrics_->addCacheReadDiskMetrics(r.length, timer.elapsedMicro());
    } else {
      // Counts refused ranges too. A blocklet without an index entry is also counted as a miss by
      // the stream.
      metrics_->addCacheReadDiskFailureCount(1);
    }
  }

  std::shared_ptr<YcsCacheStore> store_;
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics_;
  YcomMutex mu_;
  std::unique_ptr<YcsBlobInputStream> blob_ ABSL_GUARDED_BY(mu_);
  const int64_t sessionId_;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
};

YcsBlockletInputReader::YcsBlockletInputReader(std::shared_ptr<YcsCacheStore> store, int64_t sessionId)
    : impl_(std::make_unique<Impl>(std::move(store), sessionId)) {}
// Defined here because destroying impl_ needs the complete Impl type.
YcsBlockletInputReader::~YcsBlockletInputReader() = default;

void YcsBlockletInputReader::readBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletReadContextPtr& r) {
  if (!r) {
    ctx->setErr(ycs::kErrBadRange, "No read given");
    return;
  }
  impl_->readBlocklet(ctx, *r);
}
void YcsBlockletInputReader::close(YcomHandleCtxPtr& ctx) { impl_->close(ctx); }
