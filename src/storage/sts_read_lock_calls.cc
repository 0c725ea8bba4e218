#include "storage/sts_read_lock_calls.h"

#include <string>

#include "cachestore/cache_store.h"
#include "cachestore/reading_slot.h"
#include "common/logging.h"
#include "storage/blocklet_service.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

std::shared_ptr<YcsCacheStore> storeOf(const std::shared_ptr<YfsxStsCallContext>& context) {
  return context && context->root ? context->root->getCacheStore() : nullptr;
}

// Hands |call| to the call pool; without the blocklet service and its
// cache store (disk cache off) the method is not served.
void dispatch(YfsxStsCallBase* call, const std::shared_ptr<YfsxStsCallContext>& context,
              int32_t method) {
  auto blocklets = context && context->root ? context->root->getBlockletService() : nullptr;
  if (!blocklets || !storeOf(context)) {
    call->finishNotServed(method);
    return;
  }
  blocklets->handleCall(call->shared_from_this());
}

}  // namespace

void YfsxStsShortCircuitReadCall::execute() {
  dispatch(this, context_, yelvofsxrpc::stsShortCircuitReadRequestId);
}

void YfsxStsShortCircuitReadCall::handle() {
  auto request = YfsxStsShortCircuitReadRequestProto::fromData(getRequest());
  auto store = storeOf(context_);
  auto blocklets = request ? request->getBlockletRequests() : nullptr;
  if (!blocklets || blocklets->empty() || !store) {
    finishWith(YfsxStsErrorCode::kParseFailed, "Empty request argument");
    return;
  }
  const bool dataVerify = request->getDataVerify();
  YfsxStsShortCircuitReadReplyProto reply;
  size_t found = 0;
  for (const auto& blocklet : *blocklets) {
    const YdoStringPtr id = blocklet->getBlockletId();
    YfsxReadingSlotPtr lock;
    YdoStringPtr thumbnail;
    if (id) {
      lock = dataVerify ? store->getBlockletIndexing(id, blocklet->getPartitionId(), thumbnail)
                        : store->getBlockletIndexing(id, blocklet->getPartitionId());
    }
    if (!lock) continue;
    auto element = std::make_shared<YfsxShortCircuitReadBlockletReplyProto>();
    element->setBlockletId(id);
    element->setReadLockData(lock->encode());
    if (dataVerify) element->setThumbnail(thumbnail ? thumbnail : YdoStrUtil::toPtr(""));
    reply.addBlockletReply(element);
    ++found;
  }
  if (found == 0) {
    finishWith(YfsxStsErrorCode::kNotFound, "Failed to find any blocklets for short circuit read");
    return;
  }
  LOG(INFO) << "Successfully request short circuit for " << found << " blocklets among totally "
            << blocklets->size() << " blocklets";
  setResponse(reply.encode());
  finish();
}

void YfsxStsRenewReadLockCall::execute() {
  if (auto request = YfsxStsRenewReadLockRequestProto::fromData(getRequest())) {
    blockletId_ = request->getBlockletId();
    expiredLock_ = request->getExpiredLock();
  }
  dispatch(this, context_, yelvofsxrpc::stsRenewReadLockRequestId);
}

void YfsxStsRenewReadLockCall::handle() {
  auto store = storeOf(context_);
  if (!expiredLock_ || !store) {
    finishWith(YfsxStsErrorCode::kNotFound, "Expired lock is null");
    return;
  }
  store->releaseReadLock(std::make_shared<YfsxReadingSlot>(*expiredLock_));
  YfsxReadingSlotPtr lock =
      blockletId_ ? store->getBlockletIndexing(blockletId_, expiredLock_->getPartitionId()) : nullptr;
  if (!lock) {
    LOG(WARNING) << "Blocklet not found in localhost for "
                 << (blockletId_ ? *blockletId_ : std::string("<null>"))
                 << ", failed to renew read lock";
    finishWith(YfsxStsErrorCode::kNotFound,
               "Failed to renew read lock due to failure to find blocklet");
    return;
  }
  LOG(INFO) << "Successfully renew read lock for blocklet " << *blockletId_;
  YfsxStsRenewReadLockReplyProto reply;
  reply.setReadLockData(lock->encode());
  setResponse(reply.encode());
  finish();
}

void YfsxStsReleaseReadLockCall::execute() {
  auto request = YfsxStsReleaseReadLockRequestProto::fromData(getRequest());
  auto list = request ? request->getLocks() : nullptr;
  auto locks = list ? list->getLocks() : nullptr;
  auto store = storeOf(context_);
  if (locks && store) {
    for (const auto& lock : *locks) {
      VLOG(99) << "Received release read lock request, container " << lock->getContainerId()
               << ", offset " << lock->getOffset() << ", id " << lock->getId();
      store->releaseReadLock(std::make_shared<YfsxReadingSlot>(*lock));
    }
  }
  finish();
}
