/*
 * Moves a range one blocklet at a time through a single buffer, from the under-storage into the
 * cache store, and makes the blocklets count together at the end. doCache drives the steps:
 * prepare builds the input, each round reads into buffer_ and writes through writer_, and
 * closeStream commits and then reports. A round hands its blocklet on in blockletIdx_, blockletId_
 * and blockletSize_, so these are set before readFromStore runs. A failed round ends in
 * abortStream, which undoes the writer and forgets what was pending. Errors travel in ctx, which
 * is checked after each step that can fail.
 */
#include "storage/blocklet_cache_executor.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "common/buffer_manager.h"
#include "common/logging.h"
#include "common/timer.h"
#include "filestore/file_store.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/path.h"
#include "inode/util.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/details/sts_ufs_input.h"
#include "storage/details/sts_written_blocklets.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_utils.h"

class YfsxBlockletCacheExecutor::Impl {
 public:
  // A null main is accepted here and turned into an error by prepare, so construction does not
  // fail for it.
  Impl(std::shared_ptr<YfsxStsMain> main, std::shared_ptr<YfsxInodeInfo> file, int64_t offset,
       int64_t length, bool loadMemory, std::function<bool(const std::string&)> admitsOpened)
      : main_(std::move(main)),
        file_(std::move(file)),
        start_(offset),
        length_(length),
        useRamCache_(loadMemory),
        admitsOpened_(std::move(admitsOpened)) {
    // The blocklet service's store, as the root hands it out.
    cacheStore_ = main_ ? main_->getCacheStore() : nullptr;
  }

  void doCache(YcomHandleCtxPtr& ctx);

 private:
  void prepare(YcomHandleCtxPtr& ctx);
  void readFromStore(YcomHandleCtxPtr& ctx);
  void writeLocal(YcomHandleCtxPtr& ctx);
  void writeToCache(YcomHandleCtxPtr& ctx);
  void closeStream(YcomHandleCtxPtr& ctx);
  void abortStream(YcomHandleCtxPtr& ctx);
  void report();
  std::string pathText() const { return path_ ? path_->toString() : std::string(); }

  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YcsCacheStore> cacheStore_;
  std::shared_ptr<YfsxInodeInfo> file_;
  int64_t start_;
  int64_t length_;
  bool useRamCache_;
  // Made by the first write and reset after a commit, an abort or a refused write, so null means
  // there is nothing left to commit or undo.
  std::shared_ptr<YcsBlockletOutputWriter> writer_;
  // Written blocklets (id, size) by partition once registered.
  YfsxStsWrittenBlocklets<std::pair<YdoStringPtr, int64_t>> written_;
  // Every call of the under-storage goes through the gate.
  std::unique_ptr<YfsxStsUfsInput> input_;
  std::shared_ptr<YcomBlockletBuffer> buffer_;
  int32_t blockletIdx_ = 0;
  YdoStringPtr blockletId_;
  int64_t blockletSize_ = 0;
  // Both sums cover successful rounds only: a failing read or write returns before its time is
  // added.
  int64_t downloadMs_ = 0;
  int64_t writeMs_ = 0;
  std::shared_ptr<YfsxPath> path_;
  std::shared_ptr<YfsxFileStoreOpContext> opContext_;
  std::function<bool(const std::string&)> admitsOpened_;
};

void YfsxBlockletCacheExecutor::Impl::prepare(YcomHandleCtxPtr& ctx) {
  auto options = main_ ? main_->getOptions() : nullptr;
  auto manager = main_ ? main_->getFileStoreManager() : nullptr;
  if (!options || !manager || !file_) {
    ctx->setErr(YfsxStsErrorCode::kInvalidArgument, "Failed to init YfsxFileStore before.");
    return;
  }
  opContext_ = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  // path_ is null until this call sets it from the file's name; pathText() gives an empty string
  // for as long as it is.
  if (!YfsxStsUtils::initFileStore(file_->getName(), path_, opContext_, options,
                                   *main_->getMountKeys())) {
    ctx->setErr(YfsxStsErrorCode::kInvalidArgument, "Invalid path for YfsxFileStore.");
    return;
  }
  // The store is set up with the open, at the file's place.
  input_ = std::make_unique<YfsxStsUfsInput>(
      YfsxStsUfsInput::Source{manager, options->getFileStoreConf(), path_, opContext_,
                              admitsOpened_, main_->getLinkedPlaces()});
}

void YfsxBlockletCacheExecutor::Impl::doCache(YcomHandleCtxPtr& ctx) {
  CommonTimer timer;
  // Comes first because it refuses a null file_, which is used below for its size and id.
  prepare(ctx);
  if (ctx->hasErr()) return;
  // Compared by subtraction because start_ + length_ could overflow. By then start_ is known not
  // to be negative, so INT64_MAX - start_ cannot.
  if (start_ < 0 || length_ < 0 || length_ > INT64_MAX - start_) {
    ctx->setErr(YfsxStsErrorCode::kFailed, "Invalid range to cache: offset " + std::to_string(start_) +
                                               ", length " + std::to_string(length_));
    return;
  }
  int64_t end = start_ + length_;
  // With the file size known, every blocklet is copied whole, so a range
  // ending inside a blocklet never registers a short copy under its id.
  const int64_t fileSize = file_->getSize();
  if (fileSize > 0) end = std::min(end, fileSize);
  // A size of zero or less counts as unknown, and then the end of the range also limits the last
  // blocklet.
  const int64_t copyEnd = fileSize > 0 ? fileSize : end;
  if (!cacheStore_) {
    ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to write to local storage");
    return;
  }
  // A zero length, or an offset at or past the known size, leaves end no greater than start_. No
  // buffer is made then, the loop does not run, and the call succeeds with nothing written or
  // reported.
  if (end > start_) {
    buffer_ = YcomBlockletBufferFactory::createMallocBlockletBuffer(0, kBlockletSize);
    if (!buffer_) {
      ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to allocate blocklet buffer");
      return;
    }
  }
  // Every blocklet overlapping [start, end), each read from its start.
  for (int64_t idx = start_ / kBlockletSize; end > start_ && idx <= (end - 1) / kBlockletSize; ++idx) {
    blockletIdx_ = static_cast<int32_t>(idx);
    blockletId_ = YfsxUtil::getBlockletId(file_->getId(), blockletIdx_);
    // Take offset 10485760 and length 1048576 in a file of 20971520 bytes: end is 11534336, so
    // only index 1 is visited, and min(8388608, 20971520 - 8388608) copies it whole. With the size
    // unknown, copyEnd would be 11534336 and the copy 3145728 bytes.
    blockletSize_ = std::min(kBlockletSize, copyEnd - idx * kBlockletSize);
    readFromStore(ctx);
    if (ctx->hasErr()) {
      // Saved because abortStream may clear ctx; the caller is to see the read's own code and
      // message.
      const int32_t code = ctx->getErrCode();
      YdoStringPtr message = ctx->getErrMsg();
      abortStream(ctx);
      ctx->setErr(code, message);
      return;
    }
    writeLocal(ctx);
    if (ctx->hasErr()) {
      LOG(ERROR) << "Failed to write local " << YdoStrUtil::toPrint(ctx->getErrMsg());
      // The write's error is in the log by now. Clearing it gives the abort an empty context, and
      // the caller gets one fixed message whatever went wrong.
      ctx->clear();
      abortStream(ctx);
      ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to write to local storage");
      return;
    }
  }
  // Leaves no input or writer behind even when it fails, so an error here needs no abortStream.
  closeStream(ctx);
  if (ctx->hasErr()) return;
  LOG(INFO) << "Successfully finished caching " << *file_ << ", offset " << start_ << ", length " << length_
            << ", total dur " << timer.elapsed2() << ", download dur " << downloadMs_ << "ms, write dur " << writeMs_
            << "ms";
}

void YfsxBlockletCacheExecutor::Impl::readFromStore(YcomHandleCtxPtr& ctx) {
  const int64_t began = currentTimeMillis();
  const int64_t position = static_cast<int64_t>(blockletIdx_) * kBlockletSize;
  if (!input_) {
    LOG(WARNING) << "Must init YfsxFileStore first!";
    ctx->setErr(YfsxStsErrorCode::kInvalidArgument, "Failed to init YfsxFileStore before.");
    return;
  }
  YcomHandleCtx result;
  // An input still open from an earlier round is used again. Positions rise by one kBlockletSize a
  // round, which suits the sequential mode.
  if (!input_->isOpen() && !input_->open(result)) {
    LOG(WARNING) << "Failed to download " << *blockletId_ << " as failed to open input stream for "
                 << pathText() << ", error " << YdoStrUtil::toPrint(result.getErrMsg());
    ctx->setErr(result.getErrCode(), result.getErrMsg());
    return;
  }
  // Read on from the blocklet's start; a read given up keeps the buffer
  // (the copy ends here).
  if (!input_->read(result, YfsxStsUfsInput::Mode::kSequential, position, buffer_, 0,
                    blockletSize_)) {
    LOG(WARNING) << "Failed to download " << *blockletId_
                 << ", error: " << YdoStrUtil::toPrint(result.getErrMsg());
    buffer_.reset();
    ctx->setErr(result.getErrCode(), result.getErrMsg());
    return;
  }
  // The buffer is shared by all rounds, so its length is set anew each time; the last blocklet may
  // be shorter than the one before.
  buffer_->setLength(blockletSize_);
  downloadMs_ += currentTimeMillis() - began;
}

void YfsxBlockletCacheExecutor::Impl::writeLocal(YcomHandleCtxPtr& ctx) {
  const int64_t began = currentTimeMillis();
  writeToCache(ctx);
  if (ctx->hasErr()) {
    LOG(ERROR) << "Failed to write to cache " << YdoStrUtil::toPrint(ctx->getErrMsg());
    return;
  }
  // Recorded only after a successful write. writer_ is set here, since writeToCache resets it only
  // together with an error.
  written_.written({blockletId_, blockletSize_}, *writer_);
  writeMs_ += currentTimeMillis() - began;
}

void YfsxBlockletCacheExecutor::Impl::writeToCache(YcomHandleCtxPtr& ctx) {
  auto w = std::make_shared<YcsBlockletWriteContext>();
  w->blobId = file_->getId();
  w->fullPath = file_->getName();
  w->blockletId = blockletId_;
  // The next round reads into this same memory, so writeBlocklet has to be done with it on return.
  w->buffer = buffer_->getAddress();
  w->offset = 0;
  w->length = blockletSize_;
  w->useRamCache = useRamCache_;
  // A thread let go of by its pool writes nothing once the store stopped.
  if (!YfsxStsCacheWrites::run(main_, "Blocklet " + *blockletId_, [&] {
        // Made inside the guarded step, so a store that has stopped is not asked for a writer.
        if (!writer_) writer_ = cacheStore_->createWriter();
        writer_->writeBlocklet(ctx, w);
      })) {
    // Dropped without an abort, as the store takes no more writes; abortStream then finds no
    // writer and skips its own guarded step.
    writer_.reset();
    ctx->setErr(YfsxStsErrorCode::kFailed, YfsxStsCacheWrites::kClosedMessage);
    return;
  }
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to write blocklet " << *blockletId_ << " to local disk";
    ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to write blocklet to local disk.");
  }
}

void YfsxBlockletCacheExecutor::Impl::closeStream(YcomHandleCtxPtr& ctx) {
  // Closed at its place, not waited for.
  if (input_) input_->close();
  input_.reset();
  if (!writer_) return;
  // Tells two failures apart: run returns false when the store has stopped, while a failed commit
  // leaves this false with its error already in ctx.
  bool committed = false;
  if (!YfsxStsCacheWrites::run(main_, "Blocklets of " + pathText(), [&] {
        writer_->commit(ctx);
        if (ctx->hasErr()) {
          // Nothing of the range is reported: what the commit left is removed.
          LOG(WARNING) << "Failed to commit cached blocklets of " << *file_ << ": "
                       << YdoStrUtil::toPrint(ctx->getErrMsg());
          // A context of its own keeps the abort from touching the commit's error, which the
          // caller still has to see in ctx.
          auto abortCtx = std::make_shared<YcomHandleCtx>();
          writer_->abort(abortCtx);
          writer_->close();
          writer_.reset();
          return;
        }
        // Needs the writer, so it comes before the reset; report later sends what settled() gives.
        written_.committed(*writer_);
        writer_->close();
        writer_.reset();
        committed = true;
      })) {
    writer_.reset();
    // The store stopped: nothing pending is reported, however many there were.
    (void)written_.discardPending();
    ctx->setErr(YfsxStsErrorCode::kFailed, YfsxStsCacheWrites::kClosedMessage);
    return;
  }
  // Sent outside the guarded step, so a stop of the store that waits for writes under way does not
  // also wait for this call.
  if (committed) report();
}

void YfsxBlockletCacheExecutor::Impl::report() {
  YfsxStsAddBlockletCall::reportCached(main_, written_.settled());
}

// Can be called at any point of a round, since the input and the writer are each released only if
// present. When there was a writer it ends by clearing ctx, so the caller sets its error
// afterwards.
void YfsxBlockletCacheExecutor::Impl::abortStream(YcomHandleCtxPtr& ctx) {
  if (input_) {
    input_->close();
    input_.reset();
  }
  if (writer_) {
    // Once the store stopped, dropped unwritten.
    (void)YfsxStsCacheWrites::run(main_, "The abort of blocklets of " + pathText(), [&] {
      writer_->abort(ctx);
      writer_->close();
    });
    writer_.reset();
    ctx->clear();
  }
  // Given up: how many were pending does not matter.
  (void)written_.discardPending();
}

YfsxBlockletCacheExecutor::YfsxBlockletCacheExecutor(
    std::shared_ptr<YfsxStsMain> main, std::shared_ptr<YfsxInodeInfo> file, int64_t offset,
    int64_t length, bool loadMemory, std::function<bool(const std::string&)> admitsOpened)
    : impl_(std::make_shared<Impl>(std::move(main), std::move(file), offset, length, loadMemory,
                                   std::move(admitsOpened))) {}

YfsxBlockletCacheExecutor::~YfsxBlockletCacheExecutor() = default;

void YfsxBlockletCacheExecutor::doCache(YcomHandleCtxPtr& ctx) {
  // ctx is a reference to the caller's pointer, so a context made here is also where the caller
  // finds the outcome.
  if (!ctx) ctx = std::make_shared<YcomHandleCtx>();
  impl_->doCache(ctx);
}
