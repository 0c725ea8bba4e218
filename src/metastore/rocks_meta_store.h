// One RocksDB database with named column families, created on first use.
// Every write is one atomic database write through the write-ahead log;
// listings are prefix scans in key order with a limit and a resumable marker.
#pragma once

#include <cstdint>
#include <memory>

#include "metastore/meta_store.h"

namespace rocksdb {
class DB;
class ColumnFamilyHandle;
struct DBOptions;
struct ColumnFamilyOptions;
}  // namespace rocksdb

class YdoxRocksMetaStore : public YdoMetaStore {
 public:
  YdoxRocksMetaStore();
  // Closes an open database.
  ~YdoxRocksMetaStore() override;

  YdoxRocksMetaStore(const YdoxRocksMetaStore&) = delete;
  YdoxRocksMetaStore& operator=(const YdoxRocksMetaStore&) = delete;

  // `options` must be a YdoxRocksBackendOptions. Creates a missing database
  // through "<path>.new_<ms>" renamed into place, then the missing initial
  // column families. Failure: -1 "RocksDB initialize error".
  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) override;

  void put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key, const YdoStringPtr& value);
  // Value null for an absent key; on a failure also null with -1 set.
  void get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key, YdoStringPtr& value);
  bool exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key);
  void remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key);
  // One atomic write: puts, deletes, then range deletions.
  void writeBatch(const YdoMetaCtx& ctx, const YdoBatchUpdate& update);
  // Every update in list order, in one atomic write.
  void multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates);

  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& keys,
            YdoStringList& values, uint64_t limit);
  // A read error sets -1 "rocksdb error." and leaves both lists as they were
  // before the call and the next marker null.
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& keys,
            YdoStringList& values, uint64_t limit, const YdoStringPtr& marker, YdoStringPtr& nextMarker);
  // Keys beginning with `prefix`; 0 without touching the context when closed.
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix);
  int64_t countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                         int32_t limit);
  // Appends one value per key ("" when absent). A read error sets -1 and
  // appends nothing.
  void multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                const YdoStringListPtr& values);
  void listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys, YdoStringList& values);
  // "rocksdb.estimate-num-keys" of the family; 0 when closed.
  uint64_t approxCount(const YdoMetaCtx& ctx, const YdoStringPtr& cf);

  [[nodiscard]] bool compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override;
  void close(const YdoMetaCtx& ctx) override;
  [[nodiscard]] bool destroy(const YdoMetaCtx& ctx) override;

  // The open database, or null. Column-family handles stay owned by the store.
  rocksdb::DB* getDb();
  // The handle of a family (created when missing), or null when closed or
  // the family cannot be created.
  rocksdb::ColumnFamilyHandle* getColumnFamily(const YdoMetaCtx& ctx, const YdoStringPtr& cf);
  // Writes a checkpoint of the open database into `targetDir`, which must
  // not exist yet (its parent must).
  void createSnapshot(const YdoMetaCtx& ctx, const YdoStringPtr& targetDir);
  // A checkpoint in two steps, so that writes need to wait only for the
  // first. pinCheckpoint captures which files make up the database now,
  // the write-ahead log and the MANIFEST at their current lengths (nothing
  // is flushed), and keeps the database from deleting any file: the
  // checkpoint holds exactly the writes that finished before the call.
  // Null (error in the context) when closed or the files cannot be listed.
  // writePinned lays the files out in `targetDir` (which must not exist
  // yet; its parent must), on any thread and while writes go on: table and
  // blob files hard-linked where possible, the rest copied and synced, the
  // directory renamed into place at the end (nothing left on failure).
  // The database may delete files again once the pin is released.
  class PinnedFiles;
  std::shared_ptr<PinnedFiles> pinCheckpoint(const YdoMetaCtx& ctx);
  void writePinned(const YdoMetaCtx& ctx, const PinnedFiles& pinned, const YdoStringPtr& targetDir);
  // The database path, "<parentDir>/<dbName>".
  YdoStringPtr getDbPath() const;

  // Database-wide options of a store opened with `options`.
  static rocksdb::DBOptions makeDbOptions(const YdoxRocksBackendOptions& options);
  // Options given to every column family: level compaction, per-level
  // compression none/none/LZ4/LZ4/ZSTD..., LRU block cache, bloom filters.
  static rocksdb::ColumnFamilyOptions makeColumnFamilyOptions(uint64_t blockCacheSize,
                                                              bool serverSpecificConfig = false);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
using YdoxRocksMetaStorePtr = std::shared_ptr<YdoxRocksMetaStore>;
