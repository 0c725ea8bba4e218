// Local paths whose real paths were last found inside the local roots (or
// the mounts a check allows): what a path check answers from while the
// path's place does not answer, so that a loaded file is still served
// without the under-storage. Kept by normalised absolute path; a path
// later found outside, or gone, is forgotten. At most `maxKept` are kept
// (arbitrary ones go first past that). Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"

class YfsxAdmittedPaths {
 public:
  static constexpr size_t kMaxKept = 1 << 20;

  explicit YfsxAdmittedPaths(size_t maxKept = kMaxKept);

  // `path` (absolute) was found inside just now.
  void admit(const std::string& path);
  // `path` was found outside, or is gone.
  void forget(const std::string& path);
  // Whether `path` was found inside when last checked.
  bool admitted(const std::string& path) const;

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable YcomMutex mu;
    absl::flat_hash_set<std::string> paths ABSL_GUARDED_BY(mu);
  };
  Shard& shardOf(const std::string& key) const;
  static std::string keyOf(const std::string& path);

  const size_t maxPerShard_;
  mutable std::array<Shard, kShards> shards_;
};
