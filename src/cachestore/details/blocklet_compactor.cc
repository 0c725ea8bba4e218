/*
 * Packs blocklets from several containers into the leading slots of one new container file.
 * Sources are collected with addSourceFile until isReady, run copies them into a temporary file,
 * and commit renames that file to its final path. deallocate can then give up single slots of the
 * committed file. tmpFilePath_ is set just while an uncommitted copy may exist, and abandon uses
 * it to clean up.
 */
#include "cachestore/blocklet_compactor.h"

#include "cachestore/cachestore_errors.h"
#include "cachestore/partition_records.h"
#include "cachestore/storage_volume.h"
#include "common/buffer_manager.h"
#include "common/logging.h"
#include "common/timer.h"

namespace {

std::string errText(const YcomHandleCtxPtr& ctx) {
  return ctx->getErrMsg() ? *ctx->getErrMsg() : std::string();
}

}  // namespace

// An invalid type falls back to 0, which keeps the lookups in both per-type tables in range.
// requiredSources_ is computed from type_, so type_ has to be declared before it.
YcsBlockletCompactor::YcsBlockletCompactor(std::shared_ptr<YfsxStorageVolume> volume,
                                           YdoStringPtr tmpDir, int type, uint64_t containerId)
    : volume_(std::move(volume)),
      tmpDir_(std::move(tmpDir)),
      type_(isValidContainerType(type) ? type : 0),
      containerId_(containerId),
      requiredSources_(BLOCKLET_NUM_PER_CONTAINER[type_]) {}

// Removes a copy that was never committed; after a successful commit there is no temporary path
// left and the container stays.
YcsBlockletCompactor::~YcsBlockletCompactor() { abandon(); }

void YcsBlockletCompactor::addSourceFile(const YdoStringPtr& blockletId, int64_t containerId,
                                         const YdoStringPtr& containerPath, int32_t slotIndex,
                                         int32_t length) {
  LOG(INFO) << "Compactor add source blocklet " << (blockletId ? *blockletId : std::string())
            << ", container " << (containerPath ? *containerPath : std::string()) << ", type "
            << type_ << ", slot " << slotIndex << ", size " << length;
  auto source = std::make_shared<SourceFileInfo>();
  source->blockletId = blockletId;
  source->containerId = containerId;
  source->containerPath = containerPath;
  source->slotIndex = slotIndex;
  source->length = length;
  sources_.push_back(std::move(source));
  // Slots and bytes are counted here, before anything is copied; deallocate takes them back one
  // source at a time.
  ++slotCount_;
  currentSize_ += length;
}

// An exact match: one source too many makes it false again. run does not check it and copies
// whatever was added.
bool YcsBlockletCompactor::isReady() const {
  return static_cast<int32_t>(sources_.size()) == requiredSources_;
}

YdoStringPtr YcsBlockletCompactor::run() {
  if (sources_.empty()) {
    LOG(WARNING) << "No source file for compaction";
    return nullptr;
  }
  // Drops the uncommitted copy of an earlier run, whose path would otherwise be overwritten and
  // its file left behind.
  abandon();
  tmpFilePath_ = YdoStrUtil::toPtr(*tmpDir_ + "/" + kTempFilePrefix + std::to_string(containerId_) +
                                   "_" + std::to_string(currentTimeMillis()));
  auto ctx = std::make_shared<YcomHandleCtx>();
  compact(ctx);
  if (ctx->hasErr()) {
    // Whatever failed, nothing of this copy stays in the temp directory.
    abandon();
    return nullptr;
  }
  return tmpFilePath_;
}

// Reports through ctx alone; run reads it and removes the temporary file on error.
void YcsBlockletCompactor::compact(YcomHandleCtxPtr& ctx) {
  const std::string& tmpPath = *tmpFilePath_;
  VLOG(99) << "Execute compaction for " << sources_.size() << " blocklets to dest path " << tmpPath;
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume_->create(ctx, tmpFilePath_, writer);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to compact because volume failed to create " << tmpPath;
    return;
  }
  writer->open(ctx);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to compact because failed to open " << tmpPath;
    return;
  }
  // Uses a separate context so that the error that led here survives the cleanup.
  auto closeDelete = [&writer]() {
    auto closeCtx = std::make_shared<YcomHandleCtx>();
    writer->closeDelete(closeCtx);
  };
  const int64_t slotSize = SLOT_SIZE[type_];
  // One buffer of a full slot serves all sources in turn.
  auto buffer = YcomBlockletBufferFactory::createMallocBlockletBuffer(0, slotSize);
  if (!buffer || buffer->getAddress() == nullptr) {
    ctx->setErr(ycs::kErrGeneral,
                "Failed to allocate compaction buffer of " + std::to_string(slotSize) + " bytes");
    LOG(WARNING) << *ctx->getErrMsg();
    return closeDelete();
  }
  int64_t writeOffset = 0;
  int32_t nextSlot = 0;
  for (const auto& source : sources_) {
    const std::string sourcePath = source->containerPath ? *source->containerPath : std::string();
    std::shared_ptr<YfsxVolumeReader> reader;
    volume_->open(ctx, source->containerPath, reader);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to compact because volume failed to open " << sourcePath;
      return closeDelete();
    }
    reader->open(ctx, false);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to compact because failed to open " << sourcePath;
      return closeDelete();
    }
    const int64_t length = source->length;
    // Keeps the read inside both the buffer and the source's own slot. With slots of 1000 bytes, a
    // blocklet in slot 3 is read from 3000, and a length of 1001 is refused.
    if (length < 0 || length > slotSize) {
      ctx->setErr(ycs::kErrBadRange,
                  "Invalid length " + std::to_string(length) + " of blocklet in " + sourcePath);
    } else {
      reader->read(ctx, buffer, source->slotIndex * slotSize, length);
    }
    // Closing a source gets its own context, so its outcome does not decide the fate of the copy.
    auto readerCtx = std::make_shared<YcomHandleCtx>();
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to compact because failed to read " << sourcePath;
      closeDelete();
      reader->close(readerCtx);
      return;
    }
    reader->close(readerCtx);
    writer->write(ctx, buffer->getAddress(), writeOffset, length);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to compact because failed to write " << tmpPath
                   << ", error: " << errText(ctx);
      return closeDelete();
    }
    source->newSlotIndex = nextSlot;
    // One bit per occupied slot; 1ull makes the shift 64 bits wide. After three sources the bits
    // are 0b111.
    slotBits_ |= 1ull << nextSlot;
    ++nextSlot;
    // Advances by a whole slot even after a short blocklet, so that slot index times slot size
    // stays its position. Lengths 300 and 1000 in 1000-byte slots are written at 0 and 1000.
    writeOffset += slotSize;
  }
  // Closes with the caller's context: an error here counts as a failed copy.
  writer->close(ctx);
}

// Needs a successful run before it, since tmpFilePath_ is null otherwise. The target is remembered
// because deallocate opens the container there.
void YcsBlockletCompactor::commit(YcomHandleCtxPtr& ctx, const YdoStringPtr& target) {
  containerPath_ = target;
  const std::string from = tmpFilePath_ ? *tmpFilePath_ : std::string();
  const std::string to = target ? *target : std::string();
  VLOG(99) << "Start to commit compaction result file from " << from << " to " << to;
  volume_->rename(ctx, tmpFilePath_, target);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to rename compaction file " << from << " to " << to;
    abandon();
    return;
  }
  // The file now belongs at the target, so abandon must no longer find a path to remove.
  tmpFilePath_.reset();
  LOG(INFO) << "Successfully commit compaction result file from " << from << " to " << to;
}

// Does nothing without a temporary file, so it may be called repeatedly. The path is forgotten
// even if the removal fails.
void YcsBlockletCompactor::abandon() {
  if (!tmpFilePath_) return;
  auto rmCtx = std::make_shared<YcomHandleCtx>();
  volume_->remove(rmCtx, tmpFilePath_, false);
  tmpFilePath_.reset();
}

// Frees one source's slot in the committed container. Failing to create or open the writer leaves
// the bookkeeping unchanged. Freeing slot 1 of 0b111 leaves 0b101, and newSlotIndex -1 turns a
// second call for the same source into a no-op.
void YcsBlockletCompactor::deallocate(const SourcePtr& source) {
  if (!source || source->newSlotIndex < 0) return;
  auto ctx = std::make_shared<YcomHandleCtx>();
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume_->create(ctx, containerPath_, writer);
  if (ctx->hasErr()) return;
  writer->open(ctx);
  if (ctx->hasErr()) return;
  const int64_t slotSize = SLOT_SIZE[type_];
  writer->deallocate(ctx, source->newSlotIndex * slotSize, static_cast<int32_t>(slotSize));
  auto closeCtx = std::make_shared<YcomHandleCtx>();
  writer->close(closeCtx);
  --slotCount_;
  slotBits_ &= ~(1ull << source->newSlotIndex);
  currentSize_ -= source->length;
  source->newSlotIndex = -1;
}
