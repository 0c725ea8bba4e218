// Process-local exclusive locks identified by name, created on demand and
// forgotten when nobody holds a reference any more. Not re-entrant, not bound
// to an owner thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/str_util.h"

class YcomExclusiveLock {
 public:
  explicit YcomExclusiveLock(YdoStringPtr name);
  YcomExclusiveLock(const YcomExclusiveLock&) = delete;
  YcomExclusiveLock& operator=(const YcomExclusiveLock&) = delete;
  virtual ~YcomExclusiveLock() = default;

  // Blocks until the lock is free, then takes it. Logs a warning naming the
  // last lock() caller every 60 seconds of waiting.
  void lock();
  // Takes the lock when it is free; false at once otherwise.
  [[nodiscard]] bool tryLock();
  // Frees the lock and wakes one waiter; any thread may call it.
  void unlock();

  const YdoStringPtr& getName() const { return name_; }

  // How long one wait lasts before the warning (60 s; tests shorten it).
  void setWaitWarnInterval(std::chrono::milliseconds interval) { warnInterval_ = interval; }

 private:
  std::chrono::milliseconds warnInterval_{std::chrono::seconds(60)};

  YdoStringPtr name_;
  YcomMutex mu_;
  std::condition_variable cv_;
  bool locked_ ABSL_GUARDED_BY(mu_) = false;
  int32_t waiters_ ABSL_GUARDED_BY(mu_) = 0;
  int32_t ownerTid_ ABSL_GUARDED_BY(mu_) = 0;
  std::chrono::system_clock::time_point lockTime_ ABSL_GUARDED_BY(mu_);
};

// Registry of named locks. The manager must outlive every lock it hands out.
// A name's holders are counted under the registry's mutex, so a lock that is
// created again after its last holder let go is ordered after everything
// that holder did under it.
class YcomLockManager {
 public:
  YcomLockManager() = default;
  YcomLockManager(const YcomLockManager&) = delete;
  YcomLockManager& operator=(const YcomLockManager&) = delete;
  virtual ~YcomLockManager() = default;

  // The live lock of that name, or a new one. name must not be null.
  std::shared_ptr<YcomExclusiveLock> getLock(const YdoStringPtr& name);
  // Forgets every name; locks already handed out stay valid for their
  // holders.
  void clear();
  // Number of names with a live lock.
  size_t size();

 private:
  struct Slot;
  // The end of one getLock's reference: the last one frees the lock and,
  // unless clear() forgot it, its name.
  void release(Slot* slot);

  YcomMutex mu_;
  std::unordered_map<std::string, Slot*> locks_ ABSL_GUARDED_BY(mu_);
};

// Takes the lock for the scope of the guard.
class YcomGuardLock {
 public:
  explicit YcomGuardLock(std::shared_ptr<YcomExclusiveLock> lock) : lock_(std::move(lock)) {
    lock_->lock();
  }
  YcomGuardLock(const YcomGuardLock&) = delete;
  YcomGuardLock& operator=(const YcomGuardLock&) = delete;
  virtual ~YcomGuardLock() {
    lock_->unlock();
    lock_.reset();
  }

 private:
  std::shared_ptr<YcomExclusiveLock> lock_;
};

// Tries the lock once; unlocks at the end of the scope only when it got it.
class YcomGuardTryLock {
 public:
  explicit YcomGuardTryLock(std::shared_ptr<YcomExclusiveLock> lock)
      : lock_(std::move(lock)), acquired_(lock_->tryLock()) {}
  YcomGuardTryLock(const YcomGuardTryLock&) = delete;
  YcomGuardTryLock& operator=(const YcomGuardTryLock&) = delete;
  virtual ~YcomGuardTryLock() {
    if (acquired_) lock_->unlock();
    lock_.reset();
  }
  bool lockAcquired() const { return acquired_; }

 private:
  std::shared_ptr<YcomExclusiveLock> lock_;
  bool acquired_;
};
