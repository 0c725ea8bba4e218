// Whether an under-storage path that a client names may be read by this
// node. Reads run with the service's own credentials, so a path is accepted
// only when it lies under the under-storage side of a mount point the node
// knows; a path of the local scheme must in addition lie under one of the
// directories of the setting "yelvofsx.local.roots" when it names any
// (comma separated; relative ones taken from the working directory). With
// the setting empty the mounts decide alone: the namespace service checked
// local mounts against its own roots when they were made.
//
// Paths are compared lexically and component-wise: the scheme and the
// authority must be equal (scheme and host ignoring case), then the
// normalised path of the mount must be a component prefix of the normalised
// path asked for. Normalising drops empty and "." components and resolves
// ".."; a ".." that would climb above the root refuses the path, as does a
// NUL byte or a path that does not parse. A local path that exists must in
// addition pass by its real path (symbolic links followed) against the real
// paths of the mounts and roots, so a link under a mount cannot lead out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

class YfsxMountPointletListProto;
class YfsxStsMain;

class YfsxStsMountCheck {
 public:
  static constexpr const char* kLocalRootsKey = "yelvofsx.local.roots";

  // `underPaths`: the under-storage URLs of the mounts. `localRoots`: plain
  // directories for local-scheme paths.
  YfsxStsMountCheck(std::vector<std::string> underPaths, std::vector<std::string> localRoots);

  // The node's current mount points (none before the first connect) and the
  // local roots of its options. A null root accepts nothing.
  static YfsxStsMountCheck fromRoot(const std::shared_ptr<YfsxStsMain>& root);
  // The under-storage side of each mount point of `mountPoints`.
  static std::vector<std::string> underPathsOf(const std::shared_ptr<YfsxMountPointletListProto>& mountPoints);

  [[nodiscard]] bool allows(const std::string& path) const;

 private:
  std::vector<std::string> underPaths_;
  std::vector<std::string> localRoots_;
};

// The path in its one form (YfsxPathForm: no repeated or trailing slash, no
// NUL, bounded names) and fromRoot(root).allows(path); a refusal logs one
// WARNING.
[[nodiscard]] bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root,
                                                const YdoStringPtr& path);
