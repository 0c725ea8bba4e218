#include "rpc/details/runtime.h"

#include <pthread.h>

#include <cstdlib>
#include <future>

#include <boost/asio/post.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "rpc/flags.h"

namespace yrpc {
namespace {

void NameThread(const std::string& name) {
  std::string n = name.substr(0, 15);
  pthread_setname_np(pthread_self(), n.c_str());
}

thread_local boost::asio::io_context* tls_loop = nullptr;
thread_local bool tls_handed_off = false;

int DefaultLoopCount() {
  int n = FLAGS_event_dispatcher_num;
  if (n > 0) return n;
  // Reads copy from the kernel on these threads: one per core.
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) hw = 4;
  return static_cast<int>(std::clamp(hw, 1u, 32u));
}

}  // namespace

EventLoops& EventLoops::Global() {
  // Never destroyed: connections may outlive static destruction order. The
  // threads are stopped and joined at exit.
  static EventLoops* loops = [] {
    auto* l = new EventLoops(DefaultLoopCount());
    std::atexit([] { Global().StopAll(); });
    return l;
  }();
  return *loops;
}

EventLoops::EventLoops(int n) {
  // The first n loops serve server connections, the next n client ones.
  n *= 2;
  for (int i = 0; i < n; ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(2));
    // Asio sets up a loop's reactor (epoll, eventfd and timerfd descriptors)
    // at its first socket or timer and throws when that fails. Do it now:
    // later, out of descriptors, a connection placed on an unused loop would
    // end the process.
    boost::asio::ip::tcp::socket warm_up(*loops_.back());
  }
  for (int i = 0; i < n; ++i) {
    boost::asio::io_context* ctx = loops_[i].get();
    threads_.emplace_back([ctx, i] {
      NameThread("yrpc_io" + std::to_string(i));
      tls_loop = ctx;
      auto guard = boost::asio::make_work_guard(*ctx);
      ctx->run();
    });
  }
}

void EventLoops::StopAll() {
  stopped_.store(true, std::memory_order_release);
  for (auto& l : loops_) l->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

boost::asio::io_context* EventLoops::Current() { return tls_loop; }

void EventLoops::BlockOnLoop(boost::asio::io_context& loop, const std::function<bool()>& ready,
                             const std::function<void()>& wait) {
  tls_handed_off = true;
  std::thread helper([&loop, &ready] {
    NameThread("yrpc_io_help");
    tls_loop = &loop;
    // One handler at a time; run_one returns 0 once the loops are stopped.
    while (!ready()) {
      if (loop.run_one() == 0) break;
    }
  });
  wait();
  helper.join();
}

bool EventLoops::TakeHandedOff() {
  const bool h = tls_handed_off;
  tls_handed_off = false;
  return h;
}

void EventLoops::RunOn(boost::asio::io_context& loop, const std::function<void()>& fn) {
  if (stopped() || loop.get_executor().running_in_this_thread()) {
    fn();
    return;
  }
  std::promise<void> ran;
  boost::asio::post(loop, [&] {
    fn();
    ran.set_value();
  });
  ran.get_future().wait();
}

boost::asio::io_context& EventLoops::Next(Group g) {
  const size_t per_group = loops_.size() / 2;
  const size_t i = next_[g].fetch_add(1, std::memory_order_relaxed) % per_group;
  return *loops_[g * per_group + i];
}

TimerThread& TimerThread::Global() {
  static TimerThread* t = [] {
    auto* timer = new TimerThread();
    std::atexit([] { Global().StopAll(); });
    return timer;
  }();
  return *t;
}

TimerThread::TimerThread() {
  for (Shard& s : shards_) s.thread = std::thread([this, &s] { Run(&s); });
}

void TimerThread::StopAll() {
  for (Shard& s : shards_) {
    {
      std::lock_guard<std::mutex> l(s.mu);
      s.stop = true;
    }
    s.cv.notify_all();
  }
  for (Shard& s : shards_) {
    if (s.thread.joinable()) s.thread.join();
  }
}

uint64_t TimerThread::Schedule(std::function<void()> fn, Clock::time_point when) {
  static std::atomic<unsigned> next_shard{0};
  thread_local const unsigned shard = next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  Shard& s = shards_[shard];
  bool wake = false;
  uint64_t id;
  {
    std::lock_guard<std::mutex> l(s.mu);
    id = (s.next_id++ * kShards) + shard;
    // A thread already due to look at the queue before |when| needs no
    // signal; with one caller after another this spares a wake-up per call.
    wake = when < s.wake_at;
    s.queue.emplace(std::make_pair(when, id), std::move(fn));
    s.index.emplace(id, when);
  }
  if (wake) s.cv.notify_one();
  return id;
}

bool TimerThread::Unschedule(uint64_t id) {
  Shard& s = shards_[id % kShards];
  std::function<void()> fn;  // destroyed outside the lock
  std::lock_guard<std::mutex> l(s.mu);
  auto it = s.index.find(id);
  if (it == s.index.end()) return false;
  auto q = s.queue.find(std::make_pair(it->second, id));
  if (q != s.queue.end()) {
    fn = std::move(q->second);
    s.queue.erase(q);
  }
  s.index.erase(it);
  return true;
}

void TimerThread::Run(Shard* s) {
  NameThread("yrpc_timer");
  std::unique_lock<std::mutex> l(s->mu);
  while (!s->stop) {
    if (s->queue.empty()) {
      s->wake_at = Clock::time_point::max();
      s->cv.wait(l);
      s->wake_at = Clock::time_point::min();
      continue;
    }
    auto first = s->queue.begin();
    const Clock::time_point when = first->first.first;
    if (Clock::now() < when) {
      s->wake_at = when;
      s->cv.wait_until(l, when);
      s->wake_at = Clock::time_point::min();
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    s->index.erase(first->first.second);
    s->queue.erase(first);
    l.unlock();
    fn();
    fn = nullptr;
    l.lock();
  }
}

WorkerPool::WorkerPool(std::string name, int threads) : name_(std::move(name)) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] {
      NameThread(name_ + std::to_string(i));
      Run();
    });
  }
}

WorkerPool::~WorkerPool() {
  {
    YcomMutexLock l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> fn) {
  bool wake;
  {
    YcomMutexLock l(mu_);
    queue_.push_back(std::move(fn));
    pending_.fetch_add(1, std::memory_order_release);
    // A burst of posts is not left to the one thread that happens to spin:
    // sleepers are woken while the queue is longer than the spinners.
    wake = idle_ > 0 &&
           queue_.size() > static_cast<size_t>(spinning_.load(std::memory_order_acquire));
  }
  if (wake) cv_.notify_one();
}

void WorkerPool::Run() {
  for (;;) {
    // Poll briefly before sleeping: a busy server hands the next call to a
    // running thread instead of waking a sleeping one.
    spinning_.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < 200 && pending_.load(std::memory_order_acquire) == 0; ++i) {
      if (i < 100) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    std::function<void()> fn;
    {
      YcomMutexLock l(mu_);
      while (queue_.empty()) {
        if (stop_) return;
        ++idle_;
        cv_.wait(l.native());
        --idle_;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
      pending_.fetch_sub(1, std::memory_order_relaxed);
    }
    fn();
  }
}

WorkerPool& WorkerPool::Global() {
  static WorkerPool* pool = [] {
    unsigned hw = std::thread::hardware_concurrency();
    return new WorkerPool("yrpc_cb", static_cast<int>(std::clamp(hw, 2u, 16u)));
  }();
  return *pool;
}

}  // namespace yrpc
