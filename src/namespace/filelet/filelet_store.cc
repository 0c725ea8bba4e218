/*
 * Stores namespace entries in one RocksDB column family and keeps decoded inodes in a cache in
 * front of it. An entry key is the 8-byte parent id, a marker for directories, and the name;
 * beside it lies a second record from inode id to entry key. The cache uses the key without the
 * marker, so the file and directory forms of one name share a slot. Batched changes are first
 * checked and encoded, then written as one backend batch, and reach the cache only once that write
 * has succeeded. Listings, task records and raw key reads go straight to the backend.
 */
#include "namespace/filelet/filelet_store.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "common/logging.h"
#include "inode/directory_info.h"
#include "inode/path_form.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"
#include "namespace/table_naming_service.h"

namespace {

// Offsets into an entry key. The second must equal the length of DIR_FLAG: getDirectoryKey appends
// the whole flag, while getFileKey cuts this many bytes out again.
constexpr size_t kIdBytes = 8;
constexpr size_t kDirFlagBytes = 5;

YdoMetaCtx newCtx() { return std::make_shared<YdoMetaBackendHandleCtx>(); }

int32_t resultOf(const YdoMetaCtx& ctx) { return ctx->isOk() ? YfsxNsErrorCode::kOk : YfsxNsErrorCode::kStoreFailed; }

// Searching backwards from position 0 can match only at the start, so a long key is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The name part of an entry key (after the parent id and the directory
// marker); null for a soft-delete or task key, which names no entry.
std::optional<std::string_view> entryNameOf(const std::string& key) {
  // The size test also keeps the cut below in bounds; a key shorter than a parent id yields no
  // name either.
  if (key.size() < kIdBytes || startsWith(key, YfsxNsConstants::DELETE_FLAG) ||
      startsWith(key, YfsxNsConstants::ASYNC_TASK_FLAG)) {
    return std::nullopt;
  }
  std::string_view name(key);
  // The result is a view into `key` and must not outlive it. With the marker, 8 + 5 + 4 bytes
  // ending in "logs" gives "logs"; without it, 8 + 4 bytes gives the same.
  name.remove_prefix(kIdBytes);
  if (name.substr(0, kDirFlagBytes) == YfsxNsConstants::DIR_FLAG) name.remove_prefix(kDirFlagBytes);
  return name;
}

// An entry is written only under a name that one path component can hold.
bool writableEntry(const YdoStringPtr& key, const YfsxInodeInfo& inode) {
  const auto name = entryNameOf(*key);
  // Keys that name no entry pass unchecked, as there is no name part to judge.
  if (!name) return true;
  if (YfsxPathForm::isEntryName(*name) && inode.getName() && YfsxPathForm::isEntryName(*inode.getName())) return true;
  LOG(WARNING) << "Refuse to write an entry named \"" << YdoStrUtil::toPrint(inode.getName()) << "\" under key name \""
               << std::string(*name) << "\"";
  return false;
}

// Reads the first 8 bytes as a big-endian number: six zero bytes, then 1 and 2, give 1 * 256 + 2 =
// 258. The caller makes sure that the key has 8 bytes. Without the cast, a byte of 0x80 or more
// could be sign-extended and overwrite the higher bits.
uint64_t parentIdOf(const std::string& key) {
  uint64_t v = 0;
  for (size_t i = 0; i < kIdBytes; ++i) v = (v << 8) | static_cast<unsigned char>(key[i]);
  return v;
}

// Whether a listed record can be walked: a name one path component can
// hold, and not its own parent (a walk into it would never end).
bool walkableEntry(const std::string& parentId, const YfsxInodeInfo& inode) {
  // An empty record is let through to the caller, since it is not judged by name or id.
  if (inode.isEmpty()) return true;
  const auto& name = inode.getName();
  const auto& id = inode.getId();
  // The id is compared both with the parent taken from the listing key and with the parent stored
  // in the record, as the two may disagree.
  if (name && YfsxPathForm::isEntryName(*name) && *id != parentId && !YdoStrUtil::equals(id, inode.getParentId())) {
    return true;
  }
  LOG(WARNING) << "Skip the stored entry " << inode << " under parent " << parentId
               << ": its name is not one path component or it is its own parent";
  return false;
}

}  // namespace

YfsxNsFileletStore::YfsxNsFileletStore(const std::shared_ptr<YfsxNsOfferService>& root)
    : YfsxNsFileletStore(root->getNsOptions(), root->getStoreBackend()) {}

YfsxNsFileletStore::YfsxNsFileletStore(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend)
    : options_(std::move(options)),
      backend_(std::move(backend)),
      cf_(YfsxNsTableNamingService::formatMetaTable()) {
  // The parameter was moved from in the initializer list, so the member is read here. A negative
  // size becomes 0; cast directly, -1 would turn into the largest 64-bit number.
  int64_t capacity = options_->getCacheSize();
  cache_ = std::make_unique<InodeCache>(capacity > 0 ? static_cast<uint64_t>(capacity) : 0);
  LOG(INFO) << "Will use RocksDB cf " << *cf_ << " on data " << YdoStrUtil::toPrint(options_->getMetaDir());
}

// Gives the form used as cache key. When nothing has to be cut, the result is the caller's own
// pointer, not a copy, so it must not be changed or moved from. Soft-delete and task keys are
// returned whole, because cutting bytes out of them would name another key.
YdoStringPtr YfsxNsFileletStore::getFileKey(const YdoStringPtr& key) {
  if (!key || startsWith(*key, YfsxNsConstants::DELETE_FLAG) ||
      startsWith(*key, YfsxNsConstants::ASYNC_TASK_FLAG) || !YfsxNsUtils::isDirectoryKey(key)) {
    return key;
  }
  // A 17-byte directory key keeps bytes 0 to 7 and 13 to 16, which leaves 12 bytes: parent id and
  // name.
  auto out = std::make_shared<std::string>(*key, 0, kIdBytes);
  out->append(*key, kIdBytes + kDirFlagBytes, std::string::npos);
  return out;
}

YdoStringPtr YfsxNsFileletStore::getDirectoryKey(const YdoStringPtr& key) {
  if (!key || YfsxNsUtils::isDirectoryKey(key)) return key;
  auto out = std::make_shared<std::string>(*key, 0, kIdBytes);
  out->append(YfsxNsConstants::DIR_FLAG);
  // Appending from an offset past the end would throw, so a key shorter than the id part skips
  // this.
  if (key->size() > kIdBytes) out->append(*key, kIdBytes, std::string::npos);
  return out;
}

// The class is chosen from the key's form before decoding, so `isDir` must describe the key the
// value was read under. Returns null when the value cannot be decoded.
YfsxInodeInfoPtr YfsxNsFileletStore::decodeInodeInfo(bool isDir, const YdoStringPtr& value) {
  YfsxInodeInfoPtr inode;
  if (isDir) {
    inode = std::make_shared<YfsxInodeDirectoryInfo>();
  } else {
    inode = std::make_shared<YfsxInodeInfo>();
  }
  if (!inode->decodeForBackend(value)) {
    LOG(WARNING) << "Decode error, value " << YdoStrUtil::toPrint(value);
    return nullptr;
  }
  return inode;
}

// Looks up an entry in either form, so the caller need not know whether the name is a file or a
// directory. When neither form is stored the result is still kOk and `inode` keeps what the caller
// passed in; test the inode as well as the code.
int32_t YfsxNsFileletStore::get(const YdoStringPtr& key, YfsxInodeInfoPtr& inode) {
  auto fileKey = getFileKey(key);
  YfsxInodeInfoPtr cached;
  // A null held in the cache counts as a miss and the store is read again.
  if (cache_->get(*fileKey, cached) && cached) {
    inode = std::move(cached);
    return YfsxNsErrorCode::kOk;
  }
  // Drawn before the read: a write that lands meanwhile carries a newer
  // version and wins over this fill.
  const uint64_t version = cache_->nextVersion();
  YdoStringPtr value;
  YdoStringPtr readKey = key;
  auto ctx = newCtx();
  backend_->get(ctx, cf_, readKey, value);
  if (!ctx->isOk()) return YfsxNsErrorCode::kStoreFailed;
  if (!value) {
    // Try the other form: the file key for a directory key, and the reverse. `readKey` remembers
    // which form was read, because the decoding depends on it.
    readKey = YfsxNsUtils::isDirectoryKey(key) ? fileKey : getDirectoryKey(key);
    auto second = newCtx();
    backend_->get(second, cf_, readKey, value);
    if (!second->isOk()) return YfsxNsErrorCode::kStoreFailed;
  }
  if (value) {
    inode = decodeInodeInfo(YfsxNsUtils::isDirectoryKey(readKey), value);
    cache_->put(*fileKey, inode, version);
  }
  return YfsxNsErrorCode::kOk;
}

int32_t YfsxNsFileletStore::getKey(const YdoStringPtr& key, YdoStringPtr& value) {
  auto ctx = newCtx();
  backend_->get(ctx, cf_, key, value);
  return resultOf(ctx);
}

int32_t YfsxNsFileletStore::getKeys(const YdoStringListPtr& keys, YdoStringList& values) {
  auto found = std::make_shared<YdoStringList>();
  auto ctx = newCtx();
  backend_->multiGet(ctx, cf_, keys, found);
  if (!ctx->isOk()) return YfsxNsErrorCode::kStoreFailed;
  // Callers match values to keys by position, so a result of another length is refused; `values`
  // is then left untouched.
  if (keys && found->size() != keys->size()) return YfsxNsErrorCode::kStoreFailed;
  values = std::move(*found);
  return YfsxNsErrorCode::kOk;
}

// Both bounds are inclusive, and reversed bounds find nothing without asking the backend.
int32_t YfsxNsFileletStore::anyKeyBetween(const std::string& low, const std::string& high, bool& found) {
  found = false;
  if (high < low) return YfsxNsErrorCode::kOk;
  // Every key of the range begins with the bounds' common prefix.
  const auto split = std::mismatch(low.begin(), low.end(), high.begin(), high.end());
  auto prefix = std::make_shared<std::string>(low.begin(), split.first);
  YdoStringList keys;
  YdoStringList values;
  YdoStringPtr next;
  auto ctx = newCtx();
  // One key is enough to decide. For "a3" to "a7" the prefix is "a"; if the key returned is "a9",
  // it shares the prefix but lies above the upper bound, so `found` stays false.
  backend_->list(ctx, cf_, prefix, keys, values, 1, std::make_shared<std::string>(low), next);
  if (!ctx->isOk()) return YfsxNsErrorCode::kStoreFailed;
  found = !keys.empty() && keys.front() && *keys.front() >= low && *keys.front() <= high;
  return YfsxNsErrorCode::kOk;
}

// Deletes and puts go to the backend in a single batch, with null standing for none. The cache is
// not touched here; callers that change entries must do that themselves.
int32_t YfsxNsFileletStore::writeRaw(const YdoStringListPtr& deleteKeys, const YdoStringMapPtr& putMap) {
  auto ctx = newCtx();
  backend_->writeBatch(ctx, cf_, deleteKeys ? deleteKeys : std::make_shared<YdoStringList>(),
                       putMap ? putMap : std::make_shared<YdoStringMap>());
  return resultOf(ctx);
}

int32_t YfsxNsFileletStore::put(const YdoStringPtr& key, const YfsxInodeInfoPtr& inode) {
  auto fileKey = getFileKey(key);
  // Dropped before the checks and the write, so that a failed put leaves no cached inode that may
  // differ from the store.
  cache_->remove(*fileKey);
  if (!inode || inode->isEmpty()) {
    LOG(WARNING) << "Info is empty " << YdoStrUtil::toPrint(fileKey);
    return YfsxNsErrorCode::kFailed;
  }
  if (!writableEntry(key, *inode)) return YfsxNsErrorCode::kFailed;
  auto writes = std::make_shared<YdoStringMap>();
  writes->emplace(key, inode->encodeForBackend());
  // The id record leads from an inode id back to its entry key. It travels in the same batch as
  // the entry.
  writes->emplace(inode->getId(), key);
  int32_t rc = writeRaw(nullptr, writes);
  if (rc == YfsxNsErrorCode::kOk) cache_->put(*fileKey, inode);
  return rc;
}

// Deletes just the given key; the id record written by put is a separate key.
int32_t YfsxNsFileletStore::removeKey(const YdoStringPtr& key) {
  auto fileKey = getFileKey(key);
  cache_->remove(*fileKey);
  int32_t rc = writeRaw(std::make_shared<YdoStringList>(YdoStringList{key}), nullptr);
  // A get running during the write may have cached the old record again, so it is dropped a second
  // time.
  if (rc == YfsxNsErrorCode::kOk) cache_->remove(*fileKey);
  return rc;
}

int32_t YfsxNsFileletStore::removeKeys(const YdoStringListPtr& keys) {
  return writeBatch(keys, nullptr, nullptr, nullptr);
}

int32_t YfsxNsFileletStore::writeBatch(const YdoStringListPtr& deleteKeys, const YdoStringListPtr& writeKeys,
                                       const YfsxInodeInfoListPtr& inodes, const YdoStringListPtr& taskValues) {
  PreparedBatch batch;
  // The order matters: a refused batch writes nothing, and a failed write leaves the cache as it
  // was.
  int32_t rc = prepareBatch(deleteKeys, writeKeys, inodes, taskValues, batch);
  if (rc == YfsxNsErrorCode::kOk) rc = writePrepared(batch);
  if (rc == YfsxNsErrorCode::kOk) cachePrepared(batch);
  return rc;
}

// Touches neither store nor cache. One null, empty or badly named inode refuses the whole batch,
// and `out` is then only partly filled and must not be written.
int32_t YfsxNsFileletStore::prepareBatch(const YdoStringListPtr& deleteKeys, const YdoStringListPtr& writeKeys,
                                         const YfsxInodeInfoListPtr& inodes, const YdoStringListPtr& taskValues,
                                         PreparedBatch& out) const {
  out = PreparedBatch{};
  out.deleteKeys = deleteKeys;
  absl::flat_hash_set<std::string_view> cachedKeys;
  // Holds full keys, not file forms. If a batch deletes file "a" and writes directory "a" under
  // the same parent, the keys differ, so the new inode still goes to `puts`, although the shared
  // cache key is in `removals` too.
  absl::flat_hash_set<std::string> deleted;
  if (deleteKeys) {
    for (const auto& key : *deleteKeys) {
      out.removals.push_back(*getFileKey(key));
      deleted.insert(*key);
    }
  }
  out.writes = std::make_shared<YdoStringMap>();
  if (!writeKeys) return YfsxNsErrorCode::kOk;
  const size_t inodeCount = inodes ? inodes->size() : 0;
  // Keys and inodes are paired by index, so their counts must agree.
  if (inodeCount != writeKeys->size()) {
    LOG(WARNING) << "Batch of " << writeKeys->size() << " keys with " << inodeCount << " inodes refused";
    return YfsxNsErrorCode::kFailed;
  }
  // `cachedKeys` holds views into these strings. Short strings keep their characters inside the
  // object, so growing the vector would move them and leave the views dangling.
  out.puts.reserve(writeKeys->size());
  for (size_t i = 0; i < writeKeys->size(); ++i) {
    const auto& key = (*writeKeys)[i];
    const auto& inode = (*inodes)[i];
    auto fileKey = getFileKey(key);
    if (!inode) {
      LOG(WARNING) << "Info is nullptr " << YdoStrUtil::toPrint(fileKey);
      return YfsxNsErrorCode::kFailed;
    }
    if (inode->isEmpty()) {
      LOG(WARNING) << "Info is empty " << *inode;
      return YfsxNsErrorCode::kFailed;
    }
    if (!writableEntry(key, *inode)) return YfsxNsErrorCode::kFailed;
    // Of two writes with one file form the first is cached; a key also
    // deleted in this batch ends deleted, so it is not cached at all. A
    // store replaces what the cache holds: only keys not stored are removed.
    // (getFileKey may hand back `key` itself: never move from that.)
    std::string cacheKey = fileKey == key ? *key : std::move(*fileKey);
    if (!deleted.contains(*key) && !cachedKeys.contains(cacheKey)) {
      out.puts.emplace_back(std::move(cacheKey), inode);
      // (`puts` never grows past its reserve: the view stays valid.)
      cachedKeys.insert(out.puts.back().first);
    } else {
      out.removals.push_back(std::move(cacheKey));
    }
  }
  out.writes->reserve(writeKeys->size() * 2);
  // Encoding waits for a second pass, so a batch refused above costs no encoding.
  for (size_t i = 0; i < writeKeys->size(); ++i) {
    const auto& key = (*writeKeys)[i];
    const auto& inode = (*inodes)[i];
    out.writes->emplace(key, inode->encodeForBackend());
    out.writes->emplace(inode->getId(), key);
    // A missing list, a list that is too short and a null value all mean that this entry has no
    // task.
    if (taskValues && i < taskValues->size() && (*taskValues)[i]) {
      out.writes->emplace(YdoStrUtil::concat(YfsxNsConstants::ASYNC_TASK_FLAG, inode->getId()), (*taskValues)[i]);
    }
  }
  return YfsxNsErrorCode::kOk;
}

int32_t YfsxNsFileletStore::writePrepared(const PreparedBatch& batch) {
  return writeRaw(batch.deleteKeys, batch.writes);
}

// Call only after writePrepared returned kOk, or the cache would show entries that the store does
// not hold.
void YfsxNsFileletStore::cachePrepared(const PreparedBatch& batch) {
  cache_->batchUpdate(&batch.removals, &batch.puts);
}

// `start` is the key prefix to list. Results are appended to `out`, which is not cleared first,
// and the cache is neither read nor filled.
int32_t YfsxNsFileletStore::list(const YdoStringPtr& start, const YdoStringPtr& /*end*/, YfsxInodeInfoList& out,
                                 bool /*flag*/) {
  YdoStringList keys;
  YdoStringList values;
  auto ctx = newCtx();
  backend_->list(ctx, cf_, start, keys, values, kYdoMetaNoLimit);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to list " << YdoStrUtil::toPrint(start) << ", "
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
    return YfsxNsErrorCode::kStoreFailed;
  }
  // Every key listed begins with the parent's id.
  const std::string parentId = start && start->size() >= kIdBytes ? std::to_string(parentIdOf(*start)) : "";
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    auto inode = decodeInodeInfo(YfsxNsUtils::isDirectoryKey(keys[i]), values[i]);
    // Only decoded records are judged. One that failed to decode is appended as null, so callers
    // must test each element.
    if (inode && !walkableEntry(parentId, *inode)) continue;
    out.push_back(std::move(inode));
  }
  return YfsxNsErrorCode::kOk;
}

int32_t YfsxNsFileletStore::putKeys(const YfsxNsInodeMap& writes) {
  auto keys = std::make_shared<YdoStringList>();
  auto inodes = std::make_shared<YfsxInodeInfoList>();
  for (const auto& [key, inode] : writes) {
    keys->push_back(key);
    inodes->push_back(inode);
  }
  return writeBatch(nullptr, keys, inodes, nullptr);
}

// Deletes the old key and writes the new one in one batch, and the id record is rewritten to point
// to the new key. A null `taskValue` adds no task.
int32_t YfsxNsFileletStore::renameKey(const YdoStringPtr& oldKey, const YdoStringPtr& newKey,
                                      const YfsxInodeInfoPtr& inode, const YdoStringPtr& taskValue) {
  return writeBatch(std::make_shared<YdoStringList>(YdoStringList{oldKey}),
                    std::make_shared<YdoStringList>(YdoStringList{newKey}),
                    std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{inode}),
                    std::make_shared<YdoStringList>(YdoStringList{taskValue}));
}

// Only the cache is emptied; later lookups read the store again.
int32_t YfsxNsFileletStore::refreshBackend() {
  cache_->clear();
  return YfsxNsErrorCode::kOk;
}

// Writes the pair as given, without the entry name check and without the cache; putTask relies on
// this too.
int32_t YfsxNsFileletStore::storeImageVersion(const YdoStringPtr& key, const YdoStringPtr& value) {
  auto writes = std::make_shared<YdoStringMap>();
  writes->emplace(key, value);
  return writeRaw(nullptr, writes);
}

int32_t YfsxNsFileletStore::putTask(const YdoStringPtr& key, const YdoStringPtr& value) {
  return storeImageVersion(key, value);
}

int32_t YfsxNsFileletStore::getTasks(const YdoStringPtr& prefix, const YdoStringPtr& /*unused*/,
                                     YdoStringListPtr& values) {
  YdoStringList keys;
  auto found = std::make_shared<YdoStringList>();
  auto ctx = newCtx();
  backend_->list(ctx, cf_, prefix, keys, *found, kYdoMetaNoLimit);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to list tasks " << YdoStrUtil::toPrint(prefix);
    return YfsxNsErrorCode::kStoreFailed;
  }
  // Set only on success; after a failed listing the caller's pointer is unchanged.
  values = std::move(found);
  return YfsxNsErrorCode::kOk;
}

int32_t YfsxNsFileletStore::updateTask(const YdoStringMap& tasks) {
  return writeRaw(nullptr, std::make_shared<YdoStringMap>(tasks));
}

// An old task that is absent or cannot be read gives kOk with nothing written, so a failure code
// comes only from the replacing write.
int32_t YfsxNsFileletStore::renameTask(const YdoStringPtr& oldKey, const YdoStringPtr& newKey) {
  YdoStringPtr value;
  if (getKey(oldKey, value) != YfsxNsErrorCode::kOk) {
    VLOG(99) << "Failed to get old task " << YdoStrUtil::toPrint(oldKey) << ", ret " << YfsxNsErrorCode::kStoreFailed;
    return YfsxNsErrorCode::kOk;
  }
  if (!value) {
    VLOG(99) << "Task for " << YdoStrUtil::toPrint(oldKey) << " not exist";
    return YfsxNsErrorCode::kOk;
  }
  return replaceTask(oldKey, newKey, value);
}

// A null value just deletes the old task. The two keys must differ, because a key both deleted and
// written in one batch ends deleted.
int32_t YfsxNsFileletStore::replaceTask(const YdoStringPtr& oldKey, const YdoStringPtr& newKey,
                                        const YdoStringPtr& value) {
  auto writes = std::make_shared<YdoStringMap>();
  if (value) writes->emplace(newKey, value);
  return writeRaw(std::make_shared<YdoStringList>(YdoStringList{oldKey}), writes);
}
