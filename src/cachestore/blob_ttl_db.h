// A local database for large values (kept in blob files) with an optional
// time-to-live: with ttl > 0 each stored value carries its write time in 4
// trailing little-endian bytes, reads strip them, and compactions drop
// values older than the ttl.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"

class YfsxTitanDb {
 public:
  YfsxTitanDb(YdoStringPtr dir, const char* name, uint64_t blockCacheBytes, int ttlSeconds);
  ~YfsxTitanDb();

  // 0 opened, -1 failed.
  [[nodiscard]] int init();
  [[nodiscard]] bool put(const YdoStringPtr& key, const YdoStringPtr& value);
  // 0 (value null when absent) or 13000.
  [[nodiscard]] int get(const YdoStringPtr& key, YdoStringPtr& value);
  // Flushes and compacts everything, so expired values are dropped now.
  [[nodiscard]] bool compactAll();
  // Closes the database and removes its directory; true when never opened.
  [[nodiscard]] bool destroyDb();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
