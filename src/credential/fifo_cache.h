// YcomFifoCache: a bounded map that evicts the entry stored longest ago.
// Storing a key again moves it to the front; reads never change the order.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <utility>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "common/mutex.h"

template <class K, class V, class Hash = std::hash<K>>
class YcomFifoCache {
 public:
  explicit YcomFifoCache(uint64_t capacity) : capacity_(capacity) {}
  YcomFifoCache(const YcomFifoCache&) = delete;
  YcomFifoCache& operator=(const YcomFifoCache&) = delete;
  virtual ~YcomFifoCache() = default;

  [[nodiscard]] bool get(const K& key, V& value) {
    YcomMutexLock l(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    value = it->second->second;
    return true;
  }
  void put(const K& key, const V& value) {
    YcomMutexLock l(mutex_);
    internalPut(key, value);
  }
  void remove(const K& key) {
    YcomMutexLock l(mutex_);
    internalRemove(key);
  }
  // The keys, most recently stored first.
  std::vector<K> keys() {
    YcomMutexLock l(mutex_);
    std::vector<K> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

 protected:
  // Called with the lock held.
  virtual void internalPut(const K& key, const V& value) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = value;
      entries_.splice(entries_.begin(), entries_, it->second);
      return;
    }
    if (entries_.size() + 1 > capacity_ && !entries_.empty()) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(key, value);
    index_[key] = entries_.begin();
  }
  virtual void internalRemove(const K& key) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
  }

  YcomMutex mutex_;

 private:
  using Entries = std::list<std::pair<K, V>>;
  Entries entries_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<K, typename Entries::iterator, Hash> index_ ABSL_GUARDED_BY(mutex_);
  const uint64_t capacity_;
};
