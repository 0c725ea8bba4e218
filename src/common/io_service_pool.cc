/*
 * Runs a fixed set of io_contexts, one thread for each, and hands them out in turn. The
 * constructor creates the contexts with their work guards, run() starts the threads, and stop()
 * ends the loops and joins. YcomExecutorService wraps one such pool and creates it only in
 * start().
 */
#include "common/io_service_pool.h"

#include <stdexcept>
#include <string>

#include "common/process_util.h"
#include "common/safe_log.h"

IoServicePool::IoServicePool(YdoStringPtr name, uint64_t size) : name_(std::move(name)) {
  if (size == 0) throw std::runtime_error("IoServicePool size is 0");
  contexts_.reserve(size);
  works_.reserve(size);
  for (uint64_t i = 0; i < size; ++i) {
    auto ctx = std::make_shared<IoContext>();
    // Without outstanding work io_context::run() would return at once and its thread would end
    // before anything was posted.
    works_.push_back(std::make_shared<WorkGuard>(ctx->get_executor()));
    contexts_.push_back(std::move(ctx));
  }
}

IoServicePool::~IoServicePool() {
  stop();
  works_.clear();
}

void IoServicePool::run() {
  const std::string threadName = YdoStrUtil::toStrAllowingEmtpy(name_);
  for (auto& ctx : contexts_) {
    threads_.push_back(std::make_shared<std::thread>([ctx, threadName] {
      YcomUtil::setThreadName(threadName);
      ctx->run();
    }));
  }
}

std::shared_ptr<IoServicePool::IoContext> IoServicePool::getIoService() {
  uint32_t i = next_.fetch_add(1, std::memory_order_relaxed);
  return contexts_[i % contexts_.size()];
}

void IoServicePool::stop() {
  // Shutdown lines must not be lost: fallback log and normal log.
  const char* name = YdoStrUtil::toPrint(name_);
  SAFE_LOG(INFO) << "Begin >> Shutting down " << name << " ioService";
  // Must come before the joins: the work guards are still held, so no thread would leave run() by
  // itself.
  for (auto& ctx : contexts_) ctx->stop();
  SAFE_LOG(INFO) << "E-n-d >> Shutting down " << name << " ioService";
  SAFE_LOG(INFO) << "Begin >> Waiting for " << name << " threads to finish";
  for (auto& t : threads_) {
    // Already joined threads are skipped, which lets the destructor call stop() again.
    if (t->joinable()) t->join();
  }
  SAFE_LOG(INFO) << "E-n-d >> Waiting for " << name << " threads to finish";
}

YcomExecutorService::YcomExecutorService(YdoStringPtr name, int32_t threadCount)
    : name_(std::move(name)), threadCount_(threadCount) {}

void YcomExecutorService::start() {
  // A negative count would become a huge unsigned size: refuse it like 0.
  uint64_t size = threadCount_ > 0 ? static_cast<uint64_t>(threadCount_) : 0;
  pool_ = std::make_shared<IoServicePool>(name_, size);
  pool_->run();
  // Set last, so if the first start() throws, stop() returns early and never touches the null
  // pool_.
  stopped_ = false;
}

std::shared_ptr<IoServicePool::IoContext> YcomExecutorService::getIoService() {
  return pool_ ? pool_->getIoService() : nullptr;
}

void YcomExecutorService::stop() {
  if (stopped_) return;
  pool_->stop();
  stopped_ = true;
}
