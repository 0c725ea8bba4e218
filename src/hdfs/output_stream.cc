/*
 * Writes one HDFS file as a stream: bytes fill checksummed chunks, chunks fill packets, and
 * packets go down a pipeline that lasts for one block. open appends to a file or creates it; close
 * sends what is left, ends the last block and has the namenode complete the file. append, flush
 * and close work under mutex_, which the heartbeat thread also takes before it touches the
 * pipeline. An error in append or flush stays in status_ and fails the calls after it, and close
 * then returns it without completing the file.
 */
#include "hdfs/output_stream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "common/logging.h"
#include "common/stop_signal.h"
#include "fscommon/fs_util.h"
#include "hdfs/lease_renewer.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/store_system.h"

namespace {

constexpr int32_t kChecksumTypeCrc32c = 2;

// CREATE, OVERWRITE or both; APPEND; APPEND with CREATE; each with or
// without SYNC_BLOCK.
bool AllowedFlag(int32_t flag) {
  static constexpr int32_t kAllowed[] = {1, 2, 3, 4, 5, 9, 10, 11, 12, 13};
  return std::find(std::begin(kAllowed), std::end(kAllowed), flag) != std::end(kAllowed);
}

}  // namespace

YhdfsOutputStreamImpl::YhdfsOutputStreamImpl()
    : status_(YfsStatus::OK()),
      packetPool_(std::make_shared<YhdfsPacketPool>(0)),
      checksum_(YcomChecksum::newCrc32c()) {}

// The status of this last close goes nowhere but the context made here, so a writer that must know
// whether the file was completed has to call close itself.
YhdfsOutputStreamImpl::~YhdfsOutputStreamImpl() {
  if (!closed_.load()) {
    LOG(WARNING) << "output stream for " << YdoStrUtil::toPrint(path_) << " closed in destructor";
    close(ownContext());
  }
}

YhdfsContextPtr YhdfsOutputStreamImpl::ownContext() const {
  return std::make_shared<YhdfsContext>(storeSystem_ ? storeSystem_ : openedBy_, nullptr, nullptr);
}

std::string YhdfsOutputStreamImpl::toString() {
  if (!path_ || path_->empty()) return "YfsOutputStream (not opened)";
  return "YfsOutputStream for _path " + *path_;
}

// ---- open ----

void YhdfsOutputStreamImpl::open(const YhdfsContextPtr& ctx,
                                 const std::shared_ptr<YhdfsStoreSystem>& storeSystem,
                                 const YdoStringPtr& path, int32_t flag, int16_t permission,
                                 bool createParent, int32_t replication, int64_t blockSize) {
  YcomMutexLock lock(mutex_);
  if (!path || path->empty() || replication < 0 || blockSize < 0) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
    return;
  }
  flag &= 0xFFF;
  if (!AllowedFlag(flag)) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid flag."));
    return;
  }
  openInternal(ctx, storeSystem, path, flag, permission, createParent, replication, blockSize);
  if (!ctx->isOk()) reset();
}

void YhdfsOutputStreamImpl::openInternal(const YhdfsContextPtr& ctx,
                                         const std::shared_ptr<YhdfsStoreSystem>& storeSystem,
                                         const YdoStringPtr& path, int32_t flag, int16_t permission,
                                         bool createParent, int32_t replication,
                                         int64_t blockSize) {
  storeSystem_ = storeSystem;
  openedBy_ = storeSystem;
  if (!storeSystem_) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
    return;
  }
  YdoStringPtr standard;
  YfsStatusPtr st = storeSystem_->getStandardPath(path, standard);
  if (!st->isOk()) {
    ctx->setStatus(st);
    return;
  }
  path_ = standard;
  replication_ = replication;
  blockSize_ = blockSize;
  syncBlock_ = (flag & YfsCreateFlag_SYNC_BLOCK) != 0;
  conf_ = storeSystem_->getConf();
  packetPool_->setMaxSize(conf_->getPacketPoolSize());
  if (replication_ == 0) replication_ = conf_->getDefaultReplica();
  if (blockSize_ == 0) blockSize_ = conf_->getDefaultBlockSize();
  VLOG(99) << "Open file " << *path_ << " for "
           << ((flag & YfsCreateFlag_APPEND) ? "append" : "write") << ", replication "
           << replication_ << ", block size " << blockSize;
  chunkSize_ = conf_->getDefaultChunkSize();
  packetSize_ = conf_->getDefaultPacketSize();
  heartBeatInterval_ = conf_->getHeartBeatInterval();
  closeTimeout_ = conf_->getCloseFileTimeout();
  if (packetSize_ < chunkSize_) {
    ctx->setStatus(
        YfsStatus::InvalidArgument("OutputStreamImpl: packet size " + std::to_string(packetSize_) +
                                   " is less than the chunk size " + std::to_string(chunkSize_)));
    return;
  }
  // chunkSize_ is tested first to keep the remainder from dividing by zero. A block must hold
  // whole chunks because appendInternal waits for bytesWritten_ to equal blockSize_ exactly: with
  // chunks of 512, a block of 1024 passes and one of 1000 is refused.
  if (chunkSize_ <= 0 || blockSize_ % chunkSize_ != 0) {
    ctx->setStatus(YfsStatus::InvalidArgument(
        "OutputStreamImpl: block size " + std::to_string(blockSize_) +
        " is not the multiply of chunk size " + std::to_string(chunkSize_)));
    return;
  }
  if (flag & YfsCreateFlag_APPEND) {
    initAppend(ctx);
    if (ctx->isOk()) {
      YhdfsLeaseRenewer::GetLeaseRenewer().StartRenew(storeSystem_);
      return;
    }
    // Just a missing file goes on to create, and then only with CREATE. The not-found statuses of
    // initAppend arise before it calls reset, so path_ and the settings are still in place.
    if (!ctx->getStatus()->isFileNotFound() || !(flag & YfsCreateFlag_CREATE)) return;
    ctx->reset();
  }
  YhdfsCreateCall create;
  create.setPath(path_);
  create.setClientName(storeSystem_->getClientName());
  create.setMask(permission);
  create.setFlag(flag);
  create.setCreateParent(createParent);
  create.setReplication(static_cast<int16_t>(replication_));
  create.setBlockSize(blockSize_);
  create.execute(ctx);
  if (!ctx->isOk()) return;
  fileStatus_ = create.getFileStatus();
  closed_ = false;
  computePacketChunkSize();
  YhdfsLeaseRenewer::GetLeaseRenewer().StartRenew(storeSystem_);
}

// Works out how many chunks with checksums make up a packet, rounding up and with at least one,
// then sets packetSize_ to the exact size. With 512-byte chunks, 4-byte checksums, a 33-byte
// header and a packet size of 65536, unit is 516, 66018 / 516 gives 127 chunks, and the packet
// becomes 127 * 516 + 33 = 65565 bytes.
void YhdfsOutputStreamImpl::computePacketChunkSize() {
  const int32_t unit = chunkSize_ + checksumSize_;
  chunksPerPacket_ =
      std::max((packetSize_ - YfsPacketHeader::GetPkgHeaderSize() + unit - 1) / unit, 1);
  packetSize_ = chunksPerPacket_ * unit + YfsPacketHeader::GetPkgHeaderSize();
  // One chunk long, as appendInternal takes the chunk length from buffer_.size(). Resize it only
  // while position_ is 0.
  buffer_.resize(static_cast<size_t>(chunkSize_));
}

void YhdfsOutputStreamImpl::initAppend(const YhdfsContextPtr& ctx) {
  YhdfsAppendFileCall call;
  call.setPath(path_);
  call.setFlag(YfsCreateFlag_APPEND);
  call.setClientName(storeSystem_->getClientName());
  call.execute(ctx);
  if (!ctx->isOk()) return;
  const auto& result = call.getAppendResult();
  lastBlock_ = result->first;
  fileStatus_ = result->second;
  if (!fileStatus_) {
    YhdfsGetFileStatusCall info;
    info.setPath(path_);
    info.execute(ctx);
    if (!ctx->isOk()) return;
    fileStatus_ = info.getFileStatus();
    if (!fileStatus_) {
      ctx->setStatus(YfsStatus::FileNotFound("YhdfsOutputStreamImpl: file " + *path_ +
                                             " vanished while it was opened for append"));
      return;
    }
  }
  closed_ = false;
  tryInitAppend(ctx, fileStatus_);
  if (ctx->isOk()) {
    computePacketChunkSize();
    return;
  }
  // The namenode has already opened the file for append, so it is completed here, before reset
  // clears path_ and storeSystem_. A separate context keeps the first error in ctx.
  completeFile(ownContext());
  reset();
}

// Takes the block size and offset from the file, overriding the arguments of open. Without a last
// block the next write starts a new block. The sizes set here take effect when
// computePacketChunkSize runs.
void YhdfsOutputStreamImpl::tryInitAppend(const YhdfsContextPtr& ctx,
                                          const std::shared_ptr<YdoFileStatus>& fileStatus) {
  blockSize_ = fileStatus->blockSize;
  cursor_ = fileStatus->length;
  if (!lastBlock_) return;
  if (blockSize_ <= 0 || blockSize_ % chunkSize_ != 0) {
    ctx->setStatus(YfsStatus::InvalidArgument(
        "OutputStreamImpl: block size " + std::to_string(blockSize_) +
        " is not the multiply of chunk size " + std::to_string(chunkSize_)));
    return;
  }
  isAppend_ = true;
  bytesWritten_ = lastBlock_->getNumBytes();
  const int64_t length = cursor_.load();
  const int64_t free = blockSize_ - length % blockSize_;
  // free equals the block size just when length is a multiple of it, which leaves no room in the
  // last block.
  if (free == blockSize_) {
    ctx->setStatus(YfsStatus::IOError("YhdfsOutputStreamImpl: the last block for file is full"));
    return;
  }
  // For a length of 1524 with blocks of 1024 and chunks of 512, free is 524 and used is 500, so
  // the first chunk shrinks to 12 bytes and ends on a chunk boundary. A packetSize_ of 0 then
  // makes computePacketChunkSize settle on one chunk, and appendInternal restores the normal sizes
  // once a full packet is sent.
  const int64_t used = length % chunkSize_;
  if (used > 0) {
    chunkSize_ -= static_cast<int32_t>(used);
    packetSize_ = 0;
  } else {
    packetSize_ = static_cast<int32_t>(std::min<int64_t>(packetSize_, free));
  }
}

// ---- append ----

void YhdfsOutputStreamImpl::append(const YhdfsContextPtr& ctx, const char* buf, int64_t size) {
  VLOG(99) << "append file " << YdoStrUtil::toPrint(path_) << " size is " << size << ", offset "
           << cursor_.load() << " next pos " << (cursor_.load() + size);
  if (buf == nullptr || size < 0) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
    return;
  }
  checkStatus(ctx);
  if (!ctx->isOk()) return;
  YcomMutexLock lock(mutex_);
  if (closed_.load()) {  // closed by another thread since the check
    ctx->setStatus(YfsStatus::IOError("CloudFileOutputStreamImpl: stream is not opened."));
    return;
  }
  appendInternal(ctx, buf, size);
  if (!ctx->isOk()) setError(ctx->getStatus());
}

void YhdfsOutputStreamImpl::appendInternal(const YhdfsContextPtr& ctx, const char* buf,
                                           int64_t size) {
  int64_t remaining = size;
  const char* p = buf;
  while (remaining > 0) {
    const int32_t room = static_cast<int32_t>(buffer_.size()) - position_;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining, room));
    if (position_ == 0 && remaining >= static_cast<int64_t>(buffer_.size())) {
      checksum_->update(p, n);
      appendChunkToPacket(ctx, p, n);
      if (!ctx->isOk()) return;
      // Moves on only after the chunk is in its packet, because a packet made for this chunk takes
      // bytesWritten_ as its offset in the block.
      bytesWritten_ += n;
      checksum_->reset();
    } else {
      checksum_->update(p, n);
      std::memcpy(buffer_.data() + position_, p, static_cast<size_t>(n));
      position_ += n;
      if (position_ == static_cast<int32_t>(buffer_.size())) {
        appendChunkToPacket(ctx, buffer_.data(), position_);
        if (!ctx->isOk()) return;
        bytesWritten_ += position_;
        checksum_->reset();
        position_ = 0;
      }
    }
    p += n;
    remaining -= n;
    // The block's end sends a packet even when it is not full, since a packet belongs to one
    // block.
    if (currentPacket_ && (currentPacket_->isFull() || bytesWritten_ == blockSize_)) {
      sendPacket(ctx, currentPacket_);
      if (!ctx->isOk()) return;
      // Cleared after the send, as setupPipeline reads isAppend_ when the first packet goes out.
      if (isAppend_) {
        isAppend_ = false;
        chunkSize_ = conf_->getDefaultChunkSize();
        packetSize_ = conf_->getDefaultPacketSize();
        computePacketChunkSize();
      }
      if (bytesWritten_ == blockSize_) {
        closePipeline(ctx);
        if (!ctx->isOk()) return;
      }
    }
  }
  // Reached only when the whole buffer was taken, so a failed append leaves the reported offset
  // unchanged.
  cursor_ += size;
}

YfsPacketPtr YhdfsOutputStreamImpl::newPacket() {
  return packetPool_->getPacket(packetSize_, chunksPerPacket_, bytesWritten_, nextSeqNo_++,
                                checksumSize_);
}

void YhdfsOutputStreamImpl::appendChunkToPacket(const YhdfsContextPtr& ctx, const char* buf,
                                                int32_t size) {
  if (buf == nullptr || size <= 0) return;
  if (!currentPacket_) currentPacket_ = newPacket();
  YfsStatusPtr st = currentPacket_->addChecksum(checksum_->getValue());
  if (st->isOk()) st = currentPacket_->addData(buf, size);
  if (!st->isOk()) {
    ctx->setStatus(st);
    return;
  }
  currentPacket_->increaseNumChunks();
}

// Opens a pipeline for the first packet of a block. Callers pass currentPacket_ itself, so packet
// is null after the reset below and must not be used there; on an error the packet stays.
void YhdfsOutputStreamImpl::sendPacket(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet) {
  if (!pipeline_) {
    setupPipeline(ctx);
    if (!ctx->isOk()) return;
  }
  pipeline_->send(ctx, packet);
  if (!ctx->isOk()) return;
  currentPacket_.reset();
  lastSend_.reset();
}

void YhdfsOutputStreamImpl::setupPipeline(const YhdfsContextPtr& ctx) {
  // Gets the configured chunk size and not chunkSize_, which may be shortened for an append.
  pipeline_ = std::make_shared<YhdfsPipelineImpl>(
      isAppend_, path_, fileStatus_, conf_, storeSystem_, kChecksumTypeCrc32c,
      conf_->getDefaultChunkSize(), replication_, currentPacket_->getOffsetInBlock(), packetPool_,
      lastBlock_);
  pipeline_->init(ctx);
  if (!ctx->isOk()) return;
  lastSend_.reset();
  // One thread serves all blocks of the stream, so later pipelines find it running. The waiter
  // must exist before the thread starts, as the routine copies it first.
  if (heartBeatStop_.load()) {
    VLOG(99) << "Start heartbeat thread for pipeline";
    heartBeatStop_ = false;
    heartBeatWaiter_ = std::make_shared<YcomSyncWaiter<bool>>();
    heartBeatSender_ = std::make_shared<std::thread>([this] { heartBeatSenderRoutine(); });
  }
}

void YhdfsOutputStreamImpl::closePipeline(const YhdfsContextPtr& ctx) {
  if (!pipeline_) return;
  if (currentPacket_) {
    sendPacket(ctx, currentPacket_);
    if (!ctx->isOk()) return;
  }
  // An empty packet closes the block. lastBlock_ keeps the returned block for the next pipeline
  // and for completeFile, and bytesWritten_ goes back to 0 for the next block.
  currentPacket_ = newPacket();
  if (syncBlock_) currentPacket_->setSyncFlag(true);
  lastBlock_ = pipeline_->close(ctx, currentPacket_);
  if (!ctx->isOk()) return;
  currentPacket_.reset();
  pipeline_.reset();
  bytesWritten_ = 0;
}

// ---- flush, tell, close ----

void YhdfsOutputStreamImpl::flush(const YhdfsContextPtr& ctx) { flushOrSync(ctx, "flush file "); }

void YhdfsOutputStreamImpl::sync(const YhdfsContextPtr& ctx) { flushOrSync(ctx, "sync file "); }

void YhdfsOutputStreamImpl::flushOrSync(const YhdfsContextPtr& ctx, const char* what) {
  VLOG(99) << what << YdoStrUtil::toPrint(path_) << " at offset " << cursor_.load();
  checkStatus(ctx);
  if (!ctx->isOk()) return;
  YcomMutexLock lock(mutex_);
  if (closed_.load()) {
    ctx->setStatus(YfsStatus::IOError("CloudFileOutputStreamImpl: stream is not opened."));
    return;
  }
  flushInternal(ctx, true);
  if (!ctx->isOk()) setError(ctx->getStatus());
}

void YhdfsOutputStreamImpl::flushInternal(const YhdfsContextPtr& ctx, bool needSync) {
  if (!needSync && lastFlushed_ == cursor_.load()) return;
  lastFlushed_ = cursor_.load();
  if (position_ > 0) {
    // A partly filled chunk is sent, but position_, buffer_ and checksum_ stay, so the chunk goes
    // out again once it has grown. After 700 bytes with 512-byte chunks, bytesWritten_ is 512 and
    // position_ is 188; the next packet starts at 512 and repeats those 188 bytes.
    appendChunkToPacket(ctx, buffer_.data(), position_);
    if (!ctx->isOk()) return;
  }
  // With no data waiting, an empty packet carries the sync flag.
  if (!currentPacket_ && needSync && pipeline_) currentPacket_ = newPacket();
  if (currentPacket_) {
    currentPacket_->setSyncFlag(needSync);
    sendPacket(ctx, currentPacket_);
    if (!ctx->isOk()) return;
  }
  if (pipeline_) pipeline_->flush(ctx);
}

void YhdfsOutputStreamImpl::tell(const YhdfsContextPtr& ctx, int64_t& position) {
  checkStatus(ctx);
  if (ctx->isOk()) position = cursor_.load();
}

// A second close returns with ctx untouched. The state is reset even when closeInternal fails, so
// the error is reported just this once.
void YhdfsOutputStreamImpl::close(const YhdfsContextPtr& ctx) {
  {
    YcomMutexLock lock(mutex_);
    if (closed_.load()) return;
    closeInternal(ctx);
    YhdfsLeaseRenewer::GetLeaseRenewer().StopRenew(storeSystem_);
    VLOG(99) << "close file " << YdoStrUtil::toPrint(path_) << " for write with length "
             << cursor_.load();
    reset();
  }
  // Done outside the lock, because the heartbeat thread takes mutex_ and a join under it could
  // wait for ever.
  if (heartBeatSender_) {
    VLOG(99) << "Stopping heartbeat sender thread";
    heartBeatStop_ = true;
    heartBeatWaiter_->notify();
    heartBeatSender_->join();
    heartBeatSender_.reset();
    heartBeatWaiter_.reset();
    VLOG(99) << "Heartbeat sender thread stopped";
  }
}

void YhdfsOutputStreamImpl::closeInternal(const YhdfsContextPtr& ctx) {
  {
    YcomMutexLock l(statusMutex_);
    if (!status_->isOk()) {
      ctx->setStatus(status_);
      return;
    }
  }
  // An offset equal to lastFlushed_ means that flush has already sent the partial chunk, so it is
  // not sent again.
  if (lastFlushed_ != cursor_.load() && position_ > 0) {
    appendChunkToPacket(ctx, buffer_.data(), position_);
    if (!ctx->isOk()) return;
  }
  if (lastFlushed_ != cursor_.load() && currentPacket_) {
    sendPacket(ctx, currentPacket_);
    if (!ctx->isOk()) return;
  }
  closePipeline(ctx);
  if (!ctx->isOk()) return;
  completeFile(ctx);
}

// Asks at least once and repeats while the namenode answers false. A closeTimeout_ of 0 or less
// sets no time limit, so then true, an error or a stop signal ends the loop.
void YhdfsOutputStreamImpl::completeFile(const YhdfsContextPtr& ctx) {
  CommonTimer timer;
  while (true) {
    YhdfsCompleteFileCall call;
    call.setPath(path_);
    call.setClientName(storeSystem_->getClientName());
    call.setFileId(fileStatus_ && fileStatus_->fileId
                       ? static_cast<int64_t>(YfsUtil::fastStoull(fileStatus_->fileId->c_str()))
                       : 0);
    call.setLastBlock(lastBlock_ ? lastBlock_->getBlock() : nullptr);
    call.execute(ctx);
    if (!ctx->isOk() || call.getResult()) return;
    if (closeTimeout_ > 0 && timer.elapsedMilli() >= closeTimeout_) {
      ctx->setStatus(
          YfsStatus::IOError("YhdfsOutputStreamImpl: timeout when complete file " + *path_));
      return;
    }
    if (YcomStopSignal::pause(400)) {
      ctx->setStatus(YfsStatus::IOError("YhdfsOutputStreamImpl: stopping, gave up completing file " + *path_));
      return;
    }
  }
}

// Callers hold mutex_. Neither the heartbeat thread nor openedBy_ is touched, so close stops the
// thread itself and ownContext can still build a context.
void YhdfsOutputStreamImpl::reset() {
  closed_ = true;
  {
    YcomMutexLock l(statusMutex_);
    status_ = YfsStatus::OK();
  }
  checksum_->reset();
  chunkSize_ = chunksPerPacket_ = packetSize_ = closeTimeout_ = heartBeatInterval_ = replication_ =
      0;
  blockSize_ = bytesWritten_ = lastFlushed_ = nextSeqNo_ = 0;
  cursor_ = 0;
  position_ = 0;
  isAppend_ = syncBlock_ = false;
  storeSystem_.reset();
  lastBlock_.reset();
  currentPacket_.reset();
  pipeline_.reset();
  conf_.reset();
  path_.reset();
}

// Runs without mutex_, so append and flushOrSync look at closed_ again once they hold it.
void YhdfsOutputStreamImpl::checkStatus(const YhdfsContextPtr& ctx) {
  if (closed_.load()) {
    ctx->setStatus(YfsStatus::IOError("CloudFileOutputStreamImpl: stream is not opened."));
    return;
  }
  YcomMutexLock l(statusMutex_);
  if (!status_->isOk()) ctx->setStatus(status_);
}

void YhdfsOutputStreamImpl::setError(const YfsStatusPtr& status) {
  YcomMutexLock l(statusMutex_);
  status_ = status;
}

// ---- heartbeat ----

void YhdfsOutputStreamImpl::heartBeatSenderRoutine() {
  pthread_setname_np(pthread_self(), "hdfs-heartbeat");
  const std::shared_ptr<YcomSyncWaiter<bool>> waiter = heartBeatWaiter_;
  while (!heartBeatStop_.load()) {
    waiter->wait_for(std::chrono::seconds(5));
    if (heartBeatStop_.load()) break;
    YcomMutexLock lock(mutex_);
    // The time is looked at only when a wait ends, so a heartbeat may be late: with an interval of
    // 12000 ms and a send just as a wait begins, the looks at 5 and 10 seconds pass and the one at
    // 15 sends. Between blocks there is no pipeline and nothing is sent.
    if (!pipeline_ || lastSend_.elapsedMilli() < heartBeatInterval_) continue;
    VLOG(99) << "Timeout " << heartBeatInterval_
             << " ms reached, send heartbeat packet to pipeline";
    auto ctx = ownContext();
    pipeline_->send(ctx, std::make_shared<YfsPacket>());
    // Restarted even after a failure, so the next try waits a full interval. The error is logged
    // and not put in status_.
    lastSend_.reset();
    if (!ctx->isOk())
      LOG(WARNING) << "Send heartbeat packet error, " << ctx->getStatus()->toString();
  }
  heartBeatStop_ = true;
}
