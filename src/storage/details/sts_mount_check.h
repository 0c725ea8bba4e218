// Whether an under-storage path that a client names may be read by this
// node. Reads run with the service's own credentials, so a path is accepted
// only when it lies under the under-storage side of a mount point the node
// knows; a path of the local scheme must in addition lie under one of the
// directories of the setting "yelvofsx.local.roots" when it names any
// (comma separated; relative ones taken from the working directory). With
// the setting empty the mounts decide alone: the namespace service checked
// local mounts against its own roots when they were made. Both the path and
// the under path of the mount pass the check the namespace service makes of
// every path (yfsx_accept_store_path): the one form (lower-case scheme, no
// host in a local path), a remote store named by the settings (endpoint or
// its allowlist, HDFS authority allowlist or HA name service), a local path
// below the roots by real path; a mount that fails it is ignored.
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

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

class YfsxFileStoreConf;
class YfsxMountPointletListProto;
class YfsxStsMain;

class YfsxStsMountCheck {
 public:
  static constexpr const char* kLocalRootsKey = "yelvofsx.local.roots";
  // The namespace's section, whose local roots hold where kLocalRootsKey
  // names none.
  static constexpr const char* kNamespaceSectionPrefix = "yelvofsx-namespace/";

  // `underPaths`: the under-storage URLs of the mounts. `localRoots`: plain
  // directories for local-scheme paths. With `stores`, both the path and the
  // under path of a mount must pass yfsx_accept_store_path with those
  // settings and roots (every local path when there are no roots): a remote
  // one in the configured stores, a local one below the roots by real path.
  YfsxStsMountCheck(std::vector<std::string> underPaths, std::vector<std::string> localRoots,
                    std::shared_ptr<const YfsxFileStoreConf> stores = nullptr);

  // The node's current mount points (none before the first connect), the
  // local roots and the store settings of its options. A null root accepts
  // nothing.
  static YfsxStsMountCheck fromRoot(const std::shared_ptr<YfsxStsMain>& root);
  // The local roots as the namespace takes them from the same file:
  // yelvofsx.local.roots, else namespace.mount.local.roots.
  static std::vector<std::string> localRootsOf(const std::shared_ptr<YfsxStsMain>& root);
  // The under-storage side of each mount point of `mountPoints`.
  static std::vector<std::string> underPathsOf(const std::shared_ptr<YfsxMountPointletListProto>& mountPoints);

  [[nodiscard]] bool allows(const std::string& path) const;
  // Whether the file opened for a path allows() accepted may be read: its
  // real path `realPath` lies below the real path of a local mount and of a
  // root (when any is named).
  [[nodiscard]] bool allowsOpened(const std::string& realPath) const;

 private:
  // Whether `path` passes the store settings; its one form in `form`.
  bool inStores(const std::string& path, std::string* form) const;

  std::vector<std::string> underPaths_;
  std::vector<std::string> localRoots_;
  std::shared_ptr<const YfsxFileStoreConf> stores_;
};

// The path in its one form (YfsxPathForm: no repeated or trailing slash, no
// NUL, bounded names) and fromRoot(root).allows(path); a refusal logs one
// WARNING. A path not in its one form sets `formRefusal` (when given) to the
// message to answer it with (YfsxPathForm::refusalMessage).
[[nodiscard]] bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root,
                                                const YdoStringPtr& path,
                                                std::string* formRefusal = nullptr);

// What the real path of an opened local file must pass, so that what is read
// is what was checked when the call came (a link swapped in later does not
// count): for a client's path (yfsx_sts_client_path_allowed), the same
// check of that real path; for a namespace command, the node's local roots
// (null, no check, when it names none).
std::function<bool(const std::string& realPath)> yfsx_sts_client_real_path_check(
    const std::shared_ptr<YfsxStsMain>& root);
std::function<bool(const std::string& realPath)> yfsx_sts_command_real_path_check(
    const std::shared_ptr<YfsxStsMain>& root);
