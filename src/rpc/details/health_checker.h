// Re-checks targets that failed until they are healthy again: one
// process-wide thread runs each watched target's Probe() every
// ha_channel_check_interval seconds (at least 1) for as long as the target
// lives and its probe reports it still failed.

#ifndef YELVO_RPC_DETAILS_HEALTH_CHECKER_H_
#define YELVO_RPC_DETAILS_HEALTH_CHECKER_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "common/mutex.h"

namespace yrpc {

class HealthCheckTarget {
 public:
  virtual ~HealthCheckTarget() = default;
  // One check, on the checker's thread; may block (a connect attempt).
  // True ends the watch.
  virtual bool Probe() = 0;
};

class HealthChecker {
 public:
  using Clock = std::chrono::steady_clock;
  static HealthChecker& Global();

  // The first probe runs one interval from now. The checker keeps only a
  // weak reference: a target that is gone is dropped at its next turn.
  void Watch(std::weak_ptr<HealthCheckTarget> target);

  HealthChecker(const HealthChecker&) = delete;
  HealthChecker& operator=(const HealthChecker&) = delete;

 private:
  HealthChecker();
  ~HealthChecker();  // stops and joins the thread (a running probe ends first)
  static Clock::duration Interval();
  void Run();

  YcomMutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<HealthCheckTarget>> due_ ABSL_GUARDED_BY(mu_);
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_HEALTH_CHECKER_H_
