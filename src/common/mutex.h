// YcomMutex: std::mutex with the thread-safety annotations, for code that
// waits on a std::condition_variable (absl::Mutex is the choice elsewhere).
//
//   YcomMutex mu_;
//   std::deque<T> items_ ABSL_GUARDED_BY(mu_);
//   ...
//   YcomMutexLock lock(mu_);
//   cv_.wait(lock.native(), ...);   // held again when the wait returns
#pragma once

#include <mutex>

#include <absl/base/thread_annotations.h>

class ABSL_LOCKABLE YcomMutex {
 public:
  YcomMutex() = default;
  YcomMutex(const YcomMutex&) = delete;
  YcomMutex& operator=(const YcomMutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mu_.try_lock(); }

  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a YcomMutex for its scope; unlock() lets it go early.
class ABSL_SCOPED_LOCKABLE YcomMutexLock {
 public:
  explicit YcomMutexLock(YcomMutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : lock_(mu.native()) {}
  ~YcomMutexLock() ABSL_UNLOCK_FUNCTION() {}
  YcomMutexLock(const YcomMutexLock&) = delete;
  YcomMutexLock& operator=(const YcomMutexLock&) = delete;

  void unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }
  // For std::condition_variable waits, which leave the lock held.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};
