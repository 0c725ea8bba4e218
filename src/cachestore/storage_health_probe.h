// Probes data directories reported as suspect: once per interval each
// directory under probe is checked; a failing one is blacklisted and stays
// under probe, a passing one leaves the blacklist and the probe.
#pragma once

#include <cstdint>
#include <memory>

#include "common/handle_ctx.h"
#include "common/str_util.h"

// What the probe checks and edits (the partition manager).
class YcsHealthProbeTarget {
 public:
  virtual ~YcsHealthProbeTarget() = default;
  // An error in ctx means unhealthy.
  virtual void checkHealth(YcomHandleCtxPtr& ctx, const YdoStringPtr& path) = 0;
  virtual void addBlacklistPath(const YdoStringPtr& path) = 0;
  virtual void removeBlacklistPath(const YdoStringPtr& path) = 0;
};

class YcsStorageHealthProbe {
 public:
  // intervalSeconds <= 0 means 60. The probe ends its ticks once the
  // target is gone.
  YcsStorageHealthProbe(std::weak_ptr<YcsHealthProbeTarget> target, int64_t intervalSeconds);
  ~YcsStorageHealthProbe();
  YcsStorageHealthProbe(const YcsStorageHealthProbe&) = delete;
  YcsStorageHealthProbe& operator=(const YcsStorageHealthProbe&) = delete;

  // Puts the path under probe; checked first at the next tick.
  void addProbe(const YdoStringPtr& path);
  void start();
  // Joins the thread; a running tick completes first.
  void stop();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
