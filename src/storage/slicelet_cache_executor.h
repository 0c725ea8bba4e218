// Brings one byte range of one under-storage file into the slicelet cache:
// a range the cache already holds (same path, ETag, offset and length) is
// left alone; otherwise the range is read in one positional read (through
// the under-storage gate) and stored. Nothing is reported to the namespace
// service. Created per task, used for one doCache by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handle_ctx.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}
class YcsCacheStore;
class YfsxInodeInfo;
class YfsxStsMain;
class YfsxStsOptions;

class YfsxSliceletCacheExecutor {
 public:
  // `file`: its name is the full under-storage path, its ETag part of the
  // slicelet's key. `admitsOpened`: what the real path of an opened local
  // file must pass (the path check's; none when null).
  YfsxSliceletCacheExecutor(std::shared_ptr<YfsxStsMain> main, std::shared_ptr<YfsxInodeInfo> file,
                            int64_t offset, int64_t length,
                            std::function<bool(const std::string&)> admitsOpened = nullptr);

  // No error in ctx when the range is cached (or already was). A range
  // with a negative bound or longer than the slicelet read limit fails
  // 13005 without any read; a missing cache store fails 13005.
  void doCache(YcomHandleCtxPtr& ctx);
  // 0, or -1 with the failure in ctx.
  [[nodiscard]] int32_t readFromStore(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, int64_t offset,
                                      int64_t length, std::shared_ptr<yrpc::IOBuf>& buffer);

 private:
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxStsOptions> options_;
  std::shared_ptr<YcsCacheStore> cacheStore_;
  std::shared_ptr<YfsxInodeInfo> file_;
  int64_t offset_;
  int64_t length_;
  std::function<bool(const std::string&)> admitsOpened_;
};
