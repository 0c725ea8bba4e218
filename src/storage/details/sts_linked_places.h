// Where local paths that lead elsewhere through a symbolic link are read:
// learned from the real paths of the files opened, so that once a file
// under /data/link (a link to /mnt/h/x) was opened as /mnt/h/x/f, the
// paths under /data/link go to the place of /mnt/h, not of /data. Only
// text is compared; a link changed later is learned again at the next
// open. Thread-safe; at most kMaxLinks are kept, the oldest go first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "filestore/store_places.h"

class YfsxStsLinkedPlaces {
 public:
  static constexpr size_t kMaxLinks = 1024;
  // The place of a URL by its text (YfsxStorePlaces::placeOf).
  using PlaceOf = std::function<YfsxStorePlace(const std::string& url)>;

  // `url` as a learned link leads it (itself when none does, or for a path
  // that is not local).
  std::string realUrlOf(const std::string& url) const;
  YfsxStorePlace placeOf(const std::string& url, const PlaceOf& placeOf) const;
  // The local `url` was opened as `realPath`: the part of the path before
  // what both share at their ends leads to the part of the real path
  // before it.
  void learn(const std::string& url, const std::string& realPath);

 private:
  struct Link {
    std::string to;
    uint64_t serial = 0;
  };
  mutable YcomMutex mu_;
  // Normalised local path prefix -> the real path prefix it leads to.
  std::map<std::string, Link> links_ ABSL_GUARDED_BY(mu_);
  uint64_t serial_ ABSL_GUARDED_BY(mu_) = 0;
};
