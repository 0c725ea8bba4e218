#include "storage/details/sts_mount_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/logging.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_roots.h"
#include "filestore/mount_credentials.h"
#include "filestore/store_membership.h"
#include "inode/path.h"
#include "inode/path_form.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

using Components = YfsxLocalRoots::Components;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool underAnyMount(const YfsxPath& url, const Components& parts, const std::vector<std::string>& mounts,
                   bool resolve = false) {
  return std::any_of(mounts.begin(), mounts.end(), [&](const std::string& mount) {
    return YfsxMountPrefix::match(url, parts, mount, resolve) >= 0;
  });
}

}  // namespace

YfsxStsMountCheck::YfsxStsMountCheck(std::vector<std::string> underPaths,
                                     std::vector<std::string> localRoots,
                                     std::shared_ptr<const YfsxFileStoreConf> stores)
    : localRoots_(std::move(localRoots)), stores_(std::move(stores)) {
  if (!stores_) {
    underPaths_ = std::move(underPaths);
    return;
  }
  // A mount is known only while its under path passes the check of every
  // path (one made before that check, or under other settings, is not).
  for (auto& under : underPaths) {
    std::string form;
    if (inStores(under, &form)) {
      underPaths_.push_back(std::move(form));
    } else {
      VLOG(1) << "Ignore mount of under path " << YdoStrUtil::toPrint(YdoStrUtil::toPtr(under))
              << ": not in the configured stores";
    }
  }
}

bool YfsxStsMountCheck::inStores(const std::string& path, std::string* form) const {
  // With no local roots the mounts decide for local paths.
  static const std::vector<std::string> kWholeHost = {"/"};
  std::string out;
  std::string reason;
  const bool ok = yfsx_accept_store_path(
      path, stores_.get(), localRoots_.empty() ? kWholeHost : localRoots_, out, reason);
  if (ok && form) *form = std::move(out);
  return ok;
}

std::vector<std::string> YfsxStsMountCheck::underPathsOf(
    const std::shared_ptr<YfsxMountPointletListProto>& mountPoints) {
  std::vector<std::string> out;
  if (!mountPoints) return out;
  auto list = mountPoints->getMessages();
  if (!list) return out;
  for (const auto& mount : *list) {
    if (!mount) continue;
    if (auto under = mount->getUnderPath(); under && !under->empty()) out.push_back(*under);
  }
  return out;
}

std::vector<std::string> YfsxStsMountCheck::localRootsOf(const std::shared_ptr<YfsxStsMain>& root) {
  auto options = root ? root->getOptions() : nullptr;
  if (!options) return {};
  // The namespace's rule: the shared roots where they name any, else the
  // namespace's own setting, read from the same file.
  auto roots = options->getFileStoreConf()
                   ? YfsxLocalRoots::split(options->getFileStoreConf()->getValue(kLocalRootsKey, ""))
                   : std::vector<std::string>();
  if (roots.empty()) {
    roots = YfsxLocalRoots::split(YdoStrUtil::toStrAllowingEmtpy(
        options->getConfValue(kNamespaceSectionPrefix, "namespace.mount.local.roots", "")));
  }
  return roots;
}

YfsxStsMountCheck YfsxStsMountCheck::fromRoot(const std::shared_ptr<YfsxStsMain>& root) {
  if (!root) return YfsxStsMountCheck({}, {});
  std::vector<std::string> roots = localRootsOf(root);
  auto options = root->getOptions();
  std::shared_ptr<const YfsxFileStoreConf> stores = options && options->getFileStoreConf()
                                                        ? options->getFileStoreConf()
                                                        : std::make_shared<YfsxFileStoreConf>();
  return YfsxStsMountCheck(underPathsOf(root->getMountPointConf()), std::move(roots),
                           std::move(stores));
}

bool YfsxStsMountCheck::allows(const std::string& path) const {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  YfsxPath url(YdoStrUtil::toPtr(path));
  if (!url.isValid()) return false;
  auto parts = YfsxLocalRoots::normalise(url.getRawPath());
  if (!parts) return false;
  if (stores_ && !inStores(path, nullptr)) return false;
  if (!underAnyMount(url, *parts, underPaths_)) return false;
  const bool local = url.isLocalPath() || lower(url.getScheme()) == "local";
  if (!local) return true;
  if (!localRoots_.empty() && !YfsxLocalRoots::underAny(*parts, localRoots_, false)) return false;
  // A symbolic link under a mount must not lead out of it: an existing path
  // is checked again by its real path.
  std::error_code ec;
  const auto real = std::filesystem::canonical(url.getRawPath(), ec);
  if (ec) return true;
  auto realParts = YfsxLocalRoots::normalise(real.string());
  return realParts && underAnyMount(url, *realParts, underPaths_, /*resolve=*/true) &&
         (localRoots_.empty() || YfsxLocalRoots::underAny(*realParts, localRoots_, /*resolve=*/true));
}

bool YfsxStsMountCheck::allowsOpened(const std::string& realPath) const {
  if (realPath.empty() || realPath.front() != '/' || realPath.find('\0') != std::string::npos)
    return false;
  const YfsxPath url(YdoStrUtil::toPtr("local://" + realPath));
  auto parts = YfsxLocalRoots::normalise(realPath);
  return url.isValid() && parts && underAnyMount(url, *parts, underPaths_, /*resolve=*/true) &&
         (localRoots_.empty() || YfsxLocalRoots::underAny(*parts, localRoots_, /*resolve=*/true));
}

bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root,
                                  const YdoStringPtr& path, std::string* formRefusal) {
  // Only the one form the namespace service names entries by.
  std::string reason;
  if (path && !YfsxPathForm::isOneForm(*path, reason)) {
    LOG(WARNING) << "Refuse under-storage path of " << path->size() << " bytes: " << reason;
    if (formRefusal) *formRefusal = YfsxPathForm::refusalMessage(*path, reason);
    return false;
  }
  if (path && YfsxStsMountCheck::fromRoot(root).allows(*path)) return true;
  LOG(WARNING) << "Refuse under-storage path " << YdoStrUtil::toPrint(path)
               << ": not under a mount point known to this node";
  return false;
}

std::function<bool(const std::string& realPath)> yfsx_sts_client_real_path_check(
    const std::shared_ptr<YfsxStsMain>& root) {
  return [check = YfsxStsMountCheck::fromRoot(root)](const std::string& realPath) {
    return check.allowsOpened(realPath);
  };
}

std::function<bool(const std::string& realPath)> yfsx_sts_command_real_path_check(
    const std::shared_ptr<YfsxStsMain>& root) {
  auto roots = YfsxStsMountCheck::localRootsOf(root);
  if (roots.empty()) return nullptr;
  return [roots = std::move(roots)](const std::string& realPath) {
    return YfsxLocalRoots::contains(roots, realPath);
  };
}
