/*
 * Turns writes at arbitrary positions into a series of delta blocks and registers them through the
 * add-block and complete-file calls. append() and write() share writeLoop(), which opens a block
 * writer on demand, fills it and closes it at capacity; seek() closes it when the position jumps.
 * The blocks collect in deltaBlocks_ until flush, sync or close hands them over. An error kept in
 * streamStatus_ blocks later work. mu_ guards that status and is also held in closePipeline(), but
 * it does not cover the position and the counters.
 */
#include "datalake/delta_output_stream.h"

#include <algorithm>

#include "common/logging.h"
#include "datalake/lease_renewer.h"
#include "datalake/ns_calls.h"
#include "datalake/session_config.h"
#include "fscommon/fs_util.h"

namespace {

std::string textOf(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

const char* const kNotOpened = "CloudFileOutputStreamImpl: stream is not opened.";

}  // namespace

void YlkvDeltaFileOutputStreamImpl::open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& fs,
                                         const YdoStringPtr& path, const std::shared_ptr<YdoFileStatus>& fileStatus,
                                         int32_t flag, int16_t permission, bool createParent, int32_t replication,
                                         int64_t blockSize) {
  fileStatus_ = fileStatus;
  fs_ = fs;
  backend_ = fs_ ? fs_->getBackendService() : nullptr;
  if (!backend_ || !fileStatus_) {
    ctx->setStatus(YfsStatus::IOError("Failed to initialize cloud backend service"));
    // reset() leaves closed_ true, so after a failed open the operations answer that the stream is
    // not opened.
    reset();
    return;
  }
  options_ = backend_->getRequestOptions();
  if (ctx->getCredentialInfo() && options_) {
    // This stream's objects go with the caller's credential; the service's
    // options stay as they are.
    options_ = std::make_shared<YfsRequestOptions>(*options_);
    options_->setCredential(ctx->getCredentialInfo());
  }
  path_ = path;
  replication_ = replication;
  blockSize_ = blockSize;
  flag_ = flag;
  permission_ = permission;
  createParent_ = createParent;
  conf_ = fs_->getConf();
  deltaGeneration_ = fileStatus_->deltaGeneration;
  closed_ = false;
  YlkvLeaseRenewer::GetLeaseRenewer().StartRenew(fs_);
  leaseStarted_ = true;
  if (!ctx->isOk()) {
    // The context is examined only after renewal has started, so a failed open has to stop it
    // again, and must do so before reset() drops fs_.
    YlkvLeaseRenewer::GetLeaseRenewer().StopRenew(fs_);
    leaseStarted_ = false;
    reset();
  }
}

void YlkvDeltaFileOutputStreamImpl::initAppend(const YlkvContextPtr&, const YdoStringPtr&,
                                               const std::shared_ptr<YdoFileStatus>& fileStatus,
                                               const YfsLocatedBlockPtr&) {
  closed_ = false;
  fileStatus_ = fileStatus;
  deltaGeneration_ = fileStatus_ ? fileStatus_->deltaGeneration : 0;
  // Writing continues at the current end of the file, so append() needs no seek first.
  position_ = fileStatus_ ? fileStatus_->length : 0;
}

uint64_t YlkvDeltaFileOutputStreamImpl::fileId() const {
  return YfsUtil::fastStoull(textOf(fileStatus_->fileId).c_str());
}

// Takes mu_, so it must not be called with that lock held; closePipeline() therefore reports
// failure through ctx and leaves storing it to others.
void YlkvDeltaFileOutputStreamImpl::setError(const YfsStatusPtr& status) {
  YcomMutexLock g(mu_);
  streamStatus_ = status;
}

bool YlkvDeltaFileOutputStreamImpl::checkStatus(const YlkvContextPtr& ctx) {
  if (closed_) {
    ctx->setStatus(YfsStatus::IOError(kNotOpened));
    return false;
  }
  YcomMutexLock g(mu_);
  if (streamStatus_ && !streamStatus_->isOk()) {
    ctx->setStatus(streamStatus_);
    return false;
  }
  return true;
}

// Uses position_ as the file offset of the new block, so it has to run before writeLoop() advances
// past the block's first byte.
void YlkvDeltaFileOutputStreamImpl::createBlockWriter() {
  auto info = std::make_shared<YfsDeltaBlockInfo>();
  info->setFileOffset(position_);
  info->setBackendLocation(fileStatus_->backendLocation);
  info->setBackendType(YfsBackendType_CLOUD);
  // The list and the writer share this info object, so anything the writer records in it reaches
  // the next registration call.
  deltaBlocks_->push_back(info);
  auto writer = std::make_shared<YlkvDeltaBlockWriter>(conf_, backend_, fileStatus_, blockIndex_, info, options_);
  (void)writer->init();  // always 0
  blockWriter_ = writer;
  // The index runs on across flushes and returns to 0 only in reset(), which keeps the block
  // numbers of one open stream distinct.
  ++blockIndex_;
}

bool YlkvDeltaFileOutputStreamImpl::closePipeline(const YlkvContextPtr& ctx) {
  YcomMutexLock g(mu_);
  if (!blockWriter_) return true;
  blockWriter_->close(*ctx);
  // On failure the writer and its byte count stay as they are, and writeLoop() and seek() return
  // before moving position_.
  if (!ctx->isOk()) return false;
  blockWriter_.reset();
  bytesInBlock_ = 0;
  return true;
}

// With a capacity of 100 and 90 bytes in the block, 25 bytes go out as 10, which fills and closes
// the block, and then 15 into a new one. The room stays above zero because a full block is closed
// at once and the capacity changes only where bytesInBlock_ returns to 0.
void YlkvDeltaFileOutputStreamImpl::writeLoop(const YlkvContextPtr& ctx, const char* data, int64_t length) {
  while (length > 0) {
    const int64_t chunk = std::min(length, blockCapacity_ - bytesInBlock_);
    if (!blockWriter_) createBlockWriter();
    blockWriter_->write(*ctx, data, chunk);
    if (!ctx->isOk()) return;
    bytesInBlock_ += chunk;
    if (bytesInBlock_ >= blockCapacity_ && !closePipeline(ctx)) return;
    position_ += chunk;
    length -= chunk;
    data += chunk;
  }
}

void YlkvDeltaFileOutputStreamImpl::append(const YlkvContextPtr& ctx, const char* data, int64_t length) {
  VLOG(99) << "append file " << textOf(path_) << " size is " << length << ", offset " << position_ << " next pos "
           << (position_ + length);
  if ((data == nullptr && length != 0) || length < 0) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
    return;
  }
  if (!checkStatus(ctx)) return;
  writeLoop(ctx, data, length);
  // The failure is made permanent because some bytes may have gone out while position_ did not
  // advance, so the stream cannot simply carry on.
  if (!ctx->isOk()) setError(ctx->getStatus());
}

void YlkvDeltaFileOutputStreamImpl::write(const YlkvContextPtr& ctx, int64_t position, const char* data,
                                          int64_t length) {
  // A null buffer or negative size is refused before anything moves.
  if ((data == nullptr && length != 0) || length < 0 || position < 0) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
    return;
  }
  seek(ctx, position);
  if (!ctx->isOk()) return;
  writeLoop(ctx, data, length);
  if (!ctx->isOk()) setError(ctx->getStatus());
}

void YlkvDeltaFileOutputStreamImpl::seek(const YlkvContextPtr& ctx, int64_t position) {
  if (!checkStatus(ctx)) return;
  // Seeking to the current position keeps the block open, so write() calls that follow on from
  // each other share one block. A jump needs a new one, as a block has a single file offset.
  if (position != position_ && !closePipeline(ctx)) return;
  position_ = position;
}

// Ends the current block, then registers the collected ones. The add-block call goes out even when
// the list is empty.
void YlkvDeltaFileOutputStreamImpl::flushInternal(const YlkvContextPtr& ctx) {
  if (blockWriter_) {
    blockWriter_->flush(*ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to flush delta block: " << ctx->getStatus()->toString();
      return;
    }
    blockWriter_->close(*ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to close delta block: " << ctx->getStatus()->toString();
      return;
    }
  }
  YlkvDeltaAddBlockCall call;
  call.setPath(path_);
  call.setClientName(fs_->getClientName());
  call.setBlocks(deltaBlocks_);
  call.setDeltaGeneration(deltaGeneration_);
  call.setFileId(fileId());
  call.execute(ctx);
  if (!ctx->isOk()) return;
  // A block size that is not positive would leave no room in any block.
  if (blockSize_ > 0) blockCapacity_ = blockSize_;
  // The list is replaced only after the call succeeded. On an earlier return flushOrSync() stores
  // the error, so a writer that may already be closed is not written to again.
  deltaBlocks_ = std::make_shared<YfsDeltaBlockInfoList>();
  bytesInBlock_ = 0;
  blockWriter_.reset();
}

void YlkvDeltaFileOutputStreamImpl::flushOrSync(const YlkvContextPtr& ctx, const char* what) {
  VLOG(99) << what << " file " << textOf(path_) << " at offset " << position_;
  if (!checkStatus(ctx)) return;
  flushInternal(ctx);
  if (!ctx->isOk()) setError(ctx->getStatus());
}

void YlkvDeltaFileOutputStreamImpl::flush(const YlkvContextPtr& ctx) { flushOrSync(ctx, "flush"); }

void YlkvDeltaFileOutputStreamImpl::sync(const YlkvContextPtr& ctx) { flushOrSync(ctx, "sync"); }

void YlkvDeltaFileOutputStreamImpl::tell(const YlkvContextPtr& ctx, int64_t& position) {
  if (checkStatus(ctx)) position = position_;
}

void YlkvDeltaFileOutputStreamImpl::completeFile(const YlkvContextPtr& ctx) {
  YlkvDeltaCompleteFileCall call;
  call.setPath(path_);
  call.setClientName(fs_->getClientName());
  call.setBlocks(deltaBlocks_);
  call.setDeltaGeneration(deltaGeneration_);
  call.setFileId(fileId());
  call.execute(ctx);
  // The call can go through and still report that the file was not completed; that has to surface
  // as an error too.
  if (ctx->isOk() && !call.getResult()) ctx->setStatus(YfsStatus::IOError("Failed to complete file"));
}

void YlkvDeltaFileOutputStreamImpl::close(const YlkvContextPtr& ctx) {
  if (closed_) return;
  YfsStatusPtr stored;
  {
    YcomMutexLock g(mu_);
    // The status is copied in a scope of its own because closePipeline() below takes mu_ itself.
    stored = streamStatus_;
  }
  if (!stored || stored->isOk()) {
    if (closePipeline(ctx)) completeFile(ctx);
  } else {
    ctx->setStatus(stored);
  }
  // Must come before reset(), which drops fs_. leaseStarted_ limits this to a stream whose renewal
  // began in open().
  if (leaseStarted_ && fs_) YlkvLeaseRenewer::GetLeaseRenewer().StopRenew(fs_);
  leaseStarted_ = false;
  VLOG(99) << "close file " << textOf(path_) << " for write with length " << position_;
  reset();
}

std::string YlkvDeltaFileOutputStreamImpl::toString() {
  if (YdoStrUtil::isEmpty(path_)) return "YfsOutputStream (not opened)";
  return "YfsOutputStream for path " + *path_;
}

// Ends each close(), successful or not, so a second close() returns at once and the stored error
// is gone.
void YlkvDeltaFileOutputStreamImpl::reset() {
  blockSize_ = 0;
  bytesInBlock_ = 0;
  closed_ = true;
  conf_.reset();
  position_ = 0;
  fs_.reset();
  {
    YcomMutexLock g(mu_);
    streamStatus_ = YfsStatus::OK();
  }
  path_.reset();
  replication_ = 0;
  deltaBlocks_->clear();
  blockIndex_ = 0;
  flag_ = 0;
  permission_ = 0;
  createParent_ = false;
}
