// Process-wide registry of storage volumes: one volume per data directory
// (trailing slashes removed), built and initialised once and handed to
// every later request for the same directory and type.
#pragma once

#include <memory>

#include "cachestore/storage_volume.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

class YfsxStorageVolumeManager {
 public:
  YfsxStorageVolumeManager() = delete;

  // The registered volume when its type equals `volumeType` ignoring case;
  // otherwise a new one ("simulated" or disk), registered in place of the
  // old only when its init succeeds. Null with the error in ctx: 14112
  // "dataDir cannot be empty." or the volume's init error.
  static std::shared_ptr<YfsxStorageVolume> create(YcomHandleCtxPtr& ctx, const YdoStringPtr& dataDir,
                                                   const YdoStringPtr& volumeType);
};
