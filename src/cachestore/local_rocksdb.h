// A local RocksDB database in a directory of a data disk, with one fixed
// tuning and string-keyed operations. Absent values are null strings.
// Thread-safe once open; init and destroyDb run while nobody else uses it.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "common/str_util.h"

namespace rocksdb {
class DB;
class MergeOperator;
}  // namespace rocksdb




class YfsxRocksdb {
 public:
  // Opens nothing; the database directory is dir + "/" + name.
  YfsxRocksdb(YdoStringPtr dir, const char* name, uint64_t blockCacheBytes);
  ~YfsxRocksdb();

  // 0 opened, -1 failed. The merge operator (may be null) is owned by the
  // database.
  [[nodiscard]] int init(std::shared_ptr<rocksdb::MergeOperator> mergeOp = nullptr);
  [[nodiscard]] bool put(const YdoStringPtr& key, const YdoStringPtr& value);
  // 0 (value null when absent) or 13000.
  [[nodiscard]] int get(const YdoStringPtr& key, YdoStringPtr& value);
  // Like get, from memory only (memtables and block cache; no file is read
  // or opened): false when the answer needs the disk (value untouched), else
  // true with `rc` as get gives it.
  [[nodiscard]] bool getFromMemory(const YdoStringPtr& key, YdoStringPtr& value, int& rc);
  // True also when the key was absent.
  [[nodiscard]] bool rmkey(const YdoStringPtr& key);
  // One atomic batch: puts, then deletes, then merges; null parts add nothing.
  [[nodiscard]] bool writeBatch(const YdoStringListPtr& deletes, const YdoStringMapPtr& puts,
                                const YdoStringMapPtr& merges);
  // Keys beginning with prefix, in order, until `keys` holds `limit` entries.
  // Appends to the outputs. With `next`: a non-empty start key is where the
  // scan begins; next receives the first key not returned (null at the end).
  void list(const YdoStringPtr& prefix, YdoStringList& keys, YdoStringList& values, int64_t limit);
  void list(const YdoStringPtr& prefix, YdoStringList& keys, YdoStringList& values, int64_t limit,
            const YdoStringPtr& start, YdoStringPtr* next);
  void listAll(YdoStringList& keys, YdoStringList& values);
  rocksdb::DB* getDb();
  // Closes the database and removes its files; true when never opened.
  [[nodiscard]] bool destroyDb();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
