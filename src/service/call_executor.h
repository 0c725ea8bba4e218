// A named pool of threads that runs server calls from one queue. A posted
// call goes to the thread that went idle last (its cache is still warm),
// or queues while every thread is busy; an idle thread never lets a call
// wait behind a slow one. With one thread, calls run one after another in
// posting order.
//
// No call is ever dropped: a call posted before start or after stop is
// finished at once with the executor's stop code and message, and so is
// every call still queued when the executor stops.
//
// A call that waits on something outside that may never return (a read of
// a hung mount) can be let go of through its lease: its thread leaves the
// pool and a new thread takes its place at once, so the pool keeps its
// size for the other calls. The thread let go ends when its call returns.
// At most `maxLetGo` threads are let go of at once; a call may reserve one
// of them before it waits (reserveLetGo), so that its later let-go holds.
// A stop does not wait for them (those still waiting are left to end with
// the process). A call
// let go of for a stop (letGoForStop) gets no thread in its place and is
// not waited for either, also when that happens while the stop waits for
// the calls still running.
#pragma once

#include <cstdint>
#include <memory>

#include "common/io_service_pool.h"
#include "service/server_call.h"

class YcomCallExecutor : public YcomExecutorService {
 public:
  using CallPtr = std::shared_ptr<YcomServerCall>;
  class Lease;

  // |stopCode| and |stopMessage| answer the calls a stopped executor does
  // not run; |stopMessage| must outlive the executor (a literal).
  YcomCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t stopCode,
                   const char* stopMessage, int32_t maxLetGo = 0);
  ~YcomCallExecutor() override;

  // Starts the threads; the executor then takes calls. A thread count below
  // 1 throws std::runtime_error.
  void start() override;
  // Refuses new calls, lets the running calls complete and joins the
  // threads (not those let go of whose calls still run, nor those whose
  // calls are let go of while it waits), then finishes every call that was
  // still queued with the stop code. Once.
  void stop() override;
  bool isStopped() const;

  // Queues call->handle() and returns at once.
  void asyncHandle(const CallPtr& call);

  // Calls posted and not yet started.
  size_t pendingCalls() const;
  // Threads let go of whose calls have not returned.
  int32_t letGoThreads() const;

  // The lease of the call the calling thread runs for an executor; null on
  // any other thread. Takes no lock.
  static std::shared_ptr<Lease> currentLease();

 private:
  struct State;
  struct Worker;
  // What the calling thread runs: set by an executor's threads.
  struct Current;
  static thread_local Current current_;

  std::shared_ptr<State> state_;
};

// One call's hold on the thread that runs it; any thread may use it.
class YcomCallExecutor::Lease {
 public:
  Lease(std::shared_ptr<State> state, std::shared_ptr<Worker> worker, uint64_t serial);

  // Takes the thread out of the pool and starts another in its place; true
  // once that is done (also by an earlier letGo). False, nothing changed,
  // once the call returned or the executor stopped, or while `maxLetGo`
  // threads are let go of (unless `pastMax`).
  bool letGo(bool pastMax = false);
  // On the call's own thread: holds one of the `maxLetGo` let-gos for this
  // call, so that a later letGo() holds whatever others take meanwhile.
  // True once held (also by an earlier reserve); false while every one is
  // taken or held. Held until letGo() uses it, releaseLetGo(), or the call
  // returns. Takes no lock.
  bool reserveLetGo();
  // Gives back what reserveLetGo() held, unless letGo() used it.
  void releaseLetGo();
  // For a stop: the thread leaves the pool with no thread in its place, so
  // that no stop waits for its call; also while the executor stops. True
  // once that is done (also by an earlier letGo), false once the call
  // returned.
  bool letGoForStop();
  // Queues `call` on the same executor (as asyncHandle does): a call whose
  // thread waits elsewhere goes on on another. False, `call` untouched,
  // once the executor stopped.
  [[nodiscard]] bool post(const CallPtr& call);

 private:
  const std::shared_ptr<State> state_;
  const std::shared_ptr<Worker> worker_;
  const uint64_t serial_;
};
