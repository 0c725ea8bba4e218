// YfsxNsTaskTracker: the task tracker of the namespace jobs. It owns the
// in-flight map of blocklet tasks whose commands are out at storage services
// and forwards the map's questions for command generation and result
// application. The periodic task scan, the per-task sets of unfinished
// children and the task-list reload build on this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"
#include "namespace/task/details/timed_filelet_task_map.h"

class YfsxNsOfferService;
class YfsxTaskInfoProto;

class YfsxNsTaskTracker {
 public:
  // Settings that do not come from the configuration file.
  struct Settings {
    // Seconds since the epoch for the in-flight map; the wall clock when empty.
    TimedFileletTaskMap::Clock clock;
  };

  explicit YfsxNsTaskTracker(std::shared_ptr<YfsxNsOfferService> offer, Settings settings = {});
  virtual ~YfsxNsTaskTracker() = default;
  YfsxNsTaskTracker(const YfsxNsTaskTracker&) = delete;
  YfsxNsTaskTracker& operator=(const YfsxNsTaskTracker&) = delete;

  // Reads the batch size and the expiry period and creates the maps; true.
  [[nodiscard]] virtual bool init();
  virtual void setRefresh(bool refresh) { refresh_ = refresh; }
  bool getRefresh() const { return refresh_; }

  // Forwards to the in-flight map; 0 always.
  virtual int32_t appendBlockletTask(const YfsxBlockletTaskMapPtr& tasks);
  // 0 with the task, or -1 with null.
  virtual int32_t getBlockletTask(const YdoStringPtr& blockletId, BlockletTaskInfoPtr& task);
  virtual void removeBlockletTask(const YdoStringPtr& blockletId);
  virtual bool removeBlockletTaskAndReturnExist(const YdoStringPtr& blockletId);
  virtual void removeBlockletTasksofFilelet(const YdoStringPtr& fileletId);
  virtual bool containsBlockletTask(const YdoStringPtr& blockletId);
  virtual bool containsFileletTask(const YdoStringPtr& fileletId);
  virtual size_t blockletTasksSize(const YdoStringPtr& fileletId);
  YfsxBlockletTaskMapPtr getBlockletsTask(const YdoStringPtr& fileletId);
  // See TimedFileletTaskMap::updateBlockletTask.
  bool updateBlockletTask(const YdoStringPtr& blockletId, const std::function<bool(BlockletTaskInfo&)>& update,
                          bool& othersPending);

  // The directories whose status follows the finished file at `path`,
  // innermost first; null when the path belongs to no task. Until the task
  // scan keeps the per-task sets of unfinished children, no directory
  // follows and the list is empty.
  virtual YdoStringListPtr getUpdatePaths(const YdoStringPtr& path);

  const std::shared_ptr<TimedFileletTaskMap>& getInFlightMap() const { return inFlight_; }
  int64_t getFileletBatchSize() const { return fileletBatchSize_; }
  int64_t getExpiredPeriod() const { return expiredPeriod_; }

 protected:
  std::shared_ptr<YfsxNsOfferService> getOfferService() const { return offer_.lock(); }

 private:
  // Weak: the composition root holds the task service that holds this.
  std::weak_ptr<YfsxNsOfferService> offer_;
  Settings settings_;
  std::shared_ptr<TimedFileletTaskMap> inFlight_;
  int64_t fileletBatchSize_ = 2000;
  int64_t expiredPeriod_ = 3600;
  std::shared_ptr<std::vector<std::shared_ptr<YfsxTaskInfoProto>>> tasks_;
  std::atomic<bool> refresh_{true};
};

using YfsxNsTaskTrackerPtr = std::shared_ptr<YfsxNsTaskTracker>;
