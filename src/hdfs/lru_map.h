// YfsLruMap: a thread-safe map with least-recently-used eviction. The most
// recently inserted or found entry is at the front; when the map holds more
// than its capacity the back entry is dropped.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

template <typename K, typename V>
class YfsLruMap {
 public:
  YfsLruMap() = default;
  YfsLruMap(const YfsLruMap&) = delete;
  YfsLruMap& operator=(const YfsLruMap&) = delete;
  ~YfsLruMap() {
    std::lock_guard<std::mutex> lock(mutex_);
    index_.clear();
    entries_.clear();
  }

  void insert(const K& key, V value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_.erase(it->second);
      index_.erase(it);
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(key, entries_.begin());
    shrinkLocked();
  }

  bool find(const K& key, V* value) { return findAndEraseInternal(key, value, false); }
  bool findAndErase(const K& key, V* value) { return findAndEraseInternal(key, value, true); }

  void erase(const K& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
  }

  // Removes every entry; the values are destroyed after the lock is released.
  void clear() {
    Entries taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index_.clear();
      taken.swap(entries_);
    }
  }

  uint64_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.size();
  }

  void setMaxSize(uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxSize_ = n;
    shrinkLocked();
  }

 private:
  using Entries = std::list<std::pair<K, V>>;

  bool findAndEraseInternal(const K& key, V* value, bool erase) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    *value = it->second->second;
    if (erase) {
      entries_.erase(it->second);
      index_.erase(it);
    } else {
      entries_.splice(entries_.begin(), entries_, it->second);
    }
    return true;
  }

  void shrinkLocked() {
    while (index_.size() > maxSize_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
  }

  std::mutex mutex_;
  uint64_t maxSize_ = 1000;            // guarded by mutex_
  Entries entries_;                    // guarded by mutex_
  std::unordered_map<K, typename Entries::iterator> index_;  // guarded by mutex_
};
