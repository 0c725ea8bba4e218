#include "namespace/call/store_membership.h"

#include "filestore/local_roots.h"
#include "filestore/store_membership.h"
#include "namespace/ns_options.h"

bool yfsxNsPathInConfiguredStores(const YfsxPath& path, const YfsxNsOptions& options,
                                  std::string& reason) {
  return yfsx_path_in_configured_stores(path, options.getFileStoreConf().get(),
                                        options.getLocalRoots(), reason);
}

bool yfsxNsAcceptStorePath(std::string_view path, const YfsxNsOptions& options, std::string& form,
                           std::string& reason) {
  return yfsx_accept_store_path(path, options.getFileStoreConf().get(), options.getLocalRoots(),
                                form, reason);
}

std::function<bool(const std::string& realPath)> yfsxNsLocalRealPathCheck(
    const YfsxNsOptions& options) {
  return [roots = options.getLocalRoots()](const std::string& realPath) {
    return YfsxLocalRoots::contains(roots, realPath);
  };
}
