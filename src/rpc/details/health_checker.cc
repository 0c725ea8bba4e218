/*
 * Watched targets wait in a map ordered by due time, and one thread takes the earliest, probes it
 * and puts it back an interval later while it keeps failing. Watch and the destructor change
 * shared state under the mutex and then notify, so the sleeping thread looks again.
 */
#include "rpc/details/health_checker.h"

#include <pthread.h>

#include <algorithm>

#include "rpc/flags.h"

namespace yrpc {

HealthChecker& HealthChecker::Global() {
  static HealthChecker checker;
  return checker;
}

// thread_ is declared last, so the mutex, map and stop flag exist before Run uses them.
HealthChecker::HealthChecker() : thread_([this] { Run(); }) {}

HealthChecker::~HealthChecker() {
  {
    YcomMutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

HealthChecker::Clock::duration HealthChecker::Interval() {
  return std::chrono::seconds(std::max(1, FLAGS_ha_channel_check_interval));
}

void HealthChecker::Watch(std::weak_ptr<HealthCheckTarget> target) {
  {
    YcomMutexLock lock(mu_);
    due_.emplace(Clock::now() + Interval(), std::move(target));
  }
  cv_.notify_all();
}

void HealthChecker::Run() {
  pthread_setname_np(pthread_self(), "yrpc_ha_check");
  YcomMutexLock lock(mu_);
  while (!stop_) {
    if (due_.empty()) {
      cv_.wait(lock.native());
      continue;
    }
    const auto first = due_.begin();
    if (Clock::now() < first->first) {
      cv_.wait_until(lock.native(), first->first);
      continue;
    }
    std::weak_ptr<HealthCheckTarget> weak = std::move(first->second);
    due_.erase(first);
    std::shared_ptr<HealthCheckTarget> target = weak.lock();
    if (target == nullptr) continue;
    // Probe may block, and holding the lock meanwhile would stall Watch.
    lock.native().unlock();
    const bool healthy = target->Probe();
    // The last reference may be this one: let it go outside the lock.
    target.reset();
    lock.native().lock();
    if (!healthy) due_.emplace(Clock::now() + Interval(), std::move(weak));
  }
}

}  // namespace yrpc
