/*
 * Takes a rename lock through an optional outside service and gives it back when the guard is
 * destroyed.
 */
#include "cloudblock/backend_requests.h"

AtomicRenameGuardLock::AtomicRenameGuardLock(const std::shared_ptr<AtomicRenameGuardLockImpl>& impl,
                                             const YdoStringPtr& name, const YdoStringPtr& path)
    : name_(name), path_(path), status_(YfsStatus::OK()), impl_(impl) {
  // Without a service nothing is locked and the status stays OK.
  if (!impl_) return;
  status_ = impl_->lock(name_, path_);
  // A null answer becomes kIOError, so the next line always has a status to read.
  if (!status_) status_ = std::make_shared<YfsStatus>(YfsCode::kIOError, "Lock service gave no status");
  locked_ = status_->isOk();
}

AtomicRenameGuardLock::~AtomicRenameGuardLock() {
  if (impl_ && locked_) status_ = impl_->unlock(name_, path_);
}
