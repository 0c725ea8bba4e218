/*
 * Tracks which container slots are being read, as leases that carry a random id and an acquire
 * time. acquireLock adds a lease under the slot's key, releaseLock takes one away by id, and
 * contains says whether a slot still has a lease that has not timed out. Slots are spread over ten
 * stripes by container id, each with its own mutex, so readers of containers in different stripes
 * do not wait for each other. A slot can hold several leases at once, and it leaves its map when
 * releaseLock or contains finds none left.
 */
#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include <array>

#include "cachestore/reading_slot.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/secure_random.h"
#include "common/timer.h"
#include "wire/yfsx_storage_request_proto.h"

// Judges the lease at the current time; contains uses the overload with a time so that one clock
// reading serves a whole slot.
bool YfsxReadingSlot::evictionTimeout() const { return evictionTimeout(currentTimeMillis()); }

std::string YfsxReadingSlot::toString() const {
  return "ContainerSlotInfo [ uid " + std::to_string(id_) + " path " + YdoStrUtil::toPrint(containerPath_) +
         " containerId " + std::to_string(containerId_) + " offset " + std::to_string(offset_) + " size " +
         std::to_string(size_) + " ]";
}

YfsxReadingSlot::YfsxReadingSlot(YfsxReadBlockletLockProto& proto)
    : YfsxReadingSlot(proto.getId(), proto.getTimestamp(), proto.getContainerId(), proto.getContainerPath(),
                      proto.getPartitionId(), proto.getOffset(), proto.getSize()) {}

// Counterpart of the constructor that takes a proto: acquireTime_ travels as the timestamp, so a
// lease rebuilt from the message keeps its age instead of starting afresh.
std::shared_ptr<YfsxReadBlockletLockProto> YfsxReadingSlot::toProto() const {
  auto proto = std::make_shared<YfsxReadBlockletLockProto>();
  proto->setContainerId(containerId_);
  proto->setContainerPath(containerPath_);
  proto->setPartitionId(partitionId_);
  proto->setOffset(offset_);
  proto->setSize(size_);
  proto->setId(id_);
  proto->setTimestamp(acquireTime_);
  return proto;
}

YdoStringPtr YfsxReadingSlot::encode() const { return toProto()->encode(); }

std::ostream& operator<<(std::ostream& os, const YfsxReadingSlot& slot) { return os << slot.toString(); }

class YcsReadLockManager::Impl {
 public:
  // Containers whose ids are equal modulo this number share a stripe and so a mutex.
  static constexpr int kStripes = 10;
  using Leases = absl::flat_hash_map<uint64_t, YfsxReadingSlotPtr>;

  // A plain annotated mutex: every lookup takes a stripe twice, and
  // absl::Mutex may route each acquisition through its process-wide
  // deadlock bookkeeping.
  struct Stripe {
    // Guards both the outer map and the lease maps inside it, so a lease map may only be touched
    // while this is held.
    YcomMutex mu;
    absl::flat_hash_map<std::string, Leases> slots ABSL_GUARDED_BY(mu);
  };

  // The dash keeps pairs apart that would otherwise run together: container 1 at offset 23 gives
  // "1-23", container 12 at offset 3 gives "12-3".
  static std::string slotKey(int64_t containerId, int64_t offset) {
    return std::to_string(containerId) + "-" + std::to_string(offset);
  }
  // Ids come from clients' tokens too, negative ones included.
  Stripe& stripeOf(int64_t containerId) {
    // The cast keeps the index in range: -1 becomes 18446744073709551615, which leaves 5, whereas
    // a signed remainder would be -1 and lie outside the array. Container 12 goes to stripe 2.
    return stripes_[static_cast<uint64_t>(containerId) % kStripes];
  }

  std::array<Stripe, kStripes> stripes_;
};

YcsReadLockManager::YcsReadLockManager() : impl_(std::make_unique<Impl>()) {}
YcsReadLockManager::~YcsReadLockManager() = default;

YfsxReadingSlotPtr YcsReadLockManager::acquireLock(int64_t containerId, const YdoStringPtr& containerPath,
                                                   int32_t partitionId, int64_t slotOffset, int64_t length) {
  CommonTimer timer;
  std::string key = Impl::slotKey(containerId, slotOffset);
  auto lease = std::make_shared<YfsxReadingSlot>(ycomSecureRandomUint64(), currentTimeMillis(), containerId,
                                                 containerPath, partitionId, slotOffset, length);
  // The map of a slot's first lease is built before the stripe is locked,
  // so the usual case allocates nothing inside the critical section.
  Impl::Leases fresh;
  fresh.emplace(lease->getId(), lease);
  size_t count = 0;
  Impl::Stripe& stripe = impl_->stripeOf(containerId);
  {
    YcomMutexLock lock(stripe.mu);
    // When the slot already exists, try_emplace leaves `fresh` unused and the lease joins the
    // existing map on the next line. `fresh` is declared outside this block, so it is destroyed
    // after the mutex is released.
    auto [it, inserted] = stripe.slots.try_emplace(std::move(key), std::move(fresh));
    if (!inserted) it->second[lease->getId()] = lease;
    count = it->second.size();
  }
  VLOG(99) << "Acquired reading lock for container " << containerId << ", slot offset " << slotOffset << ", id "
           << lease->getId() << ", current lock number " << count << ", time taken " << timer.elapsed2();
  return lease;
}

// Releasing an unknown slot or id changes nothing, so a lease that contains has already purged can
// still be released.
void YcsReadLockManager::releaseLock(int64_t containerId, int64_t slotOffset, uint64_t lockId) {
  CommonTimer timer;
  std::string key = Impl::slotKey(containerId, slotOffset);
  size_t count = 0;
  Impl::Stripe& stripe = impl_->stripeOf(containerId);
  {
    YcomMutexLock lock(stripe.mu);
    auto it = stripe.slots.find(key);
    if (it != stripe.slots.end()) {
      it->second.erase(lockId);
      count = it->second.size();
      // Erasing empty slots keeps the map from growing with each slot ever read.
      if (count == 0) stripe.slots.erase(it);
    }
  }
  VLOG(99) << "Released reading lock for container " << containerId << ", slot offset " << slotOffset << ", id "
           << lockId << ", current lock number " << count << ", time taken " << timer.elapsed2();
}

// Besides answering, this is where timed-out leases are purged, so a reader that never releases
// does not hold its slot for good. acquireLock and releaseLock do not look at a lease's age.
bool YcsReadLockManager::contains(int64_t containerId, int64_t slotOffset) {
  CommonTimer timer;
  std::string key = Impl::slotKey(containerId, slotOffset);
  int64_t now = currentTimeMillis();
  size_t count = 0;
  Impl::Stripe& stripe = impl_->stripeOf(containerId);
  {
    YcomMutexLock lock(stripe.mu);
    auto it = stripe.slots.find(key);
    if (it != stripe.slots.end()) {
      // Only the inner map changes here, so `it` stays valid for the erase that follows.
      absl::erase_if(it->second, [now](const auto& kv) { return kv.second->evictionTimeout(now); });
      count = it->second.size();
      if (count == 0) stripe.slots.erase(it);
    }
  }
  if (count > 0) {
    LOG(INFO) << "Remaining lock number is " << count << " for container " << containerId << ", slot offset "
              << slotOffset << ", time taken " << timer.elapsed2();
  } else {
    VLOG(99) << "Remaining lock number is " << count << " for container " << containerId << ", slot offset "
             << slotOffset << ", time taken " << timer.elapsed2();
  }
  return count > 0;
}
