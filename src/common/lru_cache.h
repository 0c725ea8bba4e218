// Thread-safe map of bounded size that evicts its least recently used entry.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <utility>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "common/mutex.h"

// put and a successful get make an entry the most recently used; exists,
// count and a failed get leave the order alone. The insertion and removal
// steps are virtual and run with the lock held. Values are stored by value.
template <class K, class V, class Hash = std::hash<K>>
class YcomLruCache {
 public:
  // capacity: maximum number of entries (at least 1; 0 is taken as 1).
  explicit YcomLruCache(uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  YcomLruCache(const YcomLruCache&) = delete;
  YcomLruCache& operator=(const YcomLruCache&) = delete;
  virtual ~YcomLruCache() = default;

  void put(const K& key, const V& value) {
    YcomMutexLock g(mu_);
    internalPut(key, value);
  }

  // Copies the value into out and refreshes the entry; false (out unchanged)
  // when absent.
  // Puts `value` under the key `keyOf(*it)` of each element of [first,
  // last), taking the lock once per `perLock` elements.
  template <typename It, typename KeyOf>
  void putEach(It first, It last, KeyOf keyOf, const V& value, size_t perLock = 256) {
    while (first != last) {
      YcomMutexLock g(mu_);
      for (size_t n = 0; n < perLock && first != last; ++n, ++first) internalPut(keyOf(*first), value);
    }
  }

  [[nodiscard]] bool get(const K& key, V& out) {
    YcomMutexLock g(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    list_.splice(list_.begin(), list_, it->second);
    out = it->second->second;
    return true;
  }

  bool exists(const K& key) {
    YcomMutexLock g(mu_);
    return index_.find(key) != index_.end();
  }

  void remove(const K& key) {
    YcomMutexLock g(mu_);
    internalRemove(key);
  }

  void clear() {
    YcomMutexLock g(mu_);
    index_.clear();
    list_.clear();
  }

  uint64_t capacity() const { return capacity_; }

  uint64_t count() {
    YcomMutexLock g(mu_);
    return index_.size();
  }

 protected:
  // Called with the lock held.
  virtual void internalPut(const K& key, const V& value) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto it = index_.find(key);
    if (it == index_.end()) {
      if (index_.size() + 1 > capacity_) {
        index_.erase(list_.back().first);
        list_.pop_back();
      }
      list_.emplace_front(key, value);
      index_.emplace(key, list_.begin());
    } else {
      it->second->second = value;
      list_.splice(list_.begin(), list_, it->second);
    }
  }

  // Called with the lock held.
  virtual void internalRemove(const K& key) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    auto pos = it->second;
    index_.erase(it);
    list_.erase(pos);
  }

  // Protected so that overrides of the two steps above can name it.
  YcomMutex mu_;

 private:
  using Entry = std::pair<K, V>;
  std::list<Entry> list_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<K, typename std::list<Entry>::iterator, Hash> index_ ABSL_GUARDED_BY(mu_);
  const uint64_t capacity_;
};
