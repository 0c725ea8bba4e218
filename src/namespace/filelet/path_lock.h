// Scope guards over the path locks of the filelet service.
//
// A guard on a path takes a read lock on each existing ancestor and a write
// lock on the deepest component it locks (the target when its parent
// exists, otherwise the first missing ancestor), from the top down, and
// releases them when destroyed. It must be destroyed by the thread that
// built it. A thread may take a guard again over a path whose guard it
// holds, and a composite guard covers the two paths of a rename (they must
// not lie one inside the other).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "inode/resolved_path.h"
#include "namespace/filelet/details/path_lock_table.h"

class YfsxNsFileletService;

class NsYcomGuardLock {
 public:
  NsYcomGuardLock(YfsxNsFileletService* service, const YfsxResolvedPathInfo& path);
  ~NsYcomGuardLock();
  NsYcomGuardLock(const NsYcomGuardLock&) = delete;
  NsYcomGuardLock& operator=(const NsYcomGuardLock&) = delete;

  // The locks held, ancestors first, the written one last.
  const YfsxNsInodeLockList& getLocks() const { return locks_; }
  int64_t getWaitMicros() const { return waitMicros_; }

 private:
  YfsxNsFileletService* service_;
  YfsxResolvedPathInfo path_;
  YfsxNsInodeLockList locks_;
  std::chrono::steady_clock::time_point start_;
  int64_t waitMicros_ = 0;
};

class CompositeYcomGuardLock {
 public:
  // Holds the service's composite mutex while both guards are built.
  CompositeYcomGuardLock(YfsxNsFileletService* service, const YfsxResolvedPathInfo& first,
                         const YfsxResolvedPathInfo& second);
  // Destroys the second guard, then the first.
  ~CompositeYcomGuardLock();
  CompositeYcomGuardLock(const CompositeYcomGuardLock&) = delete;
  CompositeYcomGuardLock& operator=(const CompositeYcomGuardLock&) = delete;

 private:
  std::unique_ptr<NsYcomGuardLock> first_;
  std::unique_ptr<NsYcomGuardLock> second_;
};
