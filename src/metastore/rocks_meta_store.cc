/*
 * Runs metadata reads, writes, scans and checkpoints against a RocksDB database held by a shared
 * Impl. A typical operation keeps the result of use() in a local until it returns, lets prepare
 * resolve the database and column family, makes the RocksDB call and turns a failure into a log
 * line and a context error. Missing keys are normal results, not errors. Checkpoints come in two
 * forms: createSnapshot does it in one call, while pinCheckpoint and writePinned split the short
 * database step from the long file copy.
 */
#include "metastore/rocks_meta_store.h"

#include <fcntl.h>
#include <rocksdb/metadata.h>
#include <rocksdb/utilities/checkpoint.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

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
  // db and handle have no value until prepare succeeds, so nothing may touch them before this
  // check.
  if (!impl_->prepare(ctx, cf, &db, &handle)) return;
  rocksdb::Status s;
  {
    // The inner scope ends the timing right after the database call, which keeps error handling
    // and logging out of the measured latency.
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
  // Allocated up front as the target of the read and cleared again unless it succeeds. A missing
  // key thus gives null without an error, while a stored empty value gives a non-null empty
  // string. If prepare fails, the caller's pointer is left as it was.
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
  // A false answer is certain and saves the read. A true answer may be a false positive unless the
  // value itself was found in memory, which valueFound reports; only the undecided case goes on to
  // a real Get.
  if (!db->KeyMayExist(ro, handle, toSlice(key), &value, &valueFound)) {
    return false;
  }
  if (valueFound) {
    return true;
  }
  // A pinned slice can refer to the block RocksDB already holds, which avoids copying a value that
  // is not needed here.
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
    // RocksDB reports success for deleting an absent key, so removing twice is not an error.
    s = db->Delete(impl_->writeOptions, handle, toSlice(key));
  }
  if (!s.ok()) {
    LOG(WARNING) << "RocksDB Delete Failed " << YdoStrUtil::toPrint(key);
    ctx->setError(kYdoMetaStoreError, kRocksError);
  }
}

void YdoxRocksMetaStore::writeBatch(const YdoMetaCtx& ctx, const YdoBatchUpdate& update) {
  auto use = impl_->use();
  // The lambda only fills the batch that writeFilled hands it. It captures by reference, so it
  // must not outlive this call.
  impl_->writeFilled(ctx, [this, &update](rocksdb::DB* db, rocksdb::WriteBatch& batch) {
    return impl_->fillBatch(db, update, batch);
  });
}

void YdoxRocksMetaStore::multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) {
  auto use = impl_->use();
  // All updates go into one WriteBatch, which RocksDB applies atomically. Null updates are
  // skipped, and the first one that cannot be added stops the filling.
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
  // Results are appended to what the lists already hold, so the old sizes are needed to undo a
  // partial scan. The limit applies to the total size of the key list: with 3 keys present and a
  // limit of 10, at most 7 are added.
  const size_t keysBefore = keys.size();
  const size_t valuesBefore = values.size();
  const bool withMarker = marker && !marker->empty();

  rocksdb::ReadOptions ro;
  // Declared before the iterator and so destroyed after it, because RocksDB read options refer to
  // iteration bounds by pointer.
  ScanBounds bounds;
  bounds.apply(ro, prefix, marker);
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(ro, handle));
  // Seek lands on the first key at or after its target, so the marker itself is included, and a
  // marker key deleted between two pages simply continues at its successor.
  it->Seek(withMarker ? toSlice(marker) : toSlice(prefix));
  while (it->Valid() && startsWith(it->key(), prefix) && keys.size() < limit) {
    // Key and value are copied because the iterator's slices are valid only until it moves.
    keys.push_back(std::make_shared<std::string>(it->key().data(), it->key().size()));
    values.push_back(std::make_shared<std::string>(it->value().data(), it->value().size()));
    it->Next();
  }
  // When the limit ended the loop, the iterator stands on the first key not returned. For keys k1,
  // k2, k3 and a limit of 2, the caller gets k1 and k2 with k3 as the next marker; null means that
  // the prefix is exhausted.
  if (it->Valid() && startsWith(it->key(), prefix)) {
    nextMarker = std::make_shared<std::string>(it->key().data(), it->key().size());
  } else {
    nextMarker = nullptr;
  }
  // Valid() turns false both at the end of the data and on a read error, so only the status tells
  // a complete list from a truncated one. On error the appended entries are taken back.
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
  // Passes -1 to walk for a count without a limit.
  return impl_->walk(ctx, cf, prefix, -1);
}

int64_t YdoxRocksMetaStore::countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf,
                                           const YdoStringPtr& prefix, int32_t limit) {
  auto use = impl_->use();
  // A negative limit becomes 0, so it cannot be mistaken for the -1 that the unlimited count
  // passes.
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
  // The slices point into the strings of `keys`, which must stay unchanged until MultiGet returns.
  for (const auto& key : *keys) slices.push_back(toSlice(key));
  std::vector<rocksdb::PinnableSlice> results(n);
  std::vector<rocksdb::Status> statuses(n);
  {
    LatencyScope timed(getLatency());
    db->MultiGet(rocksdb::ReadOptions(), handle, n, slices.data(), results.data(), statuses.data());
  }
  // All statuses are checked before the first value is appended, so a failed read of one key
  // leaves the output list untouched.
  for (size_t i = 0; i < n; ++i) {
    if (!statuses[i].ok() && !statuses[i].IsNotFound()) {
      LOG(WARNING) << "RocksDB GET error for " << YdoStrUtil::toPrint((*keys)[i])
                   << ": error code = " << static_cast<int>(statuses[i].code());
      ctx->setError(kYdoMetaStoreError, kRocksError);
      return;
    }
  }
  values->reserve(values->size() + n);
  // Each key gets one value in the same order, which lets callers match them by position. For keys
  // a, b, c with b absent, the second value is an empty string, the same as for a stored empty
  // value.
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

// Reads RocksDB's own estimate instead of scanning, so it is quick, but overwritten or deleted
// keys can make it differ from count. A closed database or an unavailable property gives 0 without
// an error; an unknown column family also sets one.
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
  // Null for both ends selects the whole key range. The call blocks until the compaction is done,
  // and failure shows only in the return value, not in the context.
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
  // The database must be closed first, since DestroyDB needs the lock that an open database holds
  // on its directory. Without a known path there is nothing to delete, and the answer is false.
  impl_->closeDb();
  if (path.empty()) return false;
  return rocksdb::DestroyDB(path, rocksdb::Options()).ok();
}

// The raw pointer is handed out without a use() of its own, so the caller must not keep it beyond
// the closing of the store.
rocksdb::DB* YdoxRocksMetaStore::getDb() { return impl_->db(); }

rocksdb::ColumnFamilyHandle* YdoxRocksMetaStore::getColumnFamily(const YdoMetaCtx& ctx,
                                                                 const YdoStringPtr& cf) {
  rocksdb::DB* db;
  rocksdb::ColumnFamilyHandle* handle;
  if (!impl_->prepare(ctx, cf, &db, &handle)) return nullptr;
  return handle;
}

YdoStringPtr YdoxRocksMetaStore::getDbPath() const { return impl_->dbPath; }

namespace {

// Ends one DisableFileDeletions.
void enableDeletions(rocksdb::DB* db) {
  // RocksDB counts the disable calls, and without force this takes back just one. With two pins
  // alive, releasing the first leaves deletions disabled for the second.
  rocksdb::Status s = db->EnableFileDeletions(/*force=*/false);
  if (!s.ok()) LOG(WARNING) << "Failed to enable file deletions again: " << s.ToString();
}

}  // namespace

// Keeps the listed files on disk for as long as it lives: it is created after deletions were
// disabled, and its destructor takes that back. Sharing the Impl keeps it alive even if the store
// object goes first. Copying is forbidden because a second destructor would end a pin that it does
// not own.
class YdoxRocksMetaStore::PinnedFiles {
 public:
  PinnedFiles(std::shared_ptr<Impl> impl, std::vector<rocksdb::LiveFileStorageInfo> files)
      : impl_(std::move(impl)), files_(std::move(files)) {}
  ~PinnedFiles() {
    auto use = impl_->use();
    // A database closed meanwhile took its count of disabled deletions along.
    if (rocksdb::DB* db = impl_->db()) enableDeletions(db);
  }
  PinnedFiles(const PinnedFiles&) = delete;
  PinnedFiles& operator=(const PinnedFiles&) = delete;

  const std::vector<rocksdb::LiveFileStorageInfo>& files() const { return files_; }

 private:
  std::shared_ptr<Impl> impl_;
  std::vector<rocksdb::LiveFileStorageInfo> files_;
};

namespace {

// Writes `size` bytes of `from` (all of it when `whole`) or `contents` into
// the new file `to`, synced. False with `err` set on failure.
bool copySynced(const std::string& from, const std::string& to, uint64_t size, const std::string* contents,
                std::string& err) {
  // With given contents the source is not opened, and -1 marks that there is no descriptor to
  // close.
  int in = contents != nullptr ? -1 : ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (contents == nullptr && in < 0) {
    err = "open " + from + ": " + strerror(errno);
    return false;
  }
  // O_EXCL makes an existing file an error, so a copy never overwrites one.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    err = "create " + to + ": " + strerror(errno);
    if (in >= 0) ::close(in);
    return false;
  }
  bool ok = true;
  if (contents != nullptr) {
    ok = ::write(out, contents->data(), contents->size()) == static_cast<ssize_t>(contents->size());
  } else {
    std::vector<char> buf(1 << 20);
    // Copies exactly `size` bytes in steps of at most 1 MiB: 2621440 bytes take two full steps and
    // one of 524288. A live file may have grown since it was listed, and the extra bytes are left
    // out. Reaching the end of the file before `size` counts as failure, as does a short write.
    for (uint64_t done = 0; ok && done < size;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
      const ssize_t got = ::pread(in, buf.data(), want, static_cast<off_t>(done));
      ok = got > 0 && ::write(out, buf.data(), static_cast<size_t>(got)) == got;
      if (ok) done += static_cast<uint64_t>(got);
    }
  }
  if (!ok) err = "copy " + from + " to " + to + ": " + strerror(errno);
  if (ok && ::fsync(out) != 0) {
    err = "sync " + to + ": " + strerror(errno);
    ok = false;
  }
  ::close(out);
  if (in >= 0) ::close(in);
  return ok;
}

// Syncing a file does not make its name durable; the directory that holds the entry needs a sync
// of its own after files are created or renamed.
bool syncDirectory(const std::string& dir, std::string& err) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) err = "sync " + dir + ": " + strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

std::shared_ptr<YdoxRocksMetaStore::PinnedFiles> YdoxRocksMetaStore::pinCheckpoint(const YdoMetaCtx& ctx) {
  auto use = impl_->use();
  rocksdb::DB* db = impl_->db();
  if (db == nullptr) {
    ctx->setError(kYdoMetaStoreError, kDbNotOpen);
    return nullptr;
  }
  // Deletions are disabled before the files are listed; in the other order a compaction could
  // remove a listed file before it is copied.
  rocksdb::Status s = db->DisableFileDeletions();
  if (!s.ok()) {
    ctx->setError(kYdoMetaStoreError, std::make_shared<std::string>("Failed to pin files: " + s.ToString()));
    return nullptr;
  }
  rocksdb::LiveFilesStorageInfoOptions options;
  // With the threshold at its maximum, the size of the write-ahead log does not trigger a memtable
  // flush, which keeps this step short.
  options.wal_size_for_flush = std::numeric_limits<uint64_t>::max();
  std::vector<rocksdb::LiveFileStorageInfo> files;
  s = db->GetLiveFilesStorageInfo(options, &files);
  if (!s.ok()) {
    // The pin's destructor would enable deletions again: without a pin, here.
    enableDeletions(db);
    ctx->setError(kYdoMetaStoreError, std::make_shared<std::string>("Failed to list live files: " + s.ToString()));
    return nullptr;
  }
  // From here on the pin is responsible for enabling deletions again.
  return std::make_shared<PinnedFiles>(impl_, std::move(files));
}

// Works on file paths alone and does not touch the open database, so the long copy can run without
// a use(). The caller must keep `pinned` alive throughout, or the files may disappear during the
// copy.
void YdoxRocksMetaStore::writePinned(const YdoMetaCtx& ctx, const PinnedFiles& pinned, const YdoStringPtr& targetDir) {
  const std::string target = targetDir ? *targetDir : std::string();
  // Everything is built beside the target and renamed at the end, so an interrupted run leaves no
  // partial checkpoint under the final name.
  const std::string staging = target + ".tmp";
  std::string err;
  std::error_code ec;
  // Clears what an interrupted earlier attempt may have left, since create_directory has to make a
  // new directory for the copy to start.
  std::filesystem::remove_all(staging, ec);
  // The target must be named and must not exist yet. Only one directory level is created, so its
  // parent has to be there already.
  bool ok = !target.empty() && !std::filesystem::exists(target) && std::filesystem::create_directory(staging, ec);
  if (!ok) err = "cannot create " + staging + (ec ? ": " + ec.message() : std::string());
  for (const auto& f : pinned.files()) {
    if (!ok) break;
    const std::string from = f.directory + "/" + f.relative_filename;
    const std::string to = staging + "/" + f.relative_filename;
    // Table and blob files are not modified once written, so a hard link can share their data at
    // no cost in space. Other files can still change and are copied. A file to be trimmed, or a
    // link that fails, for example across file systems, is copied as well.
    const bool immutable = f.file_type == rocksdb::kTableFile || f.file_type == rocksdb::kBlobFile;
    if (immutable && !f.trim_to_size && ::link(from.c_str(), to.c_str()) == 0) continue;
    // Replacement contents, when present, are written instead of the file on disk, which may have
    // moved on since the listing.
    ok = copySynced(from, to, f.size, f.replacement_contents.empty() ? nullptr : &f.replacement_contents, err);
  }
  // The order matters for a crash: copied files are synced first, then the staging directory, then
  // comes the rename, and last the parent is synced so that the new name persists.
  ok = ok && syncDirectory(staging, err);
  if (ok) {
    std::filesystem::rename(staging, target, ec);
    if (ec) err = "rename " + staging + " to " + target + ": " + ec.message();
    ok = !ec && syncDirectory(std::filesystem::path(target).parent_path().string(), err);
  }
  if (!ok) {
    std::filesystem::remove_all(staging, ec);
    std::string msg = "Failed to write checkpoint " + target + ": " + err;
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaStoreError, std::make_shared<std::string>(std::move(msg)));
    return;
  }
  LOG(INFO) << "successfully wrote checkpoint of " << pinned.files().size() << " files to " << target;
}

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
  // Takes ownership before the status is checked, so every return path frees the checkpoint
  // object.
  std::unique_ptr<rocksdb::Checkpoint> checkpoint(raw);
  if (!s.ok()) {
    std::string msg = "Failed to create checkpoint object from _dbPath " + path + ". " + s.ToString();
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaStoreError, std::make_shared<std::string>(std::move(msg)));
    return;
  }
  std::string target = targetDir ? *targetDir : std::string();
  // A log size of 0 makes RocksDB flush the memtables first, unlike pinCheckpoint.
  // CreateCheckpoint also refuses a target directory that already exists.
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
