/*
 * Keeps a set of the scopes now inside an under-storage call, so that stop can release their
 * threads instead of waiting. run puts a Scope around the call; the constructor enters it in the
 * set and the destructor removes it. One mutex guards both the set and the stop flag, so a scope
 * is either seen by stop or sees the flag itself.
 */
#include "storage/details/sts_store_calls.h"

#include <utility>

#include "common/logging.h"

YfsxStsStoreCalls::Scope::Scope(std::shared_ptr<YfsxStsStoreCalls> calls)
    : calls_(std::move(calls)) {
  if (!calls_) return;
  // Fetched before the scope enters the set, since stop may use the lease as soon as it is there.
  lease_ = YcomCallExecutor::currentLease();
  YcomMutexLock lock(calls_->mu_);
  calls_->scopes_.insert(this);
  if (calls_->stopped_) calls_->letGo(*this);
}

YfsxStsStoreCalls::Scope::~Scope() {
  if (!calls_) return;
  YcomMutexLock lock(calls_->mu_);
  calls_->scopes_.erase(this);
}

bool YfsxStsStoreCalls::Scope::stopped() const { return calls_ && calls_->isStopped(); }

bool YfsxStsStoreCalls::letGo(Scope& scope) {
  if (scope.lease_ && scope.lease_->letGoForStop()) return true;
  LOG(WARNING) << "A read of the under-storage at the stop is on a thread that cannot be let go";
  return false;
}

bool YfsxStsStoreCalls::run(const std::shared_ptr<YfsxStsStoreCalls>& calls,
                            const std::function<void()>& call, bool closing) {
  Scope scope(calls);
  if (!closing && scope.stopped()) return false;
  call();
  // False also when the stop came during the call: it was made, but its outcome is to be dropped.
  return !scope.stopped();
}

void YfsxStsStoreCalls::closeAnyway(const std::shared_ptr<YfsxStsStoreCalls>& calls,
                                    const std::function<void()>& close, const std::string& what) {
  if (!run(calls, close, true)) VLOG(1) << "Closed the input of " << what << " after the stop";
}

void YfsxStsStoreCalls::stop() {
  size_t left = 0;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    for (Scope* scope : scopes_) {
      if (letGo(*scope)) ++left;
    }
  }
  if (left > 0)
    LOG(WARNING) << left << " reads of the under-storage are left behind by the stop";
}

bool YfsxStsStoreCalls::isStopped() const {
  YcomMutexLock lock(mu_);
  return stopped_;
}

size_t YfsxStsStoreCalls::calls() const {
  YcomMutexLock lock(mu_);
  return scopes_.size();
}
