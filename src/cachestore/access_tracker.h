// What a partition tells the access tracking of its data directory: which
// filelets are evictable (have an access row), and when they were read.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "metrics/cache_store_metrics_system.h"

class YcsBlockletAccessManager {
 public:
  virtual ~YcsBlockletAccessManager() = default;

  // 0 on success.
  [[nodiscard]] virtual int init() = 0;
  virtual void start() {}
  virtual void stop() {}
  // Removes what the tracker keeps on disk.
  virtual void destroy() {}
  virtual void setPartitionId(int32_t partitionId) = 0;
  // Creates the filelet's access row (size in bytes), or adds to it.
  virtual void createFilelet(const YdoStringPtr& fileletId, int64_t size) = 0;
  // Removes the filelet's access row.
  virtual void deleteFilelet(const YdoStringPtr& fileletId) = 0;
  virtual void updateAccess(const YdoStringPtr& fileletId) = 0;
  // Creates the filelet's access row when it has none (repair after a
  // start), cached and last read at `time` (ms since the epoch; now when
  // not positive); an existing row stays as it is.
  virtual void fixAccessInfo(const YdoStringPtr& fileletId, int64_t size, int64_t time) = 0;
  // Whether the filelet has an access row, and its create time (-1 when it
  // has none).
  virtual void getAccessInfo(const YdoStringPtr& fileletId, bool& maintained, int64_t& createTime) = 0;
  // Runs an eviction pass now (after writing the queued events) that makes
  // room for `bytes` more below the high watermark where it can, and waits
  // for it at most `waitMillis`: the number of filelets it handed to
  // deletion (0 without eviction), or -1 when no pass ran in time.
  virtual int64_t evictNow(int64_t /*waitMillis*/, int64_t /*bytes*/) { return 0; }
};
