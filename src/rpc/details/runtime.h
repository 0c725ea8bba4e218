// Threads of the RPC layer: the process-wide I/O loops, a timer thread for
// call deadlines, and worker pools that run user code.

#ifndef YELVO_RPC_DETAILS_RUNTIME_H_
#define YELVO_RPC_DETAILS_RUNTIME_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/mutex.h"

namespace yrpc {

// One io_context per I/O thread; every connection lives on one of them, so a
// connection's reads, timers and close never run concurrently. Started at
// first use with FLAGS_event_dispatcher_num threads per group; stopped at
// exit.
//
// Server connections and client connections live on two separate groups of
// loops. Server methods run on the server loops (unless usercode_in_pthread),
// so a method that makes a synchronous call never waits for a reply that its
// own, blocked loop would have to read.
class EventLoops {
 public:
  enum Group { kServer = 0, kClient = 1 };
  static EventLoops& Global();
  // Round-robin choice of a loop of the group for a new connection.
  boost::asio::io_context& Next(Group g);
  size_t size() const { return loops_.size(); }
  // True once the loops were stopped at exit: nothing posted runs any more.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // The loop this thread runs, or nullptr when it is no I/O thread.
  static boost::asio::io_context* Current();

  // Called on an I/O thread (user code running in place) that must block:
  // a helper thread runs the loop while wait() blocks this one, and has
  // stopped again when this returns. So the loop's other connections go on,
  // and a reply that this very loop has to read can arrive. Whoever makes
  // ready() true must then post a handler to loop from outside it (to wake
  // the helper).
  static void BlockOnLoop(boost::asio::io_context& loop, const std::function<bool()>& ready,
                          const std::function<void()>& wait);
  // True when this thread handed its loop off since the last call (resets).
  static bool TakeHandedOff();

  // Runs fn on loop and waits for it; runs it right here when already on
  // that loop or when the loops are stopped.
  void RunOn(boost::asio::io_context& loop, const std::function<void()>& fn);

 private:
  explicit EventLoops(int n);
  void StopAll();

  std::atomic<bool> stopped_{false};
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<std::thread> threads_;
  std::atomic<uint64_t> next_[2] = {0, 0};
};

// Runs callbacks at deadlines. Several shards, each with its own thread and
// lock, keep Schedule/Unschedule cheap when many threads use them at once.
class TimerThread {
 public:
  using Clock = std::chrono::steady_clock;
  static TimerThread& Global();

  // Returns an id (never 0) for Unschedule.
  uint64_t Schedule(std::function<void()> fn, Clock::time_point when);
  // True when the callback was removed before it started.
  bool Unschedule(uint64_t id);

 private:
  static constexpr int kShards = 4;
  struct Shard {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> queue;
    std::unordered_map<uint64_t, Clock::time_point> index;
    uint64_t next_id = 1;
    // When the thread looks at the queue next: min() while it is awake (it
    // looks before sleeping again), max() while it waits for a first entry.
    // Schedule wakes it only for an entry due before then.
    Clock::time_point wake_at = Clock::time_point::min();
    bool stop = false;
    std::thread thread;
  };
  TimerThread();
  void Run(Shard* s);
  void StopAll();

  Shard shards_[kShards];
};

// A fixed set of threads taking closures from one queue.
class WorkerPool {
 public:
  WorkerPool(std::string name, int threads);
  ~WorkerPool();  // runs what is queued, then joins

  void Post(std::function<void()> fn);
  size_t pending() const { return pending_.load(std::memory_order_relaxed); }
  int threads() const { return static_cast<int>(threads_.size()); }

  // Shared pool for client completions and other short user callbacks.
  static WorkerPool& Global();

 private:
  void Run();

  std::string name_;
  YcomMutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_ ABSL_GUARDED_BY(mu_);
  int idle_ ABSL_GUARDED_BY(mu_) = 0;  // threads waiting on cv_
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::atomic<size_t> pending_{0};
  // Threads polling for work for a short while before they sleep: a Post
  // seen by one of them needs no wake-up.
  std::atomic<int> spinning_{0};
  std::vector<std::thread> threads_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_RUNTIME_H_
