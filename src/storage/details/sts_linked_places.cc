#include "storage/details/sts_linked_places.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/str_util.h"
#include "filestore/local_roots.h"
#include "inode/path.h"

namespace {

using Components = YfsxLocalRoots::Components;

// The normalised components of a local URL; none for any other.
std::optional<Components> localParts(const std::string& url) {
  if (url.empty() || url.find('\0') != std::string::npos) return std::nullopt;
  const YfsxPath parsed(YdoStrUtil::toPtr(url));
  if (!parsed.isValid() || !parsed.isLocalPath()) return std::nullopt;
  return YfsxLocalRoots::normalise(parsed.getRawPath());
}

std::string joined(const Components& parts, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) out += "/" + parts[i];
  return out;
}

}  // namespace

std::string YfsxStsLinkedPlaces::realUrlOf(const std::string& url) const {
  const auto parts = localParts(url);
  if (!parts || parts->empty()) return url;
  YcomMutexLock lock(mu_);
  if (links_.empty()) return url;
  for (size_t n = parts->size(); n > 0; --n) {
    auto it = links_.find(joined(*parts, 0, n));
    if (it == links_.end()) continue;
    const std::string to = it->second.to + joined(*parts, n, parts->size());
    return "local://" + (to.empty() ? std::string("/") : to);
  }
  return url;
}

YfsxStorePlace YfsxStsLinkedPlaces::placeOf(const std::string& url, const PlaceOf& placeOf) const {
  return placeOf(realUrlOf(url));
}

void YfsxStsLinkedPlaces::learn(const std::string& url, const std::string& realPath) {
  const auto parts = localParts(url);
  const auto real = realPath.empty() || realPath.front() != '/'
                        ? std::nullopt
                        : YfsxLocalRoots::normalise(realPath);
  if (!parts || !real) return;
  // What both share at their ends is below the link.
  size_t shared = 0;
  while (shared < parts->size() && shared < real->size() &&
         (*parts)[parts->size() - 1 - shared] == (*real)[real->size() - 1 - shared]) {
    ++shared;
  }
  const std::string from = joined(*parts, 0, parts->size() - shared);
  const std::string to = joined(*real, 0, real->size() - shared);
  YcomMutexLock lock(mu_);
  if (from == to) {
    // No link on the way (any more).
    for (size_t n = parts->size(); n > 0; --n) links_.erase(joined(*parts, 0, n));
    return;
  }
  if (from.empty()) return;
  links_[from] = {to, ++serial_};
  if (links_.size() > kMaxLinks) {
    auto oldest = std::min_element(links_.begin(), links_.end(), [](const auto& a, const auto& b) {
      return a.second.serial < b.second.serial;
    });
    links_.erase(oldest);
  }
}
