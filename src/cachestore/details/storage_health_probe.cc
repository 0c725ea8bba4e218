/*
 * Rechecks registered storage paths on a background thread and keeps the target's blacklist in
 * step with the results. Each round copies the path set, asks the target about every path, and
 * either clears a healthy one and forgets it or blacklists it and keeps it for the next round. The
 * target is held weakly, so the probe does not keep it alive, and the loop ends once it is gone.
 */
#include "cachestore/storage_health_probe.h"

#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "common/mutex.h"
#include "common/process_util.h"
#include "common/safe_log.h"

class YcsStorageHealthProbe::Impl {
 public:
  Impl(std::weak_ptr<YcsHealthProbeTarget> target, int64_t intervalSeconds)
      : target_(std::move(target)), interval_(intervalSeconds > 0 ? intervalSeconds : 60) {}
  ~Impl() { stop(); }

  void addProbe(const YdoStringPtr& path) {
    // A null path is stored as an empty string, which the next tick logs and drops.
    std::string text = path ? *path : std::string();
    VLOG(99) << "Add probe path " << text;
    YcomMutexLock lock(pathsMu_);
    paths_.insert(std::move(text));
  }

  void start() {
    YcomMutexLock lock(threadMu_);
    // A second start while the thread is still joinable does nothing; after a stop, the probe can
    // be started again.
    if (thread_.joinable()) return;
    SAFE_LOG(INFO) << "Start disk health probe";
    stopped_.store(false);
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    YcomMutexLock lock(threadMu_);
    if (!thread_.joinable()) return;
    SAFE_LOG(INFO) << "Stopping disk health probe";
    {
      // Setting the flag under waitMu_ keeps it from slipping between the worker's check and its
      // sleep, which would delay the join by up to a full interval.
      YcomMutexLock waitLock(waitMu_);
      stopped_.store(true);
    }
    wakeUp_.notify_all();
    thread_.join();
  }

 private:
  // False when the target is gone: no further ticks.
  bool tick();
  void run() {
    YcomUtil::setThreadName("HealthProbe");
    while (!stopped_.load()) {
      {
        YcomMutexLock lock(waitMu_);
        // Waits before the first tick, so a new path is checked after at most one interval plus a
        // running round.
        wakeUp_.wait_for(lock.native(), std::chrono::seconds(interval_), [this] { return stopped_.load(); });
      }
      if (stopped_.load() || !tick()) break;
    }
  }
  void forget(const std::string& path) {
    YcomMutexLock lock(pathsMu_);
    paths_.erase(path);
  }

  const std::weak_ptr<YcsHealthProbeTarget> target_;
  const int64_t interval_;
  YcomMutex pathsMu_;
  absl::flat_hash_set<std::string> paths_ ABSL_GUARDED_BY(pathsMu_);
  YcomMutex threadMu_;
  std::thread thread_ ABSL_GUARDED_BY(threadMu_);
  YcomMutex waitMu_;
  std::condition_variable wakeUp_;
  std::atomic<bool> stopped_{false};
};

bool YcsStorageHealthProbe::Impl::tick() {
  std::vector<std::string> paths;
  {
    YcomMutexLock lock(pathsMu_);
    // Works on a copy so that slow health checks do not block addProbe, and so that forget can
    // take pathsMu_ without deadlocking.
    paths.assign(paths_.begin(), paths_.end());
  }
  // The strong reference keeps the target alive for this round and is released on return.
  auto target = target_.lock();
  if (!target) {
    LOG(WARNING) << "Partition manager has been released";
    return false;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  for (const auto& path : paths) {
    if (path.empty()) {
      LOG(WARNING) << "Probe path is empty.";
      forget(path);
      continue;
    }
    auto text = YdoStrUtil::toPtr(path);
    target->checkHealth(ctx, text);
    if (ctx->isOk()) {
      LOG(INFO) << "Path " << path << " becomes healthy, remove from blacklist";
      target->removeBlacklistPath(text);
      forget(path);
    } else {
      LOG(WARNING) << "Path " << path << " is unhealthy, add to blacklist";
      target->addBlacklistPath(text);
    }
    // The context is shared by all paths, so an error left in it would make the next path look
    // unhealthy.
    ctx->clear();
  }
  return true;
}

YcsStorageHealthProbe::YcsStorageHealthProbe(std::weak_ptr<YcsHealthProbeTarget> target, int64_t intervalSeconds)
    : impl_(std::make_shared<Impl>(std::move(target), intervalSeconds)) {}
YcsStorageHealthProbe::~YcsStorageHealthProbe() { impl_->stop(); }
void YcsStorageHealthProbe::addProbe(const YdoStringPtr& path) { impl_->addProbe(path); }
void YcsStorageHealthProbe::start() { impl_->start(); }
void YcsStorageHealthProbe::stop() { impl_->stop(); }
