/*
 * Turns replicated log entries into store writes and checks the sizes of strings, lists and maps.
 * An entry is one kind byte followed by a serialized request; decoding splits the two and parses
 * the request into a type-erased wrapper. Applying takes the same kind with either that wrapper or
 * the bytes behind the kind byte, checks the required fields, and makes at most one store call per
 * entry. Its status tells a malformed entry from a store error. No state is kept between calls.
 */
#include "metastore/meta_backend_util.h"

#include <algorithm>
#include <chrono>

#include "common/logging.h"
#include "wire/ydox_raft_request_proto.h"

namespace {

// Length and a short hex head of a refused value: stored records may carry
// credentials, so their text is never logged.
std::string describe(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string head;
  size_t n = std::min<size_t>(s.size(), 16);
  for (size_t i = 0; i < n; ++i) {
    // Through unsigned char, since a negative char would index before the start of kHex. Byte 0xAB
    // gives 10 and 11, so "ab"; 16 bytes make at most 32 digits.
    auto c = static_cast<unsigned char>(s[i]);
    head.push_back(kHex[c >> 4]);
    head.push_back(kHex[c & 0xF]);
  }
  return "length " + std::to_string(s.size()) + ", head 0x" + head;
}

// Collapses a pair list into a map; a repeated key keeps its first value.
// False when a pair lacks its key or value.
bool pairsToMap(const std::shared_ptr<YdoxRdbKeyValueListProto>& list, YdoStringMapPtr& out) {
  // Set before the early returns, so a missing list yields an empty map rather than null, and
  // toUpdate can take its size unchecked.
  out = std::make_shared<YdoStringMap>();
  if (!list) return true;
  auto values = list->getValues();
  if (!values) return true;
  for (const auto& kv : *values) {
    auto key = kv ? kv->getKey() : nullptr;
    auto value = kv ? kv->getValue() : nullptr;
    if (!key || !value) return false;
    // emplace leaves an existing key alone: pairs (a,1), (a,2) end as a=1. For delete ranges this
    // means that the first end given for a begin key counts.
    out->emplace(std::move(key), std::move(value));
  }
  return true;
}

// One column family's update of a write-batch table, with its row count.
YdoBatchUpdatePtr toUpdate(YdoxRdbWriteBatchRequestProto& batch, uint64_t& rows) {
  // Null marks the whole entry malformed. Range deletions are left out of `rows` because their
  // extent is unknown here: 3 distinct puts, 2 deletes and 1 range add 5.
  auto update = std::make_shared<YdoBatchUpdate>();
  update->cf = batch.getCf();
  // The store's own update type lets null select the default column family, but a log entry must
  // name its family.
  if (!update->cf) return nullptr;
  update->deleteKeys = batch.getDeleteKeys();
  if (!pairsToMap(batch.getPutValues(), update->putMap) || !pairsToMap(batch.getDeleteRanges(), update->deleteRanges)) {
    return nullptr;
  }
  rows += update->putMap->size() + (update->deleteKeys ? update->deleteKeys->size() : 0);
  return update;
}

// Prefers the request already decoded and parses `bytes` only without one. The cast from void is
// unchecked, so `wrapper` must have been decoded under the same kind that the caller switches on.
template <class P>
std::shared_ptr<P> typed(const std::shared_ptr<void>& wrapper, const YdoStringPtr& bytes) {
  if (wrapper) return std::static_pointer_cast<P>(wrapper);
  return P::fromData(bytes);
}

}  // namespace

bool YdoxMetaBackendUtil::decodeRequestProto(const YdoStringPtr& entry, int8_t& kind,
                                             std::shared_ptr<void>& wrapper) {
  if (!entry || entry->empty()) return false;
  auto k = static_cast<int8_t>((*entry)[0]);
  auto bytes = std::make_shared<std::string>(entry->substr(1));
  // Parsed into a local first, so `kind` and `wrapper` keep their old values whenever false is
  // returned.
  std::shared_ptr<void> w;
  switch (k) {
    case 0: w = YdoxRdbPutRequestProto::fromData(bytes); break;
    case 1: w = YdoxRdbDeleteRequestProto::fromData(bytes); break;
    case 2: w = YdoxRdbWriteBatchRequestProto::fromData(bytes); break;
    case 3: w = YdoxRdbMultiWriteBatchRequestProto::fromData(bytes); break;
    default: return false;
  }
  if (!w) return false;
  kind = k;
  wrapper = std::move(w);
  return true;
}

YdoStatusPtr YdoxMetaBackendUtil::applyRequestToDB(const YdoxRocksMetaStorePtr& store, int8_t kind,
                                                   const std::shared_ptr<void>& wrapper, const YdoStringPtr& bytes,
                                                   bool* storeFailed) {
  auto start = std::chrono::steady_clock::now();
  uint64_t rows = 0;
  // Cleared just before each store call; an unknown kind, a failed parse or a missing field
  // therefore falls through as malformed without touching the store.
  bool malformed = true;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  if (storeFailed) *storeFailed = false;
  switch (kind) {
    case 0: {
      auto put = typed<YdoxRdbPutRequestProto>(wrapper, bytes);
      if (put && put->getCf() && put->getKey() && put->getValue()) {
        malformed = false;
        store->put(ctx, put->getCf(), put->getKey(), put->getValue());
        rows = 1;
      }
      break;
    }
    case 1: {
      auto del = typed<YdoxRdbDeleteRequestProto>(wrapper, bytes);
      if (del && del->getCf() && del->getKey()) {
        malformed = false;
        store->remove(ctx, del->getCf(), del->getKey());
        rows = 1;
      }
      break;
    }
    case 2: {
      auto batch = typed<YdoxRdbWriteBatchRequestProto>(wrapper, bytes);
      YdoBatchUpdatePtr update = batch ? toUpdate(*batch, rows) : nullptr;
      if (update) {
        malformed = false;
        store->writeBatch(ctx, *update);
      }
      break;
    }
    case 3: {
      auto multi = typed<YdoxRdbMultiWriteBatchRequestProto>(wrapper, bytes);
      auto list = multi ? multi->getBatchList() : nullptr;
      if (list) {
        // All updates are converted before the single store call, so one bad batch rejects the
        // entry with nothing written.
        YdoBatchUpdateList updates;
        bool ok = true;
        for (const auto& batch : *list) {
          YdoBatchUpdatePtr update = batch ? toUpdate(*batch, rows) : nullptr;
          if (!update) {
            ok = false;
            break;
          }
          updates.push_back(std::move(update));
        }
        if (ok) {
          malformed = false;
          store->multiWriteBatch(ctx, updates);
        }
      }
      break;
    }
    default:
      break;
  }
  YdoStatusPtr result;
  if (malformed) {
    result = std::make_shared<YdoStatus>(kYdoMetaRaftError, "invalid raft log entry");
  } else if (!ctx->isOk()) {
    result = ctx->getStatus();
    // Set only for errors the store reported; a malformed entry returns a failed status with this
    // flag still false.
    if (storeFailed) *storeFailed = true;
  } else {
    result = YdoStatus::OK();
  }
  // Logged only (FATAL returns on the file back end): the caller acts on the
  // returned status and never skips an entry the store failed.
  if (!result->isOk()) LOG(FATAL) << "Fail to applyRequest to DB. " << result->toString();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // Strict bounds in microseconds: 1,500,000 logs at INFO, 6,000,000 at WARNING, and exactly
  // 1,000,000 logs nothing.
  if (us > 5000000) {
    LOG(WARNING) << "applyRequestToDB " << rows << " rows costs " << us << " us";
  } else if (us > 1000000) {
    LOG(INFO) << "applyRequestToDB " << rows << " rows costs " << us << " us";
  }
  return result;
}

// Returns 0 when acceptable and -1 otherwise. Null is refused, while an empty string passes, as
// does one of exactly kMaxStringBytes.
int YdoxMetaBackendUtil::strSizeGuard(const YdoStringPtr& str) {
  if (!str) {
    LOG(ERROR) << "string is empty";
    return -1;
  }
  if (str->size() > kMaxStringBytes) {
    LOG(ERROR) << "string is too big, " << describe(*str);
    return -1;
  }
  return 0;
}

int YdoxMetaBackendUtil::strSizeGuard(const YdoStringList& list) {
  for (const auto& s : list) {
    if (strSizeGuard(s) != 0) return -1;
  }
  return 0;
}

// A null list counts as no strings and passes, unlike a null element inside a list.
int YdoxMetaBackendUtil::strSizeGuard(const YdoStringListPtr& list) { return list ? strSizeGuard(*list) : 0; }

int YdoxMetaBackendUtil::strSizeGuard(const YdoStringMapPtr& map) {
  if (!map) return 0;
  size_t total = 0;
  for (const auto& [key, value] : *map) {
    if (strSizeGuard(key) != 0 || strSizeGuard(value) != 0) return -1;
    total += key->size() + value->size();
  }
  // Entries that each pass their own check can still exceed this limit on keys and values
  // together.
  if (total > kMaxMapBytes) {
    LOG(ERROR) << "stringPairMap is too big, " << total << " bytes";
    return -1;
  }
  return 0;
}
