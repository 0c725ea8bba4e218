// Settings of the cache store, built from the storage options, and the
// parsers that turn the configuration texts of the data directories, their
// capacities, volume types and the eviction policy into them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cachestore/eviction_policy.h"
#include "common/str_util.h"

using YcsCapacityList = std::vector<int64_t>;
using YcsCapacityListPtr = std::shared_ptr<YcsCapacityList>;

class YcsCacheStoreConf {
 public:
  // Smallest capacity a data directory is given.
  static constexpr int64_t kMinCapacity = 1073741824;

  // Empties `out`; false for an absent or empty text. Otherwise appends each
  // comma-separated data size, raised to at least kMinCapacity. Throws
  // std::invalid_argument for an entry that is not a data size (after the
  // parser's line on standard error).
  static bool processCapacities(const YdoStringPtr& text, YcsCapacityList& out);
  // Empties `out`; false when the text is absent, empty or has no entry;
  // otherwise the comma-separated paths, each without trailing slashes.
  static bool processDataDirs(const YdoStringPtr& text, YdoStringList& out);
  // "ACCESS" or "CREATE" in any letter case; false (ERROR logged) otherwise.
  static bool processEvictionPolicy(EvictionPolicy& policy, const YdoStringPtr& text);
  // Creates the list when absent and empties it; appends the comma-separated
  // types ("" becomes "disk"), then "disk" until it is as long as dirs.
  // Never shortens the list.
  static void processVolumeTypes(const YdoStringPtr& text, YdoStringListPtr& types,
                                 const YdoStringListPtr& dirs);

  // The disk cache is on: a high watermark other than 0 and capacities given.
  bool cacheEnable() const { return highWatermark_ != 0 && capacities_ && !capacities_->empty(); }

  int64_t getWatermarkCheckInterval() const { return watermarkCheckInterval_; }
  void setWatermarkCheckInterval(int64_t v) { watermarkCheckInterval_ = v; }
  EvictionPolicy getEvictionPolicy() const { return evictionPolicy_; }
  void setEvictionPolicy(EvictionPolicy v) { evictionPolicy_ = v; }
  int64_t getAccessUpdateInterval() const { return accessUpdateInterval_; }
  void setAccessUpdateInterval(int64_t v) { accessUpdateInterval_ = v; }
  int64_t getHealthProbeCheckInterval() const { return healthProbeCheckInterval_; }
  void setHealthProbeCheckInterval(int64_t v) { healthProbeCheckInterval_ = v; }
  double getHighWatermark() const { return highWatermark_; }
  void setHighWatermark(double v) { highWatermark_ = v; }
  double getLowWatermark() const { return lowWatermark_; }
  void setLowWatermark(double v) { lowWatermark_ = v; }
  bool enableCompaction() const { return enableCompaction_; }
  void setEnableCompaction(bool v) { enableCompaction_ = v; }
  int32_t getCompactionPeriod() const { return compactionPeriod_; }
  void setCompactionPeriod(int32_t v) { compactionPeriod_ = v; }
  int32_t getCompactionThreshold() const { return compactionThreshold_; }
  void setCompactionThreshold(int32_t v) { compactionThreshold_ = v; }
  int32_t getMaintainPeriod() const { return maintainPeriod_; }
  void setMaintainPeriod(int32_t v) { maintainPeriod_ = v; }
  const YdoStringListPtr& getDataDirs() const { return dataDirs_; }
  void setDataDirs(YdoStringListPtr v) { dataDirs_ = std::move(v); }
  const YcsCapacityListPtr& getDataDirCapacities() const { return capacities_; }
  void setDataDirCapacities(YcsCapacityListPtr v) { capacities_ = std::move(v); }
  const YdoStringListPtr& getVolumeTypes() const { return volumeTypes_; }
  void setVolumeTypes(YdoStringListPtr v) { volumeTypes_ = std::move(v); }
  int64_t getRamCacheSize() const { return ramCacheSize_; }
  void setRamCacheSize(int64_t v) { ramCacheSize_ = v; }
  int64_t getSliceletTTLSeconds() const { return sliceletTtlSeconds_; }
  void setSliceletTTLSeconds(int64_t v) { sliceletTtlSeconds_ = v; }
  int32_t getFlushSliceletThreads() const { return flushSliceletThreads_; }
  void setFlushSliceletThreads(int32_t v) { flushSliceletThreads_ = v; }
  bool sliceletRejectEnabled() const { return sliceletRejectEnabled_; }
  void setSliceletRejectEnabled(bool v) { sliceletRejectEnabled_ = v; }
  int32_t getSliceletRejectThreshold() const { return sliceletRejectThreshold_; }
  void setSliceletRejectThreshold(int32_t v) { sliceletRejectThreshold_ = v; }
  int64_t getSliceletRamCacheSize() const { return sliceletRamCacheSize_; }
  void setSliceletRamCacheSize(int64_t v) { sliceletRamCacheSize_ = v; }
  int64_t getMaxPendingFlushSliceletSize() const { return maxPendingFlushSliceletSize_; }
  void setMaxPendingFlushSliceletSize(int64_t v) { maxPendingFlushSliceletSize_ = v; }
  int32_t getRestoreThreadNum() const { return restoreThreads_; }
  void setRestoreThreadNum(int32_t v) { restoreThreads_ = v; }
  bool isStandAlone() const { return standAlone_; }
  void setStandAlone(bool v) { standAlone_ = v; }
  // Pace of each partition's maintenance thread: the first tick this long
  // after start, then one tick this long after the previous ended. Not read
  // from the configuration; tests shorten them.
  int64_t getMaintenanceFirstTickMillis() const { return maintenanceFirstTickMillis_; }
  void setMaintenanceFirstTickMillis(int64_t v) { maintenanceFirstTickMillis_ = v; }
  int64_t getMaintenanceTickMillis() const { return maintenanceTickMillis_; }
  void setMaintenanceTickMillis(int64_t v) { maintenanceTickMillis_ = v; }

 private:
  int64_t watermarkCheckInterval_ = 0;
  EvictionPolicy evictionPolicy_ = EvictionPolicy::ACCESS;
  int64_t accessUpdateInterval_ = 0;
  int64_t healthProbeCheckInterval_ = 0;
  double highWatermark_ = 0;
  double lowWatermark_ = 0;
  bool enableCompaction_ = false;
  int32_t compactionPeriod_ = 0;
  int32_t compactionThreshold_ = 0;
  int32_t maintainPeriod_ = 0;
  YdoStringListPtr dataDirs_ = std::make_shared<YdoStringList>();
  YcsCapacityListPtr capacities_ = std::make_shared<YcsCapacityList>();
  YdoStringListPtr volumeTypes_ = std::make_shared<YdoStringList>();
  int64_t ramCacheSize_ = 0;
  int64_t sliceletTtlSeconds_ = 0;
  int32_t flushSliceletThreads_ = 0;
  bool sliceletRejectEnabled_ = false;
  int32_t sliceletRejectThreshold_ = 0;
  int64_t sliceletRamCacheSize_ = 0;
  int64_t maxPendingFlushSliceletSize_ = 0;
  int32_t restoreThreads_ = 0;
  bool standAlone_ = false;
  int64_t maintenanceFirstTickMillis_ = 60000;
  int64_t maintenanceTickMillis_ = 1000;
};

using YcsCacheStoreConfPtr = std::shared_ptr<YcsCacheStoreConf>;
