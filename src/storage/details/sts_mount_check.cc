#include "storage/details/sts_mount_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "common/logging.h"
#include "filestore/file_store_conf.h"
#include "inode/path.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

using Components = std::vector<std::string>;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The components of `path` with "" and "." dropped and ".." resolved;
// nullopt when a ".." climbs above the root.
std::optional<Components> normalise(const std::string& path) {
  Components out;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (part == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    begin = end + 1;
  }
  return out;
}

bool isPrefix(const Components& prefix, const Components& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Scheme, host and port of a parsed URL, for equality.
std::string authorityOf(const YfsxPath& url) {
  return lower(url.getScheme()) + "://" + lower(url.getHost()) + ":" + std::to_string(url.getPort());
}

// With `resolve`, an existing local directory is compared by its real path
// (symbolic links followed); one that does not resolve, lexically.
std::optional<Components> directoryParts(const std::string& path, bool resolve) {
  if (resolve) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) return normalise(real.string());
  }
  return normalise(path);
}

bool underAnyMount(const YfsxPath& url, const Components& parts, const std::vector<std::string>& mounts,
                   bool resolve = false) {
  const std::string authority = authorityOf(url);
  for (const auto& mount : mounts) {
    if (mount.empty() || mount.find('\0') != std::string::npos) continue;
    YfsxPath mountUrl(YdoStrUtil::toPtr(mount));
    if (!mountUrl.isValid() || authorityOf(mountUrl) != authority) continue;
    auto mountParts = directoryParts(mountUrl.getRawPath(), resolve);
    if (mountParts && isPrefix(*mountParts, parts)) return true;
  }
  return false;
}

bool underAnyRoot(const Components& parts, const std::vector<std::string>& roots, bool resolve = false) {
  for (const auto& root : roots) {
    if (root.empty() || root.find('\0') != std::string::npos) continue;
    // Relative roots are taken from the working directory, as the
    // namespace service takes them.
    std::string absolute = root;
    if (root.front() != '/') {
      std::error_code ec;
      absolute = std::filesystem::absolute(root, ec).string();
      if (ec) continue;
    }
    auto rootParts = directoryParts(absolute, resolve);
    if (rootParts && isPrefix(*rootParts, parts)) return true;
  }
  return false;
}

std::vector<std::string> splitRoots(const std::string& text) {
  std::vector<std::string> out;
  auto items = YdoStrUtil::splitString(text, ",");
  if (!items) return out;
  for (const auto& ptr : *items) {
    if (!ptr) continue;
    const std::string& item = *ptr;
    const auto b = item.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    const auto e = item.find_last_not_of(" \t");
    out.push_back(item.substr(b, e - b + 1));
  }
  return out;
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
    roots = splitRoots(options->getFileStoreConf()->getValue(kLocalRootsKey, ""));
  }
  return YfsxStsMountCheck(underPathsOf(root->getMountPointConf()), std::move(roots));
}

bool YfsxStsMountCheck::allows(const std::string& path) const {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  YfsxPath url(YdoStrUtil::toPtr(path));
  if (!url.isValid()) return false;
  auto parts = normalise(url.getRawPath());
  if (!parts) return false;
  if (!underAnyMount(url, *parts, underPaths_)) return false;
  const bool local = url.isLocalPath() || lower(url.getScheme()) == "local";
  if (!local) return true;
  if (!localRoots_.empty() && !underAnyRoot(*parts, localRoots_)) return false;
  // A symbolic link under a mount must not lead out of it: an existing path
  // is checked again by its real path.
  std::error_code ec;
  const auto real = std::filesystem::canonical(url.getRawPath(), ec);
  if (ec) return true;
  auto realParts = normalise(real.string());
  return realParts && underAnyMount(url, *realParts, underPaths_, /*resolve=*/true) &&
         (localRoots_.empty() || underAnyRoot(*realParts, localRoots_, /*resolve=*/true));
}

bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& path) {
  if (path && YfsxStsMountCheck::fromRoot(root).allows(*path)) return true;
  LOG(WARNING) << "Refuse under-storage path " << YdoStrUtil::toPrint(path)
               << ": not under a mount point known to this node";
  return false;
}
