// The one check of an under-storage path that both services make before
// they read, list or cache it, or mount it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class YfsxFileStoreConf;
class YfsxPath;

// Whether `path` lies in under-storage that the settings open:
//  - object stores (s3, s3a, nimbo and the data lake, cos, obs): the path
//    names an endpoint, and it is the one configured for its scheme and
//    bucket or on that bucket's endpoint allowlist (signed requests never
//    go to a host a client picks);
//  - hdfs: the authority (with or without its port) is on
//    yelvofsx.hdfs.authority.allowlist or configured as an HA name service;
//  - local: the real path is below one of `localRoots` (YfsxLocalRoots).
// Other kinds are left to their store. On false, `reason` says why.
[[nodiscard]] bool yfsx_path_in_configured_stores(const YfsxPath& path,
                                                  const YfsxFileStoreConf* conf,
                                                  const std::vector<std::string>& localRoots,
                                                  std::string& reason);

// The one form of `path` (YfsxPathForm) in `form` when that form lies in
// the configured stores (above); a bare bucket (an object-store path
// without an endpoint) names no store and passes, since every store access
// refuses it. False with the reason in `reason`; that reason is
// YfsxPathForm::kNotValid for a path that does not resolve, and never
// tells anything about what the path names beyond the settings.
[[nodiscard]] bool yfsx_accept_store_path(std::string_view path, const YfsxFileStoreConf* conf,
                                          const std::vector<std::string>& localRoots,
                                          std::string& form, std::string& reason);

// yfsx_accept_store_path with `inStores` in place of the check of the
// configured stores (one that reads nothing, for a thread that must not
// wait on the under-storage); not called for a bare bucket.
[[nodiscard]] bool yfsx_accept_store_path_with(
    std::string_view path, std::string& form, std::string& reason,
    const std::function<bool(const YfsxPath& parsed, std::string& reason)>& inStores);
