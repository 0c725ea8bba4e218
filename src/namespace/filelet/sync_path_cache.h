// YfsxSyncPathCache: when each path was last synchronised with the
// under-storage (whole seconds since the epoch), in a bounded LRU keyed by
// the full request URI text. Memory only: lost at restart and emptied when
// the node becomes active. Every operation is atomic under the LRU's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/lru_cache.h"
#include "common/str_util.h"

class YfsxSyncPathCache {
 public:
  // `clock` gives the current time in seconds (the wall clock when empty).
  explicit YfsxSyncPathCache(uint64_t capacity, std::function<int64_t()> clock = nullptr);
  virtual ~YfsxSyncPathCache() = default;

  // interval < 0: never; interval == 0: always; otherwise true when the
  // path's last sync (0 without a record) lies `interval` seconds or more
  // back. Reading a record makes it the most recent.
  bool isExpire(const std::string& path, int64_t interval);
  // Whether the path has a record; its recency is not changed.
  bool isSyncedOnce(const std::string& path);
  void setSyncPath(const std::string& path);
  // setSyncPath of each (non-null) path, at one time.
  void setSyncPaths(const YdoStringList& paths);
  void remove(const std::string& path);
  void clear();
  uint64_t count() { return paths_.count(); }

 private:
  int64_t now() const;

  std::function<int64_t()> clock_;
  YcomLruCache<std::string, int64_t> paths_;
};
