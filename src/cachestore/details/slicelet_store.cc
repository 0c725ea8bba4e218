/*
 * Caches slicelets in memory and in one Titan database per data directory, keyed by size, offset,
 * object path and etag. A read tries memory, then the database its key hashes to, and copies a
 * database hit back into memory. Puts fill memory at once and write the database either on the
 * caller's thread or through a flush pool bounded by pending bytes. A timer thread measures disk
 * usage, which limits writes, and turns the latency of database hits into the share of reads to
 * refuse. Call start before using the cache; stop ends the timer first and then the pool.
 */
#include "cachestore/slicelet_store.h"

#include <absl/hash/internal/city.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <thread>

#include "cachestore/blob_ttl_db.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/slicelet_lru_cache.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "common/thread_pool.h"
#include "common/timer.h"
#include "inode/path.h"
#include "inode/util.h"
#include "iobuf/iobuf.h"

namespace {

constexpr const char* kSliceDbName = "slice_db";
constexpr uint64_t kSliceDbBlockCache = 134217728;
constexpr int64_t kRejectCeilingPercent = 90;
// Distance in milliseconds above the threshold at which the ramp ends. At two percent per
// millisecond, 45 gives 90, so the ramp meets the ceiling without a jump.
constexpr int64_t kRejectFullAbove = 45;

// For log lines, where a path or etag may be null.
std::string text(const YdoStringPtr& s) { return s ? *s : std::string("<null>"); }

}  // namespace

// Rises from 0 at the threshold. With a threshold of 20 ms, an average of 20 gives 0, 30 gives 20,
// 65 gives 90, and anything slower stays at 90.
int32_t ycsSliceletRejectPercent(int64_t averageMillis, int64_t thresholdMillis, bool enabled) {
  if (!enabled || averageMillis <= thresholdMillis) return 0;
  if (averageMillis > thresholdMillis + kRejectFullAbove)
    return static_cast<int32_t>(kRejectCeilingPercent);
  return static_cast<int32_t>(2 * (averageMillis - thresholdMillis));
}

// Returns null when the path is missing or unusable, or when the etag contains '|', the separator
// between key fields. A null etag is accepted and written as "<null>". Size 4096 at offset 0 gives
// a key starting with "4096|0|", so the same bytes requested with another size or offset are a
// different entry.
YdoStringPtr YcsSliceletManager::makeKey(const YdoStringPtr& path, const YdoStringPtr& etag,
                                         int64_t offset, int64_t size) {
  if (!path || (etag && etag->find('|') != std::string::npos)) return nullptr;
  YfsxPathPtr parsed = YfsxUtil::getRemoteUrl(*path);
  if (!parsed || !parsed->isValid() || parsed->getScheme().empty()) return nullptr;
  // Scheme and authority keep objects of different stores and buckets apart.
  return YdoStrUtil::toPtr(std::to_string(size) + "|" + std::to_string(offset) + "|" +
                           parsed->getRoot() + parsed->getPath() + "|" +
                           (etag ? *etag : std::string("<null>")));
}

class YcsSliceletManager::Impl {
 public:
  struct Dir {
    YdoStringPtr path;
    std::shared_ptr<YfsxTitanDb> db;
    // Usage of the whole directory at the last measurement plus the slicelets written since. It is
    // compared with limit, while dbBytes covers the slice database alone and is used for
    // reporting.
    std::atomic<int64_t> usedBytes{0};
    std::atomic<int64_t> dbBytes{0};
    int64_t limit = 0;
  };

  explicit Impl(const YcsSliceletConf& conf) : conf_(conf) {}
  // Stopping twice is harmless: the timer is joined only while joinable, and the pool pointer is
  // cleared after its stop.
  ~Impl() { stop(); }

  void start();
  void stop();
  void destroy();
  void getSlicelet(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& etag,
                   int64_t offset, int64_t size, Buffer& data);
  void asyncPutSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                        int64_t size, const Buffer& data);
  bool putSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size,
                   const Buffer& data);
  bool exists(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size);
  int64_t getSliceletUsedSize() const {
    // Sums the last measurements, so it stays 0 until the fifth tick and lags behind writes after
    // that.
    int64_t total = 0;
    for (const auto& dir : dirs_) total += dir->dbBytes.load();
    return total;
  }
  size_t getDatabaseCount() const { return dirs_.size(); }
  int32_t getRejectPercent() const { return rejectPercent_.load(); }
  int64_t getPendingFlushSize() const { return pendingBytes_.load(); }

  // The pool's work on one queued slicelet.
  void flush(const YdoStringPtr& key, const Buffer& data);

 private:
  // Null when no database is open.
  Dir* chooseDir(const std::string& key) const {
    if (dirs_.empty()) return nullptr;
    // A key finds its database again only while the number and order of open databases stay the
    // same. With three open, hash 7 selects index 1; if one directory is skipped at the next
    // start, the same hash selects another index and the old entry is missed.
    return dirs_[absl::hash_internal::CityHash64(key.data(), key.size()) % dirs_.size()].get();
  }
  // True when the database took the slicelet.
  bool writeToDb(Dir& dir, const YdoStringPtr& key, const Buffer& data, const char* limitText);
  void push(const YdoStringPtr& key, const Buffer& data);
  bool shouldReject() const {
    const int32_t percent = rejectPercent_.load();
    // Uses the last two digits of the microsecond clock as the draw: at 20 percent, values 0 to 19
    // are refused and 20 to 99 pass.
    return percent > 0 && currentTimeMicros() % 100 < percent;
  }
  void timerLoop();
  void tick();

  const YcsSliceletConf conf_;
  // Filled by start, read-only afterwards.
  std::vector<std::unique_ptr<Dir>> dirs_;
  // Set by start without a lock, as is pool_, so other threads must not call in before start
  // returns. While lru_ is null, puts do nothing and exists returns false.
  std::shared_ptr<YcsSliceletLruCache> lru_;
  std::shared_ptr<YcomFixedThreadPool> pool_;

  // Bytes handed to the pool and not yet written or dropped. Each addition in push is matched by
  // one subtraction, in flush or after a refused submit.
  std::atomic<int64_t> pendingBytes_{0};
  // Total time of database hits since the last latency evaluation; together with dbReadCount_ it
  // gives the average, and both are reset there.
  std::atomic<int64_t> dbReadMillis_{0};
  std::atomic<int64_t> dbReadCount_{0};
  std::atomic<int32_t> rejectPercent_{0};
  std::atomic<bool> stopping_{false};
  // Touched by the timer thread alone, so it needs no lock.
  int64_t ticks_ = 0;

  YcomMutex threadMu_;
  std::thread timer_ ABSL_GUARDED_BY(threadMu_);
  // Held while stopping_ is set in stop and while the timer checks it before sleeping, so the
  // wake-up cannot be lost.
  YcomMutex wakeMu_;
  std::condition_variable wakeUp_;
};

namespace {

class FlushSliceletTask : public YcomRunnable {
 public:
  // The manager outlives the task: stop joins the pool first.
  FlushSliceletTask(YcsSliceletManager::Impl* manager, YdoStringPtr key,
                    YcsSliceletManager::Buffer data)
      : manager_(manager), key_(std::move(key)), data_(std::move(data)) {}

 protected:
  void doRun() override { manager_->flush(key_, data_); }

 private:
  YcsSliceletManager::Impl* manager_;
  YdoStringPtr key_;
  YcsSliceletManager::Buffer data_;
};

}  // namespace

// Opens the databases before starting any thread, because the timer and the flush tasks read dirs_
// without a lock. A directory that is unusable or whose database fails to open is skipped, and the
// others still serve.
void YcsSliceletManager::Impl::start() {
  if (!conf_.cacheEnabled) {
    SAFE_LOG(INFO) << "Sts slicelet manager initialized with no available data dirs";
    return;
  }
  for (size_t i = 0; conf_.dataDirs && i < conf_.dataDirs->size(); ++i) {
    const YdoStringPtr& path = (*conf_.dataDirs)[i];
    if (!path || path->empty() || !YcomFileUtil::checkDir(path->c_str())) continue;
    auto db = std::make_shared<YfsxTitanDb>(
        path, kSliceDbName, kSliceDbBlockCache,
        static_cast<int>(std::min<int64_t>(conf_.ttlSeconds, INT_MAX)));
    if (db->init() != 0) {
      LOG(WARNING) << "Failed to initialize slicelet db at " << *path << ", skip this dir";
      continue;
    }
    auto dir = std::make_unique<Dir>();
    dir->path = path;
    dir->db = std::move(db);
    // Indexed by the position in the configuration, not in dirs_, since skipped directories make
    // the two differ. A missing capacity counts as 0, which makes limit 0 and writeToDb refuse
    // every slicelet for this directory.
    const int64_t capacity =
        conf_.capacities && i < conf_.capacities->size() ? (*conf_.capacities)[i] : 0;
    dir->limit = static_cast<int64_t>(static_cast<double>(capacity) * conf_.highWatermark);
    dirs_.push_back(std::move(dir));
  }
  {
    YcomMutexLock lock(threadMu_);
    // Cleared before the thread exists, because timerLoop would end after one tick if it still saw
    // the flag from an earlier stop.
    stopping_.store(false);
    timer_ = std::thread([this] { timerLoop(); });
  }
  lru_ = std::make_shared<YcsSliceletLruCache>(conf_.ramCacheSize);
  pool_ = std::make_shared<YcomFixedThreadPool>(
      YdoStrUtil::toPtr("FlushSliceletPool"), std::max<int32_t>(conf_.flushThreads, 1), INT32_MAX);
  pool_->start();
  SAFE_LOG(INFO) << "Create SliceletLRUCache with size " << conf_.ramCacheSize
                 << ", pending flush size " << conf_.maxPendingFlushSize << ", flush threads "
                 << conf_.flushThreads;
}

void YcsSliceletManager::Impl::stop() {
  {
    YcomMutexLock waitLock(wakeMu_);
    // Set under wakeMu_. Otherwise the change could fall between the timer's check and its sleep,
    // the notification would be missed, and the join below would wait out a full tick.
    stopping_.store(true);
  }
  wakeUp_.notify_all();
  {
    YcomMutexLock lock(threadMu_);
    if (timer_.joinable()) timer_.join();
  }
  if (pool_) {
    // Queued slicelets see stopping and are dropped.
    pool_->stop();
    pool_.reset();
  }
}

// Stops neither the timer nor the pool, and leaves dirs_ filled. A failure in one directory is
// logged and the remaining ones are still tried.
void YcsSliceletManager::Impl::destroy() {
  LOG(INFO) << "Start to destroy slicelet manager";
  for (const auto& dir : dirs_) {
    if (!dir->db->destroyDb()) LOG(WARNING) << "Failed to destroy slicelet db at " << *dir->path;
  }
}

void YcsSliceletManager::Impl::getSlicelet(YcomHandleCtxPtr& ctx, const YdoStringPtr& path,
                                           const YdoStringPtr& etag, int64_t offset, int64_t size,
                                           Buffer& data) {
  // Comes before the memory lookup, so a refusal also hits slicelets held in memory. It reports
  // kErrIo, which callers can tell apart from the kErrNotFound of a miss.
  if (shouldReject()) {
    LOG(WARNING) << "Reject to read " << text(path) << ", current reject percent "
                 << rejectPercent_.load() << "%";
    ctx->setErr(ycs::kErrIo, "Reject get slicelet request");
    return;
  }
  VLOG(99) << "Start to get slicelet for path " << text(path) << ", etag " << text(etag);
  YdoStringPtr key = makeKey(path, etag, offset, size);
  if (!key) {
    LOG(ERROR) << "Not valid path " << text(path) << " or etag " << text(etag)
               << ", slicelet not cached";
    ctx->setErr(ycs::kErrNotFound, "Cache not found");
    return;
  }
  Buffer found;
  if (lru_ && lru_->get(*key, found)) {
    LOG(INFO) << "Slicelet key " << *key << " hit ram cache, value size "
              << (found ? found->size() : 0);
    data = std::move(found);
    return;
  }
  if (Dir* dir = chooseDir(*key)) {
    CommonTimer timer;
    YdoStringPtr value;
    if (dir->db->get(key, value) == 0 && value) {
      // Only hits are timed. Misses and failed reads do not enter the average that drives
      // rejection.
      dbReadMillis_.fetch_add(timer.elapsedMilli());
      dbReadCount_.fetch_add(1);
      auto buffer = std::make_shared<yrpc::IOBuf>();
      buffer->append(*value);
      // Makes the next read of this key a memory hit. The cache and the caller hold the same
      // buffer, with no second copy of the bytes.
      if (lru_) lru_->put(*key, buffer);
      LOG(INFO) << "Slicelet key " << *key << " hit titan cache, value size " << buffer->size();
      data = std::move(buffer);
      return;
    }
  }
  LOG(INFO) << "Slicelet key " << *key << " miss cache, read from backend";
  ctx->setErr(ycs::kErrNotFound, "Cache not found");
}

// Fills memory on the caller's thread and queues just the database write. Nothing is reported
// back: an invalid key, null data or a full queue simply means less is cached.
void YcsSliceletManager::Impl::asyncPutSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag,
                                                int64_t offset, int64_t size, const Buffer& data) {
  YdoStringPtr key = makeKey(path, etag, offset, size);
  if (!key || !lru_ || !data) return;
  lru_->put(*key, data);
  push(key, data);
}

void YcsSliceletManager::Impl::push(const YdoStringPtr& key, const Buffer& data) {
  // Without a database there is nothing to flush to.
  if (dirs_.empty() || !pool_) return;
  const auto size = static_cast<int64_t>(data->size());
  // Compares what is already pending, without the new slicelet, so the total may overshoot. With a
  // maximum of 100 and 99 pending, a slicelet of 50 is accepted and raises it to 149; further ones
  // are turned away until it falls below 100.
  if (pendingBytes_.load() >= conf_.maxPendingFlushSize) {
    LOG(INFO) << "Current pending flush size exceeds max size, will abort to cache key " << *key;
    return;
  }
  // Counted before the submit, because the task may run and subtract its size before trySubmit
  // even returns. A refused submit takes the amount back.
  pendingBytes_.fetch_add(size);
  if (!pool_->trySubmit(std::make_shared<FlushSliceletTask>(this, key, data)))
    pendingBytes_.fetch_sub(size);
}

void YcsSliceletManager::Impl::flush(const YdoStringPtr& key, const Buffer& data) {
  if (!stopping_.load()) {
    // Nobody waits for a queued slicelet: a failed write (logged) leaves it
    // in memory only.
    if (Dir* dir = chooseDir(*key)) (void)writeToDb(*dir, key, data, "Current titan db size is ");
  }
  // Runs for dropped slicelets too; otherwise their bytes would stay counted and push would in
  // time refuse everything.
  pendingBytes_.fetch_sub(static_cast<int64_t>(data->size()));
}

bool YcsSliceletManager::Impl::writeToDb(Dir& dir, const YdoStringPtr& key, const Buffer& data,
                                         const char* limitText) {
  CommonTimer timer;
  const int64_t used = dir.usedBytes.load();
  // Tests usage before the write, so the last accepted slicelet may cross the limit: with limit
  // 900 and 899 used, 50 more bytes are still stored.
  if (used >= dir.limit) {
    VLOG(99) << limitText << used << " reached limit " << dir.limit;
    return false;
  }
  if (!dir.db->put(key, YdoStrUtil::toPtr(data->to_string()))) {
    LOG(WARNING) << "Failed to put slicelet " << *key << " into local cache";
    return false;
  }
  // Keeps the estimate moving between measurements; tick later overwrites it with the measured
  // usage.
  dir.usedBytes.fetch_add(static_cast<int64_t>(data->size()));
  LOG(INFO) << "Successfully put slicelet " << *key << " into local cache, dur "
            << timer.elapsed2();
  return true;
}

// Writes the database on the caller's thread, bypassing the pending-byte budget. False means the
// database did not take the slicelet, though it may still be readable from memory.
bool YcsSliceletManager::Impl::putSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag,
                                           int64_t offset, int64_t size, const Buffer& data) {
  YdoStringPtr key = makeKey(path, etag, offset, size);
  if (!key || !lru_ || !data) return false;
  lru_->put(*key, data);
  Dir* dir = chooseDir(*key);
  if (!dir) {
    LOG(WARNING) << "No slicelet db available, slicelet " << *key << " kept in memory only";
    return false;
  }
  return writeToDb(*dir, key, data, "current titan db size is ");
}

bool YcsSliceletManager::Impl::exists(const YdoStringPtr& path, const YdoStringPtr& etag,
                                      int64_t offset, int64_t size) {
  YdoStringPtr key = makeKey(path, etag, offset, size);
  if (!key || !lru_) return false;
  if (lru_->exists(*key)) return true;
  Dir* dir = chooseDir(*key);
  YdoStringPtr value;
  // Fetches the whole value just to learn whether it is there. This read is not timed, does not
  // fill the memory cache and is not subject to rejection.
  return dir && dir->db->get(key, value) == 0 && value;
}

void YcsSliceletManager::Impl::timerLoop() {
  YcomUtil::setThreadName("SliceletTimer");
  while (true) {
    // The first tick runs at once, before any waiting.
    tick();
    YcomMutexLock waitLock(wakeMu_);
    // The predicate is tested before sleeping, so a stop that arrived during tick ends the wait
    // immediately. An interval of 0 or less becomes 1 ms, which keeps the loop from spinning.
    wakeUp_.wait_for(waitLock.native(),
                     std::chrono::milliseconds(std::max<int64_t>(conf_.timerTickMillis, 1)),
                     [this] { return stopping_.load(); });
    if (stopping_.load()) return;
  }
}

void YcsSliceletManager::Impl::tick() {
  ++ticks_;
  if (ticks_ % 5 == 0) {
    for (const auto& dir : dirs_) {
      dir->usedBytes.store(YcomFileUtil::directoryDiskUsage(dir->path->c_str()));
      const std::string dbPath = *dir->path + "/" + kSliceDbName;
      dir->dbBytes.store(YcomFileUtil::directoryDiskUsage(dbPath.c_str()));
      VLOG(99) << "current db " << *dir->path << " size " << dir->usedBytes.load() << ", slice db "
               << dbPath << " size " << dir->dbBytes.load();
    }
  }
  if (ticks_ % 30 == 0) LOG(INFO) << "Current pending flush slicelet size " << pendingBytes_.load();
  // True on ticks 3, 13, 23 and so on, so the first evaluation does not wait for ten ticks.
  if (ticks_ % 10 == 3) {
    // Taking and zeroing the counters makes each average cover only the reads since the last
    // evaluation. For example, 12 hits in 300 ms average 25 ms, which with a threshold of 20 sets
    // 10 percent. Without hits the average is 0.
    const int64_t count = dbReadCount_.exchange(0);
    const int64_t millis = dbReadMillis_.exchange(0);
    const int64_t average = count > 0 ? millis / count : 0;
    rejectPercent_.store(
        ycsSliceletRejectPercent(average, conf_.rejectThresholdMillis, conf_.rejectEnabled));
    LOG(INFO) << "Average get slicelet latency " << average << "ms, reject percent set to "
              << rejectPercent_.load() << "%";
  }
}

YcsSliceletManager::YcsSliceletManager(const YcsSliceletConf& conf)
    : impl_(std::make_shared<Impl>(conf)) {}
YcsSliceletManager::~YcsSliceletManager() { impl_->stop(); }
void YcsSliceletManager::start() { impl_->start(); }
void YcsSliceletManager::stop() { impl_->stop(); }
void YcsSliceletManager::destroy() { impl_->destroy(); }
void YcsSliceletManager::getSlicelet(YcomHandleCtxPtr& ctx, const YdoStringPtr& path,
                                     const YdoStringPtr& etag, int64_t offset, int64_t size,
                                     Buffer& data) {
  impl_->getSlicelet(ctx, path, etag, offset, size, data);
}
void YcsSliceletManager::asyncPutSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag,
                                          int64_t offset, int64_t size, const Buffer& data) {
  impl_->asyncPutSlicelet(path, etag, offset, size, data);
}
bool YcsSliceletManager::putSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag,
                                     int64_t offset, int64_t size, const Buffer& data) {
  return impl_->putSlicelet(path, etag, offset, size, data);
}
bool YcsSliceletManager::exists(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                                int64_t size) {
  return impl_->exists(path, etag, offset, size);
}
int64_t YcsSliceletManager::getSliceletUsedSize() const { return impl_->getSliceletUsedSize(); }
size_t YcsSliceletManager::getDatabaseCount() const { return impl_->getDatabaseCount(); }
int32_t YcsSliceletManager::getRejectPercent() const { return impl_->getRejectPercent(); }
int64_t YcsSliceletManager::getPendingFlushSize() const { return impl_->getPendingFlushSize(); }
