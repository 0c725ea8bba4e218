/*
 * Wraps one RocksDB database behind operations on string pointers; the outer class forwards its
 * calls to Impl, which owns the handle. init must succeed before any read or write, because those
 * use db_ unchecked, and destroyDb ends that state again. An absent key is not an error: get
 * returns 0 with a null value, so callers must look at both. Updates share one set of write
 * options and are timed by a latency scope.
 */
#include "cachestore/local_rocksdb.h"

#include <rocksdb/db.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/write_batch.h>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/db_options.h"
#include "common/logging.h"

class YfsxRocksdb::Impl {
 public:
  Impl(YdoStringPtr dir, const char* name, uint64_t blockCacheBytes)
      : dir_(std::move(dir)), name_(YdoStrUtil::toPtr(name)), blockCacheBytes_(blockCacheBytes) {}

  int init(std::shared_ptr<rocksdb::MergeOperator> mergeOp) {
    path_ = YdoStrUtil::joinStrings({dir_, name_}, "/");
    rocksdb::Options options;
    if (mergeOp) options.merge_operator = std::move(mergeOp);
    ycs::applyDbOptions(options, *name_, ydoxBlockTableOptions(blockCacheBytes_));
    rocksdb::DB* db = nullptr;
    rocksdb::Status s = rocksdb::DB::Open(options, *path_, &db);
    if (!s.ok()) {
      LOG(WARNING) << "RocksDB initialize error: error code = " << static_cast<int>(s.code())
                   << ", state = " << s.ToString();
      return -1;
    }
    // db_ takes ownership only after a successful open. After a failed one it stays null, so
    // destroyDb returns true and touches no files.
    db_.reset(db);
    return 0;
  }

  bool put(const YdoStringPtr& key, const YdoStringPtr& value) {
    ycs::ScopedLatency latency(ycs::rocksdbUpdateLatency());
    // A null value is stored as an empty string. get later returns it as a non-null empty string,
    // which differs from the null of an absent key.
    rocksdb::Status s = db_->Put(writeOptions_, *key, value ? *value : std::string());
    if (!s.ok()) {
      LOG(WARNING) << "RocksDB PUT error: error code = " << static_cast<int>(s.code());
      return false;
    }
    return true;
  }

  int get(const YdoStringPtr& key, YdoStringPtr& value) { return get(rocksdb::ReadOptions(), key, value); }

  bool getFromMemory(const YdoStringPtr& key, YdoStringPtr& value, int& rc) {
    rocksdb::ReadOptions ro;
    // This tier forbids file reads: RocksDB answers Incomplete when memtables and block cache
    // cannot settle the lookup.
    ro.read_tier = rocksdb::kBlockCacheTier;
    YdoStringPtr out;
    rc = get(ro, key, out);
    // The result went into a local, so the caller's value is untouched here. rc holds the internal
    // -1 and means nothing when false is returned.
    if (rc == kIncomplete) return false;
    value = std::move(out);
    return true;
  }

  int get(const rocksdb::ReadOptions& ro, const YdoStringPtr& key, YdoStringPtr& value) {
    auto out = std::make_shared<std::string>();
    rocksdb::Status s = db_->Get(ro, *key, out.get());
    if (s.ok()) {
      value = std::move(out);
      return 0;
    }
    value = nullptr;
    if (s.IsNotFound()) return 0;
    // The tier check keeps -1 away from the public get: an Incomplete status on an ordinary read
    // is reported as 13000.
    if (s.IsIncomplete() && ro.read_tier == rocksdb::kBlockCacheTier) return kIncomplete;
    LOG(WARNING) << "RocksDB GET error for " << *key << ": error code = " << static_cast<int>(s.code());
    return ycs::kErrGeneral;
  }

  bool rmkey(const YdoStringPtr& key) {
    ycs::ScopedLatency latency(ycs::rocksdbUpdateLatency());
    rocksdb::Status s = db_->Delete(writeOptions_, *key);
    if (s.ok()) return true;
    if (s.IsNotFound()) {
      LOG(INFO) << "RocksDB Delete " << *key << " NotFound";
      return true;
    }
    LOG(WARNING) << "RocksDB Delete Failed " << *key;
    return false;
  }

  bool writeBatch(const YdoStringListPtr& deletes, const YdoStringMapPtr& puts, const YdoStringMapPtr& merges) {
    ycs::ScopedLatency latency(ycs::rocksdbUpdateLatency());
    // RocksDB applies a batch in the order it was filled. A key in both puts and deletes ends up
    // deleted, and a merge on that key then starts without an old value.
    rocksdb::WriteBatch batch;
    if (puts) {
      for (const auto& [k, v] : *puts) batch.Put(*k, v ? *v : std::string());
    }
    if (deletes) {
      for (const auto& k : *deletes) batch.Delete(*k);
    }
    if (merges) {
      for (const auto& [k, v] : *merges) batch.Merge(*k, v ? *v : std::string());
    }
    // The batch is atomic, so on false none of its changes took effect.
    return db_->Write(writeOptions_, &batch).ok();
  }

  void list(const YdoStringPtr& prefix, YdoStringList& keys, YdoStringList& values, int64_t limit,
            const YdoStringPtr& start, YdoStringPtr* next) {
    rocksdb::ReadOptions ro;
    // ro stores a pointer to lower, and lower points into start's bytes, so both must outlive the
    // iterator. Declaring lower inside the if would leave that pointer dangling.
    rocksdb::Slice lower;
    if (start && !start->empty()) {
      lower = rocksdb::Slice(*start);
      ro.iterate_lower_bound = &lower;
    }
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro));
    const rocksdb::Slice p(*prefix);
    // A start key past the prefix range returns nothing: with prefix "a/" and start "b" the loop
    // ends at once and next becomes null.
    it->Seek(start && !start->empty() ? lower : p);
    // The limit counts entries already in keys: with 2 there and a limit of 5, at most 3 are
    // added. Clear keys between pages, or the next page comes back short.
    for (; it->Valid() && it->key().starts_with(p) && static_cast<int64_t>(keys.size()) < limit; it->Next()) {
      keys.push_back(YdoStrUtil::toPtr(it->key().ToString()));
      values.push_back(YdoStrUtil::toPtr(it->value().ToString()));
    }
    // The iterator now stands on the first key not returned. For p1, p2, p3 and limit 2, the first
    // page gives p1 and p2 with next p3; starting the second at p3 gives p3 and a null next.
    if (next != nullptr) {
      *next = it->Valid() && it->key().starts_with(p) ? YdoStrUtil::toPtr(it->key().ToString()) : nullptr;
    }
  }

  void listAll(YdoStringList& keys, YdoStringList& values) {
    rocksdb::ReadOptions ro;
    // Makes the scan cover the whole key space in order even if the options set a prefix
    // extractor.
    ro.total_order_seek = true;
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      keys.push_back(YdoStrUtil::toPtr(it->key().ToString()));
      values.push_back(YdoStrUtil::toPtr(it->value().ToString()));
    }
  }

  rocksdb::DB* getDb() { return db_.get(); }

  bool destroyDb() {
    // Also the answer on a second call, since the first one cleared db_.
    if (!db_) return true;
    // The files are removed next: DestroyDB's status decides.
    (void)db_->Close();
    // The handle must be gone before DestroyDB, which needs the lock an open database holds.
    db_.reset();
    LOG(INFO) << "Destroy YfsxRocksdb at path " << (path_ ? *path_ : std::string());
    if (!path_) return true;
    rocksdb::Status s = rocksdb::DestroyDB(*path_, rocksdb::Options());
    // Cleared even when the removal failed; a new init sets it again from dir_ and name_.
    path_.reset();
    return s.ok();
  }

 private:
  // get's answer when a memory-only read needs the disk (never returned by
  // YfsxRocksdb::get).
  static constexpr int kIncomplete = -1;

  YdoStringPtr dir_;
  YdoStringPtr name_;
  uint64_t blockCacheBytes_;
  YdoStringPtr path_;
  std::unique_ptr<rocksdb::DB> db_;
  // Default options do not wait for a disk sync, so a machine crash can lose the latest writes.
  rocksdb::WriteOptions writeOptions_;
};

YfsxRocksdb::YfsxRocksdb(YdoStringPtr dir, const char* name, uint64_t blockCacheBytes)
    : impl_(std::make_shared<Impl>(std::move(dir), name, blockCacheBytes)) {}
// Copies of this object share one Impl, and the database closes with the last of them. Its files
// stay unless destroyDb was called.
YfsxRocksdb::~YfsxRocksdb() = default;

int YfsxRocksdb::init(std::shared_ptr<rocksdb::MergeOperator> mergeOp) { return impl_->init(std::move(mergeOp)); }
bool YfsxRocksdb::put(const YdoStringPtr& key, const YdoStringPtr& value) { return impl_->put(key, value); }
int YfsxRocksdb::get(const YdoStringPtr& key, YdoStringPtr& value) { return impl_->get(key, value); }
bool YfsxRocksdb::getFromMemory(const YdoStringPtr& key, YdoStringPtr& value, int& rc) {
  return impl_->getFromMemory(key, value, rc);
}
bool YfsxRocksdb::rmkey(const YdoStringPtr& key) { return impl_->rmkey(key); }
bool YfsxRocksdb::writeBatch(const YdoStringListPtr& deletes, const YdoStringMapPtr& puts,
                             const YdoStringMapPtr& merges) {
  return impl_->writeBatch(deletes, puts, merges);
}
void YfsxRocksdb::list(const YdoStringPtr& prefix, YdoStringList& keys, YdoStringList& values, int64_t limit) {
  // Without a start key the scan begins at the prefix, and the caller is not told whether more
  // keys follow.
  impl_->list(prefix, keys, values, limit, nullptr, nullptr);
}
void YfsxRocksdb::list(const YdoStringPtr& prefix, YdoStringList& keys, YdoStringList& values, int64_t limit,
                       const YdoStringPtr& start, YdoStringPtr* next) {
  impl_->list(prefix, keys, values, limit, start, next);
}
void YfsxRocksdb::listAll(YdoStringList& keys, YdoStringList& values) { impl_->listAll(keys, values); }
// The pointer stays owned by Impl: it is null before a successful init and must not be used after
// destroyDb.
rocksdb::DB* YfsxRocksdb::getDb() { return impl_->getDb(); }
bool YfsxRocksdb::destroyDb() { return impl_->destroyDb(); }
