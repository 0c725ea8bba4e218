/*
 * Implements the reader/writer lock with plain counters under `mu_` and one condition variable
 * that readers and writers share. Each lock call repeats a timed wait until its condition holds,
 * logging after every expired wait and ending the process after the last allowed one. `owner_` and
 * `count_` are atomics so that the recursive write path can skip `mu_`, while `readHolds_` tells a
 * thread's own read locks from those of others. Each outermost release wakes all waiters, as their
 * conditions differ.
 */
#include "namespace/filelet/details/shared_recursive_mutex.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "common/invariant.h"
#include "common/logging.h"
#include "common/timer.h"

namespace {

constexpr const char* kGiveUpText = "reach max try lock times, probably dead lock, exit process!";

// MMDD HH:MM:SS.ffffff in local time.
std::string formatMicros(int64_t micros) {
  // Whole seconds go to the calendar fields and the rest is printed as the fraction: 1500000 gives
  // second 1 and ".500000".
  time_t seconds = static_cast<time_t>(micros / 1000000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char buf[32];
  snprintf(buf, sizeof(buf), "%02d%02d %02d:%02d:%02d.%06" PRId64, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec, micros % 1000000);
  return buf;
}

}  // namespace

NsSharedRecursiveMutex::NsSharedRecursiveMutex(YdoStringPtr path, YfsxNsPathLockOptions options)
    : path_(std::move(path)), options_(options) {}

int32_t NsSharedRecursiveMutex::currentTid() {
  // The system call runs once per thread; later calls read the thread-local copy.
  thread_local const int32_t tid = static_cast<int32_t>(::syscall(SYS_gettid));
  return tid;
}

void NsSharedRecursiveMutex::record(int32_t tid, OP_TYPE op, int64_t micros) {
  // The history is a ring: slot 24 overwrites entry 4. The 16-bit index wraps after 65535, which
  // maps to entry 15, so the next record goes to entry 0 rather than 16.
  uint16_t slot = historyIndex_.fetch_add(1);
  auto& entry = history_[slot % kHistorySize];
  entry.tid.store(tid);
  entry.op.store(op);
  entry.micros.store(micros);
}

void NsSharedRecursiveMutex::giveUp() const {
  LOG(ERROR) << kGiveUpText;
  YCOM_INVARIANT(false) << kGiveUpText;
  std::abort();  // not reached
}

void NsSharedRecursiveMutex::lock() {
  const int32_t tid = currentTid();
  // Reading `owner_` without `mu_` is enough here: it equals this thread's id only if this thread
  // stored it, and no other thread can do that.
  if (owner_.load() == tid) {
    count_.fetch_add(1);
    return;
  }
  for (int32_t attempt = 1;; ++attempt) {
    {
      YcomMutexLock l(mu_);
      // The thread's own read locks must not block its write lock. With `readers_` at 2 and `mine`
      // at 2 it may go on; with `readers_` at 3 another thread still reads and it waits.
      auto held = readHolds_.find(tid);
      const uint32_t mine = held == readHolds_.end() ? 0 : held->second;
      // Raised before the wait so that new readers of other threads hold back, and lowered again
      // whether or not the wait succeeds.
      ++writersWaiting_;
      const bool ready = changed_.wait_for(l.native(), std::chrono::milliseconds(options_.waitMs),
                                           [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
                                             return !writeHeld_ && readers_ == mine;
                                           });
      --writersWaiting_;
      if (ready) {
        writeHeld_ = true;
        const int64_t now = currentTimeMicros();
        acquiredMicros_.store(now);
        owner_.store(tid);
        count_.store(1);
        record(tid, OP_WRITE_LOCK, now);
        return;
      }
      // Readers held back by this writer may go on while it logs.
      changed_.notify_all();
    }
    // Logged after `mu_` is free, so a slow log does not stall other threads. With the default
    // options the process ends after 20 waits of 30 seconds, about 10 minutes.
    printLog(true);
    if (attempt >= options_.maxAttempts) giveUp();
  }
}

void NsSharedRecursiveMutex::unlock() {
  const int32_t tid = currentTid();
  // A nested write lock only counts down: from 3 to 2 to 1 the lock stays held, and the call that
  // finds 1 releases it.
  if (count_.load() >= 2) {
    count_.fetch_sub(1);
    return;
  }
  {
    YcomMutexLock l(mu_);
    owner_.store(-1);
    count_.store(0);
    writeHeld_ = false;
  }
  changed_.notify_all();
  record(tid, OP_WRITE_UNLOCK, currentTimeMicros());
}

void NsSharedRecursiveMutex::lock_shared() {
  const int32_t tid = currentTid();
  for (int32_t attempt = 1;; ++attempt) {
    {
      YcomMutexLock l(mu_);
      auto held = readHolds_.find(tid);
      // A thread holding this mutex already (either side) never waits for
      // a queued writer: that writer waits for it.
      const bool reentrant = (held != readHolds_.end() && held->second > 0) || owner_.load() == tid;
      const bool ready =
          reentrant || changed_.wait_for(l.native(), std::chrono::milliseconds(options_.waitMs),
                                         [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
                                           return !writeHeld_ && writersWaiting_ == 0;
                                         });
      if (ready) {
        // The write owner is counted here too, so it can release the write side first and keep its
        // read lock; other writers then wait for that reader.
        ++readers_;
        ++readHolds_[tid];
        record(tid, OP_READ_LOCK, currentTimeMicros());
        return;
      }
    }
    printLog(false);
    if (attempt >= options_.maxAttempts) giveUp();
  }
}

void NsSharedRecursiveMutex::unlock_shared() {
  const int32_t tid = currentTid();
  {
    YcomMutexLock l(mu_);
    auto held = readHolds_.find(tid);
    // The entry goes at zero, so the map holds only threads that are reading now.
    if (held != readHolds_.end() && --held->second == 0) readHolds_.erase(held);
    if (readers_ > 0) --readers_;
  }
  changed_.notify_all();
  record(tid, OP_READ_UNLOCK, currentTimeMicros());
}

uint32_t NsSharedRecursiveMutex::getWritersWaiting() const {
  YcomMutexLock l(mu_);
  return writersWaiting_;
}

std::string NsSharedRecursiveMutex::printLog(bool write) const {
  std::string line = "thread has wait ";
  line.append(std::to_string(options_.waitMs))
      .append("ms for ")
      .append(write ? "write" : "read")
      .append(" lock (owned by ")
      .append(std::to_string(owner_.load()))
      .append(" at ")
      .append(formatMicros(acquiredMicros_.load()))
      .append(") path ")
      .append(YdoStrUtil::toPrint(path_))
      .append(", current historyIndex ")
      .append(std::to_string(historyIndex_.load()))
      .append(", history:");
  for (int32_t i = 0; i < kHistorySize; ++i) {
    const auto& entry = history_[i];
    line.append("(idx")
        .append(std::to_string(i))
        .append("pid")
        .append(std::to_string(entry.tid.load()))
        .append("tp")
        .append(std::to_string(entry.op.load()))
        .append("ts")
        .append(std::to_string(entry.micros.load() / 1000))
        .append(")");
  }
  LOG(WARNING) << line;
  return line;
}
