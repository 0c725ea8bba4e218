#include "common/lock_manager.h"

#include "common/logging.h"
#include "common/process_util.h"
#include "common/timer.h"

YcomExclusiveLock::YcomExclusiveLock(YdoStringPtr name) : name_(std::move(name)) {}

void YcomExclusiveLock::lock() {
  YcomMutexLock lk(mu_);
  VLOG(99) << "Lock " << YdoStrUtil::toPrint(name_) << " _locked " << (locked_ ? 1 : 0)
           << " wait locks " << waiters_;
  ++waiters_;
  while (locked_) {
    if (cv_.wait_for(lk.native(), warnInterval_) == std::cv_status::timeout && locked_) {
      auto when = std::chrono::time_point_cast<std::chrono::microseconds>(lockTime_);
      LOG(WARNING) << "Wait lock " << YdoStrUtil::toPrint(name_) << " timeout, locked by"
                   << ownerTid_ << " at "
                   << YdoStrUtil::toPrint(CommonTimer::formatTime("%Y-%m-%d %H:%M:%S", when));
    }
  }
  locked_ = true;
  --waiters_;
  ownerTid_ = YcomUtil::getTid();
  lockTime_ = std::chrono::system_clock::now();
}

bool YcomExclusiveLock::tryLock() {
  YcomMutexLock g(mu_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void YcomExclusiveLock::unlock() {
  {
    YcomMutexLock g(mu_);
    locked_ = false;
  }
  cv_.notify_one();
}

std::shared_ptr<YcomExclusiveLock> YcomLockManager::getLock(const YdoStringPtr& name) {
  VLOG(99) << "Get lock " << YdoStrUtil::toPrint(name);
  const std::string key = name ? *name : std::string();
  YcomMutexLock g(mu_);
  auto it = locks_.find(key);
  if (it != locks_.end()) {
    if (auto live = it->second.lock()) return live;
    // The last reference was dropped and its release action waits for this
    // mutex: a passing state whenever one name is released and looked up at
    // once (lookups of blocklets of one filelet under concurrent reads).
    // The release action leaves the new lock's entry alone.
    LOG(WARNING) << "Lock is deleted but records not removed " << key;
    locks_.erase(it);
  }
  YdoStringPtr lockName = name ? name : YdoStrUtil::toPtr();
  std::shared_ptr<YcomExclusiveLock> lock(new YcomExclusiveLock(lockName),
                                          [this, lockName](YcomExclusiveLock* l) {
                                            removeLock(lockName);
                                            delete l;
                                          });
  locks_.emplace(key, lock);
  return lock;
}

void YcomLockManager::removeLock(const YdoStringPtr& name) {
  const std::string key = name ? *name : std::string();
  YcomMutexLock g(mu_);
  VLOG(99) << "Remove lock " << key;
  auto it = locks_.find(key);
  if (it != locks_.end() && it->second.expired()) locks_.erase(it);
}

void YcomLockManager::clear() {
  YcomMutexLock g(mu_);
  locks_.clear();
}

size_t YcomLockManager::size() {
  YcomMutexLock g(mu_);
  return locks_.size();
}
