/*
 * Folds queued puts, deletes and batches into one batch per column family and builds the table
 * wrapper for a single log entry. takeRaftPass drains requests from the queue and planRaftPass
 * picks the entry: a lone request is wrapped as it stands, while two or more go through
 * mergeBatchRequest, which finds the family's batch with batchOf and merges into it. Requests must
 * be merged in queue order, because a later put or delete of a key replaces the earlier one. A
 * batch may share its maps with a writer until its first merge, so code that changes them has to
 * call ownContainers first.
 */
#include "metastore/raft/details/raft_request.h"

#include <algorithm>

#include "common/logging.h"

// Listed in the order of the RaftRequestType values, so that a type can serve as the index.
const char* const RaftRequestTypeName[4] = {"PUT", "DELETE", "WRITE_BATCH", "MULTI_WRITE_BATCH"};

namespace {

constexpr uint64_t kBigBatch = 10000;

// Compares names by content, since equal families may come in through different pointers. A null
// name matches only another null, not an empty string.
bool sameCf(const YdoStringPtr& a, const YdoStringPtr& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

uint64_t len(const YdoStringPtr& s) { return s ? s->size() : 0; }

// An empty map still encodes a list with no pairs. Callers skip a null map, which leaves the field
// unset instead.
YdoStringPtr encodePairs(const YdoStringMap& map) {
  auto list = std::make_shared<YdoxRdbKeyValueListProto>();
  auto values = std::make_shared<std::vector<std::shared_ptr<YdoxRdbKeyValueProto>>>();
  values->reserve(map.size());
  for (const auto& [key, value] : map) {
    auto kv = std::make_shared<YdoxRdbKeyValueProto>();
    kv->setKey(key);
    kv->setValue(value);
    values->push_back(std::move(kv));
  }
  list->setValues(std::move(values));
  return list->encode();
}

}  // namespace

// Stores the new wrapper in proto and returns the same pointer; a wrapper from an earlier call is
// replaced, not modified.
std::shared_ptr<YdoxRdbPutRequestProto> RaftPutRequest::toPutProto() {
  proto = std::make_shared<YdoxRdbPutRequestProto>();
  proto->setCf(cf);
  proto->setKey(key);
  proto->setValue(value);
  return proto;
}

std::shared_ptr<YdoxRdbDeleteRequestProto> RaftDeleteRequest::toDeleteProto() {
  proto = std::make_shared<YdoxRdbDeleteRequestProto>();
  proto->setCf(cf);
  proto->setKey(key);
  return proto;
}

// A null key list leaves deleteKeys null, so toBatchProto leaves that field unset. Null entries
// are dropped.
RaftBatchRequest::RaftBatchRequest(YdoStringPtr cf, const YdoStringListPtr& keys, YdoStringMapPtr puts,
                                   YdoStringMapPtr ranges)
    : RaftRequest(RAFT_WRITE_BATCH, std::move(cf)), putMap(std::move(puts)), deleteRanges(std::move(ranges)) {
  if (keys) {
    deleteKeys = std::make_shared<YdoStringSet>();
    for (const auto& key : *keys) {
      if (key) deleteKeys->insert(key);
    }
  }
}

std::shared_ptr<YdoxRdbWriteBatchRequestProto> RaftBatchRequest::toBatchProto() {
  proto = std::make_shared<YdoxRdbWriteBatchRequestProto>();
  proto->setCf(cf);
  if (deleteKeys) {
    auto keys = std::make_shared<YdoStringList>(deleteKeys->begin(), deleteKeys->end());
    proto->setDeleteKeys(std::move(keys));
  }
  if (putMap) proto->setPutValuesData(encodePairs(*putMap));
  if (deleteRanges) proto->setDeleteRangesData(encodePairs(*deleteRanges));
  return proto;
}

uint64_t RaftBatchRequest::totalSize() const {
  return (deleteKeys ? deleteKeys->size() : 0) + (putMap ? putMap->size() : 0);
}

// Runs its copy once per batch; later merges return at the flag and keep writing to the same
// containers. Null containers become empty ones, which lets the merge methods dereference all
// three without checks.
void RaftBatchRequest::ownContainers() {
  if (owned_) return;
  owned_ = true;
  deleteKeys = deleteKeys ? std::make_shared<YdoStringSet>(*deleteKeys) : std::make_shared<YdoStringSet>();
  putMap = putMap ? std::make_shared<YdoStringMap>(*putMap) : std::make_shared<YdoStringMap>();
  deleteRanges = deleteRanges ? std::make_shared<YdoStringMap>(*deleteRanges) : std::make_shared<YdoStringMap>();
}

// Moves the key from the deletes to the puts. For example, delete k followed by put k=1 leaves
// puts {k:1} and no deletes; without the erase, the delete would be applied after the put and
// remove k.
void RaftBatchRequest::mergePutRequest(const RaftPutRequest& put) {
  ownContainers();
  (*putMap)[put.key] = put.value;
  deleteKeys->erase(put.key);
}

void RaftBatchRequest::mergeDeleteRequest(const RaftDeleteRequest& del) {
  ownContainers();
  deleteKeys->insert(del.key);
  putMap->erase(del.key);
}

void RaftBatchRequest::mergeBatchRequest(const RaftBatchRequest& batch) {
  ownContainers();
  // The batch alone applies its puts before its deletes; merging keeps that.
  if (batch.putMap) {
    for (const auto& [key, value] : *batch.putMap) {
      (*putMap)[key] = value;
      deleteKeys->erase(key);
    }
  }
  // Has to follow the loop over the puts. If the batch both puts and deletes k, the first loop
  // stores k and this one moves it to the deletes, so k ends up deleted; in the reverse order the
  // put would survive.
  if (batch.deleteKeys) {
    for (const auto& key : *batch.deleteKeys) {
      deleteKeys->insert(key);
      putMap->erase(key);
    }
  }
  if (batch.deleteRanges) {
    for (const auto& [begin, end] : *batch.deleteRanges) (*deleteRanges)[begin] = end;
  }
}

RaftMultiBatchRequest::RaftMultiBatchRequest(const YdoBatchUpdateList& updates)
    : RaftRequest(RAFT_MULTI_WRITE_BATCH, nullptr) {
  for (const auto& update : updates) {
    if (!update) continue;
    auto batch = std::make_shared<RaftBatchRequest>(update->cf, update->deleteKeys, update->putMap,
                                                    update->deleteRanges);
    bool known = false;
    // The new batch is pushed directly when its family is new, still sharing the update's maps.
    // Otherwise it is merged into the existing batch, and that merge copies the maps, so the
    // caller's updates are not changed.
    for (const auto& b : batches) known = known || sameCf(b->cf, update->cf);
    if (!known) {
      batches.push_back(std::move(batch));
    } else {
      batchOf(update->cf)->mergeBatchRequest(*batch);
    }
  }
}

// A linear search that hands out a shared pointer, so the result stays valid when a later call
// grows the vector.
RaftBatchRequestPtr RaftMultiBatchRequest::batchOf(const YdoStringPtr& family) {
  for (const auto& b : batches) {
    if (sameCf(b->cf, family)) return b;
  }
  batches.push_back(std::make_shared<RaftBatchRequest>(family));
  return batches.back();
}

std::shared_ptr<YdoxRdbMultiWriteBatchRequestProto> RaftMultiBatchRequest::toBatchProto() {
  proto = std::make_shared<YdoxRdbMultiWriteBatchRequestProto>();
  auto list = std::make_shared<std::vector<std::shared_ptr<YdoxRdbWriteBatchRequestProto>>>();
  for (const auto& b : batches) list->push_back(b->toBatchProto());
  proto->setBatchList(std::move(list));
  return proto;
}

uint64_t RaftMultiBatchRequest::totalSize() const {
  uint64_t n = 0;
  for (const auto& b : batches) n += b->totalSize();
  return n;
}

uint64_t getRequestBytes(const RaftRequest& request) {
  switch (request.type) {
    case RAFT_PUT: {
      const auto& put = static_cast<const RaftPutRequest&>(request);
      return len(put.key) + len(put.value);
    }
    case RAFT_DELETE:
      return len(static_cast<const RaftDeleteRequest&>(request).key);
    case RAFT_WRITE_BATCH: {
      const auto& batch = static_cast<const RaftBatchRequest&>(request);
      uint64_t n = 0;
      if (batch.deleteKeys) {
        for (const auto& key : *batch.deleteKeys) n += len(key);
      }
      if (batch.putMap) {
        for (const auto& [key, value] : *batch.putMap) n += len(key) + len(value);
      }
      return n;
    }
    case RAFT_MULTI_WRITE_BATCH: {
      uint64_t n = 0;
      // Recurses one level, as the elements are plain write batches.
      for (const auto& b : static_cast<const RaftMultiBatchRequest&>(request).batches) n += getRequestBytes(*b);
      return n;
    }
  }
  return 0;
}

// Merged batches start empty in batchOf and own their containers after the first merge, so the
// queued requests are left unchanged. The size checks only log; an oversized batch is still merged
// whole.
void mergeBatchRequest(const std::vector<RaftRequestPtr>& requests, RaftMultiBatchRequest& merged) {
  for (const auto& request : requests) {
    switch (request->type) {
      case RAFT_MULTI_WRITE_BATCH: {
        const auto& multi = static_cast<const RaftMultiBatchRequest&>(*request);
        uint64_t size = multi.totalSize();
        if (size > kBigBatch) LOG(WARNING) << "RaftMultiBatchRequest size " << size << " is too big.";
        for (const auto& b : multi.batches) merged.batchOf(b->cf)->mergeBatchRequest(*b);
        break;
      }
      case RAFT_PUT:
        merged.batchOf(request->cf)->mergePutRequest(static_cast<const RaftPutRequest&>(*request));
        break;
      case RAFT_DELETE:
        merged.batchOf(request->cf)->mergeDeleteRequest(static_cast<const RaftDeleteRequest&>(*request));
        break;
      case RAFT_WRITE_BATCH: {
        const auto& batch = static_cast<const RaftBatchRequest&>(*request);
        uint64_t size = batch.totalSize();
        if (size > kBigBatch) LOG(WARNING) << "RaftBatchRequest size " << size << " is too big.";
        merged.batchOf(request->cf)->mergeBatchRequest(batch);
        break;
      }
    }
  }
}

bool takeRaftPass(YcomConcurQueue<RaftRequestPtr>& queue, int32_t maxCount, int64_t maxBytes,
                  std::vector<RaftRequestPtr>& pass) {
  pass.clear();
  RaftRequestPtr first;
  if (!queue.waitPop(first)) return false;
  // The first request is taken whatever its size, so one larger than the byte limit still gets a
  // pass of its own.
  uint64_t bytes = getRequestBytes(*first);
  pass.push_back(std::move(first));
  RaftRequestPtr more;
  const uint64_t byteLimit = static_cast<uint64_t>(std::max<int64_t>(0, maxBytes));
  // The limits are tested before each pop. With maxBytes 100 and queued sizes 60, 50 and 10, the
  // pass takes 60, then 50 because 60 < 100, and stops at 110, leaving the third queued.
  while (static_cast<int64_t>(pass.size()) < maxCount && bytes < byteLimit && queue.tryPop(more)) {
    bytes += getRequestBytes(*more);
    pass.push_back(std::move(more));
  }
  return true;
}

RaftPassEntry planRaftPass(const std::vector<RaftRequestPtr>& pass) {
  RaftPassEntry entry;
  if (pass.empty()) return entry;
  // A put or delete keeps totalSize 0; only the two batch kinds report a key count.
  if (pass.size() == 1) {
    auto& r = *pass[0];
    entry.kind = static_cast<int8_t>(r.type);
    entry.proto = r.toProto();
    if (r.type == RAFT_WRITE_BATCH) entry.totalSize = static_cast<RaftBatchRequest&>(r).totalSize();
    if (r.type == RAFT_MULTI_WRITE_BATCH) entry.totalSize = static_cast<RaftMultiBatchRequest&>(r).totalSize();
    return entry;
  }
  RaftMultiBatchRequest merged;
  mergeBatchRequest(pass, merged);
  if (merged.batches.size() == 1) {
    auto& batch = merged.batches[0];
    // Ranges are missing from totalSize, so they are tested separately: a batch with nothing but
    // ranges is still proposed, with totalSize 0. A batch with neither leaves kind at -1.
    if (batch->totalSize() > 0 || (batch->deleteRanges && !batch->deleteRanges->empty())) {
      entry.kind = RAFT_WRITE_BATCH;
      entry.totalSize = batch->totalSize();
      entry.proto = batch->toBatchProto();
    }
  } else if (merged.batches.size() > 1) {
    entry.kind = RAFT_MULTI_WRITE_BATCH;
    entry.totalSize = merged.totalSize();
    entry.proto = merged.toBatchProto();
  }
  return entry;
}
