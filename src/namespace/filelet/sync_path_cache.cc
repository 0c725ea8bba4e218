/*
 * Stamps paths with the clock's seconds and tells from the age of a stamp whether a path is due
 * for another sync; storage and locking are left to the LRU.
 */
#include "namespace/filelet/sync_path_cache.h"

#include <chrono>
#include <utility>

YfsxSyncPathCache::YfsxSyncPathCache(uint64_t capacity, std::function<int64_t()> clock)
    : clock_(std::move(clock)), paths_(capacity) {}

int64_t YfsxSyncPathCache::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool YfsxSyncPathCache::isExpire(const std::string& path, int64_t interval) {
  if (interval < 0) return false;
  if (interval == 0) return true;
  int64_t last = 0;
  if (!paths_.get(path, last)) last = 0;
  // With an interval of 30 and a stamp of 1000, the path is not yet due at 1029 and is due at
  // 1030.
  return now() - last >= interval;
}

bool YfsxSyncPathCache::isSyncedOnce(const std::string& path) { return paths_.exists(path); }

void YfsxSyncPathCache::setSyncPath(const std::string& path) { paths_.put(path, now()); }

void YfsxSyncPathCache::setSyncPaths(const YdoStringList& paths) {
  paths_.putEach(paths.begin(), paths.end(), [](const YdoStringPtr& p) -> const std::string& { return *p; }, now());
}

void YfsxSyncPathCache::remove(const std::string& path) { paths_.remove(path); }

void YfsxSyncPathCache::clear() { paths_.clear(); }
