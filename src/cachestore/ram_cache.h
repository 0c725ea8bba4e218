// Whole blocklets in memory, bounded by bytes, least recently used evicted
// first; pinned blocklets are never evicted for room. Each held blocklet has a record (id -> size) in the "ramBlockId"
// database of the first data directory; a blocklet evicted for room is
// reported to the cache store as deleted from partition "0".
#pragma once

#include <cstdint>
#include <memory>

#include "common/handle_ctx.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}
class YcsCacheStore;
class YcsCacheStoreMetricsSystem;

using YcsRamBuffer = std::shared_ptr<const yrpc::IOBuf>;

class YcsRamCache {
 public:
  // capacity <= 0: disabled. dataDir holds "ramBlockId"; metrics may be
  // null.
  YcsRamCache(std::weak_ptr<YcsCacheStore> store, YdoStringPtr dataDir, int64_t capacity,
              std::shared_ptr<YcsCacheStoreMetricsSystem> metrics);
  ~YcsRamCache();
  YcsRamCache(const YcsRamCache&) = delete;
  YcsRamCache& operator=(const YcsRamCache&) = delete;

  // 0 (also when disabled), -1 when the index database cannot be opened.
  [[nodiscard]] int32_t init();
  // A hit hands out the cached buffer itself. Misses: 13005.
  void get(YcomHandleCtxPtr& ctx, const YdoStringPtr& blockletId, YcsRamBuffer& out);
  // Caches the buffer as the whole blocklet, pinned when asked (a held
  // pinned blocklet stays pinned). The index record is written before the
  // entry can be evicted, so every eviction is reported. Room is made by
  // evicting unpinned blocklets only: 13015 when pinned ones hold it.
  void put(YcomHandleCtxPtr& ctx, const YdoStringPtr& blockletId, YcsRamBuffer buffer, bool pinned);
  // Whether the blocklet is held (and now pinned or unpinned).
  bool pin(const YdoStringPtr& blockletId);
  bool unpin(const YdoStringPtr& blockletId);
  // Bytes of the pinned blocklets of every filelet but this one.
  int64_t getPinnedBytesOutside(const YdoStringPtr& fileletId);
  bool exists(const YdoStringPtr& blockletId);
  // True when the blocklet was held. No delete report.
  bool remove(const YdoStringPtr& blockletId);
  // Removes every held blocklet of the filelet (ids fileletId + "-" +
  // decimal index); the number removed. No delete reports.
  int32_t removeFilelet(const YdoStringPtr& fileletId);
  int64_t getCurrentSize() const;
  // The bytes it holds at most (storage.ram.cache.size).
  int64_t getCapacity() const;
  bool isRamCacheEnabled() const;
  // Empties memory; records stay.
  void clear();
  // Disables the cache and removes the index database.
  void destroy();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
