// Removing storage services' location entries from blocklet records.
#include <algorithm>

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/blocklet/details/blocklet_store.h"
#include "namespace/blocklet/details/group_location_cache.h"
#include "namespace/ns_error_codes.h"
#include "namespace/system_manager.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

// The entries storage id + "#" + p for each partition of the request, or
// none when the request does not strip partitions.
std::vector<YdoStringPtr> entriesToStrip(const YfsxNsDeleteRequest& request, const YdoStringPtr& storageId) {
  // For storage id "s1" and partitionIds "0,2" this yields "s1#0" and "s1#2", the form that
  // entries have in a record's location list. A missing partitionIds counts as nothing to strip,
  // even when the flag is set.
  std::vector<YdoStringPtr> out;
  if ((request.flags & YfsxNsDeleteRequest::kStripPartitions) == 0 || !request.partitionIds) return out;
  auto parts = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(*request.partitionIds, ",", parts);
  for (const auto& p : *parts) out.push_back(YdoStrUtil::toPtr(*storageId + "#" + *p));
  return out;
}

std::string joinIds(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text.append(", ");
    text.append(id);
  }
  return text;
}

}  // namespace

// Edits the record in memory only: it splits the list, erases at most one equal entry and joins
// the rest with ";". Removing "b#1" from "a#0;b#1" leaves "a#0". The caller has to encode and
// store the record, and must hold the blocklet's lock from reading it to writing it.
void YfsxNsBlockletService::removeLocationInProtoData(YfsxBlockletProto& record, const YdoStringPtr& location) {
  YdoStringPtr list = record.getLocations();
  VLOG(99) << "Before removeLocationInProtoData for " << YdoStrUtil::toPrint(record.getBlockletId()) << ": loc "
           << YdoStrUtil::toPrint(list) << ", to remove " << YdoStrUtil::toPrint(location);
  // A list that is already empty returns here, so the record's state is left as it was.
  if (YdoStrUtil::isEmpty(list)) return;
  auto entries = splitLocations(list);
  if (location) {
    // Just the first equal entry goes. A caller that wants duplicates removed has to call once per
    // copy, as removeMatchingLocations does.
    auto it = std::find_if(entries->begin(), entries->end(), [&](const YdoStringPtr& e) { return *e == *location; });
    if (it != entries->end()) entries->erase(it);
  }
  // The state drops to NONE with the last entry; while entries remain, it is kept. A null location
  // erases nothing but still passes through here and rewrites the list in joined form.
  if (entries->empty()) record.setState(YfsxCachePolicy_NONE);
  record.setLocations(entries->empty() ? YdoStrUtil::toPtr("") : YdoStrUtil::joinStrings(entries, ";"));
  VLOG(99) << "After removeLocationInProtoData for " << YdoStrUtil::toPrint(record.getBlockletId()) << ": loc "
           << YdoStrUtil::toPrint(record.getLocations()) << ", to remove " << YdoStrUtil::toPrint(location);
}

// Matches one storage id and partition exactly, so other partitions of the same storage keep their
// entries. fileIds is added to and not cleared, which lets a caller collect over several calls.
int32_t YfsxNsBlockletService::removePartitionLocations(YfsxNsHandleCtx& ctx,
                                                        const YdoStringPtr& storageId,
                                                        int32_t partition,
                                                        std::set<std::string>& fileIds) {
  if (YdoStrUtil::isEmpty(storageId)) return 0;
  const auto entry = YfsxUtil::generateBlockletLocation(storageId, partition);
  return removeMatchingLocations(
      ctx, [&](const std::string& e) { return e == *entry; }, *entry, fileIds);
}

int32_t YfsxNsBlockletService::removeStorageLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& storageId,
                                                      std::set<std::string>& fileIds) {
  if (YdoStrUtil::isEmpty(storageId)) return 0;
  // The "#" has to be part of the prefix: for "s1" the prefix "s1#" takes "s1#0" and "s1#7" but
  // leaves "s10#0" alone. The bare storage id, without a partition, is compared separately.
  const std::string head = *storageId + "#";
  return removeMatchingLocations(
      ctx, [&](const std::string& e) { return e == *storageId || e.compare(0, head.size(), head) == 0; },
      "storage " + *storageId, fileIds);
}

// Works in two passes: an unlocked scan of the store picks candidate blocklets, then those are
// locked, read again and edited. The scan saves locking blocklets without a match, and its values
// serve only to choose ids. Returns 0 on success or when nothing matched, and 1 when listing or
// writing fails.
int32_t YfsxNsBlockletService::removeMatchingLocations(YfsxNsHandleCtx& ctx,
                                                       const std::function<bool(const std::string&)>& match,
                                                       const std::string& what,
                                                       std::set<std::string>& fileIds) {
  auto matches = [&](const YdoStringPtr& e) { return e && match(*e); };
  std::map<std::string, YdoStringPtr> all;
  if (store_->listAll(all) != 0) {
    ctx.setErr(YfsxNsErrorCode::kIoFailed, "Failed to list blocklet locations.");
    return 1;
  }
  std::vector<std::string> ids;
  for (const auto& [id, stored] : all) {
    auto record = stored ? YfsxBlockletProto::fromData(stored) : nullptr;
    auto list = record ? record->getLocations() : nullptr;
    // Records that are missing, cannot be decoded or have no list are passed over, so one bad
    // record does not stop the removal from the others.
    if (!list) continue;
    auto entries = splitLocations(list);
    if (std::any_of(entries->begin(), entries->end(), matches)) ids.push_back(id);
  }
  if (ids.empty()) return 0;
  GuardMap guards;
  // The guards live until the method returns, so the locks cover the second read, the write and
  // the cache drop in writeRemovals.
  lockAll(ids, guards);
  std::vector<std::string> deletes;
  std::vector<std::pair<std::string, YdoStringPtr>> rewrites;
  for (const auto& id : ids) {
    // Read again under the lock: a report may have changed it meanwhile.
    auto key = YdoStrUtil::toPtr(id);
    YdoStringPtr stored;
    // The blocklet may have been deleted between the scan and the lock. A failed read is handled
    // the same way and leaves the record alone.
    if (store_->getLocations(key, stored) != 0 || YdoStrUtil::isEmpty(stored)) continue;
    auto record = YfsxBlockletProto::fromData(stored);
    if (!record) continue;
    auto entries = splitLocations(record->getLocations());
    // Loops over a split taken before the edits, so erasing from the record does not disturb the
    // iteration. A list "a#0;a#0" gives two matches and two calls, each erasing one copy.
    for (const auto& e : *entries) {
      if (matches(e)) removeLocationInProtoData(*record, e);
    }
    YdoStringPtr bytes = record->encode();
    // Equal bytes mean that no match was left once the lock was held: nothing is written and the
    // file is not added to fileIds.
    if (YdoStrUtil::equals(bytes, stored)) continue;
    // A backed record is rewritten even with no locations left, because deleting its key would
    // also lose the backed mark and the size.
    if (YdoStrUtil::isEmpty(record->getLocations()) && !record->getBacked()) {
      deletes.push_back(id);
    } else {
      rewrites.emplace_back(id, bytes);
    }
    YdoStringPtr blobId;
    int32_t index = 0;
    // Filled before the write, so after a failed write the set can also name files whose records
    // did not change.
    if (YfsxUtil::parseBlockletId(key, blobId, index)) fileIds.insert(*blobId);
  }
  LOG(INFO) << "Drop " << what << " from " << deletes.size() + rewrites.size() << " blocklets";
  return writeRemovals(ctx, deletes, rewrites);
}

// Call this while still holding the locks of all blocklets named. The caches are dropped after the
// write because a reader could otherwise refill them from the old record in between; the drop also
// advances the fill generations, which turns away readers that loaded the old record earlier.
int32_t YfsxNsBlockletService::writeRemovals(YfsxNsHandleCtx& ctx, const std::vector<std::string>& deletes,
                                             const std::vector<std::pair<std::string, YdoStringPtr>>& rewrites) {
  const int32_t rc = writeRemovalBatches(ctx, deletes, rewrites);
  // After the write, also a failed one (earlier batches may be written).
  std::vector<std::string> changed = deletes;
  for (const auto& [id, bytes] : rewrites) changed.push_back(id);
  dropFromCaches(changed);
  return rc;
}

// Sends the deletes first and then the rewrites, in chunks of at most kRemoveBatchSize keys; with
// a size of 2, five ids go out as 2, 2 and 1. The first failing chunk ends the work with 1 while
// earlier chunks stay written, so the removal as a whole is not atomic.
int32_t YfsxNsBlockletService::writeRemovalBatches(
    YfsxNsHandleCtx& ctx, const std::vector<std::string>& deletes,
    const std::vector<std::pair<std::string, YdoStringPtr>>& rewrites) {
  if (!deletes.empty()) {
    LOG(INFO) << "delete " << deletes.size() << " empty blocklet entries: " << joinIds(deletes);
  }
  for (size_t i = 0; i < deletes.size(); i += kRemoveBatchSize) {
    auto chunk = std::make_shared<YdoStringList>();
    for (size_t j = i; j < deletes.size() && j < i + kRemoveBatchSize; ++j) {
      chunk->push_back(YdoStrUtil::toPtr(deletes[j]));
    }
    if (store_->removeKeys(chunk) != 0) {
      LOG(ERROR) << "Failed to remove locations";
      ctx.setErr(YfsxNsErrorCode::kIoFailed, "Failed to remove locations.");
      return 1;
    }
  }
  for (size_t i = 0; i < rewrites.size(); i += kRemoveBatchSize) {
    auto chunk = std::make_shared<YdoStringMap>();
    for (size_t j = i; j < rewrites.size() && j < i + kRemoveBatchSize; ++j) {
      (*chunk)[YdoStrUtil::toPtr(rewrites[j].first)] = rewrites[j].second;
    }
    if (store_->updateKeys(chunk) != 0) {
      LOG(ERROR) << "Failed to update locations";
      ctx.setErr(YfsxNsErrorCode::kIoFailed, "Failed to update locations.");
      return 1;
    }
  }
  return 0;
}

// Locks the named blocklets, applies the requests to records in memory, then sorts the results
// into deletes and rewrites. Nothing is written until the last request has been applied, so a
// storage id that cannot be resolved returns -1 with the store unchanged.
int32_t YfsxNsBlockletService::removeBlockletsLocation(YfsxNsHandleCtx& ctx,
                                                       const YfsxNsDeleteRequestListPtr& requests) {
  if (!requests || requests->empty()) return 0;
  std::vector<std::string> ids;
  for (const auto& request : *requests) {
    if (request && !YdoStrUtil::isEmpty(request->id)) ids.push_back(*request->id);
  }
  GuardMap guards;
  lockAll(ids, guards);

  auto manager = systemManager();
  // Every request naming a blocklet works on the same copy of its record;
  // the outcome per blocklet is decided once all requests were applied.
  struct Working {
    // The bytes as they were read, kept to tell afterwards whether the edits changed anything.
    YdoStringPtr stored;
    std::shared_ptr<YfsxBlockletProto> record;
  };
  std::map<std::string, Working> working;
  // Ids by first successful load. The map is sorted by id and would lose this order, in which the
  // batches are built.
  std::vector<std::string> order;
  for (const auto& request : *requests) {
    if (!request || YdoStrUtil::isEmpty(request->id)) continue;
    YdoStringPtr storageId = manager ? manager->getNodeStorageId(request->nodeAddress) : nullptr;
    if (YdoStrUtil::isEmpty(storageId)) {
      LOG(ERROR) << "Failed to get storageId of " << YdoStrUtil::toPrint(request->nodeAddress);
      ctx.setErr(YfsxNsErrorCode::kIoFailed, "Failed to get storage id.");
      return -1;
    }
    const std::string& id = *request->id;
    auto it = working.find(id);
    if (it == working.end()) {
      YdoStringPtr stored;
      if (store_->getLocations(request->id, stored) != 0 || YdoStrUtil::isEmpty(stored)) {
        LOG(WARNING) << "Failed to get locations " << id;
        // Skips this request and goes on with the rest, unlike an unresolved storage id. The id
        // stays out of working, so a later request naming it reads the store again.
        continue;
      }
      auto record = YfsxBlockletProto::fromData(stored);
      if (!record) {
        LOG(WARNING) << "Failed to decode location " << id;
        continue;
      }
      it = working.emplace(id, Working{stored, record}).first;
      order.push_back(id);
    }
    // Requests for one blocklet add up: stripping "s1#0" and then "s2#0" from "s1#0;s2#0" empties
    // the list, which gives one delete for an unbacked record and not two competing writes.
    for (const auto& entry : entriesToStrip(*request, storageId)) {
      removeLocationInProtoData(*it->second.record, entry);
    }
  }

  std::vector<std::string> deletes;
  std::vector<std::pair<std::string, YdoStringPtr>> rewrites;
  for (const auto& id : order) {
    auto& w = working[id];
    // Looks at the final record alone, so one that was already empty and unbacked is deleted even
    // if no request changed it.
    if (YdoStrUtil::isEmpty(w.record->getLocations()) && !w.record->getBacked()) {
      deletes.push_back(id);
      continue;
    }
    YdoStringPtr bytes = w.record->encode();
    if (!YdoStrUtil::equals(bytes, w.stored)) rewrites.emplace_back(id, bytes);
  }
  return writeRemovals(ctx, deletes, rewrites);
}

// Requests name filelets here, so the blocklets come from the store's listing. The listings are
// grouped per blocklet, all requests for a blocklet are applied to one record, and a single
// writeRemovals call ends the work. The error returns before that call leave the store untouched.
int32_t YfsxNsBlockletService::removeFileletsLocation(YfsxNsHandleCtx& ctx,
                                                      const YfsxNsDeleteRequestListPtr& requests) {
  VLOG(99) << "Blocklet service for ns name" << " starts to remove filelet location";
  if (!requests || requests->empty()) return 0;
  GuardMap guards;
  {
    std::string text = "Remove location of filelets ";
    std::vector<std::string> first;
    for (const auto& request : *requests) {
      if (!request) continue;
      text.append("(").append(YdoStrUtil::toStrAllowingEmtpy(request->id)).append(",");
      text.append(YdoStrUtil::toStrAllowingEmtpy(request->nodeAddress)).append("), ");
      // Whether these three blocklets exist is not known yet. Locking them ahead of the listing
      // means that their listed values are read under the lock and need no second read.
      for (int32_t i = 0; i < 3; ++i) first.push_back(*formatBlockletId(request->id, i));
    }
    lockAll(first, guards);
    LOG(INFO) << text;
  }

  // Per blocklet: its value and every request naming it, in request order.
  struct Kept {
    YdoStringPtr value;
    std::vector<YfsxNsDeleteRequestPtr> requests;
  };
  std::map<std::string, Kept> kept;
  for (const auto& request : *requests) {
    if (!request) continue;
    std::map<std::string, YdoStringPtr> listed;
    if (store_->listLocationsOfFilelet(request->id, listed) != 0) {
      LOG(WARNING) << "Failed to listLocationsOfFilelet " << YdoStrUtil::toPrint(request->id);
      ctx.setErr(YfsxNsErrorCode::kIoFailed, "Failed to listLocationsOfFilelet ");
      return 1;
    }
    VLOG(99) << "List total blocklets for fileletId " << YdoStrUtil::toPrint(request->id) << ": " << listed.size();
    for (auto& [id, value] : listed) {
      if (guards.count(id) == 0) {
        auto lock = lockManager_->getLock(YdoStrUtil::toPtr(id));
        // Other locks are already held at this point. Waiting could deadlock with a call that
        // holds this one and waits for one of ours, so a busy blocklet fails the whole call.
        if (!lock->tryLock()) {
          LOG(WARNING) << "Failed to removeFileletsLocation, because failed to lock blocklet " << id;
          ctx.setErr(YfsxNsErrorCode::kFailed, "Failed to lock blocklet.");
          return YfsxNsErrorCode::kFailed;
        }
        guards.emplace(id, std::make_unique<HeldLock>(std::move(lock)));
        // The listed value was read before this lock was taken and may be outdated, so it is
        // fetched again.
        YdoStringPtr fresh;
        if (store_->getLocations(YdoStrUtil::toPtr(id), fresh) != 0) fresh.reset();
        value = fresh;
      }
      auto& entry = kept[id];
      // The first request to reach a blocklet supplies its value; later ones only add themselves
      // to the list.
      if (entry.requests.empty()) entry.value = value;
      entry.requests.push_back(request);
    }
  }

  auto manager = systemManager();
  std::vector<std::string> deletes;
  std::vector<std::pair<std::string, YdoStringPtr>> rewrites;
  for (auto& [id, entry] : kept) {
    auto record = YfsxBlockletProto::fromData(entry.value);
    if (!record) {
      LOG(WARNING) << "Failed to decode location " << id;
      ctx.setErr(YfsxNsErrorCode::kParseFailed, "Failed to decode location.");
      return YfsxNsErrorCode::kParseFailed;
    }
    // Set from the request's flags and not from a comparison: stripping an entry that is not in
    // the list still leads to a rewrite.
    bool changed = false;
    for (const auto& request : entry.requests) {
      YdoStringPtr storageId = manager ? manager->getNodeStorageId(request->nodeAddress) : nullptr;
      if (YdoStrUtil::isEmpty(storageId)) {
        LOG(WARNING) << "storage id cannot be found for nodeAddress " << YdoStrUtil::toPrint(request->nodeAddress);
        ctx.setErr(YfsxNsErrorCode::kParseFailed, "Failed to find storage id.");
        return YfsxNsErrorCode::kParseFailed;
      }
      if ((request->flags & YfsxNsDeleteRequest::kStripPartitions) != 0 && request->partitionIds) {
        for (const auto& strip : entriesToStrip(*request, storageId)) removeLocationInProtoData(*record, strip);
        changed = true;
      }
      if ((request->flags & YfsxNsDeleteRequest::kClearBacked) != 0) {
        record->setBacked(false);
        changed = true;
      }
    }
    // Entries on storages the manager does not consider valid cannot keep a record alive. If
    // "s1#0" is stripped from "s1#0;s2#0" while "s2#0" is not valid, one entry remains but valid
    // is 0, and an unbacked record is deleted.
    int32_t valid = 0;
    auto remaining = splitLocations(record->getLocations());
    for (const auto& location : *remaining) {
      if (manager && manager->isValidStorage(location)) ++valid;
    }
    if (valid == 0 && !record->getBacked()) {
      VLOG(99) << "emptyBlocklet for " << id << " after remove location";
      deletes.push_back(id);
    } else {
      VLOG(99) << "non emptyBlocklet for " << id << " after remove location";
      if (changed) rewrites.emplace_back(id, record->encode());
    }
  }
  return writeRemovals(ctx, deletes, rewrites);
}
