/*
 * Hands out named locks from a registry that counts outstanding references per name. getLock finds
 * or creates a slot and returns a pointer whose deleter calls release, which destroys the slot
 * once its count reaches zero. The registry's mutex covers only the map and counts; waiting
 * happens on each lock's own mutex, so one held name does not stall lookups of others.
 */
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
    // The second check of locked_ skips the warning when an unlock coincides with the timeout.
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
  // A newcomer may take the lock before the woken thread, whose loop then waits again.
  cv_.notify_one();
}

struct YcomLockManager::Slot {
  Slot(std::string k, YdoStringPtr name) : key(std::move(k)), lock(std::move(name)) {}
  const std::string key;
  YcomExclusiveLock lock;
  // References handed out by getLock and not yet released; under mu_.
  int64_t refs = 0;
  // In locks_ under `key`; false once clear() forgot it.
  bool registered = true;
};

std::shared_ptr<YcomExclusiveLock> YcomLockManager::getLock(const YdoStringPtr& name) {
  VLOG(99) << "Get lock " << YdoStrUtil::toPrint(name);
  const std::string key = name ? *name : std::string();
  Slot* slot = nullptr;
  {
    YcomMutexLock g(mu_);
    auto [it, added] = locks_.try_emplace(key, nullptr);
    if (added) it->second = new Slot(key, name ? name : YdoStrUtil::toPtr());
    slot = it->second;
    ++slot->refs;
  }
  // Each call counts once, however often its pointer is copied: two calls give refs = 2.
  return std::shared_ptr<YcomExclusiveLock>(&slot->lock, [this, slot](YcomExclusiveLock*) { release(slot); });
}

void YcomLockManager::release(Slot* slot) {
  {
    YcomMutexLock g(mu_);
    if (--slot->refs > 0) return;
    VLOG(99) << "Remove lock " << slot->key;
    // After clear() the key may belong to a newer slot, which must stay.
    if (slot->registered) locks_.erase(slot->key);
  }
  delete slot;
}

void YcomLockManager::clear() {
  YcomMutexLock g(mu_);
  // Slots are not deleted here, since holders still use them; release does that later.
  for (auto& entry : locks_) entry.second->registered = false;
  locks_.clear();
}

size_t YcomLockManager::size() {
  YcomMutexLock g(mu_);
  return locks_.size();
}
