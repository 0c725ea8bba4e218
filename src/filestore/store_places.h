// Where a call of the under-storage goes: the place whose calls hang
// together when they hang. A local path lies on the file system the mount
// table (/proc/self/mountinfo) names for it: the mount whose mount point is
// the longest component prefix of the path, normalised by text only (a hung
// file system is never touched to find it). A symbolic link counts where it
// lies; callers that resolved a path's real path ask for the place of that.
// Mounts of one device are one place. An object store's path is at its
// endpoint and bucket, an HDFS path at its name service or name node (its
// default port 8020 left out), any other at its store's root
// (scheme://authority); host names ignore case.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"

struct YfsxStorePlace {
  // What tells one place from another.
  std::string key;
  // How messages name it: "the file system at /mnt/data (nfs4 srv:/export)",
  // "s3://bucket.endpoint".
  std::string name;
};

// A host's mount table.
class YfsxMountTable {
 public:
  struct Mount {
    // major:minor of the mounted device.
    std::string device;
    std::string point;
    std::string type;
    std::string source;
    // The mount point's normalised components (none when it does not
    // normalise), and the place of the paths on it.
    std::vector<std::string> parts;
    bool normal = false;
    YfsxStorePlace place;
  };

  // The mounts of mountinfo text, in its order; lines that do not parse are
  // skipped. Escaped bytes of paths (\040 and the like) are decoded.
  static YfsxMountTable parse(std::string_view mountinfo);

  // The mount an absolute path lies on by text (the path normalised: empty
  // and "." components dropped, ".." resolved); the last mounted of those
  // on the longest mount point. Null when none does, or for a path that is
  // not absolute or climbs above the root.
  const Mount* mountOf(const std::string& path) const;
  const std::vector<Mount>& mounts() const { return mounts_; }

 private:
  std::vector<Mount> mounts_;
};

// The place of each under-storage path, from a mount table read again at
// most once a `refresh`. Thread-safe.
class YfsxStorePlaces {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The mount table's text.
  using Reader = std::function<std::string()>;

  // /proc/self/mountinfo's text ("" when it cannot be read).
  static std::string readMountInfo();

  explicit YfsxStorePlaces(Reader reader = readMountInfo,
                           std::chrono::milliseconds refresh = std::chrono::seconds(1),
                           Clock clock = nullptr);

  // The place of `url`; for a local path on no mount of the table, the
  // local file system as one place; for a URL that does not parse, the
  // under-storage as one place.
  YfsxStorePlace placeOf(const std::string& url);

 private:
  const Reader reader_;
  const std::chrono::milliseconds refresh_;
  const Clock clock_;
  YcomMutex mu_;
  // Read under the lock, used outside it.
  std::shared_ptr<const YfsxMountTable> table_ ABSL_GUARDED_BY(mu_);
  bool read_ ABSL_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point readAt_ ABSL_GUARDED_BY(mu_);
};
