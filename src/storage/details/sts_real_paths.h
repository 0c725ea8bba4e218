// Real paths of local directories (the mounts' under paths and the local
// roots) as the path checks compare against them. Each is found by the
// caller's Resolve (through the under-storage gate, at the directory's own
// place) and kept for a short while, so that a check touches only the
// directories it needs, and those at most once per `keepFor`; a resolution
// that did not answer is not kept. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "filestore/store_places.h"

class YfsxFileStoreManager;
class YfsxStsLinkedPlaces;

class YfsxStsRealPaths {
 public:
  // A local path's real path: symbolic links followed through its
  // existing part (its text when nothing resolves), and whether all of it
  // exists.
  struct Real {
    std::string path;
    bool exists = false;
  };
  // Finds the real path of an absolute local path; false, ctx set, when it
  // cannot (its place did not answer, or the service stops).
  using Resolve = std::function<bool(YcomHandleCtx& ctx, const std::string& path, Real* real)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kKeepFor{2};
  // At most this many directories are kept; older ones go first.
  static constexpr size_t kMaxKept = 1024;

  // On the calling thread.
  static bool resolveHere(YcomHandleCtx& ctx, const std::string& path, Real* real);
  // The place of a URL (YfsxStorePlaces::placeOf).
  using PlaceOf = std::function<YfsxStorePlace(const std::string& url)>;
  // Through `manager`'s gate at the path's place ("Real path of
  // local://<path>"), as `linked` leads it when given; on the calling
  // thread without a manager. `placeOf`: the places of paths (the
  // manager's when null); a call given up goes on with it alone, so it
  // must own what it uses. Such a call never keeps the manager: once that
  // is gone, its walk ends.
  static Resolve throughGate(std::shared_ptr<YfsxFileStoreManager> manager,
                             std::shared_ptr<YfsxStsLinkedPlaces> linked = nullptr,
                             PlaceOf placeOf = nullptr);

  explicit YfsxStsRealPaths(std::chrono::milliseconds keepFor = kKeepFor, Clock clock = nullptr);

  // The real path of the directory `dir`: as kept from a resolution within
  // `keepFor`, else found by `resolve` now (and kept). False, ctx set, when
  // `resolve` could not tell.
  [[nodiscard]] bool dirOf(YcomHandleCtx& ctx, const std::string& dir, const Resolve& resolve,
                           std::string* real);
  // As kept only; false when nothing is kept for `dir` within `keepFor`.
  [[nodiscard]] bool keptDirOf(const std::string& dir, std::string* real) const;

 private:
  struct Kept {
    std::string real;
    std::chrono::steady_clock::time_point at;
  };
  std::chrono::steady_clock::time_point now() const;

  const std::chrono::milliseconds keepFor_;
  const Clock clock_;
  mutable YcomMutex mu_;
  std::map<std::string, Kept> kept_ ABSL_GUARDED_BY(mu_);
};
