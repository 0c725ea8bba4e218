// The read lease of one container slot, handed to short-circuit readers.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "common/str_util.h"

class YfsxReadBlockletLockProto;

class YfsxReadingSlot {
 public:
  static constexpr int64_t kLeaseTimeMs = 1200000;
  static constexpr int64_t kEvictionTimeMs = 1800000;

  YfsxReadingSlot(uint64_t id, int64_t acquireTimeMs, int64_t containerId, YdoStringPtr containerPath,
                  int32_t partitionId, int64_t offset, int64_t size)
      : id_(id),
        acquireTime_(acquireTimeMs),
        containerId_(containerId),
        containerPath_(std::move(containerPath)),
        partitionId_(partitionId),
        offset_(offset),
        size_(size) {}
  // From a client's token; absent fields give 0 and a null path.
  explicit YfsxReadingSlot(YfsxReadBlockletLockProto& proto);

  uint64_t getId() const { return id_; }
  int64_t getAcquireTime() const { return acquireTime_; }
  int64_t getContainerId() const { return containerId_; }
  const YdoStringPtr& getContainerPath() const { return containerPath_; }
  int32_t getPartitionId() const { return partitionId_; }
  int64_t getOffset() const { return offset_; }
  int64_t getSize() const { return size_; }
  int64_t getLeaseTime() const { return kLeaseTimeMs; }
  int64_t getEvictionTime() const { return kEvictionTimeMs; }

  // More than the eviction time since acquisition, compared unsigned, so an
  // acquire time ahead of the clock counts as expired too.
  bool evictionTimeout(int64_t nowMs) const {
    return static_cast<uint64_t>(nowMs - acquireTime_) > static_cast<uint64_t>(kEvictionTimeMs);
  }
  bool evictionTimeout() const;

  // "ContainerSlotInfo [ uid .. path .. containerId .. offset .. size .. ]"
  // ("<null>" for a missing path); no partition id, no time.
  std::string toString() const;
  // The wire token: all seven fields (values equal to their default are
  // not stored).
  std::shared_ptr<YfsxReadBlockletLockProto> toProto() const;
  YdoStringPtr encode() const;

 private:
  uint64_t id_;
  int64_t acquireTime_;
  int64_t containerId_;
  YdoStringPtr containerPath_;
  int32_t partitionId_;
  int64_t offset_;
  int64_t size_;
};

std::ostream& operator<<(std::ostream& os, const YfsxReadingSlot& slot);

using YfsxReadingSlotPtr = std::shared_ptr<YfsxReadingSlot>;

// Outcome of a read-lease lookup that must not wait (tryGetBlockletIndexing).
enum class YcsLeaseLookup {
  kFound,
  kNotFound,
  // The lookup would have waited: for the blocklet's filelet lock (held by
  // compaction, deletion or a state change) or for its index record from
  // disk. Nothing was taken; look again where waiting is allowed.
  kWouldWait,
};

// The read leases of one partition, in 10 stripes by container id. Pure
// bookkeeping: never blocks a reader, never expires leases on a timer.
class YcsReadLockManager {
 public:
  YcsReadLockManager();
  ~YcsReadLockManager();
  YcsReadLockManager(const YcsReadLockManager&) = delete;
  YcsReadLockManager& operator=(const YcsReadLockManager&) = delete;

  YfsxReadingSlotPtr acquireLock(int64_t containerId, const YdoStringPtr& containerPath, int32_t partitionId,
                                 int64_t slotOffset, int64_t length);
  // A slot or lock id not held is ignored.
  void releaseLock(int64_t containerId, int64_t slotOffset, uint64_t lockId);
  // True while a lease younger than the eviction time remains; older ones
  // are dropped on the way.
  bool contains(int64_t containerId, int64_t slotOffset);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
