/*
 * Opens a RocksDB database at dir/name and passes single-key reads and writes to it through a
 * private Impl. The ttl chosen at construction drives three places that must agree: init installs
 * the compaction filter, put appends a time stamp and get cuts it off. init must succeed before
 * put or get, which use the database handle unchecked, while compactAll and destroyDb accept a
 * closed database.
 */
#include "cachestore/blob_ttl_db.h"

#include <rocksdb/db.h>
#include <rocksdb/slice_transform.h>

#include <ctime>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/db_options.h"
#include "cachestore/details/ttl_compaction_filter.h"
#include "common/file_util.h"
#include "common/logging.h"

namespace {

void serverSpecificOptions(rocksdb::Options& options) {
  LOG(INFO) << "Apply server specific configuration";
  // Files start at 8 MiB and grow fourfold per level: 8 MiB at level 1, 32 MiB at level 2, 128 MiB
  // at level 3.
  options.target_file_size_base = 8388608;
  options.target_file_size_multiplier = 4;
  options.prefix_extractor.reset(rocksdb::NewFixedPrefixTransform(6));
  options.memtable_prefix_bloom_size_ratio = 0.1;
  // Large values go to blob files; values dropped by compaction are
  // reclaimed by blob garbage collection.
  options.enable_blob_files = true;
  // Compared with the stored size, time stamp included: with a ttl, a 4092-byte value becomes 4096
  // bytes and goes to a blob file.
  options.min_blob_size = 4096;
  options.enable_blob_garbage_collection = true;
}

}  // namespace

class YfsxTitanDb::Impl {
 public:
  Impl(YdoStringPtr dir, const char* name, uint64_t blockCacheBytes, int ttl)
      : dir_(std::move(dir)), name_(YdoStrUtil::toPtr(name)), blockCacheBytes_(blockCacheBytes), ttl_(ttl) {}
  ~Impl() { db_.reset(); }

  int init() {
    path_ = YdoStrUtil::joinStrings({dir_, name_}, "/");
    rocksdb::Options options;
    ycs::applyDbOptions(options, *name_, ydoxBlockTableOptions(blockCacheBytes_), &serverSpecificOptions);
    if (ttl_ > 0) {
      filter_ = std::make_unique<TtlCompactionFilter>(ttl_);
      // RocksDB keeps only this raw pointer, so filter_ must outlive the open database.
      options.compaction_filter = filter_.get();
    }
    rocksdb::DB* db = nullptr;
    // When the open fails, db_ stays null: compactAll then returns false, and destroyDb returns
    // true without touching the directory.
    rocksdb::Status s = rocksdb::DB::Open(options, *path_, &db);
    if (!s.ok()) {
      LOG(WARNING) << "RocksDB initialize error: error code = " << static_cast<int>(s.code());
      return -1;
    }
    db_.reset(db);
    return 0;
  }

  bool put(const YdoStringPtr& key, const YdoStringPtr& value) {
    ycs::ScopedLatency latency(ycs::titanUpdateLatency());
    // A null value is stored as an empty one, so get later returns an empty string for it, not
    // null.
    rocksdb::Slice v = value ? rocksdb::Slice(*value) : rocksdb::Slice();
    // Declared outside the if because v points into it until Put returns.
    std::string stamped;
    if (ttl_ > 0) {
      time_t now = ::time(nullptr);
      if (now == static_cast<time_t>(-1)) LOG(ERROR) << "time(nullptr) error";
      TtlCompactionFilter::appendTS(v, &stamped, now);
      v = stamped;
    }
    rocksdb::Status s = db_->Put(rocksdb::WriteOptions(), *key, v);
    if (!s.ok()) {
      LOG(WARNING) << "RocksDB PUT error: error code = " << static_cast<int>(s.code());
      return false;
    }
    return true;
  }

  int get(const YdoStringPtr& key, YdoStringPtr& value) {
    auto out = std::make_shared<std::string>();
    rocksdb::Status s = db_->Get(rocksdb::ReadOptions(), *key, out.get());
    if (s.ok()) {
      // No age is checked here, so an expired value can still be read until a compaction drops it.
      if (ttl_ > 0 && !TtlCompactionFilter::stripTS(out.get())) {
        LOG(WARNING) << "Record " << *key << " is shorter than its time stamp";
        value = nullptr;
        return ycs::kErrGeneral;
      }
      value = std::move(out);
      return 0;
    }
    value = nullptr;
    // An absent key counts as success; only the null value tells it from a hit.
    if (s.IsNotFound()) return 0;
    LOG(WARNING) << "RocksDB GET error for " << *key << ": error code = " << static_cast<int>(s.code());
    return ycs::kErrGeneral;
  }

  bool compactAll() {
    if (!db_) return false;
    if (!db_->Flush(rocksdb::FlushOptions()).ok()) return false;
    rocksdb::CompactRangeOptions options;
    // Rewrites the bottommost level even without a ttl; RocksDB's default does so only when a
    // compaction filter is set.
    options.bottommost_level_compaction = rocksdb::BottommostLevelCompaction::kForce;
    return db_->CompactRange(options, nullptr, nullptr).ok();
  }

  bool destroyDb() {
    if (!db_) return true;
    LOG(INFO) << "Destroy YfsxTitanDb at path " << *path_;
    // The open database holds the directory's lock, so it must be closed before DestroyDB can
    // succeed.
    db_.reset();
    rocksdb::Status s = rocksdb::DestroyDB(*path_, rocksdb::Options());
    // DestroyDB removes the directory itself; this only clears what it
    // left, and a directory already gone is no failure.
    (void)YcomFileUtil::removeDir(path_->c_str());
    return s.ok();
  }

 private:
  YdoStringPtr dir_;
  YdoStringPtr name_;
  uint64_t blockCacheBytes_;
  int ttl_;
  YdoStringPtr path_;
  // Declared before db_ so the database goes first.
  std::unique_ptr<TtlCompactionFilter> filter_;
  std::unique_ptr<rocksdb::DB> db_;
};

// Only stores the settings; the disk is first touched in init. Copies of the object share one
// Impl, so destroyDb on one closes the database for all.
YfsxTitanDb::YfsxTitanDb(YdoStringPtr dir, const char* name, uint64_t blockCacheBytes, int ttlSeconds)
    : impl_(std::make_shared<Impl>(std::move(dir), name, blockCacheBytes, ttlSeconds)) {}
YfsxTitanDb::~YfsxTitanDb() = default;
int YfsxTitanDb::init() { return impl_->init(); }
bool YfsxTitanDb::put(const YdoStringPtr& key, const YdoStringPtr& value) { return impl_->put(key, value); }
int YfsxTitanDb::get(const YdoStringPtr& key, YdoStringPtr& value) { return impl_->get(key, value); }
bool YfsxTitanDb::compactAll() { return impl_->compactAll(); }
bool YfsxTitanDb::destroyDb() { return impl_->destroyDb(); }
