/*
 * Admits a write by counting it under the mutex, so that closing can first refuse newcomers and
 * then wait until the count is zero.
 */
#include "storage/details/sts_cache_writes.h"

#include "common/logging.h"
#include "storage/sts_main.h"

bool YfsxStsCacheWrites::run(const std::function<void()>& write) {
  {
    YcomMutexLock lock(mu_);
    if (!open_) return false;
    ++running_;
  }
  // Outside the lock: a close waits for it, and it may run another write.
  struct Ended {
    YfsxStsCacheWrites& writes;
    // Done in a destructor, so that the count also drops when the write throws; otherwise close()
    // would wait forever.
    ~Ended() {
      YcomMutexLock lock(writes.mu_);
      if (--writes.running_ == 0) writes.ended_.notify_all();
    }
  } ended{*this};
  write();
  return true;
}

void YfsxStsCacheWrites::close() {
  YcomMutexLock lock(mu_);
  open_ = false;
  // Must not be reached from inside a write: that write is itself counted, so the wait would never
  // end.
  ended_.wait(lock.native(), [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return running_ == 0; });
}

void YfsxStsCacheWrites::open() {
  YcomMutexLock lock(mu_);
  open_ = true;
}

bool YfsxStsCacheWrites::run(const std::shared_ptr<YfsxStsMain>& root, const std::string& what,
                             const std::function<void()>& write) {
  auto writes = root ? root->getCacheWrites() : nullptr;
  if (!writes) {
    write();
    return true;
  }
  if (writes->run(write)) return true;
  LOG(WARNING) << what << " not written: " << kClosedMessage;
  return false;
}
