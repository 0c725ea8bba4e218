/*
 * Keeps a table of which peers hold which blocklet offset, and checks the offsets, sizes and paths
 * of requests. The tracker's methods take the mutex and pass on to the table, which has no lock of
 * its own. Peers are removed from an offset's set but the offset itself stays, so the table only
 * grows; reserveOffsets applies a limit, while updateOwnedBlocks inserts whatever it is given.
 */
#include "storage/p2p_tracker.h"

#include "inode/path.h"

void P2PDistTable::update(const std::string& location, const std::unordered_set<int64_t>& offsets) {
  for (int64_t offset : offsets) map_[offset].insert(location);
  // The second pass takes the peer out of offsets it no longer reports: if it was at 0 and 8 and
  // now reports 0 and 4, it stays at 0, joins 4 and leaves 8.
  for (auto& [offset, locations] : map_) {
    if (offsets.count(offset) == 0) locations.erase(location);
  }
}

void P2PDistTable::erase(int64_t offset, const std::string& location) {
  map_[offset].erase(location);
}

void P2PDistTable::eraseAll(const std::string& location) {
  if (location.empty()) return;
  for (auto& entry : map_) entry.second.erase(location);
}

bool P2PDistTable::reserve(const std::unordered_set<int64_t>& offsets, size_t maxOffsets) {
  size_t missing = 0;
  for (int64_t offset : offsets) missing += map_.count(offset) == 0 ? 1 : 0;
  // The first test keeps the unsigned subtraction from wrapping. With a limit of 10, 8 offsets
  // held and 3 missing, 8 > 7 refuses the whole set.
  if (missing > maxOffsets || map_.size() > maxOffsets - missing) return false;
  for (int64_t offset : offsets) map_.try_emplace(offset);
  return true;
}

// A later updateOwnedBlocks takes the lock anew, yet still finds the offsets reserved here,
// because none is ever removed in between.
bool YfsxP2PTracker::reserveOffsets(const std::unordered_set<int64_t>& offsets, size_t maxOffsets) {
  YcomMutexLock lock(mu_);
  return table_.reserve(offsets, maxOffsets);
}

void YfsxP2PTracker::updateOwnedBlocks(const std::string& location,
                                       const std::unordered_set<int64_t>& offsets) {
  if (location.empty()) return;
  YcomMutexLock lock(mu_);
  if (offsets.empty()) {
    table_.eraseAll(location);
  } else {
    table_.update(location, offsets);
  }
}

void YfsxP2PTracker::removeNoConnections(const YdoStringListPtr& locations) {
  if (!locations || locations->empty()) return;
  YcomMutexLock lock(mu_);
  for (const auto& location : *locations) {
    if (location) table_.eraseAll(*location);
  }
}

void YfsxP2PTracker::removeNoCaches(int64_t offset, const YdoStringListPtr& locations) {
  if (!locations || locations->empty()) return;
  YcomMutexLock lock(mu_);
  for (const auto& location : *locations) {
    if (location && !location->empty()) table_.erase(offset, *location);
  }
}

void YfsxP2PTracker::getTable(P2PDistTable::Map& out) {
  YcomMutexLock lock(mu_);
  table_.getMap(out);
}

bool P2PUtil::isObjectOffsetValid(int64_t offset, int64_t length) {
  return length > 0 && offset >= 0 && offset % length == 0;
}

bool P2PUtil::isBlockletOffsetValid(int64_t offset, int64_t length) {
  return length > 0 && offset >= 0 && offset % length == 0;
}

size_t P2PUtil::maxBlockletsOfObject(int64_t objectLength, int64_t blockletLength) {
  if (objectLength <= 0 || blockletLength <= 0) return 1;
  // Rounds up through the remainder, as adding blockletLength - 1 first could overflow: 10 over 4
  // gives 2 + 1 = 3.
  return static_cast<size_t>(objectLength / blockletLength + (objectLength % blockletLength != 0 ? 1 : 0));
}

bool P2PUtil::isPathMatch(const YdoStringPtr& path, const YdoStringListPtr& prefixes) {
  if (!prefixes || prefixes->empty() || !path) return false;
  YfsxPath parsed(path);
  if (!parsed.isValid() || parsed.getBucket().empty()) return false;
  parsed.setHost(parsed.getBucket());
  parsed.setPort(-1);
  const std::string printed = parsed.toString();
  for (const auto& prefix : *prefixes) {
    // compare clips its range to the printed path, so a path shorter than the prefix is a plain
    // mismatch.
    if (prefix && printed.compare(0, prefix->size(), *prefix) == 0) return true;
  }
  return false;
}
