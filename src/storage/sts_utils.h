// Preparation of an under-storage read for a cache fill.
#pragma once

#include <memory>

#include "common/str_util.h"
#include "filestore/mount_credentials.h"

class YfsxFileStoreOpContext;
class YfsxPath;
class YfsxStsOptions;

struct YfsxStsUtils {
  static constexpr const char* kUserAgentModuleKey = "user-agent-module";
  static constexpr const char* kUserAgentFeaturesKey = "user-agent-features";

  // Parses `path` into `parsed`. For an object-store path, replaces `ctx`
  // with a new context holding the endpoint, the region (when configured),
  // the configured credentials and the user-agent headers; other paths keep
  // the caller's context. Then completes the context from the store
  // settings. The credentials are those of the mount of `mounts` the path
  // lies under when it holds a key pair, else the configured ones. False
  // (one WARNING) for an invalid path, an object-store path without
  // endpoint or without credentials.
  [[nodiscard]] static bool initFileStore(const YdoStringPtr& path,
                                          std::shared_ptr<YfsxPath>& parsed,
                                          std::shared_ptr<YfsxFileStoreOpContext>& ctx,
                                          const std::shared_ptr<YfsxStsOptions>& options,
                                          const YfsxMountKeysList& mounts = {});
};
