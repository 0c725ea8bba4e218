/*
 * Carries a temp container from choosing its partition to registering its blocklets. open picks a
 * directory and creates the stream, write reserves room, passes the piece to the stream and
 * collects one entry per finished blocklet, and registerRecord hands the collected entries to the
 * store. Bytes reserved on the partition add up until drop returns them; abort and the destructor
 * both end there. open does not return an earlier reservation, so drop or abort must come before
 * the next open.
 */
#include "cachestore/details/temp_container_cycle.h"

#include <algorithm>

#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/temp_container_output_stream.h"
#include "cachestore/partition_manager.h"
#include "common/logging.h"
#include "inode/util.h"
#include "iobuf/iobuf.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {
constexpr int64_t kThumbnailBytes = 100;
constexpr const char* kFreeing = ": the cache is full, eviction is freeing room";
}  // namespace

void ycsSetOpenFailure(YcomHandleCtxPtr& ctx, int32_t rc, const std::string& why) {
  if (rc == ycs::kErrNoRoom) {
    ctx->setErr(
        rc, "Cannot init temp output stream" + (why.empty() ? std::string(kFreeing) : ": " + why));
  } else if (rc == ycs::kErrPinnedNoRoom) {
    ctx->setErr(rc, why);
  } else {
    ctx->setErr(ycs::kErrIo,
                "Cannot init temp output stream" + (why.empty() ? std::string() : ": " + why));
  }
}

void ycsSetRegisterFailure(YcomHandleCtxPtr& ctx, int32_t rc, int32_t otherCode,
                           const std::string& why) {
  if (rc == ycs::kErrNoRoom) {
    ctx->setErr(rc, std::string("Failed to register blocklets") + kFreeing);
  } else if (rc == ycs::kErrPinnedNoRoom) {
    ctx->setErr(rc, why);
  } else {
    // The reason is not part of this message; registerRecord has already logged it.
    ctx->setErr(otherCode, "Failed to register blocklets");
  }
}

YcsTempContainerCycle::YcsTempContainerCycle(std::shared_ptr<YcsCacheStore> store) : store_(std::move(store)) {}

YcsTempContainerCycle::~YcsTempContainerCycle() { drop(); }

int32_t YcsTempContainerCycle::open(const YdoStringPtr& blockletId, YfsxLocalReplicaPolicy policy,
                                    int32_t& partitionId, bool& noDir) {
  noDir = false;
  failure_.clear();
  YdoStringPtr dir;
  int32_t chosen = -1;
  const auto& manager = store_->getPartitionManager();
  if (manager) manager->getWriteDir(dir, chosen);
  // Room is made only when no partition offered a directory, and getWriteDir is then asked again
  // because making room does not choose one.
  if (YdoStrUtil::isEmpty(dir) && manager) {
    YcsRoom room = manager->makeRoomForWrite(&failure_);
    if (room == YcsRoom::kMade) {
      manager->getWriteDir(dir, chosen);
      // Other writers can use up the room between the two calls. Changing the result to
      // kWritesHold gives the caller 13010, not the 13005 further down.
      if (YdoStrUtil::isEmpty(dir)) {
        failure_ = "other unfinished writes took the room made for it";
        room = YcsRoom::kWritesHold;
      }
    }
    if (room == YcsRoom::kFreeing || room == YcsRoom::kWritesHold || room == YcsRoom::kPinned) {
      noDir = true;
      return room == YcsRoom::kPinned ? ycs::kErrPinnedNoRoom : ycs::kErrNoRoom;
    }
  }
  // Reached without a directory when there is no manager, or when making room ended in a result
  // not handled above.
  if (YdoStrUtil::isEmpty(dir)) {
    noDir = true;
    return ycs::kErrIo;
  }
  tempPath_ = YdoStrUtil::toPtr(*dir + "/" + *YfsxUtil::getDataCacheTmpFileName(*blockletId));
  stream_ = std::make_shared<YcsTempContainerOutputStream>(store_);
  // partitionId is set only after init succeeds, so a failed open leaves the caller's value as it
  // was.
  if (stream_->init(tempPath_, chosen) != 0) return ycs::kErrIo;
  partitionId = chosen;
  partition_ = manager ? manager->getPartition(chosen) : nullptr;
  record_ = std::make_shared<YfsxBlockletRegisterInfosProto>();
  record_->setPath(tempPath_);
  record_->setReplicaPolicy(static_cast<int8_t>(policy));
  currentId_.reset();
  thumbnail_.reset();
  currentSize_ = 0;
  return 0;
}

int32_t YcsTempContainerCycle::write(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) {
  // Without a partition manager partition_ is null and pieces are written uncounted; an empty
  // piece needs no room either.
  if (partition_ && w.length > 0) {
    std::string why;
    const YcsRoom room = partition_->reserveWrite(w.length, &why, reserved_);
    if (room != YcsRoom::kMade) {
      const std::string text = "No room for a piece of " + std::to_string(w.length) +
                               " bytes of blocklet " + YdoStrUtil::toPrint(w.blockletId);
      LOG(WARNING) << text << (why.empty() ? "" : ": ") << why;
      if (room == YcsRoom::kFreeing) {
        ctx->setErr(ycs::kErrNoRoom, text + kFreeing);
      } else if (room == YcsRoom::kWritesHold) {
        ctx->setErr(ycs::kErrNoRoom, text + ": " + why);
      } else if (room == YcsRoom::kPinned) {
        ctx->setErr(ycs::kErrPinnedNoRoom, why);
      } else {
        ctx->setErr(ycs::kErrIo, why.empty() ? text : text + ": " + why);
      }
      return ctx->getErrCode();
    }
    // Counted before the write, so drop also gives back the bytes of a piece whose write then
    // fails.
    reserved_ += w.length;
  }
  int32_t rc = stream_->writeBlocklet(ctx, w);
  if (rc != 0) return rc;
  currentId_ = w.blockletId;
  // Only the piece that starts a blocklet supplies the thumbnail: its first 100 bytes, or all of
  // it when shorter.
  if (w.offset % YcsTempContainerOutputStream::kSlotSize == 0) {
    const int64_t n = std::min(kThumbnailBytes, w.length);
    if (w.blocks) {
      auto head = std::make_shared<std::string>();
      w.blocks->copy_to(head.get(), static_cast<size_t>(n));
      thumbnail_ = std::move(head);
    } else {
      thumbnail_ = YdoStrUtil::toPtr(w.buffer, n);
    }
  }
  // The offset is relative to the blocklet, so this is its size so far: a 1 MiB piece at 4 MiB
  // gives 5 MiB.
  currentSize_ = w.offset + w.length;
  // The stream moves to the next slot boundary when a piece ends its blocklet, so this catches
  // short blocklets as well as full slots. A 5 MiB blocklet leaves the stream at 8 MiB but is
  // recorded with size 5 MiB.
  if (stream_->getOffset() % YcsTempContainerOutputStream::kSlotSize == 0) recordCurrent();
  return 0;
}

// The container holds 16 slots of 8 MiB. Closing sets the stream's offset to 0, so ask this before
// closeStream.
bool YcsTempContainerCycle::full() const {
  return stream_ && stream_->getOffset() == YcsTempContainerOutputStream::kContainerSize;
}

// Needs an open stream: stream_ is not checked here.
int32_t YcsTempContainerCycle::closeStream(YcomHandleCtxPtr& ctx) { return stream_->close(ctx); }

void YcsTempContainerCycle::recordCurrent() {
  // With no blocklet in progress this does nothing, so calling it after a completed slot adds no
  // second entry.
  if (!currentId_ || !record_) return;
  auto entry = std::make_shared<YfsxBlockletRegisterInfoProto>();
  entry->setBlockletId(currentId_);
  entry->setSize(currentSize_);
  entry->setThumbnail(thumbnail_ ? thumbnail_ : YdoStrUtil::toPtr(""));
  record_->addRegisterInfo(entry);
  currentId_.reset();
  thumbnail_.reset();
  currentSize_ = 0;
}

int32_t YcsTempContainerCycle::registerRecord(int32_t& partitionId) {
  // The context is local, so callers learn of an error only through the returned code and
  // failure().
  auto ctx = std::make_shared<YcomHandleCtx>();
  failure_.clear();
  partitionId = store_->registerBlocklets(ctx, record_);
  if (ctx->hasErr()) {
    failure_ = YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg());
    LOG(WARNING) << "Failed to register blocklets for " << YdoStrUtil::toStrAllowingEmtpy(tempPath_) << ": "
                 << YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg());
    partitionId = -1;
    return ctx->getErrCode();
  }
  return 0;
}

void YcsTempContainerCycle::abort() {
  if (stream_) (void)stream_->abort();  // always 0
  drop();
}

void YcsTempContainerCycle::drop() {
  // The release must come before partition_ is cleared. A second drop, such as the destructor's
  // after abort, finds no partition and returns nothing twice. tempPath_ and failure_ are kept and
  // can still be read afterwards.
  if (partition_) partition_->releaseWrite(reserved_);
  partition_.reset();
  reserved_ = 0;
  stream_.reset();
  record_.reset();
  currentId_.reset();
  thumbnail_.reset();
  currentSize_ = 0;
}
