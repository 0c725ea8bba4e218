// Under-storage credentials taken from the mount table, shared by both
// services.
//
// A path lies under a mount when both have the same scheme and authority
// (scheme and host compared ignoring case, ports equal) and the normalised
// path of the mount is a component prefix of the normalised path asked for
// (empty and "." components dropped, ".." resolved; a ".." above the root
// matches nothing). Of the mounts a path lies under, the one with the most
// path components wins; among equals the first listed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "filestore/local_roots.h"

class YdoCredentialInfo;
class YfsxFileStoreConf;
class YfsxPath;

// The under path of one mount and its access key pair (either may be null).
struct YfsxMountKeys {
  std::string underPath;
  YdoStringPtr accessKey;
  YdoStringPtr accessSecret;
};
using YfsxMountKeysList = std::vector<YfsxMountKeys>;

class YfsxMountPrefix {
 public:
  using Components = YfsxLocalRoots::Components;

  YfsxMountPrefix() = delete;

  // The number of path components of `mount` when `url` (whose normalised
  // path is `parts`) lies under it, else -1. With `resolve` the mount is
  // compared by its real path on this host.
  static int match(const YfsxPath& url, const Components& parts, const std::string& mount,
                   bool resolve = false);
  // The index in `mounts` of the mount `path` lies under with the most
  // components; -1 for none, or for a path that does not parse.
  static int longest(const std::string& path, const std::vector<std::string>& mounts);
  static int longest(const YfsxPath& url, const std::vector<std::string>& mounts);
};

// The credential for an object-store `path`: the static key pair of the
// mount of `mounts` it lies under with the most components, when that mount
// holds both a non-empty key and secret; otherwise the configuration's
// (YfsxUtil::getCredentialsFromStoreConf). `fromMount` (when given) tells
// which one was taken. False, credential untouched, when neither gives one.
[[nodiscard]] bool yfsx_mount_or_conf_credential(const std::shared_ptr<YfsxPath>& path,
                                                 const YfsxMountKeysList& mounts,
                                                 const std::shared_ptr<YfsxFileStoreConf>& conf,
                                                 std::shared_ptr<YdoCredentialInfo>& credential,
                                                 bool* fromMount = nullptr);
