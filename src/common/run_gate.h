// Lets the owner of a pool task end it for good: abort it, and wait for it
// when it has already started, so that none of its work outlives the owner.
#pragma once

#include <atomic>
#include <condition_variable>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/thread_pool.h"

class YcomRunGate {
 public:
  // First thing in doRun: false when the task was aborted before it got
  // here (leave() must follow either way).
  bool enter(const YcomRunnable& task) {
    started_.store(true, std::memory_order_relaxed);
    // Pairs with the fence in abortAndWait: either that sees the start, or
    // this sees the abort.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return !task.isAborted();
  }
  // Last thing in doRun.
  void leave() {
    {
      YcomMutexLock g(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  void abortAndWait(YcomRunnable& task) {
    task.abort();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!started_.load(std::memory_order_relaxed)) return;
    YcomMutexLock g(mu_);
    while (!done_) cv_.wait(g.native());
  }

 private:
  std::atomic<bool> started_{false};
  YcomMutex mu_;
  std::condition_variable cv_;
  bool done_ ABSL_GUARDED_BY(mu_) = false;
};
