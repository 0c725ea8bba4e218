// Peer-to-peer distribution of one shared object range: which peer
// (location) holds which blocklet offset, changed only from what peers
// report in their tracking requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/mutex.h"
#include "common/str_util.h"

// Blocklet offset -> locations holding it. An offset whose set became empty
// stays with the empty set. Not synchronised: its tracker locks.
class P2PDistTable {
 public:
  using Map = std::unordered_map<int64_t, std::unordered_set<std::string>>;

  // |location| holds exactly |offsets| afterwards (it leaves every other
  // offset).
  void update(const std::string& location, const std::unordered_set<int64_t>& offsets);
  // |location| leaves |offset| (which is created empty when missing).
  void erase(int64_t offset, const std::string& location);
  // |location| leaves every offset; an empty location is ignored.
  void eraseAll(const std::string& location);
  // Adds the missing ones of |offsets| empty, unless the table would then
  // hold more than |maxOffsets| offsets: then false, nothing added.
  bool reserve(const std::unordered_set<int64_t>& offsets, size_t maxOffsets);
  void getMap(Map& out) const { out = map_; }

 private:
  Map map_;
};

// Guards one object's table; every operation is atomic on its own.
class YfsxP2PTracker {
 public:
  YfsxP2PTracker() = default;
  YfsxP2PTracker(const YfsxP2PTracker&) = delete;
  YfsxP2PTracker& operator=(const YfsxP2PTracker&) = delete;

  // The reported set replaces what the table knew of |location|; an empty
  // set removes it everywhere. An empty location is ignored.
  void updateOwnedBlocks(const std::string& location, const std::unordered_set<int64_t>& offsets);
  // Each location leaves every offset, in list order. Null or empty: nothing.
  void removeNoConnections(const YdoStringListPtr& locations);
  // Each non-empty location leaves |offset|. Null or empty: nothing.
  void removeNoCaches(int64_t offset, const YdoStringListPtr& locations);
  // P2PDistTable::reserve under the lock: a report adds no offset past
  // |maxOffsets| (offsets never leave the table).
  bool reserveOffsets(const std::unordered_set<int64_t>& offsets, size_t maxOffsets);
  // A copy of the whole table, empty sets included.
  void getTable(P2PDistTable::Map& out);

 private:
  YcomMutex mu_;
  P2PDistTable table_ ABSL_GUARDED_BY(mu_);
};

// Checks of tracking requests against the P2P settings.
struct P2PUtil {
  // True exactly when offset >= 0 and a multiple of |length|; a length
  // below 1 makes every offset invalid.
  static bool isObjectOffsetValid(int64_t offset, int64_t length);
  static bool isBlockletOffsetValid(int64_t offset, int64_t length);
  // Blocklets of |blockletLength| one object of |objectLength| holds,
  // rounded up; at least 1.
  static size_t maxBlockletsOfObject(int64_t objectLength, int64_t blockletLength);
  // True when |path|, rewritten as scheme://bucket/path (endpoint and port
  // dropped), starts with one of the present prefixes (case-sensitive).
  // False for a null path, an unparsable one, one without bucket, and for
  // null or empty prefixes.
  static bool isPathMatch(const YdoStringPtr& path, const YdoStringListPtr& prefixes);
};
