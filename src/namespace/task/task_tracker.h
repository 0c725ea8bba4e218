// YfsxNsTaskTracker: the task tracker of the namespace jobs. It owns the
// in-flight map of blocklet tasks whose commands are out at storage services
// and forwards the map's questions for command generation and result
// application. The periodic task scan, the per-task sets of unfinished
// children and the task-list reload build on this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "common/str_util.h"
#include "inode/inode_info.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/task/details/job_index.h"
#include "namespace/task/details/timed_filelet_task_map.h"
#include "namespace/task/details/walk_steps.h"
#include "wire/yfsx_blocklet_task_generated.h"

class YfsxNsInodeIterator;
class YfsxNsUnfinishedFilelets;

class YfsxNsOfferService;
class YfsxTaskInfoProto;
class YfsxTaskRuleProto;

class YfsxNsTaskTracker {
 public:
  // Settings that do not come from the configuration file.
  struct Settings {
    // Seconds since the epoch for the in-flight map; the wall clock when empty.
    TimedFileletTaskMap::Clock clock;
    // Milliseconds of a steady clock, for the time a job's walk waits on
    // the under-storage in one scan; the steady clock when empty.
    std::function<int64_t()> waitClockMs;
    // Runs the walks' steps beside the scan (the task service's); each runs
    // in place, on the scan's thread, when null or not running.
    std::shared_ptr<YfsxNsWalkSteps> steps;
  };
  // A job's walk waits on the under-storage this long at most in one scan:
  // the scan then goes on to the next job, and the walk goes on from where
  // it stopped at the job's next turn, a scan asked for at once. A step
  // still under way at the bound goes on beside the scan (`steps`), which
  // takes up what it read at the job's first turn after it ended (the step
  // asks for that scan as it ends).
  static constexpr int64_t kWalkSliceMs = 1000;
  // Runs one step that may call the under-storage with the job records
  // mutex let go, held again when it returns (the task service's scan); in
  // place when empty.
  using Unlocked = std::function<void(const std::function<void()>& step)>;

  explicit YfsxNsTaskTracker(std::shared_ptr<YfsxNsOfferService> offer, Settings settings = {});
  virtual ~YfsxNsTaskTracker() = default;
  YfsxNsTaskTracker(const YfsxNsTaskTracker&) = delete;
  YfsxNsTaskTracker& operator=(const YfsxNsTaskTracker&) = delete;

  // Reads the batch size and the expiry period and creates the maps; true.
  [[nodiscard]] virtual bool init();
  virtual void setRefresh(bool refresh) { refresh_ = refresh; }
  bool getRefresh() const { return refresh_; }

  // Forwards to the in-flight map; 0 always.
  virtual int32_t appendBlockletTask(const YfsxBlockletTaskMapPtr& tasks);
  // 0 with the task, or -1 with null.
  virtual int32_t getBlockletTask(const YdoStringPtr& blockletId, BlockletTaskInfoPtr& task);
  virtual void removeBlockletTask(const YdoStringPtr& blockletId);
  virtual bool removeBlockletTaskAndReturnExist(const YdoStringPtr& blockletId);
  virtual void removeBlockletTasksofFilelet(const YdoStringPtr& fileletId);
  virtual bool containsBlockletTask(const YdoStringPtr& blockletId);
  virtual bool containsFileletTask(const YdoStringPtr& fileletId);
  // Ends the finishing state a report that completed the filelet's last
  // blocklet task left (see TimedFileletTaskMap::updateBlockletTask).
  void finishFileletTask(const YdoStringPtr& fileletId);
  virtual size_t blockletTasksSize(const YdoStringPtr& fileletId);
  YfsxBlockletTaskMapPtr getBlockletsTask(const YdoStringPtr& fileletId);
  // See TimedFileletTaskMap::updateBlockletTask.
  bool updateBlockletTask(const YdoStringPtr& blockletId, const std::function<bool(BlockletTaskInfo&)>& update,
                          bool& othersPending);

  // The record of the innermost job being worked on whose path holds
  // `path`, with that job's path in normal form; null when there is none
  // (or the records cannot be read). Found through the job index.
  std::shared_ptr<YfsxTaskInfoProto> getTaskRecordOf(const YdoStringPtr& path, std::string* taskPath = nullptr);
  // The directories that finished with the file or directory at `path`,
  // nearest first; null when the path belongs to no task or a directory on
  // the way was never listed by the task's walk.
  virtual YdoStringListPtr getUpdatePaths(const YdoStringPtr& path);
  YdoStringListPtr internalGetUpdatePaths(const YdoStringPtr& taskPath, const YdoStringPtr& path);
  // The file at `path`, lost by its job after it finished there, is loaded
  // again: it and the directories that finished with it are unfinished
  // until it finishes again (YfsxNsUnfinishedFilelets::reopen).
  void reopenFilelet(const YdoStringPtr& path);
  // The stored job records by path (see YfsxNsJobIndex); filled from the
  // records at a reload or, before the first, at the first use.
  const std::shared_ptr<YfsxNsJobIndex>& getJobIndex() const { return jobs_; }
  // Fills the job index from the records unless it is filled; false when
  // they cannot be read.
  bool loadJobIndex();
  // The job just stored on `path` enters the job index (which reads every
  // record at its next use when the stored one cannot be read) and replaces
  // the ended one of its record.
  void noteStored(const YdoStringPtr& path);
  // Whether one of `paths` is the path of a task being worked on.
  bool reachesTaskPath(const YdoStringListPtr& paths) const;

  // ---- The end of a job ----
  // The filelet service stored `written` as the entry at `path`, under the
  // path's guard, and `ended`, the record of the job on it that this status
  // ended, FINISHED, in the same write (null when it ended none or could
  // not read the record). The job is over from this step on, whatever its
  // files read later, also for a restarted namespace or a new leader: it is
  // no longer found over its paths (a later loss of its copies counts no
  // try in it), the scan does not walk it again, no new job conflicts with
  // it, and the next scan retires its record. Without `ended`, a job of the
  // filled job index that the status ends is marked the same way here and
  // FINISHED in the store by the next scan. Takes no path guard and makes
  // no store call.
  void onStatusWritten(const YdoStringPtr& path, const YfsxInodeInfo& written, const YdoStringPtr& ended);
  // Whether the job of `record` ended in this tracker (onStatusWritten) and
  // its record was neither retired nor replaced by a new job yet.
  bool hasEnded(YfsxTaskInfoProto& record) const;
  // Whether the record stored under the key of `record` is `record` byte
  // for byte: a copy a reload read that nothing rewrote since (a rename, a
  // sync that moved it, a new job, a mark of its end). False when the
  // record cannot be read.
  bool storedAsRead(YfsxTaskInfoProto& record);

  // ---- Task scan (on the housekeeping timer thread) ----
  // One scan: takes at most (batch size - files in flight) entries from the
  // walk over the current tasks, persists their cache statuses and hands
  // the files to work on to the task service. 0, -1 or the context's code.
  // Every step that may call the under-storage (a status of a job's path, a
  // listing, another look at an entry) runs through `unlocked`; what it read
  // is used only while nothing it stands on changed meanwhile (the task
  // list was not dropped by an uncache, a rename or a rewritten record, the
  // job did not end): otherwise the scan ends there, using none of it, and
  // the next one walks again. A job's walk that waited kWalkSliceMs stops
  // for the next job, its step still under way going on beside the scan.
  [[nodiscard]] int32_t prepareFileletTasks(const YfsxNsHandleCtxPtr& ctx,
                                            const Unlocked& unlocked = nullptr);
  // Jobs on `paths` (their records removed) are no longer worked on: the
  // next scan reloads the task list. Called with the records mutex held,
  // as the scan's steps are (a scan whose unlocked step this meets uses
  // nothing it read).
  void forgetTasks(const std::vector<std::string>& paths);
  // The job on `taskPath` (its record rewritten) now leaves out `path`, an
  // entry below it: its bookkeeping forgets that subtree and the next scan
  // reloads the task list and walks the job again. Called with the records
  // mutex held, as the scan runs.
  void leaveOut(const std::string& taskPath, const std::string& path);
  // A rename moved the entries of `moved` and rewrote the job records of
  // its ids: the job index takes in those records, the jobs at or below a
  // moved entry are walked again at their new paths and those above it
  // forget the moved subtree. Called with the records mutex held.
  void noteRenamed(const YfsxNsFileletService::JobsMoved& moved);
  // A sync moved the record of `oldId` to `newId` (or removed it): the job
  // index takes in what is stored now.
  void noteCarried(const std::string& oldId, const std::string& newId);
  // Rebuilds the task list from the records; drops complete and orphaned
  // records (each only while it is stored as it was read: the status
  // lookups of the job paths run through the scan's `unlocked`). An error
  // stays in the context.
  void prepareAvailableTasks(const YfsxNsHandleCtxPtr& ctx);
  // Marks PROGRESSING records whose path reached the final status FINISHED;
  // looks only at the jobs whose path a finished entry reached since.
  void checkFinishedTasks(const YfsxNsHandleCtxPtr& ctx);
  // Status changes of one walk, grouped by task path; each one is marked
  // where its entry changed since the walk read it.
  using StatusUpdates = std::vector<std::pair<std::string, std::vector<YfsxNsFileletService::StatusUpdate>>>;
  void updateFileletInfos(const YfsxNsHandleCtxPtr& ctx, StatusUpdates& updates);
  // Whether the file no longer reads the status the scan gave it (`inode`
  // carries it): a result ended it since, or its job gave it up.
  bool changedSinceTheScanSetIt(const YfsxInodeInfoPtr& inode);
  // `policies`: the cache policy of each entry's job.
  void prepareBlockletTasks(const YfsxNsHandleCtxPtr& ctx, const std::vector<YfsxTaskType>& types,
                            const std::vector<YfsxCachePolicy>& policies,
                            const std::vector<YfsxInodeInfoPtr>& inodes);
  static bool isValidStateForPolicy(YfsxCacheStatus status, YfsxCachePolicy policy);
  // The paths the job of `rule` on `taskPath` (normal form) leaves out, in
  // normal form.
  static std::vector<std::string> leftOutPaths(const std::shared_ptr<YfsxTaskRuleProto>& rule,
                                               const std::string& taskPath);

  size_t getTaskListSize() const { return tasks_ ? tasks_->size() : 0; }
  int64_t getTaskIndex() const { return taskIndex_; }
  const std::shared_ptr<YfsxNsUnfinishedFilelets>& getUnfinished() const { return unfinished_; }

  const std::shared_ptr<TimedFileletTaskMap>& getInFlightMap() const { return inFlight_; }
  int64_t getFileletBatchSize() const { return fileletBatchSize_; }
  int64_t getExpiredPeriod() const { return expiredPeriod_; }

 protected:
  std::shared_ptr<YfsxNsOfferService> getOfferService() const { return offer_.lock(); }

 private:
  // Weak: the composition root holds the task service that holds this.
  std::weak_ptr<YfsxNsOfferService> offer_;
  Settings settings_;
  std::shared_ptr<TimedFileletTaskMap> inFlight_;
  int64_t fileletBatchSize_ = 2000;
  int64_t expiredPeriod_ = 3600;
  std::shared_ptr<std::vector<std::shared_ptr<YfsxTaskInfoProto>>> tasks_;
  std::atomic<bool> refresh_{true};
  std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished_;
  const std::shared_ptr<YfsxNsJobIndex> jobs_ = std::make_shared<YfsxNsJobIndex>();
  // Record id -> name (TaskRuleManipulator::jobName) of the jobs that ended
  // here whose records still read unfinished. A job stored since under the
  // id replaces the record, and the entry goes (two jobs launched within a
  // second have one name).
  mutable YcomMutex endedMutex_;
  absl::flat_hash_map<std::string, std::string> ended_ ABSL_GUARDED_BY(endedMutex_);
  // Keeps of ended_ the jobs whose records are among `values` (encoded).
  void forgetEndedUnlessStored(const YdoStringList& values);
  struct CurrentTask;
  // Scan state: touched by the task scan, and by the calls that drop the
  // task list (forgetTasks, leaveOut, noteRenamed), all under the job
  // records mutex.
  std::shared_ptr<YfsxNsInodeIterator> iterator_;
  std::atomic<int64_t> taskIndex_{0};
  // The walks a slice ended or that wait on a step, by job (parkKey),
  // resumed at the job's turn.
  absl::flat_hash_map<std::string, std::shared_ptr<YfsxNsInodeIterator>> parked_;
  // By job (parkKey), the ids of the entries its walk looked at once more.
  absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>> looked_;
  // By job (parkKey), the other look at an entry that went on beside the
  // scan; its walk returns that entry again at the job's next turn.
  struct Look {
    std::string id;
    uint64_t epoch = 0;
    std::shared_ptr<YfsxNsWalkStep> step;
    std::shared_ptr<YfsxNsFileletService::AnotherLook> result;
  };
  absl::flat_hash_map<std::string, Look> looks_;
  // Counts the drops of the task list: a step run unlocked whose count
  // changed meanwhile read for a list that is gone.
  std::atomic<uint64_t> listEpoch_{0};
  // During a scan: its `unlocked`, and how long the current job's walk
  // waited in it.
  Unlocked unlocked_;
  int64_t waitedMs_ = 0;
  // Runs `step` through unlocked_; the time it took counts for the walk
  // when `walk`.
  void runUnlocked(const std::function<void()>& step, bool walk);
  // A step of the walk of the job of `record` (see kWalkSliceMs): one that
  // has not begun begins beside the scan (in place without `steps`), and
  // the scan waits for it through unlocked_ for what is left of the slice;
  // one that began at an earlier turn is only looked at. kStopped once the
  // task list read at `epoch` is gone or the job ended (a step under way
  // then ends alone, unused); else kDone once it ended, kPending while it
  // goes on or cannot begin yet.
  YfsxNsWalkStep::Outcome runStep(YfsxTaskInfoProto& record, uint64_t epoch,
                                  const std::shared_ptr<YfsxNsWalkStep>& step);
  // The other look at `entry` of the job `cur` (see needsAnotherLook), or
  // the one its walk began at an earlier turn: kDone with `entry` what the
  // walk goes on with (see lookedAt), kPending while it goes on beside the
  // scan, kStopped when what it stood on changed.
  YfsxNsWalkStep::Outcome anotherLook(CurrentTask& cur, YfsxInodeInfoPtr& entry);
  // The walk stops at this turn of its job: parked, to go on at the next
  // one. `stepUnderWay`: it waits on a step, whose end asks for the scan;
  // otherwise it spent its slice, and a scan is asked for now.
  void park(CurrentTask& cur, const std::shared_ptr<YfsxNsInodeIterator>& walk, bool stepUnderWay);
  int64_t nowMs() const;
  static std::string parkKey(YfsxTaskInfoProto& record);
  // The walk parked for the job of `record`, taken out; null when none.
  std::shared_ptr<YfsxNsInodeIterator> takeParked(YfsxTaskInfoProto& record);
  // Drops the task list, the walk, the parked walks and their looks (the
  // list is read again at the next scan; steps under way end alone).
  void dropTaskList();

  // Makes the task at the index current: PROGRESSING persisted, iterator
  // opened (unless the job's parked walk is taken up). -1 or the
  // iterator's code on failure; -1 with `interrupted` set when what the
  // open stood on changed meanwhile (nothing it read is used).
  int32_t startTask(const YfsxNsHandleCtxPtr& ctx, CurrentTask& cur, bool openIterator,
                    bool* interrupted = nullptr);
  // After `walk` of `cur` ended on a step whose place of the under-storage
  // did not answer (13018): one failed try of the entry it could not pass
  // (YfsxNsTaskService::onEntryUnreachable). Nothing for other failures.
  void noteUnreachable(CurrentTask& cur, const YfsxNsInodeIterator& walk);
  // Whether the cache job `cur` looks at `entry` once more before it decides
  // on it (YfsxNsFileletService::lookAgain): an entry of neither kind, or
  // a local file that reads empty, once in the job.
  bool needsAnotherLook(CurrentTask& cur, const YfsxInodeInfo& entry);
  // What the walk goes on with after that look at `entry`: the entry as the
  // store has it, or null when the job gave it up (no file there) or
  // counted a try of it (a place that did not say what it is).
  YfsxInodeInfoPtr lookedAt(CurrentTask& cur, const YfsxInodeInfoPtr& entry,
                            const YfsxNsFileletService::AnotherLook& look);
  // Outcome of one taken entry: 1 take, 0 pass, < 0 abandon with that code
  // (also for positive context codes, reported through `code`).
  enum class Decision { kTake, kPass, kAbandon };
  Decision decide(const YfsxNsHandleCtxPtr& ctx, CurrentTask& cur, const YfsxInodeInfoPtr& inode, int32_t& code);
  void moveToNextTaskAndRefresh();
  // The walk stops; the next scan reads the task list again.
  void readAgainAtNextScan();
  // The job index takes in the record stored for `id` (forgets it when
  // none is), or is read again when it cannot be read.
  void takeInStored(const std::string& id);
  // The scan's first step: forgets the files whose commands are out longer
  // than the expiry period or at a storage service gone offline, and lets
  // the task service count those tries. The number of files forgotten for
  // each reason.
  void dropLostCommands(const YfsxNsHandleCtxPtr& ctx, int32_t& expired, int32_t& offline);
};

using YfsxNsTaskTrackerPtr = std::shared_ptr<YfsxNsTaskTracker>;
