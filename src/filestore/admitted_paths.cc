#include "filestore/admitted_paths.h"

#include <algorithm>

#include "absl/hash/hash.h"
#include "filestore/local_roots.h"

YfsxAdmittedPaths::YfsxAdmittedPaths(size_t maxKept)
    : maxPerShard_(std::max<size_t>(1, maxKept / kShards)) {}

std::string YfsxAdmittedPaths::keyOf(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
  // A normalised path (as every caller has) is its own key.
  if (path.find("//") == std::string::npos && path.find("/.") == std::string::npos &&
      (path.size() == 1 || path.back() != '/')) {
    return path;
  }
  const auto parts = YfsxLocalRoots::normalise(path);
  if (!parts) return {};
  std::string key;
  for (const auto& p : *parts) key += "/" + p;
  return key.empty() ? "/" : key;
}

YfsxAdmittedPaths::Shard& YfsxAdmittedPaths::shardOf(const std::string& key) const {
  return shards_[absl::Hash<std::string>()(key) % kShards];
}

void YfsxAdmittedPaths::admit(const std::string& path) {
  const std::string key = keyOf(path);
  if (key.empty()) return;
  Shard& shard = shardOf(key);
  YcomMutexLock lock(shard.mu);
  if (shard.paths.contains(key)) return;
  if (shard.paths.size() >= maxPerShard_) {
    // Half goes, whichever comes first.
    size_t drop = shard.paths.size() / 2;
    for (auto it = shard.paths.begin(); it != shard.paths.end() && drop > 0; --drop) {
      shard.paths.erase(it++);
    }
  }
  shard.paths.insert(key);
}

void YfsxAdmittedPaths::forget(const std::string& path) {
  const std::string key = keyOf(path);
  if (key.empty()) return;
  Shard& shard = shardOf(key);
  YcomMutexLock lock(shard.mu);
  shard.paths.erase(key);
}

bool YfsxAdmittedPaths::admitted(const std::string& path) const {
  const std::string key = keyOf(path);
  if (key.empty()) return false;
  Shard& shard = shardOf(key);
  YcomMutexLock lock(shard.mu);
  return shard.paths.contains(key);
}
