// Slicelets: cached byte ranges of under-storage objects, named by the
// object's path, ETag, offset and size. Two tiers: a RAM index of bounded
// size and one blob database with time-to-live ("slice_db") per data
// directory. Disk writes are asynchronous through the "FlushSliceletPool"
// (bounded by the bytes pending) or synchronous; each directory stays below
// capacity × high watermark. While database reads are slow, a share of the
// reads (up to 90 %) is refused so readers fall back to the under-storage.
//
// Life cycle: construct, start, any calls, stop, (destroy). Calls are
// thread-safe between start and stop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/handle_ctx.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}

struct YcsSliceletConf {
  // False: the store stays disabled (every read misses, writes are dropped).
  bool cacheEnabled = false;
  YdoStringListPtr dataDirs;
  // One per data directory, bytes; a missing entry counts as 0.
  std::shared_ptr<std::vector<int64_t>> capacities;
  double highWatermark = 0.8;
  int64_t ttlSeconds = 604800;
  // RAM index capacity in bytes; 0: no RAM index.
  int64_t ramCacheSize = 1LL << 30;
  int64_t maxPendingFlushSize = 1LL << 30;
  int32_t flushThreads = 5;
  bool rejectEnabled = false;
  int32_t rejectThresholdMillis = 10;
  // Length of one timer tick (disk usage every 5 ticks, latency every 10).
  int64_t timerTickMillis = 1000;
};

// The share of reads (percent) refused for an average database read time of
// averageMillis against the threshold: 0 up to the threshold, then 2 per
// millisecond above it, at most 90; always 0 when disabled.
int32_t ycsSliceletRejectPercent(int64_t averageMillis, int64_t thresholdMillis, bool enabled);

class YcsSliceletManager {
 public:
  using Buffer = std::shared_ptr<const yrpc::IOBuf>;

  explicit YcsSliceletManager(const YcsSliceletConf& conf);
  // Stops.
  ~YcsSliceletManager();
  YcsSliceletManager(const YcsSliceletManager&) = delete;
  YcsSliceletManager& operator=(const YcsSliceletManager&) = delete;

  // Opens the databases of the existing data directories and starts the
  // timer and the flush pool.
  void start();
  // Joins the timer and the flush pool; slicelets still queued are not
  // written. The databases stay open.
  void stop();
  // Removes every slicelet database.
  void destroy();

  // data is shared with the RAM index and must not be modified. Errors:
  // 13005 while reads are being refused, 13001 on a miss (also for a path
  // that is not a valid under-storage path).
  void getSlicelet(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& etag,
                   int64_t offset, int64_t size, Buffer& data);
  // RAM index at once, a database later.
  void asyncPutSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                        int64_t size, const Buffer& data);
  // RAM index and database before returning; true when the database took it.
  [[nodiscard]] bool putSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                                 int64_t size, const Buffer& data);
  bool exists(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size);
  // Bytes of the slicelet databases as last measured.
  int64_t getSliceletUsedSize() const;

  // size + "|" + offset + "|" + scheme://authority + path + "|" + ETag
  // ("<null>" when absent); null for a path that is not a valid
  // under-storage path and for an ETag holding "|", which are not cached.
  static YdoStringPtr makeKey(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                              int64_t size);

  // For the metrics and tests.
  size_t getDatabaseCount() const;
  int32_t getRejectPercent() const;
  int64_t getPendingFlushSize() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
