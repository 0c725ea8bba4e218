// The real path of a local path (symbolic links followed through its
// existing part, as realpath(3) and std::filesystem::weakly_canonical find
// it), walked one component at a time so that the file system each step
// touches is known before it is touched: a link that leads into another
// file system (a mount that may hang) is seen before the walk enters it.
//
//   auto real = YfsxLocalRealPath::resolve("/data/lnk/f", [](const std::string& next) {
//     return YfsxStoreGate::moveTo(places.placeOf("local://" + next));
//   });
//
// A call on the file system each step, on the calling thread (inside a
// gated call).
#pragma once

#include <functional>
#include <string>
#include <vector>

class YfsxLocalRealPath {
 public:
  struct Link {
    // Where the link lies (its real path) and what its target names,
    // resolved against the folder it lies in (by text: "." and ".."
    // resolved, links in it not yet followed).
    std::string at;
    std::string to;
  };
  struct Result {
    // The real path: absolute, normalised, the part that does not exist
    // (from the first component not found on) appended by text.
    std::string path;
    // Whether all of it exists.
    bool exists = false;
    // The walk ended before its end: `enter` refused (path holds what was
    // resolved so far), or a link loop, a component that is not a folder,
    // or a folder that cannot be searched (path holds the text).
    bool stopped = false;
    // The links followed, in order.
    std::vector<Link> links;
  };
  // Called with the path the walk goes on to (a link's target, the rest of
  // the path appended) before it touches anything there; false stops the
  // walk. Null: none.
  using Enter = std::function<bool(const std::string& next)>;

  YfsxLocalRealPath() = delete;

  // The real path of the absolute `path` (a relative one is taken from the
  // working directory; empty or holding NUL: stopped, the text kept).
  static Result resolve(const std::string& path, const Enter& enter = nullptr);
};
