// YfsxNsTaskService: the namespace service's entry point for cache and
// uncache jobs. It stores a new job (a task record) for the cache and
// uncache calls, turns the files a task scan selects into per-node commands
// (one cache command per 128 MiB group, one uncache command per cached
// blocklet and location), keeps those commands in one queue per storage
// service, hands each storage heartbeat a bounded batch of them, and applies
// the results storage services report back to the blocklet records and the
// files' cache status.
//
// Threads: jobs are stored, queues drained and results applied on RPC
// worker threads; the scan and command generation run on the housekeeping
// timer's scan thread, the scan's walk steps on threads of this service
// ("ns_walk_step", YfsxNsWalkSteps). Heartbeats get nothing while the
// prepared flag is false (before the first scan completed).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "common/str_util.h"
#include "inode/inode_info.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/task/blocklet_task.h"
#include "namespace/task/details/command_queues.h"
#include "namespace/task/details/storage_forgetting.h"
#include "namespace/task/task_blocklets.h"
#include "namespace/task/task_tracker.h"
#include "wire/yfsx_blocklet_task_generated.h"

class YfsxBlockletGroupProto;
class YfsxCacheCmdletResult;
class YfsxCmdletResultProto;
class YfsxNsFileletService;
class YfsxNsOfferService;
class YfsxUncacheCmdletResult;

class YfsxNsTaskService : public std::enable_shared_from_this<YfsxNsTaskService> {
 public:
  // Bytes of a blocklet and of a cache command's blocklet group.
  static constexpr int64_t kBlockletSize = 8388608;
  static constexpr int64_t kGroupSize = 134217728;
  static constexpr int32_t kDefaultBatchSizePerNode = 500;
  static constexpr int32_t kDefaultFileMaxTries = 3;

  using TaskInfoVariant = std::variant<std::monostate, CacheTaskInfoPtr, UncacheTaskInfoPtr,
                                       std::shared_ptr<UnpinTaskInfo>>;
  using TaskFunc = std::function<YfsxBlockletTaskMapPtr(const YfsxInodeInfoPtr&)>;
  using InodeList = std::vector<YfsxInodeInfoPtr>;
  using InodeListPtr = std::shared_ptr<InodeList>;

  // Settings that do not come from the configuration file.
  struct Settings {
    // Without `steps`, the trackers run the walks' steps on the service's
    // threads.
    YfsxNsTaskTracker::Settings tracker;
    // The blocklet records; the blocklet service of the composition root
    // when empty.
    YfsxNsTaskBlockletsPtr blocklets;
  };

  explicit YfsxNsTaskService(std::shared_ptr<YfsxNsOfferService> offer, Settings settings = {});
  // Stops first.
  ~YfsxNsTaskService();
  YfsxNsTaskService(const YfsxNsTaskService&) = delete;
  YfsxNsTaskService& operator=(const YfsxNsTaskService&) = delete;

  // Creates the tracker, reads the per-node batch size and has the filelet
  // service tell the tracker of the statuses it stores (a job ends in the
  // step that gives its path its end status); the tracker's init result.
  // The service must be owned by a shared_ptr.
  [[nodiscard]] bool init();
  // Starts the forgetting thread (forgetStoragesLater) and the threads of
  // the walks' steps.
  void start();
  // Joins those threads (once their runs under way ended); safe more than
  // once.
  void stop();
  // A new, empty tracker (queues and prepared flag carry over): 0 when it
  // initialised, 1 when not.
  [[nodiscard]] int32_t prepareTransitionToActive();

  // Stores a task record for `path`; failures in the context. A task type
  // without rules fails with -1 "Unknown task type" and writes nothing.
  void storeTask(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, YfsxCachePolicy policy, YfsxTaskType type);

  // A storage service that registers again (after a restart) has lost the
  // commands it was given and not reported: its queue is built again from
  // the blocklet tasks still waiting for it, in no particular order, so
  // that its next heartbeat gets them (the tracked commands kept for its
  // last reply are dropped with the queued ones). Taken with the commands mutex, so no
  // scan is queueing commands meanwhile; never waits for a store call. The
  // number of commands queued.
  size_t requeueCommandsOf(const YdoStringPtr& storageId);

  // The storage id is no longer registered (decommissioned, or retired by
  // a new id at its address): its locations are removed from the blocklet
  // records (a cached file that loses one becomes COLD, or is cached again
  // by the job working on it), and its queued and stored commands go. Its
  // tracked commands end with their time-out. False when a location or a
  // stored command could not be removed (logged).
  bool forgetStorage(const YdoStringPtr& storageId);
  // The same for each of `storageIds`, and each of `unlessDone` not yet
  // forgotten well, on the forgetting thread, one id at a time
  // (YfsxNsStorageForgetting::forget): `done` gets the ids whose records or
  // stored commands were not all removed, there (or at once when the
  // thread does not run, every id kept). Callers keep the ids from
  // registering again until `done` (YfsxNsSystemManager::Leaving).
  void forgetStoragesLater(const std::vector<std::string>& storageIds,
                           YfsxNsStorageForgetting::Done done,
                           const std::vector<std::string>& unlessDone = {});

  // The next commands for the storage service `storageId`: at most the
  // per-node batch size, in queue order; null when not prepared or nothing
  // is queued. A command is handed out exactly once.
  YfsxNsCommandQueues::CommandListPtr getTasks(const YdoStringPtr& storageId);
  // The same for a storage service whose heartbeat names the last reply it
  // took in (`received`, 0 for none): the commands of its last reply go out
  // again first unless `received` names that reply, and `alongside`
  // (commands of no task) goes out with them, outside the batch size. What
  // is handed out is kept under `replyId` (0 when nothing is) until the
  // next heartbeat. Not prepared: only `alongside` and what went out before.
  YfsxNsCommandQueues::CommandListPtr handOutTasks(
      const YdoStringPtr& storageId, int64_t received,
      const YfsxNsCommandQueues::CommandList& alongside, int64_t& replyId);

  // The prepared flag: set once a task scan has completed.
  void setPrepared(bool prepared) { prepared_ = prepared; }
  bool isPrepared() const { return prepared_; }

  // One task scan (the housekeeping timer's task-scan step). It holds the
  // records mutex but while it waits on the under-storage (a job path's
  // status, a listing of its walk): what it read then is used only while
  // the task list and the job still stand (YfsxNsTaskTracker::
  // prepareFileletTasks).
  void prepareFilelets(const YfsxNsHandleCtxPtr& ctx);
  // Asks for a task scan at the housekeeping timer's next tick rather than
  // at the end of the scan interval: set when a job is stored and when a
  // job's path reaches its final status (the scan then retires its record).
  void requestTaskScan() { scanRequested_ = true; }
  // Whether a scan was asked for since the last call; clears the request.
  bool takeTaskScanRequest() { return scanRequested_.exchange(false); }

  // ---- Command generation (on the scan's thread) ----
  // The cache commands of `files` carry the pin and load-into-memory flags
  // of `policy`, the policy of the job that took them.
  void prepareCacheTask(const YfsxNsHandleCtxPtr& ctx, const InodeListPtr& files,
                        YfsxCachePolicy policy = YfsxCachePolicy_DISK);
  void prepareUncacheTask(const YfsxNsHandleCtxPtr& ctx, const InodeListPtr& files);
  void prepareTasks(const InodeListPtr& files, const TaskFunc& func);
  YfsxBlockletTaskMapPtr cacheTaskFunc(const YfsxNsHandleCtxPtr& ctx, const YfsxInodeInfoPtr& file,
                                       YfsxCachePolicy policy);
  YfsxBlockletTaskMapPtr uncacheTaskFunc(const YfsxNsHandleCtxPtr& ctx, const YfsxInodeInfoPtr& file);
  CacheTaskInfoPtr generateCacheTask(const YdoStringPtr& path, const YdoStringPtr& taskId, YfsxCachePolicy policy,
                                     const std::shared_ptr<YfsxBlockletGroupProto>& group);
  static TaskInfoVariant getTaskInfo(const BlockletTaskInfoPtr& task);

  // ---- Results reported by storage services (on RPC worker threads) ----
  // Applying a result twice changes nothing. An uncache report removes its
  // location also without its blocklet task (the copy is gone). False when
  // the locations the report changes could not be written: the report must
  // come again (a report refused as malformed or stale is done: true).
  bool onCacheSucceed(const YfsxNsHandleCtxPtr& ctx, const std::shared_ptr<YfsxCmdletResultProto>& record);
  bool onUncacheSucceed(const YfsxNsHandleCtxPtr& ctx, const std::shared_ptr<YfsxCmdletResultProto>& record);
  // 0, kNoSuchTask when no blocklet task waits for the report (it came
  // after its command was given up), kOtherTask when the blocklet task
  // waiting is of the other kind (a late cache report meets an uncache of
  // the blocklet, a stored uncache meets a new cache job's task), or -1 when
  // the reporting storage service is unknown. `filePending` becomes false
  // when this report finished the file's last blocklet task. A report that
  // meets no task of its kind is applied as one without a task: the
  // blocklet task it met is left as it was.
  static constexpr int32_t kNoSuchTask = 1;
  static constexpr int32_t kOtherTask = 2;
  [[nodiscard]] int32_t updateCacheTask(const std::shared_ptr<YfsxCacheCmdletResult>& result, bool& filePending);
  [[nodiscard]] int32_t updateUncacheTask(const std::shared_ptr<YfsxUncacheCmdletResult>& result,
                                          bool& filePending);
  // The step both share: under the tracker's lock, checks that blocklet task
  // `id` is a TaskT (kOtherTask when not), clears the reporting node's
  // location with `clear` and completes the task when nothing is left.
  template <class TaskT, class Clear>
  [[nodiscard]] int32_t clearReportedLocation(const YdoStringPtr& id, const YdoStringPtr& nodeAddress,
                                              const char* wrongTypeWarning, const Clear& clear, bool& filePending);
  // Storage services dropped blocklets of these files (eviction, deletion,
  // a lost disk or RAM cache, a restart, a storage id no longer registered)
  // and the locations are gone: a file that reads cached without every
  // blocklet located becomes COLD, a HOT or HOT_PIN one with every blocklet
  // located but not all in a RAM cache WARM or WARM_PIN. Files in
  // transition are left to their job, whose report judges them again once
  // it wrote their cached status. A file that becomes COLD under a cache job
  // still running counts one failed try of that job (13013), and one that
  // leaves the RAM caches under an in-memory job still running counts one
  // (13012) and is loaded again: a job whose data the caches cannot hold
  // gives such files up after the bound (COLD, or WARM with its disk copy)
  // and ends. A lowering whose write meets an entry changed since it was
  // read reads it again and decides anew, a few rounds at most.
  void onBlockletsRemoved(const std::set<std::string>& fileIds);
  // Sets the final status on the file and on the directories that follow it.
  void onFileletSucceed(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& fileId,
                        YfsxCachePolicy policy, YfsxCacheStatus status);

  // ---- Files a job cannot cache ----
  // Records that the job working on the file at `path` (entry `fileId`)
  // gives it up for `code` and `message`: the file becomes COLD with the
  // failure (3009 and 3018 show it), its commands are forgotten, and the
  // directories that were waiting only for it settle COLD with the count of
  // files given up under them, so that the job can end. A later job on the
  // file or a directory above it tries the file again. For any
  // code path that knows a file cannot be cached; failures in ctx.
  void recordFileFailed(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& fileId,
                        int32_t code, const YdoStringPtr& message);
  // Counts one try of the file that did not cache it (the reason, when a
  // result gave one, was noted by noteFileFailure); at the bound
  // (`namespace.tasklet.file.max-tries`) the file is recorded as failed. A
  // try refused while eviction frees room (13010) does not count.
  void onFileTryFailed(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& fileId);
  // Keeps the reason a storage service gave for not caching part of the file.
  void noteFileFailure(const YdoStringPtr& fileId, int32_t code, const YdoStringPtr& message);
  // Whether the file's next commands wait at `now` (seconds by the in-flight
  // map's clock): its last command was refused at once because reads at its
  // place hang (13017, 13018), and goes out again only once the time-out
  // (namespace.tasklet.timeout) has passed since it went out, so that such
  // a refusal spends no more of the file's tries than a command that timed
  // out. Kept in memory only (a new leader sends the file at once, its
  // stored tries counted on).
  bool retryWaits(const YdoStringPtr& fileId, int64_t now) const;
  // A job's walk could not pass `entry` at `path` (a file or a directory
  // whose status or listing its place of the under-storage did not answer:
  // `code` and `message`): one failed try of the entry, as of a file; at the
  // bound it is given up with that reason (recordFileFailed; a directory
  // with all it holds), so that the job ends.
  void onEntryUnreachable(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& entry,
                          int32_t code, const YdoStringPtr& message);
  // The blocklet tasks of `lost` were given up (their commands did not
  // come back in time, or their storage service stopped answering): each
  // file among them counts one failed try, its reason `why` followed by
  // the storage services, and its next commands go to other live storage
  // services where there are any. Uncache tasks are forgotten, their
  // locations on storage services still away dropped (dropAwayLocations):
  // the next scan sends them again to the locations still recorded.
  void onCommandsLost(const YfsxNsHandleCtxPtr& ctx, const std::vector<BlockletTaskInfoPtr>& lost,
                      const std::string& why);
  // Removes the locations of the uncache tasks in `lost` that are on a
  // storage service that is not online: an uncache waits for one that is
  // away (it gets its commands when it registers) for one time-out at most.
  void dropAwayLocations(const std::vector<BlockletTaskInfoPtr>& lost);
  // No live storage service could take a command for the file at `path`:
  // it waits, and each `namespace.tasklet.timeout` it waited counts one
  // failed try (13014).
  void onNoLiveStorage(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& fileId);
  // A command for the file was generated: its wait for a live storage
  // service ends.
  void onStorageFound(const YdoStringPtr& fileId);
  // Storage ids whose commands for the file were lost in its current job.
  std::vector<std::string> nodesThatLost(const YdoStringPtr& fileId) const;
  // Tries counted for the file in its current job (0 when none).
  int32_t fileTries(const YdoStringPtr& fileId) const;
  int32_t getFileMaxTries() const { return fileMaxTries_; }

  // Held by whoever reads the stored task records and writes them on what
  // it read: the task scan, but around its steps that may wait on the
  // under-storage (a job path's status, a listing, another look at an
  // entry; it retires a settled record only as it reads it then), a cache
  // or uncache call from its conflict test to its stored job, a rename.
  // Taken before the tracker's lock.
  YcomMutex& recordsMutex() ABSL_LOCK_RETURNED(recordsMutex_) { return recordsMutex_; }
  // Runs `rename` (the checks and writes of a rename) with the records
  // mutex held, then lets the tracker follow the jobs it moved. The filelet
  // service's job records guard.
  void guardRename(const std::function<YfsxNsFileletService::JobsMoved()>& rename);

  YfsxNsTaskTrackerPtr getTracker() const;
  const std::shared_ptr<YfsxNsCommandQueues>& getCommandQueues() const { return queues_; }
  int32_t getBatchSizePerNode() const { return batchSizePerNode_; }

 private:
  std::shared_ptr<YfsxNsOfferService> getOfferService() const { return offer_.lock(); }
  YfsxNsTaskBlockletsPtr getBlocklets() const;
  // Appends the commands of one blocklet task to the queues.
  void queueCommands(const BlockletTaskInfoPtr& task) ABSL_EXCLUSIVE_LOCKS_REQUIRED(commandsMutex_);
  // A cache report that came after its blocklet task was given up, for a
  // file still being cached: its blocklets are recorded and, when the file
  // has every blocklet now, the file finishes. Dropped otherwise, and the
  // copies it names that no record names are removed. False when its
  // blocklets could not be recorded.
  bool applyLateCacheReport(const YfsxNsHandleCtxPtr& ctx,
                            const std::shared_ptr<YfsxCacheCmdletResult>& result);
  // Records the blocklet locations a cache report names; false (nothing
  // more recorded) when the report is malformed, from an unknown storage
  // service or a record cannot be written.
  bool recordReportedBlocklets(const YfsxNsHandleCtxPtr& ctx,
                               const std::shared_ptr<YfsxCacheCmdletResult>& result);
  // The copies a cache report names that no blocklet record names at the
  // reporting storage service: that storage service is told (uncache
  // commands at its next heartbeat, tracked by no task) to drop them.
  void removeUnrecordedCopies(const std::shared_ptr<YfsxCacheCmdletResult>& result);
  // A status write for a job: the job's record as read before the write
  // (null without one), the tracker that read it, the directories the
  // write set with the file and the file's tries counted in the job before.
  struct JobWrite {
    YfsxNsTaskTrackerPtr tracker;
    std::shared_ptr<YfsxTaskInfoProto> record;
    YdoStringListPtr dirs;
    int32_t tries = 0;
  };
  // What onBlockletsRemoved does for one file, for the file at `path` (of
  // entry `fileId`) whose cached status `write` just stored after it
  // checked the blocklets: one removed in between was looked at before that
  // write. Should the write have ended its job, a file that reads lowered
  // then is given up in that job (giveUpInEndedJob).
  void judgeCachedFile(const YdoStringPtr& path, const YdoStringPtr& fileId, const JobWrite& write);
  // The file at `path` lost blocklets when (or just after) `write` ended
  // its job: that job has no try left to give it, so the file is given up
  // in it at once, the loss counted as one more try (up to the bound), its
  // reason 13013 (13012 when an in-memory job's file keeps its disk copy),
  // and the directories the write set show the failure.
  void giveUpInEndedJob(const YdoStringPtr& path, const YdoStringPtr& fileId, const JobWrite& write,
                        bool fromRamOnly);
  // What recordFileFailed and giveUpInEndedJob share: the file's tries and
  // commands are forgotten and it is written COLD (WARM where an in-memory
  // job leaves every disk copy) with `code`, `message` and the job of
  // `record` (none when null). False when nothing was written (the error in
  // ctx, or none when the entry changed); `left` gets the status written.
  bool writeGivenUp(const YfsxNsHandleCtxPtr& ctx, YfsxNsFileletService& filelets, const YdoStringPtr& path,
                    const YdoStringPtr& fileId, int32_t code, const YdoStringPtr& message,
                    const std::shared_ptr<YfsxTaskInfoProto>& record, YfsxCacheStatus& left);
  // The directories `dirs` that end with a file given up in the job of
  // `record`: the filelet service keeps them COLD over the failed file (WARM
  // over one left on disk, with all else cached).
  void finishDirsOverGivenUp(const YfsxNsHandleCtxPtr& ctx, YfsxNsFileletService& filelets,
                             const YdoStringPtr& path, const YdoStringListPtr& dirs,
                             const std::shared_ptr<YfsxTaskInfoProto>& record);
  // The rounds of onBlockletsRemoved for one file, found at `path` when
  // known, else by its id.
  void lowerUnlocated(YfsxNsFileletService& filelets, YfsxNsTaskBlocklets& blocklets,
                      const YdoStringPtr& fileId, const YdoStringPtr& path);
  // One round: lowers the file when it reads cached without every blocklet
  // located. True when the write was skipped because the entry changed
  // since it was read (to be read again).
  bool lowerUnlocatedFile(YfsxNsFileletService& filelets, YfsxNsTaskBlocklets& blocklets,
                          const YdoStringPtr& fileId, const YdoStringPtr& path);
  static constexpr int kLoweringRounds = 8;
  // Counts the loss of the cached file at `path` as a failed try of the
  // cache job running over it; nothing without such a job or once it ended.
  // `fromRamOnly`: the file left the RAM caches and keeps its disk copy,
  // which counts only in an in-memory job (13012).
  void countLossInJob(const YdoStringPtr& path, const YdoStringPtr& fileId, bool fromRamOnly);
  // Forgets the losses counted for jobs no longer worked on; after a scan
  // that `reloaded` the task records also the stored tries of jobs no
  // longer stored.
  void forgetLossesOfEndedJobs(const YfsxNsTaskTracker& tracker, bool reloaded);

  // ---- Tries kept in the metadata store (task_tries.cc) ----
  // The name of the innermost job working on `path`; "" without one.
  std::string jobOf(const YdoStringPtr& path);
  // The stored tries of the file in `job`; 0 tries without a record, or
  // when the record is another job's or cannot be read.
  struct StoredTries {
    int32_t tries = 0;
    int32_t code = 0;
    std::string message;
  };
  StoredTries loadTries(const YdoStringPtr& fileId, const std::string& job);
  struct FileTries;
  // Counts one failed try of the file in `job` (not while it waits for
  // room, `waitsForRoom`), from the stored count when this leader had none,
  // and stores the new count below the bound; the file's entry after it.
  FileTries countTry(const YdoStringPtr& fileId, const std::string& job, bool& waitsForRoom);
  // Writes the file's count in `job`; a failed write is logged (the count
  // in memory goes on).
  void storeTries(const YdoStringPtr& fileId, const std::string& job, const StoredTries& tries);
  void removeStoredTries(const YdoStringPtr& fileId);

  // Lasting uncache commands (task_lasting.cc): kept in the metadata store
  // until their storage service reports the copy gone, so that a restarted
  // namespace service or a new leader still sends them. Each task has one
  // location. A failed write is logged; the command is still queued. One
  // goes out only while no record names its copy; while a report is
  // recording the copy it waits in its queue (lastingUncacheDue), and goes
  // out after all when that record could not be written.
  void storeLastingUncaches(const std::vector<UncacheTaskInfoPtr>& tasks);
  // Forgets those of `tasks` (lasting uncaches due) whose copies a record
  // names now, and leaves the others in `tasks` (those of copies a report
  // is recording too: that report forgets them once its record is written).
  // For a stored order read before a report that recorded its copy could
  // forget it; all are left when the records cannot be read.
  void keepUnrecorded(std::vector<UncacheTaskInfoPtr>& tasks);
  // Whether the lasting uncache `command` queued for `storageId` goes out
  // now, waits (a report is recording its copy) or is void (forgotten).
  YfsxNsCommandQueues::Fate lastingUncacheDue(const std::string& storageId,
                                              const YfsxNsCommandQueues::Command& command);
  // That check, for the hand-outs to `storageId`.
  YfsxNsCommandQueues::Due lastingDueAt(const std::string& storageId);
  // A report is about to record the copy at `location`: no lasting uncache
  // of it goes out until endRecording, which forgets it when `recorded`
  // (in the same step that ends the recording, so that no hand-out sends it
  // in between) and lets it go out when not.
  void beginRecording(const std::string& location, const YdoStringPtr& blockletId);
  void endRecording(const std::string& location, const YdoStringPtr& blockletId, bool recorded);
  // The stored lasting uncaches of a storage id; false when the store could
  // not be read.
  bool loadLastingUncaches(const YdoStringPtr& storageId, std::vector<UncacheTaskInfoPtr>& out);
  // The copy is gone, or a record names it: its command goes, stored or
  // queued.
  void forgetLastingUncache(const std::string& location, const YdoStringPtr& blockletId);
  // Removes the stored command of `key` (its key no longer known); a
  // failed removal is logged.
  void removeStoredLasting(const std::string& key, const std::string& location,
                           const YdoStringPtr& blockletId);
  // Every stored lasting uncache of the storage id goes; false when the
  // store could not be read or written.
  bool forgetLastingUncachesOf(const YdoStringPtr& storageId);
  // Removes the stored tries of every job that has no task record.
  void sweepStoredTries();
  // The policy written to the cached blocklets and the file's final status.
  static void policyOfCacheReport(bool load, bool pin, YfsxCachePolicy& policy,
                                  YfsxCacheStatus& status);

  // Weak: the composition root holds this service.
  std::weak_ptr<YfsxNsOfferService> offer_;
  Settings settings_;
  YfsxNsTaskBlockletsPtr blocklets_;
  mutable YcomMutex trackerMutex_;
  YfsxNsTaskTrackerPtr tracker_ ABSL_GUARDED_BY(trackerMutex_);
  // Held for a whole task scan: the scan's state (the tracker's walk) is its
  // own while it lets recordsMutex_ go.
  YcomMutex scanMutex_;
  YcomMutex recordsMutex_ ABSL_ACQUIRED_BEFORE(trackerMutex_) ABSL_ACQUIRED_AFTER(scanMutex_);
  // Held while commands are queued together with their blocklet tasks and
  // while a storage service's queue is built again; never across a store
  // call.
  YcomMutex commandsMutex_ ABSL_ACQUIRED_AFTER(recordsMutex_) ABSL_ACQUIRED_BEFORE(trackerMutex_);
  std::shared_ptr<YfsxNsCommandQueues> queues_;
  std::atomic<bool> prepared_{false};
  std::atomic<bool> scanRequested_{false};
  // The attempt of the last cache task built; from the wall clock's
  // microseconds at construction, so that a restarted namespace service or
  // another leader does not hand out an attempt its predecessor did.
  std::atomic<int64_t> lastAttempt_;
  int32_t batchSizePerNode_ = kDefaultBatchSizePerNode;
  int32_t fileMaxTries_ = kDefaultFileMaxTries;

  // Failed tries per file id and the last reason given. Each counted try
  // is also stored (loadTries): a restarted namespace, or a new leader,
  // reads the count of a file it meets first in its job.
  struct FileTries {
    int32_t tries = 0;
    // The stored count was read (or there was no job to read it for).
    bool loaded = false;
    int32_t code = 0;
    std::string message;
    // Storage ids whose commands for the file were lost.
    std::vector<std::string> lostAt;
    // Steady-clock ms since when no live storage service could take the
    // file's command in this try; -1 when not waiting.
    int64_t noStorageSinceMs = -1;
    // Set by a refusal for hung reads: the file's commands go out again no
    // sooner (seconds by the in-flight map's clock), as after a time-out.
    int64_t retryNotBefore = 0;
    // Set once the file was lost after it was cached: the job (its name and
    // its task path) the losses count for. The entry then outlives the
    // file's caching, so that the job's next loss counts on top.
    std::string lostInJob;
    std::string lostInTask;
  };
  // Held from reading a file's stored count to writing the new one, so
  // that counts are stored in the order they were made.
  YcomMutex storedTriesMutex_ ABSL_ACQUIRED_AFTER(recordsMutex_);
  mutable YcomMutex triesMutex_ ABSL_ACQUIRED_AFTER(trackerMutex_, storedTriesMutex_);
  absl::flat_hash_map<std::string, FileTries> tries_ ABSL_GUARDED_BY(triesMutex_);
  // Keys of the lasting uncaches this service queued or read from the
  // store: only their reports cost a store write, and a queued one goes out
  // only while its key is here. Taken with no other lock, or within the
  // command queues' lock by a hand-out that checks a lasting uncache.
  YcomMutex lastingMutex_;
  absl::flat_hash_set<std::string> lastingKeys_ ABSL_GUARDED_BY(lastingMutex_);
  // Keys of the copies reports are recording (their record being written),
  // with how many reports record each.
  absl::flat_hash_map<std::string, int32_t> recording_ ABSL_GUARDED_BY(lastingMutex_);
  // Runs forgetStorage for forgetStoragesLater.
  std::unique_ptr<YfsxNsStorageForgetting> forgetting_;
  // Runs the steps of the trackers' walks beside the scan; a step the scan
  // stopped waiting for asks for a scan when it ends.
  std::shared_ptr<YfsxNsWalkSteps> steps_;
};

using YfsxNsTaskServicePtr = std::shared_ptr<YfsxNsTaskService>;
