// Reads ranges of blocklets out of container slots under a read lease. Holds
// the current blocklet's lease, volume and open container until another
// blocklet is read or the stream is closed. No lock: used under its
// session's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cachestore/blocklet_io.h"
#include "cachestore/reading_slot.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

class YcsCacheStore;
class YcsCacheStoreMetricsSystem;
class YcsPartitionManager;
class YfsxStorageVolume;
class YfsxVolumeReader;

// Whether `r` may be served from the blocklet `id` of `size` bytes, on
// disk or in RAM alike: a range inside the blocklet, not empty, and a
// destination. Otherwise the error in ctx (a bad range also logged).
[[nodiscard]] bool ycs_check_blocklet_read(YcomHandleCtxPtr& ctx, const std::string& id,
                                           const YcsBlockletReadContext& r, int64_t size);

class YcsBlobInputStream {
 public:
  YcsBlobInputStream(const std::shared_ptr<YcsCacheStore>& store, int64_t sessionId);
  ~YcsBlobInputStream();
  YcsBlobInputStream(const YcsBlobInputStream&) = delete;
  YcsBlobInputStream& operator=(const YcsBlobInputStream&) = delete;

  void readBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletReadContext& r);
  void close(YcomHandleCtxPtr& ctx);

 private:
  // Returns the lease to its partition when dropped.
  class ReadLockGuard;

  [[nodiscard]] bool initCurrentBlocklet(YcomHandleCtxPtr& ctx, const YdoStringPtr& blockletId, int32_t partitionId);
  void resetCurrentBlocklet();

  std::shared_ptr<YcsPartitionManager> manager_;
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics_;
  int64_t sessionId_;
  std::shared_ptr<YfsxStorageVolume> volume_;
  std::shared_ptr<YfsxVolumeReader> reader_;
  YdoStringPtr currentId_;
  YfsxReadingSlotPtr slot_;
  std::unique_ptr<ReadLockGuard> guard_;
  bool verify_ = true;
};
