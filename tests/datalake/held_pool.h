// A one-thread pool whose worker is held by a blocking task until
// release(), so that tasks submitted to it stay queued.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/test_strings.h"
#include "common/thread_pool.h"

namespace lkvtest {

// A task that holds a pool thread until released.
class Blocker : public YcomRunnable {
 public:
  void release() {
    {
      std::lock_guard<std::mutex> l(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 protected:
  void doRun() override {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return released_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

struct HeldPool {
  explicit HeldPool(const char* name = "LkvTestPool")
      : pool(std::make_shared<YcomFixedThreadPool>(S(name), 1, 1000)) {
    pool->start();
    pool->submit(blocker);
  }
  ~HeldPool() {
    blocker->release();
    pool->stop();
  }
  void release() { blocker->release(); }
  std::shared_ptr<YcomFixedThreadPool> pool;
  std::shared_ptr<Blocker> blocker = std::make_shared<Blocker>();
};

}  // namespace lkvtest
