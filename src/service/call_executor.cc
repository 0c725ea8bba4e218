#include "service/call_executor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/logging.h"
#include "common/mutex.h"
#include "common/process_util.h"

struct YcomCallExecutor::Worker {
  // Handed over by a post, which then sets `woken`.
  CallPtr call;
  // 0 while asleep; set to 1 (with `call`, or on stop) to wake it.
  std::atomic<uint32_t> woken{0};
  // Set under State::mu when made; joined or detached by stop or a reap.
  std::thread thread;
  // Written under State::mu (State::changed signalled when `letGo` or
  // `ended` is set): the serial of the call it runs (0 while idle; its own
  // thread reads it without the lock), whether it was let go of, and
  // whether its loop has ended.
  std::atomic<uint64_t> serial{0};
  bool letGo = false;
  bool ended = false;
  // Whether its call holds a let-go (Lease::reserveLetGo); taken by one of
  // letGo, releaseLetGo and the call's return.
  std::atomic<bool> reserved{false};
};

// Shared with the threads, so that one let go of may outlive the executor.
struct YcomCallExecutor::State {
  State(std::string name, int32_t threads, int32_t code, const char* message, int32_t maxLetGo)
      : threadName(std::move(name)),
        threadCount(threads),
        stopCode(code),
        stopMessage(message),
        maxLetGo(maxLetGo) {}

  // A new worker in the pool.
  void spawn(const std::shared_ptr<State>& self) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void loop(const std::shared_ptr<State>& self, const std::shared_ptr<Worker>& w);
  // Takes out the workers let go of whose loops ended, to be joined.
  std::vector<std::shared_ptr<Worker>> takeEnded() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void finishStopped(const CallPtr& call) const { call->finishWith(stopCode, stopMessage); }
  // Hands `call` to an idle thread or queues it; false once stopped.
  bool post(const CallPtr& call);

  const std::string threadName;
  const int32_t threadCount;
  const int32_t stopCode;
  const char* const stopMessage;
  const int32_t maxLetGo;
  // Guards start and stop against each other; taken before mu.
  YcomMutex stateMu;
  mutable YcomMutex mu;
  std::condition_variable changed;
  // Written under mu; isStopped() reads it without the lock.
  std::atomic<bool> stopped{true};
  std::deque<CallPtr> queued ABSL_GUARDED_BY(mu);
  // Idle threads, the last to go idle on top: it is the one woken next,
  // while its cache is still warm.
  std::vector<Worker*> idle ABSL_GUARDED_BY(mu);
  // Every worker whose thread is neither joined nor detached.
  std::vector<std::shared_ptr<Worker>> workers ABSL_GUARDED_BY(mu);
  int32_t letGo ABSL_GUARDED_BY(mu) = 0;
  // Threads let go of and let-gos held, against maxLetGo.
  std::atomic<int32_t> letGoTaken{0};
  uint64_t lastSerial ABSL_GUARDED_BY(mu) = 0;
};

struct YcomCallExecutor::Current {
  std::shared_ptr<State> state;
  std::shared_ptr<Worker> worker;
};

thread_local YcomCallExecutor::Current YcomCallExecutor::current_;

void YcomCallExecutor::State::spawn(const std::shared_ptr<State>& self) {
  auto w = std::make_shared<Worker>();
  w->thread = std::thread([self, w] {
    YcomUtil::setThreadName(self->threadName);
    self->loop(self, w);
  });
  workers.push_back(std::move(w));
}

std::vector<std::shared_ptr<YcomCallExecutor::Worker>> YcomCallExecutor::State::takeEnded() {
  std::vector<std::shared_ptr<Worker>> ended;
  std::erase_if(workers, [&ended](const std::shared_ptr<Worker>& w) {
    if (!w->letGo || !w->ended) return false;
    ended.push_back(w);
    return true;
  });
  return ended;
}

void YcomCallExecutor::State::loop(const std::shared_ptr<State>& self,
                                   const std::shared_ptr<Worker>& w) {
  current_ = Current{self, w};
  for (;;) {
    CallPtr call;
    {
      YcomMutexLock l(mu);
      w->serial = 0;
      // What its call held and did not use.
      if (w->reserved.exchange(false)) letGoTaken.fetch_sub(1);
      if (w->letGo) {
        // Its call returned: another thread has its place.
        --letGo;
        letGoTaken.fetch_sub(1);
        w->ended = true;
        changed.notify_all();
        break;
      }
      if (stopped) {
        w->ended = true;
        changed.notify_all();
        break;
      }
      if (!queued.empty()) {
        call = std::move(queued.front());
        queued.pop_front();
        w->serial = ++lastSerial;
      } else {
        w->woken.store(0, std::memory_order_relaxed);
        idle.push_back(w.get());
      }
    }
    if (!call) {
      w->woken.wait(0, std::memory_order_acquire);
      call = std::move(w->call);
      // Woken by stop, with no call.
      if (!call) continue;
    }
    call->handle();
  }
  current_ = Current{};
}

YcomCallExecutor::YcomCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t stopCode,
                                   const char* stopMessage, int32_t maxLetGo)
    : YcomExecutorService(name, threadCount),
      state_(std::make_shared<State>(YdoStrUtil::toStrAllowingEmtpy(name), threadCount, stopCode,
                                     stopMessage, maxLetGo)) {}

YcomCallExecutor::~YcomCallExecutor() { stop(); }

void YcomCallExecutor::start() {
  YcomMutexLock state(state_->stateMu);
  YcomMutexLock l(state_->mu);
  if (!state_->stopped) return;
  if (state_->threadCount < 1) throw std::runtime_error("IoServicePool size is 0");
  state_->stopped = false;
  for (int32_t i = 0; i < state_->threadCount; ++i) state_->spawn(state_);
}

bool YcomCallExecutor::isStopped() const { return state_->stopped.load(); }

size_t YcomCallExecutor::pendingCalls() const {
  YcomMutexLock l(state_->mu);
  return state_->queued.size();
}

int32_t YcomCallExecutor::letGoThreads() const {
  YcomMutexLock l(state_->mu);
  return state_->letGo;
}

void YcomCallExecutor::stop() {
  State& s = *state_;
  YcomMutexLock state(s.stateMu);
  std::vector<Worker*> idle;
  std::vector<std::shared_ptr<Worker>> workers;
  {
    YcomMutexLock l(s.mu);
    if (s.stopped) return;
    s.stopped = true;
    idle.swap(s.idle);
    workers.swap(s.workers);
  }
  for (Worker* w : idle) {
    w->woken.store(1, std::memory_order_release);
    w->woken.notify_one();
  }
  // Once stopped a thread is let go of only for the stop (letGoForStop).
  int32_t waiting = 0;
  for (auto& w : workers) {
    bool stillWaiting = false;
    {
      YcomMutexLock l(s.mu);
      s.changed.wait(l.native(), [&w] { return w->ended || w->letGo; });
      stillWaiting = !w->ended;
    }
    if (stillWaiting) {
      // Its call waits on something outside that may never return (a read
      // of a hung mount): joining it could keep the process from ever
      // stopping. The thread holds the state it touches, so it may end
      // after the executor; the process ends it otherwise.
      w->thread.detach();
      ++waiting;
    } else {
      w->thread.join();
    }
  }
  if (waiting > 0) {
    LOG(WARNING) << s.threadName << " stopped with " << waiting
                 << " threads let go of whose calls still wait; they end with the process";
  }
  std::deque<CallPtr> left;
  {
    YcomMutexLock l(s.mu);
    left.swap(s.queued);
  }
  if (!left.empty()) {
    LOG(WARNING) << s.threadName << " stopped with " << left.size()
                 << " queued calls; they are answered with " << s.stopCode;
  }
  for (auto& call : left) s.finishStopped(call);
}

bool YcomCallExecutor::State::post(const CallPtr& call) {
  Worker* w = nullptr;
  {
    YcomMutexLock l(mu);
    if (stopped) return false;
    if (idle.empty()) {
      queued.push_back(call);
      return true;
    }
    w = idle.back();
    idle.pop_back();
    w->call = call;
    w->serial = ++lastSerial;
  }
  w->woken.store(1, std::memory_order_release);
  w->woken.notify_one();
  return true;
}

void YcomCallExecutor::asyncHandle(const CallPtr& call) {
  if (!call) {
    LOG(WARNING) << "Call is nullptr";
    return;
  }
  if (!state_->post(call)) state_->finishStopped(call);
}

std::shared_ptr<YcomCallExecutor::Lease> YcomCallExecutor::currentLease() {
  const Current& c = current_;
  if (!c.state) return nullptr;
  // Set before this thread took its call, and changed only by it.
  const uint64_t serial = c.worker->serial.load(std::memory_order_relaxed);
  return serial == 0 ? nullptr : std::make_shared<Lease>(c.state, c.worker, serial);
}

YcomCallExecutor::Lease::Lease(std::shared_ptr<State> state, std::shared_ptr<Worker> worker,
                               uint64_t serial)
    : state_(std::move(state)), worker_(std::move(worker)), serial_(serial) {}

bool YcomCallExecutor::Lease::letGo(bool pastMax) {
  State& s = *state_;
  std::vector<std::shared_ptr<Worker>> ended;
  {
    YcomMutexLock l(s.mu);
    if (worker_->serial != serial_) return false;
    if (worker_->letGo) return true;
    if (s.stopped) return false;
    // A let-go this call holds, else one within the bound.
    const bool held = worker_->reserved.exchange(false);
    if (!held) {
      int32_t taken = s.letGoTaken.load();
      do {
        if (!pastMax && taken >= s.maxLetGo) return false;
      } while (!s.letGoTaken.compare_exchange_weak(taken, taken + 1));
    }
    try {
      s.spawn(state_);
    } catch (const std::system_error& e) {
      LOG(WARNING) << s.threadName
                   << ": no thread to take the place of one let go of: " << e.what();
      if (held) {
        worker_->reserved = true;
      } else {
        s.letGoTaken.fetch_sub(1);
      }
      return false;
    }
    worker_->letGo = true;
    ++s.letGo;
    s.changed.notify_all();
    ended = s.takeEnded();
  }
  for (auto& w : ended) w->thread.join();
  return true;
}

bool YcomCallExecutor::Lease::reserveLetGo() {
  State& s = *state_;
  if (worker_->serial.load(std::memory_order_relaxed) != serial_) return false;
  if (worker_->reserved.load()) return true;
  int32_t taken = s.letGoTaken.load();
  do {
    if (taken >= s.maxLetGo) return false;
  } while (!s.letGoTaken.compare_exchange_weak(taken, taken + 1));
  worker_->reserved = true;
  return true;
}

void YcomCallExecutor::Lease::releaseLetGo() {
  if (worker_->serial.load(std::memory_order_relaxed) != serial_) return;
  if (worker_->reserved.exchange(false)) state_->letGoTaken.fetch_sub(1);
}

bool YcomCallExecutor::Lease::post(const CallPtr& call) { return call && state_->post(call); }

bool YcomCallExecutor::Lease::letGoForStop() {
  State& s = *state_;
  YcomMutexLock l(s.mu);
  if (worker_->serial != serial_) return false;
  if (worker_->letGo) return true;
  // It counts as let go of until its call returns.
  if (!worker_->reserved.exchange(false)) s.letGoTaken.fetch_add(1);
  worker_->letGo = true;
  ++s.letGo;
  s.changed.notify_all();
  return true;
}
