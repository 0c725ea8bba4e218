// Deletion of filelets and blocklets, and release of container slots.
#include <algorithm>

#include <absl/container/btree_map.h>

#include "cachestore/details/partition_impl.h"
#include "common/logging.h"
#include "inode/util.h"

namespace {

// Index entries to free per container, and the container locks held for
// them, of one deletion.
struct DeletionPlan {
  // Keyed by container id, so the entries of several blocklets in one container are freed in one
  // call, with one rewrite of that container's record.
  absl::btree_map<int64_t, YcsPartition::Impl::IndexEntries> entries;
  // Held from planning until the container's slots are freed. Leaving the function early destroys
  // the plan and with it every lock taken so far.
  absl::btree_map<int64_t, std::shared_ptr<YcomGuardTryLock>> locks;
};

}  // namespace

namespace {

// Adds every entry of one record to the plan; false (with the WARNING
// logged) when a slot is leased or a container is busy.
bool planRecord(YcsPartition::Impl& p, const std::string& what, const YcsPartition::Impl::IndexEntries& entries,
                DeletionPlan& plan) {
  // Planning writes nothing, so false leaves the index as it was. The plan may then be half
  // filled, and the callers drop it whole.
  for (const auto& entry : entries) {
    const int type = entry->getContainerType();
    const int64_t containerId = entry->getContainerId();
    // The type indexes SLOT_SIZE, so an unknown one must not get further. Such an entry frees no
    // slot, yet its index record is still deleted by the caller.
    if (!isValidContainerType(type)) continue;
    // Leases are looked up by byte offset, not by slot number: slot 3 is found at 3 times the slot
    // size of the type.
    if (p.leases_.contains(containerId, entry->getIndex() * SLOT_SIZE[type])) {
      LOG(WARNING) << p.prefix() << "Failed to delete " << what << " due to read lock for container "
                   << containerId << ", slot " << static_cast<int>(entry->getIndex());
      return false;
    }
    // A second try for the same container would fail even in this thread, so the lock already in
    // the plan serves all later entries of that container.
    if (!plan.locks.contains(containerId)) {
      auto lock = p.acquireContainerLock(containerId);
      if (!lock) {
        LOG(WARNING) << p.prefix() << "Failed to delete " << what
                     << " due to fail to acquire container lock for " << containerId;
        return false;
      }
      plan.locks.emplace(containerId, std::move(lock));
    }
    plan.entries[containerId].push_back(entry);
  }
  return true;
}

// The records of finished deletes, put by the batch that removes the index
// records.
YdoStringMapPtr doneRecords(bool isFilelet, const YdoStringList& ids) {
  auto puts = std::make_shared<YdoStringMap>();
  // The value stays empty because the key alone carries the kind and the id; recordedDeletes reads
  // nothing else.
  for (const auto& id : ids) (*puts)[ycs::getDeleteDoneKey(id, isFilelet)] = YdoStrUtil::toPtr("");
  return puts;
}

}  // namespace

// Returns the number of index records removed, or -1 when the id is null, a slot is leased, a
// container is busy or the batch fails. With `evicted` set, blocklets with a pinned replica are
// spared; with null they are deleted too. Planning and the index batch run under the filelet lock,
// while the slots are freed after it, under the container locks alone.
int32_t YcsPartition::Impl::deleteFilelet(const YdoStringPtr& fileletId, YcsEviction* evicted,
                                          bool recordDone) {
  if (!fileletId) return -1;
  const std::string what = "filelet " + *fileletId;
  DeletionPlan plan;
  auto keys = std::make_shared<YdoStringList>();
  bool pinnedLeft = false;
  {
    YcomGuardLock guard(fileletLocks_.getLock(fileletId));
    YdoStringList listed;
    YdoStringList values;
    listFileletRecords(fileletId, listed, values);
    for (size_t i = 0; i < listed.size(); ++i) {
      auto entries = parseBlockletIndex(listed[i], values[i]);
      // One pinned replica is enough to keep the whole record, including its unpinned replicas.
      if (evicted && entries &&
          std::any_of(entries->begin(), entries->end(),
                      [](const auto& e) { return e->getState() == YfsxBlockletState_PINNED; })) {
        pinnedLeft = true;
        continue;
      }
      // One leased slot or busy container stops the deletion of the whole filelet. A record that
      // gave no entries skips this step, but its key still joins the batch and the returned count.
      if (entries && !planRecord(*this, what, *entries, plan)) return -1;
      keys->push_back(listed[i]);
    }
    YdoStringMapPtr done;
    // While pinned blocklets stay, the filelet is not gone, so each removed blocklet gets its own
    // record. With 5 blocklets of which 2 are pinned, 3 blocklet records are written; with none
    // pinned, a single filelet record.
    if (recordDone && !keys->empty() && pinnedLeft) {
      YdoStringList removed;
      for (const auto& key : *keys) removed.push_back(ycs::getBlockletId(key));
      done = doneRecords(false, removed);
    } else if (recordDone && !keys->empty()) {
      done = doneRecords(true, {fileletId});
    }
    // The index goes before the slots. A crash in between leaves slots that no entry names, which
    // repairAtOpen frees at the next start; the other order could leave an index record pointing
    // at a slot already given to other data.
    if (!db_->writeBatch(keys, done, nullptr)) {
      LOG(ERROR) << prefix() << "Failed to delete batch index for filelet " << *fileletId;
      return -1;
    }
  }
  if (access_) access_->deleteFilelet(fileletId);
  int64_t total = 0;
  for (auto& [containerId, entries] : plan.entries) {
    int64_t freed = 0;
    // The index records are already gone, so a failure here is logged and the loop goes on with
    // the other containers.
    if (deallocateContainerSlots(containerId, entries, freed) != 0) {
      LOG(ERROR) << prefix() << "Slots of container " << containerId << " of filelet " << *fileletId
                 << " were not released in the file";
    }
    // Dropping the lock now lets other threads use this container while the remaining ones are
    // still being freed.
    plan.locks.erase(containerId);
    total += freed;
  }
  // pinnedLeft is set only when `evicted` was passed, so the pointer needs no check here.
  if (pinnedLeft) {
    evicted->pinnedLeft = true;
    for (const auto& key : *keys) evicted->removed.push_back(ycs::getBlockletId(key));
    LOG(INFO) << prefix() << "Evicted " << keys->size() << " unpinned blocklets of filelet " << *fileletId
              << ", its pinned blocklets stay";
  } else {
    LOG(INFO) << prefix() << "Successfully delete filelet " << *fileletId;
  }
  if (conf_.metrics) conf_.metrics->addDiskCacheDeletedSize(total);
  return static_cast<int32_t>(keys->size());
}

// Returns 0 both when the blocklet was deleted and when it was not there, so repeating a delete
// does no harm; -1 means that its index record was not removed.
int32_t YcsPartition::Impl::deleteBlocklet(const YdoStringPtr& blockletId, bool recordDone) {
  YdoStringPtr fileletId;
  auto lock = fileletLockOf(blockletId, &fileletId);
  if (!lock) return -1;
  const std::string what = "blocklet " + *blockletId;
  DeletionPlan plan;
  bool lastOfFilelet = false;
  {
    YcomGuardLock guard(lock);
    YdoStringPtr key = ycs::getBlockletIdKey(blockletId);
    YdoStringPtr value;
    if (db_->get(key, value) != 0) return -1;
    if (!value) return 0;
    auto entries = parseBlockletIndex(key, value);
    // parseBlockletIndex has by then removed a record it could not use, so there is nothing left
    // to delete.
    if (!entries) return 0;
    if (!planRecord(*this, what, *entries, plan)) return -1;
    auto keys = std::make_shared<YdoStringList>(1, key);
    if (!db_->writeBatch(keys, recordDone ? doneRecords(false, {blockletId}) : nullptr, nullptr)) {
      LOG(ERROR) << prefix() << "Failed to delete batch index for blocklet " << *blockletId;
      return -1;
    }
    // Listed after the batch and still under the filelet lock, so the removed key no longer shows
    // up and an empty list means this was the last blocklet.
    YdoStringList rest;
    YdoStringList restValues;
    listFileletRecords(fileletId, rest, restValues);
    lastOfFilelet = rest.empty();
  }
  if (lastOfFilelet && access_) access_->deleteFilelet(fileletId);
  int64_t total = 0;
  for (auto& [containerId, entries] : plan.entries) {
    int64_t freed = 0;
    if (deallocateContainerSlots(containerId, entries, freed) != 0) {
      LOG(ERROR) << prefix() << "Slots of container " << containerId << " of blocklet " << *blockletId
                 << " were not released in the file";
    }
    plan.locks.erase(containerId);
    total += freed;
  }
  if (conf_.metrics) conf_.metrics->addDiskCacheDeletedSize(total);
  return 0;
}

std::vector<YcsDoneDelete> YcsPartition::Impl::recordedDeletes() {
  std::vector<YcsDoneDelete> out;
  const std::string prefix = ycs::kDeleteDoneKeyPrefix;
  forEachRecord(*db_, YdoStrUtil::toPtr(prefix), [&](const YdoStringPtr& key, const YdoStringPtr&) {
    // After the prefix comes one kind character, then the id: "Fabc" is filelet abc, "Babc-2" is
    // blocklet abc-2. A key that ends at the prefix yields '\0' and is skipped, as is one with a
    // kind but no id.
    const char kind = key->size() > prefix.size() ? (*key)[prefix.size()] : '\0';
    if ((kind != 'F' && kind != 'B') || key->size() == prefix.size() + 1) {
      LOG(WARNING) << this->prefix() << "Skip an unknown delete record " << *key;
      return;
    }
    out.push_back(YcsDoneDelete{kind == 'F', YdoStrUtil::toPtr(key->substr(prefix.size() + 1))});
  });
  return out;
}

void YcsPartition::Impl::forgetDeletes(const std::vector<YcsDoneDelete>& done) {
  auto keys = std::make_shared<YdoStringList>();
  // Must build the same keys as doneRecords, or the records would stay and be reported again.
  for (const auto& d : done) keys->push_back(ycs::getDeleteDoneKey(d.id, d.isFilelet));
  if (keys->empty() || db_->writeBatch(keys, nullptr, nullptr)) return;
  LOG(WARNING) << prefix() << "Failed to remove " << keys->size()
               << " delete records; they are reported again at the next start";
}

// Reads the container record, changes it and writes it back without locking. Two callers on one
// container would lose each other's bits, so the deletions above hold the container lock around
// the call.
int32_t YcsPartition::Impl::deallocateContainerSlots(int64_t containerId, const IndexEntries& entries,
                                                     int64_t& freed) {
  YdoStringPtr key = ycs::getContainerIdKey(containerId);
  YdoStringPtr value;
  // `freed` is not written on this path or the next one, so callers set it to 0 beforehand.
  if (db_->get(key, value) != 0 || !value) {
    LOG(ERROR) << prefix() << "Failed to find entry for container " << containerId;
    return 0;
  }
  auto record = YfsxBlockletContainerInfoProto::fromData(value);
  if (!record || !isValidContainerType(record->getType())) {
    LOG(ERROR) << prefix() << "Failed to parse entry for container " << containerId;
    return 0;
  }
  const int type = record->getType();
  const int64_t slotSize = SLOT_SIZE[type];
  uint64_t bitmap = record->getSlots();
  YdoStringPtr path = containerPath(containerId);

  int32_t result = 0;
  auto ctx = std::make_shared<YcomHandleCtx>();
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume_->create(ctx, path, writer);
  if (ctx->hasErr()) {
    LOG(ERROR) << prefix() << "Failed to create writer for container " << containerId << ", error: "
               << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
    result = -1;
    writer.reset();
  } else {
    writer->open(ctx);
    if (ctx->hasErr()) {
      LOG(ERROR) << prefix() << "Failed to open writer for container " << containerId << ", error: "
                 << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
      result = -1;
    }
  }
  // The record and the accounting follow what the index no longer refers
  // to, whether or not the file's ranges could be released.
  freed = 0;
  int32_t count = 0;
  for (const auto& entry : entries) {
    const int index = entry->getIndex();
    if (result == 0) {
      auto slotCtx = std::make_shared<YcomHandleCtx>();
      writer->deallocate(slotCtx, index * slotSize, static_cast<int32_t>(slotSize));
    }
    // Clears one bit of the 64-slot map: freeing slot 1 turns 0b1011 into 0b1001. The mask keeps
    // the shift below 64.
    bitmap &= ~(1ull << (index & 63));
    // Counts the stored length, not the slot size, because the record's size is kept in stored
    // bytes.
    freed += entry->getLength();
    ++count;
  }
  if (writer) {
    auto closeCtx = std::make_shared<YcomHandleCtx>();
    writer->close(closeCtx);
  }
  bool stored = false;
  if (bitmap != 0) {
    record->setSlots(bitmap);
    record->setSize(record->getSize() - freed);
    stored = db_->put(key, record->encode());
  } else {
    // The file goes only with its record.
    stored = db_->rmkey(key);
    if (stored) {
      // If the file survives this step it has no record, and the repair at open removes it on a
      // volume of type "disk".
      auto rmCtx = std::make_shared<YcomHandleCtx>();
      volume_->remove(rmCtx, path, false);
    }
  }
  if (!stored) {
    // The slots stay taken in the record, and so in the accounting: they
    // are never handed out while the record says they are in use.
    LOG(ERROR) << prefix() << "Failed to update the record of container " << containerId
               << ", its slots stay taken";
    return -1;
  }
  // Reached only once the record is stored, so the statistics and the record change together, even
  // when `result` is -1.
  stats_->decreaseSlots(type, count, freed);
  return result;
}

int32_t YcsPartition::Impl::deallocateContainerSlot(int64_t containerId, int32_t slotIndex, int64_t length) {
  auto entry = std::make_shared<YfsxBlockletIndexInfoProto>();
  // Index and length are all that the call below reads from an entry; the container type comes
  // from the container's own record.
  entry->setIndex(static_cast<int8_t>(slotIndex));
  entry->setLength(static_cast<int32_t>(length));
  int64_t freed = 0;
  return deallocateContainerSlots(containerId, IndexEntries{entry}, freed);
}
