/*
 * Runs tasks on a fixed set of threads fed by one bounded queue, and falls back to the submitting
 * thread when the queue refuses a task. The queue is held by shared pointer and each worker keeps
 * its own reference, so detached workers can outlive the pool object. Shutting the queue down is
 * what ends the workers: they drain what is left and return, and stop() then joins them unless
 * they were detached.
 */
#include "common/thread_pool.h"

#include <mutex>

#include "common/logging.h"
#include "common/process_util.h"

YcomFixedThreadPool::YcomFixedThreadPool(YdoStringPtr name, int32_t threadCount,
                                         int32_t maxQueueSize)
    : name_(std::move(name)),
      queue_(std::make_shared<Queue>()),
      threadCount_(threadCount),
      maxQueueSize_(maxQueueSize) {}

YcomFixedThreadPool::~YcomFixedThreadPool() {
  // A started pool that was neither stopped nor detached would leave joinable
  // threads behind (std::terminate); end them the orderly way instead.
  if (!stopped_ && !detached_) stop();
}

void YcomFixedThreadPool::start() {
  if (threadCount_ <= 0) {
    // Nobody would ever take a queued task: run everything in the callers.
    LOG(WARNING) << "Thread pool " << YdoStrUtil::toPrint(name_) << " has " << threadCount_
                 << " worker threads, tasks will run in synchronize";
    // From here on submit() bypasses the queue. Tasks submitted before start() were still queued,
    // so they are taken out and run here.
    noWorkers_ = true;
    std::vector<std::shared_ptr<YcomRunnable>> pending;
    (void)queue_->tryPopMore(pending);  // an empty queue leaves nothing to run
    for (auto& task : pending) task->run();
  }
  // A negative count must not reach the cast, where -1 would become a huge size and make reserve
  // throw.
  threads_.reserve(threads_.size() + static_cast<size_t>(threadCount_ > 0 ? threadCount_ : 0));
  const std::string threadName = YdoStrUtil::toStrAllowingEmtpy(name_);
  for (int32_t i = 0; i < threadCount_; ++i) {
    // The lambda captures the queue and the name by value and not the pool itself, which detached
    // threads may outlive.
    threads_.push_back(std::make_shared<std::thread>([queue = queue_, threadName] {
      YcomUtil::setThreadName(threadName);
      loop(queue);
    }));
  }
  stopped_ = false;
}

void YcomFixedThreadPool::loop(std::shared_ptr<Queue> queue) {
  while (true) {
    std::shared_ptr<YcomRunnable> task;
    if (queue->waitPop(task)) {
      task->run();
      task.reset();
      continue;
    }
    // Nothing to take: end once the queue is shut down and drained. Nothing
    // is pushed after the shutdown (submit runs such tasks itself).
    if (queue->isShutdown() && queue->empty()) return;
  }
}

void YcomFixedThreadPool::submit(const std::shared_ptr<YcomRunnable>& task) {
  if (!task) return;
  if (noWorkers_) {
    task->run();
    return;
  }
  // The queue is offered a separate pointer, so task is still intact for the run below when the
  // push is refused.
  std::shared_ptr<YcomRunnable> queued = task;
  switch (queue_->pushIfBelow(queued, static_cast<uint32_t>(maxQueueSize_))) {
    case Queue::kPushed:
      return;
    case Queue::kFull:
      LOG(INFO) << "Too many pending tasks in queue which exceeds max queue size " << maxQueueSize_
                << ", will run in synchronize";
      break;
    case Queue::kShutdown:
      LOG(INFO) << "Thread pool " << YdoStrUtil::toPrint(name_)
                << " is stopped, will run task in synchronize";
      break;
  }
  task->run();
}

bool YcomFixedThreadPool::trySubmit(const std::shared_ptr<YcomRunnable>& task) {
  if (!task || noWorkers_) return false;
  std::shared_ptr<YcomRunnable> queued = task;
  return queue_->pushIfBelow(queued, static_cast<uint32_t>(maxQueueSize_)) == Queue::kPushed;
}

int32_t YcomFixedThreadPool::getQueueSize() const { return static_cast<int32_t>(queue_->size()); }

void YcomFixedThreadPool::stop() {
  // The flag is also true before start(), so stopping a pool that was not started returns here.
  if (stopped_) return;
  const char* name = YdoStrUtil::toPrint(name_);
  LOG(INFO) << "Begin >> Shutting down " << name << " queue";
  queue_->shutdown();
  LOG(INFO) << "E-n-d >> Shutting down " << name << " queue";
  // Detached threads cannot be joined; they end by themselves once they see the shutdown and an
  // empty queue.
  if (detached_) return;
  LOG(INFO) << "Begin >> Waiting for " << name << " threads to finish";
  for (auto& t : threads_) {
    if (t->joinable()) t->join();
  }
  LOG(INFO) << "E-n-d >> Waiting for " << name << " threads to finish";
  stopped_ = true;
}

void YcomFixedThreadPool::detach() {
  if (stopped_ || detached_) return;
  for (auto& t : threads_) {
    if (t->joinable()) t->detach();
  }
  // The destructor now leaves the queue open, so workers keep waiting for tasks unless stop() is
  // called before the pool is destroyed.
  detached_ = true;
}
