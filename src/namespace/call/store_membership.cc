#include "namespace/call/store_membership.h"

#include <memory>
#include <optional>
#include <vector>

#include "filestore/file_store_manager.h"
#include "filestore/local_roots.h"
#include "filestore/store_membership.h"
#include "inode/path.h"
#include "inode/path_form.h"
#include "namespace/ns_options.h"

bool yfsxNsPathInConfiguredStores(const YfsxPath& path, const YfsxNsOptions& options,
                                  std::string& reason) {
  return yfsx_path_in_configured_stores(path, options.getFileStoreConf().get(),
                                        options.getLocalRoots(), reason);
}

bool yfsxNsPathInConfiguredStoresByText(const YfsxPath& path, const YfsxNsOptions& options,
                                        std::string& reason) {
  if (!path.isLocalPath()) return yfsxNsPathInConfiguredStores(path, options, reason);
  const std::string local = path.getPath();
  const auto parts = local.empty() || local.front() != '/' || local.find('\0') != std::string::npos
                         ? std::nullopt
                         : YfsxLocalRoots::normalise(local);
  if (parts && YfsxLocalRoots::underAny(*parts, options.getLocalRoots(), false)) return true;
  reason = kYfsxNsOutsideLocalRoots;
  return false;
}

bool yfsxNsAcceptStorePathByText(std::string_view path, const YfsxNsOptions& options,
                                 std::string& form, std::string& reason, bool& local) {
  local = false;
  return yfsx_accept_store_path_with(
      path, form, reason, [&](const YfsxPath& parsed, std::string& why) {
        if (!yfsxNsPathInConfiguredStoresByText(parsed, options, why)) return false;
        local = parsed.isLocalPath();
        return true;
      });
}

YfsxStoreGate::Call yfsxNsLocalRealPathCall(const std::shared_ptr<YfsxFileStoreManager>& manager,
                                            const YfsxNsOptions& options, const std::string& local,
                                            std::shared_ptr<bool> inside) {
  const std::string url = "local://" + local;
  YfsxStoreGate::Call call;
  call.place = manager->placeOf(url);
  call.what = "Path check of " + url;
  call.work = [inside = std::move(inside), local, manager, roots = options.getLocalRoots()] {
    *inside = YfsxLocalRoots::contains(roots, local, manager->movesCall());
  };
  return call;
}

bool yfsxNsLocalRealPathBelowRoots(YcomHandleCtx& ctx,
                                   const std::shared_ptr<YfsxFileStoreManager>& manager,
                                   const YfsxNsOptions& options, const std::string& form,
                                   bool& inside) {
  inside = false;
  auto below = std::make_shared<bool>(false);
  const std::string local = YfsxPath(std::make_shared<std::string>(form)).getPath();
  if (!manager->gate()->run(ctx, yfsxNsLocalRealPathCall(manager, options, local, below))) {
    return false;
  }
  inside = *below;
  if (inside) {
    manager->admittedPaths().admit(local);
  } else {
    manager->admittedPaths().forget(local);
  }
  return true;
}

std::function<bool(const std::string& realPath)> yfsxNsLocalRealPathCheck(
    const YfsxNsOptions& options) {
  // A descriptor's real path is resolved already: only the roots are.
  return [roots = options.getLocalRoots()](const std::string& realPath) {
    return YfsxLocalRoots::containsReal(roots, realPath);
  };
}
