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

namespace ycom_details {

// A container `C` behind one mutex, and what reads the same on every kind.
template <class C>
class YcomLocked {
 public:
  YcomLocked() = default;
  YcomLocked(const YcomLocked&) = delete;
  YcomLocked& operator=(const YcomLocked&) = delete;

  size_t size() const {
    YcomMutexLock g(mu_);
    return items_.size();
  }
  bool empty() const {
    YcomMutexLock g(mu_);
    return items_.empty();
  }

 protected:
  mutable YcomMutex mu_;
  C items_ ABSL_GUARDED_BY(mu_);
};

// What the locked maps share beyond that.
template <class Map>
class YcomLockedMap : public YcomLocked<Map> {
 public:
  using key_type = typename Map::key_type;
  using mapped_type = typename Map::mapped_type;
  using iterator = typename Map::iterator;

  // Stores value under key, replacing any value already there.
  void insert(const key_type& key, const mapped_type& value) {
    YcomMutexLock g(mu_);
    items_.insert_or_assign(key, value);
  }

  std::optional<mapped_type> get(const key_type& key) const {
    YcomMutexLock g(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  iterator begin() {
    YcomMutexLock g(mu_);
    return items_.begin();
  }
  iterator end() {
    YcomMutexLock g(mu_);
    return items_.end();
  }

 protected:
  using YcomLocked<Map>::mu_;
  using YcomLocked<Map>::items_;
};

}  // namespace ycom_details

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class YcomSafeHashMap : public ycom_details::YcomLockedMap<std::unordered_map<K, V, Hash, Eq>> {
  using Base = ycom_details::YcomLockedMap<std::unordered_map<K, V, Hash, Eq>>;

 public:
  using Map = std::unordered_map<K, V, Hash, Eq>;
  using iterator = typename Map::iterator;

  // Stores value only when key is absent; false (map unchanged) otherwise.
  bool insertIfNotExist(const K& key, const V& value) {
    YcomMutexLock g(mu_);
    return items_.emplace(key, value).second;
  }

  // The stored value, or defaultValue after storing it when key is absent.
  V getOrCreate(const K& key, const V& defaultValue) {
    YcomMutexLock g(mu_);
    return items_.emplace(key, defaultValue).first->second;
  }

  // The stored value, or the factory's result after storing it when key is
  // absent. The factory runs under the map's lock: it must not use this map.
  template <class Factory,
            class = std::enable_if_t<std::is_invocable_r_v<V, Factory&>>>
  V getOrCreate(const K& key, Factory&& factory) {
    YcomMutexLock g(mu_);
    auto it = items_.find(key);
    if (it != items_.end()) return it->second;
    return items_.emplace(key, factory()).first->second;
  }

  std::optional<V> get2(const K& key) const { return this->get(key); }

  bool contains(const K& key) const {
    YcomMutexLock g(mu_);
    return items_.find(key) != items_.end();
  }

  void remove(const K& key) {
    YcomMutexLock g(mu_);
    items_.erase(key);
  }
  // Erases the entry at it and returns the next one (caller-provided
  // exclusion, see above).
  iterator remove(iterator it) {
    YcomMutexLock g(mu_);
    return items_.erase(it);
  }

  void clear() {
    YcomMutexLock g(mu_);
    items_.clear();
  }

  // A snapshot of every entry.
  Map cloneMap() const {
    YcomMutexLock g(mu_);
    return items_;
  }

  // Appends every value to out and empties the map; out is untouched when the
  // map is empty.
  void popAllValues(std::vector<V>& out) {
    YcomMutexLock g(mu_);
    if (items_.empty()) return;
    out.reserve(out.size() + items_.size());
    for (auto& kv : items_) out.push_back(std::move(kv.second));
    items_.clear();
  }
  void popAllEntries(std::vector<std::pair<K, V>>& out) {
    YcomMutexLock g(mu_);
    if (items_.empty()) return;
    out.reserve(out.size() + items_.size());
    for (auto& kv : items_) out.emplace_back(kv.first, std::move(kv.second));
    items_.clear();
  }

 private:
  using Base::items_;
  using Base::mu_;
};

// Ordered by the key's operator< (for shared pointers: the pointer values).
template <class K, class V>
class YcomSafeOrderedMap : public ycom_details::YcomLockedMap<std::map<K, V>> {
  using Base = ycom_details::YcomLockedMap<std::map<K, V>>;

 public:
  using Map = std::map<K, V>;
  using iterator = typename Map::iterator;

  // Takes the smallest entry out; false with both outputs untouched when the
  // map is empty.
  [[nodiscard]] bool popFirst(K& key, V& value) {
    YcomMutexLock g(mu_);
    if (items_.empty()) return false;
    auto it = items_.begin();
    key = it->first;
    value = std::move(it->second);
    items_.erase(it);
    return true;
  }

 private:
  using Base::items_;
  using Base::mu_;
};

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class YcomSafeHashSet : public ycom_details::YcomLocked<std::unordered_set<T, Hash, Eq>> {
  using Base = ycom_details::YcomLocked<std::unordered_set<T, Hash, Eq>>;

 public:
  void insert(const T& element) {
    YcomMutexLock g(mu_);
    items_.insert(element);
  }
  void remove(const T& element) {
    YcomMutexLock g(mu_);
    items_.erase(element);
  }
  bool contains(const T& element) const {
    YcomMutexLock g(mu_);
    return items_.find(element) != items_.end();
  }

 private:
  using Base::items_;
  using Base::mu_;
};
