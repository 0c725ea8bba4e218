/*
 * Keeps blocklets in memory up to a byte capacity and makes room by dropping the least recently
 * used unpinned ones, with a RocksDB record beside the memory entry. Entries live in two lists,
 * lru_ and pinned_, and index_ maps an id to its list node; lists, index and byte counts change
 * together under mu_. init must succeed with a positive capacity before get or put accept work. A
 * put writes the record first, then evicts and inserts under the lock; an eviction removes the
 * victim's record and reports the deletion to the store.
 */
#include "cachestore/ram_cache.h"

#include <atomic>
#include <list>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blocklet_id_check.h"
#include "cachestore/details/delete_queue.h"
#include "cachestore/local_rocksdb.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/safe_log.h"
#include "common/timer.h"
#include "iobuf/iobuf.h"
#include "metrics/cache_store_metrics_system.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

constexpr uint64_t kIndexBlockCache = 67108864;
// Process-wide: at most one hit-rate line per second.
std::atomic<int64_t> gLastHitRateLogMicros{0};

}  // namespace

// The private helpers marked ABSL_EXCLUSIVE_LOCKS_REQUIRED expect the caller to hold mu_; the
// public methods that need the lock take it themselves.
class YcsRamCache::Impl {
 public:
  Impl(std::weak_ptr<YcsCacheStore> store, YdoStringPtr dataDir, int64_t capacity,
       std::shared_ptr<YcsCacheStoreMetricsSystem> metrics)
      : store_(std::move(store)),
        dataDir_(std::move(dataDir)),
        capacity_(capacity),
        metrics_(std::move(metrics)),
        db_(std::make_shared<YfsxRocksdb>(dataDir_, YcsCacheStore::kRamIndexDbName, kIndexBlockCache)) {}

  std::string dbPath() const {
    return YdoStrUtil::toStrAllowingEmtpy(dataDir_) + "/" + YcsCacheStore::kRamIndexDbName;
  }

  // Returns 0 both when the cache came up and when the capacity turns it off; enabled() tells the
  // two apart. After -1, db_ is null and enabled_ stays false, which keeps put and remove away
  // from the null pointer.
  int32_t init() {
    if (capacity_ <= 0) {
      SAFE_LOG(INFO) << "Ram cache not enabled";
      return 0;
    }
    // The empty check comes first, so no database is opened without a data directory.
    if (YdoStrUtil::isEmpty(dataDir_) || db_->init() != 0) {
      SAFE_LOG(ERROR) << "Error when initializing db for " << dbPath();
      // The cache stays off; a database that never opened has nothing to keep.
      (void)db_->destroyDb();
      db_.reset();
      return -1;
    }
    if (metrics_) metrics_->setStsMemCap(capacity_);
    YcomMutexLock lock(mu_);
    enabled_ = true;
    return 0;
  }

  bool enabled() {
    YcomMutexLock lock(mu_);
    return enabled_;
  }

  // A hit moves the entry to the front of its list, which postpones its eviction. On a miss, or
  // with the cache off, ctx carries the error and `out` is left as it was. A call refused because
  // the cache is off counts neither as a hit nor as a miss.
  void get(YcomHandleCtxPtr& ctx, const YdoStringPtr& id, YcsRamBuffer& out) {
    bool hit = false;
    size_t entries = 0;
    {
      YcomMutexLock lock(mu_);
      if (!enabled_) {
        ctx->setErr(ycs::kErrIo, "No ram cache available");
        return;
      }
      auto it = index_.find(YdoStrUtil::toStrAllowingEmtpy(id));
      if (it != index_.end()) {
        touch(it->second);
        out = it->second->buffer;
        hit = true;
      }
      entries = index_.size();
    }
    if (hit) {
      ++hits_;
    } else {
      ++misses_;
      ctx->setErr(ycs::kErrIo, "Failed to get blocklet in ram cache");
    }
    logHitRate(entries);
  }

  void put(YcomHandleCtxPtr& ctx, const YdoStringPtr& id, YcsRamBuffer buffer, bool pinned) {
    // Checked before the record is written because db_ is null after a failed init or a destroy.
    if (!enabled()) {
      ctx->setErr(ycs::kErrIo, "No ram cache available");
      return;
    }
    const int64_t length = buffer ? static_cast<int64_t>(buffer->size()) : 0;
    // The record goes in first: an entry is evictable only once its record
    // exists, so its eviction is always reported.
    YfsxMemBlockletInfoProto record;
    record.setSize(static_cast<int32_t>(length));
    LOG(INFO) << "put file blockletId: " << YdoStrUtil::toStrAllowingEmtpy(id) << " blockSize: " << length;
    if (!db_->put(id, record.encode())) {
      LOG(WARNING) << "Failed to record ram cache blocklet " << YdoStrUtil::toStrAllowingEmtpy(id);
    }
    YcomMutexLock lock(mu_);
    // mu_ was free while the record was written, so the state is checked again before anything is
    // inserted.
    if (!enabled_) {
      ctx->setErr(ycs::kErrIo, "No ram cache available");
      return;
    }
    const std::string key = YdoStrUtil::toStrAllowingEmtpy(id);
    // False comes only for an id that is not in index_, so the record removed below belongs to no
    // blocklet held at this point.
    if (internalPut(key, std::move(buffer), length, pinned)) return;
    // Its record goes with it: nothing of it is held.
    if (!db_->rmkey(id)) LOG(WARNING) << "Failed to remove ram cache record of " << key;
    ctx->setErr(ycs::kErrPinnedFull, "No room in the ram cache for blocklet " + key + " of " +
                                         std::to_string(length) + " bytes: pinned blocklets hold " +
                                         std::to_string(pinnedSize_) + " of its " +
                                         std::to_string(capacity_) + " bytes");
  }

  // True when the entry is held, even if it already had the wanted state; false when the id is
  // unknown or the cache is off.
  bool setPinned(const YdoStringPtr& id, bool pinned) {
    YcomMutexLock lock(mu_);
    if (!enabled_) return false;
    auto it = index_.find(YdoStrUtil::toStrAllowingEmtpy(id));
    if (it == index_.end()) return false;
    Entry& entry = *it->second;
    if (entry.pinned == pinned) return true;
    entry.pinned = pinned;
    const int64_t length = lengthOf(entry.buffer);
    // currentSize_ stays as it is, since the bytes are held either way: pinning a 4096-byte entry
    // adds 4096 to pinnedSize_ and unpinning takes them off again.
    pinnedSize_ += pinned ? length : -length;
    if (pinned) {
      // splice relinks the node without moving the entry, so the iterator kept in index_ stays
      // valid. An unpinned entry lands at the front of lru_ and is evicted after those already
      // there.
      pinned_.splice(pinned_.begin(), lru_, it->second);
    } else {
      lru_.splice(lru_.begin(), pinned_, it->second);
    }
    return true;
  }

  int64_t pinnedBytesOutside(const YdoStringPtr& fileletId) {
    const std::string own = YdoStrUtil::toStrAllowingEmtpy(fileletId);
    YcomMutexLock lock(mu_);
    int64_t bytes = 0;
    for (const auto& entry : pinned_) {
      std::string_view filelet;
      // An id that does not split counts as outside. With 100 pinned bytes of this filelet and 300
      // of another, the result is 300.
      if (ycsSplitBlockletId(entry.id, filelet, nullptr) && filelet == own) continue;
      bytes += lengthOf(entry.buffer);
    }
    return bytes;
  }

  bool exists(const YdoStringPtr& id) {
    YcomMutexLock lock(mu_);
    return enabled_ && index_.contains(YdoStrUtil::toStrAllowingEmtpy(id));
  }

  // True only when the blocklet was in memory. The record is removed after mu_ is released, so
  // that database call does not hold up other users of the cache.
  bool remove(const YdoStringPtr& id) {
    std::string key = YdoStrUtil::toStrAllowingEmtpy(id);
    VLOG(99) << "Remove blocklet " << key << " from ram cache";
    {
      YcomMutexLock lock(mu_);
      if (!enabled_) return false;
      if (!index_.contains(key)) {
        VLOG(99) << "Blocklet " << key << " does not exist in ram cache";
        return false;
      }
      LOG(INFO) << "Successfully remove blocklet " << key << " from ram cache";
      internalRemove(key);
    }
    // A record left behind is reported as deleted at the next start, which
    // is true then: the memory does not survive the process.
    if (!db_->rmkey(id)) LOG(WARNING) << "Failed to remove ram cache record of " << key;
    return true;
  }

  // Ids are collected first because remove takes mu_ itself and erases from index_, which must not
  // happen while the loop walks it. An id that vanishes between the two steps makes remove return
  // false and is not counted.
  int32_t removeFilelet(const YdoStringPtr& fileletId) {
    std::vector<std::string> ids;
    {
      YcomMutexLock lock(mu_);
      if (!enabled_) return 0;
      for (const auto& [key, pos] : index_) {
        std::string_view filelet;
        if (ycsSplitBlockletId(key, filelet, nullptr) && filelet == YdoStrUtil::toStrAllowingEmtpy(fileletId)) {
          ids.push_back(key);
        }
      }
    }
    int32_t removed = 0;
    for (const auto& id : ids) {
      if (remove(YdoStrUtil::toPtr(id))) ++removed;
    }
    return removed;
  }

  // Empties memory only: enabled_ stays set, so later puts are accepted, and db_ is not touched.
  void clear() {
    LOG(INFO) << "Start to clear all ram cache content";
    YcomMutexLock lock(mu_);
    index_.clear();
    lru_.clear();
    pinned_.clear();
    pinnedSize_ = 0;
    currentSize_ = 0;
  }

  void destroy() {
    LOG(INFO) << "Start to destroy db in path " << dbPath();
    {
      YcomMutexLock lock(mu_);
      // Cleared in the same critical section that empties the lists, so a later get or put is
      // refused.
      enabled_ = false;
      index_.clear();
      lru_.clear();
      pinned_.clear();
      pinnedSize_ = 0;
      currentSize_ = 0;
    }
    // Null when init failed or destroy already ran.
    if (db_) {
      if (!db_->destroyDb()) LOG(WARNING) << "Failed to remove ram cache database " << dbPath();
      db_.reset();
    }
    LOG(INFO) << "Destroy finished.";
  }

  int64_t currentSize() const { return currentSize_; }
  int64_t capacity() const { return capacity_; }

 private:
  struct Entry {
    // Same text as the key in index_; evictLast needs it to find the index entry of the node it
    // drops.
    std::string id;
    YcsRamBuffer buffer;
    // Pinned entries are in pinned_ and never evicted for room.
    bool pinned = false;
  };
  using Entries = std::list<Entry>;

  static int64_t lengthOf(const YcsRamBuffer& b) { return b ? static_cast<int64_t>(b->size()) : 0; }

  // Relies on the flag matching the list that holds the node, so a caller that changes the flag
  // has to splice the node as well.
  Entries& listOf(const Entry& entry) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return entry.pinned ? pinned_ : lru_; }

  void touch(Entries::iterator pos) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    Entries& list = listOf(*pos);
    list.splice(list.begin(), list, pos);
  }

  // False, holding nothing new, when the unpinned entries cannot make room.
  bool internalPut(const std::string& id, YcsRamBuffer buffer, int64_t length, bool pinned)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto it = index_.find(id);
    // Replacing swaps the old length for the new one in the counts: 150 bytes in place of 100
    // raise currentSize_ by 50, and pinnedSize_ too if the entry is pinned.
    if (it != index_.end()) {
      Entry& entry = *it->second;
      const int64_t old = lengthOf(entry.buffer);
      currentSize_ -= old;
      if (entry.pinned) pinnedSize_ -= old;
      entry.buffer = std::move(buffer);
      currentSize_ += length;
      if (entry.pinned) pinnedSize_ += length;
      // Has to run before the flag changes below, while listOf still names the list that holds the
      // node.
      touch(it->second);
      // A pinned entry stays pinned until unpinned or removed.
      if (pinned && !entry.pinned) {
        entry.pinned = true;
        pinnedSize_ += length;
        pinned_.splice(pinned_.begin(), lru_, it->second);
      }
      return true;
    }
    // Tested before evicting, so a refused blocklet costs no other entry its place. With capacity
    // 1000 and 700 pinned, 400 bytes are refused at once; 200 pass, and entries then leave until
    // currentSize_ is at most 800. Once lru_ is empty only pinned bytes remain, and this test has
    // shown that they leave enough room.
    if (pinnedSize_ + length > capacity_) return false;
    while (currentSize_ + length > capacity_ && !lru_.empty()) evictLast(id, length);
    Entries& list = pinned ? pinned_ : lru_;
    list.push_front(Entry{id, std::move(buffer), pinned});
    // push_front made the new node begin(); a list iterator stays valid until its node is erased,
    // so index_ can keep it.
    index_.emplace(id, list.begin());
    currentSize_ += length;
    if (pinned) pinnedSize_ += length;
    return true;
  }

  // Needs a non-empty lru_. The victim is its last entry; putId and length describe the incoming
  // blocklet and serve only the log lines.
  void evictLast(const std::string& putId, int64_t length) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    Entry& last = lru_.back();
    // Copied because pop_back destroys the entry, while the id is still needed for the record and
    // the report.
    std::string evicted = last.id;
    currentSize_ -= lengthOf(last.buffer);
    index_.erase(evicted);
    lru_.pop_back();
    VLOG(99) << "key to remove with key " << evicted << " and _currentSize: " << currentSize_
             << " value size: " << length << " maxSize: " << capacity_;
    YdoStringPtr key = YdoStrUtil::toPtr(evicted);
    YdoStringPtr record;
    // The memory entry is already gone here; without a record the eviction ends with no report to
    // the store.
    if (db_->get(key, record) != 0 || !record) {
      VLOG(99) << "key to remove not exist with key: " << evicted;
      return;
    }
    VLOG(99) << "remove key from restore rocksdb and key: " << evicted << " and result:" << *record;
    // As for remove: a record left behind is reported again at the next start.
    if (!db_->rmkey(key)) LOG(WARNING) << "Failed to remove ram cache record of " << evicted;
    LOG(INFO) << "send request to BlockletsDeleteInfoProto for key: " << putId;
    auto store = store_.lock();
    if (!store) {
      LOG(WARNING) << "Store has been released";
      return;
    }
    // Runs with mu_ still held, so other users of the lock wait until it returns.
    store->deleteDone(YcsCacheStore::DeleteQueue::reportOf(key, false, "0"));
  }

  void internalRemove(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    LOG(INFO) << "Remove key: " << id << " current _cacheItemMap size: " << index_.size();
    auto it = index_.find(id);
    if (it == index_.end()) return;
    const int64_t length = lengthOf(it->second->buffer);
    currentSize_ -= length;
    if (it->second->pinned) pinnedSize_ -= length;
    // The node goes before the index entry, because its iterator is read from that entry.
    listOf(*it->second).erase(it->second);
    index_.erase(it);
  }

  // Several threads can pass the age test together; the exchange then lets through only one that
  // still finds the value it read. With the last line at 5000000 and now at 5400000, 400000
  // microseconds have passed and nothing is logged. 3 hits and 1 miss give a rate of 0.75.
  void logHitRate(size_t entries) {
    int64_t now = currentTimeMicros();
    int64_t last = gLastHitRateLogMicros.load();
    if (last != 0 && now - last < 1000000) return;
    if (!gLastHitRateLogMicros.compare_exchange_strong(last, now)) return;
    int64_t hits = hits_;
    int64_t misses = misses_;
    double rate = hits + misses > 0 ? static_cast<double>(hits) / static_cast<double>(hits + misses) : 0.0;
    LOG(INFO) << "ram cache " << hits << " hits, " << misses << " misses. hit rate " << rate << ". entry count "
              << entries << ". current size " << currentSize_ << ", max size " << capacity_;
  }

  // Weak, so the cache does not keep the store alive; evictLast copes with a store that is gone.
  std::weak_ptr<YcsCacheStore> store_;
  // Has to stay declared before db_, which the constructor builds from this member after moving
  // the parameter into it.
  YdoStringPtr dataDir_;
  const int64_t capacity_;
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics_;
  // Opened by init, removed by destroy; both run while nobody else uses it.
  std::shared_ptr<YfsxRocksdb> db_;
  std::atomic<int64_t> hits_{0};
  std::atomic<int64_t> misses_{0};
  // Bytes of pinned and unpinned entries together. Changed only under mu_, but atomic so that
  // currentSize() and logHitRate can read it without the lock.
  std::atomic<int64_t> currentSize_{0};
  YcomMutex mu_;
  bool enabled_ ABSL_GUARDED_BY(mu_) = false;
  // Unpinned entries, most recently used first: the eviction order.
  Entries lru_ ABSL_GUARDED_BY(mu_);
  Entries pinned_ ABSL_GUARDED_BY(mu_);
  // Bytes held by pinned_, a part of currentSize_ that eviction cannot free.
  int64_t pinnedSize_ ABSL_GUARDED_BY(mu_) = 0;
  absl::flat_hash_map<std::string, Entries::iterator> index_ ABSL_GUARDED_BY(mu_);
};

// dataDir is copied into Impl rather than moved because the log line still reads it.
YcsRamCache::YcsRamCache(std::weak_ptr<YcsCacheStore> store, YdoStringPtr dataDir, int64_t capacity,
                         std::shared_ptr<YcsCacheStoreMetricsSystem> metrics)
    : impl_(std::make_shared<Impl>(std::move(store), dataDir, capacity, std::move(metrics))) {
  LOG(INFO) << "Restore path " << YdoStrUtil::toStrAllowingEmtpy(dataDir);
}

YcsRamCache::~YcsRamCache() = default;

int32_t YcsRamCache::init() { return impl_->init(); }
void YcsRamCache::get(YcomHandleCtxPtr& ctx, const YdoStringPtr& blockletId, YcsRamBuffer& out) {
  impl_->get(ctx, blockletId, out);
}
void YcsRamCache::put(YcomHandleCtxPtr& ctx, const YdoStringPtr& blockletId, YcsRamBuffer buffer, bool pinned) {
  impl_->put(ctx, blockletId, std::move(buffer), pinned);
}
bool YcsRamCache::pin(const YdoStringPtr& blockletId) { return impl_->setPinned(blockletId, true); }
bool YcsRamCache::unpin(const YdoStringPtr& blockletId) { return impl_->setPinned(blockletId, false); }
int64_t YcsRamCache::getPinnedBytesOutside(const YdoStringPtr& fileletId) {
  return impl_->pinnedBytesOutside(fileletId);
}
bool YcsRamCache::exists(const YdoStringPtr& blockletId) { return impl_->exists(blockletId); }
bool YcsRamCache::remove(const YdoStringPtr& blockletId) { return impl_->remove(blockletId); }
int32_t YcsRamCache::removeFilelet(const YdoStringPtr& fileletId) { return impl_->removeFilelet(fileletId); }
int64_t YcsRamCache::getCurrentSize() const { return impl_->currentSize(); }
int64_t YcsRamCache::getCapacity() const { return impl_->capacity(); }
bool YcsRamCache::isRamCacheEnabled() const { return impl_->enabled(); }
void YcsRamCache::clear() { impl_->clear(); }
void YcsRamCache::destroy() { impl_->destroy(); }
