// Lets the owner of a pool task end it for good: abort it, and wait for it
// when it has already started, so that none of its work outlives the owner.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <vector>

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

// The pool tasks one owner has submitted, each with an abortAndWait() over
// its run gate. drain() ends them all: queued ones never run, running ones
// are waited for. Used by one thread at a time (its owner's).
template <typename Task>
class YcomGatedTasks {
 public:
  void add(const std::shared_ptr<Task>& task) {
    std::erase_if(tasks_, [](const std::weak_ptr<Task>& t) { return t.expired(); });
    tasks_.push_back(task);
  }
  void drain() {
    for (const auto& weak : tasks_) {
      if (auto task = weak.lock()) task->abortAndWait();
    }
    tasks_.clear();
  }

 private:
  // A task that has expired has ended: the pool holds it while it runs.
  std::vector<std::weak_ptr<Task>> tasks_;
};
