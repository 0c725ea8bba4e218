/*
 * Directs each request to the partitions it concerns, using the current routing tables, and
 * combines their answers. For lookups, deletes and state changes a negative partition id means
 * walking the partitions in registration order, while any other id selects one. Writes are spread
 * by a shared cursor that passes over blacklisted and nearly full partitions. The blacklist is
 * shared state under its own lock, changed through the add and remove calls and read when a write
 * needs a directory or room.
 */
#include <filesystem>
#include <string>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/partition_manager_impl.h"
#include "common/logging.h"
#include "inode/util.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_request_proto.h"

// Returns a shared pointer, so the partition stays alive for the caller even if the tables are
// replaced meanwhile.
std::shared_ptr<YcsPartition> YcsPartitionManager::Impl::partitionOf(int32_t partitionId) const {
  auto current = routing();
  auto it = current->byId.find(partitionId);
  if (it != current->byId.end()) return it->second;
  LOG(WARNING) << "Failed to find storage partiton " << partitionId;
  return nullptr;
}

// The lock is dropped on return, so the answer can be out of date by the time the caller acts on
// it.
bool YcsPartitionManager::Impl::blacklisted(const std::string& dir) {
  YcomMutexLock lock(blacklistMu_);
  return blacklist_.contains(dir);
}

// Leaves dir and partitionId untouched when no partition qualifies, so callers should set them to
// recognisable values beforehand. Nothing is reserved: the space seen here may be taken before the
// write arrives.
void YcsPartitionManager::Impl::getWriteDir(YdoStringPtr& dir, int32_t& partitionId) {
  auto current = routing();
  const auto& list = current->writeList;
  if (list.empty()) {
    LOG(WARNING) << "Failed to get write dir as storage partition is empty";
    return;
  }
  // Each call advances the cursor by one, whatever it ends up choosing. With three partitions and
  // a start of 4 the order is 1, 2, 0. If partition 1 is skipped, its turns go to partition 2,
  // which then gets two out of three.
  const uint32_t start = writeCursor_.fetch_add(1);
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& partition = list[(start + i) % n];
    YdoStringPtr path = partition->getPath();
    if (path && blacklisted(*path)) {
      LOG(WARNING) << "Path " << *path << " is in blacklist, will try other paths";
      continue;
    }
    if (partition->getAvailableCapacity() < kMinWriteCapacity) continue;
    dir = partition->getTmpPath();
    partitionId = partition->getPartitionId();
    return;
  }
  LOG(WARNING) << "Failed to get write dir as all storage partitions are not available";
}

// Tries the partitions one after another and stops at the first that makes room. The reasons of
// the others reach why only when none did.
YcsRoom YcsPartitionManager::Impl::makeRoomForWrite(std::string* why) {
  YcsRoom outcome = YcsRoom::kNone;
  size_t tried = 0;
  size_t pinned = 0;
  std::string reasons;
  for (const auto& partition : routing()->writeList) {
    YdoStringPtr path = partition->getPath();
    if (path && blacklisted(*path)) continue;
    ++tried;
    std::string reason;
    // Every partition gets the full waiting time, so the worst case grows with the number of
    // partitions. The final true makes each count the space held by unfinished writes as well.
    const YcsRoom room =
        partition->makeRoom(kMinWriteCapacity, YcsPartition::kRoomWaitMillis, &reason, true);
    if (room == YcsRoom::kMade) return room;
    // Freeing outranks waiting for writes, in either order of arrival: once outcome is kFreeing, a
    // later kWritesHold does not replace it, while the reverse does.
    if (room == YcsRoom::kFreeing || (room == YcsRoom::kWritesHold && outcome == YcsRoom::kNone))
      outcome = room;
    // Compared with tried at the end. Two partitions tried and both pinned give kPinned; one
    // pinned and one kNone give kNone. Blacklisted partitions are in neither count.
    if (room == YcsRoom::kPinned) ++pinned;
    if (!reason.empty()) reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  if (why != nullptr) *why = std::move(reasons);
  // Only an uncache frees room when pinned blocklets hold it everywhere.
  if (outcome == YcsRoom::kNone && tried > 0 && pinned == tried) return YcsRoom::kPinned;
  return outcome;
}

namespace {

// The lexically normal form of |path| without a trailing separator.
std::string normalPath(const std::string& path) {
  // Works on the text alone and does not resolve symbolic links: "/a/./tmp/" becomes "/a/tmp". The
  // root keeps its only slash.
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

int32_t YcsPartitionManager::Impl::registerBlocklets(YcomHandleCtxPtr& ctx,
                                                     const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos) {
  // The client names the file: only a plain name directly inside a
  // partition's temporary directory is taken, after lexical normalisation.
  YdoStringPtr raw = infos ? infos->getPath() : nullptr;
  std::filesystem::path path;
  std::string parent;
  if (raw && !raw->empty()) {
    // Normalising before the split means the parent is the directory really named: "/d/x/../tmp/f"
    // gives parent "/d/tmp" and name "f". A path ending in a slash has an empty file name and is
    // refused below.
    path = std::filesystem::path(*raw).lexically_normal();
    parent = path.parent_path().string();
  }
  const std::string name = path.filename().string();
  auto current = routing();
  std::shared_ptr<YcsPartition> partition;
  if (!name.empty() && name != "." && name != ".." && !parent.empty()) {
    for (const auto& [tmpDir, candidate] : current->byTmpDir) {
      // The keys are built from directories as configured, so they are normalised for the
      // comparison too. A configured "/d/" has the key "/d//tmp", which would not match "/d/tmp"
      // as plain text. That is also why this is a walk and not a map lookup.
      if (normalPath(tmpDir) == parent) {
        partition = candidate;
        break;
      }
    }
  }
  // A null request, an empty path and an unknown directory all end here, before infos is
  // dereferenced.
  if (!partition) {
    std::string text = "Failed to find partition for tmp path " + (raw ? *raw : std::string());
    LOG(WARNING) << text;
    ctx->setErr(ycs::kErrNoPartition, text);
    return -1;
  }
  // The path is rebuilt from the partition's own spelling of its directory, because the partition
  // compares the prefix as plain text and would refuse an equivalent but different spelling.
  infos->setPath(YdoStrUtil::toPtr(partition->getTmpPath() ? *partition->getTmpPath() + "/" + name : path.string()));
  partition->registerBlocklets(ctx, infos);
  return ctx->isOk() ? partition->getPartitionId() : -1;
}

YfsxReadingSlotPtr YcsPartitionManager::Impl::getBlockletIndexing(const YdoStringPtr& blockletId,
                                                                  int32_t partitionId, YdoStringPtr* thumbnail) {
  // Uses the partition call that fills in a thumbnail only when the caller passed somewhere to put
  // it.
  auto lookup = [&](YcsPartition& partition) {
    return thumbnail ? partition.getBlockletIndexing(blockletId, *thumbnail)
                     : partition.getBlockletIndexing(blockletId);
  };
  if (partitionId < 0) {
    // The first partition that has it takes the one lease.
    for (const auto& partition : routing()->writeList) {
      if (auto lease = lookup(*partition)) return lease;
    }
    return nullptr;
  }
  auto partition = partitionOf(partitionId);
  return partition ? lookup(*partition) : nullptr;
}

YcsLeaseLookup YcsPartitionManager::Impl::tryGetBlockletIndexing(const YdoStringPtr& blockletId,
                                                                 int32_t partitionId, YfsxReadingSlotPtr& lease,
                                                                 YdoStringPtr* thumbnail) {
  if (partitionId < 0) {
    for (const auto& partition : routing()->writeList) {
      const YcsLeaseLookup found = partition->tryGetBlockletIndexing(blockletId, lease, thumbnail);
      // A result of kWouldWait ends the walk as well as a found lease; only a definite kNotFound
      // moves on to the next partition.
      if (found != YcsLeaseLookup::kNotFound) return found;
    }
    return YcsLeaseLookup::kNotFound;
  }
  // An unknown id: the waiting lookup answers it, with its warning.
  auto current = routing();
  auto it = current->byId.find(partitionId);
  if (it == current->byId.end()) return YcsLeaseLookup::kWouldWait;
  return it->second->tryGetBlockletIndexing(blockletId, lease, thumbnail);
}

void YcsPartitionManager::Impl::releaseReadLock(const YfsxReadingSlotPtr& lease) {
  // The lease carries the id of the partition that gave it, so it goes back there even when the
  // lookup had walked all of them. If that partition is no longer registered there is nothing to
  // do, and no warning is logged.
  if (!lease || lease->getPartitionId() < 0) return;
  auto current = routing();
  auto it = current->byId.find(lease->getPartitionId());
  if (it != current->byId.end()) it->second->releaseReadLock(lease);
}

int32_t YcsPartitionManager::Impl::deleteBlocklet(const YdoStringPtr& blockletId,
                                                  int32_t partitionId, bool recordDone) {
  if (partitionId < 0) {
    for (const auto& partition : routing()->writeList) {
      // Stops at the first failure: later partitions are not asked, and deletes already done stay
      // done. For a single partition its own code is returned, and an unknown id counts as
      // success.
      if (partition->deleteBlocklet(blockletId, recordDone) != 0) return -1;
    }
    return 0;
  }
  auto partition = partitionOf(partitionId);
  return partition ? partition->deleteBlocklet(blockletId, recordDone) : 0;
}

int32_t YcsPartitionManager::Impl::deleteFilelet(
    const YdoStringPtr& fileletId, int32_t partitionId,
    const std::shared_ptr<std::vector<int32_t>>& partitionIds, YcsEviction* evicted,
    bool recordDone) {
  auto deleteIn = [&](YcsPartition& partition) {
    int32_t count = partition.deleteFilelet(fileletId, evicted, recordDone);
    // Records only partitions that really deleted something. Counts of 2, 0 and 3 return 5 with
    // two ids added. When a later partition fails, the result is -1 but the ids added so far
    // remain in the list.
    if (count > 0 && partitionIds) partitionIds->push_back(partition.getPartitionId());
    return count;
  };
  if (partitionId >= 0) {
    auto partition = partitionOf(partitionId);
    return partition ? deleteIn(*partition) : 0;
  }
  int32_t total = 0;
  for (const auto& partition : routing()->writeList) {
    int32_t count = deleteIn(*partition);
    if (count < 0) return -1;
    total += count;
  }
  return total;
}

// Pairs each record with its partition id, so that the caller can later pass it to forgetDeletes
// for just that partition.
std::vector<std::pair<int32_t, YcsDoneDelete>> YcsPartitionManager::Impl::recordedDeletes() {
  std::vector<std::pair<int32_t, YcsDoneDelete>> out;
  for (const auto& partition : routing()->writeList) {
    for (auto& done : partition->recordedDeletes())
      out.emplace_back(partition->getPartitionId(), std::move(done));
  }
  return out;
}

void YcsPartitionManager::Impl::forgetDeletes(int32_t partitionId,
                                              const std::vector<YcsDoneDelete>& done) {
  if (partitionId >= 0) {
    // A partition gone since has nothing left to forget.
    if (auto partition = partitionOf(partitionId)) partition->forgetDeletes(done);
    return;
  }
  for (const auto& partition : routing()->writeList) partition->forgetDeletes(done);
}

bool YcsPartitionManager::Impl::updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state,
                                                    int32_t partitionId) {
  if (partitionId < 0) {
    bool ok = true;
    // The call stands before "&& ok" on purpose: the other way round, one failure would
    // short-circuit and leave the remaining partitions without the new state.
    for (const auto& partition : routing()->writeList) ok = partition->updateBlockletState(blockletId, state) && ok;
    return ok;
  }
  auto partition = partitionOf(partitionId);
  // An unknown partition counts as success, since it holds no blocklet to change.
  return !partition || partition->updateBlockletState(blockletId, state);
}

std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>>
YcsPartitionManager::Impl::getBlockletsInnerStatus(const YdoStringPtr& fileletId) {
  auto entries = std::make_shared<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>>();
  // All partitions append to the same vector, so the result is empty rather than null when none
  // has the filelet.
  for (const auto& partition : routing()->writeList) partition->getBlockletsInnerStatus(fileletId, *entries);
  return entries;
}

std::shared_ptr<YfsxStsContainerStatusReplyProto> YcsPartitionManager::Impl::getContainerInnerStatus(
    const YdoStringPtr& dataDir, int64_t containerId) {
  if (!dataDir) return nullptr;
  auto current = routing();
  // Matches the configured spelling exactly, without the normalisation used for temporary paths:
  // "/d/" does not find "/d".
  auto it = current->byDir.find(*dataDir);
  return it == current->byDir.end() ? nullptr : it->second->getContainerInnerStatus(containerId);
}

std::shared_ptr<YfsxStorageVolume> YcsPartitionManager::Impl::getStorageVolume(int32_t partitionId) {
  auto current = routing();
  auto it = current->byId.find(partitionId);
  if (it == current->byId.end()) {
    LOG(WARNING) << "Partition ID " << partitionId << " not found.";
    return nullptr;
  }
  return it->second->getStorageVolume();
}

std::vector<int64_t> YcsPartitionManager::Impl::getSlotsCount() {
  std::vector<int64_t> sums(3, 0);
  for (const auto& partition : routing()->writeList) {
    auto counts = partition->getSlotsCount();
    // Adds position by position. A partition that returns fewer than three counts contributes what
    // it has, and extra ones are ignored.
    for (size_t i = 0; i < sums.size() && i < counts.size(); ++i) sums[i] += counts[i];
  }
  return sums;
}

int64_t YcsPartitionManager::Impl::getTotalUsedCapacity() {
  int64_t total = 0;
  for (const auto& partition : routing()->writeList) total += partition->getUsedCapacity();
  return total;
}

void YcsPartitionManager::Impl::addBlacklistPath(const YdoStringPtr& path) {
  if (!path) return;
  size_t size = 0;
  {
    YcomMutexLock lock(blacklistMu_);
    blacklist_.insert(*path);
    // The size is taken under the lock, while logging and the metric happen after it is released,
    // so lookups are not held up. Adding a path twice does not raise the count, because the
    // blacklist is a set.
    size = blacklist_.size();
  }
  VLOG(99) << "Add path " << *path << " to blacklist, total blacklist size " << size;
  if (conf_.partition.metrics) conf_.partition.metrics->setCorruptedDiskCount(static_cast<int64_t>(size));
}

void YcsPartitionManager::Impl::removeBlacklistPath(const YdoStringPtr& path) {
  if (!path) return;
  size_t size = 0;
  {
    YcomMutexLock lock(blacklistMu_);
    // Erasing a path that is not listed changes nothing, and the metric is simply set to the same
    // count again.
    blacklist_.erase(*path);
    size = blacklist_.size();
  }
  VLOG(99) << "Remove path " << *path << " from blacklist, total blacklist size " << size;
  if (conf_.partition.metrics) conf_.partition.metrics->setCorruptedDiskCount(static_cast<int64_t>(size));
}

// Negative and unknown ids give false, so false does not prove that the partition exists.
bool YcsPartitionManager::Impl::checkInBlacklist(int32_t partitionId) {
  if (partitionId < 0) return false;
  auto current = routing();
  auto it = current->byId.find(partitionId);
  if (it == current->byId.end()) return false;
  YdoStringPtr path = it->second->getPath();
  return path && blacklisted(*path);
}

void YcsPartitionManager::Impl::checkHealth(YcomHandleCtxPtr& ctx, const YdoStringPtr& path) {
  if (!path || path->empty()) {
    LOG(WARNING) << "Probe path " << (path ? *path : std::string()) << " is empty";
    return;
  }
  // Only configured data directories are ever touched.
  auto current = routing();
  auto it = current->byDir.find(*path);
  if (it == current->byDir.end()) {
    // An empty or unconfigured path is only logged and leaves ctx without an error, so the caller
    // cannot tell it from a healthy result by ctx alone.
    LOG(WARNING) << "Probe path " << *path << " is not among configured data dirs";
    return;
  }
  if (!it->second) {
    ctx->setErr(ycs::kErrNoPartition, "Partition is not ready.");
    return;
  }
  it->second->checkHealth(ctx);
}
