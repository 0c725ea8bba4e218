// The storage service's metrics registry: the cache-store counters and
// gauges under the prefix "yelvofsx_sts", and the client-read gauges under
// "yelvofsx_sts_report" whose increments the heartbeat to the namespace
// service carries (report keys "yelvofsx_node_client_" + name).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/bvar_variables.h"
#include "metrics/cache_store_metrics_system.h"

class YfsxStsMetricsSystem : public YcsCacheStoreMetricsSystem {
 public:
  static constexpr const char* kPrefix = "yelvofsx_sts";
  static constexpr const char* kReportKeyPrefix = "yelvofsx_node_client_";
  static constexpr size_t kReportCount = 12;

  YfsxStsMetricsSystem();
  ~YfsxStsMetricsSystem() override;

  // Stores the switch. Off: exposes nothing, false. On: exposes every
  // variable with value 0, true. Called once, before any feeder runs.
  bool initMetrics(bool enable) override;
  bool enableMetrics() const { return enable_; }
  // The storage service sends no report of its own: null.
  YdoStringPtr reportMetrics() override { return nullptr; }
  // Sets each report gauge from the clients' delta map (0 when missing).
  bool updateReportMetrics();
  // {"yelvofsx_node_client_<name>": increment, ...} for the report gauges
  // that changed since the last successful heartbeat; "{}" when none did.
  YdoStringPtr reportJsonIncrementMetricsDuringHeartBeatCall() override;

  void addCacheReadDiskMetrics(int64_t bytes, int64_t micros) override;
  int64_t getCacheReadDiskSize() const override { return get(cacheReadDiskSize_); }
  int64_t getCacheReadDiskTime() const override { return get(cacheReadDiskTime_); }
  void addCacheReadMemMetrics(int64_t bytes, int64_t micros) override;
  int64_t getCacheReadMemSize() const override { return get(cacheReadMemSize_); }
  int64_t getCacheReadMemTime() const override { return get(cacheReadMemTime_); }
  int64_t getCacheReadDiskFailureCount() const override { return get(cacheReadDiskFailure_); }
  void addCacheReadDiskFailureCount(int64_t n) override { add(cacheReadDiskFailure_, n); }
  int64_t getCacheReadDiskMissCount() const override { return get(cacheReadDiskMiss_); }
  void addCacheReadDiskMissCount(int64_t n) override { add(cacheReadDiskMiss_, n); }
  int64_t getCacheWriteDiskSize() const override { return get(cacheWriteDiskSize_); }
  void addCacheWriteDiskSize(int64_t bytes) override { add(cacheWriteDiskSize_, bytes); }
  int64_t getCacheWriteDiskFailureCount() const override { return get(cacheWriteDiskFailure_); }
  void addCacheWriterDiskFailureCount(int64_t n) override { add(cacheWriteDiskFailure_, n); }
  int64_t getCacheWriteDiskUsageFullCount() const override { return get(cacheWriteDiskFull_); }
  void addCacheWriteDiskUsageFullCount(int64_t n) override { add(cacheWriteDiskFull_, n); }
  int64_t getDiskCacheDeletedSize() const override { return get(diskCacheDeletedSize_); }
  void addDiskCacheDeletedSize(int64_t bytes) override { add(diskCacheDeletedSize_, bytes); }
  int64_t getEarliestDiskCacheAccessTime() const override { return get(earliestAccessTime_); }
  void setEarliestDiskCacheAccessTime(int64_t time) override { set(earliestAccessTime_, time); }
  int64_t getDiskEvictionCount() const override { return get(diskEvictionCount_); }
  void addDiskEvictionCount() override { add(diskEvictionCount_, 1); }
  int64_t getCorruptedDiskCount() const override { return get(corruptedDiskCount_); }
  void setCorruptedDiskCount(int64_t count) override { set(corruptedDiskCount_, count); }
  void setStsDiskCap(int64_t bytes) override { set(diskCap_, bytes); }
  void setStsMemCap(int64_t bytes) override { set(memCap_, bytes); }
  void setStsUsedDiskCap(int64_t bytes) override { set(usedDiskCap_, bytes); }
  void setStsUsedMemCap(int64_t bytes) override { set(usedMemCap_, bytes); }
  int64_t getStsDiskCap() const override { return get(diskCap_); }
  int64_t getStsUsedDiskCap() const override { return get(usedDiskCap_); }
  int64_t getStsMemCap() const override { return get(memCap_); }
  int64_t getStsUsedMemCap() const override { return get(usedMemCap_); }
  void addCompactionTimes() override { add(compactionTimes_, 1); }
  int64_t getCompactionTimes() const override { return get(compactionTimes_); }
  void addCompact8MSlotCount(int64_t slots) override { add(compact8M_, slots); }
  int64_t getCompact8MSlotCount() const override { return get(compact8M_); }
  void addCompact4MSlotCount(int64_t slots) override { add(compact4M_, slots); }
  int64_t getCompact4MSlotCount() const override { return get(compact4M_); }
  void addCompact2MSlotCount(int64_t slots) override { add(compact2M_, slots); }
  int64_t getCompact2MSlotCount() const override { return get(compact2M_); }
  void setCacheSlots(const std::vector<int64_t>& slots) override;
  int64_t getCache8MSlot() const override { return get(cache8MSlot_); }
  int64_t getCache4MSlot() const override { return get(cache4MSlot_); }
  int64_t getCache2MSlot() const override { return get(cache2MSlot_); }
  void setCacheBlockDiskSize(int64_t bytes) override { set(cacheBlockDiskSize_, bytes); }
  int64_t getCacheBlockDiskSize() const override { return get(cacheBlockDiskSize_); }
  void setCacheSliceDiskSize(int64_t bytes) override { set(cacheSliceDiskSize_, bytes); }
  int64_t getCacheSliceDiskSize() const override { return get(cacheSliceDiskSize_); }

  // Cache fill threads let go of while an under-storage call hangs: those
  // whose call has not returned, and how many were let go of in all.
  void setTaskletStuckThreads(int64_t threads) { set(taskletStuckThreads_, threads); }
  int64_t getTaskletStuckThreads() const { return get(taskletStuckThreads_); }
  void addTaskletStuckCount(int64_t n) { add(taskletStuckCount_, n); }
  int64_t getTaskletStuckCount() const { return get(taskletStuckCount_); }

  // Names of the report gauges, in report order ("local_read_bytes", ...).
  static const std::array<const char*, kReportCount>& reportNames();
  // Their HELP texts, in the same order.
  static const std::array<const char*, kReportCount>& reportHelp();
  int64_t getReportGauge(size_t index) const { return get(report_[index]); }

 private:
  void add(BvarAdder& v, int64_t n) {
    if (enable_) v << n;
  }
  void set(BvarStatus& v, int64_t n) {
    if (enable_) v.set_value(n);
  }
  int64_t get(const BvarAdder& v) const { return enable_ ? v.get().get_value() : 0; }
  int64_t get(const BvarStatus& v) const { return enable_ ? v.get().get_value() : 0; }

  BvarAdder cacheReadDiskSize_;
  BvarAdder cacheReadDiskTime_;
  BvarAdder cacheReadMemSize_;
  BvarAdder cacheReadMemTime_;
  BvarAdder cacheReadDiskFailure_;
  BvarAdder cacheReadDiskMiss_;
  BvarAdder cacheWriteDiskSize_;
  BvarAdder cacheWriteDiskFailure_;
  BvarAdder cacheWriteDiskFull_;
  BvarStatus cache8MSlot_;
  BvarStatus cache4MSlot_;
  BvarStatus cache2MSlot_;
  BvarStatus diskCap_;
  BvarStatus usedDiskCap_;
  BvarStatus memCap_;
  BvarStatus usedMemCap_;
  BvarStatus cacheSliceDiskSize_;
  BvarStatus cacheBlockDiskSize_;
  BvarAdder diskCacheDeletedSize_;
  BvarStatus earliestAccessTime_;
  BvarAdder diskEvictionCount_;
  BvarStatus corruptedDiskCount_;
  BvarAdder compactionTimes_;
  BvarAdder compact8M_;
  BvarAdder compact4M_;
  BvarAdder compact2M_;
  BvarStatus taskletStuckThreads_;
  BvarAdder taskletStuckCount_;
  std::array<BvarStatus, kReportCount> report_;
};
