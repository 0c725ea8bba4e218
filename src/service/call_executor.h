// A named pool of threads that runs server calls from one queue. A posted
// call goes to the thread that went idle last (its cache is still warm),
// or queues while every thread is busy; an idle thread never lets a call
// wait behind a slow one. With one thread, calls run one after another in
// posting order.
//
// No call is ever dropped: a call posted before start or after stop is
// finished at once with the executor's stop code and message, and so is
// every call still queued when the executor stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/io_service_pool.h"
#include "common/mutex.h"
#include "service/server_call.h"

class YcomCallExecutor : public YcomExecutorService {
 public:
  using CallPtr = std::shared_ptr<YcomServerCall>;

  // |stopCode| and |stopMessage| answer the calls a stopped executor does
  // not run; |stopMessage| must outlive the executor (a literal).
  YcomCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t stopCode,
                   const char* stopMessage);
  ~YcomCallExecutor() override;

  // Starts the threads; the executor then takes calls. A thread count below
  // 1 throws std::runtime_error.
  void start() override;
  // Refuses new calls, lets the running calls complete and joins the
  // threads, then finishes every call that was still queued with the stop
  // code. Once.
  void stop() override;
  bool isStopped() const;

  // Queues call->handle() and returns at once.
  void asyncHandle(const CallPtr& call);

  // Calls posted and not yet started.
  size_t pendingCalls() const;

 private:
  // One thread's place on the idle list: a post hands its call here.
  struct Worker {
    CallPtr call;
    // 0 while asleep; set to 1 (with `call`, or on stop) to wake it.
    std::atomic<uint32_t> woken{0};
  };

  void loop(Worker* self);
  void finishStopped(const CallPtr& call) const;

  const int32_t stopCode_;
  const char* const stopMessage_;
  // Guards start and stop against each other.
  YcomMutex stateMu_;
  mutable YcomMutex mu_;
  // Written under mu_; isStopped() reads it without the lock.
  std::atomic<bool> stopped_{true};
  std::deque<CallPtr> queued_ ABSL_GUARDED_BY(mu_);
  // Idle threads, the last to go idle on top: it is the one woken next,
  // while its cache is still warm.
  std::vector<Worker*> idle_ ABSL_GUARDED_BY(mu_);
  // Every worker made, kept until destruction (a restart adds new ones).
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};
