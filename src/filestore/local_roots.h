// Whether a path of the local under-storage lies below one of the
// directories a setting opens to it, as both services decide it.
//
// Paths are compared component by component after normalising: empty and
// "." components are dropped and ".." is resolved; a ".." that climbs above
// the root refuses the path. A path is below its root by text, and also by
// its real path on this host (symbolic links followed, through the part of
// the path that exists) against the real path of the root, so that a link
// inside a root never leads outside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filestore/local_real_path.h"

class YfsxLocalRoots {
 public:
  using Components = std::vector<std::string>;

  YfsxLocalRoots() = delete;

  // The roots of a comma-separated setting, trimmed; empty items dropped.
  static std::vector<std::string> split(const std::string& text);
  // The normalised components of `path`; nullopt when a ".." climbs above
  // the root.
  static std::optional<Components> normalise(const std::string& path);
  // With `resolve`, the components of the real path of `path` (links
  // followed through its existing part); otherwise, or when it does not
  // resolve, those of `path` itself.
  static std::optional<Components> partsOf(const std::string& path, bool resolve);
  static bool isPrefix(const Components& prefix, const Components& path);
  // Whether `parts` lie below one of `roots` (relative roots taken from the
  // working directory; empty ones and ones holding NUL never match), the
  // roots compared by their real paths with `resolve`.
  static bool underAny(const Components& parts, const std::vector<std::string>& roots, bool resolve);
  // Whether the absolute `path` lies below one of `roots` both by text and
  // by real path. False for a relative path, a NUL byte or a ".." above the
  // root. The roots that hold the path by text are resolved first, then
  // those that hold its real path by text, the others last, and only until
  // one holds it: a check never touches a root it does not need. `enter`
  // (YfsxLocalRealPath::resolve) is told before each walk goes where a link
  // leads, before each root is resolved, and with the path's real path once
  // the roots were resolved (the caller goes on there); false from it ends
  // the check (false).
  static bool contains(const std::vector<std::string>& roots, const std::string& path,
                       const YfsxLocalRealPath::Enter& enter = nullptr);
  // The same for a path that is its own real path already (what an opened
  // descriptor's real path reads): only the roots are resolved.
  static bool containsReal(const std::vector<std::string>& roots, const std::string& realPath,
                           const YfsxLocalRealPath::Enter& enter = nullptr);
};
