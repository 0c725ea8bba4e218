// YfsxNsFileletStore: the records of the column family "yfsx_namespace".
//
// Entry records live under the entry key of their parent and name (8-byte
// big-endian parent id, "/DIR/" for a directory, the name); the inode-id
// index maps the decimal id to the raw key its record was last written
// under; soft-deleted records live under "Deleted_" keys, task records under
// "Task_" + id, and the image version under the 9-byte key of parent 1 and
// name "/". Every change of several records is one atomic backend write.
//
// Entry lookups go through a versioned inode cache keyed by the file form of
// the key (without "/DIR/"); listings, the id index, task records and the
// image version always go to the backend. Results: 0 success, 1 the backend
// failed (YfsxNsErrorCode::kStoreFailed), 13000 a batch refused before writing
// (YfsxNsErrorCode::kFailed; so is a write of an entry whose name is not
// one path component). The store takes no locks beyond the cache's;
// callers serialise conflicting changes with path locks.
//
// Inodes are shared with the cache: an inode `get` returns, or one handed to
// a write, may be the cached object itself. Never change such an inode in
// place; change a copy and write it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/str_util.h"
#include "inode/inode_info.h"
#include "metastore/meta_backend.h"
#include "namespace/filelet/details/versioned_fifo_cache.h"

class YfsxNsOfferService;
class YfsxNsOptions;

using YfsxInodeInfoList = std::vector<YfsxInodeInfoPtr>;
using YfsxInodeInfoListPtr = std::shared_ptr<YfsxInodeInfoList>;
// Key -> inode, keys compared by content.
using YfsxNsInodeMap =
    std::unordered_map<YdoStringPtr, YfsxInodeInfoPtr, YdoStringPtrKeyHash, YdoStringPtrKeyEqual>;

class YfsxNsFileletStore {
 public:
  using InodeCache = YfsxNsFineGrainedVersionedFifoCache<YfsxInodeInfoPtr>;

  // Takes the options and the backend of the composition root.
  explicit YfsxNsFileletStore(const std::shared_ptr<YfsxNsOfferService>& root);
  YfsxNsFileletStore(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend);

  // The inode under `key` (either form; the other form is read when nothing
  // is stored under the given one). 0 with `inode` untouched when nothing is
  // found; an undecodable value gives a null inode.
  [[nodiscard]] int32_t get(const YdoStringPtr& key, YfsxInodeInfoPtr& inode);
  // Plain read without the cache (the id index).
  [[nodiscard]] int32_t getKey(const YdoStringPtr& key, YdoStringPtr& value);
  // Plain reads of many keys in one call: one value per key, "" when absent.
  [[nodiscard]] int32_t getKeys(const YdoStringListPtr& keys, YdoStringList& values);
  // Whether any key k with low <= k <= high (byte order) is stored, from one
  // seek; 1 when the backend failed.
  [[nodiscard]] int32_t anyKeyBetween(const std::string& low, const std::string& high, bool& found);
  // The record and its id index in one write.
  [[nodiscard]] int32_t put(const YdoStringPtr& key, const YfsxInodeInfoPtr& inode);
  [[nodiscard]] int32_t update(const YdoStringPtr& key, const YfsxInodeInfoPtr& inode) {
    return put(key, inode);
  }
  // Deletes one record (its id index record stays).
  [[nodiscard]] int32_t removeKey(const YdoStringPtr& key);
  [[nodiscard]] int32_t removeKeys(const YdoStringListPtr& keys);
  // One atomic write: the deletions, and for each write key its inode, the
  // inode's id index and, when a task value is given at its position, the
  // task record "Task_" + id. An empty or null inode refuses the whole batch
  // with 13000 before anything is written. The cache is updated only after
  // the write succeeded. Any list may be null.
  [[nodiscard]] int32_t writeBatch(const YdoStringListPtr& deleteKeys, const YdoStringListPtr& writeKeys,
                                   const YfsxInodeInfoListPtr& inodes, const YdoStringListPtr& taskValues);
  // writeBatch in steps. prepareBatch checks and encodes the batch into
  // `out` without a backend call (13000 as writeBatch refuses), on any
  // thread; writePrepared writes it; cachePrepared, only after the write
  // succeeded, brings the cache up to date. Between the two the caller keeps
  // every other writer of the batch's keys out (their path guards).
  struct PreparedBatch {
    YdoStringListPtr deleteKeys;
    YdoStringMapPtr writes;
    // Cache changes once written: removals first, then the stores.
    std::vector<std::string> removals;
    std::vector<std::pair<std::string, YfsxInodeInfoPtr>> puts;
  };
  [[nodiscard]] int32_t prepareBatch(const YdoStringListPtr& deleteKeys, const YdoStringListPtr& writeKeys,
                                     const YfsxInodeInfoListPtr& inodes, const YdoStringListPtr& taskValues,
                                     PreparedBatch& out) const;
  [[nodiscard]] int32_t writePrepared(const PreparedBatch& batch);
  void cachePrepared(const PreparedBatch& batch);
  // Every record whose key begins with `start`, in key order, appended to
  // `out` (an undecodable value as a null element). A record no walk may
  // enter is skipped with a WARNING: a name that is not one path component
  // (empty, holding "/" or NUL, over-long) or a record that is its own
  // parent. 1 when the backend
  // failed: `out` is then left as it was. `end` and `flag` are not used.
  // A scan of the root id's children meets the image-version record (name
  // "/") too: it does not decode as an inode. The records are decoded for
  // the caller alone (never shared with the cache).
  [[nodiscard]] int32_t list(const YdoStringPtr& start, const YdoStringPtr& end, YfsxInodeInfoList& out,
                             bool flag);
  [[nodiscard]] int32_t putKeys(const YfsxNsInodeMap& writes);
  [[nodiscard]] int32_t updateKeys(const YfsxNsInodeMap& writes) { return putKeys(writes); }
  [[nodiscard]] int32_t renameKey(const YdoStringPtr& oldKey, const YdoStringPtr& newKey,
                                  const YfsxInodeInfoPtr& inode, const YdoStringPtr& taskValue);
  [[nodiscard]] int32_t renameBatch(const YdoStringListPtr& deleteKeys, const YdoStringListPtr& writeKeys,
                                    const YfsxInodeInfoListPtr& inodes, const YdoStringListPtr& taskValues) {
    return writeBatch(deleteKeys, writeKeys, inodes, taskValues);
  }
  [[nodiscard]] int32_t batchUpdate(const YdoStringListPtr& writeKeys, const YfsxInodeInfoListPtr& inodes,
                                    const YdoStringListPtr& deleteKeys) {
    return writeBatch(deleteKeys, writeKeys, inodes, nullptr);
  }

  // Nothing to compact: always false.
  [[nodiscard]] bool compaction() { return false; }
  // Empties the inode cache; 0.
  [[nodiscard]] int32_t refreshBackend();
  uint64_t getCacheCount() const { return cache_->count(); }

  [[nodiscard]] int32_t getImageVersion(const YdoStringPtr& key, YdoStringPtr& value) {
    return getKey(key, value);
  }
  [[nodiscard]] int32_t storeImageVersion(const YdoStringPtr& key, const YdoStringPtr& value);

  [[nodiscard]] int32_t putTask(const YdoStringPtr& key, const YdoStringPtr& value);
  [[nodiscard]] int32_t getTask(const YdoStringPtr& key, YdoStringPtr& value) { return getKey(key, value); }
  // Replaces `values` by the values of every key beginning with `prefix`,
  // in key order; 1 (and `values` untouched) when the backend failed.
  [[nodiscard]] int32_t getTasks(const YdoStringPtr& prefix, const YdoStringPtr& unused,
                                 YdoStringListPtr& values);
  [[nodiscard]] int32_t updateTask(const YdoStringMap& tasks);
  // Moves one task record; a missing record (or a failed read) writes
  // nothing and returns 0.
  [[nodiscard]] int32_t renameTask(const YdoStringPtr& oldKey, const YdoStringPtr& newKey);
  // One write: deletes `oldKey` and, when `value` is set, puts it under
  // `newKey`.
  [[nodiscard]] int32_t replaceTask(const YdoStringPtr& oldKey, const YdoStringPtr& newKey,
                                    const YdoStringPtr& value);

  // The key without its "/DIR/" marker (soft-delete and task keys as they
  // are); the cache is keyed by this form.
  static YdoStringPtr getFileKey(const YdoStringPtr& key);
  // The key with the marker after its first 8 bytes.
  static YdoStringPtr getDirectoryKey(const YdoStringPtr& key);
  // A directory or file record decoded from `value`; null when it does not
  // decode (logged).
  static YfsxInodeInfoPtr decodeInodeInfo(bool isDir, const YdoStringPtr& value);

  const YdoStringPtr& getColumnFamily() const { return cf_; }
  const YdoMetaBackendPtr& getBackend() const { return backend_; }
  InodeCache& getCache() { return *cache_; }

 private:
  [[nodiscard]] int32_t writeRaw(const YdoStringListPtr& deleteKeys, const YdoStringMapPtr& putMap);

  std::shared_ptr<YfsxNsOptions> options_;
  YdoMetaBackendPtr backend_;
  YdoStringPtr cf_;
  std::unique_ptr<InodeCache> cache_;
};
