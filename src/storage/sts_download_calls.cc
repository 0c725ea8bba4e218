/*
 * Answers blocklet reads from the local cache store. A read call decodes its request into its own
 * fields, is posted to a pool, and there reads into a buffer it owns, either through the reader
 * kept for its session key or through one opened for this read alone. The outcome travels in a
 * handle context, is copied into the call's error code, and finish() then sends either that error
 * or the buffer. The close call ends a session by the same key.
 */
#include "storage/sts_download_calls.h"

#include <string>

#include "cachestore/cache_store.h"
#include "common/logging.h"
#include "common/timer.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_blocklet_buffer_pool.h"
#include "storage/details/sts_transfer_server_call.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

constexpr const char* kParseArgumentFailed = "Failed to parse argument";

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

void YfsxStsReadCall::setRequest(YdoStringPtr bytes) {
  // The base takes the bytes first, because getRequest() on the next line reads them back from it.
  YcomServerCall::setRequest(std::move(bytes));
  auto record = YfsxStsDownloadBlockletRequestProto::fromData(getRequest());
  // Both read calls test this flag before anything else in handle() and answer kParseFailed, so
  // the default offset and length of -1 are never read with.
  decoded_ = record != nullptr;
  if (!record) return;
  setRequestHeader(record->getRequestHeader());
  blockletId_ = record->getBlockletId();
  readLocation_ = record->getReadLocation();
  offset_ = record->getOffset();
  length_ = record->getLength();
  dataVerify_ = record->getDataVerify();
  partitionId_ = record->getPartitionId();
}

void YfsxStsReadCall::allocateReplyBuffer() {
  // The length comes from the request, so it is bounded before it sizes a buffer: 8388608 passes,
  // 8388609 leaves buffer_ null.
  if (offset_ < 0 || length_ <= 0 || length_ > kMaxReadLength) return;
  buffer_ = YfsxStsBlockletBufferPool::shared()->get(length_);
}

YcsBlockletReadContextPtr YfsxStsReadCall::makeReadContext() const {
  auto r = std::make_shared<YcsBlockletReadContext>();
  r->blockletId = blockletId_ ? blockletId_ : std::make_shared<std::string>();
  r->partitionId = partitionId_;
  // A raw address, valid only while the call holds buffer_; null when allocateReplyBuffer() turned
  // the range down.
  r->buffer = buffer_ ? buffer_->getAddress() : nullptr;
  r->dataVerify = dataVerify_;
  r->offset = offset_;
  r->length = length_;
  return r;
}

// Has to run before finish(), which chooses between the error and the buffer by the code set here.
void YfsxStsReadCall::takeResult(const YcomHandleCtxPtr& ctx) {
  if (ctx->hasErr()) {
    setErrCode(ctx->getErrCode());
    setErrMessage(ctx->getErrMsg());
  } else {
    setErrCode(0);
  }
}

std::string YfsxStsReadCall::describe() const {
  return YdoStrUtil::toStrAllowingEmtpy(blockletId_) + ", offset " + std::to_string(offset_) +
         ", length " + std::to_string(length_);
}

void YfsxStsReadCall::execute() { yfsxStsPostTransferCall(shared_from_this(), context_); }

void YfsxStsReadCall::finish() {
  // The pointer is cleared before the reply, so a second finish() cannot reply through it again
  // and goes to the base instead.
  TransferServerCall* server = std::exchange(server_, nullptr);
  if (server == nullptr) return YfsxStsCallBase::finish();
  if (getErrCode() != 0) {
    server->onResult(getErrCode(), getErrMessage());
  } else {
    server->onResult(buffer_);
  }
}

// ---- download (5) ----

void YfsxStsDownloadServerCall::handle() {
  CommonTimer timer;
  VLOG(99) << "Start handling download call for " << describe() << ", data verify "
           << boolText(dataVerify_) << ", at call id " << getCallId();
  if (!decoded_) {
    finishWith(YfsxStsErrorCode::kParseFailed, kParseArgumentFailed);
    return;
  }
  allocateReplyBuffer();
  auto ctx = std::make_shared<YcomHandleCtx>();
  readLocal(ctx);
  takeResult(ctx);
  LOG(INFO) << "Complete handling download call for " << describe() << ", partition id "
            << partitionId_ << ", data verify " << boolText(dataVerify_) << ", at call id "
            << getCallId() << ", duration = " << timer.elapsed2();
  finish();
}

void YfsxStsDownloadServerCall::readLocal(YcomHandleCtxPtr& ctx) {
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(blockletId_);
  auto service = yfsxStsBlockletService(context_);
  if (!service) {
    LOG(WARNING) << "Failed to open local stream for reading blocklet " << id;
    ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to open local stream for reading blocklet");
    return;
  }
  // Passed by address so that the service can put a more exact reason in place of this default
  // text.
  const char* refusal = YfsxStsBlockletService::kTooManyReadersMessage;
  auto reader = service->getLocalInputStream(yfsxStsSessionKey(context_, getCallId()), &refusal);
  if (!reader) {
    ctx->setErr(YfsxStsErrorCode::kTooManySessions, refusal);
    return;
  }
  // The reader is not closed here: it stays with the session for later reads under the same key,
  // and the close call removes it.
  reader->readBlocklet(ctx, makeReadContext());
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to read remote replica from local storage for blocklet " << id;
  }
}

// ---- random download (7) ----

void YfsxStsRandomDownloadServerCall::handle() {
  CommonTimer timer;
  VLOG(99) << "Start handling random download call for " << describe() << ", data verify "
           << boolText(dataVerify_);
  if (!decoded_) {
    finishWith(YfsxStsErrorCode::kParseFailed, kParseArgumentFailed);
    return;
  }
  allocateReplyBuffer();
  auto ctx = std::make_shared<YcomHandleCtx>();
  readLocal(ctx);
  takeResult(ctx);
  LOG(INFO) << "Complete handling random download call for " << describe() << ", data verify "
            << boolText(dataVerify_) << ", dur " << timer.elapsed2();
  finish();
}

void YfsxStsRandomDownloadServerCall::readLocal(YcomHandleCtxPtr& ctx) {
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(blockletId_);
  auto service = yfsxStsBlockletService(context_);
  auto store = service ? service->getCacheStore() : nullptr;
  // A missing service or store ends up as a null reader too, so the one test below covers all
  // three cases.
  auto reader = store ? store->openReader() : nullptr;
  if (!reader) {
    LOG(WARNING) << "Failed to read blocklet " << id;
    ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to open local stream for reading blocklet");
    return;
  }
  reader->readBlocklet(ctx, makeReadContext());
  if (ctx->hasErr()) LOG(WARNING) << "Failed to read blocklet " << id;
  // Closing gets a context of its own, so a failed close cannot replace the read's result in ctx,
  // which becomes the reply.
  auto closeCtx = std::make_shared<YcomHandleCtx>();
  reader->close(closeCtx);
}

// ---- close download (6) ----

void YfsxStsCloseDownloadServerCall::execute() {
  yfsxStsPostTransferCall(shared_from_this(), context_);
}

void YfsxStsCloseDownloadServerCall::handle() {
  auto service = yfsxStsBlockletService(context_);
  // The reader is taken out of the service before it is closed. Finding none, as on a repeated
  // close, is no error.
  if (auto reader = service ? service->removeLocalInputStream(yfsxStsSessionKey(context_, getCallId()))
                             : nullptr) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    reader->close(ctx);
  }
  setErrCode(0);
  finish();
}
