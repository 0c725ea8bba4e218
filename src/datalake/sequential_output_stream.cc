#include "datalake/sequential_output_stream.h"

#include <algorithm>
#include <limits>

#include "common/logging.h"
#include "datalake/block_writer.h"
#include "datalake/lease_renewer.h"
#include "datalake/normal_block_writer.h"
#include "datalake/ns_calls.h"
#include "datalake/session_config.h"
#include "datalake/store_system.h"
#include "fscommon/fs_util.h"

namespace {

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

std::shared_ptr<YlkvBlockWriter> defaultBlockWriter(
    bool composed, const std::shared_ptr<YlkvSessionConfig>& settings,
    const YfsCloudBackendServicePtr& service, const YfsLocatedBlockPtr& block,
    const YfsRequestOptionsPtr& options) {
  if (composed) return std::make_shared<YlkvComposedBlockWriter>(settings, service, block, options);
  return std::make_shared<YlkvNormalBlockWriter>(settings, service, block, options);
}

}  // namespace

struct YlkvFileOutputStreamImpl::Impl {
  bool closed = true;
  YfsStatusPtr error = YfsStatus::OK();
  int32_t replication = 0;
  int64_t blockSize = 0;
  int64_t bytesInBlock = 0;
  int64_t position = 0;
  int64_t flushedPosition = 0;
  mutable YcomMutex mu;
  YlkvStoreSystemPtr store;
  YfsCloudBackendServicePtr service;
  YfsLocatedBlockPtr currentBlock;
  std::shared_ptr<YlkvSessionConfig> settings;
  YdoStringPtr path;
  YdoFileStatusPtr status;
  std::shared_ptr<YlkvBlockWriter> blockWriter;
  int64_t blockByteLimit = kFirstBlockLimit;
  bool composed = false;
  int32_t flag = 0;
  int16_t permission = 0;
  bool createParent = false;
  YfsRequestOptionsPtr options;
  BlockWriterFactory factory = defaultBlockWriter;
  bool renewing = false;

  uint64_t fileId() const {
    return status && status->fileId ? YfsUtil::fastStoull(status->fileId->c_str()) : 0;
  }

  YfsStatusPtr checkStatus() const {
    if (closed) return YfsStatus::IOError("YlkvFileOutputStreamImpl: stream is not opened.");
    YcomMutexLock lock(mu);
    return error;
  }

  void record(const YlkvContextPtr& ctx) {
    YcomMutexLock lock(mu);
    if (!ctx->isOk()) error = ctx->getStatus();
  }

  // A new block from the namespace and its writer; the failure stays in
  // the context.
  bool newBlock(const YlkvContextPtr& ctx) {
    YlkvAddBlockCall call;
    call.setPath(path);
    call.setClientName(store->getClientName());
    call.setFileId(fileId());
    call.setPrevious(currentBlock != nullptr ? currentBlock->getBlock() : nullptr);
    call.setBackendType(YfsBackendType_CLOUD);
    call.execute(ctx);
    if (!ctx->isOk()) return false;
    if (call.getExtendedBlock() == nullptr) {
      ctx->setStatus(YfsStatus::IOError("addBlock returned no block for " + text(path)));
      return false;
    }
    currentBlock = std::make_shared<YfsLocatedBlock>(call.getExtendedBlock(),
                                                     std::make_shared<YfsDatanodeInfoList>());
    currentBlock->setStartOffset(call.getStartOffset());
    LOG(INFO) << "locateNextBlock: " << currentBlock->toString();
    blockWriter = factory(composed, settings, service, currentBlock, options);
    bytesInBlock = 0;
    if (blockWriter->init() != 0) {
      blockWriter.reset();
      ctx->setStatus(
          YfsStatus::IOError("Failed to init block writer for " + currentBlock->toString()));
      return false;
    }
    return true;
  }

  bool closeBlock(const YlkvContextPtr& ctx) {
    YcomMutexLock lock(mu);
    if (blockWriter == nullptr) return true;
    if (!blockWriter->close(*ctx)) return false;
    blockWriter.reset();
    bytesInBlock = 0;
    return true;
  }

  void reset() {
    closed = true;
    {
      YcomMutexLock lock(mu);
      error = YfsStatus::OK();
    }
    blockSize = bytesInBlock = position = flushedPosition = 0;
    replication = 0;
    path.reset();
    currentBlock.reset();
    settings.reset();
    store.reset();
    blockWriter.reset();
  }
};

YlkvFileOutputStreamImpl::YlkvFileOutputStreamImpl() : impl_(std::make_unique<Impl>()) {}

YlkvFileOutputStreamImpl::~YlkvFileOutputStreamImpl() {
  // A stream dropped without close still stops renewing its lease.
  if (impl_->renewing && impl_->store != nullptr)
    YlkvLeaseRenewer::GetLeaseRenewer().StopRenew(impl_->store);
}

void YlkvFileOutputStreamImpl::open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store,
                                    const YdoStringPtr& path, const YdoFileStatusPtr& status,
                                    int32_t flag, int16_t permission, bool createParent,
                                    int32_t replication, int64_t blockSize) {
  Impl& s = *impl_;
  s.status = status;
  s.store = store;
  s.service = store != nullptr ? store->getBackendService() : nullptr;
  if (s.service == nullptr) {
    ctx->setStatus(YfsStatus::IOError("Failed to initialize cloud backend service"));
    return s.reset();
  }
  s.options = s.service->getRequestOptions();
  if (ctx->getCredentialInfo() != nullptr && s.options != nullptr) {
    s.options = std::make_shared<YfsRequestOptions>(*s.options);
    s.options->setCredential(ctx->getCredentialInfo());
  }
  s.path = path;
  s.replication = replication;
  s.blockSize = blockSize;
  s.flag = flag;
  s.permission = permission;
  s.createParent = createParent;
  s.settings = store->getConf();
  s.closed = false;
  YlkvLeaseRenewer::GetLeaseRenewer().StartRenew(store);
  s.renewing = true;
}

void YlkvFileOutputStreamImpl::initAppend(const YlkvContextPtr&, const YdoStringPtr&,
                                          const YdoFileStatusPtr& status,
                                          const YfsLocatedBlockPtr& lastBlock) {
  Impl& s = *impl_;
  s.currentBlock = lastBlock;
  s.closed = false;
  s.status = status;
  if (status != nullptr) {
    s.blockSize = status->blockSize;
    s.position = s.flushedPosition = status->length;
  }
}

void YlkvFileOutputStreamImpl::append(const YlkvContextPtr& ctx, const char* data, int64_t length) {
  Impl& s = *impl_;
  VLOG(99) << "append file " << text(s.path) << " size is " << length << ", offset " << s.position
           << " next pos " << (s.position + length);
  if (data == nullptr || length < 0)
    return ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
  if (YfsStatusPtr st = s.checkStatus(); !st->isOk()) return ctx->setStatus(st);
  constexpr int64_t kMaxPiece = std::numeric_limits<int32_t>::max();
  for (int64_t done = 0; done < length;) {
    const int64_t piece = std::min({length - done, s.blockByteLimit - s.bytesInBlock, kMaxPiece});
    if (s.blockWriter == nullptr && !s.newBlock(ctx)) return s.record(ctx);
    s.blockWriter->write(*ctx, data + done, piece);
    if (!ctx->isOk()) return s.record(ctx);
    s.bytesInBlock += piece;
    if (s.bytesInBlock == s.blockByteLimit && !s.closeBlock(ctx)) return s.record(ctx);
    done += piece;
  }
  s.position += length;
}

void YlkvFileOutputStreamImpl::write(const YlkvContextPtr& ctx, int64_t position, const char* data,
                                     int64_t length) {
  if (position != impl_->position) {
    return ctx->setStatus(YfsStatus::NotSupported(
        "position write is not supported due to the file being created not random write"));
  }
  append(ctx, data, length);
}

void YlkvFileOutputStreamImpl::flush(const YlkvContextPtr& ctx) {
  Impl& s = *impl_;
  VLOG(99) << "flush file " << text(s.path) << " at offset " << s.position;
  if (YfsStatusPtr st = s.checkStatus(); !st->isOk()) return ctx->setStatus(st);
  if (s.flushedPosition == s.position) {
    VLOG(99) << "No additional data since last flush";
    return;
  }
  if (s.blockWriter != nullptr) {
    if (s.composed) {
      s.blockWriter->flush(*ctx);
      if (!ctx->isOk()) {
        LOG(WARNING) << "Failed to flush composed block: " << ctx->getStatus()->toString();
        return s.record(ctx);
      }
    } else if (!s.closeBlock(ctx)) {
      LOG(WARNING) << "Failed to close normal block: " << ctx->getStatus()->toString();
      return s.record(ctx);
    }
  }
  YlkvFsyncFileCall call;
  call.setPath(s.path);
  call.setClientName(s.store->getClientName());
  call.setFileId(static_cast<int64_t>(s.fileId()));
  call.setLastBlockLength(s.currentBlock != nullptr ? s.currentBlock->getNumBytes() : 0);
  call.execute(ctx);
  if (!ctx->isOk()) return s.record(ctx);
  s.blockByteLimit = s.blockSize;
  s.composed = true;
  s.flushedPosition = s.position;
}

void YlkvFileOutputStreamImpl::sync(const YlkvContextPtr& ctx) { flush(ctx); }

void YlkvFileOutputStreamImpl::tell(const YlkvContextPtr& ctx, int64_t& position) {
  if (YfsStatusPtr st = impl_->checkStatus(); !st->isOk()) return ctx->setStatus(st);
  position = impl_->position;
}

void YlkvFileOutputStreamImpl::seek(const YlkvContextPtr& ctx, int64_t position) {
  if (position != impl_->position) {
    ctx->setStatus(YfsStatus::NotSupported(
        "seek is not supported due to the file being created not random write"));
  }
}

void YlkvFileOutputStreamImpl::close(const YlkvContextPtr& ctx) {
  Impl& s = *impl_;
  if (s.closed) return;
  YfsStatusPtr recorded;
  {
    YcomMutexLock lock(s.mu);
    recorded = s.error;
  }
  if (!recorded->isOk()) {
    ctx->setStatus(recorded);
  } else if (s.closeBlock(ctx)) {
    YlkvCompleteFileCall call;
    call.setPath(s.path);
    call.setClientName(s.store->getClientName());
    call.setFileId(static_cast<int64_t>(s.fileId()));
    call.setBlock(s.currentBlock != nullptr ? s.currentBlock->getBlock() : nullptr);
    call.execute(ctx);
    if (ctx->isOk() && !call.getResult())
      ctx->setStatus(YfsStatus::IOError("Failed to complete file"));
  }
  if (s.renewing) {
    YlkvLeaseRenewer::GetLeaseRenewer().StopRenew(s.store);
    s.renewing = false;
  }
  VLOG(99) << "close file " << text(s.path) << " for write with length " << s.position;
  s.reset();
}

std::string YlkvFileOutputStreamImpl::toString() {
  if (YdoStrUtil::isEmpty(impl_->path)) return "YfsOutputStream (not opened)";
  return "YfsOutputStream for path " + *impl_->path;
}

void YlkvFileOutputStreamImpl::setError(const YfsStatusPtr& status) {
  YcomMutexLock lock(impl_->mu);
  impl_->error = status;
}

YlkvStoreSystemPtr YlkvFileOutputStreamImpl::getFs() { return impl_->store; }
YdoStringPtr YlkvFileOutputStreamImpl::getPath() { return impl_->path; }
int16_t YlkvFileOutputStreamImpl::getPermission() { return impl_->permission; }
int32_t YlkvFileOutputStreamImpl::getFlag() { return impl_->flag; }
bool YlkvFileOutputStreamImpl::getCreateParent() { return impl_->createParent; }
int32_t YlkvFileOutputStreamImpl::getReplication() { return impl_->replication; }
int64_t YlkvFileOutputStreamImpl::getBlockSize() { return impl_->blockSize; }

void YlkvFileOutputStreamImpl::setBlockWriterFactory(BlockWriterFactory factory) {
  impl_->factory = std::move(factory);
}
const YfsLocatedBlockPtr& YlkvFileOutputStreamImpl::getCurrentBlock() const {
  return impl_->currentBlock;
}
int64_t YlkvFileOutputStreamImpl::getBlockByteLimit() const { return impl_->blockByteLimit; }
bool YlkvFileOutputStreamImpl::usesComposedBlocks() const { return impl_->composed; }
