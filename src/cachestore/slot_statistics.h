// Slots and bytes in use in one partition, admitting or refusing new
// containers against the partition's high-watermark capacity.
#pragma once

#include <absl/base/thread_annotations.h>
#include "common/mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "common/str_util.h"

class YcsSlotStatistics {
 public:
  // Measures the data directory's disk usage once.
  YcsSlotStatistics(YdoStringPtr dataDir, int64_t capacity, double highWatermark, double lowWatermark);

  void addSlots(int type, int32_t count, int64_t size);
  // False (nothing changed) when the accounted size or the measured disk
  // usage plus size would pass the maximum capacity.
  [[nodiscard]] bool tryAddSlots(int type, int32_t count, int64_t size);
  void decreaseSlots(int type, int32_t count, int64_t size);
  // Waits at most `waitMillis` until the accounted size plus `size` fits
  // the maximum capacity; whether it does.
  [[nodiscard]] bool waitForRoom(int64_t size, int64_t waitMillis);
  // Bytes of temp containers not registered yet: false (nothing changed)
  // when the accounted size, the bytes reserved so far and `size` would
  // pass the maximum capacity (or the measured disk usage with them).
  // Registrations are not refused for reservations: a container's bytes
  // stay reserved until it is registered or removed.
  [[nodiscard]] bool tryReserve(int64_t size);
  void unreserve(int64_t size);
  int64_t getReserved() const { return reserved_.load(std::memory_order_relaxed); }
  // Whether `size` more fit the maximum capacity beside the accounted size
  // and the measured disk usage, whatever is reserved.
  bool fitsBesideUse(int64_t size);
  int64_t getUsedCapacity();
  int64_t getCurrentSize() const { return size_.load(std::memory_order_relaxed); }
  std::vector<int64_t> getSlotsCount() const;
  int64_t getMaxCapacity() const { return maxCapacity_; }
  int64_t getMinCapacity() const { return minCapacity_; }
  // Measures the data directory without its temp containers ("tmp").
  int64_t updateDiskUsage();
  int64_t getDiskUsage(int32_t& measuredAt) const;

 private:
  friend class YcsTestPeer;  // tests set the last measurement

  const YdoStringPtr dataDir_;
  const int64_t maxCapacity_;
  const int64_t minCapacity_;
  YcomMutex mu_;
  // Told of every decrease.
  std::condition_variable decreased_;
  // Written under mu_; the relaxed reads of the getters may lag.
  std::atomic<int64_t> slots_[3] = {0, 0, 0};
  std::atomic<int64_t> size_{0};
  std::atomic<int64_t> reserved_{0};
  std::atomic<int64_t> diskUsage_{0};
  std::atomic<int32_t> measuredAt_{0};
};
