/*
 * Runs one background thread that calls take_sample on the registered objects every second.
 * Adding, removing and sampling share mu_, so a take_sample must not register or unregister
 * anything itself.
 */
#include "rpc/vars/sampler.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace yrpc::vars {
namespace {

class SamplerThread {
 public:
  static SamplerThread& Global() {
    // Never deleted, so objects destroyed late in process exit can still unregister.
    static SamplerThread* t = [] {
      auto* s = new SamplerThread();
      std::atexit([] { Global().Stop(); });
      return s;
    }();
    return *t;
  }
  void Add(Sampled* s) {
    std::lock_guard<std::mutex> l(mu_);
    set_.insert(s);
  }
  void Remove(Sampled* s) {
    std::lock_guard<std::mutex> l(mu_);
    set_.erase(s);
  }

 private:
  SamplerThread() : thread_([this] { Run(); }) {}
  void Stop() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    pthread_setname_np(pthread_self(), "yrpc_sampler");
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> l(mu_);
    while (!stop_) {
      // Steps from the previous deadline, not from the current time, so slow samples do not make
      // the ticks drift.
      next += std::chrono::seconds(1);
      if (cv_.wait_until(l, next, [this] { return stop_; })) break;
      // Sampling under the lock keeps Remove from returning mid-sample.
      for (Sampled* s : set_) s->take_sample();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<Sampled*> set_;
  bool stop_ = false;
  // Declared last: the thread starts in the constructor and uses the members above at once.
  std::thread thread_;
};

}  // namespace

void register_sampled(Sampled* s) { SamplerThread::Global().Add(s); }
void unregister_sampled(Sampled* s) { SamplerThread::Global().Remove(s); }

}  // namespace yrpc::vars
