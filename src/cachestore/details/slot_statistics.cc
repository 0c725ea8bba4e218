/*
 * Tracks how much of a data directory's capacity is taken, by registered slots, by reservations
 * and by measured disk usage. Callers add or reserve before using space and give it back
 * afterwards, which wakes those waiting for room. Changes to slots and reservations happen under
 * one mutex, so a check and its update act as one step; the atomics let some getters read without
 * it.
 */
#include "cachestore/slot_statistics.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "cachestore/partition_records.h"
#include "common/file_util.h"

YcsSlotStatistics::YcsSlotStatistics(YdoStringPtr dataDir, int64_t capacity, double highWatermark,
                                     double lowWatermark)
    : dataDir_(std::move(dataDir)),
      maxCapacity_(static_cast<int64_t>(static_cast<double>(capacity) * highWatermark)),
      minCapacity_(static_cast<int64_t>(static_cast<double>(capacity) * lowWatermark)) {
  updateDiskUsage();
}

void YcsSlotStatistics::addSlots(int type, int32_t count, int64_t size) {
  if (!isValidContainerType(type)) return;
  YcomMutexLock lock(mu_);
  slots_[type].fetch_add(count, std::memory_order_relaxed);
  size_.fetch_add(size, std::memory_order_relaxed);
}

bool YcsSlotStatistics::tryAddSlots(int type, int32_t count, int64_t size) {
  if (!isValidContainerType(type)) return false;
  YcomMutexLock lock(mu_);
  // Registered size and disk usage are each tested alone, not summed. With a maximum of 900, 500
  // registered and 700 on disk, 150 more fits and 250 does not. Reservations are not considered
  // here.
  if (maxCapacity_ < size_.load(std::memory_order_relaxed) + size ||
      maxCapacity_ < diskUsage_.load(std::memory_order_relaxed) + size) {
    return false;
  }
  slots_[type].fetch_add(count, std::memory_order_relaxed);
  size_.fetch_add(size, std::memory_order_relaxed);
  return true;
}

void YcsSlotStatistics::decreaseSlots(int type, int32_t count, int64_t size) {
  if (!isValidContainerType(type)) return;
  {
    YcomMutexLock lock(mu_);
    slots_[type].fetch_sub(count, std::memory_order_relaxed);
    size_.fetch_sub(size, std::memory_order_relaxed);
  }
  decreased_.notify_all();
}

bool YcsSlotStatistics::waitForRoom(int64_t size, int64_t waitMillis) {
  YcomMutexLock lock(mu_);
  // True takes nothing: the room may be gone once the lock is released, and disk usage is not
  // checked, so the caller still has to add or reserve. A negative wait counts as 0 and tests
  // once.
  return decreased_.wait_for(lock.native(), std::chrono::milliseconds(std::max<int64_t>(waitMillis, 0)), [&] {
    return size_.load(std::memory_order_relaxed) + size <= maxCapacity_;
  });
}

bool YcsSlotStatistics::tryReserve(int64_t size) {
  YcomMutexLock lock(mu_);
  // Includes earlier reservations, so with a maximum of 100, 50 registered and 30 reserved, 20
  // more fits and 21 does not.
  const int64_t reserved = reserved_.load(std::memory_order_relaxed) + size;
  if (maxCapacity_ < size_.load(std::memory_order_relaxed) + reserved ||
      maxCapacity_ < diskUsage_.load(std::memory_order_relaxed) + reserved) {
    return false;
  }
  reserved_.store(reserved, std::memory_order_relaxed);
  return true;
}

// Takes nothing and leaves reservations out of the sum, unlike tryReserve.
bool YcsSlotStatistics::fitsBesideUse(int64_t size) {
  YcomMutexLock lock(mu_);
  return size_.load(std::memory_order_relaxed) + size <= maxCapacity_ &&
         diskUsage_.load(std::memory_order_relaxed) + size <= maxCapacity_;
}

void YcsSlotStatistics::unreserve(int64_t size) {
  {
    YcomMutexLock lock(mu_);
    reserved_.fetch_sub(size, std::memory_order_relaxed);
  }
  decreased_.notify_all();
}

int64_t YcsSlotStatistics::getUsedCapacity() {
  YcomMutexLock lock(mu_);
  return size_.load(std::memory_order_relaxed);
}

std::vector<int64_t> YcsSlotStatistics::getSlotsCount() const {
  // Read without the mutex, so the three counts may come from slightly different moments.
  return {slots_[0].load(std::memory_order_relaxed), slots_[1].load(std::memory_order_relaxed),
          slots_[2].load(std::memory_order_relaxed)};
}

int64_t YcsSlotStatistics::updateDiskUsage() {
  // Temp containers are not counted: each registration adds its own size.
  const int64_t usage =
      dataDir_ ? std::max<int64_t>(YcomFileUtil::directoryDiskUsage(dataDir_->c_str()) -
                                       YcomFileUtil::directoryDiskUsage((*dataDir_ + "/tmp").c_str()),
                                   0)
               : 0;
  // Stored without the mutex; a check running at the same time sees either the old or the new
  // usage.
  diskUsage_.store(usage, std::memory_order_relaxed);
  measuredAt_.store(static_cast<int32_t>(::time(nullptr)), std::memory_order_relaxed);
  return usage;
}

int64_t YcsSlotStatistics::getDiskUsage(int32_t& measuredAt) const {
  measuredAt = measuredAt_.load(std::memory_order_relaxed);
  return diskUsage_.load(std::memory_order_relaxed);
}
