#include "storage/details/sts_mount_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/logging.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_roots.h"
#include "filestore/mount_credentials.h"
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

YfsxStsMountCheck::YfsxStsMountCheck(std::vector<std::string> underPaths, std::vector<std::string> localRoots)
    : underPaths_(std::move(underPaths)), localRoots_(std::move(localRoots)) {}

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

YfsxStsMountCheck YfsxStsMountCheck::fromRoot(const std::shared_ptr<YfsxStsMain>& root) {
  if (!root) return YfsxStsMountCheck({}, {});
  std::vector<std::string> roots;
  auto options = root->getOptions();
  if (options && options->getFileStoreConf()) {
    roots = YfsxLocalRoots::split(options->getFileStoreConf()->getValue(kLocalRootsKey, ""));
  }
  return YfsxStsMountCheck(underPathsOf(root->getMountPointConf()), std::move(roots));
}

bool YfsxStsMountCheck::allows(const std::string& path) const {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  YfsxPath url(YdoStrUtil::toPtr(path));
  if (!url.isValid()) return false;
  auto parts = YfsxLocalRoots::normalise(url.getRawPath());
  if (!parts) return false;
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

bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& path) {
  // Only the one form the namespace service names entries by.
  std::string reason;
  if (path && !YfsxPathForm::isOneForm(*path, reason)) {
    LOG(WARNING) << "Refuse under-storage path of " << path->size() << " bytes: " << reason;
    return false;
  }
  if (path && YfsxStsMountCheck::fromRoot(root).allows(*path)) return true;
  LOG(WARNING) << "Refuse under-storage path " << YdoStrUtil::toPrint(path)
               << ": not under a mount point known to this node";
  return false;
}
