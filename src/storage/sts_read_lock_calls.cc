/*
 * Serves the three read-lock calls by looking up blocklets in the cache store and passing leases
 * to the client or back to the store. Read and renewal share one scheme: execute() tries serve()
 * without waiting, and if that cannot answer, dispatch() queues the call and handle() repeats
 * serve() with waiting allowed. A false result from serve() means that no answer was sent, so
 * exactly one of the two rounds finishes the call. Release needs no lookup and finishes directly
 * in execute().
 */
#include "storage/sts_read_lock_calls.h"

#include <string>
#include <vector>

#include "cachestore/cache_store.h"
#include "cachestore/reading_slot.h"
#include "common/logging.h"
#include "storage/blocklet_service.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

// Null when the context, its root or the store itself is missing; callers need only this one test.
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

// Whether the call may try to answer on the RPC thread: the service and a
// started cache store are there (else dispatch answers).
bool servedHere(const std::shared_ptr<YfsxStsCallContext>& context) {
  auto blocklets = context && context->root ? context->root->getBlockletService() : nullptr;
  auto store = storeOf(context);
  // dispatch() does not test isStarted(), so a store that exists but has not started sends the
  // call to the pool instead of refusing it.
  return blocklets && store && store->isStarted();
}

// A read-lease lookup; with noWait it never waits (kWouldWait instead).
YcsLeaseLookup lookup(YcsCacheStore& store, const YdoStringPtr& id, int32_t partitionId, bool noWait,
                      YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail) {
  if (noWait) return store.tryGetBlockletIndexing(id, partitionId, lease, thumbnail);
  // The waiting lookups report a miss as a null lease, turned here into kNotFound. This branch
  // never yields kWouldWait, which is why handle() may ignore the result of serve().
  lease = thumbnail != nullptr ? store.getBlockletIndexing(id, partitionId, *thumbnail)
                               : store.getBlockletIndexing(id, partitionId);
  return lease ? YcsLeaseLookup::kFound : YcsLeaseLookup::kNotFound;
}

}  // namespace

void YfsxStsShortCircuitReadCall::execute() {
  // True means the call is already finished, so it must not be dispatched as well, or it would be
  // answered twice.
  if (servedHere(context_) && serve(/*noWait=*/true)) return;
  dispatch(this, context_, yelvofsxrpc::stsShortCircuitReadRequestId);
}

// A lookup that may wait always answers: serve's false is only for noWait.
void YfsxStsShortCircuitReadCall::handle() { (void)serve(/*noWait=*/false); }

bool YfsxStsShortCircuitReadCall::serve(bool noWait) {
  auto request = YfsxStsShortCircuitReadRequestProto::fromData(getRequest());
  auto store = storeOf(context_);
  auto blocklets = request ? request->getBlockletRequests() : nullptr;
  if (!blocklets || blocklets->empty() || !store) {
    finishWith(YfsxStsErrorCode::kParseFailed, "Empty request argument");
    return true;
  }
  // Each blocklet found takes a read lock: the request names a bounded number.
  auto options = context_ && context_->root ? context_->root->getOptions() : nullptr;
  const size_t most =
      static_cast<size_t>(options ? options->getShortCircuitReadMax() : YfsxStsOptions::kDefaultShortCircuitReadMax);
  // The limit is inclusive, and a longer list is refused whole, not trimmed: with a limit of 100,
  // 100 blocklets pass and 101 get an error.
  if (blocklets->size() > most) {
    LOG(WARNING) << "Refuse short circuit read of " << blocklets->size() << " blocklets, more than " << most;
    finishWith(YfsxStsErrorCode::kFailed,
               YdoStrUtil::moveToPtr("Too many blocklets in the request: " + std::to_string(blocklets->size()) +
                                     " asked, at most " + std::to_string(most) +
                                     " (storage.shortcircuit.read.max.count)"));
    return true;
  }
  const bool dataVerify = request->getDataVerify();
  YfsxStsShortCircuitReadReplyProto reply;
  // Filled only in the no-wait round, the only one that can give up halfway and has to return its
  // leases.
  std::vector<YfsxReadingSlotPtr> taken;
  size_t found = 0;
  for (const auto& blocklet : *blocklets) {
    const YdoStringPtr id = blocklet->getBlockletId();
    YfsxReadingSlotPtr lock;
    YdoStringPtr thumbnail;
    // A null id skips the lookup and leaves lock null, so it is treated as a blocklet not found.
    if (id && lookup(*store, id, blocklet->getPartitionId(), noWait, lock,
                     dataVerify ? &thumbnail : nullptr) == YcsLeaseLookup::kWouldWait) {
      // If two blocklets were leased and the third would wait, both leases go back and the partial
      // reply is dropped. The pool round starts again from the first blocklet; without the
      // release, the first two would be locked twice.
      for (const auto& lease : taken) store->releaseReadLock(lease);
      return false;
    }
    // Misses leave no gap marker: for A, B and C with B missing, the reply holds A and C, and the
    // client has to match them by id.
    if (!lock) continue;
    if (noWait) taken.push_back(lock);
    auto element = std::make_shared<YfsxShortCircuitReadBlockletReplyProto>();
    element->setBlockletId(id);
    element->setReadLockData(lock->encode());
    if (dataVerify) element->setThumbnail(thumbnail ? thumbnail : YdoStrUtil::toPtr(""));
    reply.addBlockletReply(element);
    ++found;
  }
  // A partly filled reply is a success; only a request with no hit at all fails, and then no lease
  // is held.
  if (found == 0) {
    finishWith(YfsxStsErrorCode::kNotFound, "Failed to find any blocklets for short circuit read");
    return true;
  }
  LOG(INFO) << "Successfully request short circuit for " << found << " blocklets among totally "
            << blocklets->size() << " blocklets";
  setResponse(reply.encode());
  finish();
  return true;
}

void YfsxStsRenewReadLockCall::execute() {
  // Parsed once and kept in the fields, so both rounds of serve() use the same values. If parsing
  // fails they stay null, and serve() answers kNotFound.
  if (auto request = YfsxStsRenewReadLockRequestProto::fromData(getRequest())) {
    blockletId_ = request->getBlockletId();
    expiredLock_ = request->getExpiredLock();
  }
  if (servedHere(context_) && serve(/*noWait=*/true)) return;
  dispatch(this, context_, yelvofsxrpc::stsRenewReadLockRequestId);
}

// As above: a lookup that may wait always answers.
void YfsxStsRenewReadLockCall::handle() { (void)serve(/*noWait=*/false); }

bool YfsxStsRenewReadLockCall::serve(bool noWait) {
  auto store = storeOf(context_);
  if (!expiredLock_ || !store) {
    finishWith(YfsxStsErrorCode::kNotFound, "Expired lock is null");
    return true;
  }
  // Released before the lookup, so the old lock is given up even when no new one can be granted.
  // The slot is a new object built from the wire data, so the store cannot recognise the lease by
  // its pointer.
  store->releaseReadLock(std::make_shared<YfsxReadingSlot>(*expiredLock_));
  YfsxReadingSlotPtr lock;
  if (blockletId_ && lookup(*store, blockletId_, expiredLock_->getPartitionId(), noWait, lock, nullptr) ==
                         YcsLeaseLookup::kWouldWait) {
    // No new lease has been taken at this point, so there is nothing to hand back.
    return false;
  }
  if (!lock) {
    LOG(WARNING) << "Blocklet not found in localhost for "
                 << (blockletId_ ? *blockletId_ : std::string("<null>"))
                 << ", failed to renew read lock";
    finishWith(YfsxStsErrorCode::kNotFound,
               "Failed to renew read lock due to failure to find blocklet");
    return true;
  }
  // blockletId_ is non-null here, because a lock can only come from the lookup, which a null id
  // skips.
  LOG(INFO) << "Successfully renew read lock for blocklet " << *blockletId_;
  YfsxStsRenewReadLockReplyProto reply;
  reply.setReadLockData(lock->encode());
  setResponse(reply.encode());
  finish();
  return true;
}

void YfsxStsReleaseReadLockCall::execute() {
  auto request = YfsxStsReleaseReadLockRequestProto::fromData(getRequest());
  auto list = request ? request->getLocks() : nullptr;
  auto locks = list ? list->getLocks() : nullptr;
  auto store = storeOf(context_);
  // A missing list or store is not reported to the client: nothing is released and the call still
  // succeeds.
  if (locks && store) {
    for (const auto& lock : *locks) {
      VLOG(99) << "Received release read lock request, container " << lock->getContainerId()
               << ", offset " << lock->getOffset() << ", id " << lock->getId();
      store->releaseReadLock(std::make_shared<YfsxReadingSlot>(*lock));
    }
  }
  finish();
}
