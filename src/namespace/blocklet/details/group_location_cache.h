// Per blocklet group (16 consecutive blocklets), how many of its blocklets
// were added with each location entry, for at most `capacity` groups; the
// least recently added or refreshed group is evicted first. Counts only
// grow; a group leaves whole (eviction, remove, clear). A capacity of 0
// disables the cache: nothing is ever added.
//
// Every operation holds the one mutex for its whole length; nothing holds
// it across calls.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "common/mutex.h"
#include "common/str_util.h"

class YfsxBlockletGroupLocationCache {
 public:
  explicit YfsxBlockletGroupLocationCache(uint64_t capacity) : capacity_(capacity) {}
  YfsxBlockletGroupLocationCache(const YfsxBlockletGroupLocationCache&) = delete;
  YfsxBlockletGroupLocationCache& operator=(const YfsxBlockletGroupLocationCache&) = delete;

  // "<filelet id>-<index / 16>"; null when the id has no "-", or its index
  // does not start with a digit or does not fit in 32 bits.
  static YdoStringPtr toLargeBlockletId(const YdoStringPtr& blockletId);

  // Raises the count of every entry of |locations| in the blocklet's group,
  // creating (or refreshing) the group; an empty list still does that.
  void addLocation(const YdoStringPtr& blockletId, const YdoStringPtr& locations);
  // Drops the whole group of the blocklet.
  void remove(const YdoStringPtr& blockletId);
  bool exist(const YdoStringPtr& groupId);
  // Entries counted more than (n * 2) / 3 times in table order; when none
  // qualifies, the single most counted one (first among ties); empty for an
  // unknown group. Never null.
  YdoStringListPtr getHostsStr(const YdoStringPtr& groupId, int32_t n);
  // The most counted entry (first among ties); null for an unknown group or
  // a group without counts.
  YdoStringPtr getMaxHost(const YdoStringPtr& groupId);
  void clear();
  uint64_t count();
  uint64_t capacity() const { return capacity_; }

 private:
  // Entries in the order they were first counted.
  using HostTable = std::vector<std::pair<std::string, int32_t>>;
  using Entry = std::pair<std::string, std::shared_ptr<HostTable>>;

  const uint64_t capacity_;
  YcomMutex mu_;
  std::list<Entry> recency_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string, std::list<Entry>::iterator> index_ ABSL_GUARDED_BY(mu_);
};
