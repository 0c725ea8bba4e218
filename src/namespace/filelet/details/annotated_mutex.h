// Standard mutexes with thread-safety annotations.
//
// YfsxSharedMutex is for read-mostly data: its readers only touch one atomic
// word when no writer is around (absl::Mutex sends contending readers into
// its slow path). Both are plain pthread locks, which ThreadSanitizer
// understands (the system's Abseil library is not instrumented).
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "absl/base/thread_annotations.h"

class ABSL_LOCKABLE YfsxMutex {
 public:
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  // For waits on a condition variable; the caller holds the mutex.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class ABSL_SCOPED_LOCKABLE YfsxMutexLock {
 public:
  explicit YfsxMutexLock(YfsxMutex* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : lock_(mu->native()) {}
  ~YfsxMutexLock() ABSL_UNLOCK_FUNCTION() = default;
  YfsxMutexLock(const YfsxMutexLock&) = delete;
  YfsxMutexLock& operator=(const YfsxMutexLock&) = delete;
  // The held lock, for condition-variable waits.
  std::unique_lock<std::mutex>& held() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

class ABSL_LOCKABLE YfsxSharedMutex {
 public:
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }
  void lock_shared() ABSL_SHARED_LOCK_FUNCTION() { mu_.lock_shared(); }
  void unlock_shared() ABSL_UNLOCK_FUNCTION() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class ABSL_SCOPED_LOCKABLE YfsxReaderLock {
 public:
  explicit YfsxReaderLock(YfsxSharedMutex* mu) ABSL_SHARED_LOCK_FUNCTION(mu) : mu_(mu) { mu_->lock_shared(); }
  ~YfsxReaderLock() ABSL_UNLOCK_FUNCTION() { mu_->unlock_shared(); }
  YfsxReaderLock(const YfsxReaderLock&) = delete;
  YfsxReaderLock& operator=(const YfsxReaderLock&) = delete;

 private:
  YfsxSharedMutex* mu_;
};

class ABSL_SCOPED_LOCKABLE YfsxWriterLock {
 public:
  explicit YfsxWriterLock(YfsxSharedMutex* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_->lock(); }
  ~YfsxWriterLock() ABSL_UNLOCK_FUNCTION() { mu_->unlock(); }
  YfsxWriterLock(const YfsxWriterLock&) = delete;
  YfsxWriterLock& operator=(const YfsxWriterLock&) = delete;

 private:
  YfsxSharedMutex* mu_;
};
