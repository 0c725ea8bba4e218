// What the cache store, its partitions and the storage timer feed into the
// storage service's metrics. Implemented by the storage service's registry;
// every operation does nothing (getters answer 0) while metrics are off.
#pragma once

#include <cstdint>
#include <vector>

#include "metrics/metrics_system.h"

// A purely abstract interface: a registry has to override every operation below before it can be
// instantiated. The add operations take an increment, while the set operations take the whole
// current value, so mixing them up would count a value twice or lose earlier amounts.
class YcsCacheStoreMetricsSystem : public YfsxMetricsSystem {
 public:
  ~YcsCacheStoreMetricsSystem() override = default;

  // Size and time of a read are reported together in one call but are read back through two
  // separate getters.
  virtual void addCacheReadDiskMetrics(int64_t bytes, int64_t micros) = 0;
  virtual int64_t getCacheReadDiskSize() const = 0;
  virtual int64_t getCacheReadDiskTime() const = 0;
  virtual void addCacheReadMemMetrics(int64_t bytes, int64_t micros) = 0;
  virtual int64_t getCacheReadMemSize() const = 0;
  virtual int64_t getCacheReadMemTime() const = 0;
  virtual int64_t getCacheReadDiskFailureCount() const = 0;
  virtual void addCacheReadDiskFailureCount(int64_t n) = 0;
  virtual int64_t getCacheReadDiskMissCount() const = 0;
  virtual void addCacheReadDiskMissCount(int64_t n) = 0;
  virtual int64_t getCacheWriteDiskSize() const = 0;
  virtual void addCacheWriteDiskSize(int64_t bytes) = 0;
  virtual int64_t getCacheWriteDiskFailureCount() const = 0;
  // Spelled "Writer" where its getter says "Write"; an override must use this exact spelling.
  virtual void addCacheWriterDiskFailureCount(int64_t n) = 0;
  virtual int64_t getCacheWriteDiskUsageFullCount() const = 0;
  virtual void addCacheWriteDiskUsageFullCount(int64_t n) = 0;
  virtual int64_t getDiskCacheDeletedSize() const = 0;
  virtual void addDiskCacheDeletedSize(int64_t bytes) = 0;
  virtual int64_t getEarliestDiskCacheAccessTime() const = 0;
  virtual void setEarliestDiskCacheAccessTime(int64_t time) = 0;
  virtual int64_t getDiskEvictionCount() const = 0;
  // Takes no amount, so a caller that evicts several entries has to call it once for each.
  virtual void addDiskEvictionCount() = 0;
  virtual int64_t getCorruptedDiskCount() const = 0;
  // Takes the full count, not the newly found ones, so reporting the same state again does not
  // inflate it.
  virtual void setCorruptedDiskCount(int64_t count) = 0;
  virtual void setStsDiskCap(int64_t bytes) = 0;
  virtual void setStsMemCap(int64_t bytes) = 0;
  virtual void setStsUsedDiskCap(int64_t bytes) = 0;
  virtual void setStsUsedMemCap(int64_t bytes) = 0;
  virtual int64_t getStsDiskCap() const = 0;
  virtual int64_t getStsUsedDiskCap() const = 0;
  virtual int64_t getStsMemCap() const = 0;
  virtual int64_t getStsUsedMemCap() const = 0;
  virtual void addCompactionTimes() = 0;
  virtual int64_t getCompactionTimes() const = 0;
  // The slots passed here and to the two calls like it below are increments, unlike the totals
  // given to setCacheSlots.
  virtual void addCompact8MSlotCount(int64_t slots) = 0;
  virtual int64_t getCompact8MSlotCount() const = 0;
  virtual void addCompact4MSlotCount(int64_t slots) = 0;
  virtual int64_t getCompact4MSlotCount() const = 0;
  virtual void addCompact2MSlotCount(int64_t slots) = 0;
  virtual int64_t getCompact2MSlotCount() const = 0;
  // Slot counts of the 8 MiB, 4 MiB and 2 MiB containers, in this order;
  // missing entries count as 0.
  virtual void setCacheSlots(const std::vector<int64_t>& slots) = 0;
  // This getter and the next two read back what setCacheSlots stored: after {5, 3} they answer 5,
  // 3 and 0.
  virtual int64_t getCache8MSlot() const = 0;
  virtual int64_t getCache4MSlot() const = 0;
  virtual int64_t getCache2MSlot() const = 0;
  virtual void setCacheBlockDiskSize(int64_t bytes) = 0;
  virtual int64_t getCacheBlockDiskSize() const = 0;
  virtual void setCacheSliceDiskSize(int64_t bytes) = 0;
  virtual int64_t getCacheSliceDiskSize() const = 0;
};
