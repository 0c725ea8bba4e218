/*
 * Keeps one shared lock object per path prefix and counts the guards that refer to it. A caller
 * builds the prefixes once, passes them to `reference`, locks the returned objects itself, and
 * later hands the same prefixes and that list to `dereference`, which pairs them by index. Only
 * shard mutexes are taken here, one at a time, so the order of prefixes cannot make two callers
 * deadlock on the table.
 */
#include "namespace/filelet/details/path_lock_table.h"

#include "absl/hash/hash.h"
#include "common/logging.h"

std::vector<std::string> YfsxNsPathLockTable::prefixesOf(const YdoStringList& components) {
  std::vector<std::string> prefixes;
  prefixes.reserve(components.size());
  std::string prefix;
  for (const auto& c : components) {
    prefix.append("/").append(YdoStrUtil::toCStr(c));
    prefixes.push_back(prefix);
  }
  return prefixes;
}

YfsxNsPathLockTable::Shard& YfsxNsPathLockTable::shardOf(const std::string& prefix) const {
  return shards_[absl::Hash<std::string>{}(prefix) % kShards];
}

YfsxNsInodeLockList YfsxNsPathLockTable::reference(const std::vector<std::string>& prefixes,
                                                   const YdoStringList& components, size_t last) {
  YfsxNsInodeLockList locks;
  for (size_t i = 0; i <= last && i < prefixes.size(); ++i) {
    Shard& shard = shardOf(prefixes[i]);
    YcomMutexLock l(shard.mu);
    auto& slot = shard.table[prefixes[i]];
    if (!slot) {
      VLOG(99) << "make YfsxNsInodeLock path " << YdoStrUtil::toPrint(components[i]);
      slot = std::make_shared<YfsxNsInodeLock>(components[i], options_);
    }
    // The count rises while the shard mutex is still held. Otherwise a concurrent `dereference`
    // could bring it to 0 and erase the entry between the look-up and this line.
    slot->reference();
    locks.push_back(slot);
  }
  return locks;
}

void YfsxNsPathLockTable::dereference(const std::vector<std::string>& prefixes, const YfsxNsInodeLockList& locks) {
  for (size_t i = 0; i < prefixes.size() && i < locks.size(); ++i) {
    Shard& shard = shardOf(prefixes[i]);
    YcomMutexLock l(shard.mu);
    // The decrement comes before the look-up, so a lock that `clear` has detached still loses its
    // reference. With two guards on a prefix, the first release goes from 2 to 1 and keeps the
    // entry.
    const bool unused = locks[i]->dereference() == 0;
    auto it = shard.table.find(prefixes[i]);
    if (it == shard.table.end() || it->second != locks[i]) {
      // Detached by a transition to active: nothing of ours in the table.
      LOG(WARNING) << "Cannot find path " << prefixes[i];
      continue;
    }
    if (unused) {
      VLOG(99) << "Erase lock path " << prefixes[i];
      shard.table.erase(it);
    }
  }
}

void YfsxNsPathLockTable::clear() {
  for (Shard& shard : shards_) {
    YcomMutexLock l(shard.mu);
    shard.table.clear();
  }
}

size_t YfsxNsPathLockTable::size() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    YcomMutexLock l(shard.mu);
    n += shard.table.size();
  }
  return n;
}

YfsxNsInodeLockPtr YfsxNsPathLockTable::find(const std::string& prefix) const {
  const Shard& shard = shardOf(prefix);
  YcomMutexLock l(shard.mu);
  auto it = shard.table.find(prefix);
  return it == shard.table.end() ? nullptr : it->second;
}
