/*
 * Serves the calls that start, cancel and follow cache work on a path: cache, uncache, cache
 * progress, metadata sync and atomic cache. A call runs in two steps: execute() checks the request
 * and hands the call to an executor through postTo(), then doHandle() does the work and ends the
 * call with a reply or an error. Cache and uncache share the stored job records and the tracker's
 * index of them, and hold the records mutex from the conflict test until their own job is stored.
 * Both use yfsxNsCheckConflictTasks(); cache refuses on a live job that overlaps, while uncache
 * passes a settler that ends or narrows such jobs.
 */
#include "namespace/rpc/cache_job_calls.h"

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/details/filelet_call_post.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "namespace/task/task_service.h"
#include "namespace/task/task_tracker.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_filelet_status_proto.h"

namespace {

// Bounds the entries a detailed progress query may answer with: a listing of exactly 10485760
// passes, one more is refused. The test comes after the listing, so it limits the reply and not
// the work of listing.
constexpr int64_t kMaxProgressEntries = 10485760;

// The cache and uncache handlers dereference taskService without a test of their own and rely on
// this one. A call that finds no task service is answered at once and never queued.
void postTo(YfsxNsRpcCallBase* call, bool longRunning) {
  if (!call->getCallContext()->taskService) {
    return call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
  yfsx_filelet_calls::post(call, longRunning);
}

// Ends the call, so a caller must return right after it; going on would post a call that has
// already been answered.
void badRequest(YfsxNsRpcCallBase* call) {
  LOG(ERROR) << "Failed to parse argument: " << YfsxNsErrorCode::kBadClientRequest;
  call->finishWith(YfsxNsErrorCode::kBadClientRequest, "Failed to parse argument");
}

const char* statusName(YfsxCacheStatus s) { return EnumNameYfsxCacheStatus(s); }

// Marks the entry `inode` (as read earlier) at `path` as being uncached,
// whatever it reads by the time of the write: a write that meets the entry
// changed since it was read (a result, a failure, a scan landed meanwhile)
// reads it again and is made again, a few rounds at most. An entry gone or
// replaced is left: the uncache job takes what is at the path then.
void markBeingUncached(YfsxNsFileletService& filelets, YfsxNsHandleCtx& ctx,
                       const YdoStringPtr& path, YfsxInodeInfoPtr inode) {
  // Both the status to write and the test for being done: an entry that reads it needs no further
  // round.
  const YfsxCacheStatus transient = YfsxNsUtils::getTransientState(YfsxCachePolicy_NONE);
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds && inode; ++round) {
    if (inode->getCacheStatus() == transient) return;
    std::vector<YfsxNsFileletService::StatusUpdate> updates(1);
    // The write works on a copy, so `inode` keeps the status that was read, and `seen` below is
    // taken from it.
    updates[0].inode = std::make_shared<YfsxInodeInfo>(*inode);
    updates[0].inode->setName(path);
    updates[0].inode->setCacheStatus(transient);
    // The status the write expects to find. If the entry reads something else by then, the update
    // comes back with `skipped` set and the status it met in `now`.
    updates[0].seen = inode->getCacheStatus();
    filelets.batchUpdateFilelets(ctx, path, updates);
    // Only a skipped write that met a known status is worth another round. UNKNOWN ends the loop
    // without an error, so the uncache call goes on to store its job.
    if (ctx.hasErr() || !updates[0].skipped || updates[0].now == YfsxCacheStatus_UNKNOWN) return;
    auto now = filelets.getFileletStatus(ctx, path);
    // An entry that has gone is no failure here: the error is cleared because the caller tests ctx
    // next and would otherwise refuse the uncache. Other errors stay in ctx and end the call.
    if (ctx.getErrCode() == YfsxNsErrorCode::kNotFound) ctx.clear();
    if (ctx.hasErr()) return;
    // The id tells a changed entry from a new one. If the file was deleted and created again under
    // the same path since it was read, the ids differ and the new entry's status is left alone.
    if (!now || !YdoStrUtil::equals(now->getId(), inode->getId())) return;
    inode = now;
  }
  // Reached after eight skipped writes. It sets no error, so the uncache job is still stored.
  LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " changed " << kRounds
               << " times while it was marked as being uncached: its uncache job marks it";
}

}  // namespace

namespace {

// The stored records of the jobs the tracker's index lists as meeting
// `path`, read by their keys. The index is read again when it lists a
// record that moved or is gone (a sync rewrote it). False with the error
// in `ctx` when the records cannot be read, or when the index still lists
// such a record after it was read again: never a part of the jobs.
bool storedJobsMeeting(YfsxNsFileletService& filelets, YfsxNsTaskTracker& tracker, YfsxNsHandleCtx& ctx,
                       const YdoStringPtr& path, std::vector<std::shared_ptr<YfsxTaskInfoProto>>& out) {
  auto& jobs = *tracker.getJobIndex();
  // Two passes are enough to tell a stale index from a record that keeps changing: the first may
  // use an old index, the second follows invalidate() and so works on a fresh read.
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    // A pass can break off halfway, so its records are dropped here; otherwise the next pass would
    // add the same jobs a second time.
    out.clear();
    if (!tracker.loadJobIndex()) {
      LOG(WARNING) << "Failed to get all tasks";
      ctx.setErr(YfsxNsErrorCode::kCacheConflict, kYfsxNsJobsUnreadableMsg);
      return false;
    }
    // A record that cannot be decoded might be a job on this very path, so the test fails rather
    // than report no conflict.
    if (jobs.undecodable() > 0) {
      ctx.setErr(YfsxNsErrorCode::kParseFailed, "Failed to decode task ");
      return false;
    }
    bool stale = false;
    for (const auto& listed : jobs.overlapping(YdoStrUtil::toStrAllowingEmtpy(path))) {
      YdoStringPtr bytes;
      // The store key is the flag followed by the job id. The uncache call builds the same form
      // for removeTasks(), so the two must change together.
      const auto key = YdoStrUtil::concat(YfsxNsConstants::ASYNC_TASK_FLAG, listed->getId());
      if (filelets.getStore().getTask(key, bytes) != YfsxNsErrorCode::kOk) {
        LOG(WARNING) << "Failed to get task " << *key;
        ctx.setErr(YfsxNsErrorCode::kCacheConflict, kYfsxNsJobsUnreadableMsg);
        return false;
      }
      // Empty bytes mean the record is gone and leave `record` null, which counts as stale below.
      // Bytes that are there but do not decode are an error, since reading the index again would
      // not mend them.
      auto record = YdoStrUtil::isEmpty(bytes) ? nullptr : YfsxTaskInfoProto::fromData(bytes);
      if (!YdoStrUtil::isEmpty(bytes) && !record) {
        ctx.setErr(YfsxNsErrorCode::kParseFailed, "Failed to decode task ");
        return false;
      }
      auto listedPath = TaskRuleManipulator::getPath(listed->getRule());
      auto storedPath = record ? TaskRuleManipulator::getPath(record->getRule()) : nullptr;
      // Example: the index lists a job on /a/b, but the record under its id now names /a/c. The
      // listing was made from old paths, so it may also lack jobs that do overlap, and the whole
      // pass is given up.
      if (!record || YdoStrUtil::isEmpty(storedPath) || !YdoStrUtil::equals(storedPath, listedPath)) {
        stale = true;
        break;
      }
      // A record the index cannot keep is read again with the others.
      if (!jobs.put(bytes)) {
        stale = true;
        break;
      }
      out.push_back(record);
    }
    if (!stale) return true;
    LOG(INFO) << "Job index out of date at " << YdoStrUtil::toPrint(path) << ", read again";
    // Also done after the last pass, so that the next request starts from a fresh index even
    // though this one fails.
    jobs.invalidate();
  }
  LOG(WARNING) << "The jobs meeting " << YdoStrUtil::toPrint(path)
               << " were still out of date after " << kRounds << " reads of their records";
  out.clear();
  ctx.setErr(YfsxNsErrorCode::kCacheConflict, kYfsxNsJobsUnreadableMsg);
  return false;
}

}  // namespace

// The answer is in `ctx` alone: no error means no conflict. `settle` may be empty, and then every
// live overlapping job is a conflict; otherwise it returns true for a job it has dealt with and
// false to refuse. The walk stops at the first refusal, when jobs before it may already have been
// settled. Both callers hold the records mutex around it, so that the scan cannot retire records
// in between.
void yfsxNsCheckConflictTasks(YfsxNsFileletService& filelets, YfsxNsTaskTracker& tracker, YfsxNsHandleCtx& ctx,
                              const YdoStringPtr& path, const YfsxNsRunningJobSettler& settle) {
  std::vector<std::shared_ptr<YfsxTaskInfoProto>> records;
  if (!storedJobsMeeting(filelets, tracker, ctx, path, records)) return;
  for (const auto& record : records) {
    auto taskPath = TaskRuleManipulator::getPath(record->getRule());
    if (YdoStrUtil::isEmpty(taskPath)) {
      LOG(WARNING) << "Task path is empty for " << YdoStrUtil::toPrint(record->getId());
      continue;
    }
    // isParent(a, b) holds when b is a or lies above it, so the two tests together keep jobs at,
    // above and below the path. For /a/b, jobs on /a, /a/b and /a/b/c are kept and one on /a/x is
    // passed over.
    if (!YfsxUtil::isParent(taskPath, path) && !YfsxUtil::isParent(path, taskPath)) continue;
    // Only a job that still has work conflicts: a failed one is never taken
    // up again, and one whose path is gone, already final or that ended
    // here (its path read its end) only waits for the task scan to remove
    // its record.
    YfsxNsHandleCtx lookup;
    // The lookup has a context of its own: a failure to read some job's path must not end up in
    // `ctx`, where it would be taken for the outcome of this request.
    auto entry = filelets.getFileletStatus(lookup, taskPath);
    // Only "not found", or success without an entry, counts as gone. After another lookup error
    // the job is still held to be live unless the tracker knows that it ended, so a read failure
    // cannot hide a conflict.
    const bool gone = lookup.getErrCode() == YfsxNsErrorCode::kNotFound || (lookup.isOk() && !entry);
    if (gone || tracker.hasEnded(*record) ||
        (lookup.isOk() && TaskRuleManipulator::isSettled(*record, *entry))) {
      LOG(INFO) << "Task " << *taskPath << " in state " << EnumNameYfsxTaskState(record->getState())
                << " has ended, no conflict with " << YdoStrUtil::toPrint(path);
      continue;
    }
    if (settle && settle(*record, taskPath)) continue;
    ctx.setErr(YfsxNsErrorCode::kCacheConflict, YdoStrUtil::concat("Conflict task with ", taskPath));
    return;
  }
}

// ---- 3012 ----

void YfsxNsCacheFileletCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  loadMemory_ = record->getLoadMemory();
  shouldPin_ = record->getShouldPin();
  // The empty test has to come first, because the log line below dereferences path_.
  if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received filelet cache request " << *path_ << ", username=" << YdoStrUtil::toPrint(getUserName());
  postTo(this, false);
}

// Accepts a cache request only for a path at rest: its status must be final and no live job may
// overlap it. Then the two request flags are turned into a policy and the job is stored.
void YfsxNsCacheFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& filelets = *getCallContext()->fileletService;
  auto inode = filelets.getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  if (!YfsxNsUtils::isFinalState(inode->getCacheStatus())) {
    const char* status = statusName(inode->getCacheStatus());
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(inode->getName()) << " is in " << status << " state";
    return finishWith(YfsxNsErrorCode::kCacheConflict,
                      YdoStrUtil::toCStr(YdoStrUtil::concat(
                          YdoStrUtil::concat("Cache is not allow because of file ", inode->getName()),
                          std::make_shared<std::string>(std::string(" is in ") + status))));
  }
  auto& tasks = *getCallContext()->taskService;
  // The scan must not retire a settled record between the conflict test
  // and the write of this job under the same key.
  YcomMutexLock hold(tasks.recordsMutex());
  // Read under the mutex and tested apart from the task service: the service can be there while
  // its tracker is not, and that too is answered as stopped.
  auto tracker = tasks.getTracker();
  if (!tracker) return finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  // Called without a settler: a cache request never ends or narrows another job, it gives way to
  // it.
  yfsxNsCheckConflictTasks(filelets, *tracker, *ctx, path_);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxCachePolicy policy = YfsxCachePolicy_DISK;
  // The combined case must be tested first, or loadMemory_ alone would catch it and the pin would
  // be lost. With neither flag set the policy stays DISK.
  if (loadMemory_ && shouldPin_) {
    policy = YfsxCachePolicy_MEM_PIN;
  } else if (loadMemory_) {
    policy = YfsxCachePolicy_MEM;
  } else if (shouldPin_) {
    policy = YfsxCachePolicy_DISK_PIN;
  }
  tasks.storeTask(*ctx, path_, policy, YfsxTaskType_CACHE_TASK);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to store task for " << *path_;
    return finishWith(ctx->getErrCode(), YdoStrUtil::toCStr(YdoStrUtil::concat("Failed to store task for ", path_)));
  }
  // Success means that the job is stored, not that data is cached; nothing has been loaded within
  // this call.
  finish();
}

// ---- 3013 ----

void YfsxNsUncacheFileletCall::execute() {
  path_ = requestRecord()->getPath();
  if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received filelet uncache request " << *path_ << ", username=" << YdoStrUtil::toPrint(getUserName());
  postTo(this, false);
}

// Settles the jobs that overlap the path, then stores an uncache job if one is still needed. The
// settler changes stored records but only collects what concerns the tracker; that is applied
// after the walk, once it is known that no job refused.
void YfsxNsUncacheFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& filelets = *getCallContext()->fileletService;
  auto inode = filelets.getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  // Of the unfinished states only CREATING is refused. A path that is just being cached is
  // accepted, unlike in the cache call, because its job can be ended below.
  if (inode->getState() == YfsxFileState_CREATING) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(inode->getName()) << " is in " << "CREATING" << " state";
    return finishWith(YfsxNsErrorCode::kCacheConflict,
                      YdoStrUtil::toCStr(YdoStrUtil::concat(
                          YdoStrUtil::concat("Uncache is not allow because of file ", inode->getName()),
                          std::make_shared<std::string>(" is in CREATING"))));
  }
  auto& tasks = *getCallContext()->taskService;
  YcomMutexLock hold(tasks.recordsMutex());
  auto tracker = tasks.getTracker();
  if (!tracker) return finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  // An uncache always wins: a cache job at or below the path ends here, a
  // cache job above it leaves the path out from now on, an uncache job
  // below it is covered by this one, and one at or above it already does
  // the work.
  bool covered = false;
  // The three lists describe the same jobs and are filled together: store keys for removeTasks(),
  // paths for the tracker and ids for the index.
  auto ended = std::make_shared<YdoStringList>();
  std::vector<std::string> endedPaths;
  std::vector<std::string> endedIds;
  std::vector<std::string> leavingOut;
  // Keeps the first failure of a record write; later ones do not replace it, and the walk goes on
  // to the remaining jobs.
  int32_t leaveOutRc = 0;
  yfsxNsCheckConflictTasks(
      filelets, *tracker, *ctx, path_, [&](YfsxTaskInfoProto& record, const YdoStringPtr& taskPath) {
        auto rule = record.getRule();
        const bool uncacheJob = rule && rule->getTaskType() == YfsxTaskType_UNCACHE_TASK;
        // An uncache job at this path or above it, such as one on /a when /a/b is asked for. It is
        // left running, and true tells the conflict test that it is dealt with.
        if (uncacheJob && YfsxUtil::isParent(path_, taskPath)) {
          covered = true;
          return true;
        }
        // Here the job lies strictly above the path. Example: a cache job on /data meets the
        // uncache of /data/tmp; its rule is rewritten to leave out /data/tmp and it goes on with
        // the rest of /data.
        if (!YfsxUtil::isParent(taskPath, path_)) {
          if (uncacheJob) return false;
          auto leftOut = TaskRuleManipulator::addLeftOut(rule, path_);
          // Without a new rule the job above would still cover the path, so false turns it into a
          // conflict.
          if (!leftOut) return false;
          LOG(INFO) << "Cache job on " << *taskPath << " leaves out " << *path_
                    << " for its uncache";
          record.setRuleData(leftOut->encode());
          // The same encoded bytes go to the store and then to the index, so the two agree on the
          // narrowed rule.
          auto bytes = record.encode();
          const int32_t rc = filelets.updateTaskInfo(bytes);
          if (rc != 0 && leaveOutRc == 0) leaveOutRc = rc;
          // One the index cannot keep: it reads every record again.
          if (rc == 0 && !tracker->getJobIndex()->put(bytes)) tracker->getJobIndex()->invalidate();
          // Noted even if the write failed: the tracker is told in either case, and the call then
          // ends with the kept error code.
          leavingOut.push_back(*taskPath);
          return true;
        }
        // What is left are jobs inside the path: a cache job at it or below it, or an uncache job
        // strictly below it. They are ended as a whole, since this uncache takes in everything
        // they cover.
        LOG(INFO) << "End " << (uncacheJob ? "uncache" : "cache") << " job on " << *taskPath
                  << " for the uncache of " << *path_;
        ended->push_back(YdoStrUtil::toPtr(std::string(YfsxNsConstants::ASYNC_TASK_FLAG) +
                                           YdoStrUtil::toStrAllowingEmtpy(record.getId())));
        endedPaths.push_back(*taskPath);
        endedIds.push_back(YdoStrUtil::toStrAllowingEmtpy(record.getId()));
        return true;
      });
  if (ctx->hasErr()) return finishWith(ctx);
  for (const auto& taskPath : leavingOut) tracker->leaveOut(taskPath, *path_);
  // Returns before any record is removed, so when a job above could not be narrowed, the jobs
  // below keep their records.
  if (leaveOutRc != 0)
    return finishWith(leaveOutRc, "Failed to leave the path out of the job running above it");
  if (!ended->empty()) {
    // The store goes first; index and tracker follow only once the records are removed. After a
    // failure it is not known which records are left, so the index is dropped and will be read
    // again.
    const int32_t rc = filelets.removeTasks(ended);
    if (rc != 0) {
      tracker->getJobIndex()->invalidate();
      return finishWith(rc, "Failed to end the jobs running on the path");
    }
    for (const auto& id : endedIds) tracker->getJobIndex()->removeId(id);
    tracker->forgetTasks(endedPaths);
  }
  // Being covered is not enough if jobs were ended as well. Example: an uncache runs on /a and a
  // cache job on /a/b/c was just ended for /a/b; what that job had cached still calls for an
  // uncache of its own.
  if (covered && ended->empty()) {
    LOG(INFO) << "Path " << *path_ << " is being uncached already";
    return finish();
  }
  // A directory that reads COLD may still hold copies below it (files given
  // up, files cached since); a file that reads COLD holds them only where
  // blocklets are recorded for it.
  const bool cold = inode->getCacheStatus() == YfsxNsUtils::getFinalState(YfsxCachePolicy_NONE);
  auto* blocklets = getCallContext()->blockletService.get();
  // The shortcut needs proof that nothing is held: a cold file with a blocklet count of 0. For a
  // directory, or without a blocklet service to ask, the job is stored all the same.
  if (cold && inode->isFile() && blocklets && blocklets->getNumOfBlocklets(inode->getId()) == 0) {
    LOG(INFO) << "Path " << *path_ << " already in " << "NONE";
    return finish();
  }
  if (!leavingOut.empty() || cold) {
    // Read as being uncached at once: the directories of the job above it
    // must not settle cached over it, nor a late cache result cache it, nor
    // the scan take a path that reads COLD for an uncache that has ended.
    markBeingUncached(filelets, *ctx, path_, inode);
    // An entry that has gone leaves no error behind, so only a real failure to mark the path stops
    // the job from being stored.
    if (ctx->hasErr()) return finishWith(ctx);
  }
  tasks.storeTask(*ctx, path_, YfsxCachePolicy_NONE, YfsxTaskType_UNCACHE_TASK);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to store task for " << *path_;
    return finishWith(ctx->getErrCode(), YdoStrUtil::toCStr(YdoStrUtil::concat("Failed to store task for ", path_)));
  }
  finish();
}

// ---- 3018 ----

void YfsxNsCheckProgressCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  detailed_ = record->getDetailed();
  if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
  if (!acceptPath(path_)) return;
  VLOG(99) << "Received check cache progress request " << *path_ << " detailed " << (detailed_ ? 1 : 0)
           << ", username=" << YdoStrUtil::toPrint(getUserName());
  // Posted as long running, the only call here that is, since a detailed query may list a whole
  // tree.
  postTo(this, true);
}

// Answers with one status per file, each with its blocklet locations. A file whose blocklets
// cannot be read is logged and left out, so the reply can hold fewer files than were listed and
// still be a success.
void YfsxNsCheckProgressCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& filelets = *getCallContext()->fileletService;
  auto inode = filelets.getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  auto entries = std::make_shared<YfsxInodeInfoList>();
  if (detailed_) {
    filelets.listStatus(*ctx, path_, true, entries, true);
    if (ctx->hasErr()) return finishWith(ctx);
    if (entries && static_cast<int64_t>(entries->size()) > kMaxProgressEntries) {
      return finishWith(YfsxNsErrorCode::kFailed, "Too many files in list.");
    }
  } else {
    // Without `detailed` only the entry itself is looked at. If it is a directory, the loop below
    // skips it and the reply holds an empty list.
    entries->push_back(inode);
  }
  auto* blocklets = getCallContext()->blockletService.get();
  YfsxFileletStatusListProto list;
  for (const auto& entry : entries ? *entries : YfsxInodeInfoList()) {
    if (entry->isDir()) continue;
    // The context is shared by the whole loop: an error left from one file would make the next one
    // look failed too.
    ctx->clear();
    // Without a blocklet service `found` is null for every file, and the list stays empty.
    auto found = blocklets ? blocklets->getSimpleBlockletsOfFilelet(*ctx, entry->getId()) : nullptr;
    if (ctx->hasErr() || !found) {
      LOG(WARNING) << "Failed to get blocklets of " << YdoStrUtil::toPrint(entry->getId());
      continue;
    }
    auto status = entry->toFileletStatusProto();
    status->setLocationsData(YfsxUtil::convertSimpleBlock(*found)->encode());
    list.addFile(status);
  }
  // Drops the error the last file may have left, as that file has merely been skipped.
  ctx->clear();
  YfsxNssCheckProgressReplyProto reply;
  // The messages are nested as bytes, so the order is fixed: locations into the status, statuses
  // into the list, and the list is encoded only when it is complete.
  reply.setStatusesData(list.encode());
  setResponse(reply.encode());
  VLOG(99) << "Successfully check cache progress with " << (entries ? entries->size() : 0) << " files";
  finish();
}

// ---- 3023 ----

void YfsxNsAsyncMetaSyncCall::execute() {
  auto record = requestRecord();
  // Only "add" carries a path to check; "progress" names its task by id. An unknown command is
  // posted as well and refused in doHandle().
  if (YdoStrUtil::equals(record->getCmd(), "add")) {
    path_ = record->getPath();
    if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
    if (!acceptPath(path_)) return;
  }
  postTo(this, false);
}

// "add" starts a sync and answers with its task id; the client sends that id back with "progress"
// to read how many directories and files are done. Both branches fill the same reply type, encoded
// once at the end.
void YfsxNsAsyncMetaSyncCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto record = requestRecord();
  auto& filelets = *getCallContext()->fileletService;
  auto cmd = record->getCmd();
  YfsxNssAsyncMetaSyncReplyProto reply;
  if (YdoStrUtil::equals(cmd, "add")) {
    LOG(INFO) << "Received metaSync add task request";
    const auto& path = path_;
    const bool recursive = record->getRecursive();
    auto taskId = filelets.asyncMetaSync(*ctx, path, recursive);
    if (ctx->hasErr()) return finishWith(ctx);
    LOG(INFO) << "Add metaSync task for path " << YdoStrUtil::toPrint(path) << ", recursive " << (recursive ? 1 : 0)
              << ", task id " << YdoStrUtil::toPrint(taskId);
    // An "add" reply sets the id only; the finished flag and the counters belong to "progress".
    reply.setTaskId(taskId);
  } else if (YdoStrUtil::equals(cmd, "progress")) {
    LOG(INFO) << "Received metaSync check progress request";
    auto taskId = record->getTaskId();
    bool finished = false;
    int32_t dirs = 0;
    int32_t files = 0;
    filelets.queryMetaSyncProgress(*ctx, taskId, finished, dirs, files);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to check progress for metaSync task " << YdoStrUtil::toPrint(taskId) << ", error "
                   << YdoStrUtil::toPrint(ctx->getErrMsg());
      return finishWith(ctx);
    }
    LOG(INFO) << "Progress metaSync task " << YdoStrUtil::toPrint(taskId) << ", finished " << (finished ? 1 : 0)
              << ", finished dir " << dirs << ", finished file " << files;
    reply.setTaskId(taskId);
    reply.setFinished(finished);
    reply.setFinishedDir(dirs);
    reply.setFinishedFile(files);
  } else {
    LOG(WARNING) << "Invalid cmd for metaSync " << YdoStrUtil::toPrint(cmd);
    return finishWith(YfsxNsErrorCode::kInvalidCommand, "Invalid cmd for async meta sync");
  }
  setResponse(reply.encode());
  finish();
}

// ---- 3024 ----

namespace {
// These values arrive in the request's command byte, so renumbering them would break existing
// clients. The enum is unscoped so that it compares directly with that int8_t.
enum AtomicCacheCmd : int8_t { kInit = 0, kFetch = 1, kComplete = 2, kAbort = 3 };
}  // namespace

void YfsxNsAtomicCacheCall::execute() {
  auto record = requestRecord();
  const int8_t cmd = record->getCmd();
  if (cmd == kInit) {
    path_ = record->getPath();
    if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
    if (!acceptPath(path_)) return;
  }
  // Completing or aborting needs the id of a run that was set up before. kInit has none to give,
  // since its id is made in doHandle().
  if ((cmd == kComplete || cmd == kAbort) && YdoStrUtil::isEmpty(record->getTaskId())) {
    return finishWith(YfsxNsErrorCode::kEmptyArgument, "Requested task id is empty");
  }
  postTo(this, false);
}

// Returns one page of each list. Updated and unchanged files have markers of their own, so a
// client can move through the two at a different pace, sending each next marker back as the
// following start marker. Until the metadata is synced the reply holds only the id and a false
// flag, and the client has to ask again.
void YfsxNsAtomicCacheCall::fetch(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& taskId, int32_t startUpdated,
                                  int32_t startUnchanged) {
  LOG(INFO) << "Received fetch atomic cache files request for task id " << YdoStrUtil::toPrint(taskId)
            << ", start marker for updated " << startUpdated << ", start marker for unchanged " << startUnchanged;
  bool metaSynced = false;
  // Both next markers stay at -1 unless the service sets them.
  int32_t nextUpdated = -1;
  int32_t nextUnchanged = -1;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> updated;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> unchanged;
  getCallContext()->fileletService->getAtomicCacheFiles(*ctx, taskId, metaSynced, startUpdated, updated, nextUpdated,
                                                        startUnchanged, unchanged, nextUnchanged);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxNssAtomicCacheReplyProto reply;
  reply.setTaskId(taskId);
  if (metaSynced) {
    LOG(INFO) << "Fetch atomic cache files result for task id " << YdoStrUtil::toPrint(taskId) << ", updated infos "
              << updated.size() << " next marker " << nextUpdated << ", unchanged infos " << unchanged.size()
              << " next marker " << nextUnchanged;
    reply.setMetaSynced(true);
    reply.setNextMarker4Unchanged(nextUnchanged);
    reply.setNextMarker4Updated(nextUpdated);
    auto encode = [](const std::vector<std::shared_ptr<YfsxFileletStatusProto>>& files) {
      YfsxFileletStatusListProto list;
      for (const auto& f : files) list.addFile(f);
      return list.encode();
    };
    // An empty page leaves its field unset instead of sending an encoded empty list.
    if (!updated.empty()) reply.setUpdatedFilesData(encode(updated));
    if (!unchanged.empty()) reply.setUnchangedFilesData(encode(unchanged));
  } else {
    LOG(INFO) << "Atomic cache meta sync has not finished for task id " << YdoStrUtil::toPrint(taskId);
    reply.setMetaSynced(false);
  }
  setResponse(reply.encode());
  finish();
}

void YfsxNsAtomicCacheCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto record = requestRecord();
  auto& filelets = *getCallContext()->fileletService;
  // For kInit this value is replaced by the new id; for the other commands it is the client's own
  // id, sent back in the reply.
  auto taskId = record->getTaskId();
  YfsxNssAtomicCacheReplyProto reply;
  switch (record->getCmd()) {
    case kInit: {
      const auto& path = path_;
      const bool recursive = record->getRecursive();
      taskId = filelets.initAtomicCache(*ctx, path, recursive);
      LOG(INFO) << "Init atomic cache for path " << YdoStrUtil::toPrint(path) << ", recursive " << (recursive ? 1 : 0)
                << ", task id " << YdoStrUtil::toPrint(taskId);
      if (ctx->hasErr()) return finishWith(ctx);
      break;
    }
    case kFetch:
      // fetch() sets its own response and ends the call, so this case must return: a break would
      // lead to the shared reply below and finish the call twice.
      return fetch(ctx, taskId, record->getStartMarker4Updated(), record->getStartMarker4Unchanged());
    case kComplete:
      LOG(INFO) << "Received complete atomic cache request for task id " << YdoStrUtil::toPrint(taskId);
      filelets.completeAtomicCache(*ctx, taskId);
      if (ctx->hasErr()) return finishWith(ctx);
      LOG(INFO) << "Successfully complete atomic cache for task id " << YdoStrUtil::toPrint(taskId);
      break;
    case kAbort:
      LOG(INFO) << "Received abort atomic cache request for task id " << YdoStrUtil::toPrint(taskId);
      filelets.abortAtomicCache(*ctx, taskId);
      if (ctx->hasErr()) return finishWith(ctx);
      LOG(INFO) << "Successfully abort atomic cache for task id " << YdoStrUtil::toPrint(taskId);
      break;
    // Takes commands outside 0 to 3, such as 4, which execute() lets through unchecked.
    default:
      return finishWith(YfsxNsErrorCode::kInvalidCommand, "Invalid cmd for atomic cache");
  }
  reply.setTaskId(taskId);
  setResponse(reply.encode());
  finish();
}
