// A named pool of worker threads that all take items from one unbounded
// blocking queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_queue.h"
#include "common/str_util.h"

// process() does the work of one item. push() may be called from any
// thread; start() and stop() by the owner. Once stopped, a worker finishes
// the item in hand and ends; items still queued are released with the pool
// without being processed. The owner stops a started pool before the
// derived object is destroyed (the destructor stops it too, but a derived
// process() must not run on a half-destroyed object).
template <class T>
class YcomMcThreadPool {
 public:
  YcomMcThreadPool(YdoStringPtr name, int32_t threadCount)
      : name_(std::move(name)), queue_(std::make_shared<YcomSafeQueue<T>>()),
        threadCount_(threadCount) {}
  YcomMcThreadPool(const YcomMcThreadPool&) = delete;
  YcomMcThreadPool& operator=(const YcomMcThreadPool&) = delete;
  virtual ~YcomMcThreadPool() { stop(); }

  virtual void process(T item) = 0;
  virtual void push(T item) { queue_->push(std::move(item)); }

  // Starts threadCount workers. Call once.
  void start() {
    const std::string threadName = YdoStrUtil::toStrAllowingEmtpy(name_);
    for (int32_t i = 0; i < threadCount_; ++i) {
      threads_.push_back(std::make_shared<std::thread>([this, threadName] {
        YcomUtil::setThreadName(threadName);
        loop();
      }));
    }
    stopped_ = false;
  }

  // Shuts the queue down and joins the workers. A second call does nothing.
  void stop() {
    if (stopped_) return;
    const std::string name = YdoStrUtil::toStrAllowingEmtpy(name_);
    LOG(INFO) << "Begin >> Shutting down " << name << " queue";
    queue_->shutdown();
    LOG(INFO) << "E-n-d >> Shutting down " << name << " queue";
    LOG(INFO) << "Begin >> Waiting for " << name << " threads to finish";
    for (auto& thread : threads_) {
      if (thread->joinable()) thread->join();
    }
    threads_.clear();
    LOG(INFO) << "E-n-d >> Waiting for " << name << " threads to finish";
    stopped_ = true;
  }

  // Items waiting, not counting those being processed.
  uint32_t size() const { return queue_->size(); }
  int32_t getThreadCount() const { return threadCount_; }
  const YdoStringPtr& getName() const { return name_; }

 private:
  void loop() {
    for (;;) {
      T item;
      if (queue_->waitPop(item)) process(std::move(item));
      if (queue_->isShutdown()) return;
    }
  }

  YdoStringPtr name_;
  std::shared_ptr<YcomSafeQueue<T>> queue_;
  int32_t threadCount_;
  std::vector<std::shared_ptr<std::thread>> threads_;
  bool stopped_ = true;
};
