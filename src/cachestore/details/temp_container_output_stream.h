// Writes one temporary container: blocklet k of the file at k × 8 MiB, pieces
// in order. On abort the file is removed and its data directory goes under
// the health probe.
#pragma once

#include <cstdint>
#include <memory>

#include "cachestore/blocklet_io.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

class YcsCacheStore;
class YfsxStorageVolume;
class YfsxVolumeWriter;

class YcsTempContainerOutputStream {
 public:
  static constexpr int64_t kSlotSize = 8388608;
  static constexpr int64_t kContainerSize = 134217728;

  explicit YcsTempContainerOutputStream(std::shared_ptr<YcsCacheStore> store);
  ~YcsTempContainerOutputStream();
  YcsTempContainerOutputStream(const YcsTempContainerOutputStream&) = delete;
  YcsTempContainerOutputStream& operator=(const YcsTempContainerOutputStream&) = delete;

  // 0, 13008 for an unknown partition, or the volume's or writer's code.
  [[nodiscard]] int32_t init(const YdoStringPtr& path, int32_t partitionId);
  // 0 or the code put into ctx. A piece must fit its slot (14120), start at
  // the slot's fill level (13005) and belong to the slot's blocklet (13005).
  [[nodiscard]] int32_t writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w);
  int64_t getOffset() const { return offset_; }
  // The file stays. The code in ctx after closing.
  [[nodiscard]] int32_t close(YcomHandleCtxPtr& ctx);
  // Removes the file and probes its data directory. Always 0.
  int32_t abort();

 private:
  void probeDataDir();

  std::shared_ptr<YcsCacheStore> store_;
  YdoStringPtr currentBlockletId_;
  YdoStringPtr path_;
  int32_t partitionId_ = -1;
  std::shared_ptr<YfsxStorageVolume> volume_;
  std::shared_ptr<YfsxVolumeWriter> writer_;
  int64_t offset_ = -1;
  bool closed_ = false;
};
