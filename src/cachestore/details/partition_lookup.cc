// Lookup with read leases, pin state, and status reports.
#include <optional>

#include "cachestore/details/partition_impl.h"
#include "common/logging.h"
#include "inode/util.h"

YdoStringPtr YcsPartition::Impl::fileletIdOf(const YdoStringPtr& blockletId) {
  if (!blockletId || blockletId->rfind('-') == std::string::npos) return nullptr;
  return YfsxUtil::blockletId2BlobId(blockletId);
}

// Returns null when the id has no filelet, and then leaves *fileletId untouched. Callers treat
// that differently: lookupLease and updateBlockletState go on without a lock, while
// cleanRedundantReplica gives up.
std::shared_ptr<YcomExclusiveLock> YcsPartition::Impl::fileletLockOf(const YdoStringPtr& blockletId,
                                                                     YdoStringPtr* fileletId) {
  YdoStringPtr filelet = fileletIdOf(blockletId);
  if (!filelet) return nullptr;
  if (fileletId != nullptr) *fileletId = filelet;
  return fileletLocks_.getLock(filelet);
}

// The set iterates in ascending order, so two callers with overlapping sets ask for the shared ids
// in the same order, and neither ends up holding one the other waits for. The locks are held for
// as long as the returned vector lives.
YcsPartition::Impl::FileletGuards YcsPartition::Impl::lockFilelets(const std::set<std::string>& fileletIds) {
  FileletGuards guards;
  guards.reserve(fileletIds.size());
  for (const auto& f : fileletIds) {
    guards.push_back(std::make_unique<YcomGuardLock>(fileletLocks_.getLock(YdoStrUtil::toPtr(f))));
  }
  return guards;
}

// This read has a side effect: the record under key is deleted when value does not parse or names
// no entry. A non-null result holds at least one entry, so callers use element 0 without a size
// check.
YcsPartition::Impl::IndexEntriesPtr YcsPartition::Impl::parseBlockletIndex(const YdoStringPtr& key,
                                                                           const YdoStringPtr& value) {
  auto list = YfsxBlockletIndexInfoListProto::fromData(value);
  if (!list) {
    LOG(ERROR) << prefix() << "Failed to parse value for " << *key << ", remove this entry";
    // A record left behind is found, and removed, by the next lookup.
    (void)db_->rmkey(key);
    return nullptr;
  }
  auto entries = list->getBlockletIndexInfos();
  if (!entries || entries->empty()) {
    LOG(ERROR) << prefix() << "Blocklet index empty for " << *key << ", remove this entry";
    // As above.
    (void)db_->rmkey(key);
    return nullptr;
  }
  return entries;
}

YfsxReadingSlotPtr YcsPartition::Impl::getBlockletIndexing(const YdoStringPtr& blockletId,
                                                           YdoStringPtr* thumbnail) {
  YfsxReadingSlotPtr lease;
  // A lookup that may wait is found or not: the lease tells.
  (void)lookupLease(blockletId, /*noWait=*/false, lease, thumbnail);
  return lease;
}

// kWouldWait is returned only with noWait set: the filelet lock is busy, memory cannot answer, or
// the record is bad. lease and thumbnail are written only on the way to kFound. The filelet lock
// is held until return, so cleanRedundantReplica, which takes the same lock, cannot drop the entry
// between the read of the record and the taking of the lease.
YcsLeaseLookup YcsPartition::Impl::lookupLease(const YdoStringPtr& blockletId, bool noWait,
                                               YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail) {
  YdoStringPtr fileletId;
  auto lock = fileletLockOf(blockletId, &fileletId);
  // An id without "-" has no filelet and so no lock to take.
  std::optional<YcomGuardTryLock> tried;
  // Both guards live at function scope, so whichever one is filled keeps the lock past acquireLock
  // below. Inside the branch it would be released too early.
  std::optional<YcomGuardLock> guard;
  if (lock && noWait) {
    tried.emplace(lock);
    if (!tried->lockAcquired()) return YcsLeaseLookup::kWouldWait;
  } else if (lock) {
    guard.emplace(lock);
  }
  YdoStringPtr key = ycs::getBlockletIdKey(blockletId);
  YdoStringPtr value;
  int rc = 0;
  if (noWait) {
    // A false return means memory has no answer, not that the record is missing. Only rc and value
    // tell that, and they are checked below for both ways of reading.
    if (!db_->getFromMemory(key, value, rc)) return YcsLeaseLookup::kWouldWait;
  } else {
    rc = db_->get(key, value);
  }
  if (rc != 0 || !value) return YcsLeaseLookup::kNotFound;
  IndexEntriesPtr entries;
  if (noWait) {
    // A bad record is logged and removed by a lookup that may wait.
    auto list = YfsxBlockletIndexInfoListProto::fromData(value);
    entries = list ? list->getBlockletIndexInfos() : nullptr;
    if (!entries || entries->empty()) return YcsLeaseLookup::kWouldWait;
  } else {
    entries = parseBlockletIndex(key, value);
    if (!entries) return YcsLeaseLookup::kNotFound;
  }
  // Readers are served from entry 0 only. cleanRedundantReplica relies on this: it keeps entry 0
  // and treats the later ones as removable.
  const auto& first = (*entries)[0];
  const int type = first->getContainerType();
  if (!isValidContainerType(type)) return YcsLeaseLookup::kNotFound;
  const int64_t containerId = first->getContainerId();
  // The byte offset is the slot index times the slot size of the type: with a slot size of 4096,
  // index 3 starts at 12288. The type check above has to come first because type indexes
  // SLOT_SIZE. cleanRedundantReplica computes the same product to ask whether a slot is leased, so
  // the two must stay equal.
  lease = leases_.acquireLock(containerId, containerPath(containerId), partitionId_.load(),
                              first->getIndex() * SLOT_SIZE[type], first->getLength());
  if (thumbnail != nullptr) *thumbnail = first->getThumbnail();
  if (access_ && fileletId) access_->updateAccess(fileletId);
  return YcsLeaseLookup::kFound;
}

void YcsPartition::Impl::releaseReadLock(const YfsxReadingSlotPtr& lease) {
  if (!lease) return;
  leases_.releaseLock(lease->getContainerId(), lease->getOffset(), lease->getId());
}

// Returns false only when the record cannot be read or stored. A missing record, one dropped by
// parseBlockletIndex and one already in the wanted state all count as success and leave the access
// table alone.
bool YcsPartition::Impl::updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state) {
  YdoStringPtr fileletId;
  auto lock = fileletLockOf(blockletId, &fileletId);
  // Stays -1 until an entry changes state, so after the loop a negative value means there is
  // nothing to store.
  int lastType = -1;
  {
    // Reading, changing and storing happen under one hold of the lock. Otherwise
    // cleanRedundantReplica could shorten the record in between, and the put below would bring
    // back entries whose slots are already freed.
    std::unique_ptr<YcomGuardLock> guard = lock ? std::make_unique<YcomGuardLock>(lock) : nullptr;
    YdoStringPtr key = ycs::getBlockletIdKey(blockletId);
    YdoStringPtr value;
    if (db_->get(key, value) != 0) {
      LOG(WARNING) << prefix() << "Failed to read the record of " << *blockletId << " to change its pin state";
      return false;
    }
    if (!value) return true;
    auto entries = parseBlockletIndex(key, value);
    if (!entries) return true;
    for (const auto& entry : *entries) {
      if (entry->getState() == state) continue;
      entry->setState(state);
      lastType = entry->getContainerType();
    }
    if (lastType < 0) return true;
    YfsxBlockletIndexInfoListProto list;
    list.setBlockletIndexInfos(entries);
    // The access table follows the stored state only.
    if (!db_->put(key, list.encode())) {
      LOG(WARNING) << prefix() << "Failed to store the pin state of " << *blockletId;
      return false;
    }
  }
  if (!access_ || !fileletId) return true;
  // Pinning removes the filelet's access row, in line with accessDiagnosis, which skips pinned
  // blocklets. Any other state creates a row sized by the whole slot of the last changed entry,
  // not by the blocklet's length.
  if (state == YfsxBlockletState_PINNED) {
    access_->deleteFilelet(fileletId);
  } else if (isValidContainerType(lastType)) {
    access_->createFilelet(fileletId, SLOT_SIZE[lastType]);
  }
  return true;
}

// Returns true only when the scan reached its end; a stop request or a page callback returning
// false cuts it short with false. With 2500 records the callback sees at most 1000 at a time, and
// stopping is checked before each page is read.
bool YcsPartition::Impl::scanPages(const YdoStringPtr& keyPrefix, const ScanPage& page) {
  constexpr int64_t kScanPage = 1000;
  YdoStringPtr start;
  do {
    if (stopping()) return false;
    YdoStringList keys;
    YdoStringList values;
    // Declared anew in each round, so it is null unless list sets it, and a null value ends the
    // loop.
    YdoStringPtr next;
    db_->list(keyPrefix, keys, values, kScanPage, start, &next);
    if (!page(keys, values)) return false;
    start = next;
  } while (start);
  return true;
}

// Appends matching pairs, with keys[i] belonging to values[i]. The text prefix alone is too wide:
// for filelet "7" it ends in "7-" and would also match a key that goes on as "7-8-1", so each key
// is checked again.
void YcsPartition::Impl::listFileletRecords(const YdoStringPtr& fileletId, YdoStringList& keys,
                                            YdoStringList& values) {
  YdoStringList allKeys;
  YdoStringList allValues;
  db_->list(YdoStrUtil::toPtr(std::string(ycs::kBlockletKeyPrefix) + *fileletId + "-"), allKeys, allValues,
            INT64_MAX);
  for (size_t i = 0; i < allKeys.size(); ++i) {
    if (!ycs::isBlockletKeyOfFilelet(*allKeys[i], *fileletId)) continue;
    keys.push_back(allKeys[i]);
    values.push_back(allValues[i]);
  }
}

// Adds one status for each stored entry, so a blocklet with two replicas appears twice. Without an
// access table the statuses carry false and -1. No filelet lock is taken, so the result is a
// snapshot that may be outdated on return.
void YcsPartition::Impl::getBlockletsInnerStatus(
    const YdoStringPtr& fileletId, std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>& out) {
  if (!fileletId) return;
  YdoStringList keys;
  YdoStringList values;
  listFileletRecords(fileletId, keys, values);
  bool maintained = false;
  int64_t createTime = -1;
  if (access_) access_->getAccessInfo(fileletId, maintained, createTime);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto entries = parseBlockletIndex(keys[i], values[i]);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      auto status = std::make_shared<YfsxBlockletInnerStatusProto>();
      status->setBlockletId(ycs::getBlockletId(keys[i]));
      status->setState(entry->getState());
      status->setLength(entry->getLength());
      status->setIndex(entry->getIndex());
      status->setContainerId(entry->getContainerId());
      status->setPath(containerPath(entry->getContainerId()));
      status->setPartitionId(partitionId_.load());
      status->setAccessMaintained(maintained);
      status->setCreateTime(createTime);
      out.push_back(std::move(status));
    }
  }
}

// A failed read, a missing record and an unreadable one all give null. The path is derived from
// the container id, not taken from the record.
std::shared_ptr<YfsxStsContainerStatusReplyProto> YcsPartition::Impl::getContainerInnerStatus(
    int64_t containerId) {
  YdoStringPtr value;
  if (db_->get(ycs::getContainerIdKey(containerId), value) != 0 || !value) return nullptr;
  auto record = YfsxBlockletContainerInfoProto::fromData(value);
  if (!record) return nullptr;
  YdoStringPtr path = containerPath(containerId);
  VLOG(99) << "Got container " << containerId << ", path " << *path << ", slots " << record->getSlots();
  auto reply = std::make_shared<YfsxStsContainerStatusReplyProto>();
  reply->setType(record->getType());
  reply->setSlots(record->getSlots());
  reply->setPath(path);
  return reply;
}
