/*
 * Wraps one RocksDB database as a store of strings. init() must succeed before reads and writes
 * work: until then, and again after destroyDb(), no handle is held and both fail at once. A
 * missing key is no error.
 */
#include "storage/details/sts_info_db.h"

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>

#include "common/logging.h"
#include "storage/sts_error_codes.h"

YfsxStsInfoDb::YfsxStsInfoDb(const std::string& dir, const std::string& name)
    : path_(dir + "/" + name) {}

YfsxStsInfoDb::~YfsxStsInfoDb() = default;

int YfsxStsInfoDb::init() {
  rocksdb::Options options;
  options.create_if_missing = true;
  rocksdb::BlockBasedTableOptions table;
  table.block_cache = rocksdb::NewLRUCache(1024);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  rocksdb::DB* db = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path_, &db);
  if (!s.ok()) {
    LOG(ERROR) << "RocksDB initialize error: error code = " << static_cast<int>(s.code())
               << ", state = " << s.ToString();
    return -1;
  }
  db_.reset(db);
  return 0;
}

int YfsxStsInfoDb::get(const std::string& key, YdoStringPtr& value) {
  // Cleared first, so that a caller's old value does not survive a miss or an error; 0 with a null
  // pointer means not found.
  value.reset();
  if (!db_) return kStsErrInternal;
  std::string out;
  rocksdb::Status s = db_->Get(rocksdb::ReadOptions(), key, &out);
  if (s.IsNotFound()) return 0;
  if (!s.ok()) {
    LOG(ERROR) << "RocksDB GET error for " << key << ": error code = " << static_cast<int>(s.code());
    return kStsErrInternal;
  }
  value = std::make_shared<std::string>(std::move(out));
  return 0;
}

bool YfsxStsInfoDb::put(const std::string& key, const std::string& value) {
  if (!db_) return false;
  rocksdb::WriteOptions options;
  // The write-ahead log is synced before Put returns, so that a value reported as stored survives
  // a machine crash, at the price of a slower write.
  options.sync = true;
  rocksdb::Status s = db_->Put(options, key, value);
  if (!s.ok()) LOG(ERROR) << "RocksDB PUT error: error code = " << static_cast<int>(s.code());
  return s.ok();
}

bool YfsxStsInfoDb::destroyDb() {
  LOG(INFO) << "Destroy YfsxRocksdb at path " << path_;
  // Closed first, because an open database holds the lock that DestroyDB needs.
  db_.reset();
  rocksdb::Status s = rocksdb::DestroyDB(path_, rocksdb::Options());
  return s.ok();
}
