/*
 * Places container files in a two-level directory tree and builds a data directory's volume, which
 * callers receive only once its init has succeeded.
 */
#include "cachestore/storage_volume.h"

#include <strings.h>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/disk_volume.h"
#include "cachestore/details/simulated_volume.h"

YdoStringPtr YfsxPathRule::getContainerPath(const YdoStringPtr& dataDir, int64_t containerId) {
  if (!dataDir) return nullptr;
  // Id 1000 gives /subdir8/subdir31/cntr_1000; ids 1024 apart share a directory.
  return YdoStrUtil::toPtr(*dataDir + "/subdir" + std::to_string(containerId % 32) + "/subdir" +
                           std::to_string((containerId / 32) % 32) + "/" + CONTAINER_FILE_PREFIX +
                           std::to_string(containerId));
}

std::shared_ptr<YfsxStorageVolume> createStorageVolume(YcomHandleCtxPtr& ctx, const YdoStringPtr& dataDir,
                                                       const YdoStringPtr& volumeType) {
  if (!dataDir || dataDir->empty()) {
    ctx->setErr(ycs::kErrEmptyPath, "path is empty.");
    return nullptr;
  }
  // "/data//" becomes "/data", while a lone "/" is kept so the root never turns into an empty
  // path.
  std::string dir = *dataDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::shared_ptr<YfsxStorageVolume> volume;
  // A null type skips the comparison and gets the disk volume.
  if (volumeType && strcasecmp(volumeType->c_str(), "simulated") == 0) {
    volume = std::make_shared<YfsxSimulatedStorageVolume>(YdoStrUtil::toPtr(dir));
  } else {
    volume = std::make_shared<YfsxDiskStorageVolume>(YdoStrUtil::toPtr(dir));
  }
  volume->init(ctx);
  // The half-built volume is released here.
  if (ctx->hasErr()) return nullptr;
  return volume;
}
