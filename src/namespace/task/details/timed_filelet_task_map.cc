/*
 * Keeps the blocklet tasks in flight grouped by filelet, so that a report on one blocklet can tell
 * whether its file still waits for others. Calls that take a blocklet id derive the filelet id
 * from it, lock the map and go through findLocked or removeLocked. A filelet whose last task
 * completes through updateBlockletTask moves to a separate finishing set and counts as busy until
 * finishFilelet is called.
 */
#include "namespace/task/details/timed_filelet_task_map.h"

#include "inode/util.h"

namespace {

// The time 0 is a filler: hashing and equality read only the id, so this key finds an entry
// whatever its insertion time.
TimedKey lookupKey(const YdoStringPtr& fileletId) { return TimedKey{fileletId, 0}; }

}  // namespace

TimedFileletTaskMap::TimedFileletTaskMap(Clock clock) : clock_(std::move(clock)) {}

// Takes no lock, so insertBlockletsTask and removeExpired can call it while they hold mu_.
int64_t TimedFileletTaskMap::now() const { return clock_ ? clock_() : static_cast<int64_t>(::time(nullptr)); }

YfsxBlockletTaskMapPtr TimedFileletTaskMap::findLocked(const YdoStringPtr& fileletId) const {
  if (!fileletId) return nullptr;
  auto it = entries_.find(lookupKey(fileletId));
  return it == entries_.end() ? nullptr : it->second;
}

void TimedFileletTaskMap::removeLocked(const YdoStringPtr& fileletId, const YdoStringPtr& blockletId) {
  auto it = entries_.find(lookupKey(fileletId));
  if (it == entries_.end()) return;
  it->second->remove(blockletId);
  // Erasing the entry with its last task is what lets callers read a non-null findLocked as "tasks
  // are still pending".
  if (it->second->empty()) entries_.erase(it);
}

std::vector<BlockletTaskInfoPtr> TimedFileletTaskMap::pickBlockletTasks(
    const std::function<BlockletTaskInfoPtr(const BlockletTaskInfo&)>& pick) const {
  YcomMutexLock lock(mu_);
  std::vector<BlockletTaskInfoPtr> out;
  for (const auto& [key, tasks] : entries_) {
    for (const auto& [id, task] : tasks->cloneMap()) {
      if (!task) continue;
      // The callback runs with mu_ held, and the mutex is not recursive, so it must not call back
      // into this map.
      if (auto picked = pick(*task)) out.push_back(std::move(picked));
    }
  }
  return out;
}

int64_t TimedFileletTaskMap::insertedAt(const YdoStringPtr& fileletId) const {
  if (!fileletId) return -1;
  YcomMutexLock lock(mu_);
  auto it = entries_.find(lookupKey(fileletId));
  return it == entries_.end() ? -1 : it->first.time;
}

void TimedFileletTaskMap::insertBlockletsTask(const YfsxBlockletTaskMapPtr& tasks) {
  if (!tasks) return;
  YcomMutexLock lock(mu_);
  for (const auto& [blockletId, task] : tasks->cloneMap()) {
    auto fileletId = YfsxUtil::blockletId2BlobId(blockletId);
    if (!fileletId) continue;
    // An existing entry keeps its stored key, so the time stays that of the first insertion: a
    // filelet added at 100 and again at 160 still reads 100. Only a new entry takes the current
    // time, and its inner map starts out null.
    auto& inner = entries_[TimedKey{fileletId, now()}];
    if (!inner) inner = std::make_shared<YfsxBlockletTaskMap>();
    inner->insert(blockletId, task);
  }
}

// The count is of filelet entries, not blocklet tasks: dropping one entry with three tasks returns
// 1 and appends three. The finishing set is left alone.
int32_t TimedFileletTaskMap::removeEntriesIf(
    const std::function<bool(const TimedKey&, const YfsxBlockletTaskMap&)>& drop,
    std::vector<BlockletTaskInfoPtr>* removed) {
  int32_t count = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!drop(it->first, *it->second)) {
      ++it;
      continue;
    }
    if (removed != nullptr) {
      for (auto& [id, task] : it->second->cloneMap()) {
        if (task) removed->push_back(task);
      }
    }
    // The iterator moves on before the erase, which invalidates the erased position only.
    entries_.erase(it++);
    ++count;
  }
  return count;
}

int32_t TimedFileletTaskMap::removeExpired(int64_t period,
                                           std::vector<BlockletTaskInfoPtr>* removed) {
  YcomMutexLock lock(mu_);
  // Read once, so all entries are judged against the same moment. With a period of 60, an entry
  // from 100 stays at 160 and goes at 161, as the comparison is strict.
  const int64_t at = now();
  return removeEntriesIf(
      [&](const TimedKey& key, const YfsxBlockletTaskMap&) { return at - key.time > period; },
      removed);
}

int32_t TimedFileletTaskMap::removeFileletsWith(
    const std::function<bool(const BlockletTaskInfo&)>& drop,
    std::vector<BlockletTaskInfoPtr>* removed) {
  YcomMutexLock lock(mu_);
  return removeEntriesIf(
      [&](const TimedKey&, const YfsxBlockletTaskMap& tasks) {
        for (const auto& [id, task] : tasks.cloneMap()) {
          // One matching task condemns the whole filelet entry, including its tasks that do not
          // match.
          if (task && drop(*task)) return true;
        }
        return false;
      },
      removed);
}

size_t TimedFileletTaskMap::size() const {
  YcomMutexLock lock(mu_);
  return entries_.size();
}

size_t TimedFileletTaskMap::blockletTasksSize(const YdoStringPtr& fileletId) const {
  YcomMutexLock lock(mu_);
  auto inner = findLocked(fileletId);
  return inner ? inner->size() : 0;
}

BlockletTaskInfoPtr TimedFileletTaskMap::getBlockletTask(const YdoStringPtr& blockletId) const {
  auto fileletId = YfsxUtil::blockletId2BlobId(blockletId);
  YcomMutexLock lock(mu_);
  auto inner = findLocked(fileletId);
  if (!inner) return nullptr;
  return inner->get(blockletId).value_or(nullptr);
}

void TimedFileletTaskMap::removeBlockletTask(const YdoStringPtr& blockletId) {
  auto fileletId = YfsxUtil::blockletId2BlobId(blockletId);
  if (!fileletId) return;
  YcomMutexLock lock(mu_);
  removeLocked(fileletId, blockletId);
}

bool TimedFileletTaskMap::removeBlockletTaskAndReturnExist(const YdoStringPtr& blockletId) {
  auto fileletId = YfsxUtil::blockletId2BlobId(blockletId);
  if (!fileletId) return false;
  YcomMutexLock lock(mu_);
  removeLocked(fileletId, blockletId);
  // Looked up after the removal and under the same lock. It is also false for a filelet that had
  // no entry, and unlike updateBlockletTask this path does not mark the filelet as finishing.
  return findLocked(fileletId) != nullptr;
}

bool TimedFileletTaskMap::containsBlockletTasksOfFilelet(const YdoStringPtr& fileletId) const {
  YcomMutexLock lock(mu_);
  return findLocked(fileletId) != nullptr || (fileletId && finishing_.contains(*fileletId));
}

void TimedFileletTaskMap::finishFilelet(const YdoStringPtr& fileletId) {
  if (!fileletId) return;
  YcomMutexLock lock(mu_);
  finishing_.erase(*fileletId);
}

void TimedFileletTaskMap::removeBlockletTasksOfFilelet(const YdoStringPtr& fileletId) {
  if (!fileletId) return;
  YcomMutexLock lock(mu_);
  entries_.erase(lookupKey(fileletId));
}

YfsxBlockletTaskMapPtr TimedFileletTaskMap::getBlockletsTask(const YdoStringPtr& fileletId) const {
  YcomMutexLock lock(mu_);
  return findLocked(fileletId);
}

bool TimedFileletTaskMap::containsBlockletTask(const YdoStringPtr& blockletId) const {
  auto fileletId = YfsxUtil::blockletId2BlobId(blockletId);
  YcomMutexLock lock(mu_);
  auto inner = findLocked(fileletId);
  return inner && inner->contains(blockletId);
}

bool TimedFileletTaskMap::updateBlockletTask(const YdoStringPtr& blockletId,
                                             const std::function<bool(BlockletTaskInfo&)>& update,
                                             bool& othersPending) {
  auto fileletId = YfsxUtil::blockletId2BlobId(blockletId);
  YcomMutexLock lock(mu_);
  auto inner = findLocked(fileletId);
  if (!inner) return false;
  auto task = inner->get(blockletId).value_or(nullptr);
  if (!task) return false;
  // Take a filelet with blocklets f-0 and f-1. Completing f-0 sets othersPending to true;
  // completing f-1 erases the entry, sets it to false and marks f as finishing under the same
  // lock, so a scan never sees the filelet as idle in between. When the update answers false,
  // othersPending is not written.
  if (update(*task)) {
    removeLocked(fileletId, blockletId);
    othersPending = findLocked(fileletId) != nullptr;
    if (!othersPending && fileletId) finishing_.insert(*fileletId);
  }
  return true;
}
