// A bounded map whose entries also expire: least recently used entries
// leave when it is full, and an entry is gone once it is more than the
// expiry older than its last put. A read moves the entry to the front but
// does not renew it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"

template <class K, class V, class Hash = std::hash<K>>
class YfsxExpireLRUCache {
 public:
  // Whole seconds of the wall clock; replaceable for tests.
  using Clock = std::function<int64_t()>;

  YfsxExpireLRUCache(uint64_t capacity, int32_t expirySeconds, Clock clock = nullptr)
      : capacity_(capacity == 0 ? 1 : capacity),
        expiry_(expirySeconds),
        clock_(clock ? std::move(clock) : Clock([] { return static_cast<int64_t>(::time(nullptr)); })) {}
  virtual ~YfsxExpireLRUCache() = default;
  YfsxExpireLRUCache(const YfsxExpireLRUCache&) = delete;
  YfsxExpireLRUCache& operator=(const YfsxExpireLRUCache&) = delete;

  // Found and not expired; an expired entry is removed.
  [[nodiscard]] bool get(const K& key, V& out) ABSL_LOCKS_EXCLUDED(mu_) {
    YcomMutexLock g(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    list_.splice(list_.begin(), list_, it->second);
    if (std::get<2>(*it->second) < clock_() - expiry_) {
      internalRemove(key);
      return false;
    }
    out = std::get<1>(*it->second);
    return true;
  }

  void put(const K& key, const V& value) ABSL_LOCKS_EXCLUDED(mu_) {
    YcomMutexLock g(mu_);
    internalPut(key, value);
  }

  void remove(const K& key) ABSL_LOCKS_EXCLUDED(mu_) {
    YcomMutexLock g(mu_);
    internalRemove(key);
  }

  uint64_t count() ABSL_LOCKS_EXCLUDED(mu_) {
    YcomMutexLock g(mu_);
    return index_.size();
  }

 protected:
  void internalPut(const K& key, const V& value) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    const int64_t now = clock_();
    auto it = index_.find(key);
    if (it != index_.end()) {
      std::get<1>(*it->second) = value;
      std::get<2>(*it->second) = now;
      list_.splice(list_.begin(), list_, it->second);
      return;
    }
    if (index_.size() + 1 > capacity_) {
      index_.erase(std::get<0>(list_.back()));
      list_.pop_back();
    }
    list_.emplace_front(key, value, now);
    index_[key] = list_.begin();
  }

  void internalRemove(const K& key) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    list_.splice(list_.end(), list_, it->second);
    index_.erase(it);
    list_.pop_back();
  }

 private:
  using Entry = std::tuple<K, V, int64_t>;
  const uint64_t capacity_;
  const int32_t expiry_;
  const Clock clock_;
  YcomMutex mu_;
  std::list<Entry> list_ ABSL_GUARDED_BY(mu_);
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_ ABSL_GUARDED_BY(mu_);
};
