/*
 * Lays blocklets out in one temp file, each starting on a slot boundary. init looks up the
 * partition's volume and opens a writer, writeBlocklet accepts only the piece that continues
 * exactly at offset_ and then advances it, and close or abort ends the stream for good. offset_ is
 * -1 until init succeeds, then the next write position, and 0 once the stream is closed.
 */
#include "cachestore/details/temp_container_output_stream.h"

#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blocklet_id_check.h"
#include "cachestore/partition_manager.h"
#include "cachestore/storage_volume.h"
#include "common/logging.h"
#include "inode/util.h"

namespace {

bool sameId(const YdoStringPtr& a, const YdoStringPtr& b) {
  // Ids are compared by content, because pieces of one blocklet may carry different pointers; two
  // null ids count as equal.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

YcsTempContainerOutputStream::YcsTempContainerOutputStream(std::shared_ptr<YcsCacheStore> store)
    : store_(std::move(store)) {}

YcsTempContainerOutputStream::~YcsTempContainerOutputStream() = default;

int32_t YcsTempContainerOutputStream::init(const YdoStringPtr& path, int32_t partitionId) {
  path_ = path;
  partitionId_ = partitionId;
  if (!volume_) {
    const auto& manager = store_->getPartitionManager();
    if (manager) volume_ = manager->getStorageVolume(partitionId);
    if (!volume_) return ycs::kErrNoPartition;
  }
  if (!writer_) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    volume_->create(ctx, path, writer_);
    if (ctx->hasErr()) return ctx->getErrCode();
    writer_->open(ctx);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Cannot open temp file " << *path << " caused by "
                   << YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg());
      // The close below reuses ctx, so the open error is saved first and is what the caller gets.
      int32_t code = ctx->getErrCode();
      ctx->clear();
      writer_->close(ctx);
      return code;
    }
  }
  VLOG(99) << "Successfully init temp container output stream for path " << *path;
  offset_ = 0;
  return 0;
}

int32_t YcsTempContainerOutputStream::writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) {
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(w.blockletId);
  if (closed_ || !writer_ || offset_ < 0) {
    ctx->setErr(ycs::kErrIo, "Temp container stream is closed, failed to write blocklet " + id);
    return ycs::kErrIo;
  }
  // A piece longer than its slot would spill into the next blocklet's slot.
  if (!ycsCheckPiece(ctx, w)) return ctx->getErrCode();
  // An empty blocklet would hold no slot, so every later blocklet of the
  // file would be registered one slot off.
  if (w.offset == 0 && w.length == 0) {
    ctx->setErr(ycs::kErrBadRange, "Empty blocklet " + id + " cannot be cached on disk");
    return ycs::kErrBadRange;
  }
  // The fill level of the current slot. With offset_ at 11 MiB it is 3 MiB, so only a piece with
  // blocklet offset 3 MiB is accepted; a repeated or skipped piece is refused.
  const int64_t slotOffset = offset_ % kSlotSize;
  if (slotOffset != w.offset) {
    LOG(WARNING) << "Container blocklet offset " << offset_ << " is not modulo of " << w.offset << " for blocklet "
                 << id;
    ctx->setErr(ycs::kErrIo, "Container offset " + std::to_string(offset_) + " does not match input blocklet offset " +
                                 std::to_string(w.offset));
    return ycs::kErrIo;
  }
  // At a slot's start any blocklet may begin; inside a slot the id must stay the same, or two
  // blocklets would share it.
  if (slotOffset != 0 && !sameId(currentBlockletId_, w.blockletId)) {
    LOG(WARNING) << "Current blocklet " << YdoStrUtil::toStrAllowingEmtpy(currentBlockletId_)
                 << " has not finished, but does not match the input blocklet " << id;
    ctx->setErr(ycs::kErrIo, "Blocklet id does not match input blocklet id");
    return ycs::kErrIo;
  }
  currentBlockletId_ = w.blockletId;
  if (w.length > 0) {
    if (w.blocks) {
      writer_->write(ctx, *w.blocks, offset_);
    } else {
      writer_->write(ctx, w.buffer, offset_, w.length);
    }
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to write blocklet " << id << ", offset " << w.offset << ", length " << w.length
                   << " to temp file at " << offset_;
      int32_t code = ctx->getErrCode();
      // Closing with a separate context keeps the write error in the caller's ctx. closed_ stays
      // false, so a later abort still removes the file, and offset_ has not moved.
      auto closeCtx = std::make_shared<YcomHandleCtx>();
      writer_->close(closeCtx);
      return code;
    }
  }
  offset_ += w.length;
  // A blocklet that ends early still takes its whole slot: ending at 13 MiB moves the offset to (1
  // + 1) × 8 = 16 MiB. An offset already on a boundary stays, otherwise a full blocklet would skip
  // a slot.
  if (w.endOfBlocklet && offset_ % kSlotSize != 0) offset_ = (offset_ / kSlotSize + 1) * kSlotSize;
  LOG(INFO) << "Successfuly write blocklet " << id << ", offset " << w.offset << ", length " << w.length
            << " to temp file " << *path_ << ", current offset " << offset_;
  return 0;
}

int32_t YcsTempContainerOutputStream::close(YcomHandleCtxPtr& ctx) {
  // After the first close, another close returns 0 whatever the first one reported, and abort
  // leaves the file alone.
  if (closed_) return 0;
  if (writer_) writer_->close(ctx);
  closed_ = true;
  offset_ = 0;
  // An error that was in ctx before the call is returned too, unless the writer clears it.
  return ctx->getErrCode();
}

int32_t YcsTempContainerOutputStream::abort() {
  if (closed_) return 0;
  auto ctx = std::make_shared<YcomHandleCtx>();
  if (writer_) {
    writer_->close(ctx);
    writer_.reset();
    // Cleared so that an error from closing is not carried into the removal.
    ctx->clear();
  }
  closed_ = true;
  offset_ = 0;
  // path_ is null when init never ran, and then there is no file to remove.
  if (volume_ && path_) volume_->remove(ctx, path_, false);
  probeDataDir();
  return 0;
}

void YcsTempContainerOutputStream::probeDataDir() {
  if (!path_) return;
  YdoStringPtr dir = YfsxUtil::getParent(YfsxUtil::getParent(path_));
  VLOG(99) << "Temp container output stream failed, add to blacklist for path " << *dir;
  store_->addBlacklist(dir);
}
