// What must happen before a test's process helper kills a program. A call
// a program has sent to a FUSE file system ends only with its answer, not
// even SIGKILL ends it, so a test file system that holds calls registers
// here to let them go first; the process helpers run every guard before
// each kill.
#pragma once

#include <functional>
#include <map>

#include "common/mutex.h"

namespace killguards {

struct Registry {
  YcomMutex mu;
  std::map<const void*, std::function<void()>> guards ABSL_GUARDED_BY(mu);
};

inline Registry& registry() {
  static Registry r;
  return r;
}

// `guard` runs before every kill until remove(owner).
inline void add(const void* owner, std::function<void()> guard) {
  Registry& r = registry();
  YcomMutexLock lock(r.mu);
  r.guards[owner] = std::move(guard);
}

inline void remove(const void* owner) {
  Registry& r = registry();
  YcomMutexLock lock(r.mu);
  r.guards.erase(owner);
}

// Runs every guard, under the registry's lock: an owner that goes away
// meanwhile waits for them to finish.
inline void runAll() {
  Registry& r = registry();
  YcomMutexLock lock(r.mu);
  for (const auto& [owner, guard] : r.guards) guard();
}

}  // namespace killguards
