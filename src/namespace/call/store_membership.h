#pragma once

#include <string>

class YfsxNsOptions;
class YfsxPath;

// Whether `path` lies in under-storage that the settings open, decided
// before any metadata of it is read or written:
//  - object stores (s3, s3a, nimbo and the data lake, cos, obs): the path names an endpoint, and it
//    is the one configured for its scheme and bucket or on that bucket's
//    endpoint allowlist (signed requests never go to a host a client picks);
//  - hdfs: the authority (with or without its port) is on
//    yelvofsx.hdfs.authority.allowlist or configured as an HA name service;
//  - local: the real path is below one of namespace.mount.local.roots.
// Other kinds are left to their store. On false, `reason` says why.
[[nodiscard]] bool yfsxNsPathInConfiguredStores(const YfsxPath& path, const YfsxNsOptions& options,
                                               std::string& reason);
