/*
 * Rewrites local paths by the symbolic links that earlier walks met, using text alone. walk()
 * fills the map: it resolves a path, forgets what was known along the paths it went, then records
 * the links it found. realUrlOf() and placeOf() only read the map. An atomic copy of the map's
 * size lets callers skip the mutex while nothing is kept.
 */
#include "storage/details/sts_linked_places.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/str_util.h"
#include "filestore/local_roots.h"
#include "inode/path.h"

namespace {

using Components = YfsxLocalRoots::Components;

// The most links one path is led through (the kernel's own limit).
constexpr int kMaxHops = 40;

// The normalised components of a local URL; none for any other.
std::optional<Components> localParts(const std::string& url) {
  if (url.empty() || url.find('\0') != std::string::npos) return std::nullopt;
  const YfsxPath parsed(YdoStrUtil::toPtr(url));
  if (!parsed.isValid() || !parsed.isLocalPath()) return std::nullopt;
  return YfsxLocalRoots::normalise(parsed.getRawPath());
}

std::optional<Components> absoluteParts(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return std::nullopt;
  return YfsxLocalRoots::normalise(path);
}

std::string joined(const Components& parts, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) out += "/" + parts[i];
  return out;
}

}  // namespace

bool YfsxStsLinkedPlaces::leadLocked(Components& parts) const {
  bool led = false;
  // The bound ends links that lead in a circle, such as /a to /b and /b to /a; the path then stays
  // as the last hop left it.
  for (int hop = 0; hop < kMaxHops; ++hop) {
    bool found = false;
    // Longest prefix first. With /a/b leading to /mnt/x, the path /a/b/c is looked up as /a/b/c,
    // then as /a/b, and becomes /mnt/x/c; the next hop starts over from that result.
    for (size_t n = parts.size(); n > 0; --n) {
      auto it = links_.find(joined(parts, 0, n));
      if (it == links_.end()) continue;
      auto to = absoluteParts(it->second.to);
      if (!to) break;
      to->insert(to->end(), parts.begin() + static_cast<ptrdiff_t>(n), parts.end());
      parts = std::move(*to);
      found = true;
      break;
    }
    if (!found) break;
    led = true;
  }
  return led;
}

std::string YfsxStsLinkedPlaces::realUrlOf(const std::string& url) const {
  if (kept_.load(std::memory_order_acquire) == 0) return url;
  auto parts = localParts(url);
  if (!parts || parts->empty()) return url;
  {
    YcomMutexLock lock(mu_);
    if (!leadLocked(*parts)) return url;
  }
  // No components are left when the links lead the whole path to the root.
  const std::string path = joined(*parts, 0, parts->size());
  return "local://" + (path.empty() ? std::string("/") : path);
}

YfsxStorePlace YfsxStsLinkedPlaces::placeOf(const std::string& url, const PlaceOf& placeOf) const {
  return placeOf(realUrlOf(url));
}

void YfsxStsLinkedPlaces::forgetAlongLocked(const std::string& path) {
  const auto parts = absoluteParts(path);
  if (!parts) return;
  // For /a/b/c this erases /a/b/c, /a/b and /a.
  for (size_t n = parts->size(); n > 0; --n) links_.erase(joined(*parts, 0, n));
}

YfsxLocalRealPath::Result YfsxStsLinkedPlaces::walk(const std::string& path,
                                                    const YfsxLocalRealPath::Enter& enter) {
  if (enter && kept_.load(std::memory_order_acquire) > 0) {
    auto parts = absoluteParts(path);
    bool led = false;
    if (parts && !parts->empty()) {
      YcomMutexLock lock(mu_);
      led = leadLocked(*parts);
    }
    // Claimed where the links lead: the walk begins where the path lies.
    if (led && !enter(path)) {
      YfsxLocalRealPath::Result refused;
      refused.path = path;
      refused.stopped = true;
      return refused;
    }
  }
  // The paths the walk went along: the path, then after each link entered
  // where it went on.
  std::vector<std::string> walked{path};
  auto result = YfsxLocalRealPath::resolve(path, [&](const std::string& next) {
    // Noted only once `enter` has allowed it, so that a refused target, which the walk did not go
    // along, is not itself a reason to forget links.
    if (enter && !enter(next)) return false;
    walked.push_back(next);
    return true;
  });
  // Nothing kept to forget, and nothing met to learn.
  if (result.links.empty() && kept_.load(std::memory_order_acquire) == 0) return result;
  YcomMutexLock lock(mu_);
  // Forgetting comes before learning: the links just met lie on these very paths, and the reverse
  // order would erase them again.
  for (const auto& along : walked) forgetAlongLocked(along);
  for (const auto& link : result.links) {
    const auto at = absoluteParts(link.at);
    const auto to = absoluteParts(link.to);
    if (!at || !to || at->empty()) continue;
    const std::string from = joined(*at, 0, at->size());
    const std::string target = to->empty() ? std::string("/") : joined(*to, 0, to->size());
    // A link to itself would use up every hop without moving the path.
    if (from == target) continue;
    // A known link gets a new serial too, so that the one met last counts as the youngest and is
    // dropped last.
    links_[from] = {target, ++serial_};
  }
  while (links_.size() > kMaxLinks) {
    auto oldest = std::min_element(links_.begin(), links_.end(), [](const auto& a, const auto& b) {
      return a.second.serial < b.second.serial;
    });
    links_.erase(oldest);
  }
  // Stored while the mutex is still held, so that the copy follows the map's changes in their
  // order.
  kept_.store(links_.size(), std::memory_order_release);
  return result;
}
