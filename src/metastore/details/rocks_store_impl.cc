#include "metastore/details/rocks_store_impl.h"

#include <fcntl.h>
#include <rocksdb/cache.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/timer.h"
#include "metastore/rocks_db_logger.h"
#include "metastore/rocks_table_options.h"

namespace ydox_rocks {

yrpc::vars::LatencyRecorder& updateLatency() {
  static auto* recorder = new yrpc::vars::LatencyRecorder("namespace_rocksdb_update");
  return *recorder;
}
yrpc::vars::LatencyRecorder& getLatency() {
  static auto* recorder = new yrpc::vars::LatencyRecorder("namespace_rocksdb_get");
  return *recorder;
}
yrpc::vars::LatencyRecorder& listLatency() {
  static auto* recorder = new yrpc::vars::LatencyRecorder("namespace_rocksdb_list");
  return *recorder;
}

// The smallest key above every key that begins with `prefix`; empty when
// there is none (a prefix of 0xFF bytes only, or the empty prefix).
std::string prefixSuccessor(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    auto last = static_cast<unsigned char>(end.back());
    if (last != 0xFF) {
      end.back() = static_cast<char>(last + 1);
      return end;
    }
    end.pop_back();
  }
  return end;
}

void ScanBounds::apply(rocksdb::ReadOptions& ro, const YdoStringPtr& prefix,
                       const YdoStringPtr& marker) {
  ro.total_order_seek = true;
  if (marker && !marker->empty()) {
    lower = *marker;
    lowerSlice = rocksdb::Slice(lower);
    ro.iterate_lower_bound = &lowerSlice;
  }
  if (prefix && !prefix->empty()) {
    upper = prefixSuccessor(*prefix);
    if (!upper.empty()) {
      upperSlice = rocksdb::Slice(upper);
      ro.iterate_upper_bound = &upperSlice;
    }
  }
}

}  // namespace ydox_rocks

namespace {

// Makes the rename of a new database directory durable.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

using ydox_rocks::kDbNotOpen;
using ydox_rocks::kInitError;
using ydox_rocks::kRocksError;
using ydox_rocks::LatencyScope;
using ydox_rocks::ScanBounds;
using ydox_rocks::startsWith;
using ydox_rocks::toSlice;
using ydox_rocks::updateLatency;

rocksdb::DBOptions YdoxRocksMetaStore::makeDbOptions(const YdoxRocksBackendOptions& options) {
  rocksdb::DBOptions o;
  o.create_if_missing = options.createIfMissing;
  o.create_missing_column_families = true;
  // RocksDB's own info log is a file it writes next to the data, and a
  // failed write of it (a full disk) can abort the process; the service's
  // sink only drops lines it cannot write.
  o.info_log = std::make_shared<YdoxRocksDbLogger>(
      options.infoLogName ? options.infoLogName
                          : std::make_shared<std::string>(options.dbName ? *options.dbName : "rocksdb"));
  o.max_subcompactions = 3;
  o.allow_fallocate = options.allowFallocate;
  o.wal_recovery_mode = rocksdb::WALRecoveryMode::kPointInTimeRecovery;
  o.enable_pipelined_write = true;
  // The memtable group's leader inserts every write of its group: the
  // namespace's writes are a few small keys each, and waking each writer to
  // insert its own costs more than the inserts (about twice the CPU per
  // write with 64 writers). The WAL and what is stored are the same.
  o.allow_concurrent_memtable_write = false;
  o.IncreaseParallelism(options.parallelism > 0 ? options.parallelism : 16);
  return o;
}

rocksdb::ColumnFamilyOptions YdoxRocksMetaStore::makeColumnFamilyOptions(
    uint64_t blockCacheSize, bool serverSpecificConfig) {
  rocksdb::ColumnFamilyOptions o;
  o.OptimizeLevelStyleCompaction(536870912);
  o.compression_per_level = {rocksdb::kNoCompression,
                             rocksdb::kNoCompression,
                             rocksdb::kLZ4Compression,
                             rocksdb::kLZ4Compression,
                             rocksdb::kZSTD,
                             rocksdb::kZSTD,
                             rocksdb::kZSTD};

  o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(ydoxBlockTableOptions(blockCacheSize)));

  o.write_buffer_size = 134217728;
  o.max_write_buffer_number = 5;
  o.min_write_buffer_number_to_merge = 2;
  o.max_bytes_for_level_base = 536870912;
  // A Bloom filter over each memtable's whole keys: a lookup of an absent
  // key (every create looks up its new name and draws an unused inode id)
  // is a filter probe per memtable instead of a skip-list search in each.
  o.memtable_whole_key_filtering = true;
  o.memtable_prefix_bloom_size_ratio = 0.02;
  // A memtable insert starts from where the last key with the same first
  // eight bytes went (the parent id of an entry key; the leading digits of
  // an id key; the soft-delete flag) instead of searching from the top of
  // the skip list: the namespace's keys of one kind mostly arrive near each
  // other (ids grow), while one write's keys of different kinds never are
  // near. In memory only: about 250 bytes for each prefix a memtable has
  // seen, freed with the memtable.
  o.memtable_insert_with_hint_prefix_extractor.reset(rocksdb::NewFixedPrefixTransform(8));

  if (serverSpecificConfig) {
    LOG(INFO) << "Apply server specific configuration";
    o.target_file_size_base = 8388608;
    o.target_file_size_multiplier = 4;
    o.prefix_extractor.reset(rocksdb::NewFixedPrefixTransform(6));
    o.memtable_prefix_bloom_size_ratio = 0.1;
  }
  return o;
}

void YdoxRocksMetaStore::Impl::init(const YdoMetaCtx& ctx,
                                    const std::shared_ptr<YdoMetaBackendOptions>& base) {
  auto options = std::dynamic_pointer_cast<YdoxRocksBackendOptions>(base);
  if (!options) {
    LOG(WARNING) << "RocksDB initialize error: error = options are not RocksDB backend options";
    ctx->setError(kYdoMetaStoreError, kInitError);
    return;
  }
  if (db() != nullptr) {
    return;
  }
  parentDir = options->parentDir;
  dbName = options->dbName;
  initialCfs = options->columnFamilies;
  blockCacheSize = options->blockCacheSize;
  serverSpecificConfig = options->serverSpecificConfig;
  parallelism = options->parallelism;
  readOnly = options->readOnly;
  std::string path;
  for (const auto& part : {parentDir, dbName}) {
    if (!part || part->empty()) continue;
    if (!path.empty()) path += "/";
    path += *part;
  }
  dbPath = std::make_shared<std::string>(path);
  cfOptions = makeColumnFamilyOptions(blockCacheSize, serverSpecificConfig);

  rocksdb::Status s = open(*options);
  if (!s.ok()) {
    LOG(WARNING) << kInitError;
    ctx->setError(kYdoMetaStoreError, kInitError);
  }
}

rocksdb::Status YdoxRocksMetaStore::Impl::openAt(const std::string& path,
                                                 const rocksdb::DBOptions& dbOptions,
                                                 std::vector<std::string>* names,
                                                 std::vector<rocksdb::ColumnFamilyHandle*>* handles,
                                                 rocksdb::DB** db) {
  names->clear();
  rocksdb::Status s = rocksdb::DB::ListColumnFamilies(dbOptions, path, names);
  if (!s.ok() || names->empty()) {
    LOG(INFO) << "creating new local db in " << path;
    names->assign(1, rocksdb::kDefaultColumnFamilyName);
  }
  std::vector<rocksdb::ColumnFamilyDescriptor> descriptors;
  for (const auto& name : *names) {
    descriptors.emplace_back(name, cfOptions);
  }
  if (readOnly) {
    return rocksdb::DB::OpenForReadOnly(dbOptions, path, descriptors, handles, db);
  }
  return rocksdb::DB::Open(dbOptions, path, descriptors, handles, db);
}

// Creates the database at `path` as "<path>.new_<ms>" renamed into place,
// so a half-created database is never taken for one.
rocksdb::Status YdoxRocksMetaStore::Impl::create(const std::string& path,
                                                 const rocksdb::DBOptions& dbOptions) {
  std::error_code ec;
  rocksdb::Status s;
  LOG(INFO) << "prepare creating new local db in " << path;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
  }
  std::string tmpPath = path + ".new_" + std::to_string(CommonTimer::currentTimeMillis());
  rocksdb::DBOptions createOptions = dbOptions;
  createOptions.create_if_missing = true;
  std::vector<std::string> tmpNames;
  std::vector<rocksdb::ColumnFamilyHandle*> tmpHandles;
  rocksdb::DB* tmpDb = nullptr;
  bool saveReadOnly = readOnly;
  readOnly = false;
  s = openAt(tmpPath, createOptions, &tmpNames, &tmpHandles, &tmpDb);
  readOnly = saveReadOnly;
  if (!s.ok()) {
    LOG(ERROR) << "failed to create db at " << tmpPath;
    std::filesystem::remove_all(tmpPath, ec);
    LOG(WARNING) << "RocksDB initialize error: error = " << s.ToString();
    return s;
  }
  LOG(INFO) << "close db " << tmpPath;
  for (auto* h : tmpHandles) tmpDb->DestroyColumnFamilyHandle(h);
  tmpDb->Close();
  delete tmpDb;
  if (YcomFileUtil::rename(tmpPath.c_str(), path.c_str()) != 0) {
    std::filesystem::remove_all(tmpPath, ec);
    s = rocksdb::Status::IOError("failed to rename " + tmpPath + " to " + path);
    LOG(WARNING) << "RocksDB initialize error: error = " << s.ToString();
    return s;
  }
  syncDir(parent.string());
  return rocksdb::Status::OK();
}

rocksdb::Status YdoxRocksMetaStore::Impl::open(const YdoxRocksBackendOptions& options) {
  const std::string& path = *dbPath;
  rocksdb::DBOptions dbOptions = YdoxRocksMetaStore::makeDbOptions(options);
  std::error_code ec;

  std::vector<std::string> names;
  rocksdb::Status s = rocksdb::DB::ListColumnFamilies(dbOptions, path, &names);
  if (!s.ok()) {
    if (!options.createIfMissing) {
      s = rocksdb::Status::IOError("failed to openDb " + path + ". " + s.ToString());
      LOG(ERROR) << s.ToString();
      LOG(WARNING) << "RocksDB initialize error: error = " << s.ToString();
      return s;
    }
    // Only an absent database is created; an unreadable one is an error and
    // is never replaced.
    if (std::filesystem::exists(std::filesystem::path(path) / "CURRENT", ec)) {
      LOG(WARNING) << "RocksDB initialize error: error = " << s.ToString();
      return s;
    }
    names.clear();
  }

  if (names.empty()) {
    s = create(path, dbOptions);
    if (!s.ok()) return s;
  }

  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::DB* db = nullptr;
  s = openAt(path, dbOptions, &names, &handles, &db);
  if (!s.ok()) {
    LOG(WARNING) << "RocksDB initialize error: error = " << s.ToString();
    return s;
  }

  auto map = std::make_unique<CfMap>();
  for (size_t i = 0; i < names.size() && i < handles.size(); ++i) {
    (*map)[names[i]] = handles[i];
  }
  if (initialCfs) {
    for (const auto& name : *initialCfs) {
      if (!name || map->count(*name) > 0) continue;
      rocksdb::ColumnFamilyHandle* handle = nullptr;
      s = readOnly ? rocksdb::Status::NotSupported("read-only store")
                   : db->CreateColumnFamily(cfOptions, *name, &handle);
      if (!s.ok()) {
        LOG(WARNING) << "RocksDB CreateColumnFamily error, " << s.ToString() << ", for cf "
                     << *name;
        for (auto& entry : *map) db->DestroyColumnFamilyHandle(entry.second);
        db->Close();
        delete db;
        return s;
      }
      (*map)[*name] = handle;
    }
  }
  {
    YcomMutexLock guard(createMu_);
    publish(std::move(map));
  }
  db_.store(db, std::memory_order_release);
  return rocksdb::Status::OK();
}

rocksdb::ColumnFamilyHandle* YdoxRocksMetaStore::Impl::cfHandle(const YdoStringPtr& cf,
                                                                rocksdb::Status* status) {
  rocksdb::DB* db = this->db();
  if (db == nullptr) {
    *status = rocksdb::Status::IOError(kDbNotOpen);
    return nullptr;
  }
  if (!cf) {
    VLOG(1) << "Use default column";
    return db->DefaultColumnFamily();
  }
  const CfMap* map = cfMap_.load(std::memory_order_acquire);
  if (map == nullptr) {
    *status = rocksdb::Status::IOError(kDbNotOpen);
    return nullptr;
  }
  auto it = map->find(*cf);
  if (it != map->end()) {
    return it->second;
  }
  YcomMutexLock guard(createMu_);
  map = cfMap_.load(std::memory_order_acquire);
  if (map == nullptr) {
    *status = rocksdb::Status::IOError(kDbNotOpen);
    return nullptr;
  }
  it = map->find(*cf);
  if (it != map->end()) {
    return it->second;
  }
  rocksdb::ColumnFamilyHandle* handle = nullptr;
  // RocksDB 7.8 lets a read-only database create a family (and rewrite its
  // MANIFEST); a read-only store must not change the files.
  *status = readOnly ? rocksdb::Status::NotSupported("read-only store")
                     : db->CreateColumnFamily(cfOptions, *cf, &handle);
  if (!status->ok()) {
    LOG(WARNING) << "RocksDB CreateColumnFamily error, " << status->ToString() << ", for cf "
                 << *cf;
    return nullptr;
  }
  auto copy = std::make_unique<CfMap>(*map);
  (*copy)[*cf] = handle;
  publish(std::move(copy));
  return handle;
}

void YdoxRocksMetaStore::Impl::closeDb() {
  std::unique_lock<std::shared_mutex> inUse(useMu_);
  rocksdb::DB* db = db_.exchange(nullptr, std::memory_order_acq_rel);
  if (db == nullptr) {
    return;
  }
  YcomMutexLock guard(createMu_);
  const CfMap* map = cfMap_.exchange(nullptr, std::memory_order_acq_rel);
  if (map != nullptr) {
    for (const auto& entry : *map) {
      db->DestroyColumnFamilyHandle(entry.second);
    }
  }
  cfMaps_.clear();
  db->Close();
  delete db;
}

bool YdoxRocksMetaStore::Impl::fillBatch(rocksdb::DB* db, const YdoBatchUpdate& update,
                                         rocksdb::WriteBatch& batch) {
  rocksdb::Status s;
  rocksdb::ColumnFamilyHandle* handle = cfHandle(update.cf, &s);
  if (handle == nullptr) {
    return false;
  }
  (void)db;
  if (update.putMap) {
    // In key order: the memtable inserts a sorted run far faster than
    // scattered keys.
    std::vector<const std::pair<const YdoStringPtr, YdoStringPtr>*> puts;
    puts.reserve(update.putMap->size());
    for (const auto& entry : *update.putMap) {
      if (entry.first && entry.second) puts.push_back(&entry);
    }
    std::sort(puts.begin(), puts.end(), [](const auto* a, const auto* b) { return *a->first < *b->first; });
    for (const auto* entry : puts) {
      s = batch.Put(handle, toSlice(entry->first), toSlice(entry->second));
      if (!s.ok()) return false;
    }
  }
  if (update.deleteKeys) {
    for (const auto& key : *update.deleteKeys) {
      if (!key) continue;
      s = batch.Delete(handle, toSlice(key));
      if (!s.ok()) return false;
    }
  }
  if (update.deleteRanges) {
    for (const auto& [begin, end] : *update.deleteRanges) {
      if (!begin || !end) continue;
      VLOG(99) << "DeleteRange " << *begin << "," << *end;
      s = batch.DeleteRange(handle, toSlice(begin), toSlice(end));
      if (!s.ok()) return false;
    }
  }
  return true;
}

void YdoxRocksMetaStore::Impl::writeFilled(const YdoMetaCtx& ctx,
                                            const std::function<bool(rocksdb::DB*, rocksdb::WriteBatch&)>& fill) {
  rocksdb::DB* db = this->db();
  if (db == nullptr) {
    ctx->setError(kYdoMetaStoreError, kDbNotOpen);
    return;
  }
  rocksdb::WriteBatch batch;
  if (!fill(db, batch)) {
    ctx->setError(kYdoMetaStoreError, kRocksError);
    return;
  }
  write(ctx, batch);
}

void YdoxRocksMetaStore::Impl::write(const YdoMetaCtx& ctx, rocksdb::WriteBatch& batch) {
  rocksdb::Status s;
  {
    LatencyScope timed(updateLatency());
    s = writeJoined(db(), batch);
  }
  if (!s.ok()) {
    LOG(WARNING) << "RocksDB batch write error: " << s.ToString();
    ctx->setError(kYdoMetaStoreError, kRocksError);
  }
}

int64_t YdoxRocksMetaStore::Impl::walk(const YdoMetaCtx& ctx, const YdoStringPtr& cf,
                                       const YdoStringPtr& prefix, int64_t limit) {
  rocksdb::DB* db = this->db();
  if (db == nullptr) {
    return 0;
  }
  rocksdb::Status s;
  rocksdb::ColumnFamilyHandle* handle = cfHandle(cf, &s);
  if (handle == nullptr) {
    ctx->setError(kYdoMetaStoreError, kRocksError);
    return 0;
  }
  rocksdb::ReadOptions ro;
  ScanBounds bounds;
  bounds.apply(ro, prefix, nullptr);
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(ro, handle));
  int64_t counted = 0;
  for (it->Seek(toSlice(prefix)); it->Valid() && startsWith(it->key(), prefix); it->Next()) {
    ++counted;
    if (limit >= 0 && counted >= limit) break;
  }
  if (!it->status().ok()) {
    LOG(WARNING) << "RocksDB count error for prefix " << YdoStrUtil::toPrint(prefix) << ": "
                 << it->status().ToString();
    ctx->setError(kYdoMetaStoreError, kRocksError);
  }
  return counted;
}
