// Registration of closed temporary containers.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/partition_impl.h"
#include "common/logging.h"
#include "inode/util.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

// Gives the policy a readable name for the log lines only. Values outside the three cases give
// UNKNOWN, although registerBlocklets refuses those before this is reached.
const char* policyName(int policy) {
  switch (policy) {
    case YfsxLocalReplicaPolicy_NO_LOCAL:
      return "NO_LOCAL";
    case YfsxLocalReplicaPolicy_LOCAL_TRANSIENT:
      return "LOCAL_TRANSIENT";
    case YfsxLocalReplicaPolicy_LOCAL_PERSISTENT:
      return "LOCAL_PERSISTENT";
    default:
      return "UNKNOWN";
  }
}

// The temporary container must be a plain name directly inside tmpDir, so a
// request can never move some other file into the container tree.
bool isTempContainerPath(const YdoStringPtr& path, const std::string& tmpDir) {
  // The length test comes first because it guarantees that the character after the prefix exists.
  // With tmpDir "/d/tmp" the shortest accepted path is "/d/tmp/a", 8 characters. The separator
  // test turns away siblings such as "/d/tmpx/a", which share the prefix without being inside the
  // directory.
  if (!path || path->size() <= tmpDir.size() + 1 || path->compare(0, tmpDir.size(), tmpDir) != 0 ||
      (*path)[tmpDir.size()] != '/') {
    return false;
  }
  // A remaining slash would mean a subdirectory, and control characters would end up in log lines
  // and file names. The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 names, from
  // comparing as negative and being refused.
  std::string name = path->substr(tmpDir.size() + 1);
  if (name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

// Refuses an empty or oversized list, blocklet ids that are missing or
// named twice (a second entry would mark a slot no index entry refers to),
// and sizes that do not fit a slot. Collects the filelet ids of the list.
bool checkRegisterList(YcomHandleCtxPtr& ctx, const std::string& prefix, const std::string& tmpPath,
                       const std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletRegisterInfoProto>>>& list,
                       std::set<std::string>& fileletIds) {
  // Logs the reason, puts it into the caller's context and returns false, so each check can refuse
  // in a single statement.
  auto refuse = [&](const std::string& text) {
    LOG(WARNING) << prefix << text;
    ctx->setErr(ycs::kErrInvalidRequest, text);
    return false;
  };
  const size_t n = list ? list->size() : 0;
  if (n == 0) return refuse("Blocklet register number is zero for path " + tmpPath);
  // The limit is the slot count of an 8M container, the type used for every list of more than one
  // blocklet.
  const size_t maxSlots = static_cast<size_t>(BLOCKLET_NUM_PER_CONTAINER[YfsxContainerType_BLOCK8M]);
  if (n > maxSlots) {
    return refuse("Blocklet register number " + std::to_string(n) + " is above " + std::to_string(maxSlots) +
                  " for path " + tmpPath);
  }
  absl::flat_hash_set<std::string> seen;
  for (const auto& info : *list) {
    YdoStringPtr id = info->getBlockletId();
    // The insert doubles as the duplicate test: it reports false when the id is already in the
    // set. Null and empty ids are sorted out first, so the dereference is valid.
    if (!id || id->empty() || !seen.insert(*id).second) {
      return refuse("Invalid or duplicate blocklet id " + (id ? *id : std::string("<null>")) +
                    " in register list for path " + tmpPath);
    }
    // The 8M slot is the largest one chosen here, so a size that passes also fits the narrower
    // length field of the index entry.
    if (info->getSize() <= 0 || info->getSize() > SLOT_SIZE[YfsxContainerType_BLOCK8M]) {
      return refuse("Invalid size " + std::to_string(info->getSize()) + " of blocklet " + *id +
                    " in register list for path " + tmpPath);
    }
    // A set, so several blocklets of one filelet name it once. The caller locks these filelets
    // around the database write.
    if (YdoStringPtr fileletId = YcsPartition::Impl::fileletIdOf(id)) fileletIds.insert(*fileletId);
  }
  return true;
}

}  // namespace

// Checks the policy and the path, then leaves the work to tryRegisterBlocklets and clears up after
// it. A path that fails the check is never touched, because the removal below comes after both
// refusals.
void YcsPartition::Impl::registerBlocklets(YcomHandleCtxPtr& ctx,
                                           const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos) {
  int policy = infos->getReplicaPolicy();
  if (policy < 0 || policy > 2) {
    std::string text = "BUG: Invalid replica policy " + std::to_string(policy) + " to register blocklet";
    LOG(ERROR) << prefix() << text;
    ctx->setErr(ycs::kErrInvalidRequest, text);
    return;
  }
  YdoStringPtr tmpPath = infos->getPath();
  if (!isTempContainerPath(tmpPath, *tmpDir_)) {
    std::string text = "Refused to register " + (tmpPath ? *tmpPath : std::string("<null>")) +
                       ": not a temporary container of " + *tmpDir_;
    LOG(WARNING) << prefix() << text;
    ctx->setErr(ycs::kErrNoPartition, text);
    return;
  }
  tryRegisterBlocklets(ctx, infos);
  // The removal runs whatever the outcome: after a failure it drops the leftover temporary file,
  // after a success the rename has already taken it away. It gets its own context so that a failed
  // removal cannot change the result the caller sees in ctx.
  auto rmCtx = std::make_shared<YcomHandleCtx>();
  volume_->remove(rmCtx, tmpPath, false);
}

// Turns one temporary file into a container in a fixed order: check the list, take an id, reserve
// slots, rename the file, write the records. Each later failure undoes the earlier steps, except
// that a used id is not given back. The path must already have passed isTempContainerPath, since
// it is dereferenced unchecked.
void YcsPartition::Impl::tryRegisterBlocklets(YcomHandleCtxPtr& ctx,
                                              const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos) {
  const int policy = infos->getReplicaPolicy();
  const YdoStringPtr tmpPath = infos->getPath();
  auto list = infos->getRegisterInfos();
  // A null list counts as zero here and is refused by checkRegisterList, which is why the first
  // element can be read without a test afterwards.
  const int32_t n = list ? static_cast<int32_t>(list->size()) : 0;
  VLOG(99) << prefix() << "Start to register container for path " << *tmpPath << ", blocklet number " << n
           << ", replica policy " << policyName(policy);
  std::set<std::string> fileletIds;
  if (!checkRegisterList(ctx, prefix(), *tmpPath, list, fileletIds)) return;

  const int64_t firstSize = (*list)[0]->getSize();
  YfsxContainerType type = YfsxContainerType_BLOCK8M;
  // Only a single blocklet can get a smaller slot. One of 3145728 bytes is above 2097152 but not
  // above 4194304, so it becomes BLOCK4M; two blocklets of 1000 bytes each still make a BLOCK8M
  // container.
  if (n == 1 && firstSize <= 2097152) {
    type = YfsxContainerType_BLOCK2M;
  } else if (n == 1 && firstSize <= 4194304) {
    type = YfsxContainerType_BLOCK4M;
  }
  std::optional<int64_t> containerId = newContainerId();
  if (!containerId) {
    std::string text = "Invalid container counter for registering path " + *tmpPath;
    LOG(ERROR) << prefix() << text;
    ctx->setErr(ycs::kErrGeneral, text);
    return;
  }
  YdoStringPtr path = containerPath(*containerId);
  const YfsxBlockletState state =
      policy == YfsxLocalReplicaPolicy_LOCAL_PERSISTENT ? YfsxBlockletState_PINNED : YfsxBlockletState_UNPINNED;

  auto merges = std::make_shared<YdoStringMap>();
  int64_t totalSize = 0;
  for (int32_t i = 0; i < n; ++i) {
    const auto& info = (*list)[static_cast<size_t>(i)];
    YfsxBlockletIndexInfoProto entry;
    entry.setLength(static_cast<int32_t>(info->getSize()));
    // The position in the list is the slot number, so the order of the list must match the order
    // of the blocklets in the file.
    entry.setIndex(static_cast<int8_t>(i));
    entry.setContainerId(*containerId);
    entry.setContainerType(type);
    entry.setThumbnail(info->getThumbnail());
    entry.setState(state);
    // These go in as merges because a blocklet's record is a list of entries, as pinnedBytes reads
    // it; a plain put would replace entries already there. Duplicate ids were refused earlier, so
    // emplace does not drop one.
    merges->emplace(ycs::getBlockletIdKey(info->getBlockletId()), entry.encode());
    totalSize += info->getSize();
  }
  YdoStringPtr fileletId = YfsxUtil::blockletId2BlobId((*list)[0]->getBlockletId());

  // Slots are reserved before the rename, so a full partition is noticed while the file is still
  // temporary. Every failure after this point has to call decreaseSlots with the same three
  // values.
  if (!stats_->tryAddSlots(type, n, totalSize)) {
    std::string why;
    const YcsRoom room = makeRoom(totalSize, YcsPartition::kRoomWaitMillis, &why, false, 0);
    // Room that was made is not reserved for this caller. Another write may take it first, so the
    // reservation is tried again and can still fail after kMade.
    if (room != YcsRoom::kMade || !stats_->tryAddSlots(type, n, totalSize)) {
      std::string text = room == YcsRoom::kFreeing
                             ? "Sts partition is full, eviction is still freeing room"
                             : "Sts partition is full, failed to add new blocklets";
      int32_t code = room == YcsRoom::kFreeing ? ycs::kErrNoRoom : ycs::kErrGeneral;
      // Pinned blocklets have their own error code, because waiting for eviction would not help
      // the client. The text from makeRoom replaces the general one here, while in the other cases
      // it is appended if there is any.
      if (room == YcsRoom::kPinned) {
        text = why;
        code = ycs::kErrPinnedNoRoom;
      } else if (!why.empty()) {
        text += ": " + why;
      }
      LOG(WARNING) << prefix() << text;
      if (conf_.metrics) conf_.metrics->addCacheWriteDiskUsageFullCount(1);
      ctx->setErr(code, text);
      return;
    }
  }
  volume_->rename(ctx, tmpPath, path);
  // The rename reports through the caller's context, so its error is passed on as it is and only
  // the reservation has to be returned.
  if (ctx->hasErr()) {
    LOG(WARNING) << prefix() << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
    stats_->decreaseSlots(type, n, totalSize);
    return;
  }
  YfsxBlockletContainerInfoProto record;
  // One bit for each used slot, from the lowest up: n = 3 gives 8 - 1 = 7, binary 111. Shifting a
  // 64-bit value by 64 is undefined, so a full map is written out separately.
  const uint64_t bitmap = n >= 64 ? ~0ull : (1ull << n) - 1;
  record.setSlots(bitmap);
  record.setType(type);
  record.setSize(totalSize);
  auto puts = std::make_shared<YdoStringMap>();
  puts->emplace(ycs::getContainerIdKey(*containerId), record.encode());

  bool written = false;
  {
    // Held so read-modify-writes of these filelets' records never overwrite
    // the entries merged here.
    FileletGuards guards = lockFilelets(fileletIds);
    written = db_->writeBatch(nullptr, puts, merges);
  }
  // Without its records the renamed file could not be found through the index, so it is deleted
  // and its slots are returned.
  if (!written) {
    std::string text = "Failed to update info for registering container " + std::to_string(*containerId);
    LOG(WARNING) << prefix() << text;
    volume_->remove(ctx, path, false);
    stats_->decreaseSlots(type, n, totalSize);
    ctx->setErr(ycs::kErrGeneral, text);
    return;
  }
  // Only containers holding a single blocklet are offered for compaction, grouped by slot type.
  if (conf_.compactionEnabled && n == 1) {
    compactionCandidates_[type].insert(*(*list)[0]->getBlockletId(), static_cast<uint64_t>(*containerId));
  }
  LOG(INFO) << prefix() << "Successfully registered container " << *containerId << " to " << *path << ", type "
            << EnumNameYfsxContainerType(type) << ", slots " << bitmap << ", replica policy "
            << policyName(policy);
  if (conf_.metrics) conf_.metrics->addCacheWriteDiskSize(totalSize);
  // Pinned blocklets are not reported to access_. The size reported is whole slots, not bytes: one
  // blocklet of 3145728 bytes counts as a full BLOCK4M slot.
  if (state == YfsxBlockletState_UNPINNED && access_ && fileletId) {
    access_->createFilelet(fileletId, SLOT_SIZE[type] * n);
  }
}

YcsRoom YcsPartition::Impl::makeRoom(int64_t bytes, int64_t waitMillis, std::string* why,
                                     bool besideWrites, int64_t own) {
  // The write's room, and what the other unfinished writes hold beside it.
  const int64_t total = bytes + own;
  // Reserved bytes include the caller's own share, which is already in total, so it is taken out
  // here. With bytes 100, own 50 and 80 reserved, total is 150, held is 30 and need is 180. The
  // clamp covers a reservation smaller than own.
  const int64_t held = besideWrites ? std::max<int64_t>(stats_->getReserved() - own, 0) : 0;
  const int64_t need = total + held;
  const int64_t max = stats_->getMaxCapacity();
  if (access_) {
    // One deadline covers both the eviction and the wait after it: if waitMillis is 1000 and
    // eviction takes 300, about 700 remain for the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
    const int64_t evicted = access_->evictNow(waitMillis, need);
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
    // A pass that evicted nothing may still have found room made meanwhile;
    // room beyond the partition never shows.
    if (stats_->waitForRoom(need, evicted == 0 || need > max ? 0 : left)) {
      // The last measurement may still count what eviction freed.
      const int64_t measured = stats_->updateDiskUsage();
      LOG(INFO) << prefix() << "Made room for " << need << " bytes, used "
                << stats_->getUsedCapacity() << ", disk usage " << measured;
      return YcsRoom::kMade;
    }
    LOG(WARNING) << prefix() << "No room for " << need << " bytes after an eviction pass that "
                 << (evicted < 0 ? std::string("did not end in time")
                                 : "handed " + std::to_string(evicted) + " filelets to deletion");
    // Both a pass that ran out of time (negative) and one that handed over filelets (positive)
    // mean space may still appear, so the caller is told to retry. The reason in why is left unset
    // on this path, as it is for kMade.
    if (evicted != 0) return YcsRoom::kFreeing;
  }
  // Nothing to evict: what holds the room. A write that fits the partition
  // but not beside its pinned blocklets waits for an uncache; one that fits
  // beside what is in use waits for the unfinished writes.
  const int64_t pinned = pinnedBytes();
  // With max 100 and 70 pinned, a total of 40 fits the partition but not the 30 left, so pinning
  // is the cause. A total of 120 could never fit and is not blamed on pinned blocklets.
  const bool pinnedOnly = total <= max && max - pinned < total;
  const bool writesHold = !pinnedOnly && held > 0 && stats_->fitsBesideUse(total);
  std::string text = "No room for " + std::to_string(bytes) + " bytes in " + *dataDir_ + ": " +
                     std::to_string(pinned) + " of " + std::to_string(max) + " bytes pinned";
  if (!pinnedOnly) {
    text += ", " + std::to_string(stats_->getUsedCapacity()) + " in use";
    if (const int64_t reserved = stats_->getReserved(); reserved > 0)
      text += ", " + std::to_string(reserved) + " held by unfinished writes";
  }
  LOG(WARNING) << prefix() << text;
  if (why != nullptr) *why = std::move(text);
  if (pinnedOnly) return YcsRoom::kPinned;
  return writesHold ? YcsRoom::kWritesHold : YcsRoom::kNone;
}

// Walks every blocklet record in the database, so the cost grows with the index; makeRoom calls it
// only once eviction has nothing to offer. Values that are missing or do not parse add nothing.
int64_t YcsPartition::Impl::pinnedBytes() {
  int64_t total = 0;
  forEachRecord(*db_, YdoStrUtil::toPtr(ycs::kBlockletKeyPrefix),
                [&total](const YdoStringPtr&, const YdoStringPtr& value) {
                  auto list = value ? YfsxBlockletIndexInfoListProto::fromData(value) : nullptr;
                  auto entries = list ? list->getBlockletIndexInfos() : nullptr;
                  for (const auto& entry : entries ? *entries : IndexEntries()) {
                    if (entry && entry->getState() == YfsxBlockletState_PINNED)
                      total += entry->getLength();
                  }
                });
  return total;
}

std::optional<int64_t> YcsPartition::Impl::newContainerId() {
  // The lock spans the read and the write of the counter; otherwise two registrations could read
  // the same value and share an id.
  YcomMutexLock lock(containerIdMu_);
  YdoStringPtr stored;
  if (db_->get(YdoStrUtil::toPtr(ycs::kMaxContainerIdKey), stored) != 0 || !stored || stored->empty() ||
      stored->size() > 18 ||
      !std::all_of(stored->begin(), stored->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // A reset counter would hand out ids of live containers.
    return std::nullopt;
  }
  // At most 18 digits were let through, so the value and the value plus one both fit in 64 bits.
  int64_t id = std::strtoll(stored->c_str(), nullptr, 10);
  // The next value is stored before the id is used: a stored "41" returns 41 and leaves "42". A
  // registration that fails later leaves a gap in the ids, which is harmless, whereas reuse would
  // not be.
  if (!db_->put(YdoStrUtil::toPtr(ycs::kMaxContainerIdKey), YdoStrUtil::toPtr(std::to_string(id + 1)))) {
    return std::nullopt;
  }
  return id;
}

// Returns null when the lock was not obtained, so callers must test the result before touching the
// container. The lock is looked up by the container's database key.
std::shared_ptr<YcomGuardTryLock> YcsPartition::Impl::acquireContainerLock(int64_t containerId) {
  auto guard = std::make_shared<YcomGuardTryLock>(containerLocks_.getLock(ycs::getContainerIdKey(containerId)));
  return guard->lockAcquired() ? guard : nullptr;
}
