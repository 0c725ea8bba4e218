#pragma once

#include <functional>
#include <string>
#include <string_view>

class YfsxNsOptions;
class YfsxPath;

// yfsx_path_in_configured_stores (filestore/store_membership.h) with the
// settings and local roots of `options` (yelvofsx.local.roots, else
// namespace.mount.local.roots).
[[nodiscard]] bool yfsxNsPathInConfiguredStores(const YfsxPath& path, const YfsxNsOptions& options,
                                               std::string& reason);
// yfsx_accept_store_path with the same settings and roots: the one check of
// every path a call or a mount names.
[[nodiscard]] bool yfsxNsAcceptStorePath(std::string_view path, const YfsxNsOptions& options,
                                         std::string& form, std::string& reason);
// Whether the real path of an opened local file or directory lies below the
// same roots: what a status read or a listing checks on its descriptor.
std::function<bool(const std::string& realPath)> yfsxNsLocalRealPathCheck(
    const YfsxNsOptions& options);
