/*
 * Takes blocklet pieces from a writer and stores them either in the RAM cache or in temporary
 * container files on local disk, and returns where finished blocklets ended up. writeBlocklet
 * picks the route by the piece's useRamCache flag. On the disk route several blocklets may share a
 * container, so their locations wait in pending_ until the container is closed and registered.
 * close finishes what is still in progress on both routes, while abort drops it. One mutex
 * serialises the three calls.
 */
#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blocklet_id_check.h"
#include "cachestore/details/ram_blocklet_assembler.h"
#include "cachestore/details/temp_container_cycle.h"
#include "cachestore/ram_cache.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "iobuf/iobuf.h"
#include "metrics/cache_store_metrics_system.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

using YcsLocationsPtr = std::shared_ptr<YfsxBlockletPartitionInfosProto>;

class YcsRemoteBlockletOutputStream::Impl {
 public:
  // metrics_ is fetched and store_ copied before `store` is moved into cycle_, because members are
  // initialised in the order they are declared. The store must not be null.
  explicit Impl(std::shared_ptr<YcsCacheStore> store)
      : store_(store), metrics_(store->getMetricsSystem()), cycle_(std::move(store)) {}

  // Locations are filled only when something has been finished; a piece that leaves its container
  // or blocklet open returns 0 and does not touch them.
  int32_t writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w, YcsLocationsPtr& locations) {
    YcomMutexLock lock(mu_);
    if (!ycsCheckBlockletId(ctx, w.blockletId)) return ctx->getErrCode();
    if (w.useRamCache) return writeRam(ctx, w, locations);
    int32_t rc = writeLocal(ctx, w);
    if (rc != 0) {
      // Counts disk route failures for writeLocal and its helpers in one place, so they must not
      // add to this counter themselves.
      if (metrics_) metrics_->addCacheWriterDiskFailureCount(1);
      return rc;
    }
    handOut(locations);
    return 0;
  }

  void abort() {
    YcomMutexLock lock(mu_);
    if (cycle_.hasStream()) cycle_.abort();
    ram_.reset();
  }

  int32_t close(YcomHandleCtxPtr& ctx, YcsLocationsPtr& locations) {
    YcomMutexLock lock(mu_);
    if (ram_.pending()) {
      // putRam replaces its argument, so it gets a local pointer here; queuing the result lets
      // handOut return it together with the locations of the container.
      YcsLocationsPtr ramLocation;
      int32_t rc = putRam(ctx, ramLocation);
      if (rc != 0) return rc;
      addPending(ramLocation);
    }
    if (cycle_.hasStream()) {
      if (cycle_.closeStream(ctx) != 0 || ctx->hasErr()) {
        LOG(WARNING) << "Failed to close temp file stream for " << YdoStrUtil::toStrAllowingEmtpy(cycle_.tempPath());
        int32_t code = ctx->getErrCode();
        ctx->setErr(ycs::kErrIo, "Failed to close temp file stream");
        if (metrics_) metrics_->addCacheWriterDiskFailureCount(1);
        return code;
      }
      // Has to come before registerContainer, which registers and then reads the cycle's record.
      cycle_.recordCurrent();
      int32_t rc = registerContainer();
      if (rc != 0) {
        LOG(WARNING) << "Failed to register blocklets ";
        ycsSetRegisterFailure(ctx, rc, ycs::kErrIo, cycle_.failure());
        if (metrics_) metrics_->addCacheWriterDiskFailureCount(1);
        return rc;
      }
      // Reached only after registration has succeeded; the failure branches above return before
      // it.
      cycle_.drop();
    }
    handOut(locations);
    return 0;
  }

 private:
  int32_t writeRam(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w, YcsLocationsPtr& locations) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    bool complete = false;
    if (ram_.add(ctx, w, complete) != 0) {
      // A refused piece discards the bytes collected so far, so the next blocklet starts from an
      // empty assembler.
      ram_.reset();
      return ctx->getErrCode();
    }
    VLOG(99) << "put ram cache for blocklet " << *w.blockletId << ", offset " << w.offset << ", length " << w.length;
    if (!complete) return 0;
    return putRam(ctx, locations);
  }

  // The blocklet in assembly goes whole into the RAM cache; its location
  // replaces `locations`.
  int32_t putRam(YcomHandleCtxPtr& ctx, YcsLocationsPtr& locations) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // Read before take(), which leaves the assembler empty.
    YdoStringPtr id = ram_.blockletId();
    auto buffer = ram_.take();
    // Measured now because the buffer is moved into the cache below.
    const int64_t size = buffer ? static_cast<int64_t>(buffer->size()) : 0;
    const auto& cache = store_->getRamCache();
    if (!cache) {
      ctx->setErr(ycs::kErrIo, "No ram cache available");
      return -1;
    }
    // Unpinned whatever the sender asks: RAM pins come only from the
    // namespace's cache commands, which an uncache can take back.
    cache->put(ctx, id, std::move(buffer), false);
    // put returns nothing, so ctx is the only sign that the cache refused the blocklet.
    if (ctx->hasErr()) return -1;
    locations = std::make_shared<YfsxBlockletPartitionInfosProto>();
    // RAM locations carry the fixed partition id "0"; disk locations carry the id that
    // registration returned.
    locations->addInfo(location(id, "0", size));
    return 0;
  }

  int32_t writeLocal(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // The stream is opened by the first piece and reused by later ones until the container is full
    // or the cycle is aborted.
    if (!cycle_.hasStream()) {
      bool noDir = false;
      int32_t partitionId = -1;
      if (const int32_t rc = cycle_.open(w.blockletId, w.localReplicaPolicy, partitionId, noDir); rc != 0) {
        if (noDir) {
          LOG(WARNING) << "No available data dir for write " << *w.blockletId;
          if (metrics_) metrics_->addCacheWriteDiskUsageFullCount(1);
        } else {
          LOG(WARNING) << "Failed to init temp stream for write " << *w.blockletId;
        }
        // The failure text is read from the cycle before abort is called on it.
        ycsSetOpenFailure(ctx, rc, cycle_.failure());
        cycle_.abort();
        return ctx->getErrCode();
      }
      VLOG(99) << "Sts manager assigned local path " << *cycle_.tempPath();
    }
    if (cycle_.write(ctx, w) != 0) {
      cycle_.abort();
      return ctx->getErrCode();
    }
    // A container with room left stays open and unregistered, so its blocklets have no location to
    // report yet.
    if (!cycle_.full()) return 0;
    // The stream is closed before registration, so no container is registered with its stream
    // still open.
    if (cycle_.closeStream(ctx) != 0 || ctx->hasErr()) return ctx->getErrCode();
    if (const int32_t rc = registerContainer(); rc != 0) {
      LOG(WARNING) << "Failed to register blocklets ";
      ycsSetRegisterFailure(ctx, rc, ycs::kErrIo, cycle_.failure());
      return ctx->getErrCode();
    }
    cycle_.drop();
    return 0;
  }

  // Registers the closed container and queues the locations of its
  // blocklets.
  int32_t registerContainer() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    int32_t partitionId = -1;
    int32_t rc = cycle_.registerRecord(partitionId);
    if (rc != 0) return rc;
    auto entries = cycle_.record()->getRegisterInfos();
    if (!entries || entries->empty()) {
      LOG(WARNING) << "Register blocklets is nullptr for " << YdoStrUtil::toStrAllowingEmtpy(cycle_.tempPath());
      // A container with no entries to report counts as a failure, not as an empty success.
      return ycs::kErrIo;
    }
    auto found = std::make_shared<YfsxBlockletPartitionInfosProto>();
    const std::string pid = std::to_string(partitionId);
    // The blocklets of a container share its partition id. With two entries in partition 3, two
    // locations with partition id "3" are queued, each with its own size.
    for (const auto& e : *entries) found->addInfo(location(e->getBlockletId(), pid, e->getSize()));
    addPending(found);
    return 0;
  }

  // Appends rather than replaces: with one RAM location queued and two more from a container, the
  // next handOut returns three.
  void addPending(const YcsLocationsPtr& found) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (!found) return;
    if (!pending_) pending_ = std::make_shared<YfsxBlockletPartitionInfosProto>();
    auto infos = found->getInfos();
    if (infos) {
      for (const auto& info : *infos) pending_->addInfo(info);
    }
  }

  // With nothing queued the caller's pointer is left alone. Otherwise the list changes hands and
  // pending_ becomes null, so a location is not returned twice.
  void handOut(YcsLocationsPtr& locations) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (!pending_) return;
    locations = std::move(pending_);
    pending_.reset();
  }

  static std::shared_ptr<YfsxBlockletPartitionInfoProto> location(const YdoStringPtr& id, const std::string& pid,
                                                                   int64_t size) {
    auto info = std::make_shared<YfsxBlockletPartitionInfoProto>();
    info->setBlockletId(id);
    info->setPartitionId(YdoStrUtil::toPtr(pid));
    info->setSize(size);
    return info;
  }

  std::shared_ptr<YcsCacheStore> store_;
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics_;
  YcomMutex mu_;
  YcsTempContainerCycle cycle_ ABSL_GUARDED_BY(mu_);
  YcsRamBlockletAssembler ram_ ABSL_GUARDED_BY(mu_);
  YcsLocationsPtr pending_ ABSL_GUARDED_BY(mu_);
};

YcsRemoteBlockletOutputStream::YcsRemoteBlockletOutputStream(std::shared_ptr<YcsCacheStore> store)
    : impl_(std::make_unique<Impl>(std::move(store))) {}
YcsRemoteBlockletOutputStream::~YcsRemoteBlockletOutputStream() = default;

int32_t YcsRemoteBlockletOutputStream::writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContextPtr& w,
                                                     YcsLocationsPtr& locations) {
  // Checked here because Impl takes the piece by reference.
  if (!w) {
    ctx->setErr(ycs::kErrBadRange, "No blocklet piece given");
    return ycs::kErrBadRange;
  }
  return impl_->writeBlocklet(ctx, *w, locations);
}

void YcsRemoteBlockletOutputStream::abort() { impl_->abort(); }

int32_t YcsRemoteBlockletOutputStream::close(YcomHandleCtxPtr& ctx, YcsLocationsPtr& locations) {
  return impl_->close(ctx, locations);
}
