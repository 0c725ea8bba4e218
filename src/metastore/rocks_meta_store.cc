#include "metastore/rocks_meta_store.h"

#include <rocksdb/utilities/checkpoint.h>

#include "common/logging.h"
#include "metastore/details/rocks_store_impl.h"

using ydox_rocks::getLatency;
using ydox_rocks::kDbNotOpen;
using ydox_rocks::kRocksError;
using ydox_rocks::LatencyScope;
using ydox_rocks::listLatency;
using ydox_rocks::ScanBounds;
using ydox_rocks::startsWith;
using ydox_rocks::toSlice;
using ydox_rocks::updateLatency;

YdoxRocksMetaStore::YdoxRocksMetaStore() : impl_(std::make_shared<Impl>()) {}

YdoxRocksMetaStore::~YdoxRocksMetaStore() = default;

void YdoxRocksMetaStore::init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) {
  impl_->init(ctx, options);
}

void YdoxRocksMetaStore::put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                             const YdoStringPtr& value) {
  auto use = impl_->use();
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return;
  rocksdb::Status s;
  {
    LatencyScope timed(updateLatency());
    s = db->Put(impl_->writeOptions, handle, toSlice(key), toSlice(value));
  }
  if (!s.ok()) {
    LOG(WARNING) << "RocksDB PUT error: error code = " << s.ToString();
    ctx->setError(kYdoMetaStoreError, kRocksError);
  }
}

void YdoxRocksMetaStore::get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                             YdoStringPtr& value) {
  auto use = impl_->use();
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return;
  value = std::make_shared<std::string>();
  rocksdb::Status s;
  {
    LatencyScope timed(getLatency());
    s = db->Get(rocksdb::ReadOptions(), handle, toSlice(key), value.get());
  }
  if (s.ok()) return;
  value = nullptr;
  if (s.IsNotFound()) return;
  LOG(WARNING) << "RocksDB GET error for " << YdoStrUtil::toPrint(key)
               << ": error code = " << static_cast<int>(s.code());
  ctx->setError(kYdoMetaStoreError, kRocksError);
}

bool YdoxRocksMetaStore::exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  auto use = impl_->use();
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return false;
  rocksdb::ReadOptions ro;
  std::string value;
  bool valueFound = false;
  if (!db->KeyMayExist(ro, handle, toSlice(key), &value, &valueFound)) {
    return false;
  }
  if (valueFound) {
    return true;
  }
  rocksdb::PinnableSlice pinned;
  rocksdb::Status s = db->Get(ro, handle, toSlice(key), &pinned);
  if (s.ok()) return true;
  if (s.IsNotFound()) return false;
  LOG(WARNING) << "RocksDB GET error for " << YdoStrUtil::toPrint(key)
               << ": error code = " << static_cast<int>(s.code());
  ctx->setError(kYdoMetaStoreError, kRocksError);
  return false;
}

void YdoxRocksMetaStore::remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  auto use = impl_->use();
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return;
  rocksdb::Status s;
  {
    LatencyScope timed(updateLatency());
    s = db->Delete(impl_->writeOptions, handle, toSlice(key));
  }
  if (!s.ok()) {
    LOG(WARNING) << "RocksDB Delete Failed " << YdoStrUtil::toPrint(key);
    ctx->setError(kYdoMetaStoreError, kRocksError);
  }
}

void YdoxRocksMetaStore::writeBatch(const YdoMetaCtx& ctx, const YdoBatchUpdate& update) {
  auto use = impl_->use();
  impl_->writeFilled(ctx, [this, &update](rocksdb::DB* db, rocksdb::WriteBatch& batch) {
    return impl_->fillBatch(db, update, batch);
  });
}

void YdoxRocksMetaStore::multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) {
  auto use = impl_->use();
  impl_->writeFilled(ctx, [this, &updates](rocksdb::DB* db, rocksdb::WriteBatch& batch) {
    for (const auto& update : updates) {
      if (update && !impl_->fillBatch(db, *update, batch)) return false;
    }
    return true;
  });
}

void YdoxRocksMetaStore::list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                              YdoStringList& keys, YdoStringList& values, uint64_t limit) {
  YdoStringPtr ignored;
  list(ctx, cf, prefix, keys, values, limit, nullptr, ignored);
}

void YdoxRocksMetaStore::list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                              YdoStringList& keys, YdoStringList& values, uint64_t limit,
                              const YdoStringPtr& marker, YdoStringPtr& nextMarker) {
  auto use = impl_->use();
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return;
  LatencyScope timed(listLatency());
  const size_t keysBefore = keys.size();
  const size_t valuesBefore = values.size();
  const bool withMarker = marker && !marker->empty();

  rocksdb::ReadOptions ro;
  ScanBounds bounds;
  bounds.apply(ro, prefix, marker);
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(ro, handle));
  it->Seek(withMarker ? toSlice(marker) : toSlice(prefix));
  while (it->Valid() && startsWith(it->key(), prefix) && keys.size() < limit) {
    keys.push_back(std::make_shared<std::string>(it->key().data(), it->key().size()));
    values.push_back(std::make_shared<std::string>(it->value().data(), it->value().size()));
    it->Next();
  }
  if (it->Valid() && startsWith(it->key(), prefix)) {
    nextMarker = std::make_shared<std::string>(it->key().data(), it->key().size());
  } else {
    nextMarker = nullptr;
  }
  if (!it->status().ok()) {
    LOG(WARNING) << "RocksDB list error for prefix " << YdoStrUtil::toPrint(prefix) << ": "
                 << it->status().ToString();
    keys.resize(keysBefore);
    values.resize(valuesBefore);
    nextMarker = nullptr;
    ctx->setError(kYdoMetaStoreError, kRocksError);
  }
}

int64_t YdoxRocksMetaStore::count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) {
  auto use = impl_->use();
  return impl_->walk(ctx, cf, prefix, -1);
}

int64_t YdoxRocksMetaStore::countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf,
                                           const YdoStringPtr& prefix, int32_t limit) {
  auto use = impl_->use();
  return impl_->walk(ctx, cf, prefix, limit < 0 ? 0 : limit);
}

void YdoxRocksMetaStore::multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                                  const YdoStringListPtr& values) {
  auto use = impl_->use();
  if (!keys || !values) return;
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return;
  const size_t n = keys->size();
  if (n == 0) return;
  std::vector<rocksdb::Slice> slices;
  slices.reserve(n);
  for (const auto& key : *keys) slices.push_back(toSlice(key));
  std::vector<rocksdb::PinnableSlice> results(n);
  std::vector<rocksdb::Status> statuses(n);
  {
    LatencyScope timed(getLatency());
    db->MultiGet(rocksdb::ReadOptions(), handle, n, slices.data(), results.data(), statuses.data());
  }
  for (size_t i = 0; i < n; ++i) {
    if (!statuses[i].ok() && !statuses[i].IsNotFound()) {
      LOG(WARNING) << "RocksDB GET error for " << YdoStrUtil::toPrint((*keys)[i])
                   << ": error code = " << static_cast<int>(statuses[i].code());
      ctx->setError(kYdoMetaStoreError, kRocksError);
      return;
    }
  }
  values->reserve(values->size() + n);
  for (size_t i = 0; i < n; ++i) {
    if (statuses[i].ok()) {
      values->push_back(std::make_shared<std::string>(results[i].data(), results[i].size()));
    } else {
      values->push_back(std::make_shared<std::string>());
    }
  }
}

void YdoxRocksMetaStore::listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys,
                                 YdoStringList& values) {
  YdoStringPtr next;
  list(ctx, cf, std::make_shared<std::string>(), keys, values, kYdoMetaNoLimit, nullptr, next);
}

uint64_t YdoxRocksMetaStore::approxCount(const YdoMetaCtx& ctx, const YdoStringPtr& cf) {
  auto use = impl_->use();
  rocksdb::DB* db = impl_->db();
  if (db == nullptr) return 0;
  rocksdb::Status s;
  rocksdb::ColumnFamilyHandle* handle = impl_->cfHandle(cf, &s);
  if (handle == nullptr) {
    ctx->setError(kYdoMetaStoreError, kRocksError);
    return 0;
  }
  uint64_t n = 0;
  if (!db->GetIntProperty(handle, "rocksdb.estimate-num-keys", &n)) return 0;
  return n;
}

bool YdoxRocksMetaStore::compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) {
  auto use = impl_->use();
  (void)ctx;
  rocksdb::DB* db = impl_->db();
  if (db == nullptr) return false;
  VLOG(99) << "compaction cf " << YdoStrUtil::toPrint(cf);
  rocksdb::Status s;
  rocksdb::ColumnFamilyHandle* handle = impl_->cfHandle(cf, &s);
  if (handle == nullptr) return false;
  return db->CompactRange(rocksdb::CompactRangeOptions(), handle, nullptr, nullptr).ok();
}

void YdoxRocksMetaStore::close(const YdoMetaCtx& ctx) {
  (void)ctx;
  impl_->closeDb();
}

bool YdoxRocksMetaStore::destroy(const YdoMetaCtx& ctx) {
  (void)ctx;
  std::string path = impl_->dbPath ? *impl_->dbPath : std::string();
  LOG(INFO) << "Destroy MultiCfRocksDb at path " << path;
  impl_->closeDb();
  if (path.empty()) return false;
  return rocksdb::DestroyDB(path, rocksdb::Options()).ok();
}

rocksdb::DB* YdoxRocksMetaStore::getDb() { return impl_->db(); }

rocksdb::ColumnFamilyHandle* YdoxRocksMetaStore::getColumnFamily(const YdoMetaCtx& ctx,
                                                                 const YdoStringPtr& cf) {
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return nullptr;
  return handle;
}

YdoStringPtr YdoxRocksMetaStore::getDbPath() const { return impl_->dbPath; }

void YdoxRocksMetaStore::createSnapshot(const YdoMetaCtx& ctx, const YdoStringPtr& targetDir) {
  auto use = impl_->use();
  rocksdb::DB* db = impl_->db();
  std::string path = impl_->dbPath ? *impl_->dbPath : std::string();
  if (db == nullptr) {
    ctx->setError(kYdoMetaStoreError, kDbNotOpen);
    return;
  }
  rocksdb::Checkpoint* raw = nullptr;
  rocksdb::Status s = rocksdb::Checkpoint::Create(db, &raw);
  std::unique_ptr<rocksdb::Checkpoint> checkpoint(raw);
  if (!s.ok()) {
    std::string msg = "Failed to create checkpoint object from _dbPath " + path + ". " + s.ToString();
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaStoreError, std::make_shared<std::string>(std::move(msg)));
    return;
  }
  std::string target = targetDir ? *targetDir : std::string();
  s = checkpoint->CreateCheckpoint(target, 0);
  if (!s.ok()) {
    std::string msg =
        "Failed to CreateCheckpoint from " + path + " to targetPath " + target + ". " + s.ToString();
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaStoreError, std::make_shared<std::string>(std::move(msg)));
    return;
  }
  LOG(INFO) << "successfully create checkpoint from " << path << " to targetPath " << target << ". ";
}
