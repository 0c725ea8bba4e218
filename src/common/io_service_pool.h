// Boost.Asio io_contexts run by one thread each and handed out round-robin.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/str_util.h"

// A fixed set of io_contexts, each kept alive by a work guard until
// destruction. getIoService is lock-free; run and stop are the owner's.
class IoServicePool {
 public:
  using IoContext = boost::asio::io_context;

  // Throws std::runtime_error("IoServicePool size is 0") for size 0.
  IoServicePool(YdoStringPtr name, uint64_t size);
  IoServicePool(const IoServicePool&) = delete;
  IoServicePool& operator=(const IoServicePool&) = delete;
  // Stops the contexts and joins the threads.
  ~IoServicePool();

  // Starts one thread per context.
  void run();
  // The next context, round-robin: 0, 1, ..., size-1, 0, ...
  std::shared_ptr<IoContext> getIoService();
  // Stops every context (handlers not yet run are dropped) and joins the
  // threads. Safe to call again.
  void stop();

  size_t size() const { return contexts_.size(); }

 private:
  using WorkGuard = boost::asio::executor_work_guard<IoContext::executor_type>;

  std::vector<std::shared_ptr<IoContext>> contexts_;
  std::vector<std::shared_ptr<std::thread>> threads_;
  YdoStringPtr name_;
  std::vector<std::shared_ptr<WorkGuard>> works_;
  std::atomic<uint32_t> next_{0};
};

// A named service that creates, runs and stops one IoServicePool.
class YcomExecutorService {
 public:
  YcomExecutorService(YdoStringPtr name, int32_t threadCount);
  YcomExecutorService(const YcomExecutorService&) = delete;
  YcomExecutorService& operator=(const YcomExecutorService&) = delete;
  virtual ~YcomExecutorService() = default;

  // Creates and runs the pool; a thread count below 1 throws the pool's
  // std::runtime_error. Virtual, as is stop(): subclasses that hold work of
  // their own (queued calls) must see the call through a base pointer.
  virtual void start();
  // Only valid after start(); null where start() made no pool (a call
  // executor runs threads of its own).
  std::shared_ptr<IoServicePool::IoContext> getIoService();
  // Stops the pool; a second call does nothing.
  virtual void stop();

  const YdoStringPtr& getName() const { return name_; }
  int32_t getThreadCount() const { return threadCount_; }

 private:
  YdoStringPtr name_;
  int32_t threadCount_;
  bool stopped_ = true;
  std::shared_ptr<IoServicePool> pool_;
};
