// The tracker's in-flight map: per filelet id (the text before the last "-"
// of a blocklet id) the blocklet tasks whose commands are out, with the time
// the filelet entry was first inserted. One mutex is held for the whole of
// every operation, so compound steps (look up, change, test, erase) are
// atomic; the inner maps' own mutexes are only taken under it.
//
// Invariant: no entry has an empty inner map.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "common/safe_containers.h"
#include "common/str_util.h"
#include "namespace/task/blocklet_task.h"

// Key of the map: the filelet id and the creation time in seconds. Only the
// id takes part in hashing and equality.
struct TimedKey {
  YdoStringPtr key;
  int64_t time = 0;
};

struct TimedKeyHash {
  size_t operator()(const TimedKey& k) const { return std::hash<std::string>()(k.key ? *k.key : std::string()); }
};

struct TimedKeyEqual {
  bool operator()(const TimedKey& a, const TimedKey& b) const { return YdoStrUtil::equals(a.key, b.key); }
};

using YfsxBlockletTaskMap = YcomSafeHashMap<YdoStringPtr, BlockletTaskInfoPtr, YdoStringPtrKeyHash, YdoStringPtrKeyEqual>;
using YfsxBlockletTaskMapPtr = std::shared_ptr<YfsxBlockletTaskMap>;

class TimedFileletTaskMap {
 public:
  // Seconds since the epoch; the wall clock unless a test sets one.
  using Clock = std::function<int64_t()>;

  explicit TimedFileletTaskMap(Clock clock = nullptr);

  void insertBlockletsTask(const YfsxBlockletTaskMapPtr& tasks);
  // When the filelet's entry was first inserted (its commands went out);
  // -1 when it has none.
  int64_t insertedAt(const YdoStringPtr& fileletId) const;
  // Seconds since the epoch by the map's clock.
  int64_t now() const;
  // Erases entries older than `period` seconds; the number erased. Their
  // blocklet tasks are appended to `removed` when given.
  int32_t removeExpired(int64_t period, std::vector<BlockletTaskInfoPtr>* removed = nullptr);
  // Erases every entry holding a blocklet task `drop` answers true for (run
  // under the map lock); the number erased, their blocklet tasks appended
  // to `removed` when given.
  int32_t removeFileletsWith(const std::function<bool(const BlockletTaskInfo&)>& drop,
                             std::vector<BlockletTaskInfoPtr>* removed = nullptr);
  size_t size() const;
  size_t blockletTasksSize(const YdoStringPtr& fileletId) const;
  BlockletTaskInfoPtr getBlockletTask(const YdoStringPtr& blockletId) const;
  void removeBlockletTask(const YdoStringPtr& blockletId);
  // Removes the blocklet task; true when its filelet still has others.
  bool removeBlockletTaskAndReturnExist(const YdoStringPtr& blockletId);
  // True while the filelet has blocklet tasks, and also from the report that
  // completes its last one until finishFilelet: the task scan must not send
  // the file's commands again before its final status is written.
  bool containsBlockletTasksOfFilelet(const YdoStringPtr& fileletId) const;
  void finishFilelet(const YdoStringPtr& fileletId);
  void removeBlockletTasksOfFilelet(const YdoStringPtr& fileletId);
  // The live inner map (not a copy), or null.
  YfsxBlockletTaskMapPtr getBlockletsTask(const YdoStringPtr& fileletId) const;
  bool containsBlockletTask(const YdoStringPtr& blockletId) const;
  // What `pick` makes of each blocklet task held (run under the map lock,
  // so it may read the task; null results are left out), in no particular
  // order.
  std::vector<BlockletTaskInfoPtr> pickBlockletTasks(
      const std::function<BlockletTaskInfoPtr(const BlockletTaskInfo&)>& pick) const;

  // Under the map lock: runs `update` on the blocklet task; when it answers
  // true (the task is complete) removes the task and sets `othersPending` to
  // whether the filelet still has blocklet tasks; without others the
  // filelet stays finishing until finishFilelet. False (nothing run) when
  // there is no such blocklet task.
  bool updateBlockletTask(const YdoStringPtr& blockletId, const std::function<bool(BlockletTaskInfo&)>& update,
                          bool& othersPending);

 private:
  using Entries = absl::flat_hash_map<TimedKey, YfsxBlockletTaskMapPtr, TimedKeyHash, TimedKeyEqual>;

  YfsxBlockletTaskMapPtr findLocked(const YdoStringPtr& fileletId) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void removeLocked(const YdoStringPtr& fileletId, const YdoStringPtr& blockletId)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Erases the entries `drop` answers true for; see removeExpired.
  int32_t removeEntriesIf(
      const std::function<bool(const TimedKey&, const YfsxBlockletTaskMap&)>& drop,
      std::vector<BlockletTaskInfoPtr>* removed) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  Clock clock_;
  mutable YcomMutex mu_;
  Entries entries_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_set<std::string> finishing_ ABSL_GUARDED_BY(mu_);
};
