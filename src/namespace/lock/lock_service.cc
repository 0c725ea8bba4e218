/*
 * Grants named locks by writing one record per name into the metadata store and frees them by
 * deleting it. Calls posted through asyncHandle go to the executor; lock, unlock and the expiry
 * sweep do the store work. Each of the three takes the per-name try-lock from registry_ before it
 * reads and changes a record, so that its read and its write form one step within this process.
 * init must come first, since it builds the registry, the table name, the timeout and the executor
 * that the other methods use.
 */
#include "namespace/lock/lock_service.h"

#include <algorithm>

#include "common/logging.h"
#include "common/timer.h"
#include "namespace/call/call_executor.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/table_naming_service.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace {

// A null |message| selects the constructor that takes the code alone, so no message text is set
// here.
YfsxNsHandleCtxPtr failure(int32_t code, const char* message) {
  return message ? std::make_shared<YfsxNsHandleCtx>(code, YdoStrUtil::toPtr(message))
                 : std::make_shared<YfsxNsHandleCtx>(code);
}

}  // namespace

YfsxNsLockService::YfsxNsLockService(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend)
    : options_(std::move(options)), backend_(std::move(backend)), clock_([] { return currentTimeMillis(); }) {}

// Goes through the same null check as an explicit stop, so an object that never ran init can be
// destroyed.
YfsxNsLockService::~YfsxNsLockService() { stop(); }

bool YfsxNsLockService::init() {
  registry_ = std::make_shared<YcomLockManager>();
  table_ = YfsxNsTableNamingService::formatLockTable();
  // Scaled by 1000 because isTimeout compares milliseconds: a setting of 600 gives 600000. A
  // record with mtime 1000000 is then live at 1599999 and expired at 1600000, as the comparison is
  // >=.
  timeoutMs_ = options_->getLockTimeout() * 1000;
  // At least one thread is requested even when the setting is 0 or negative.
  executor_ = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("LockHandler"),
                                                   std::max<int32_t>(1, options_->getLockThreadNum()));
  return true;
}

void YfsxNsLockService::start() {
  if (executor_) executor_->start();
}

void YfsxNsLockService::stop() {
  if (executor_) executor_->stop();
}

void YfsxNsLockService::asyncHandle(const std::shared_ptr<YfsxNsCallBase>& call) {
  executor_->asyncHandle(call);
}

void YfsxNsLockService::lock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name,
                             const std::shared_ptr<YfsxLockProto>& record) {
  // Contention on the name fails at once instead of waiting, with the same code and message as a
  // lock that is really held. The guard must outlive doLock, or two callers could both find the
  // name free and both write.
  YcomGuardTryLock guard(registry_->getLock(name));
  if (!guard.lockAcquired()) {
    ctx = failure(YfsxNsErrorCode::kFailed, kCannotAcquire);
    return;
  }
  doLock(ctx, name, record);
}

void YfsxNsLockService::doLock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name,
                               const std::shared_ptr<YfsxLockProto>& record) {
  auto readCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringPtr value;
  backend_->get(readCtx, table_, name, value);
  // A failed read must not pass for an empty value, which would hand out a lock that may be held.
  if (!readCtx->isOk()) {
    ctx = failure(YfsxNsErrorCode::kFailed, kCannotAcquire);
    return;
  }
  if (!YdoStrUtil::isEmpty(value)) {
    auto stored = YfsxLockProto::fromData(value);
    // An undecodable record keeps the name blocked, since its age is unknown; unlock can remove
    // it.
    if (!stored) {
      ctx = failure(YfsxNsErrorCode::kParseFailed, nullptr);
      return;
    }
    // Owners are not compared here, so even the holder cannot renew its lock before it expires.
    if (!isTimeout(stored->getMtime())) {
      ctx = failure(YfsxNsErrorCode::kFailed, kCannotAcquire);
      return;
    }
    LOG(WARNING) << "Timeout for " << *name;
  }
  auto writeCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  // Overwrites an expired record without deleting it first. The mtime is not stamped here: expiry
  // counts from whatever the caller put into |record|.
  backend_->put(writeCtx, table_, name, record->encode());
  if (!writeCtx->isOk()) {
    LOG(WARNING) << "Failed to lock " << *name;
    ctx = failure(YfsxNsErrorCode::kFailed, kCannotUpdate);
    return;
  }
  ctx = std::make_shared<YfsxNsHandleCtx>();
}

void YfsxNsLockService::unlock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name, const YdoStringPtr& caller) {
  YcomGuardTryLock guard(registry_->getLock(name));
  if (!guard.lockAcquired()) {
    ctx = failure(YfsxNsErrorCode::kFailed, kCannotAcquire);
    return;
  }
  doUnlock(ctx, name, caller);
}

void YfsxNsLockService::doUnlock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name, const YdoStringPtr& caller) {
  auto readCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringPtr value;
  backend_->get(readCtx, table_, name, value);
  // Nothing to remove is a failure, not a silent success.
  if (value == nullptr) {
    ctx = failure(YfsxNsErrorCode::kFailed, kCannotUpdate);
    return;
  }
  if (options_->getLockOwnerCheck()) {
    // A live lock with an owner is that owner's; the super user may
    // release any. Undecodable and expired records are anyone's to remove.
    auto stored = YfsxLockProto::fromData(value);
    YdoStringPtr owner = stored ? stored->getOwner() : nullptr;
    bool live = stored && !isTimeout(stored->getMtime());
    // With a timeout of 600 s, a record of "a" aged 10 s is refused to "b", but allowed to "a", to
    // the super user, or to "b" once it is 600 s old. A refusal implies a non-empty owner, which
    // is why the log line below can dereference it.
    bool allowed = !live || YdoStrUtil::isEmpty(owner) || YdoStrUtil::equals(owner, caller) ||
                   YdoStrUtil::equals(caller, options_->getSuperUser());
    if (!allowed) {
      LOG(WARNING) << "Refused unlock of " << *name << " by " << YdoStrUtil::toPrint(caller)
                   << ": held by " << *owner;
      ctx = failure(YfsxNsErrorCode::kNotAuthorized, kNotOwner);
      return;
    }
  }
  auto removeCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend_->remove(removeCtx, table_, name);
  if (!removeCtx->isOk()) {
    LOG(WARNING) << "Failed to unlock " << *name;
    ctx = failure(YfsxNsErrorCode::kFailed, kCannotUpdate);
    return;
  }
  ctx = std::make_shared<YfsxNsHandleCtx>();
}

void YfsxNsLockService::removeExpired(YfsxNsHandleCtxPtr& ctx) {
  auto listCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringList keys;
  YdoStringList values;
  backend_->listAll(listCtx, table_, keys, values);
  // Keeps the first failure only; later ones leave it as it is and the sweep goes on to the
  // remaining names.
  YfsxNsHandleCtxPtr outcome = std::make_shared<YfsxNsHandleCtx>();
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    const YdoStringPtr& name = keys[i];
    auto stored = YfsxLockProto::fromData(values[i]);
    if (!stored) {
      LOG(WARNING) << "Skip undecodable lock record " << YdoStrUtil::toPrint(name);
      if (outcome->isOk()) outcome = failure(YfsxNsErrorCode::kParseFailed, nullptr);
      continue;
    }
    // Works on the listed copy without the name's lock, as a cheap filter. The copy may be
    // outdated by now, so the delete is decided in removeIfStillExpired.
    if (!isTimeout(stored->getMtime())) continue;
    // The removal stands first in the condition so that it still runs after an earlier failure has
    // been recorded.
    if (!removeIfStillExpired(name) && outcome->isOk()) {
      outcome = failure(YfsxNsErrorCode::kFailed, kCannotUpdate);
    }
  }
  ctx = outcome;
}

bool YfsxNsLockService::removeIfStillExpired(const YdoStringPtr& name) {
  // A lock or unlock working on the name right now decides its fate; the
  // next sweep looks again.
  YcomGuardTryLock guard(registry_->getLock(name));
  // True here means "nothing failed", not "deleted".
  if (!guard.lockAcquired()) return true;
  auto readCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringPtr value;
  backend_->get(readCtx, table_, name, value);
  // A failed read also counts as a failure, and the sweep reports it as kCannotUpdate.
  if (!readCtx->isOk()) return false;
  auto current = YfsxLockProto::fromData(value);
  // Gone, taken over (a new mtime) or no longer decodable: not this sweep's.
  if (!current || !isTimeout(current->getMtime())) return true;
  VLOG(99) << "Clear timeout lock " << *name;
  auto removeCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend_->remove(removeCtx, table_, name);
  return removeCtx->isOk();
}

int32_t YfsxNsLockService::prepareTransitionToActive() {
  // The registry is null before init. Only in-process locks are dropped; the stored records, and
  // so the locks held by clients, stay.
  if (registry_) registry_->clear();
  return 0;
}
