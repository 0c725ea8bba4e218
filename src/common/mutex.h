// Annotated mutexes over the standard ones.
//
//   YcomMutex mu_;
//   std::deque<T> items_ ABSL_GUARDED_BY(mu_);
//   ...
//   YcomMutexLock lock(mu_);
//   cv_.wait(lock.native(), ...);   // held again when the wait returns
//
// The clang build with -Wthread-safety checks the annotations. These wrap
// std::mutex and std::shared_mutex, which ThreadSanitizer sees; absl::Mutex
// from the system's Abseil is not instrumented, so a ThreadSanitizer build
// cannot see what it orders and reports false races on the data it guards.
#pragma once

#include <mutex>
#include <shared_mutex>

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

// Many readers or one writer.
class ABSL_LOCKABLE YcomSharedMutex {
 public:
  YcomSharedMutex() = default;
  YcomSharedMutex(const YcomSharedMutex&) = delete;
  YcomSharedMutex& operator=(const YcomSharedMutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  void lock_shared() ABSL_SHARED_LOCK_FUNCTION() { mu_.lock_shared(); }
  void unlock_shared() ABSL_UNLOCK_FUNCTION() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class ABSL_SCOPED_LOCKABLE YcomReaderLock {
 public:
  explicit YcomReaderLock(YcomSharedMutex& mu) ABSL_SHARED_LOCK_FUNCTION(mu) : mu_(mu) {
    mu_.lock_shared();
  }
  ~YcomReaderLock() ABSL_UNLOCK_FUNCTION() { mu_.unlock_shared(); }
  YcomReaderLock(const YcomReaderLock&) = delete;
  YcomReaderLock& operator=(const YcomReaderLock&) = delete;

 private:
  YcomSharedMutex& mu_;
};

class ABSL_SCOPED_LOCKABLE YcomWriterLock {
 public:
  explicit YcomWriterLock(YcomSharedMutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) {
    mu_.lock();
  }
  ~YcomWriterLock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  YcomWriterLock(const YcomWriterLock&) = delete;
  YcomWriterLock& operator=(const YcomWriterLock&) = delete;

 private:
  YcomSharedMutex& mu_;
};
