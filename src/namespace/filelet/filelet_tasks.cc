// Task records of cache and uncache jobs ("Task_" + inode id) and the final
// cache status of finished work.
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "inode/resolved_path.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "wire/cache_policy.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

// The ctime text of `t`, as a job's launch time.
YdoStringPtr ctimeText(time_t t) {
  char buf[64];  // ctime_r needs at least 26 bytes
  // ctime_r ends its text with a newline, which stays in the result. The text has a resolution of
  // one second.
  return std::make_shared<std::string>(ctime_r(&t, buf) != nullptr ? buf : "");
}

// A settled status that says the entry is not (all) cached.
bool isUncachedFinalStatus(YfsxCacheStatus s) {
  // ToCold is left out on purpose: it is a status on its way, and the directories above are
  // lowered only for settled ones.
  return s == YfsxCacheStatus_COLD || s == YfsxCacheStatus_UNKNOWN;
}

// Lowers the cached directories above each of `paths` when it goes out of
// scope, once the entries' own locks are released.
struct LowerAncestorsAfter {
  YfsxNsFileletService* service;
  // Held by reference, so the vector must be declared before this object and still exist when the
  // destructor runs. Paths pushed after construction are seen too.
  std::vector<YdoStringPtr>& paths;
  // Files that left the RAM caches and stay on disk.
  std::vector<YdoStringPtr> cooled = {};
  ~LowerAncestorsAfter() {
    // uncacheFrom takes the guard of each directory it visits, so this object must be declared
    // outside the scope of the entries' guards. Running from a destructor also covers early
    // returns: entries written before a later one failed still lower their ancestors.
    for (const auto& p : paths) service->lowerCachedAncestors(p);
    for (const auto& p : cooled) service->lowerCachedAncestors(p, true);
  }
};

// The key depends on the inode id alone, so an entry has room for one task record at a time, and a
// new id means the record has to be moved (see moveTaskRecord).
YdoStringPtr taskKeyOf(const YdoStringPtr& id) {
  return YdoStrUtil::concat(YfsxNsConstants::ASYNC_TASK_FLAG, id);
}

}  // namespace

// Puts an INITIALIZED record under the entry's task key, with the path and policy encoded as rule
// data. The entry must exist, since its id makes both the key and the record's id. Failures are
// reported through ctx only.
void YfsxNsFileletService::storeTask(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, YfsxCachePolicy policy,
                                     YfsxTaskType type) {
  LOG(INFO) << "Store task " << YdoStrUtil::toPrint(path) << " policy " << yfsxCachePolicyName(policy)
            << " task type " << yfsxTaskTypeName(type);
  // Only cache and uncache tasks have rules: refuse any other type before
  // anything is read or written.
  auto rule = TaskRuleManipulator::create(type);
  if (!rule) {
    ctx.setErr(-1, "Unknown task type");
    return;
  }
  auto inode = getFileletStatus(ctx, path);
  if (ctx.hasErr() || !inode) {
    LOG(WARNING) << "Failed to get info for " << YdoStrUtil::toPrint(path);
    if (!ctx.hasErr()) ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
    return;
  }
  // The printed copy only; the stored entry is marked by updateTask.
  inode->setState(YfsxFileState_FINALIZED);
  inode->setCacheStatus(YfsxNsUtils::getTransientState(policy));
  auto key = taskKeyOf(inode->getId());
  VLOG(99) << "Store task " << *key;

  rule->init(path, policy);
  YfsxTaskInfoProto record;
  record.setId(inode->getId());
  record.setState(YfsxTaskState_INITIALIZED);
  record.setLaunchedTime(CommonTimer::currentTime());
  // Launched within the second of an earlier job on the entry whose
  // failures it still shows, the job would take them for its own and end
  // at once: it is launched a second later.
  if (inode->hasCacheFailure() &&
      YdoStrUtil::equals(inode->getCacheErrJob(), TaskRuleManipulator::jobName(record))) {
    // For example, if the job that left the failure was launched at 10:00:05 and this one falls in
    // the same second, the record says 10:00:06 and the two job names differ.
    record.setLaunchedTime(ctimeText(::time(nullptr) + 1));
  }
  record.setRuleData(rule->encode()->encode());
  int32_t rc = 0;
  {
    // This mutex is held for each write of a task record, so that a read, check and write of a
    // record elsewhere, as in updateTask or moveTaskRecord, is not interleaved with this put.
    YcomMutexLock hold(taskRecordsMu_);
    rc = store_->putTask(key, record.encode());
  }
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to store task for " << *inode;
    ctx.setErr(rc, "Failed to store task.");
    return;
  }
  VLOG(99) << "Successfully store task " << *inode;
}

// On kParseFailed the record is null and id and path are not set. On -1 the record was decoded but
// has no id, and path may already be filled in. A kOk result does not promise a path, so a caller
// that needs one must check it, as updateTask does.
int32_t YfsxNsFileletService::decodeTask(const YdoStringPtr& bytes, YdoStringPtr& id, YdoStringPtr& path,
                                         std::shared_ptr<YfsxTaskInfoProto>& record) {
  record = YfsxTaskInfoProto::fromData(bytes);
  if (!record) {
    LOG(WARNING) << "Failed to decode task info";
    return YfsxNsErrorCode::kParseFailed;
  }
  id = record->getId();
  path = TaskRuleManipulator::getPath(record->getRule());
  if (YdoStrUtil::isEmpty(id)) {
    LOG(WARNING) << "Task id is empty for " << YdoStrUtil::toPrint(path);
    return -1;
  }
  return YfsxNsErrorCode::kOk;
}

// Marks the entry with the transient status of the job's policy and writes the task record with it
// in one store update, so the two are handed over together. All checks come before the write, and
// a refused update leaves both as they were in the store.
void YfsxNsFileletService::updateTask(YfsxNsHandleCtx& ctx, const YdoStringPtr& bytes) {
  YdoStringPtr id;
  YdoStringPtr path;
  std::shared_ptr<YfsxTaskInfoProto> record;
  const int32_t decoded = decodeTask(bytes, id, path, record);
  if (decoded == YfsxNsErrorCode::kParseFailed) {
    ctx.setErr(decoded, "Failed to decode task info");
    return;
  }
  if (decoded != YfsxNsErrorCode::kOk) {
    ctx.setErr(decoded, "Task id is empty");
    return;
  }
  if (YdoStrUtil::isEmpty(path)) {
    ctx.setErr(YfsxNsErrorCode::kParseFailed, "Failed to decode task rule");
    return;
  }
  auto writes = std::make_shared<YdoStringMap>();
  auto taskKey = taskKeyOf(id);
  VLOG(99) << "Update task for " << *path << " with " << *taskKey;

  YfsxResolvedPathInfo resolved(path->c_str());
  YfsxInodeInfoListPtr inodes;
  auto inode = resolved.isValid() ? getInternalInfo(ctx, resolved, inodes) : nullptr;
  if (ctx.hasErr() || !inode) {
    LOG(WARNING) << "Failed to get info for " << *path;
    if (!ctx.hasErr()) ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  if (inode->isEmpty()) {
    // The path is gone: there is no entry to mark and no key to write.
    LOG(WARNING) << "Failed to get info for " << *path;
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
    return;
  }
  // The store key is built from the parent id and the name, so the name must be the last path
  // component before encodeStoreKey runs.
  inode->setName(resolved.getInternalPathComponents()->back());
  inode->setCacheStatus(YfsxNsUtils::getTransientState(TaskRuleManipulator::getCachePolicy(record->getRule())));
  // A job on the path starts afresh: what an earlier one gave up on is gone.
  inode->clearCacheFailure();
  YdoStringPtr entryKey;
  encodeStoreKey(inode->getParentId(), inode->getName(), inode->isDir(), entryKey);
  writes->emplace(entryKey, inode->encodeForBackend());

  // The raw write bypasses the inode cache: drop the entry's cached form so
  // status reads (and cached read-modify-writes) see the new status.
  auto fileKey = YfsxNsFileletStore::getFileKey(entryKey);
  int32_t rc = 0;
  {
    YcomMutexLock hold(taskRecordsMu_);
    // A record removed or moved to another id since it was read is not
    // written back under its old key; a job that ended since keeps its
    // record and its path's status.
    YdoStringPtr written = bytes;
    const auto state = record->getState();
    if (keepStoredEnd(record, written) == YfsxNsErrorCode::kMissingRecord) {
      LOG(WARNING) << "Task " << *taskKey << " is no longer stored, not updated";
      ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Failed to find task");
      return;
    }
    // keepStoredEnd changes the state only when the same job is already stored as FINISHED. If the
    // caller read PROGRESSING and the record comes back FINISHED, writing the entry would replace
    // its final status with a transient one, so neither key is written.
    if (record->getState() != state) {
      ctx.setErr(YfsxNsErrorCode::kCacheConflict, "Task ended since it was read");
      return;
    }
    writes->emplace(taskKey, written);
    store_->getCache().remove(*fileKey);
    rc = store_->updateTask(*writes);
    // Removed a second time because a reader may have cached the old bytes again between the first
    // removal and the write. It is done whether or not the write succeeded.
    store_->getCache().remove(*fileKey);
  }
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to update task " << *path;
    ctx.setErr(rc, "Failed to update task");
    return;
  }
  LOG(INFO) << "Successfully update task " << *inode;
}

// Writes the record alone and leaves the entry as it is. Where updateTask refuses a job that ended
// meanwhile, this one goes on and stores the record with its state kept at FINISHED.
int32_t YfsxNsFileletService::updateTaskInfo(const YdoStringPtr& bytes) {
  YdoStringPtr id;
  YdoStringPtr path;
  std::shared_ptr<YfsxTaskInfoProto> record;
  const int32_t decoded = decodeTask(bytes, id, path, record);
  if (decoded != YfsxNsErrorCode::kOk) return decoded;
  YcomMutexLock hold(taskRecordsMu_);
  YdoStringPtr written = bytes;
  if (keepStoredEnd(record, written) == YfsxNsErrorCode::kMissingRecord) {
    LOG(WARNING) << "Task " << *taskKeyOf(id) << " is no longer stored, not updated";
    return YfsxNsErrorCode::kMissingRecord;
  }
  YdoStringMap writes;
  writes.emplace(taskKeyOf(id), written);
  if (store_->updateTask(writes) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to update task " << YdoStrUtil::toPrint(path);
    return YfsxNsErrorCode::kStoreFailed;
  }
  LOG(INFO) << "Successfully update task info " << YdoStrUtil::toPrint(path);
  return YfsxNsErrorCode::kOk;
}

int32_t YfsxNsFileletService::getTasks(const YdoStringPtr& start, const YdoStringPtr& end, YdoStringListPtr& out) {
  const int32_t rc = store_->getTasks(start, end, out);
  if (rc != YfsxNsErrorCode::kOk) return rc;
  VLOG(99) << "Retrieve tasks size = " << (out ? out->size() : 0);
  return rc;
}

// The keys go to the store as given, without the task prefix being added. The mutex keeps a record
// from vanishing between the check in keepStoredEnd and the write that follows it.
int32_t YfsxNsFileletService::removeTasks(const YdoStringListPtr& keys) {
  VLOG(99) << "Remove finished tasks size = " << (keys ? keys->size() : 0);
  YcomMutexLock hold(taskRecordsMu_);
  return store_->removeKeys(keys);
}

// The caller must hold taskRecordsMu_ until its own write is done, or the answer may be out of
// date by then. An empty stored value means the record was removed or moved, and gives
// kMissingRecord. Both record and bytes are changed only when the stored end is kept; otherwise
// the caller writes what it passed in.
int32_t YfsxNsFileletService::keepStoredEnd(const std::shared_ptr<YfsxTaskInfoProto>& record,
                                            YdoStringPtr& bytes) {
  YdoStringPtr stored;
  if (store_->getTask(taskKeyOf(record->getId()), stored) != YfsxNsErrorCode::kOk) {
    // Not known: written as it is, as before the read.
    return YfsxNsErrorCode::kOk;
  }
  if (YdoStrUtil::isEmpty(stored)) return YfsxNsErrorCode::kMissingRecord;
  auto now = YfsxTaskInfoProto::fromData(stored);
  // The job names must match as well: a FINISHED record left by an earlier job on the same entry
  // must not end a newer one.
  if (now && now->getState() == YfsxTaskState_FINISHED && record->getState() != YfsxTaskState_FINISHED &&
      YdoStrUtil::equals(TaskRuleManipulator::jobName(*now), TaskRuleManipulator::jobName(*record))) {
    LOG(INFO) << "Task " << *taskKeyOf(record->getId()) << " ended since it was read: kept FINISHED";
    record->setState(YfsxTaskState_FINISHED);
    bytes = record->encode();
  }
  return YfsxNsErrorCode::kOk;
}

// With no replaced entry given, the record moves to the new id even if its job is already settled.
int32_t YfsxNsFileletService::renameTask(const YdoStringPtr& oldId, const YdoStringPtr& newId) {
  return moveTaskRecord(oldId, newId, nullptr);
}

// Used when an entry is replaced by one with another id. The hook runs for every kOk result, which
// includes the cases where there was no record to move or a settled one was removed. It is called
// after moveTaskRecord has released taskRecordsMu_.
int32_t YfsxNsFileletService::carryTaskToNewEntry(const YfsxInodeInfo& replaced, const YdoStringPtr& newId) {
  const int32_t rc = moveTaskRecord(replaced.getId(), newId, &replaced);
  const auto carried = jobRecordsHooks().carried;
  if (rc == YfsxNsErrorCode::kOk && carried) {
    carried(YdoStrUtil::toStrAllowingEmtpy(replaced.getId()),
            YdoStrUtil::toStrAllowingEmtpy(newId));
  }
  return rc;
}

void YfsxNsFileletService::setJobRecordsHooks(JobRecordsHooks hooks) {
  YcomMutexLock lock(jobRecordsHooksMu_);
  jobRecordsHooks_ = std::move(hooks);
}

// Returns a copy, so a hook is called without this mutex held and may itself set new hooks. A call
// already under way keeps using the old ones.
YfsxNsFileletService::JobRecordsHooks YfsxNsFileletService::jobRecordsHooks() const {
  YcomMutexLock lock(jobRecordsHooksMu_);
  return jobRecordsHooks_;
}

int32_t YfsxNsFileletService::moveTaskRecord(const YdoStringPtr& oldId, const YdoStringPtr& newId,
                                             const YfsxInodeInfo* replaced) {
  auto oldKey = taskKeyOf(oldId);
  auto newKey = taskKeyOf(newId);
  LOG(INFO) << "Rename task from " << *oldKey << " to " << *newKey;
  YcomMutexLock hold(taskRecordsMu_);
  YdoStringPtr bytes;
  // A failed read is treated like a missing record: nothing is moved and the result is still kOk.
  if (store_->getTask(oldKey, bytes) != YfsxNsErrorCode::kOk || !bytes) {
    VLOG(99) << "Task for " << *oldKey << " not exist";
    return YfsxNsErrorCode::kOk;
  }
  auto record = YfsxTaskInfoProto::fromData(bytes);
  if (!record) {
    LOG(WARNING) << "Failed to decode task " << *oldKey << ", moved as it is";
    return store_->replaceTask(oldKey, newKey, bytes);
  }
  // A job that ended with the replaced entry says nothing about the new one, so its record is
  // dropped. The null new key makes the call a plain removal.
  if (replaced != nullptr && TaskRuleManipulator::isSettled(*record, *replaced)) {
    LOG(INFO) << "Task " << *oldKey << " in state " << EnumNameYfsxTaskState(record->getState())
              << " ended with the replaced entry, removed";
    return store_->replaceTask(oldKey, nullptr, nullptr);
  }
  // The id inside the record must follow the key: jobEndedBy ignores a record whose id differs
  // from the entry's, and the job would then not be ended by a status write.
  record->setId(newId);
  return store_->replaceTask(oldKey, newKey, record->encode());
}

// Takes each path in turn: syncs its subtree, reads the entry again under its guard and stores the
// status through storeCacheStatus. The first error ends the loop, and the paths handled before it
// stay written. An empty list is no error, a null one is.
void YfsxNsFileletService::onFileletSucceed(YfsxNsHandleCtx& ctx, const YdoStringListPtr& paths,
                                            YfsxCachePolicy /*policy*/, YfsxCacheStatus status) {
  CommonTimer timer;
  if (!paths) {
    LOG(WARNING) << "Failed to get update paths";
    ctx.setErr(-1, "Failed to get update paths");
    return;
  }
  if (paths->empty()) {
    LOG(INFO) << "Update paths is empty";
    return;
  }
  // Entries written as not cached: the directories above them are lowered
  // once their locks are released.
  std::vector<YdoStringPtr> lowered;
  LowerAncestorsAfter lowerAfter{this, lowered};
  for (const auto& path : *paths) {
    YfsxResolvedPathInfo resolved(path);
    if (!path || !resolved.isValid()) {
      LOG(WARNING) << "Not a valid path " << YdoStrUtil::toPrint(path);
      ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path");
      return;
    }
    // Synced before the guard is taken; the entry is then read under the guard, so the status is
    // stored on what the sync left behind.
    syncMetadata(ctx, path, DescendantType::ALL);
    // A subtree whose place does not answer cannot be brought up to date;
    // what a job gave up under it (a directory it could not walk there)
    // settles it COLD all the same, below.
    YfsxNsHandleCtx unsynced;
    if (ctx.getErrCode() == YfsxNsErrorCode::kPlaceNotAnswering) {
      unsynced.setErr(ctx.getErrCode(), ctx.getErrMsg());
      ctx.clear();
    }
    if (ctx.hasErr()) {
      LOG(WARNING) << "Failed to sync metadata " << *path;
      return;
    }
    NsYcomGuardLock guard(this, resolved);
    YfsxInodeInfoListPtr inodes;
    auto inode = getInternalInfo(ctx, resolved, inodes);
    if (ctx.hasErr() || !inode || inode->isEmpty()) {
      LOG(WARNING) << "Failed to get info for " << *path;
      if (!ctx.hasErr()) ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
      return;
    }
    // Only a directory with at least one failure under it goes on after an unanswered sync. For a
    // file, or a directory whose tally shows no failures, the saved error is put back into ctx,
    // unless the tally itself set a newer one.
    if (unsynced.hasErr() && (!inode->isDir() || tallyChildren(ctx, path, inode).failed == 0)) {
      if (!ctx.hasErr()) ctx.setErr(unsynced.getErrCode(), unsynced.getErrMsg());
      LOG(WARNING) << "Failed to sync metadata " << *path << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
      return;
    }
    if (inode->getCacheStatus() == status) {
      VLOG(99) << "Filelet " << *inode << " already updated, do not update again";
      return;
    }
    if (!storeCacheStatus(ctx, resolved, inode, status, path)) return;
    // Tests the status now in the inode rather than the requested one, because storeCacheStatus
    // may have settled a directory as COLD although the job asked for HOT.
    if (isUncachedFinalStatus(inode->getCacheStatus())) lowered.push_back(path);
  }
  LOG(INFO) << "Successfully onfileletSucceed update filelets " << *YdoStrUtil::joinStrings(paths, ",") << ", dur "
            << timer.elapsed2();
}

// Stores statuses worked out earlier from entries read without a guard. Each update carries the
// full path as its inode's name and, in seen, the status it was read with. Afterwards written
// marks a stored update and skipped one that was dropped; an entry that already has the wanted
// status gets neither mark. An invalid path or a failed write stops the batch.
void YfsxNsFileletService::batchUpdateFilelets(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskPath,
                                               std::vector<StatusUpdate>& updates) {
  std::vector<YdoStringPtr> lowered;
  LowerAncestorsAfter lowerAfter{this, lowered};
  for (auto& one : updates) {
    const auto& update = one.inode;
    if (!update || !update->getName()) continue;
    YfsxResolvedPathInfo resolved(update->getName());
    if (!resolved.isValid()) {
      LOG(WARNING) << "Not a valid path " << *update->getName();
      ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path");
      return;
    }
    NsYcomGuardLock guard(this, resolved);
    YfsxInodeInfoListPtr chain;
    auto inode = getInternalInfo(ctx, resolved, chain);
    if (ctx.hasErr() || !inode || inode->isEmpty()) {
      // Deleted since the walk listed it: nothing to persist.
      VLOG(99) << "Skip status update of " << *update->getName() << " for task " << YdoStrUtil::toPrint(taskPath);
      ctx.clear();
      one.skipped = true;
      continue;
    }
    if (inode->getCacheStatus() == update->getCacheStatus()) continue;
    if (!YdoStrUtil::equals(inode->getId(), update->getId()) || inode->getCacheStatus() != one.seen ||
        inode->getCacheErrCode() != update->getCacheErrCode() ||
        !YdoStrUtil::equals(inode->getCacheErrJob(), update->getCacheErrJob())) {
      // Written back, it would undo what landed since (a result that
      // finished the entry, which nothing would then finish again; a job
      // that gave the file up in the status it was read in).
      LOG(INFO) << "Skip status update of " << *update->getName() << " for task " << YdoStrUtil::toPrint(taskPath)
                << ": now " << EnumNameYfsxCacheStatus(inode->getCacheStatus()) << ", read as "
                << EnumNameYfsxCacheStatus(one.seen);
      one.skipped = true;
      // For example, an update read as ToCold that finds HOT stored is skipped with now set to
      // HOT. If the path holds another inode by now, the field is left alone, since that status
      // belongs to a different entry.
      if (YdoStrUtil::equals(inode->getId(), update->getId())) one.now = inode->getCacheStatus();
      continue;
    }
    // Must be read before storeCacheStatus, which changes this same inode in place.
    const bool wasHot = yfsxIsInMemoryStatus(inode->getCacheStatus());
    if (!storeCacheStatus(ctx, resolved, inode, update->getCacheStatus(), update->getName())) return;
    one.written = true;
    if (isUncachedFinalStatus(inode->getCacheStatus())) {
      lowered.push_back(update->getName());
    } else if (wasHot && !yfsxIsInMemoryStatus(inode->getCacheStatus())) {
      // HOT to COLD goes to the first list and takes the cached state from the directories above.
      // HOT to WARM goes here and costs them only their in-memory state.
      lowerAfter.cooled.push_back(update->getName());
    }
  }
}

// The caller must hold the guard of the path for as long as it uses the result. A null result with
// a clear ctx means the entry is gone, is of the wrong kind or has another id, while a null result
// with an error means the lookup failed. An empty fileId skips the id check, and directories pass
// only with orDir.
YfsxInodeInfoPtr YfsxNsFileletService::guardedFileEntry(YfsxNsHandleCtx& ctx,
                                                        const YfsxResolvedPathInfo& resolved,
                                                        const YdoStringPtr& fileId, bool orDir) {
  YfsxInodeInfoListPtr chain;
  auto inode = getInternalInfo(ctx, resolved, chain);
  if (ctx.getErrCode() == YfsxNsErrorCode::kNotFound) ctx.clear();
  if (ctx.hasErr() || !inode || inode->isEmpty() || !(inode->isFile() || (orDir && inode->isDir())) ||
      (!YdoStrUtil::isEmpty(fileId) && !YdoStrUtil::equals(inode->getId(), fileId))) {
    return nullptr;
  }
  return inode;
}

// Returns true only if the failure was written. A missing or replaced entry gives false with no
// error in ctx, so callers must not read false as a store failure. A directory is stored as COLD
// whatever left says, since left describes a file.
bool YfsxNsFileletService::recordCacheFailure(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                              const YdoStringPtr& fileId, int32_t code,
                                              const YdoStringPtr& message, const YdoStringPtr& job,
                                              YfsxCacheStatus left) {
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!path || !resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return false;
  }
  {
    NsYcomGuardLock guard(this, resolved);
    auto inode = guardedFileEntry(ctx, resolved, fileId, true);
    if (ctx.hasErr()) return false;
    if (!inode) {
      LOG(INFO) << "Cache failure of " << *path << " not recorded: the entry changed";
      return false;
    }
    const bool dir = inode->isDir();
    if (!storeCacheStatus(ctx, resolved, inode, dir ? YfsxCacheStatus_COLD : left, path,
                          [&](YfsxInodeInfo& entry) {
                            // A code of 0 is replaced by kFailed, so that a failure is not
                            // recorded with a zero code.
                            entry.setCacheFailure(code != 0 ? code : YfsxNsErrorCode::kFailed, message, job);
                            // The directories above name it as the first given up.
                            if (dir) entry.setCacheFailedFiles(0, path);
                          })) {
      return false;
    }
  }
  // A file left on disk takes only the RAM from the directories above.
  lowerCachedAncestors(path, yfsxIsCachedStatus(left));
  LOG(WARNING) << "Cache job " << YdoStrUtil::toPrint(job) << " gave up on " << *path << ": " << code << " "
               << YdoStrUtil::toPrint(message);
  return true;
}

// Returns true also when there was nothing to clear: the entry changed, has no failure, or no
// longer has the given status. Only an invalid path, a failed lookup or a failed write gives
// false.
bool YfsxNsFileletService::clearEarlierFailure(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                               const YdoStringPtr& fileId, YfsxCacheStatus status) {
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!path || !resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return false;
  }
  NsYcomGuardLock guard(this, resolved);
  auto inode = guardedFileEntry(ctx, resolved, fileId);
  if (ctx.hasErr()) return false;
  if (!inode || !inode->hasCacheFailure() || inode->getCacheStatus() != status) return true;
  LOG(INFO) << "Cache failure " << inode->getCacheErrCode() << " of job "
            << YdoStrUtil::toPrint(inode->getCacheErrJob()) << " on " << *path
            << " cleared: it reads " << EnumNameYfsxCacheStatus(status);
  // Storing the same status without a failure callback is what drops the old failure, as
  // storeCacheStatus clears it before writing.
  return storeCacheStatus(ctx, resolved, inode, status, path);
}

// Starts at the parent, so the entry itself is not touched. It works on a context of its own:
// trouble up there is logged and does not fail the write that led here.
void YfsxNsFileletService::lowerCachedAncestors(const YdoStringPtr& path, bool memoryOnly) {
  YfsxResolvedPathInfo at(path);
  if (!path || !at.isValid() || at.isRoot()) return;
  YfsxNsHandleCtx ctx;
  uncacheFrom(ctx, at.getParent(), memoryOnly);
  if (ctx.hasErr()) {
    LOG(WARNING) << "Failed to lower the directories above " << YdoStrUtil::toPrint(path) << ": "
                 << ctx.getErrCode() << " " << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
}

// The caller must hold the path's guard. The inode is changed in place, and for a directory the
// stored status can be lower than the one requested, so callers read the result from the inode.
// The children are tallied only for a settled, cached status without a failure callback; COLD,
// UNKNOWN and transient statuses are stored as given.
bool YfsxNsFileletService::storeCacheStatus(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& resolved,
                                            const YfsxInodeInfoPtr& inode, YfsxCacheStatus status,
                                            const YdoStringPtr& path,
                                            const std::function<void(YfsxInodeInfo&)>& failure) {
  // A directory reads the job's state only with nothing under it given up
  // on: over such files it carries the first one's failure and reads COLD,
  // or what all under it is when that is cached (on disk).
  if (!failure && inode->isDir() && status != YfsxCacheStatus_COLD &&
      YfsxNsUtils::isFinalState(status) && status != YfsxCacheStatus_UNKNOWN) {
    const ChildrenTally tally = tallyChildren(ctx, path, inode);
    if (ctx.hasErr()) return false;
    const int64_t failed = tally.failed;
    const int64_t uncached = tally.uncached;
    const auto& first = tally.first;
    // For example, a job asks for HOT and one of three children reads WARM: the directory is
    // stored as WARM. From HOT_PIN it would be WARM_PIN, so the pin is kept.
    if (failed == 0 && uncached == 0 && tally.onDiskOnly > 0 && yfsxIsInMemoryStatus(status)) {
      // Something under it left the RAM caches (or never was in them): the
      // directory reads what all under it is, on disk.
      inode->setName(resolved.getInternalPathComponents()->back());
      inode->setCacheStatus(status == YfsxCacheStatus_HOT ? YfsxCacheStatus_WARM
                                                          : YfsxCacheStatus_WARM_PIN);
      inode->clearCacheFailure();
      return writeCacheStatus(ctx, inode, path);
    }
    if (failed == 0 && uncached > 0) {
      // Evicted, changed or being uncached since the job cached them: the
      // directory is settled, but not cached.
      inode->setName(resolved.getInternalPathComponents()->back());
      inode->setCacheStatus(YfsxCacheStatus_COLD);
      inode->clearCacheFailure();
      return writeCacheStatus(ctx, inode, path);
    }
    if (failed > 0) {
      inode->setName(resolved.getInternalPathComponents()->back());
      // Say the job asked for HOT and one of three children failed. If that child is WARM and the
      // others are HOT, failedCached and failedChildren are both 1 and uncached is 0, so the
      // directory reads WARM. If the failed child is COLD, failedCached is 0 and the directory
      // reads COLD. WARM_PIN needs each failed child pinned and a pinned status requested.
      const bool allCached = uncached == 0 && tally.failedCached == tally.failedChildren;
      const bool allPinned = tally.failedPinned == tally.failedChildren &&
                             (status == YfsxCacheStatus_WARM_PIN || status == YfsxCacheStatus_HOT_PIN);
      inode->setCacheStatus(!allCached ? YfsxCacheStatus_COLD
                                       : (allPinned ? YfsxCacheStatus_WARM_PIN : YfsxCacheStatus_WARM));
      inode->setCacheFailure(first->getCacheErrCode(), first->getCacheErrMsg(),
                             first->getCacheErrJob());
      // A failed directory passes on the first name it recorded itself, so the name given up on
      // travels up through nested directories together with the count.
      inode->setCacheFailedFiles(failed,
                                 first->isDir() ? first->getCacheFailedFirst() : first->getName());
      return writeCacheStatus(ctx, inode, path);
    }
  }
  inode->setName(resolved.getInternalPathComponents()->back());
  inode->setCacheStatus(status);
  inode->clearCacheFailure();
  // Runs after the clear, which would otherwise wipe the failure just recorded.
  if (failure) failure(*inode);
  return writeCacheStatus(ctx, inode, path);
}

namespace {

// Only directories with a settled, cached status qualify. One with a status on its way is left to
// the job that is changing it.
bool readsCached(const YfsxInodeInfoPtr& inode) {
  if (!inode || inode->isEmpty() || !inode->isDir()) return false;
  const auto status = inode->getCacheStatus();
  return YfsxNsUtils::isFinalState(status) && status != YfsxCacheStatus_UNKNOWN &&
         status != YfsxCacheStatus_COLD;
}

}  // namespace

// Climbs from dir to the root and lowers each directory that still reads cached, holding one
// directory's guard at a time. It does not stop at the first directory that needs no change, since
// one further up may still read cached.
void YfsxNsFileletService::uncacheFrom(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& dir,
                                       bool memoryOnly) {
  if (!dir.isValid()) return;
  auto lowers = [memoryOnly](const YfsxInodeInfoPtr& inode) {
    return readsCached(inode) && (!memoryOnly || yfsxIsInMemoryStatus(inode->getCacheStatus()));
  };
  {
    // Most often nothing above reads cached: no guard is taken then.
    YfsxNsHandleCtx lookup;
    YfsxInodeInfoListPtr chain;
    getInternalInfo(lookup, dir, chain);
    if (lookup.isOk() && chain && std::none_of(chain->begin(), chain->end(), lowers)) return;
  }
  for (YfsxResolvedPathInfo at = dir; at.isValid(); at = at.getParent()) {
    {
      NsYcomGuardLock guard(this, at);
      // A lookup error stays in this local context, so that level is passed over and the climb
      // goes on. Only a failed write reaches ctx and ends it.
      YfsxNsHandleCtx lookup;
      YfsxInodeInfoListPtr chain;
      auto inode = getInternalInfo(lookup, at, chain);
      if (lookup.isOk() && lowers(inode)) {
        // With memoryOnly, HOT becomes WARM and HOT_PIN becomes WARM_PIN, and storeCacheStatus may
        // lower that further after tallying the children. Without it the directory becomes
        // UNKNOWN, which is stored without a tally.
        const YfsxCacheStatus lower = !memoryOnly ? YfsxCacheStatus_UNKNOWN
                                                  : (inode->getCacheStatus() == YfsxCacheStatus_HOT
                                                         ? YfsxCacheStatus_WARM
                                                         : YfsxCacheStatus_WARM_PIN);
        LOG(INFO) << "Cache status of " << YdoStrUtil::toPrint(at.getUri()) << " was "
                  << yfsxCacheStatusName(inode->getCacheStatus()) << ", now "
                  << yfsxCacheStatusName(lower)
                  << (memoryOnly ? ": not all under it is in memory"
                                 : ": not all under it is cached");
        if (!storeCacheStatus(ctx, at, inode, lower, at.getUri())) return;
      }
    }
    // The second test ends the climb where a path is its own parent, which would otherwise loop
    // forever.
    if (at.isRoot() || YdoStrUtil::equals(at.getParent().getUri(), at.getUri())) return;
  }
}

// Looks at direct children only; failures further down are counted through what each child
// directory recorded about itself. When the listing fails, the tally is all zero and the error is
// in ctx, so callers must check ctx before they trust a zero.
YfsxNsFileletService::ChildrenTally YfsxNsFileletService::tallyChildren(YfsxNsHandleCtx& ctx,
                                                                        const YdoStringPtr& path,
                                                                        const YfsxInodeInfoPtr& dir) {
  ChildrenTally tally;
  YfsxInodeInfoListPtr children;
  internalListDirectChildren(ctx, path, dir, children, false);
  if (ctx.hasErr()) return tally;
  for (const auto& child : children ? *children : YfsxInodeInfoList()) {
    const YfsxCacheStatus status = child->getCacheStatus();
    // A child with a failure is not counted as uncached, even when it reads COLD. That is why
    // storeCacheStatus compares failedCached with failedChildren besides looking at uncached.
    if (!child->hasCacheFailure()) {
      // A child on its way (another job's, or a result of this job still
      // being written) does not count, but one being uncached does.
      if (isUncachedFinalStatus(status) || status == YfsxCacheStatus_ToCold) ++tally.uncached;
      if (status == YfsxCacheStatus_WARM || status == YfsxCacheStatus_WARM_PIN) ++tally.onDiskOnly;
      continue;
    }
    if (!tally.first) tally.first = child;
    ++tally.failedChildren;
    if (yfsxIsCachedStatus(status)) ++tally.failedCached;
    if (status == YfsxCacheStatus_WARM_PIN || status == YfsxCacheStatus_HOT_PIN) ++tally.failedPinned;
    // failed counts files while failedChildren counts entries. A directory that recorded 3 files,
    // one that recorded 0 and a single failed file give 3 + 1 + 1 = 5 failed, but 3 failed
    // children.
    tally.failed += child->isDir() ? std::max<int64_t>(1, child->getCacheFailedFiles()) : 1;
  }
  return tally;
}

// Works out whether storing this entry ends the job on its path, and stores nothing itself. The
// result is the record encoded as FINISHED, or null when there is no readable record, it is not
// PROGRESSING, its id differs, or its rule has not ended at this status.
YdoStringPtr YfsxNsFileletService::jobEndedBy(const YfsxInodeInfo& written) {
  if (YdoStrUtil::isEmpty(written.getId())) return nullptr;
  YdoStringPtr bytes;
  if (store_->getTask(taskKeyOf(written.getId()), bytes) != YfsxNsErrorCode::kOk ||
      YdoStrUtil::isEmpty(bytes)) {
    return nullptr;
  }
  auto record = YfsxTaskInfoProto::fromData(bytes);
  if (!record || record->getState() != YfsxTaskState_PROGRESSING ||
      !YdoStrUtil::equals(record->getId(), written.getId()) ||
      !TaskRuleManipulator::endedAt(*record, written)) {
    return nullptr;
  }
  record->setState(YfsxTaskState_FINISHED);
  return record->encode();
}

// Writes the entry, together with the record of the job it ends, in one batch, so that the status
// and the end of the job are handed to the store together. The name and status must already be set
// on the inode, since the key and the job check are taken from them.
bool YfsxNsFileletService::writeCacheStatus(YfsxNsHandleCtx& ctx, const YfsxInodeInfoPtr& inode,
                                            const YdoStringPtr& path) {
  YdoStringPtr key;
  encodeStoreKey(inode->getParentId(), inode->getName(), inode->isDir(), key);
  auto keys = std::make_shared<YdoStringList>(YdoStringList{key});
  auto inodes = std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{inode});
  // A status on its way ends no job; most entries are no job's path (one
  // read), and only the write that ends a job waits for the records.
  YdoStringPtr ended =
      YfsxNsUtils::isFinalState(inode->getCacheStatus()) ? jobEndedBy(*inode) : nullptr;
  int32_t rc = 0;
  if (ended) {
    YcomMutexLock hold(taskRecordsMu_);
    // Asked again under the mutex, because the record may have been changed or removed since the
    // first look. If it no longer ends here, ended is null and only the entry is written.
    ended = jobEndedBy(*inode);
    rc = store_->writeBatch(nullptr, keys, inodes,
                            ended ? std::make_shared<YdoStringList>(YdoStringList{ended}) : nullptr);
  } else {
    rc = store_->writeBatch(nullptr, keys, inodes, nullptr);
  }
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to update filelet status for task " << *path;
    ctx.setErr(rc, "Failed to update filelet status for task");
    return false;
  }
  if (ended) {
    LOG(INFO) << "Task " << *taskKeyOf(inode->getId()) << " FINISHED with " << *path << " reading "
              << EnumNameYfsxCacheStatus(inode->getCacheStatus());
  }
  CacheStatusObserver observer;
  {
    YcomMutexLock lock(observerMutex_);
    observer = statusObserver_;
  }
  // Called on a copy, outside observerMutex_, and only after a successful write. The callers of
  // storeCacheStatus still hold the path's guard at this point, so the observer runs under it.
  // ended is null when the write finished no job.
  if (observer) observer(path, *inode, ended);
  return true;
}

// An empty observer turns the calls off. A write that has already copied the previous observer may
// still call it after this returns, so what that observer uses must stay alive until such writes
// are done.
void YfsxNsFileletService::setCacheStatusObserver(CacheStatusObserver observer) {
  YcomMutexLock lock(observerMutex_);
  statusObserver_ = std::move(observer);
}
