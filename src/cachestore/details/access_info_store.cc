/*
 * Keeps one SQLite row per filelet with its size, creation time and five latest access times, and
 * picks from these rows the filelets to evict. init() must succeed first: before it and after
 * destroy(), calls that carry a handle context fail with kErrIo and the two plain lookups answer
 * -1. Each list of writes runs as one transaction under the lock, through a helper that handles
 * one row and logs most of its own errors, so that one bad row need not undo the rest. Eviction
 * reads the rows page by page, oldest first, and deletes nothing; rows go when remove() is called.
 */
#include "cachestore/access_info_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <absl/container/flat_hash_map.h>

#include <functional>
#include <string>

#include "cachestore/cachestore_errors.h"
#include "cachestore/storage_volume.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/safe_log.h"
#include "common/timer.h"

namespace {

// Starts with a slash because dbPath() appends it straight to the data directory.
constexpr const char* kDbName = "/accessdb";
constexpr int kBusyTimeoutMs = 5000;
// The primary key makes a second insert of a filelet fail, and createRow and fixRow rely on that
// failure to notice an existing row. access_time1 is the newest access and access_time5 the
// oldest.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS filelet_access (filelet_id TEXT PRIMARY KEY, size BIGINT, create_time BIGINT, "
    "access_time1 BIGINT, access_time2 BIGINT, access_time3 BIGINT, access_time4 BIGINT, access_time5 BIGINT)";
// The first access time is bound to the creation time, so a filelet that was never read still
// sorts by its age. The four older slots start at 0, meaning no access yet.
constexpr const char* kInsert =
    "INSERT INTO filelet_access (filelet_id, size, create_time, access_time1, access_time2, access_time3, "
    "access_time4, access_time5) VALUES (?, ?, ?, ?, 0, 0, 0, 0)";
// Also the answer before init() has succeeded, since checkOpen sees just a null db_ in both cases.
constexpr const char* kClosed = "Access info db has been destroy.";

// The sort column of each policy; the only text ever put into a statement.
const char* sortColumn(EvictionPolicy policy) {
  // Every policy other than CREATE sorts by the newest access. The column name cannot be a bound
  // parameter, so it has to come from these fixed strings.
  return policy == EvictionPolicy::CREATE ? "create_time" : "access_time1";
}

// The wording of one kind of batch: `line` is followed by the count and the duration, `errorLog`
// by the exception's text, and `ctxMessage` goes to the caller through the handle context.
struct BatchTexts {
  const char* line;
  const char* errorLog;
  const char* ctxMessage;
};
constexpr BatchTexts kAddTexts{"Access sqlite DB batch add filelets: total count = ",
                               "Failed to batch add filelet to DB due to ", "Failed to batch add access info."};
constexpr BatchTexts kUpdateTexts{"Access sqlite DB batch update filelets: total count = ",
                                  "Failed to batch update filelet access due to ",
                                  "Failed to batch update access info."};
constexpr BatchTexts kFixTexts{"Access sqlite DB batch fix filelets: total count = ",
                               "Failed to batch fix filelet to DB due to ", "Failed to batch fix access info."};
constexpr BatchTexts kRemoveTexts{"Access sqlite DB batch deleted filelets: total count = ",
                                  "Failed to batch delete filelet records due to ",
                                  "Failed to batch remove access info."};

}  // namespace

// The public methods take mu_ themselves, while the private row and page helpers expect it to be
// held. A new public method that uses db_ has to lock and check for null first.
class YcsAccessInfoStore::Impl {
 public:
  Impl(std::shared_ptr<YfsxStorageVolume> volume, YdoStringPtr dataDir)
      : volume_(std::move(volume)), dataDir_(std::move(dataDir)) {}

  bool init();
  void destroy();
  void add(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos);
  void update(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos);
  void fix(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos);
  void remove(YcomHandleCtxPtr& ctx, const YdoStringListPtr& ids);
  void getEvictionFilelets(YcomHandleCtxPtr& ctx, int64_t request, EvictionPolicy policy, YdoStringListPtr& out,
                           int64_t& total);
  void getCreateTime(const YdoStringPtr& fileletId, bool& found, int64_t& createTime);
  int64_t getEarliestAccessTime();

 private:
  // A null data directory counts as an empty string, which leaves the bare file name at the root.
  std::string dbPath() const { return (dataDir_ ? *dataDir_ : std::string()) + kDbName; }
  std::shared_ptr<SQLite::Database> openDb();
  // False, with the closed error set on ctx, when the db is not open.
  [[nodiscard]] bool checkOpen(YcomHandleCtxPtr& ctx) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Runs rows() in one transaction; errors it lets out roll the batch back.
  void runBatch(YcomHandleCtxPtr& ctx, const BatchTexts& texts, size_t count, const std::function<void()>& rows)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  using RowWriter = void (Impl::*)(const AccessInfo&);
  // Under the lock, when open: `row` for each info that names a filelet, in
  // one batch.
  void rowPerInfo(YcomHandleCtxPtr& ctx, const BatchTexts& texts, const AccessInfoListPtr& infos, RowWriter row)
      ABSL_LOCKS_EXCLUDED(mu_);
  // A new row for the info's filelet, created at the info's time; throws
  // what SQLite throws (a row already there among it).
  void insertRow(const AccessInfo& info) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void createRow(const AccessInfo& info) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void accessRow(const AccessInfo& info) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void fixRow(const AccessInfo& info) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void deleteRow(const YdoStringPtr& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Appends the next page of candidates after (lastValue, lastId); the
  // number of rows taken.
  int32_t queryPage(EvictionPolicy policy, int64_t pageSize, int64_t request, bool& hasLast, int64_t& lastValue,
                    std::string& lastId, YdoStringList& out, int64_t& total) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::shared_ptr<YfsxStorageVolume> volume_;
  const YdoStringPtr dataDir_;
  // One statement at a time on the connection; also keeps destroy() away
  // from a running query.
  YcomMutex mu_;
  // Null until init() succeeds and again after destroy(). This is the sole lasting reference, so
  // resetting it closes the connection.
  std::shared_ptr<SQLite::Database> db_ ABSL_GUARDED_BY(mu_);
};

// Opens or creates the database file and makes sure the table exists. Either failure is logged and
// gives null; a connection whose table could not be created is closed again as `db` goes out of
// scope.
std::shared_ptr<SQLite::Database> YcsAccessInfoStore::Impl::openDb() {
  std::string path = dbPath();
  std::shared_ptr<SQLite::Database> db;
  try {
    // A reader of the file elsewhere (an operator's sqlite3) holds its lock
    // briefly; a write waits for it instead of failing the whole tick.
    db = std::make_shared<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Failed to init database:" << path << ", due to:" << e.what();
    return nullptr;
  }
  try {
    // IF NOT EXISTS keeps the rows of an earlier run, so access history survives a restart.
    db->exec(kCreateTable);
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Failed to create tables, due to:" << e.what();
    return nullptr;
  }
  LOG(INFO) << "Success init access info db at " << path;
  return db;
}

// Prepares the directory, then opens the database without the lock, and takes the lock just to
// publish the connection. On failure db_ is left as it was.
bool YcsAccessInfoStore::Impl::init() {
  try {
    auto ctx = std::make_shared<YcomHandleCtx>();
    volume_->mkdir(ctx, dataDir_);
    // The outcome of mkdir is dropped on purpose: what counts is whether a directory is there
    // afterwards, and an error left in ctx would fail the hasErr() test below.
    ctx->clear();
    bool isDir = false;
    volume_->checkIsDir(ctx, dataDir_, isDir);
    if (ctx->hasErr() || !isDir) {
      SAFE_LOG(ERROR) << "Invalid access info db path specified:" << (dataDir_ ? *dataDir_ : std::string());
      return false;
    }
    auto db = openDb();
    if (!db) {
      SAFE_LOG(ERROR) << "Initializing access info db failed";
      return false;
    }
    YcomMutexLock lock(mu_);
    db_ = std::move(db);
    return true;
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Error when init access info db: " << e.what();
    return false;
  }
}

// Closes the connection and then removes the database file, so the recorded history is lost. The
// result of the removal is not passed on.
void YcsAccessInfoStore::Impl::destroy() {
  std::string path = dbPath();
  LOG(INFO) << "Start to destroy storage access info db in path " << path;
  {
    // Taking the lock waits for a running batch or query to end, so the connection is not closed
    // under it. Later calls find db_ null.
    YcomMutexLock lock(mu_);
    db_.reset();
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  volume_->remove(ctx, YdoStrUtil::toPtr(path), false);
}

bool YcsAccessInfoStore::Impl::checkOpen(YcomHandleCtxPtr& ctx) {
  if (db_) return true;
  VLOG(99) << "Access info db is nullptr.";
  ctx->setErr(ycs::kErrIo, kClosed);
  return false;
}

// The caller must hold mu_ and have checked db_. Errors that the row helpers catch themselves do
// not reach this point, so the batch still commits without those rows; an error that gets out ends
// the batch and sets kErrIo.
void YcsAccessInfoStore::Impl::runBatch(YcomHandleCtxPtr& ctx, const BatchTexts& texts, size_t count,
                                        const std::function<void()>& rows) {
  CommonTimer timer;
  try {
    // Rolls back in its destructor unless commit() was reached, so an exception from rows() leaves
    // the table as it was before the batch.
    SQLite::Transaction transaction(*db_);
    rows();
    transaction.commit();
  } catch (const std::exception& e) {
    LOG(ERROR) << texts.errorLog << e.what();
    ctx->setErr(ycs::kErrIo, texts.ctxMessage);
    return;
  }
  // `count` is the length of the caller's list, not the number of rows written: skipped, merged
  // and failed entries are included.
  LOG(INFO) << texts.line << count << ", duration " << timer.elapsed2();
}

void YcsAccessInfoStore::Impl::insertRow(const AccessInfo& info) {
  SQLite::Statement insert(*db_, kInsert);
  insert.bind(1, *info.fileletId);
  insert.bind(2, info.size);
  insert.bind(3, info.time);
  // The same time fills create_time and access_time1.
  insert.bind(4, info.time);
  insert.exec();
}

// Tries the insert first and falls back to adding the size when the filelet already has a row. For
// a row of size 100 and an event of size 20 the row ends at 120; its creation and access times
// stay as they were.
void YcsAccessInfoStore::Impl::createRow(const AccessInfo& info) {
  const std::string& id = *info.fileletId;
  VLOG(99) << "Add access info to db for filelet " << id << ", size " << info.size << ", create time " << info.time;
  try {
    insertRow(info);
    VLOG(99) << "Access sqlite DB add filelet access info " << id << ", size " << info.size;
    return;
  } catch (const std::exception& e) {
    VLOG(99) << "Failed to add filelet access info " << id << ", due to " << e.what();
    // SQLite's message text tells an existing row from other failures. A violated constraint
    // undoes just its own statement, so the transaction can go on with the update below. For other
    // failures the event is dropped and the batch continues.
    if (std::string(e.what()).find("UNIQUE constraint") == std::string::npos) return;
  }
  // The filelet has a row: it grows by the event's size.
  SQLite::Statement select(*db_, "SELECT size FROM filelet_access WHERE filelet_id = ?");
  select.bind(1, id);
  if (!select.executeStep()) return;
  int64_t size = select.getColumn(0).getInt64() + info.size;
  try {
    SQLite::Statement grow(*db_, "UPDATE filelet_access SET size = ? WHERE filelet_id = ?");
    grow.bind(1, size);
    grow.bind(2, id);
    grow.exec();
    VLOG(99) << "Access sqlite DB create filelet access " << id << ", with updated size " << size;
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to update filelet " << id << ", due to " << e.what();
  }
}

// Moves the access times down one slot and puts the new time first: 50, 40, 30, 20, 10 with an
// access at 60 becomes 60, 50, 40, 30, 20, and the 10 is lost. A filelet without a row is skipped,
// so a read never creates one.
void YcsAccessInfoStore::Impl::accessRow(const AccessInfo& info) {
  const std::string& id = *info.fileletId;
  SQLite::Statement select(
      *db_, "SELECT access_time1, access_time2, access_time3, access_time4 FROM filelet_access WHERE filelet_id = ?");
  try {
    select.bind(1, id);
    if (!select.executeStep()) return;
    SQLite::Statement shift(*db_,
                            "UPDATE filelet_access SET access_time1 = ?, access_time2 = ?, access_time3 = ?, "
                            "access_time4 = ?, access_time5 = ? WHERE filelet_id = ?");
    shift.bind(1, info.time);
    // Column i goes to parameter i + 2, because parameter 1 holds the new time. The select must
    // still stand on its row here, as the old values are read from it.
    for (int i = 0; i < 4; ++i) shift.bind(i + 2, select.getColumn(i).getInt64());
    shift.bind(6, id);
    shift.exec();
    VLOG(99) << "Update the latest access time for filelet " << id;
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to update access for " << id << " due to " << e.what();
  }
}

// Adds a row just where none exists. For a known filelet the insert fails on the primary key and
// the recorded size and times stay, unlike createRow, which adds the size.
void YcsAccessInfoStore::Impl::fixRow(const AccessInfo& info) {
  const std::string& id = *info.fileletId;
  VLOG(99) << "Fix access info to db for filelet " << id << ", size " << info.size << ", create time " << info.time;
  try {
    insertRow(info);
    VLOG(99) << "Access sqlite DB fix filelet access " << id << ", size " << info.size;
  } catch (const std::exception& e) {
    VLOG(99) << "Failed to fix filelet access " << id << ", due to " << e.what();
  }
}

// An id without a row matches nothing and is no error, so repeating a removal does no harm.
void YcsAccessInfoStore::Impl::deleteRow(const YdoStringPtr& id) {
  VLOG(99) << "Access sqlite DB delete filelet " << *id;
  SQLite::Statement erase(*db_, "DELETE FROM filelet_access WHERE filelet_id = ?");
  try {
    erase.bind(1, *id);
    erase.exec();
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to delete access for " << *id << " due to " << e.what();
  }
}

void YcsAccessInfoStore::Impl::add(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos) {
  YcomMutexLock lock(mu_);
  // Checked before the list, so a closed store reports its error even for an empty or null list.
  if (!checkOpen(ctx)) return;
  if (!infos || infos->empty()) return;
  // One row per filelet: later sizes of an id are added to its first event.
  std::vector<AccessInfo> merged;
  // Maps an id to its index in `merged`; an index stays valid when the vector grows, which a
  // pointer to an element would not.
  absl::flat_hash_map<std::string, size_t> position;
  for (const auto& info : *infos) {
    if (!info || !info->fileletId) continue;
    auto [it, inserted] = position.try_emplace(*info->fileletId, merged.size());
    if (inserted) {
      merged.push_back(*info);
    } else {
      // The first event's time is kept. Events a/10 at 100, b/5 at 110 and a/20 at 120 become a/30
      // at 100 and b/5 at 110.
      merged[it->second].size += info->size;
    }
  }
  runBatch(ctx, kAddTexts, infos->size(), [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    for (const auto& info : merged) createRow(info);
  });
}

void YcsAccessInfoStore::Impl::update(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos) {
  rowPerInfo(ctx, kUpdateTexts, infos, &Impl::accessRow);
}

void YcsAccessInfoStore::Impl::fix(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos) {
  rowPerInfo(ctx, kFixTexts, infos, &Impl::fixRow);
}

// The common path of update() and fix(), which differ just in their texts and in the member
// function called for each entry. Unlike add(), it does not merge repeated ids: each entry is
// applied in list order.
void YcsAccessInfoStore::Impl::rowPerInfo(YcomHandleCtxPtr& ctx, const BatchTexts& texts,
                                          const AccessInfoListPtr& infos, RowWriter row) {
  YcomMutexLock lock(mu_);
  if (!checkOpen(ctx)) return;
  if (!infos || infos->empty()) return;
  // The analysis is off because it cannot see that runBatch calls the lambda before returning,
  // while this function still holds mu_.
  runBatch(ctx, texts, infos->size(), [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    for (const auto& info : *infos) {
      if (info && info->fileletId) (this->*row)(*info);
    }
  });
}

void YcsAccessInfoStore::Impl::remove(YcomHandleCtxPtr& ctx, const YdoStringListPtr& ids) {
  YcomMutexLock lock(mu_);
  if (!checkOpen(ctx)) return;
  if (!ids || ids->empty()) return;
  runBatch(ctx, kRemoveTexts, ids->size(), [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    for (const auto& id : *ids) {
      if (id) deleteRow(id);
    }
  });
}

// Takes rows in sort order until the page is full, the table ends or `total` reaches `request`.
// The size is tested after a row is added, so the row that crosses the limit is included. hasLast,
// lastValue and lastId carry the position to the next call.
int32_t YcsAccessInfoStore::Impl::queryPage(EvictionPolicy policy, int64_t pageSize, int64_t request, bool& hasLast,
                                            int64_t& lastValue, std::string& lastId, YdoStringList& out,
                                            int64_t& total) {
  const std::string column = sortColumn(policy);
  // Keyset on (sort value, filelet id): rows tied with the last one of the
  // previous page are not skipped.
  std::string sql = "SELECT filelet_id, size, " + column + " FROM filelet_access";
  // After a page that ended at time 5 with id a, a row b also at time 5 still qualifies through
  // its id, and a row at time 7 through its time. The ORDER BY must use the same two keys.
  if (hasLast) sql += " WHERE " + column + " > ? OR (" + column + " = ? AND filelet_id > ?)";
  sql += " ORDER BY " + column + ", filelet_id LIMIT ?";
  SQLite::Statement query(*db_, sql);
  int index = 1;
  if (hasLast) {
    // The sort value is bound twice, once for each comparison. LIMIT is therefore parameter 1 on
    // the first page and parameter 4 on later ones.
    query.bind(index++, lastValue);
    query.bind(index++, lastValue);
    query.bind(index++, lastId);
  }
  query.bind(index, pageSize);
  if (!query.executeStep()) return 0;
  int32_t taken = 0;
  while (true) {
    // Updated with each row, so the position is right wherever the loop stops.
    lastId = query.getColumn(0).getString();
    int64_t size = query.getColumn(1).getInt64();
    lastValue = query.getColumn(2).getInt64();
    hasLast = true;
    total += size;
    out.push_back(YdoStrUtil::toPtr(lastId));
    ++taken;
    if (total >= request || query.tryExecuteStep() != SQLITE_ROW) break;
  }
  return taken;
}

// Collects the oldest filelets until their sizes cover `request`. It may return less, when the
// table runs out or after 20 pages, so the caller has to look at `total`. If a query fails, ctx
// gets the error while `out` and `total` keep what earlier pages found.
void YcsAccessInfoStore::Impl::getEvictionFilelets(YcomHandleCtxPtr& ctx, int64_t request, EvictionPolicy policy,
                                                   YdoStringListPtr& out, int64_t& total) {
  YcomMutexLock lock(mu_);
  if (!checkOpen(ctx)) return;
  CommonTimer timer;
  total = 0;
  int64_t found = 0;
  out = std::make_shared<YdoStringList>();
  // One row per 64 MiB requested, at least one.
  int64_t pageSize = request >> 26;
  // A request of 1 GiB gives pages of 16 rows, so at most 320 filelets over the 20 passes; one of
  // 10 MiB gives pages of a single row, so at most 20.
  if (pageSize <= 0) pageSize = 1;
  bool hasLast = false;
  int64_t lastValue = -1;
  std::string lastId;
  for (int pass = 0; pass < 20; ++pass) {
    int32_t n = 0;
    try {
      n = queryPage(policy, pageSize, request, hasLast, lastValue, lastId, *out, total);
    } catch (const std::exception& e) {
      LOG(ERROR) << "Failed to get eviction filelet entry due to " << e.what();
      ctx->setErr(ycs::kErrIo, "Failed to get eviction filelet.");
      return;
    }
    // An empty page means that no row is left after the last position.
    if (n <= 0) break;
    found += n;
    if (total >= request) break;
    LOG(INFO) << "Query eviction round " << pass << ": currently found " << found << " filelets with total size "
              << total;
  }
  LOG(INFO) << "Found totally " << found << " filelets to evict with total size of " << total
            << ", requested evict size " << request << ", dur " << timer.elapsed2();
}

// Has no context to report through: a closed store, a null id, a missing row and a failed query
// all give found = false and -1.
void YcsAccessInfoStore::Impl::getCreateTime(const YdoStringPtr& fileletId, bool& found, int64_t& createTime) {
  found = false;
  createTime = -1;
  YcomMutexLock lock(mu_);
  if (!db_ || !fileletId) return;
  try {
    SQLite::Statement query(*db_, "SELECT create_time FROM filelet_access where filelet_id = ? ");
    query.bind(1, *fileletId);
    if (query.executeStep()) {
      found = true;
      createTime = query.getColumn(0).getInt64();
    }
  } catch (const std::exception&) {
    // `found` is set before the column is read, so both outputs are put back if that read throws.
    found = false;
    createTime = -1;
  }
}

// Since access_time1 is a filelet's newest access, the smallest one belongs to the filelet left
// unread for longest. The answer is -1 when the store is closed or empty or the query fails.
int64_t YcsAccessInfoStore::Impl::getEarliestAccessTime() {
  YcomMutexLock lock(mu_);
  if (!db_) return -1;
  try {
    SQLite::Statement query(*db_, "SELECT access_time1 FROM filelet_access order by access_time1 limit 1");
    if (query.executeStep()) return query.getColumn(0).getInt64();
  } catch (const std::exception&) {
    LOG(WARNING) << "Failed to query ealiest access time from access store";
  }
  return -1;
}

YcsAccessInfoStore::YcsAccessInfoStore(std::shared_ptr<YfsxStorageVolume> volume, YdoStringPtr dataDir)
    : impl_(std::make_shared<Impl>(std::move(volume), std::move(dataDir))) {}
bool YcsAccessInfoStore::init() { return impl_->init(); }
void YcsAccessInfoStore::destroy() { impl_->destroy(); }
void YcsAccessInfoStore::add(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos) { impl_->add(ctx, infos); }
void YcsAccessInfoStore::update(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos) { impl_->update(ctx, infos); }
void YcsAccessInfoStore::fix(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos) { impl_->fix(ctx, infos); }
void YcsAccessInfoStore::remove(YcomHandleCtxPtr& ctx, const YdoStringListPtr& ids) { impl_->remove(ctx, ids); }
void YcsAccessInfoStore::getEvictionFilelets(YcomHandleCtxPtr& ctx, int64_t request, EvictionPolicy policy,
                                             YdoStringListPtr& out, int64_t& total) {
  impl_->getEvictionFilelets(ctx, request, policy, out, total);
}
void YcsAccessInfoStore::getCreateTime(const YdoStringPtr& fileletId, bool& found, int64_t& createTime) {
  impl_->getCreateTime(fileletId, found, createTime);
}
int64_t YcsAccessInfoStore::getEarliestAccessTime() { return impl_->getEarliestAccessTime(); }
