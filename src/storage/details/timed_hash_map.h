// A hash map whose entries remember when they were last used, so that idle
// entries can be dropped by a periodic scan.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"

template <class V>
struct TimedValue {
  V value;
  // Whole seconds since the epoch.
  int64_t lastAccess = 0;
};

// Every operation takes the map's own mutex. The clock gives whole seconds
// since the epoch.
template <class K, class V>
class YfsxTimedHashMap {
 public:
  using Clock = std::function<int64_t()>;

  explicit YfsxTimedHashMap(Clock clock) : clock_(std::move(clock)) {}

  // The value of |key| with its access time renewed; false when absent.
  [[nodiscard]] bool get(const K& key, V& out) {
    YcomMutexLock lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    it->second.lastAccess = clock_();
    out = it->second.value;
    return true;
  }

  // Stores |value| under |key| with the time now, replacing any entry.
  void insert(const K& key, V value) {
    YcomMutexLock lock(mu_);
    map_[key] = TimedValue<V>{std::move(value), clock_()};
  }

  // Erases |key| and hands its value over in one step; false when absent.
  [[nodiscard]] bool take(const K& key, V& out) {
    YcomMutexLock lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    out = std::move(it->second.value);
    map_.erase(it);
    return true;
  }

  // Erases every entry whose key satisfies |pred| (called under the map's
  // mutex) and hands their values to |removed|, to be released outside it.
  // Returns the count.
  template <class Pred>
  int32_t removeIf(const Pred& pred, std::vector<V>* removed) {
    YcomMutexLock lock(mu_);
    int32_t count = 0;
    for (auto it = map_.begin(); it != map_.end();) {
      if (pred(it->first)) {
        removed->push_back(std::move(it->second.value));
        map_.erase(it++);
        ++count;
      } else {
        ++it;
      }
    }
    return count;
  }

  // Erases every entry idle for more than |maxIdleSeconds| and hands their
  // values to |removed| (when given), so that they are released outside
  // the map's mutex, and their keys to |removedKeys| (when given). Returns
  // the count.
  int32_t removeExpired(int64_t maxIdleSeconds, std::vector<V>* removed = nullptr,
                        std::vector<K>* removedKeys = nullptr) {
    std::vector<V> dropped;
    {
      YcomMutexLock lock(mu_);
      const int64_t now = clock_();
      for (auto it = map_.begin(); it != map_.end();) {
        if (now - it->second.lastAccess > maxIdleSeconds) {
          if (removedKeys) removedKeys->push_back(it->first);
          dropped.push_back(std::move(it->second.value));
          map_.erase(it++);
        } else {
          ++it;
        }
      }
    }
    const auto count = static_cast<int32_t>(dropped.size());
    if (removed) {
      for (auto& v : dropped) removed->push_back(std::move(v));
    }
    return count;
  }

  size_t size() const {
    YcomMutexLock lock(mu_);
    return map_.size();
  }

 private:
  Clock clock_;
  mutable YcomMutex mu_;
  absl::flat_hash_map<K, TimedValue<V>> map_ ABSL_GUARDED_BY(mu_);
};
