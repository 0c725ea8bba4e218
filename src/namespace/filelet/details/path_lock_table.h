// The in-memory table of locked path prefixes.
//
// Each locked prefix ("/" + internal components 0..i joined by "/") maps to
// a reference-counted lock object; the count is the number of guards that
// hold or wait for it, and the entry goes when the count falls to 0. Release
// works on the very lock objects a guard took: an entry is erased only when
// it is that same object, so after `clear` (which only detaches the entries)
// the guards of before can never drop an entry made by a newer guard.
//
// The entries are spread over shards by prefix, each with its own mutex:
// every guard references and releases the prefixes of the busy top
// directories, and one table-wide mutex made all guards queue there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"
#include "namespace/filelet/details/shared_recursive_mutex.h"

class YfsxNsInodeLock {
 public:
  YfsxNsInodeLock(YdoStringPtr label, YfsxNsPathLockOptions options) : mutex_(std::move(label), options) {}

  void reference() { refs_.fetch_add(1); }
  // The count after the decrement.
  uint32_t dereference() { return refs_.fetch_sub(1) - 1; }
  uint32_t getRefCount() const { return refs_.load(); }

  void getWriteLock() { mutex_.lock(); }
  void getReadLock() { mutex_.lock_shared(); }
  void releaseWriteLock() { mutex_.unlock(); }
  void releaseReadLock() { mutex_.unlock_shared(); }
  NsSharedRecursiveMutex& getMutex() { return mutex_; }

 private:
  std::atomic<uint32_t> refs_{0};
  NsSharedRecursiveMutex mutex_;
};

using YfsxNsInodeLockPtr = std::shared_ptr<YfsxNsInodeLock>;
using YfsxNsInodeLockList = std::vector<YfsxNsInodeLockPtr>;

class YfsxNsPathLockTable {
 public:
  explicit YfsxNsPathLockTable(YfsxNsPathLockOptions options) : options_(options) {}

  // The prefix text of every component: "/c0", "/c0/c1", ...
  static std::vector<std::string> prefixesOf(const YdoStringList& components);

  // Finds or creates the lock of prefixes 0..last and references each, in
  // order (labels are the components). Takes no path lock.
  YfsxNsInodeLockList reference(const std::vector<std::string>& prefixes, const YdoStringList& components,
                                size_t last);
  // Dereferences exactly `locks` (prefix i for lock i) and erases an entry
  // whose count reached 0 when it is that same lock object.
  void dereference(const std::vector<std::string>& prefixes, const YfsxNsInodeLockList& locks);
  // Detaches every entry; guards alive keep and release their own objects.
  void clear();
  size_t size() const;
  // The lock under a prefix, or null.
  YfsxNsInodeLockPtr find(const std::string& prefix) const;
  const YfsxNsPathLockOptions& getOptions() const { return options_; }

 private:
  static constexpr size_t kShards = 32;
  struct alignas(64) Shard {
    mutable YcomMutex mu;
    absl::flat_hash_map<std::string, YfsxNsInodeLockPtr> table ABSL_GUARDED_BY(mu);
  };
  Shard& shardOf(const std::string& prefix) const;

  const YfsxNsPathLockOptions options_;
  mutable Shard shards_[kShards];
};
