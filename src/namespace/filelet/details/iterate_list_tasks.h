// The open iterate-list tasks of the filelet service.
//
// A task holds the directories of a tree that directly contain files, each
// with the number of files counted when the task was opened, and hands them
// out page by page. It belongs to the user who opened it: another user's
// look-up finds nothing. The table is bounded: a user, or a client address,
// that holds the most tasks allowed loses the one visited longest ago to a
// new one (a user name is only what the request claims, so one host's
// tasks are bounded whatever names it gives); when the whole table is full
// (after dropping expired tasks) a new task is refused.
// A task expires once it has not been visited for the idle time; expired
// tasks are dropped by the sweep and by a full table. In memory only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"
#include "common/safe_queue.h"
#include "inode/inode_info.h"

struct YfsxNsIterateListOptions {
  // Open tasks in all, per user and per client address (a quarter of the
  // table: no one host fills it).
  int32_t maxTasks = 1024;
  int32_t maxTasksPerUser = 64;
  int32_t maxTasksPerAddress = 256;
  // Seconds a task lives without being visited.
  int64_t idleSeconds = 7200;
};

// One directory of a task: its record (named by its full path) and its
// file count.
using YfsxNsLeafDir = std::shared_ptr<std::pair<YfsxInodeInfoPtr, int32_t>>;
using YfsxNsLeafDirQueue = YcomSafeQueue<YfsxNsLeafDir>;

class IteratorListTask {
 public:
  IteratorListTask(std::shared_ptr<YfsxNsLeafDirQueue> queue, std::string owner, std::string address, int64_t now)
      : queue_(std::move(queue)), owner_(std::move(owner)), address_(std::move(address)), visitTime_(now) {}

  const std::shared_ptr<YfsxNsLeafDirQueue>& getQueue() const { return queue_; }
  const std::string& getOwner() const { return owner_; }
  const std::string& getAddress() const { return address_; }
  void updateVisitTime(int64_t now) { visitTime_.store(now); }
  int64_t getVisitTime() const { return visitTime_.load(); }
  bool expired(int64_t now, int64_t idleSeconds) const { return now - visitTime_.load() > idleSeconds; }

 private:
  const std::shared_ptr<YfsxNsLeafDirQueue> queue_;
  const std::string owner_;
  const std::string address_;
  std::atomic<int64_t> visitTime_;
};

using IteratorListTaskPtr = std::shared_ptr<IteratorListTask>;

class YfsxNsIterateListTasks {
 public:
  // `clock` gives seconds since the epoch.
  YfsxNsIterateListTasks(YfsxNsIterateListOptions options, std::function<int64_t()> clock);

  // Stores a task under a new id for `owner`, asked from the client address
  // `address`, and returns the id; empty when the table is full.
  std::string add(const std::string& owner, const std::string& address,
                  const std::shared_ptr<YfsxNsLeafDirQueue>& queue);
  // The task of `id` when `user` opened it, its visit time refreshed; null
  // otherwise.
  IteratorListTaskPtr find(const std::string& id, const std::string& user);
  void remove(const std::string& id);
  void clear();
  // Drops expired tasks when more than five are open.
  void deleteExpired();
  size_t size() const;
  int64_t now() const { return clock_(); }

 private:
  // Drops every expired task; the number dropped.
  size_t dropExpiredLocked(int64_t now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const YfsxNsIterateListOptions options_;
  const std::function<int64_t()> clock_;
  mutable YcomMutex mu_;
  absl::flat_hash_map<std::string, IteratorListTaskPtr> tasks_ ABSL_GUARDED_BY(mu_);
};
