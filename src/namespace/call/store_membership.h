#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/handle_ctx.h"

class YfsxFileStoreManager;
class YfsxNsOptions;
class YfsxPath;

// yfsx_path_in_configured_stores (filestore/store_membership.h) with the
// settings and local roots of `options` (yelvofsx.local.roots, else
// namespace.mount.local.roots).
[[nodiscard]] bool yfsxNsPathInConfiguredStores(const YfsxPath& path, const YfsxNsOptions& options,
                                               std::string& reason);
// The same touching nothing: a local path is below the roots by text only
// (its real path is for yfsxNsLocalRealPathBelowRoots, through the gate).
[[nodiscard]] bool yfsxNsPathInConfiguredStoresByText(const YfsxPath& path,
                                                     const YfsxNsOptions& options,
                                                     std::string& reason);
// yfsx_accept_store_path with the same settings and roots, by text only
// (yfsxNsPathInConfiguredStoresByText): the one check of every path a call
// or a mount names, made on the thread that took it in. `local` tells
// whether the form is a local path, whose real path is still to be checked
// (yfsxNsLocalRealPathBelowRoots).
[[nodiscard]] bool yfsxNsAcceptStorePathByText(std::string_view path, const YfsxNsOptions& options,
                                               std::string& form, std::string& reason, bool& local);
// The reason a local path below the roots by text is refused by its real
// path (the reason yfsx_path_in_configured_stores gives).
inline constexpr const char* kYfsxNsOutsideLocalRoots = "outside the local roots";
// Whether the local path `form` (in its one form, below the roots by text)
// lies below them by real path too, links followed: a call on the
// under-storage, made through the gate at the path's place. True with
// `inside` telling; false with ctx set (13018 naming the place, or the stop
// code) when the place did not answer.
[[nodiscard]] bool yfsxNsLocalRealPathBelowRoots(YcomHandleCtx& ctx, YfsxFileStoreManager& manager,
                                                 const YfsxNsOptions& options,
                                                 const std::string& form, bool& inside);
// Whether the real path of an opened local file or directory lies below the
// same roots: what a status read or a listing checks on its descriptor.
std::function<bool(const std::string& realPath)> yfsxNsLocalRealPathCheck(
    const YfsxNsOptions& options);
