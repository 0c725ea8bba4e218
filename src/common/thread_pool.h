// Task base class and a named pool of a fixed number of worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/safe_queue.h"
#include "common/str_util.h"

// A task for YcomFixedThreadPool. A task aborted before it runs does nothing;
// a running doRun is not interrupted.
class YcomRunnable {
 public:
  YcomRunnable() = default;
  YcomRunnable(const YcomRunnable&) = delete;
  YcomRunnable& operator=(const YcomRunnable&) = delete;
  virtual ~YcomRunnable() = default;

  // Calls doRun() unless the task was aborted.
  void run() {
    if (!aborted_.load(std::memory_order_acquire)) doRun();
  }
  void abort() { aborted_.store(true, std::memory_order_release); }
  bool isAborted() const { return aborted_.load(std::memory_order_acquire); }

 protected:
  // The task's work. Exceptions are not caught by the pool.
  virtual void doRun() = 0;

 private:
  std::atomic<bool> aborted_{false};
};

// Fixed pool of worker threads over one task queue. A task submitted while
// the queue holds maxQueueSize tasks or more (compared unsigned, so a
// negative maximum never overflows and 0 always does) runs in the submitting
// thread instead. A task submitted after stop() also runs in the submitting
// thread, and tasks queued before stop() are run by the workers before they
// end, so no submitted task is silently dropped. A pool started with no
// worker thread runs every task in the submitting thread.
//
// submit and getQueueSize may be called from any thread; start, stop and
// detach by the owner, one at a time. The owner stops or detaches a started
// pool before destroying it.
class YcomFixedThreadPool {
 public:
  YcomFixedThreadPool(YdoStringPtr name, int32_t threadCount, int32_t maxQueueSize);
  YcomFixedThreadPool(const YcomFixedThreadPool&) = delete;
  YcomFixedThreadPool& operator=(const YcomFixedThreadPool&) = delete;
  ~YcomFixedThreadPool();

  // Starts threadCount workers. Call once.
  void start();
  // Queues the task, or runs it now in the calling thread (see above).
  void submit(const std::shared_ptr<YcomRunnable>& task);
  // Queues the task and never runs it in the calling thread: false (the
  // task not run) when the queue is full, the pool is stopped or it has no
  // worker thread. For callers that must not block.
  [[nodiscard]] bool trySubmit(const std::shared_ptr<YcomRunnable>& task);
  // Number of tasks waiting in the queue.
  int32_t getQueueSize() const;
  // Shuts the queue down and joins the workers after they have run what was
  // queued. A detached pool only shuts its queue down.
  void stop();
  // Lets the workers run on without the pool; a later stop() ends them.
  void detach();

  const YdoStringPtr& getName() const { return name_; }
  int32_t getThreadCount() const { return threadCount_; }
  int32_t getMaxQueueSize() const { return maxQueueSize_; }

 private:
  using Queue = YcomSafeQueue<std::shared_ptr<YcomRunnable>>;
  static void loop(std::shared_ptr<Queue> queue);

  YdoStringPtr name_;
  std::shared_ptr<Queue> queue_;
  int32_t threadCount_;
  int32_t maxQueueSize_;
  std::vector<std::shared_ptr<std::thread>> threads_;
  bool stopped_ = true;
  bool detached_ = false;
  bool noWorkers_ = false;  // started with no worker thread
};
