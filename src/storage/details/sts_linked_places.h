// Where local paths that lead elsewhere through symbolic links are read:
// learned from the links a walk of a path met (YfsxLocalRealPath), each
// link by its own path, so that once /data/link (a link to /mnt/h/x) was
// walked, the paths under /data/link go to the place of /mnt/h, not of
// /data, and nothing else under /data does. A link met after another one
// is learned where it lies (below the first one's target), and a path is
// led through each in turn. What a walk passes that is no link (any more)
// is forgotten. Only text is compared. Thread-safe; at most kMaxLinks are
// kept, the oldest go first. While none is kept, nothing takes the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "filestore/local_real_path.h"
#include "filestore/store_places.h"

class YfsxStsLinkedPlaces {
 public:
  static constexpr size_t kMaxLinks = 1024;
  // The place of a URL by its text (YfsxStorePlaces::placeOf).
  using PlaceOf = std::function<YfsxStorePlace(const std::string& url)>;

  // `url` as the learned links lead it (itself when none does, or for a
  // path that is not local).
  std::string realUrlOf(const std::string& url) const;
  YfsxStorePlace placeOf(const std::string& url, const PlaceOf& placeOf) const;
  // Walks the absolute local `path` (a call on the file systems it
  // touches: only inside a marked or gated call), `enter` told before each
  // link is entered (false stops the walk there), and learns what it met.
  // A path the learned links lead elsewhere is claimed where they lead
  // (placeOf), but its first steps are where it lies: `enter` is told
  // `path` itself before the first one (false: nothing is touched, the
  // result is stopped), and where each link leads as the walk meets it.
  YfsxLocalRealPath::Result walk(const std::string& path,
                                 const YfsxLocalRealPath::Enter& enter = nullptr);

 private:
  struct Link {
    std::string to;
    uint64_t serial = 0;
  };
  // Leads `parts` through the learned links; false when none leads them.
  bool leadLocked(std::vector<std::string>& parts) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Forgets the links learned at `path` and at every folder above it.
  void forgetAlongLocked(const std::string& path) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable YcomMutex mu_;
  // A link's normalised path -> the normalised path it leads to.
  std::map<std::string, Link> links_ ABSL_GUARDED_BY(mu_);
  uint64_t serial_ ABSL_GUARDED_BY(mu_) = 0;
  // links_.size(), read without the lock.
  std::atomic<size_t> kept_{0};
};
