// The memory tier of the slicelet store: slicelet key -> bytes, bounded by
// the total size of the held buffers. A put of a new key evicts the entries
// put longest ago until it fits (the new entry is always inserted, even
// when it alone exceeds the capacity). Lookups do not refresh an entry, so
// they share the lock. Capacity 0 switches the cache off.
#pragma once

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "common/mutex.h"

namespace yrpc {
class IOBuf;
}

class YcsSliceletLruCache {
 public:
  using Buffer = std::shared_ptr<const yrpc::IOBuf>;

  explicit YcsSliceletLruCache(int64_t capacity) : capacity_(capacity < 0 ? 0 : capacity) {}
  YcsSliceletLruCache(const YcsSliceletLruCache&) = delete;
  YcsSliceletLruCache& operator=(const YcsSliceletLruCache&) = delete;

  // A held key gets the new buffer and moves to the front without evicting.
  void put(const std::string& key, Buffer buffer);
  // The held buffer itself (shared, never copied).
  [[nodiscard]] bool get(const std::string& key, Buffer& buffer) const;
  bool exists(const std::string& key) const;

  int64_t getCapacity() const { return capacity_; }
  int64_t getUsedBytes() const;

 private:
  using Entry = std::pair<std::string, Buffer>;

  const int64_t capacity_;
  mutable YcomSharedMutex mu_;
  // Most recently put first.
  std::list<Entry> entries_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string, std::list<Entry>::iterator> index_ ABSL_GUARDED_BY(mu_);
  int64_t usedBytes_ ABSL_GUARDED_BY(mu_) = 0;
};
