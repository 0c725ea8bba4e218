// Compaction: blocklets of sparsely used containers move into new, full
// containers of their type, and the slots they leave are released.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <set>

#include "cachestore/details/partition_impl.h"
#include "common/logging.h"
#include "common/timer.h"
#include "inode/util.h"

namespace {

// Indexed by container type, 0 to 2, as kSmallLimit is, so the order of both must follow the type
// values.
const char* const kTypeNames[] = {"BLOCK8M", "BLOCK4M", "BLOCK2M"};
// A container is small when at most this many of its slots are used.
constexpr int kSmallLimit[] = {2, 4, 8};

// The default branch takes whatever is neither 8M nor 4M as 2M, which fits because compaction
// passes only types 0 to 2.
void addCompactedSlots(YcsCacheStoreMetricsSystem& metrics, int type, int64_t moved) {
  switch (type) {
    case YfsxContainerType_BLOCK8M:
      metrics.addCompact8MSlotCount(moved);
      break;
    case YfsxContainerType_BLOCK4M:
      metrics.addCompact4MSlotCount(moved);
      break;
    default:
      metrics.addCompact2MSlotCount(moved);
      break;
  }
}

}  // namespace

// Runs one round: now and then it looks for candidates in the database, then it rewrites each type
// that has enough of them. Candidates stay in compactionCandidates_ between rounds, so a type that
// is below its limit now can be compacted later without a new scan.
void YcsPartition::Impl::compaction() {
  LOG(INFO) << prefix() << "Start compaction tasks";
  // The scan reads all container and blocklet records, so it runs on every tenth call only: from
  // 0, nine calls raise the counter to 9 and the tenth reaches 10, scans and resets it. A negative
  // counter makes the next call scan at once.
  if (compactionRuns_ < 0 || ++compactionRuns_ >= 10) {
    scanForCompaction();
    compactionRuns_ = 0;
  }
  if (stopping()) return;
  bool compacted = false;
  for (int type = 0; type < 3; ++type) {
    if (stopping()) return;
    // Both limits must be met: the configured threshold, and enough blocklets to fill at least one
    // new container of this type.
    const auto n = static_cast<int64_t>(compactionCandidates_[type].size());
    if (static_cast<double>(n) < conf_.compactionThreshold ||
        n < BLOCKLET_NUM_PER_CONTAINER[type]) {
      LOG(INFO) << "No need to compact for " << kTypeNames[type]
                << ", current small blocklet count " << n;
      continue;
    }
    Candidates candidates;
    // Moves the entries out of the shared map into a local list; compactForType hands back those
    // left over.
    compactionCandidates_[type].popAllEntries(candidates);
    compactForType(type, candidates);
    compacted = true;
  }
  LOG(INFO) << prefix() << "Finish compaction tasks";
  if (compacted && conf_.metrics) conf_.metrics->addCompactionTimes();
}

// Skips the key's first two characters and reads the rest as a decimal number. At most 19 digits
// are accepted, since 9999999999999999999 still fits into 64 unsigned bits and strtoull therefore
// cannot overflow. Anything else is logged and gives 0.
uint64_t YcsPartition::Impl::getContainerId(const YdoStringPtr& key) {
  const std::string digits = key && key->size() > 2 ? key->substr(2) : std::string();
  const bool decimal = !digits.empty() && digits.size() <= 19 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
  if (!decimal) {
    LOG(ERROR) << "Failed to parse containerId " << digits;
    return 0;
  }
  return std::strtoull(digits.c_str(), nullptr, 10);
}

// Works in two passes: the first collects the ids of containers with few used slots, the second
// finds the blocklets that live in them. No locks are taken here, so the result is only a hint,
// and singleCompact checks each blocklet again.
void YcsPartition::Impl::scanForCompaction() {
  absl::flat_hash_set<uint64_t> small;
  const YdoStringPtr containerPrefix = YdoStrUtil::toPtr(ycs::kContainerKeyPrefix);
  auto containerPage = [&](const YdoStringList& keys, const YdoStringList& values) {
    for (size_t i = 0; i < keys.size(); ++i) {
      auto record = values[i] ? YfsxBlockletContainerInfoProto::fromData(values[i]) : nullptr;
      if (!record || !isValidContainerType(record->getType())) {
        LOG(WARNING) << prefix() << "Failed to parse blocklet container info for " << *keys[i];
        continue;
      }
      // Each set bit is a used slot: slots 0b0101 has two, which is just small enough for type 0.
      // The type was checked above because it indexes the table.
      if (std::popcount(record->getSlots()) <= kSmallLimit[record->getType()])
        small.insert(getContainerId(keys[i]));
    }
    return true;
  };
  if (!scanPages(containerPrefix, containerPage) || small.empty()) return;
  LOG(INFO) << prefix() << "Found totally " << small.size() << " small containers for compaction";

  int64_t records = 0;
  int64_t found = 0;
  int64_t round = 0;
  const YdoStringPtr blockletPrefix = YdoStrUtil::toPtr(ycs::kBlockletKeyPrefix);
  auto blockletPage = [&](const YdoStringList& keys, const YdoStringList& values) {
    VLOG(99) << "Scan blocklet round " << ++round;
    for (size_t i = 0; i < keys.size(); ++i) {
      ++records;
      if (!values[i]) continue;
      auto entries = parseBlockletIndex(keys[i], values[i]);
      // A blocklet with several index entries is passed over, such as one whose old entry
      // updateCompactResult kept for a reader.
      if (!entries || entries->size() > 1) continue;
      const auto& entry = (*entries)[0];
      const auto containerId = static_cast<uint64_t>(entry->getContainerId());
      if (!isValidContainerType(entry->getContainerType()) || !small.contains(containerId))
        continue;
      YdoStringPtr blockletId = ycs::getBlockletId(keys[i]);
      VLOG(99) << "Found blocklet " << *blockletId << " in small container " << containerId;
      ++found;
      compactionCandidates_[entry->getContainerType()].insert(*blockletId, containerId);
    }
    return true;
  };
  if (!scanPages(blockletPrefix, blockletPage)) return;
  LOG(INFO) << prefix() << "Found " << found << " blocklets in small containers, total blocklets "
            << records;
}

// Fills one new container per round while enough candidates remain. If a container took 4
// blocklets and none were skipped, 10 candidates would give two rounds and 2 entries to hand back.
void YcsPartition::Impl::compactForType(int type, Candidates& candidates) {
  LOG(INFO) << prefix() << "Start to compact " << kTypeNames[type] << ", total blocklet number "
            << candidates.size();
  CommonTimer timer;
  int64_t moved = 0;
  const auto perContainer = static_cast<size_t>(BLOCKLET_NUM_PER_CONTAINER[type]);
  while (candidates.size() >= perContainer) {
    if (stopping()) return;
    // Held from gathering until the old slots are released.
    ContainerLocks locks;
    auto compactor = singleCompact(type, candidates, locks);
    // The loop still ends after failures, because singleCompact takes candidates off the list
    // whether or not it succeeds.
    if (!compactor) continue;
    updateCompactResult(*compactor);
    moved += compactor->getSlotCount();
  }
  if (stopping()) return;
  // Too few are left for a full container, so they wait in the shared map for a later round.
  for (auto& [blockletId, containerId] : candidates)
    compactionCandidates_[type].insert(blockletId, containerId);
  LOG(INFO) << prefix() << "Successfully compact " << moved << " blocklets for " << kTypeNames[type]
            << ", dur " << timer.elapsed2();
  if (conf_.metrics) addCompactedSlots(*conf_.metrics, type, moved);
}

namespace {

// Makes the gathered sources candidates again after a failed attempt. Their container ids equal
// the scanned ones, so the next attempt can compare them with the index as before.
void putBack(YcomSafeHashMap<std::string, uint64_t>& map, const YcsBlockletCompactor& compactor) {
  for (const auto& source : compactor.getSourceFileInfos()) {
    map.insert(*source->blockletId, static_cast<uint64_t>(source->containerId));
  }
}

}  // namespace

// Gathers sources, copies them to a new container, reserves the space and puts the file in place;
// the index is left to updateCompactResult. Returns null if any step fails, with the sources
// gathered so far back in the shared map. Candidates skipped during gathering are not put back, so
// only a later scan can bring them up again.
std::unique_ptr<YcsBlockletCompactor> YcsPartition::Impl::singleCompact(int type,
                                                                        Candidates& candidates,
                                                                        ContainerLocks& locks) {
  std::optional<int64_t> newId = newContainerId();
  if (!newId) {
    LOG(ERROR) << prefix() << "Invalid container counter, abandon this compaction";
    for (auto& [blockletId, containerId] : candidates)
      compactionCandidates_[type].insert(blockletId, containerId);
    // Emptied after the entries went back, so that the caller's loop ends and does not return them
    // a second time.
    candidates.clear();
    return nullptr;
  }
  auto compactor =
      std::make_unique<YcsBlockletCompactor>(volume_, tmpDir_, type, static_cast<uint64_t>(*newId));
  while (!compactor->isReady()) {
    // Skipped blocklets can use up the list before the container is full; a partly filled
    // container is not written.
    if (candidates.empty()) {
      putBack(compactionCandidates_[type], *compactor);
      return nullptr;
    }
    auto [blockletId, scannedContainer] = std::move(candidates.back());
    candidates.pop_back();
    YdoStringPtr id = YdoStrUtil::toPtr(blockletId);
    auto fileletLock = fileletLockOf(id, nullptr);
    if (!fileletLock) continue;
    // Held for this one candidate only. The index can therefore change again before
    // updateCompactResult runs, which is why that method reads it anew.
    YcomGuardLock guard(fileletLock);
    YdoStringPtr key = ycs::getBlockletIdKey(id);
    YdoStringPtr value;
    if (db_->get(key, value) != 0 || !value) continue;
    auto entries = parseBlockletIndex(key, value);
    if (!entries || entries->size() > 1) continue;
    const auto& entry = (*entries)[0];
    const int64_t containerId = entry->getContainerId();
    // The blocklet has moved since the scan, so its present container need not be a sparse one.
    if (static_cast<uint64_t>(containerId) != scannedContainer) {
      LOG(WARNING) << "Current container id " << containerId
                   << " does not equal to origin container id " << scannedContainer
                   << ", ignore this blocklet " << blockletId << " for compaction";
      continue;
    }
    if (entry->getContainerType() != type) {
      LOG(WARNING) << "Current container type "
                   << (isValidContainerType(entry->getContainerType())
                           ? kTypeNames[entry->getContainerType()]
                           : "UNKNOWN")
                   << " does not equal to origin container type " << kTypeNames[type]
                   << ", ignore this blocklet " << blockletId << " for compaction";
      continue;
    }
    // Several sources can share a container, so its lock is taken once and kept in the caller's
    // map, which outlives this method. The slots must not change between the copy here and their
    // release in updateCompactResult.
    if (!locks.contains(containerId)) {
      auto lock = acquireContainerLock(containerId);
      if (!lock) continue;
      locks.emplace(containerId, std::move(lock));
    }
    compactor->addSourceFile(id, containerId, containerPath(containerId), entry->getIndex(),
                             entry->getLength());
  }
  // Nothing has been added to the statistics yet, so a failed copy only needs its sources put
  // back.
  if (!compactor->run()) {
    putBack(compactionCandidates_[type], *compactor);
    return nullptr;
  }
  // Slots and bytes are counted before the file is put in place, so a full disk stops the
  // compaction while the new container is still temporary. From here on, a failure must also take
  // this count back.
  if (!stats_->tryAddSlots(type, compactor->getSlotCount(), compactor->getCurrentSize())) {
    VLOG(99) << "Disk usage full, abandon this compaction";
    // The copy is of no use now; it leaves with the compactor.
    compactor->abandon();
    putBack(compactionCandidates_[type], *compactor);
    return nullptr;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  compactor->commit(ctx, containerPath(*newId));
  if (ctx->hasErr()) {
    stats_->decreaseSlots(type, compactor->getSlotCount(), compactor->getCurrentSize());
    putBack(compactionCandidates_[type], *compactor);
    return nullptr;
  }
  return compactor;
}

// Points the index at the new container and then gives up the old slots. The order matters: new
// entries and the container record go into one batch, and old slots are released only after it is
// written. Released earlier, they could be lost while the stored index still named them.
void YcsPartition::Impl::updateCompactResult(YcsBlockletCompactor& compactor) {
  const int type = compactor.getContainerType();
  const auto newId = static_cast<int64_t>(compactor.getContainerId());
  auto puts = std::make_shared<YdoStringMap>();
  std::set<std::string> fileletIds;
  for (const auto& source : compactor.getSourceFileInfos()) {
    if (YdoStringPtr fileletId = fileletIdOf(source->blockletId)) fileletIds.insert(*fileletId);
  }
  // All of them before the first read, in the order registration takes them
  // too: taken source by source they could deadlock with a registration
  // holding some of them.
  FileletGuards fileletGuards = lockFilelets(fileletIds);
  std::vector<YcsBlockletCompactor::SourcePtr> toRelease;
  for (const auto& source : compactor.getSourceFileInfos()) {
    const std::string& blockletId = *source->blockletId;
    YdoStringPtr key = ycs::getBlockletIdKey(source->blockletId);
    YdoStringPtr value;
    IndexEntriesPtr entries;
    const char* problem = nullptr;
    if (db_->get(key, value) != 0 || !value) {
      problem = "Blocklet index not found after compaction succeeded for ";
    } else if (!(entries = parseBlockletIndex(key, value))) {
      problem = "Blocklet index contaminated after compaction succeeded for ";
    }
    IndexEntries::iterator old;
    // Container and slot must both match, because the blocklet may have been stored again
    // elsewhere, even in the same container, since it was copied.
    if (!problem) {
      old = std::find_if(entries->begin(), entries->end(), [&](const auto& e) {
        return e->getContainerId() == source->containerId && e->getIndex() == source->slotIndex;
      });
      if (old == entries->end())
        problem = "No corresponding blocklet index found after compaction succeeded for ";
    }
    // The copy has no index entry to replace, so its slot in the new container is freed and taken
    // off the statistics, while the other sources go on.
    if (problem) {
      LOG(WARNING) << prefix() << problem << blockletId;
      const int64_t length = source->length;
      compactor.deallocate(source);
      stats_->decreaseSlots(type, 1, length);
      continue;
    }
    // State and thumbnail come from the old entry, so this has to happen before the erase below
    // invalidates the iterator.
    auto fresh = std::make_shared<YfsxBlockletIndexInfoProto>();
    fresh->setState((*old)->getState());
    fresh->setThumbnail((*old)->getThumbnail());
    fresh->setContainerType(static_cast<YfsxContainerType>(type));
    fresh->setContainerId(newId);
    fresh->setIndex(static_cast<int8_t>(source->newSlotIndex));
    fresh->setLength(source->length);
    // Leases are looked up by byte offset, hence the slot index times the slot size: slot 3 starts
    // at three slot sizes. For a leased slot the old entry stays and the id is noted in
    // knownRedundant_; otherwise the entry goes and the slot is queued for release.
    if (leases_.contains(source->containerId, source->slotIndex * SLOT_SIZE[type])) {
      LOG(INFO) << prefix() << "Original blocklet index for " << blockletId
                << " is read locked after compaction suceeded";
      knownRedundant_.push(source->blockletId);
    } else {
      entries->erase(old);
      toRelease.push_back(source);
    }
    // The new entry goes first: a list holding only the old entry becomes new, old under a lease
    // and just new without one. Inserting invalidates old, so it must not be used after this.
    entries->insert(entries->begin(), fresh);
    YfsxBlockletIndexInfoListProto list;
    list.setBlockletIndexInfos(entries);
    (*puts)[key] = list.encode();
  }
  // Built after the loop, so that the slot bits and size are read once the copies without an index
  // entry have been freed.
  YfsxBlockletContainerInfoProto record;
  record.setType(static_cast<YfsxContainerType>(type));
  record.setSlots(compactor.getSlotBits());
  record.setSize(compactor.getCurrentSize());
  (*puts)[ycs::getContainerIdKey(newId)] = record.encode();
  // If the batch fails, the stored index still names the old slots. None of them has been
  // released, so removing the new file and its count is enough.
  if (!db_->writeBatch(nullptr, puts, nullptr)) {
    LOG(ERROR) << prefix() << "Failed to update info for registering container " << newId;
    auto rmCtx = std::make_shared<YcomHandleCtx>();
    volume_->remove(rmCtx, compactor.getContainerPath(), false);
    stats_->decreaseSlots(type, compactor.getSlotCount(), compactor.getCurrentSize());
    return;
  }
  fileletGuards.clear();
  for (const auto& source : toRelease) {
    // A failure here is only logged, since the index already points to the new copy and the
    // remaining slots can still be released.
    if (deallocateContainerSlot(source->containerId, source->slotIndex, source->length) != 0) {
      LOG(ERROR) << prefix() << "Slot " << source->slotIndex << " of container " << source->containerId
                 << " was not released after compaction";
    }
  }
}
