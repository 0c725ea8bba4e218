/*
 * Remembers for each path whether it was last found inside, in shards that each have a lock, a map
 * and two lists ordered by age. Every entry point turns the path into a normalised key, picks the
 * shard by its hash and works under that shard's lock alone. Checks and lookups move a path to the
 * new end of the used list, while listings leave it among the listed ones, which are dropped
 * first. The map's keys and iterators point into the list nodes, so nodes are moved by splicing
 * and unmapped before they are destroyed.
 */
#include "filestore/admitted_paths.h"

#include <algorithm>

#include "absl/hash/hash.h"
#include "filestore/local_roots.h"

// The defaults give 1048576 / 16 = 65536 paths a shard. The minimum of one lets a small bound be
// exceeded: 10 over 16 shards keeps up to 16.
YfsxAdmittedPaths::YfsxAdmittedPaths(size_t maxKept, size_t shards)
    : shardCount_(std::max<size_t>(1, shards)),
      maxPerShard_(std::max<size_t>(1, maxKept / shardCount_)),
      shards_(std::make_unique<Shard[]>(shardCount_)) {}

void YfsxAdmittedPaths::setMaxKept(size_t maxKept) {
  // Stored before the shards are trimmed, so a concurrent enter already works with the new bound.
  maxPerShard_ = std::max<size_t>(1, maxKept / shardCount_);
  for (size_t i = 0; i < shardCount_; ++i) {
    YcomMutexLock lock(shards_[i].mu);
    trim(shards_[i], 0);
  }
}

// Returns an empty key for a path that cannot be kept: empty, relative, holding a NUL or refused
// by normalise. "/a/b" is returned as it is, while "/a//b" and "/a/.x" go through normalise.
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
  return shards_[absl::Hash<std::string>()(key) % shardCount_];
}

void YfsxAdmittedPaths::touch(Shard& shard, Order::iterator it) {
  // The source list must be chosen before used is set. Splicing keeps the node, so the map's
  // iterator and key stay valid.
  Order& from = it->used ? shard.used : shard.listed;
  it->used = true;
  shard.used.splice(shard.used.end(), from, it);
}

void YfsxAdmittedPaths::trim(Shard& shard, size_t room) const {
  const size_t bound = maxPerShard_.load();
  while (!shard.byPath.empty() && shard.byPath.size() + room > bound) {
    Order& victims = shard.listed.empty() ? shard.used : shard.listed;
    // The map entry goes first, since its key views the string that pop_front destroys.
    shard.byPath.erase(std::string_view(victims.front().path));
    victims.pop_front();
  }
}

void YfsxAdmittedPaths::enter(const std::string& path, bool inside, Entered how) {
  std::string key = keyOf(path);
  if (key.empty()) return;
  Shard& shard = shardOf(key);
  YcomMutexLock lock(shard.mu);
  if (auto at = shard.byPath.find(key); at != shard.byPath.end()) {
    const Order::iterator it = at->second;
    switch (how) {
      case Entered::kUnlessKnown:
        break;
      case Entered::kListing:
        // Listed again: still the newest of the listed ones unless used.
        it->inside = inside;
        if (!it->used) shard.listed.splice(shard.listed.end(), shard.listed, it);
        return;
      case Entered::kCheck:
        it->inside = inside;
        break;
    }
    touch(shard, it);
    return;
  }
  // Room is made before the insertion, so the new path cannot be its own victim.
  trim(shard, 1);
  Order& order = how == Entered::kListing ? shard.listed : shard.used;
  order.push_back(Kept{std::move(key), inside, how != Entered::kListing});
  const auto it = std::prev(order.end());
  // The key must view the string inside the list node, not the local one, which has been moved
  // from.
  shard.byPath.emplace(std::string_view(it->path), it);
}

void YfsxAdmittedPaths::admit(const std::string& path) { enter(path, true, Entered::kCheck); }

void YfsxAdmittedPaths::admitListed(const std::string& path) {
  enter(path, true, Entered::kListing);
}

void YfsxAdmittedPaths::admitUnlessKnown(const std::string& path) {
  enter(path, true, Entered::kUnlessKnown);
}

void YfsxAdmittedPaths::forget(const std::string& path) { enter(path, false, Entered::kCheck); }

std::optional<bool> YfsxAdmittedPaths::found(const std::string& path) const {
  const std::string key = keyOf(path);
  // A path without a key is answered as outside, not as unknown.
  if (key.empty()) return false;
  Shard& shard = shardOf(key);
  YcomMutexLock lock(shard.mu);
  const auto at = shard.byPath.find(key);
  if (at == shard.byPath.end()) return std::nullopt;
  touch(shard, at->second);
  return at->second->inside;
}

bool YfsxAdmittedPaths::admitted(const std::string& path) const {
  return found(path).value_or(false);
}

size_t YfsxAdmittedPaths::size() const {
  size_t n = 0;
  for (size_t i = 0; i < shardCount_; ++i) {
    YcomMutexLock lock(shards_[i].mu);
    n += shards_[i].byPath.size();
  }
  // Shards are counted one at a time, so the sum may match no single moment while others write.
  return n;
}
