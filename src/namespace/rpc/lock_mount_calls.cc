/*
 * Serves requests for named locks and for the mount table. Each execute() refuses a request that
 * lacks a required field before it looks for the service, and a missing service is answered as
 * stopped. Locking, unlocking and mounting then continue in doHandle on an executor, while
 * unmounting and listing finish inside execute(). Mount and unmount report 1 or 0 in the reply
 * record and also finish with the context, so the error goes out along with the code.
 */
#include "namespace/rpc/lock_mount_calls.h"

#include "common/logging.h"
#include "common/timer.h"
#include "namespace/filelet/details/filelet_call_post.h"
#include "namespace/lock/lock_service.h"
#include "namespace/mount/mount_service.h"
#include "namespace/offer_service.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace {

constexpr const char* kParseArgumentMsg = "Failed to parse argument";

// Answers 23004 "Failed to parse argument" for a request that lacks a
// required field.
void refuse(YfsxNsRpcCallBase* call) {
  LOG(ERROR) << kParseArgumentMsg << ": " << YfsxNsErrorCode::kBadClientRequest;
  call->finishWith(YfsxNsErrorCode::kBadClientRequest, kParseArgumentMsg);
}

// Returns a shared pointer of its own, so the service stays alive while the caller uses it; null
// when there is no root or no mount service.
std::shared_ptr<YfsxNsMountService> mountService(YfsxNsRpcCallBase* call) {
  const auto& root = call->getCallContext()->offerService;
  return root ? root->getMountService() : nullptr;
}

void finishStopped(YfsxNsRpcCallBase* call) {
  call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
}

// Lock and unlock must build the name the same way, or an unlock would look for another lock:
// topic "jobs" and key "7" give "jobs_7". Both pointers are dereferenced, so execute() has to
// refuse null ones first.
YdoStringPtr lockName(const YdoStringPtr& topic, const YdoStringPtr& key) {
  return YdoStrUtil::toPtr(*topic + "_" + *key);
}

}  // namespace

void YfsxNsLockCall::execute() {
  auto request = requestRecord();
  topic_ = request->getTopic();
  key_ = request->getKey();
  if (topic_ == nullptr || key_ == nullptr) return refuse(this);
  // Authentication on: the lock is the proven user's, whatever the record
  // names (unlock compares it with the proven user too).
  const auto& proven = getRpcCallContext()->verifiedUser;
  // With no verified user this is whatever the request names, possibly null, and doHandle then
  // leaves the owner unset.
  owner_ = proven ? proven : request->getOwner();
  ownerGroup_ = request->getOwnerGroup();
  lockData_ = request->getLockData();
  type_ = request->getType();
  LOG(INFO) << "Receive lock request for " << *key_;
  const auto& service = getCallContext()->lockService;
  // doHandle uses the lock service without checking it again, so this test has to stay ahead of
  // the post.
  if (!service) return finishStopped(this);
  service->asyncHandle(shared_from_this());
}

void YfsxNsLockCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  CommonTimer watch;
  const auto& service = getCallContext()->lockService;
  auto record = std::make_shared<YfsxLockProto>();
  record->setType(type_);
  if (owner_) record->setOwner(owner_);
  if (ownerGroup_) record->setOwnerGroup(ownerGroup_);
  if (lockData_) record->setLockData(lockData_);
  // One reading of the lock service's clock fills both times, so a new record starts with equal
  // ctime and mtime.
  const int64_t now = service->nowMillis();
  record->setCtime(now);
  record->setMtime(now);
  // The check and the reply below read outcome, not ctx, so they follow this pointer should lock()
  // set it to another context.
  YfsxNsHandleCtxPtr outcome = ctx;
  service->lock(outcome, lockName(topic_, key_), record);
  if (outcome->isOk()) {
    VLOG(99) << "Successfully lock " << *key_ << ", dur " << watch.elapsedMilli() << " ms";
  }
  finishWith(outcome);
}

void YfsxNsUnlockCall::execute() {
  auto request = requestRecord();
  topic_ = request->getTopic();
  key_ = request->getKey();
  if (topic_ == nullptr || key_ == nullptr) return refuse(this);
  LOG(INFO) << "Receive unlock request for " << *key_;
  const auto& service = getCallContext()->lockService;
  if (!service) return finishStopped(this);
  service->asyncHandle(shared_from_this());
}

void YfsxNsUnlockCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  CommonTimer watch;
  YfsxNsHandleCtxPtr outcome = ctx;
  // The user comes from the handling context, not from a field of the request, so a caller cannot
  // unlock by naming someone else.
  getCallContext()->lockService->unlock(outcome, lockName(topic_, key_), ctx->getUserName());
  if (outcome->isOk()) {
    VLOG(99) << "Successfully unlock " << *key_ << ", dur " << watch.elapsedMilli() << " ms";
  }
  finishWith(outcome);
}

void YfsxNsMountCall::execute() {
  auto request = requestRecord();
  LOG(INFO) << "Received mount request" << ", username=" << YdoStrUtil::toPrint(getUserName());
  // Only the mount path is required here; the under path goes to the mount service as it came,
  // even when null.
  if (request->getMountPath() == nullptr) return refuse(this);
  if (!mountService(this)) return finishStopped(this);
  // Its check of a local under path reads the under-storage: on an
  // executor thread, never on the RPC thread.
  yfsx_filelet_calls::post(this);
}

void YfsxNsMountCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto request = requestRecord();
  // execute() keeps no pointer to the service, so it is looked up again on the executor thread and
  // may be gone by then.
  auto service = mountService(this);
  if (!service) return finishStopped(this);
  YfsxMountPoint point(request->getMountPath(), request->getUnderPath());
  // Empty texts stand for no credentials.
  if (!YdoStrUtil::isEmpty(request->getAccessKey())) point.setAccessKey(request->getAccessKey());
  // Key and secret are tested separately: a request with only one of them sets just that one on
  // the mount point.
  if (!YdoStrUtil::isEmpty(request->getAccessSecret()))
    point.setAccessSecret(request->getAccessSecret());
  bool ok = service->mount(point, ctx);
  YfsxNssMountReplyProto reply;
  reply.setRetCode(ok ? 1 : 0);
  // The response has to be set before finishWith(), which completes the call.
  setResponse(reply.encode());
  finishWith(ctx);
}

void YfsxNsUmountCall::execute() {
  auto request = requestRecord();
  LOG(INFO) << "Received umount request" << ", username=" << YdoStrUtil::toPrint(getUserName());
  if (request->getPath() == nullptr) return refuse(this);
  auto service = mountService(this);
  if (!service) return finishStopped(this);
  // No handling context is passed to execute(), so one is made here. It needs the user name, since
  // the mount service learns from it who is asking, and it carries any error back to finishWith().
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  ctx->setUserName(getUserName());
  bool ok = service->umount(request->getPath(), ctx);
  YfsxNssUmountReplyProto reply;
  reply.setRetCode(ok ? 1 : 0);
  setResponse(reply.encode());
  finishWith(ctx);
}

void YfsxNsListAllMountPointsCall::execute() {
  auto service = mountService(this);
  if (!service) return finishStopped(this);
  // An empty mount table is not an error: the reply then holds no mount points and the call
  // finishes normally.
  YfsxNssListAllMountPointsReplyProto reply;
  // The key id, never the secret, whoever asks.
  for (auto& record : service->allMountPoints(YfsxMountCredentials::kKeyOnly)) {
    reply.addMountPoint(std::move(record));
  }
  setResponse(reply.encode());
  finish();
}
