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
//
// Real paths. The check resolves only what it needs, each at its own place:
// the path asked for, then the mounts and roots that may hold it (those
// whose text holds the path or its real path first, the others only when
// those do not), their real paths kept a while (YfsxStsRealPaths). So a
// check of a path on one file system never touches another's mount or
// root unless it must; a resolution that does not answer counts as no
// match, and a refusal that one could have turned carries its code.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/handle_ctx.h"
#include "common/str_util.h"
#include "storage/details/sts_real_paths.h"

class YfsxFileStoreConf;
class YfsxMountPointletListProto;
class YfsxPath;
class YfsxStsMain;

class YfsxStsMountCheck {
 public:
  static constexpr const char* kLocalRootsKey = "yelvofsx.local.roots";
  // The namespace's section, whose local roots hold where kLocalRootsKey
  // names none.
  static constexpr const char* kNamespaceSectionPrefix = "yelvofsx-namespace/";

  // How a check finds real paths: `resolve` for the path asked for and for
  // the directories `kept` does not hold (on the calling thread when
  // null); no directory is kept without `kept`.
  struct Resolver {
    YfsxStsRealPaths::Resolve resolve;
    std::shared_ptr<YfsxStsRealPaths> kept;
  };
  // Whether the real path of an opened file may be read; touches nothing.
  using OpenedCheck = std::function<bool(const std::string& realPath)>;

  // `underPaths`: the under-storage URLs of the mounts. `localRoots`: plain
  // directories for local-scheme paths. With `stores`, both the path and the
  // under path of a mount must pass yfsx_accept_store_path with those
  // settings and roots (every local path when there are no roots): a remote
  // one in the configured stores, a local one below the roots by real path.
  YfsxStsMountCheck(std::vector<std::string> underPaths, std::vector<std::string> localRoots,
                    std::shared_ptr<const YfsxFileStoreConf> stores = nullptr,
                    Resolver resolver = {});
  ~YfsxStsMountCheck();
  YfsxStsMountCheck(const YfsxStsMountCheck&);
  YfsxStsMountCheck& operator=(const YfsxStsMountCheck&);

  // The node's current mount points (none before the first connect), the
  // local roots and the store settings of its options, resolving through
  // the root's under-storage gate and keeping directories in its real
  // paths. A null root accepts nothing.
  static YfsxStsMountCheck fromRoot(const std::shared_ptr<YfsxStsMain>& root);
  // The local roots as the namespace takes them from the same file:
  // yelvofsx.local.roots, else namespace.mount.local.roots.
  static std::vector<std::string> localRootsOf(const std::shared_ptr<YfsxStsMain>& root);
  // The under-storage side of each mount point of `mountPoints`.
  static std::vector<std::string> underPathsOf(const std::shared_ptr<YfsxMountPointletListProto>& mountPoints);

  [[nodiscard]] bool allows(const std::string& path) const;
  // The part of allows() that touches nothing: the path's form with store
  // settings, a known mount that holds it by text, the local roots by
  // text. What allows() accepts passes it.
  [[nodiscard]] bool allowsByText(const std::string& path) const;
  // As allows(path); on a refusal a resolution could have turned, ctx
  // holds its failure (13018 naming the place that did not answer). With
  // `opened`, an allowed path also gives the check of what an open of it
  // reaches, against the real paths this check found.
  [[nodiscard]] bool allows(YcomHandleCtx& ctx, const std::string& path,
                            OpenedCheck* opened = nullptr) const;
  // Whether the file opened for a path allows() accepted may be read: its
  // real path `realPath` lies below the real path of a local mount and of a
  // root (when any is named).
  [[nodiscard]] bool allowsOpened(const std::string& realPath) const;

 private:
  struct Mount;
  class Lookup;
  struct ByText;
  friend std::function<bool(const std::string&)> yfsx_sts_command_real_path_check(
      const std::shared_ptr<YfsxStsMain>& root);
  using Components = std::vector<std::string>;

  // allowsByText(path), what it found in `out`.
  bool byText(const std::string& path, ByText* out) const;
  // yfsx_accept_store_path by text: its one form in `form`, and for a local
  // path the path to check below the roots by real path in `local`.
  bool acceptByText(const std::string& path, std::string* form, std::string* local) const;
  // Whether the mount passes the store settings (a local one below the
  // roots by real path too).
  bool known(const Mount& mount, Lookup& lookup) const;
  // Whether `real` lies below the real path of a known local mount of the
  // authority of `url`; `parts` (the path by text) orders the mounts tried.
  bool underRealMount(const YfsxPath& url, const Components& real, const Components& parts,
                      Lookup& lookup) const;
  // Whether `real` lies below the real path of one of `roots`; `parts` (the
  // path by text) orders the roots tried.
  bool underRealRoot(const Components& real, const Components& parts,
                     const std::vector<std::string>& roots, Lookup& lookup) const;
  bool opened(const std::string& realPath, Lookup& lookup) const;
  // Whether the real path of an opened file lies below a local root by
  // text and by the root's real path.
  bool belowRoots(const std::string& realPath) const;
  // The roots local paths pass the store settings below.
  const std::vector<std::string>& storeRoots() const;

  std::vector<Mount> mounts_;
  std::vector<std::string> localRoots_;
  std::shared_ptr<const YfsxFileStoreConf> stores_;
  Resolver resolver_;
};

// What a check of a client's path found.
struct YfsxStsPathCheck {
  bool allowed = false;
  // The path is not in its one form: the message to answer it with
  // (YfsxPathForm::refusalMessage).
  std::string formRefusal;
  // A place the check needed did not answer: 13018 with the gate's message
  // naming it (or the gate's stop code); 0 otherwise.
  int32_t code = 0;
  std::string message;
  // For an allowed path: the check of the real path of what an open of it
  // reaches (touches nothing).
  YfsxStsMountCheck::OpenedCheck opened;
};

// The path in its one form (YfsxPathForm: no repeated or trailing slash, no
// NUL, bounded names) and fromRoot(root).allows(path); a refusal logs one
// WARNING. A local path found inside is admitted in the root's store
// manager (YfsxFileStoreManager::admittedPaths), one found outside is
// forgotten there.
YfsxStsPathCheck yfsx_sts_check_client_path(const std::shared_ptr<YfsxStsMain>& root,
                                            const YdoStringPtr& path);
// yfsx_sts_check_client_path(root, path).allowed; a path not in its one form
// sets `formRefusal` (when given) to the message to answer it with.
[[nodiscard]] bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root,
                                                const YdoStringPtr& path,
                                                std::string* formRefusal = nullptr);

// Whether the local `path` (a URL) was found inside when this service last
// checked it (yfsx_sts_check_client_path): what a read of what the service
// holds answers from while the path's place does not answer.
[[nodiscard]] bool yfsx_sts_path_admitted_before(const std::shared_ptr<YfsxStsMain>& root,
                                                 const YdoStringPtr& path);
// Whether a read of the local `path` (a URL) is served from what this
// service holds alone, with no call of the under-storage: it is in its one
// form and passes the node's mount table by text (fromRoot(root)
// .allowsByText, the checks of every read that touch nothing), it was
// found inside when last checked, and the place it is read at (as the
// learned links lead it, or by its text) is hung in the root's gate now;
// what the gate says of that place in `message`.
[[nodiscard]] bool yfsx_sts_path_held_while_hung(const std::shared_ptr<YfsxStsMain>& root,
                                                 const YdoStringPtr& path, std::string* message);

// What the real path of an opened local file of a namespace command must
// pass, so that what is read is what the node's local roots hold (null, no
// check, when it names none): below a root by text and by the root's real
// path, found on the calling thread (the fill's, in its marked open) and
// kept a while.
std::function<bool(const std::string& realPath)> yfsx_sts_command_real_path_check(
    const std::shared_ptr<YfsxStsMain>& root);
