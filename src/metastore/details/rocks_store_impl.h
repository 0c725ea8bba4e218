// Internals of YdoxRocksMetaStore: the open database, its column-family
// handles and the helpers its operations share.
#pragma once

#include <absl/base/thread_annotations.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "metastore/details/rocks_write_group.h"
#include "metastore/rocks_meta_store.h"
#include "rpc/vars/latency_recorder.h"

namespace ydox_rocks {

inline constexpr const char* kDbNotOpen = "db is not open!";
inline constexpr const char* kRocksError = "rocksdb error.";
inline constexpr const char* kInitError = "RocksDB initialize error";

// Process-wide latency recorders (microseconds) of the store's database
// calls; never destroyed, so late calls at exit stay safe.
yrpc::vars::LatencyRecorder& updateLatency();
yrpc::vars::LatencyRecorder& getLatency();
yrpc::vars::LatencyRecorder& listLatency();

// Records the time from construction to destruction into a recorder.
class LatencyScope {
 public:
  explicit LatencyScope(yrpc::vars::LatencyRecorder& recorder)
      : recorder_(recorder), start_(std::chrono::steady_clock::now()) {}
  ~LatencyScope() {
    recorder_ << std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - start_)
                     .count();
  }

 private:
  yrpc::vars::LatencyRecorder& recorder_;
  std::chrono::steady_clock::time_point start_;
};

inline rocksdb::Slice toSlice(const YdoStringPtr& s) {
  return s ? rocksdb::Slice(s->data(), s->size()) : rocksdb::Slice();
}

inline bool startsWith(const rocksdb::Slice& key, const YdoStringPtr& prefix) {
  return !prefix || key.starts_with(toSlice(prefix));
}

// The smallest key above every key that begins with `prefix`; empty when
// there is none (a prefix of 0xFF bytes only, or the empty prefix).
std::string prefixSuccessor(const std::string& prefix);

// Read options of one prefix walk: total order, bounded by the prefix so the
// iterator stops at its end instead of scanning tombstones beyond it.
struct ScanBounds {
  std::string lower;
  std::string upper;
  rocksdb::Slice lowerSlice;
  rocksdb::Slice upperSlice;

  void apply(rocksdb::ReadOptions& ro, const YdoStringPtr& prefix, const YdoStringPtr& marker);
};

}  // namespace ydox_rocks

class YdoxRocksMetaStore::Impl {
 public:
  // Published column-family maps are immutable and kept until close, so a
  // lookup is one atomic load and a hash probe, without locks or counters.
  using CfMap = std::unordered_map<std::string, rocksdb::ColumnFamilyHandle*>;

  ~Impl() { closeDb(); }

  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& base);
  rocksdb::ColumnFamilyHandle* cfHandle(const YdoStringPtr& cf, rocksdb::Status* status);
  rocksdb::DB* db() const { return db_.load(std::memory_order_acquire); }
  // Held (shared) by every operation while it uses the database: closeDb
  // waits for the operations in flight, so none touches a released store.
  std::shared_lock<std::shared_mutex> use() { return std::shared_lock<std::shared_mutex>(useMu_); }
  void closeDb();

  // Resolves the handle for an operation; sets the context on failure.
  bool prepare(const YdoMetaCtx& ctx, const YdoStringPtr& cf, rocksdb::DB** db,
               rocksdb::ColumnFamilyHandle** handle) {
    *db = this->db();
    if (*db == nullptr) {
      ctx->setError(kYdoMetaStoreError, ydox_rocks::kDbNotOpen);
      return false;
    }
    rocksdb::Status s;
    *handle = cfHandle(cf, &s);
    if (*handle == nullptr) {
      ctx->setError(kYdoMetaStoreError, ydox_rocks::kRocksError);
      return false;
    }
    return true;
  }

  bool fillBatch(rocksdb::DB* db, const YdoBatchUpdate& update, rocksdb::WriteBatch& batch);
  void write(const YdoMetaCtx& ctx, rocksdb::WriteBatch& batch);
  // Writes `batch` into `db` joined with concurrent callers' batches.
  rocksdb::Status writeJoined(rocksdb::DB* db, rocksdb::WriteBatch& batch) {
    return writeGroup_.write(db, writeOptions, &batch);
  }
  // Writes what `fill` puts into one batch; kDbNotOpen without a database,
  // kRocksError (nothing written) when `fill` fails.
  void writeFilled(const YdoMetaCtx& ctx, const std::function<bool(rocksdb::DB*, rocksdb::WriteBatch&)>& fill);
  int64_t walk(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
               int64_t limit);

  YdoStringPtr parentDir;
  YdoStringPtr dbName;
  uint64_t blockCacheSize = 134217728;
  bool serverSpecificConfig = false;
  int32_t parallelism = 16;
  bool readOnly = false;
  YdoStringPtr dbPath;
  YdoStringListPtr initialCfs;
  rocksdb::WriteOptions writeOptions;
  rocksdb::ColumnFamilyOptions cfOptions;

 private:
  rocksdb::Status open(const YdoxRocksBackendOptions& options);
  rocksdb::Status create(const std::string& path, const rocksdb::DBOptions& dbOptions);
  rocksdb::Status openAt(const std::string& path, const rocksdb::DBOptions& dbOptions,
                         std::vector<std::string>* names,
                         std::vector<rocksdb::ColumnFamilyHandle*>* handles, rocksdb::DB** db);
  void publish(std::unique_ptr<CfMap> map) ABSL_EXCLUSIVE_LOCKS_REQUIRED(createMu_) {
    cfMap_.store(map.get(), std::memory_order_release);
    cfMaps_.push_back(std::move(map));
  }

  // Joins the batch writes of concurrent callers.
  YdoxRocksWriteGroup writeGroup_;
  std::shared_mutex useMu_;
  std::atomic<rocksdb::DB*> db_{nullptr};
  std::atomic<const CfMap*> cfMap_{nullptr};
  YcomMutex createMu_;
  std::vector<std::unique_ptr<CfMap>> cfMaps_ ABSL_GUARDED_BY(createMu_);  // every published version
};
