/*
 * Runs queued filelet and blocklet deletions one at a time on a background thread and reports
 * those that succeeded to the store. push() hands a task over under mu_, run() takes it in arrival
 * order, and process() deletes and reports while holding the store's doneMu_. stop() ends the
 * thread and drops the tasks still queued.
 */
#include "cachestore/details/async_delete_pool.h"

#include <pthread.h>

#include <chrono>

#include "cachestore/details/delete_queue.h"
#include "cachestore/partition.h"

#include "wire/yfsx_storage_link_proto.h"

YcsCacheStore::AsyncDeleteThreadPool::AsyncDeleteThreadPool(YcsCacheStore* store) : store_(store) {}

YcsCacheStore::AsyncDeleteThreadPool::~AsyncDeleteThreadPool() { stop(); }

void YcsCacheStore::AsyncDeleteThreadPool::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "AsyncDelete");
    run();
  });
}

// False means that shutdown has begun and the task was not queued.
bool YcsCacheStore::AsyncDeleteThreadPool::push(std::shared_ptr<AsyncDeleteTask> task) {
  {
    YcomMutexLock lock(mu_);
    if (shutdown_) return false;
    queue_.push_back(std::move(task));
  }
  wakeUp_.notify_one();
  return true;
}

// A task already being processed is finished, because join() waits for it. A second call finds no
// joinable thread, so the destructor may follow an explicit stop().
void YcsCacheStore::AsyncDeleteThreadPool::stop() {
  {
    YcomMutexLock lock(mu_);
    shutdown_ = true;
    queue_.clear();
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void YcsCacheStore::AsyncDeleteThreadPool::run() {
  while (true) {
    std::shared_ptr<AsyncDeleteTask> task;
    {
      YcomMutexLock lock(mu_);
      // Wakes at least once a second to look at the shutdown flag.
      wakeUp_.wait_for(lock.native(), std::chrono::seconds(1),
                       [this]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return shutdown_ || !queue_.empty(); });
      if (shutdown_) return;
      if (queue_.empty()) continue;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without mu_, so a slow deletion does not block push().
    process(task);
  }
}

void YcsCacheStore::AsyncDeleteThreadPool::process(const std::shared_ptr<AsyncDeleteTask>& task) {
  // A confirm waits until the delete's report is queued (see doneMu_).
  YcomMutexLock lock(store_->doneMu_);
  YcsEviction evicted;
  bool ok = task->isFilelet
                ? store_->deleteFilelet(task->id, task->partitionId,
                                        task->keepPinned ? &evicted : nullptr, /*recordDone=*/true)
                : store_->deleteBlocklet(task->id, task->partitionId, /*recordDone=*/true);
  // A failed deletion is not reported and not queued again here.
  if (!ok) return;
  const std::string partitionIds = std::to_string(task->partitionId);
  auto reportOf = [&](const YdoStringPtr& id, bool isFilelet) {
    store_->deleteDone(DeleteQueue::reportOf(id, isFilelet, partitionIds));
  };
  // Pinned blocklets stayed: only the removed ones lose their location.
  if (evicted.pinnedLeft) {
    // If a filelet has blocklets b1, b2 and b3 and b2 is pinned, b1 and b3 are reported singly and
    // the filelet itself is not.
    for (const auto& id : evicted.removed) reportOf(id, false);
    return;
  }
  reportOf(task->id, task->isFilelet);
}
