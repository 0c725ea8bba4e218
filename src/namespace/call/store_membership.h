#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/handle_ctx.h"
#include "filestore/store_gate.h"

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
// The gated call that tells whether the local path `local` (absolute, below
// the roots by text) lies below them by real path too, links followed: its
// work writes `*inside`. It starts at the place of the path's text, moves
// where a link on the way leads (YfsxStoreGate::moveTo), and touches only
// the roots it needs (YfsxLocalRoots::contains).
YfsxStoreGate::Call yfsxNsLocalRealPathCall(const std::shared_ptr<YfsxFileStoreManager>& manager,
                                            const YfsxNsOptions& options, const std::string& local,
                                            std::shared_ptr<bool> inside);
// That call for the local path `form` (in its one form), run through the
// gate: true with `inside` telling; false with ctx set (13018 naming the
// place, or the stop code) when the place did not answer.
[[nodiscard]] bool yfsxNsLocalRealPathBelowRoots(YcomHandleCtx& ctx,
                                                 const std::shared_ptr<YfsxFileStoreManager>& manager,
                                                 const YfsxNsOptions& options,
                                                 const std::string& form, bool& inside);
// Whether the real path of an opened local file or directory lies below the
// same roots: what a status read or a listing checks on its descriptor.
std::function<bool(const std::string& realPath)> yfsxNsLocalRealPathCheck(
    const YfsxNsOptions& options);
