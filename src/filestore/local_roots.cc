/*
 * Decides whether an absolute path lies below one of a list of root directories, by text and by
 * real path. Both contains and containsReal end in containsWith and differ only in whether the
 * path itself still has to be walked. There the path is normalised and tested by text, then its
 * real place is settled, and the roots are ranked and walked in turn until one holds it. Nothing
 * is kept between calls, but results depend on the file system, the working directory and the
 * answers of enter.
 */
#include "filestore/local_roots.h"

#include <algorithm>
#include <filesystem>

#include "common/str_util.h"

std::vector<std::string> YfsxLocalRoots::split(const std::string& text) {
  std::vector<std::string> out;
  if (auto items = YdoStrUtil::splitString(text, ",")) {
    for (const auto& item : *items) {
      if (item && !item->empty()) out.push_back(*item);
    }
  }
  return out;
}

std::optional<YfsxLocalRoots::Components> YfsxLocalRoots::normalise(const std::string& path) {
  Components out;
  size_t begin = 0;
  // The bound includes path.size(), so an empty path or a trailing '/' gives one last empty part,
  // which is dropped. For example "/a//b/../c" becomes [a, c], while "a/../.." finds nothing left
  // to pop and is refused.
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

std::optional<YfsxLocalRoots::Components> YfsxLocalRoots::partsOf(const std::string& path, bool resolve) {
  if (resolve) {
    std::error_code ec;
    const auto real = std::filesystem::weakly_canonical(path, ec);
    if (!ec) return normalise(real.string());
  }
  return normalise(path);
}

bool YfsxLocalRoots::isPrefix(const Components& prefix, const Components& path) {
  // The size test must come first, since std::equal reads as many components of path as prefix
  // has. Equal lists match, so a root holds itself, and the empty list of "/" holds every path.
  // [a, b] does not hold [a, bc], because whole components are compared.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

namespace {

// A root as an absolute path (a relative one from the working folder);
// nothing for one that names no path.
std::optional<std::string> absoluteRoot(const std::string& root) {
  if (root.empty() || root.find('\0') != std::string::npos) return std::nullopt;
  if (root.front() == '/') return root;
  std::error_code ec;
  // This only puts the working directory in front; no link is followed and the root need not
  // exist.
  std::string absolute = std::filesystem::absolute(root, ec).string();
  if (ec) return std::nullopt;
  return absolute;
}

}  // namespace

bool YfsxLocalRoots::underAny(const Components& parts, const std::vector<std::string>& roots, bool resolve) {
  for (const auto& root : roots) {
    const auto absolute = absoluteRoot(root);
    if (!absolute) continue;
    auto rootParts = partsOf(*absolute, resolve);
    if (rootParts && isPrefix(*rootParts, parts)) return true;
  }
  return false;
}

namespace {

bool containsWith(const std::vector<std::string>& roots, const std::string& path,
                  const YfsxLocalRealPath::Enter& enter, bool resolvePath);

}  // namespace

bool YfsxLocalRoots::contains(const std::vector<std::string>& roots, const std::string& path,
                              const YfsxLocalRealPath::Enter& enter) {
  return containsWith(roots, path, enter, true);
}

bool YfsxLocalRoots::containsReal(const std::vector<std::string>& roots,
                                  const std::string& realPath,
                                  const YfsxLocalRealPath::Enter& enter) {
  return containsWith(roots, realPath, enter, false);
}

namespace {

using Components = YfsxLocalRoots::Components;

bool containsWith(const std::vector<std::string>& roots, const std::string& path,
                  const YfsxLocalRealPath::Enter& enter, bool resolvePath) {
  using R = YfsxLocalRoots;
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  const auto parts = R::normalise(path);
  // The roots are compared by text alone here, so a path outside all of them is turned away before
  // any link is followed or enter is called.
  if (!parts || !R::underAny(*parts, roots, false)) return false;
  // Shared by every walk below. The flag, not the result of resolve, is what turns a refusal by
  // enter into nullopt.
  bool refused = false;
  const auto walk = [&](const std::string& p) -> std::optional<Components> {
    const auto real = YfsxLocalRealPath::resolve(p, [&](const std::string& next) {
      if (enter && !enter(next)) refused = true;
      return !refused;
    });
    if (refused) return std::nullopt;
    return R::normalise(real.path);
  };
  const auto real = resolvePath ? walk(path) : parts;
  if (!real) return false;
  // Where the walk of the path ended: the call goes back there once a root
  // took it elsewhere (what comes next, a listing or a read, is there).
  std::string realPath;
  for (const auto& p : *real) realPath += "/" + p;
  // A path that normalises to no components is the root itself, and enter must be given "/" rather
  // than an empty string.
  if (realPath.empty()) realPath = "/";
  bool away = false;
  const auto back = [&](bool inside) {
    // Refused only when the path's own place refuses now: what comes next
    // there meets that refusal itself, and the answer here stands.
    if (away && enter) (void)enter(realPath);
    return inside;
  };
  // Each root by text (absolute), in the order it is tried.
  struct Root {
    std::string text;
    Components parts;
    int rank;
  };
  std::vector<Root> ordered;
  for (const auto& root : roots) {
    auto absolute = absoluteRoot(root);
    if (!absolute) continue;
    auto rootParts = R::normalise(*absolute);
    if (!rootParts) continue;
    // With path /data/in/x whose real path is /mnt/x, the roots /other, /mnt, /data get ranks 2,
    // 1, 0 and are tried as /data, /mnt, /other. Rank 2 must still be tried, since such a root may
    // be a link that leads to the real path.
    const int rank = R::isPrefix(*rootParts, *parts) ? 0 : R::isPrefix(*rootParts, *real) ? 1 : 2;
    ordered.push_back({std::move(*absolute), std::move(*rootParts), rank});
  }
  // The sort is stable, so roots of equal rank keep the order the caller gave.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Root& a, const Root& b) { return a.rank < b.rank; });
  for (const auto& root : ordered) {
    // A refusal ends the whole check, even if a later root would have held the path.
    if (enter && !enter(root.text)) return false;
    away = true;
    const auto rootReal = walk(root.text);
    if (!rootReal) return false;
    // Both sides are real paths here: a root /data linking to /mnt/d is compared as [mnt, d] and
    // holds the real path /mnt/d/x.
    if (R::isPrefix(*rootReal, *real)) return back(true);
  }
  return back(false);
}

}  // namespace
