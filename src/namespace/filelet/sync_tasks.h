// Background tasks of the filelet service that synchronise metadata with the
// under-storage: MetaSyncTask (one path, or its subtree, brought in line
// with the under-storage) and AtomicMetaSyncTask (a two-phase comparison
// whose outcome is written in one batch on request), and the registry that
// holds both kinds by task id.
//
// A task's lists and handle context get their final content before the
// finished flag is published (release); readers test the flag (acquire)
// before they read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"
#include "common/str_util.h"
#include "common/thread_pool.h"
#include "inode/inode_info.h"
#include "namespace/call/ns_handle_ctx.h"

class YfsxNsFileletService;

using YfsxInodeInfoList = std::vector<YfsxInodeInfoPtr>;
using YfsxInodeInfoListPtr = std::shared_ptr<YfsxInodeInfoList>;

// What both task kinds share: id, path, owner, flags, visit time.
class YfsxNsSyncTaskBase : public YcomRunnable {
 public:
  // `owner` is the user that created the task (may be null).
  YfsxNsSyncTaskBase(YfsxNsFileletService* service, YdoStringPtr path, bool recursive, YdoStringPtr owner);

  const YdoStringPtr& getTaskId() const { return taskId_; }
  const YdoStringPtr& getPath() const { return path_; }
  bool getRecursive() const { return recursive_; }
  const YdoStringPtr& getOwner() const { return owner_; }
  // Written by the task's thread before finished is set.
  const std::shared_ptr<YfsxNsHandleCtx>& getHandleCtx() const { return ctx_; }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  void setVisitTime();
  // Finished, and more than `timeoutSeconds` since the last visit.
  bool expired(int64_t timeoutSeconds) const;
  // Whether `user` may see this task: a task without owner is everyone's.
  bool ownedBy(const YdoStringPtr& user) const;

 protected:
  void markFinished() { finished_.store(true, std::memory_order_release); }
  void markFailed() {
    failed_.store(true, std::memory_order_release);
    finished_.store(true, std::memory_order_release);
  }

  YfsxNsFileletService* service_;

 private:
  const YdoStringPtr taskId_;
  const YdoStringPtr path_;
  const bool recursive_;
  const YdoStringPtr owner_;
  std::atomic<int64_t> visitTime_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::shared_ptr<YfsxNsHandleCtx> ctx_ = std::make_shared<YfsxNsHandleCtx>();
};

class MetaSyncTask : public YfsxNsSyncTaskBase, public std::enable_shared_from_this<MetaSyncTask> {
 public:
  using YfsxNsSyncTaskBase::YfsxNsSyncTaskBase;

  int32_t getFinishedDir() const { return finishedDir_.load(); }
  int32_t getFinishedFile() const { return finishedFile_.load(); }

  // Null-safe progress members used while synchronising for a task.
  static void addDir(const std::shared_ptr<MetaSyncTask>& task, int32_t n) {
    if (task) task->finishedDir_.fetch_add(n);
  }
  static void addFile(const std::shared_ptr<MetaSyncTask>& task, int32_t n) {
    if (task) task->finishedFile_.fetch_add(n);
  }
  static void setFailed(const std::shared_ptr<MetaSyncTask>& task) {
    if (task) task->markFailed();
  }

 protected:
  void doRun() override;

 private:
  std::atomic<int32_t> finishedDir_{0};
  std::atomic<int32_t> finishedFile_{0};
};

class AtomicMetaSyncTask : public YfsxNsSyncTaskBase, public std::enable_shared_from_this<AtomicMetaSyncTask> {
 public:
  using YfsxNsSyncTaskBase::YfsxNsSyncTaskBase;

  // Final once finished() is true; written only by the preparing thread.
  const YfsxInodeInfoListPtr& getUpdatedInfos() const { return updated_; }
  const YfsxInodeInfoListPtr& getUnchangedInfos() const { return unchanged_; }
  const YfsxInodeInfoListPtr& getDeleteInfos() const { return deleted_; }
  // Per updated record, the id its key held when compared (empty: the key
  // held nothing); the commit checks the namespace still holds them.
  const YdoStringListPtr& getReplacedIds() const { return replacedIds_; }

 protected:
  void doRun() override;

 private:
  YfsxInodeInfoListPtr updated_ = std::make_shared<YfsxInodeInfoList>();
  YfsxInodeInfoListPtr unchanged_ = std::make_shared<YfsxInodeInfoList>();
  YfsxInodeInfoListPtr deleted_ = std::make_shared<YfsxInodeInfoList>();
  YdoStringListPtr replacedIds_ = std::make_shared<YdoStringList>();
};

using MetaSyncTaskPtr = std::shared_ptr<MetaSyncTask>;
using AtomicMetaSyncTaskPtr = std::shared_ptr<AtomicMetaSyncTask>;

// Tasks by id, one map per kind, each under its own mutex.
class YfsxNsSyncTaskRegistry {
 public:
  static constexpr int64_t kMetaSyncTimeoutSeconds = 600;
  static constexpr size_t kMetaSyncClearanceTriggerCount = 50;
  static constexpr int64_t kAtomicTimeoutSeconds = 3600;
  static constexpr size_t kAtomicClearanceTriggerCount = 1;

  void addMetaSync(const MetaSyncTaskPtr& task);
  MetaSyncTaskPtr findMetaSync(const std::string& id);
  void addAtomic(const AtomicMetaSyncTaskPtr& task);
  AtomicMetaSyncTaskPtr findAtomic(const std::string& id);
  // Removes the id; the task removed (null when none).
  AtomicMetaSyncTaskPtr takeAtomic(const std::string& id);
  // For a progress query by `ctx`'s user: removes expired tasks, then finds
  // the task of `id` and sets its visit time. Null, with `ctx`'s error set,
  // when the id is empty, unknown or another user's, or when the task failed
  // (`ctx` then carries the task's own error, and a failed atomic task leaves
  // the registry: its error is reported once).
  MetaSyncTaskPtr visitMetaSync(YfsxNsHandleCtx& ctx, const YdoStringPtr& id);
  AtomicMetaSyncTaskPtr visitAtomic(YfsxNsHandleCtx& ctx, const YdoStringPtr& id);
  // Removes expired tasks of both kinds while their maps are above their
  // trigger counts.
  void deleteExpiredTasks();
  size_t metaSyncCount();
  size_t atomicCount();

 private:
  YcomMutex metaMu_;
  absl::flat_hash_map<std::string, MetaSyncTaskPtr> metaTasks_ ABSL_GUARDED_BY(metaMu_);
  YcomMutex atomicMu_;
  absl::flat_hash_map<std::string, AtomicMetaSyncTaskPtr> atomicTasks_ ABSL_GUARDED_BY(atomicMu_);
};
