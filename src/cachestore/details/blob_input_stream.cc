/*
 * Turns a blocklet id and a range into a read at a container offset, keeping what it opened so
 * that later ranges of the same blocklet go straight to the read. readBlocklet compares the
 * requested id with currentId_ and calls initCurrentBlocklet only when they differ; that looks up
 * the index, takes the lease and readies volume and reader. A failure there or in the read itself
 * ends in resetCurrentBlocklet, so the next call starts again from the index. A refused range or a
 * missing destination leaves the current blocklet in place.
 */
#include "cachestore/details/blob_input_stream.h"

#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/partition_manager.h"
#include "cachestore/storage_volume.h"
#include "common/logging.h"
#include "common/timer.h"
#include "metrics/cache_store_metrics_system.h"

class YcsBlobInputStream::ReadLockGuard {
 public:
  // Shares ownership of the manager, so it is still there when the destructor hands the slot back.
  ReadLockGuard(std::shared_ptr<YcsPartitionManager> manager, YfsxReadingSlotPtr slot)
      : manager_(std::move(manager)), slot_(std::move(slot)) {}
  ~ReadLockGuard() {
    if (manager_ && slot_) manager_->releaseReadLock(slot_);
  }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  std::shared_ptr<YcsPartitionManager> manager_;
  YfsxReadingSlotPtr slot_;
};

namespace {

bool sameId(const YdoStringPtr& a, const YdoStringPtr& b) {
  // Two null ids count as equal. A null id on a fresh stream therefore skips initCurrentBlocklet
  // and ends at the check for a null slot_.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

bool ycs_check_blocklet_read(YcomHandleCtxPtr& ctx, const std::string& id, const YcsBlockletReadContext& r,
                             int64_t size) {
  // The order matters: once offset is known to lie in 0..size, size - offset cannot overflow, as
  // offset + length could. With size 100, offset 90 and length 10 pass, length 11 does not; offset
  // 100 fails for every length.
  if (r.length <= 0 || r.offset < 0 || r.offset > size || r.length > size - r.offset) {
    std::string msg = "Invalid argument for reading blocklet " + id + ": offset " + std::to_string(r.offset) +
                      ", length " + std::to_string(r.length) + ", total blocklet size " + std::to_string(size);
    LOG(WARNING) << msg;
    ctx->setErr(ycs::kErrIo, msg);
    return false;
  }
  if (r.buffer == nullptr) {
    ctx->setErr(ycs::kErrBadRange, "No destination for reading blocklet " + id);
    return false;
  }
  return true;
}

YcsBlobInputStream::YcsBlobInputStream(const std::shared_ptr<YcsCacheStore>& store, int64_t sessionId)
    : manager_(store->getPartitionManager()), metrics_(store->getMetricsSystem()), sessionId_(sessionId) {}

YcsBlobInputStream::~YcsBlobInputStream() { resetCurrentBlocklet(); }

void YcsBlobInputStream::readBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletReadContext& r) {
  CommonTimer timer;
  verify_ = r.dataVerify;
  if (!manager_) {
    ctx->setErr(ycs::kErrNoPartition, "No cache partitions");
    return;
  }
  if (r.partitionId >= 0 && manager_->checkInBlacklist(r.partitionId)) {
    ctx->setErr(ycs::kErrIo, "Partition in blacklist during readBlocklet.");
    return;
  }
  if (!sameId(r.blockletId, currentId_)) {
    if (!initCurrentBlocklet(ctx, r.blockletId, r.partitionId)) {
      resetCurrentBlocklet();
      // A fallback only: a more specific error from initCurrentBlocklet is kept.
      if (ctx->isOk()) ctx->setErr(-1, "init current blocklet failed.");
      return;
    }
  }
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(currentId_);
  if (!slot_) {
    std::string msg = "Current blocklet index info is null for blocklet " + id;
    LOG(ERROR) << msg;
    ctx->setErr(ycs::kErrIo, msg);
    resetCurrentBlocklet();
    return;
  }
  if (!ycs_check_blocklet_read(ctx, id, r, slot_->getSize())) return;
  // The caller's offset counts from the start of the blocklet, the reader's from the start of the
  // container. For a slot at 8388608, offset 4096 reads at 8392704.
  reader_->read(ctx, r.buffer, slot_->getOffset() + r.offset, r.length);
  if (ctx->hasErr()) {
    std::string msg = "Failed to read blocklet " + id + " from " + slot_->toString();
    LOG(WARNING) << msg;
    ctx->setErr(ycs::kErrIo, msg);
    resetCurrentBlocklet();
    return;
  }
  LOG(INFO) << "Successfully read blocklet " << id << " from container " << slot_->toString()
            << ", duration = " << timer.elapsed2();
}

bool YcsBlobInputStream::initCurrentBlocklet(YcomHandleCtxPtr& ctx, const YdoStringPtr& blockletId,
                                             int32_t partitionId) {
  // Set before the lookup, so a failed init must be followed by resetCurrentBlocklet; otherwise
  // the next read of this id would look already initialised.
  currentId_ = blockletId;
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(blockletId);
  YdoStringPtr thumbnail;
  auto slot = manager_->getBlockletIndexing(blockletId, partitionId, thumbnail);
  if (!slot) {
    std::string msg = "Blocklet index info not found for blocklet " + id;
    LOG(WARNING) << msg;
    ctx->setErr(ycs::kErrIo, msg);
    if (metrics_) metrics_->addCacheReadDiskMissCount(1);
    return false;
  }
  // The new lease is in hand before the previous one goes back.
  slot_ = slot;
  guard_ = std::make_unique<ReadLockGuard>(manager_, slot);
  if (!volume_) {
    volume_ = manager_->getStorageVolume(slot->getPartitionId());
    if (!volume_) {
      ctx->setErr(ycs::kErrGeneral, "Cannot get storage volume for Id " + std::to_string(slot->getPartitionId()));
      return false;
    }
  }
  const YdoStringPtr& path = slot->getContainerPath();
  // An open reader is kept when the next blocklet lies in the same container; only a change of
  // path closes it.
  if (reader_ && !sameId(reader_->getPath(), path)) {
    reader_->close(ctx);
    reader_.reset();
  }
  bool fresh = false;
  if (!reader_) {
    volume_->open(ctx, path, reader_);
    fresh = true;
  }
  if (ctx->hasErr() || !reader_) return false;
  if (fresh) {
    reader_->open(ctx, false);
    if (ctx->hasErr()) {
      std::string msg = "Failed to open file " + YdoStrUtil::toStrAllowingEmtpy(path) + " for blocklet " + id;
      LOG(WARNING) << msg;
      ctx->setErr(ycs::kErrIo, msg);
      return false;
    }
  }
  if (verify_) {
    VLOG(99) << "Check thumbnail for blocklet " << id;
    // Runs as the blocklet becomes current; further ranges of it do not repeat the check.
    reader_->checkThumbnail(ctx, thumbnail, slot->getOffset());
    if (ctx->hasErr()) {
      std::string msg = "Data verification failed for blocklet " + id + ", local blocklet is corrupted";
      LOG(ERROR) << msg;
      ctx->setErr(ycs::kErrIo, msg);
      return false;
    }
  }
  return true;
}

void YcsBlobInputStream::resetCurrentBlocklet() {
  guard_.reset();
  volume_.reset();
  if (reader_) {
    // A context of its own, so an error while closing does not replace the one the caller is about
    // to see.
    auto ctx = std::make_shared<YcomHandleCtx>();
    reader_->close(ctx);
    reader_.reset();
  }
  currentId_.reset();
  slot_.reset();
}

void YcsBlobInputStream::close(YcomHandleCtxPtr& /*ctx*/) { resetCurrentBlocklet(); }
