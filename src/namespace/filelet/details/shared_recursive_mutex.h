// The reader/writer lock under one locked path prefix.
//
// - The write side is recursive for its owning thread.
// - A thread that already holds a read lock (or the write lock) of this
//   mutex is admitted to another read lock at once, even while a writer
//   waits: a composite guard and a guard taken again over a held path ask
//   for an ancestor's read lock twice in one thread.
// - New readers of other threads wait while a writer waits, so writers are
//   not starved.
// - A thread whose own read locks are the only ones held may take the
//   write lock.
// Every wait is limited: each expired wait logs the mutex's history, and
// when the last allowed wait of one lock operation expires the process ends
// (a lock that cannot be had for that long is a deadlock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"
#include "common/str_util.h"

// Limits of path-lock waits and the thresholds of their warnings.
struct YfsxNsPathLockOptions {
  // One timed wait of a lock operation.
  int64_t waitMs = 30000;
  // Expired waits after which the process ends.
  int32_t maxAttempts = 20;
  // Guard waits and holds above this are logged as warnings.
  int64_t warnMicros = 2000000;
};

class NsSharedRecursiveMutex {
 public:
  enum OP_TYPE : int32_t {
    OP_NONE = 0,
    OP_WRITE_LOCK = 1,
    OP_WRITE_UNLOCK = 2,
    OP_READ_LOCK = 3,
    OP_READ_UNLOCK = 4,
  };
  struct OpLog {
    int32_t tid = 0;
    OP_TYPE op = OP_NONE;
    // Microseconds since the epoch.
    int64_t micros = 0;
  };
  static constexpr int32_t kHistorySize = 20;

  explicit NsSharedRecursiveMutex(YdoStringPtr path, YfsxNsPathLockOptions options = {});
  NsSharedRecursiveMutex(const NsSharedRecursiveMutex&) = delete;
  NsSharedRecursiveMutex& operator=(const NsSharedRecursiveMutex&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

  // Logs (as a warning) and returns the history line of an expired wait.
  std::string printLog(bool write) const;

  // The calling thread's id (the kernel's thread id).
  static int32_t currentTid();
  // -1 when no thread holds the write lock.
  int32_t getOwner() const { return owner_.load(); }
  uint32_t getCount() const { return count_.load(); }
  const YdoStringPtr& getPath() const { return path_; }
  // Writers waiting right now (diagnostics).
  uint32_t getWritersWaiting() const;

 private:
  void record(int32_t tid, OP_TYPE op, int64_t micros);
  [[noreturn]] void giveUp() const;

  const YdoStringPtr path_;
  const YfsxNsPathLockOptions options_;
  std::atomic<int32_t> owner_{-1};
  std::atomic<uint32_t> count_{0};
  std::atomic<int64_t> acquiredMicros_{0};
  std::atomic<uint16_t> historyIndex_{0};
  // Written by lock holders and read by printLog without a lock: each field
  // is atomic so a torn entry is harmless.
  struct AtomicOpLog {
    std::atomic<int32_t> tid{0};
    std::atomic<int32_t> op{0};
    std::atomic<int64_t> micros{0};
  };
  AtomicOpLog history_[kHistorySize];

  mutable YcomMutex mu_;
  std::condition_variable changed_;
  bool writeHeld_ ABSL_GUARDED_BY(mu_) = false;
  uint32_t readers_ ABSL_GUARDED_BY(mu_) = 0;
  uint32_t writersWaiting_ ABSL_GUARDED_BY(mu_) = 0;
  // Read locks held, per thread.
  absl::flat_hash_map<int32_t, uint32_t> readHolds_ ABSL_GUARDED_BY(mu_);
};
