// The maintenance thread of a partition: disk usage, redundant replicas
// and compaction; and the access diagnosis of a start.
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <ctime>

#include "cachestore/details/partition_impl.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "common/timer.h"
#include "inode/util.h"

namespace {

constexpr int64_t kStaleUsageSeconds = 600;
constexpr int64_t kCloseUsageSeconds = 60;
// This is 2^31, in the same unit as the capacity and usage it is compared with.
constexpr int64_t kUsageHeadroom = 2147483648;

}  // namespace

// Staleness is tested first and wins whatever the headroom. Both limits are strict: measured at
// 1000 with little headroom left, the answer is kNo at 1060, kCloseToHighWatermark at 1061 and
// kStale from 1601 on. A measuring time of 0 counts as stale for any present-day clock.
YcsDiskUsageDue ycsDiskUsageDue(int64_t nowSeconds, int64_t measuredAtSeconds, int64_t maxCapacity,
                                int64_t usage) {
  const int64_t age = nowSeconds - measuredAtSeconds;
  if (age > kStaleUsageSeconds) return YcsDiskUsageDue::kStale;
  if (maxCapacity - usage < kUsageHeadroom && age > kCloseUsageSeconds) {
    return YcsDiskUsageDue::kCloseToHighWatermark;
  }
  return YcsDiskUsageDue::kNo;
}

// The thread's lambda uses this, so it has to be joined before the members go away. Destroying a
// std::thread that is still joinable would also end the process.
YcsPartition::Impl::~Impl() { stopMaintenance(); }

// Calling this while the thread exists does nothing. The flag is cleared before the thread is
// created, since after an earlier stop the new thread would otherwise see it set and leave at
// once.
void YcsPartition::Impl::startMaintenance() {
  YcomMutexLock lock(maintenanceMu_);
  if (maintenanceThread_.joinable()) return;
  stopping_.store(false, std::memory_order_release);
  maintenanceThread_ = std::thread([this] {
    YcomUtil::setThreadName("StsPartMaint");
    int64_t waitMs = conf_.maintenanceFirstTickMillis;
    while (true) {
      {
        YcomMutexLock waitLock(wakeMu_);
        // The predicate ends the wait at once if the stop came before it began, and ignores
        // spurious wake-ups. The delay runs from the end of the previous schedule(), so a long
        // pass pushes the next tick back instead of letting ticks pile up.
        wakeUp_.wait_for(waitLock.native(), std::chrono::milliseconds(std::max<int64_t>(waitMs, 0)),
                         [this] { return stopping(); });
      }
      if (stopping()) break;
      schedule();
      waitMs = conf_.maintenanceTickMillis;
    }
  });
}

// The flag is set under wakeMu_ so that it cannot change between the waiter's check and its sleep;
// the notification would then be lost and the join could last a whole tick. maintenanceMu_ is held
// during the join, so nothing run by the maintenance thread may call start or stop.
void YcsPartition::Impl::stopMaintenance() {
  YcomMutexLock lock(maintenanceMu_);
  {
    YcomMutexLock waitLock(wakeMu_);
    stopping_.store(true, std::memory_order_release);
  }
  wakeUp_.notify_all();
  if (maintenanceThread_.joinable()) maintenanceThread_.join();
}

void YcsPartition::Impl::schedule() {
  updateDiskUsage();
  if (!stopping() && !knownRedundant_.empty()) clearKnownRedundantReplica();
  // Periods are counted in ticks, so minutes * 60 matches real minutes only when a tick lasts 1000
  // ms: a period of 10 then means 600 ticks. The counter is reset after the scan, even one cut
  // short by a stop.
  if (!stopping() && ++maintenanceTicks_ >= conf_.maintenanceScanPeriodMinutes * 60) {
    scanRedundantReplica();
    maintenanceTicks_ = 0;
  }
  // The compaction counter moves only while compaction is enabled, and a period below 1 is raised
  // to 1, which makes 60 ticks the shortest interval.
  if (!stopping() && conf_.compactionEnabled &&
      ++compactionTicks_ >= std::max<int64_t>(conf_.compactionPeriodMinutes, 1) * 60) {
    compaction();
    compactionTicks_ = 0;
  }
}

void YcsPartition::Impl::updateDiskUsage() {
  int32_t measuredAt = 0;
  const int64_t usage = stats_->getDiskUsage(measuredAt);
  // Measured outside the statements: their operands are not evaluated
  // when info lines are off.
  switch (ycsDiskUsageDue(::time(nullptr), measuredAt, stats_->getMaxCapacity(), usage)) {
    case YcsDiskUsageDue::kStale: {
      const int64_t updated = stats_->updateDiskUsage();
      LOG(INFO) << prefix() << "Update disk usage " << updated << " for last update time exceeds 10min";
      break;
    }
    case YcsDiskUsageDue::kCloseToHighWatermark: {
      const int64_t updated = stats_->updateDiskUsage();
      LOG(INFO) << prefix() << "Update disk usage " << updated << " for close to high watermark";
      break;
    }
    case YcsDiskUsageDue::kNo:
      break;
  }
}

// Adds up slot sizes per filelet while walking the records, and reports a filelet once the next
// one begins. This needs the records of one filelet to be adjacent. With slots of 4096 and keys
// for a-0, a-1 and b-0, seeing b-0 reports a with 8192, and the call after the walk reports b with
// 4096.
void YcsPartition::Impl::accessDiagnosis() {
  LOG(INFO) << prefix() << "Start scanning all blocklets for blocklet access diagnosis";
  YcomMutexLock lock(diagnosisMu_);
  CommonTimer timer;
  int64_t records = 0;
  YdoStringPtr previous;
  int64_t size = 0;
  // A filelet without a row counts as read when its data was last
  // written: the latest time of its containers (now when none is known).
  int64_t written = -1;
  // Remembers each container's time, because many slots can share a container and its file then
  // needs to be asked only once.
  absl::flat_hash_map<int64_t, int64_t> containerTimes;
  auto containerTime = [&](int64_t containerId) {
    auto [it, inserted] = containerTimes.try_emplace(containerId, -1);
    if (inserted) it->second = volume_->modifiedMillis(containerPath(containerId));
    return it->second;
  };
  forEachRecord(*db_, YdoStrUtil::toPtr(ycs::kBlockletKeyPrefix),
                [&](const YdoStringPtr& key, const YdoStringPtr& value) {
                  ++records;
                  if (!value) return;
                  auto entries = parseBlockletIndex(key, value);
                  if (!entries) return;
                  const int type = (*entries)[0]->getContainerType();
                  // Pinned blocklets have no access row, so eviction never picks them.
                  if ((*entries)[0]->getState() == YfsxBlockletState_PINNED) return;
                  YdoStringPtr filelet = YfsxUtil::blockletId2BlobId(ycs::getBlockletId(key));
                  if (!filelet || !isValidContainerType(type)) return;
                  if (previous && *previous != *filelet) {
                    if (access_) access_->fixAccessInfo(previous, size, written);
                    size = 0;
                    written = -1;
                  }
                  previous = filelet;
                  size += SLOT_SIZE[type];
                  written = std::max(written, containerTime((*entries)[0]->getContainerId()));
                });
  // No later record closes the last filelet, so it is reported here. previous is still null when
  // no record qualified.
  if (previous && access_) access_->fixAccessInfo(previous, size, written);
  LOG(INFO) << prefix() << "Finished blocklet access diagnosis with total blocklet number "
            << records << ", dur " << timer.elapsed2();
}

// Ids that still cannot be cleaned are queued again by cleanRedundantReplica. Ids not reached
// because of a stop have left the queue, but their records still name several entries, so
// scanRedundantReplica can find them again.
void YcsPartition::Impl::clearKnownRedundantReplica() {
  std::vector<YdoStringPtr> ids;
  if (!knownRedundant_.tryPopMore(ids)) return;
  LOG(INFO) << prefix() << "Start to clear redundant replicas, total blocklet number "
            << ids.size();
  for (const auto& id : ids) {
    if (stopping()) return;
    cleanRedundantReplica(id, true);
  }
}

void YcsPartition::Impl::scanRedundantReplica() {
  LOG(INFO) << prefix() << "Start to scan all blocklets for maintainence";
  CommonTimer timer;
  int64_t records = 0;
  const YdoStringPtr prefixKey = YdoStrUtil::toPtr(ycs::kBlockletKeyPrefix);
  auto page = [&](const YdoStringList& keys, const YdoStringList& values) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (stopping()) return false;
      ++records;
      if (!values[i]) continue;
      auto entries = parseBlockletIndex(keys[i], values[i]);
      if (!entries || entries->size() == 1) continue;
      // The page only nominates; the cleanup reads again under the lock.
      cleanRedundantReplica(ycs::getBlockletId(keys[i]), false);
    }
    return true;
  };
  if (!scanPages(prefixKey, page)) return;
  LOG(INFO) << prefix()
            << "Finished scanning all blocklets for maintainence with total blocklet number "
            << records << ", dur " << timer.elapsed2();
}

// Keeps entry 0 and drops each later entry that has no reader and whose container can be locked.
// With entries in containers 1, 2 and 3, where 2 is being read and 3 is free, the stored record
// becomes 1 and 2, the slot in 3 is freed, and the id is queued for another try.
void YcsPartition::Impl::cleanRedundantReplica(const YdoStringPtr& blockletId, bool reuseLocks) {
  auto fileletLock = fileletLockOf(blockletId, nullptr);
  if (!fileletLock) return;
  ContainerLocks locks;
  IndexEntries released;
  {
    YcomGuardLock guard(fileletLock);
    YdoStringPtr key = ycs::getBlockletIdKey(blockletId);
    YdoStringPtr value;
    if (db_->get(key, value) != 0 || !value) return;
    auto entries = parseBlockletIndex(key, value);
    if (!entries || entries->size() == 1) return;
    bool retry = false;
    auto kept = std::make_shared<IndexEntries>();
    kept->push_back((*entries)[0]);
    for (size_t i = 1; i < entries->size(); ++i) {
      const auto& entry = (*entries)[i];
      const int type = entry->getContainerType();
      const int64_t containerId = entry->getContainerId();
      // The type is checked first because it indexes SLOT_SIZE. The lease answer holds while the
      // filelet lock is held, since lookupLease takes its leases for this blocklet under that same
      // lock.
      bool stays = !isValidContainerType(type) ||
                   leases_.contains(containerId, entry->getIndex() * SLOT_SIZE[type]);
      // With reuseLocks, a container already locked for an earlier entry is not asked for again;
      // without it every entry asks anew. An entry whose container lock is not granted stays in
      // the record.
      if (!stays && !(reuseLocks && locks.contains(containerId))) {
        auto lock = acquireContainerLock(containerId);
        if (lock) {
          locks.emplace(containerId, std::move(lock));
        } else {
          stays = true;
        }
      }
      if (stays) {
        // A slot in use or a busy container may be free later, so it is worth a retry. An invalid
        // type would be kept again each time, so it does not queue the id by itself.
        retry = retry || isValidContainerType(type);
        kept->push_back(entry);
      } else {
        released.push_back(entry);
      }
    }
    YfsxBlockletIndexInfoListProto list;
    list.setBlockletIndexInfos(kept);
    // Slots the stored record still names are never freed: tried again.
    if (!released.empty() && !db_->put(key, list.encode())) {
      LOG(WARNING) << prefix() << "Failed to store the record of blocklet " << *blockletId
                   << " without its redundant replicas";
      released.clear();
      retry = true;
    }
    if (retry) knownRedundant_.push(blockletId);
  }
  // The filelet lock is released by now, but the stored record no longer names these slots, and
  // the container locks gathered above are held until the function returns.
  for (const auto& entry : released) {
    LOG(INFO) << prefix() << "Remove container " << entry->getContainerId() << ", slot index "
              << static_cast<int>(entry->getIndex()) << " for redundant replica of blocklet "
              << *blockletId;
    if (deallocateContainerSlot(entry->getContainerId(), entry->getIndex(), entry->getLength()) != 0) {
      LOG(ERROR) << prefix() << "Slot " << static_cast<int>(entry->getIndex()) << " of container "
                 << entry->getContainerId() << " was not released";
    }
  }
  if (!released.empty()) {
    LOG(INFO) << prefix() << "Removed " << released.size() << " redundant replicas for "
              << *blockletId;
  }
}
