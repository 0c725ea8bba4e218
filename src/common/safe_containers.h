// Hash map, ordered map and hash set behind one mutex each. Every operation
// takes the container's lock for its whole duration and hands back copies,
// never references into the container. Iteration through begin()/end() is
// safe only under an exclusion the caller provides; everyone else takes a
// snapshot (cloneMap) or drains with the pop operations.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class YcomSafeHashMap {
 public:
  using Map = std::unordered_map<K, V, Hash, Eq>;
  using iterator = typename Map::iterator;

  YcomSafeHashMap() = default;
  YcomSafeHashMap(const YcomSafeHashMap&) = delete;
  YcomSafeHashMap& operator=(const YcomSafeHashMap&) = delete;

  // Stores value under key, replacing any value already there.
  void insert(const K& key, const V& value) {
    YcomMutexLock g(mu_);
    map_.insert_or_assign(key, value);
  }

  // Stores value only when key is absent; false (map unchanged) otherwise.
  bool insertIfNotExist(const K& key, const V& value) {
    YcomMutexLock g(mu_);
    return map_.emplace(key, value).second;
  }

  // The stored value, or defaultValue after storing it when key is absent.
  V getOrCreate(const K& key, const V& defaultValue) {
    YcomMutexLock g(mu_);
    return map_.emplace(key, defaultValue).first->second;
  }

  // The stored value, or the factory's result after storing it when key is
  // absent. The factory runs under the map's lock: it must not use this map.
  template <class Factory,
            class = std::enable_if_t<std::is_invocable_r_v<V, Factory&>>>
  V getOrCreate(const K& key, Factory&& factory) {
    YcomMutexLock g(mu_);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    return map_.emplace(key, factory()).first->second;
  }

  std::optional<V> get(const K& key) const {
    YcomMutexLock g(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<V> get2(const K& key) const { return get(key); }

  bool contains(const K& key) const {
    YcomMutexLock g(mu_);
    return map_.find(key) != map_.end();
  }

  void remove(const K& key) {
    YcomMutexLock g(mu_);
    map_.erase(key);
  }
  // Erases the entry at it and returns the next one (caller-provided
  // exclusion, see above).
  iterator remove(iterator it) {
    YcomMutexLock g(mu_);
    return map_.erase(it);
  }

  iterator begin() {
    YcomMutexLock g(mu_);
    return map_.begin();
  }
  iterator end() {
    YcomMutexLock g(mu_);
    return map_.end();
  }

  size_t size() const {
    YcomMutexLock g(mu_);
    return map_.size();
  }
  bool empty() const {
    YcomMutexLock g(mu_);
    return map_.empty();
  }
  void clear() {
    YcomMutexLock g(mu_);
    map_.clear();
  }

  // A snapshot of every entry.
  Map cloneMap() const {
    YcomMutexLock g(mu_);
    return map_;
  }

  // Appends every value to out and empties the map; out is untouched when the
  // map is empty.
  void popAllValues(std::vector<V>& out) {
    YcomMutexLock g(mu_);
    if (map_.empty()) return;
    out.reserve(out.size() + map_.size());
    for (auto& kv : map_) out.push_back(std::move(kv.second));
    map_.clear();
  }
  void popAllEntries(std::vector<std::pair<K, V>>& out) {
    YcomMutexLock g(mu_);
    if (map_.empty()) return;
    out.reserve(out.size() + map_.size());
    for (auto& kv : map_) out.emplace_back(kv.first, std::move(kv.second));
    map_.clear();
  }

 private:
  mutable YcomMutex mu_;
  Map map_ ABSL_GUARDED_BY(mu_);
};

// Ordered by the key's operator< (for shared pointers: the pointer values).
template <class K, class V>
class YcomSafeOrderedMap {
 public:
  using Map = std::map<K, V>;
  using iterator = typename Map::iterator;

  YcomSafeOrderedMap() = default;
  YcomSafeOrderedMap(const YcomSafeOrderedMap&) = delete;
  YcomSafeOrderedMap& operator=(const YcomSafeOrderedMap&) = delete;

  void insert(const K& key, const V& value) {
    YcomMutexLock g(mu_);
    map_.insert_or_assign(key, value);
  }

  std::optional<V> get(const K& key) const {
    YcomMutexLock g(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Takes the smallest entry out; false with both outputs untouched when the
  // map is empty.
  [[nodiscard]] bool popFirst(K& key, V& value) {
    YcomMutexLock g(mu_);
    if (map_.empty()) return false;
    auto it = map_.begin();
    key = it->first;
    value = std::move(it->second);
    map_.erase(it);
    return true;
  }

  iterator begin() {
    YcomMutexLock g(mu_);
    return map_.begin();
  }
  iterator end() {
    YcomMutexLock g(mu_);
    return map_.end();
  }
  size_t size() const {
    YcomMutexLock g(mu_);
    return map_.size();
  }
  bool empty() const {
    YcomMutexLock g(mu_);
    return map_.empty();
  }

 private:
  mutable YcomMutex mu_;
  Map map_ ABSL_GUARDED_BY(mu_);
};

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class YcomSafeHashSet {
 public:
  YcomSafeHashSet() = default;
  YcomSafeHashSet(const YcomSafeHashSet&) = delete;
  YcomSafeHashSet& operator=(const YcomSafeHashSet&) = delete;

  void insert(const T& element) {
    YcomMutexLock g(mu_);
    set_.insert(element);
  }
  void remove(const T& element) {
    YcomMutexLock g(mu_);
    set_.erase(element);
  }
  bool contains(const T& element) const {
    YcomMutexLock g(mu_);
    return set_.find(element) != set_.end();
  }
  size_t size() const {
    YcomMutexLock g(mu_);
    return set_.size();
  }
  bool empty() const {
    YcomMutexLock g(mu_);
    return set_.empty();
  }

 private:
  mutable YcomMutex mu_;
  std::unordered_set<T, Hash, Eq> set_ ABSL_GUARDED_BY(mu_);
};
