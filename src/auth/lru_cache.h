// The cache of plug-in session objects: the common least-recently-used map
// with a lookup that returns the value itself.
#pragma once

#include <cstdint>
#include <functional>

#include "common/lru_cache.h"

template <class K, class V, class Hash = std::hash<K>>
class YauthLRUCache : public YcomLruCache<K, V, Hash> {
 public:
  explicit YauthLRUCache(uint64_t capacity) : YcomLruCache<K, V, Hash>(capacity) {}

  // Like get, but the value itself, or an empty value when the key is absent.
  V get2(const K& key) {
    V value{};
    if (!this->get(key, value)) return V{};
    return value;
  }
};
