// Copies one byte range of one under-storage file into the local cache as
// whole blocklets and reports them to the namespace service (method 1006).
//
// Every blocklet overlapping [offset, offset + length) is copied whole from
// its start (the range end is clamped to the file's size when the record
// gives one), through one writer that is committed once; the report is sent
// only after a successful commit, each blocklet located in the partition of
// its own container. Every call of the under-storage goes through the
// root's gate: a place that does not answer fails the copy within the
// gate's bound (13018). One executor serves one doCache on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handle_ctx.h"

class YfsxInodeInfo;
class YfsxStsMain;

class YfsxBlockletCacheExecutor {
 public:
  static constexpr int64_t kBlockletSize = 8388608;

  // `file`: its id names the blocklets, its name is the under-storage path.
  // `loadMemory`: the blocklets go to the RAM cache. `admitsOpened`: what
  // the real path of the opened local file must pass (the path check's;
  // none when null).
  YfsxBlockletCacheExecutor(std::shared_ptr<YfsxStsMain> main, std::shared_ptr<YfsxInodeInfo> file,
                            int64_t offset, int64_t length, bool loadMemory,
                            std::function<bool(const std::string&)> admitsOpened = nullptr);
  ~YfsxBlockletCacheExecutor();

  // `ctx` fresh on entry; on return it holds no error when the range was
  // cached and reported, else the failure (nothing reported then, and no
  // blocklet of the range kept).
  void doCache(YcomHandleCtxPtr& ctx);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
