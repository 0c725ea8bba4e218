// The one "AsyncDelete" thread of a cache store: runs queued deletions in
// order and records each one that succeeded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include <absl/base/thread_annotations.h>

#include "cachestore/cache_store.h"
#include "common/mutex.h"

struct AsyncDeleteTask {
  YdoStringPtr id;
  bool isFilelet = false;
  // A filelet's eviction: its pinned blocklets stay.
  bool keepPinned = false;
  // Negative: every disk partition; type 0: the RAM cache.
  int32_t partitionId = -1;
};

class YcsCacheStore::AsyncDeleteThreadPool {
 public:
  // The store outlives the pool: it stops and drops the pool in stop.
  explicit AsyncDeleteThreadPool(YcsCacheStore* store);
  // Stops when still running.
  ~AsyncDeleteThreadPool();
  AsyncDeleteThreadPool(const AsyncDeleteThreadPool&) = delete;
  AsyncDeleteThreadPool& operator=(const AsyncDeleteThreadPool&) = delete;

  void start();
  // Unbounded; never blocks on the deletion. False once stopped.
  bool push(std::shared_ptr<AsyncDeleteTask> task);
  // Drops queued tasks, lets the running one finish and joins the thread.
  void stop();
  // One task: the delete and, when it succeeded, its report.
  void process(const std::shared_ptr<AsyncDeleteTask>& task);

 private:
  void run();

  YcsCacheStore* store_;
  YcomMutex mu_;
  std::condition_variable wakeUp_;
  std::deque<std::shared_ptr<AsyncDeleteTask>> queue_ ABSL_GUARDED_BY(mu_);
  bool shutdown_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};
