// Local paths whose real paths were last found inside the local roots (or
// the mounts a check allows): what a path check answers from while the
// path's place does not answer, so that a loaded file is still served
// without the under-storage. Kept by normalised absolute path. A path
// later found outside, or gone, is kept as such (so that nothing else the
// caller knows of it takes it inside again) until a check finds it inside.
//
// At most `maxKept` paths are kept. Past that, the path entered longest
// ago by a listing alone goes first; only when no such path is left does
// the one least lately checked or asked about go. So the paths that checks
// and calls use stay while listings of large trees come and go.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"

class YfsxAdmittedPaths {
 public:
  // yelvofsx.ufs.admitted.paths.max as shipped.
  static constexpr size_t kMaxKept = 1 << 20;
  static constexpr size_t kShards = 16;

  // `shards` (at least 1) split the paths and the bound, each with a lock
  // of its own.
  explicit YfsxAdmittedPaths(size_t maxKept = kMaxKept, size_t shards = kShards);

  // The bound from now on (at least one path a shard); what is past it
  // goes at once.
  void setMaxKept(size_t maxKept);

  // `path` (absolute) was found inside by a check just now.
  void admit(const std::string& path);
  // `path` was found inside by a listing of its folder just now.
  void admitListed(const std::string& path);
  // `path` is inside by what the caller keeps of it (an entry made when it
  // was checked): kept as found inside unless a check has told of it
  // since it was last looked up. Counts as a use.
  void admitUnlessKnown(const std::string& path);
  // `path` was found outside, or is gone.
  void forget(const std::string& path);

  // Whether `path` was found inside when last checked. Counts as a use.
  bool admitted(const std::string& path) const;
  // What was found of `path` when last checked: true inside, false
  // outside or gone, nothing when it is not kept. Counts as a use.
  std::optional<bool> found(const std::string& path) const;

  // How many paths are kept (found inside or not).
  size_t size() const;

 private:
  struct Kept {
    std::string path;
    bool inside = false;
    // In `used` (a check or a call asked of it), else in `listed`.
    bool used = false;
  };
  using Order = std::list<Kept>;
  struct Shard {
    mutable YcomMutex mu;
    // Oldest first; keys view the paths these lists hold.
    Order listed ABSL_GUARDED_BY(mu);
    Order used ABSL_GUARDED_BY(mu);
    absl::flat_hash_map<std::string_view, Order::iterator> byPath ABSL_GUARDED_BY(mu);
  };
  enum class Entered { kCheck, kListing, kUnlessKnown };

  Shard& shardOf(const std::string& key) const;
  static std::string keyOf(const std::string& path);
  void enter(const std::string& path, bool inside, Entered how);
  // Moves `it` to the newest end of the used ones.
  static void touch(Shard& shard, Order::iterator it) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard.mu);
  // Lets paths go until `room` more fit.
  void trim(Shard& shard, size_t room) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard.mu);

  const size_t shardCount_;
  std::atomic<size_t> maxPerShard_;
  std::unique_ptr<Shard[]> shards_;
};
