/*
 * Chooses the access key pair for an object-store path from the mount it lies under, or else from
 * the store configuration. The credential function lists the under paths in mount order, so the
 * index that longest returns also selects that mount's keys. longest normalises the path once and
 * has match score each mount against it.
 */
#include "filestore/mount_credentials.h"

#include <algorithm>
#include <cctype>

#include "common/credential_info.h"
#include "filestore/file_store_conf.h"
#include "inode/path.h"
#include "inode/util.h"

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Scheme, host and port of a parsed URL, for equality.
std::string authorityOf(const YfsxPath& url) {
  return lower(url.getScheme()) + "://" + lower(url.getHost()) + ":" +
         std::to_string(url.getPort());
}

}  // namespace

int YfsxMountPrefix::match(const YfsxPath& url, const Components& parts, const std::string& mount,
                           bool resolve) {
  if (mount.empty() || mount.find('\0') != std::string::npos) return -1;
  YfsxPath mountUrl(YdoStrUtil::toPtr(mount));
  // The authority is compared before partsOf, so a mount of another host never causes a lookup on
  // this host's file system.
  if (!mountUrl.isValid() || authorityOf(mountUrl) != authorityOf(url)) return -1;
  auto mountParts = YfsxLocalRoots::partsOf(mountUrl.getRawPath(), resolve);
  if (!mountParts || !YfsxLocalRoots::isPrefix(*mountParts, parts)) return -1;
  // A mount at the root of its authority has 0 components and still matches, which is why a
  // failure is -1.
  return static_cast<int>(mountParts->size());
}

int YfsxMountPrefix::longest(const std::string& path, const std::vector<std::string>& mounts) {
  if (path.empty() || path.find('\0') != std::string::npos) return -1;
  return longest(YfsxPath(YdoStrUtil::toPtr(path)), mounts);
}

int YfsxMountPrefix::longest(const YfsxPath& url, const std::vector<std::string>& mounts) {
  if (!url.isValid()) return -1;
  auto parts = YfsxLocalRoots::normalise(url.getRawPath());
  if (!parts) return -1;
  int best = -1;
  int bestLength = -1;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const int length = match(url, *parts, mounts[i]);
    // Starting from -1 lets a match of length 0 win, and the strict comparison keeps the first of
    // equals: for /a/b/c, mounts /a, /a/b, /a/b score 1, 2, 2 and index 1 is returned.
    if (length > bestLength) {
      best = static_cast<int>(i);
      bestLength = length;
    }
  }
  return best;
}

bool yfsx_mount_or_conf_credential(const std::shared_ptr<YfsxPath>& path,
                                   const YfsxMountKeysList& mounts,
                                   const std::shared_ptr<YfsxFileStoreConf>& conf,
                                   std::shared_ptr<YdoCredentialInfo>& credential,
                                   bool* fromMount) {
  if (fromMount) *fromMount = false;
  if (!path || !path->isValid()) return false;
  std::vector<std::string> underPaths;
  underPaths.reserve(mounts.size());
  for (const auto& mount : mounts) underPaths.push_back(mount.underPath);
  const int chosen = YfsxMountPrefix::longest(*path, underPaths);
  if (chosen >= 0) {
    const auto& keys = mounts[static_cast<size_t>(chosen)];
    // When the deepest mount lacks a key or secret, the configuration is asked next; a shallower
    // mount that has both is not tried.
    if (!YdoStrUtil::isEmpty(keys.accessKey) && !YdoStrUtil::isEmpty(keys.accessSecret)) {
      credential = std::make_shared<YdoCredentialInfo>(keys.accessKey, keys.accessSecret,
                                                       YdoStrUtil::toPtr(""));
      if (fromMount) *fromMount = true;
      return true;
    }
  }
  return YfsxUtil::getCredentialsFromStoreConf(path, credential, conf);
}
