// Task list reload, completion check and progress propagation of
// YfsxNsTaskTracker.
#include <algorithm>

#include "absl/container/flat_hash_set.h"

#include "common/logging.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "namespace/task/task_service.h"
#include "namespace/task/task_tracker.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

YdoStringPtr taskKey(const YdoStringPtr& id) {
  return std::make_shared<std::string>(std::string(YfsxNsConstants::ASYNC_TASK_FLAG) +
                                       YdoStrUtil::toStrAllowingEmtpy(id));
}

// Reads every task record in key order; 0 or the store's code.
int32_t readTasks(YfsxNsFileletService& filelets, YdoStringListPtr& values) {
  const std::string start = YfsxNsConstants::ASYNC_TASK_FLAG;
  return filelets.getTasks(std::make_shared<std::string>(start), std::make_shared<std::string>(start + '\xff'),
                           values);
}

// The filelet service and every task record; null (with the error set in
// `ctx`) when the service is missing or the records cannot be read.
std::shared_ptr<YfsxNsFileletService> loadTaskRecords(const std::shared_ptr<YfsxNsOfferService>& offer,
                                                      const YfsxNsHandleCtxPtr& ctx,
                                                      const char* noServiceWarning, YdoStringListPtr& values) {
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) {
    LOG(WARNING) << noServiceWarning;
    ctx->setErr(YfsxNsErrorCode::kServiceNotReady, "Failed to get filelet service: not ready");
    return nullptr;
  }
  const int32_t rc = readTasks(*filelets, values);
  if (rc != 0) {
    LOG(WARNING) << "Failed to get async tasks";
    ctx->setErr(rc, "Failed to get async tasks");
    return nullptr;
  }
  return filelets;
}

// Whether a record with exactly `id` is still stored. The status lookup of
// a reload may sync its path: an entry found changed gets a new id, and its
// record moves to that id or, when the job had ended, is removed.
bool stillStored(YfsxNsFileletService& filelets, const YdoStringPtr& id) {
  YdoStringListPtr values;
  // Not known: kept, as before the lookup.
  if (filelets.getTasks(taskKey(id), nullptr, values) != 0) return true;
  for (const auto& value : values ? *values : YdoStringList()) {
    auto record = YfsxTaskInfoProto::fromData(value);
    if (record && YdoStrUtil::equals(record->getId(), id)) return true;
  }
  return false;
}

}  // namespace

void YfsxNsTaskTracker::prepareAvailableTasks(const YfsxNsHandleCtxPtr& ctx) {
  LOG(INFO) << "Async task tracker for";
  YdoStringListPtr values;
  auto filelets = loadTaskRecords(getOfferService(), ctx, "Failed to get filelet service for", values);
  if (!filelets) return;
  const uint64_t epoch = listEpoch_;
  auto tasks = std::make_shared<std::vector<std::shared_ptr<YfsxTaskInfoProto>>>();
  // Each removal with the value it was decided on.
  std::vector<std::pair<YdoStringPtr, YdoStringPtr>> removals;
  std::vector<std::string> finishedPaths;
  for (const auto& value : values ? *values : YdoStringList()) {
    auto record = YfsxTaskInfoProto::fromData(value);
    auto path = record ? TaskRuleManipulator::getPath(record->getRule()) : nullptr;
    if (!record || YdoStrUtil::isEmpty(path) || YdoStrUtil::isEmpty(record->getId())) {
      // Kept in the store; it must not hold back the records after it.
      LOG(WARNING) << "Failed to decode task info , skip it";
      continue;
    }
    const auto policy = TaskRuleManipulator::getCachePolicy(record->getRule());
    std::string finished;
    std::string failed;
    if (record->getState() == YfsxTaskState_FAILED) {
      LOG(WARNING) << "Task " << *path << " failed, should clear " << *taskKey(record->getId());
      failed += *taskKey(record->getId()) + ";";
    }
    // The lookup may sync the path with the under-storage.
    YfsxInodeInfoPtr inode;
    runUnlocked([&] { inode = filelets->getFileletStatus(*ctx, path); }, false);
    if (ctx->getErrCode() == YfsxNsErrorCode::kNotFound || (ctx->isOk() && !inode)) {
      LOG(WARNING) << "Task " << *path << " cannot found, should clear " << *taskKey(record->getId());
      removals.emplace_back(taskKey(record->getId()), value);
      ctx->clear();
      continue;
    }
    if (ctx->getErrCode() == YfsxNsErrorCode::kPlaceNotAnswering) {
      // Its path's place of the under-storage did not answer: kept, as the
      // others are, and its walk counts the tries.
      LOG(WARNING) << "Failed to get info for " << *path << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
      ctx->clear();
      tasks->push_back(record);
      continue;
    }
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to get info for " << *path;
      refresh_ = true;
      return;
    }
    if (!YdoStrUtil::equals(inode->getId(), record->getId()) && !stillStored(*filelets, record->getId())) {
      // Read before the lookup moved or ended it: what is left of it is
      // seen by the next reload.
      LOG(INFO) << "Task " << *path << " moved or ended while its path was read, skip "
                << *taskKey(record->getId());
      continue;
    }
    VLOG(99) << "Prepare task info for " << *path << ", State " << EnumNameYfsxCacheStatus(inode->getCacheStatus())
             << ", transient state " << EnumNameYfsxCacheStatus(YfsxNsUtils::getTransientState(policy))
             << ", policy " << EnumNameYfsxCachePolicy(policy);
    // A job that ended here stays ended whatever its path reads since.
    if (TaskRuleManipulator::endedAt(*record, *inode) || hasEnded(*record)) {
      removals.emplace_back(taskKey(record->getId()), value);
      finished += *taskKey(record->getId()) + ";";
      finishedPaths.push_back(yfsxNormalTaskPath(*path));
    } else {
      tasks->push_back(record);
    }
    LOG(INFO) << "Finished tasks " << finished << ", Failed task " << failed;
  }
  // What was decided on a record that changed since it was read (a new job
  // stored under its key while a lookup ran) is not done: the next reload
  // decides again.
  auto keys = std::make_shared<YdoStringList>();
  for (const auto& [key, read] : removals) {
    YdoStringPtr stored;
    if (filelets->getStore().getTask(key, stored) != YfsxNsErrorCode::kOk) {
      refresh_ = true;
      continue;
    }
    if (!YdoStrUtil::equals(stored, read)) {
      LOG(INFO) << "Task " << *key << " was rewritten while the task list was read, not removed";
      refresh_ = true;
      continue;
    }
    keys->push_back(key);
  }
  if (!keys->empty()) {
    const int32_t removed = filelets->removeTasks(keys);
    if (removed != 0) {
      LOG(WARNING) << "Failed to remove finished task " << *YdoStrUtil::joinStrings(keys, ";");
      ctx->setErr(removed, "Failed to remove finished task");
    }
  }
  for (const auto& path : finishedPaths) unfinished_->removeTask(path);
  if (listEpoch_ != epoch) {
    // The list was dropped meanwhile (an uncache, a rename): read again.
    refresh_ = true;
  } else {
    tasks_ = tasks;
    const auto gone = [&](const auto& entry) {
      return std::none_of(tasks->begin(), tasks->end(),
                          [&](const auto& record) { return parkKey(*record) == entry.first; });
    };
    absl::erase_if(parked_, gone);
    absl::erase_if(looked_, gone);
    absl::erase_if(looks_, gone);
  }
  // The index starts again from what is stored now (the lookups above may
  // have moved records, other writers may have renamed some).
  (void)jobs_->takeReached();
  YdoStringListPtr now;
  if (readTasks(*filelets, now) == 0) {
    jobs_->reset(now ? *now : YdoStringList());
    forgetEndedUnlessStored(now ? *now : YdoStringList());
  } else {
    jobs_->invalidate();
  }
}

void YfsxNsTaskTracker::dropTaskList() {
  ++listEpoch_;
  tasks_ = std::make_shared<std::vector<std::shared_ptr<YfsxTaskInfoProto>>>();
  iterator_.reset();
  parked_.clear();
  looks_.clear();
  taskIndex_ = 0;
  refresh_ = true;
}

void YfsxNsTaskTracker::forgetTasks(const std::vector<std::string>& paths) {
  for (const auto& path : paths) unfinished_->removeTask(yfsxNormalTaskPath(path));
  dropTaskList();
}

void YfsxNsTaskTracker::leaveOut(const std::string& taskPath, const std::string& path) {
  unfinished_->dropSubtree(yfsxNormalTaskPath(taskPath), yfsxNormalTaskPath(path));
  dropTaskList();
}

void YfsxNsTaskTracker::noteRenamed(const YfsxNsFileletService::JobsMoved& moved) {
  // The jobs met are read before the index takes in the moved records.
  if (!loadJobIndex()) LOG(WARNING) << "Failed to read the jobs a rename moved";
  std::vector<std::string> gone;
  bool met = !moved.ids.empty();
  for (const auto& [from, to] : moved.moves) {
    const std::string src = yfsxNormalTaskPath(from);
    for (const auto& record : jobs_->overlapping(src)) {
      met = true;
      const std::string path = yfsxNormalTaskPath(
          YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::getPath(record->getRule())));
      if (path != src && yfsxPathWithin(path, src)) {
        unfinished_->dropSubtree(path, src);
      } else {
        gone.push_back(path);
      }
    }
  }
  for (const auto& id : moved.ids) takeInStored(id);
  if (met) forgetTasks(gone);
}

void YfsxNsTaskTracker::noteCarried(const std::string& oldId, const std::string& newId) {
  // Also while the index is unfilled: a fill reading now keeps the change.
  jobs_->removeId(oldId);
  takeInStored(newId);
}

void YfsxNsTaskTracker::takeInStored(const std::string& id) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  YdoStringPtr bytes;
  if (!filelets || filelets->getStore().getTask(taskKey(YdoStrUtil::toPtr(id)), bytes) != 0) {
    LOG(WARNING) << "Failed to read the job record " << id << ", the job index is read again";
    jobs_->invalidate();
  } else if (YdoStrUtil::isEmpty(bytes)) {
    jobs_->removeId(id);
  } else if (!jobs_->put(bytes)) {
    jobs_->invalidate();
  }
}

void YfsxNsTaskTracker::checkFinishedTasks(const YfsxNsHandleCtxPtr& ctx) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) {
    LOG(WARNING) << "Failed to get filelet service: not ready";
    ctx->setErr(YfsxNsErrorCode::kServiceNotReady, "Failed to get filelet service: not ready");
    return;
  }
  // Only a job whose path a finished entry reached can have ended since.
  for (const auto& reached : jobs_->takeReached()) {
    bool pending = false;
    for (const auto& record : jobs_->at(reached)) {
      auto path = record ? TaskRuleManipulator::getPath(record->getRule()) : nullptr;
      if (YdoStrUtil::isEmpty(path) || record->getState() != YfsxTaskState_PROGRESSING) continue;
      // One that ended here is marked whatever its path reads now.
      if (!hasEnded(*record)) {
        YfsxInodeInfoPtr inode;
        runUnlocked([&] { inode = filelets->getFileletStatus(*ctx, path); }, false);
        if (ctx->hasErr() || !inode) {
          LOG(WARNING) << "Cannot find info for " << *path << ", err=" << ctx->getErrCode() << ", errMsg "
                       << YdoStrUtil::toPrint(ctx->getErrMsg());
          ctx->clear();
          continue;
        }
        if (!TaskRuleManipulator::endedAt(*record, *inode)) {
          // Reached before the final status was written: looked at again.
          pending = true;
          continue;
        }
      }
      // Marked on the record as stored now: a rename may have rewritten it
      // since the index read it, or a new job replaced it.
      const auto key = taskKey(record->getId());
      YdoStringPtr bytes;
      if (filelets->getStore().getTask(key, bytes) != YfsxNsErrorCode::kOk) {
        LOG(WARNING) << "Failed to read task " << *key;
        pending = true;
        continue;
      }
      auto stored = YdoStrUtil::isEmpty(bytes) ? nullptr : YfsxTaskInfoProto::fromData(bytes);
      if (!stored || stored->getState() != YfsxTaskState_PROGRESSING ||
          !YdoStrUtil::equals(TaskRuleManipulator::jobName(*stored), TaskRuleManipulator::jobName(*record))) {
        VLOG(99) << "Task " << *key << " was rewritten since the index read it, not marked";
        continue;
      }
      LOG(INFO) << "Finished task " << *key;
      stored->setState(YfsxTaskState_FINISHED);
      bytes = stored->encode();
      if (filelets->updateTaskInfo(bytes) != 0) {
        LOG(WARNING) << "Failed to update task " << *key;
        pending = true;
      } else if (!jobs_->put(bytes)) {
        // One the index cannot keep: it reads every record again.
        jobs_->invalidate();
      }
    }
    if (pending) jobs_->noteReached(reached);
  }
}

void YfsxNsTaskTracker::onStatusWritten(const YdoStringPtr& path, const YfsxInodeInfo& written,
                                        const YdoStringPtr& ended) {
  if (YdoStrUtil::isEmpty(path) || !unfinished_) return;
  const std::string key = yfsxNormalTaskPath(*path);
  std::vector<std::shared_ptr<YfsxTaskInfoProto>> records;
  if (auto record = ended ? YfsxTaskInfoProto::fromData(ended) : nullptr) {
    // Stored FINISHED with the status: the index keeps what is stored,
    // also while it is not filled.
    if (!jobs_->put(ended)) jobs_->invalidate();
    records.push_back(record);
  } else if (unfinished_->hasTask(key) && jobs_->loaded()) {
    // Not marked in the store (its record could not be read): marked here,
    // and in the store at the next scan (checkFinishedTasks). Most writes
    // are not of a job's own path; the index is read whole only by a scan
    // or a call.
    for (const auto& one : jobs_->at(key)) {
      if (one && one->getState() == YfsxTaskState_PROGRESSING &&
          YdoStrUtil::equals(one->getId(), written.getId()) && TaskRuleManipulator::endedAt(*one, written)) {
        records.push_back(one);
      }
    }
  }
  for (const auto& record : records) {
    const std::string job = YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(*record));
    {
      YcomMutexLock lock(endedMutex_);
      ended_[YdoStrUtil::toStrAllowingEmtpy(record->getId())] = job;
    }
    unfinished_->removeTask(key);
    jobs_->noteReached(key);
    LOG(INFO) << "Job " << job << " on " << key << " ended: its path reads "
              << EnumNameYfsxCacheStatus(written.getCacheStatus());
    auto offer = getOfferService();
    if (auto service = offer ? offer->getTaskService() : nullptr) service->requestTaskScan();
  }
}

bool YfsxNsTaskTracker::hasEnded(YfsxTaskInfoProto& record) const {
  const auto id = record.getId();
  if (YdoStrUtil::isEmpty(id)) return false;
  std::string job;
  {
    YcomMutexLock lock(endedMutex_);
    auto it = ended_.find(*id);
    if (it == ended_.end()) return false;
    job = it->second;
  }
  return YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(record)) == job;
}

void YfsxNsTaskTracker::forgetEndedUnlessStored(const YdoStringList& values) {
  {
    YcomMutexLock lock(endedMutex_);
    if (ended_.empty()) return;
  }
  absl::flat_hash_set<std::string> stored;
  for (const auto& value : values) {
    auto record = YfsxTaskInfoProto::fromData(value);
    if (record && !YdoStrUtil::isEmpty(record->getId())) stored.insert(*record->getId());
  }
  YcomMutexLock lock(endedMutex_);
  absl::erase_if(ended_, [&](const auto& entry) { return !stored.contains(entry.first); });
}

bool YfsxNsTaskTracker::storedAsRead(YfsxTaskInfoProto& record) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  YdoStringPtr stored;
  if (!filelets || filelets->getStore().getTask(taskKey(record.getId()), stored) != YfsxNsErrorCode::kOk) {
    return false;
  }
  auto read = record.encode();
  return stored && read && *stored == *read;
}

bool YfsxNsTaskTracker::loadJobIndex() {
  if (jobs_->loaded()) return true;
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) {
    LOG(WARNING) << "Failed to get filelet service for the job index";
    return false;
  }
  return jobs_->ensureLoaded([&](YdoStringListPtr& values) { return readTasks(*filelets, values); });
}

void YfsxNsTaskTracker::noteStored(const YdoStringPtr& path) {
  // Also while the index is unfilled: a fill reading now keeps the job.
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  YfsxNsHandleCtx own;
  auto inode = filelets ? filelets->getFileletStatus(own, path) : nullptr;
  if (inode && !YdoStrUtil::isEmpty(inode->getId())) {
    YcomMutexLock lock(endedMutex_);
    ended_.erase(*inode->getId());
  }
  YdoStringPtr bytes;
  if (own.hasErr() || !inode || filelets->getStore().getTask(taskKey(inode->getId()), bytes) != 0 ||
      !jobs_->put(bytes)) {
    LOG(WARNING) << "Failed to read the job stored on " << YdoStrUtil::toPrint(path)
                 << ", the job index is read again";
    jobs_->invalidate();
  }
}

std::shared_ptr<YfsxTaskInfoProto> YfsxNsTaskTracker::getTaskRecordOf(const YdoStringPtr& path,
                                                                      std::string* taskPath) {
  if (!loadJobIndex()) {
    LOG(WARNING) << "Failed to get async tasks";
    return nullptr;
  }
  const std::string target = yfsxNormalTaskPath(YdoStrUtil::toStrAllowingEmtpy(path));
  // The innermost task whose path holds the target ("/" boundaries kept).
  std::string best;
  auto found = jobs_->innermost(target, [&](const std::string& key) { return unfinished_->hasTask(key); }, &best);
  if (!found) {
    VLOG(99) << "Cannot find task for path " << target;
    return nullptr;
  }
  VLOG(99) << "Find task " << best << " for path " << target;
  if (taskPath != nullptr) *taskPath = best;
  return found;
}

YdoStringListPtr YfsxNsTaskTracker::getUpdatePaths(const YdoStringPtr& path) {
  std::string best;
  if (!getTaskRecordOf(path, &best)) return nullptr;
  return internalGetUpdatePaths(std::make_shared<std::string>(best), path);
}

void YfsxNsTaskTracker::reopenFilelet(const YdoStringPtr& path) {
  std::string best;
  if (YdoStrUtil::isEmpty(path) || !getTaskRecordOf(path, &best)) return;
  const std::string target = yfsxNormalTaskPath(*path);
  unfinished_->reopen(yfsxNormalTaskPath(best), yfsxParentPath(target), yfsxLastSection(target));
}

YdoStringListPtr YfsxNsTaskTracker::internalGetUpdatePaths(const YdoStringPtr& taskPath, const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(taskPath) || YdoStrUtil::isEmpty(path)) {
    LOG(WARNING) << "Task " << YdoStrUtil::toPrint(taskPath) << " finished task " << YdoStrUtil::toPrint(path)
                 << " is empty";
    return nullptr;
  }
  const std::string target = yfsxNormalTaskPath(*path);
  if (target.find("://") == std::string::npos) {
    LOG(WARNING) << "Not a valid path " << *path;
    return nullptr;
  }
  const std::string key = yfsxNormalTaskPath(*taskPath);
  if (!unfinished_->hasTask(key)) {
    LOG(WARNING) << "Failed to get unfinished task for " << key;
    return nullptr;
  }
  auto result = unfinished_->finish(key, yfsxRootPath(target), yfsxParentPath(target), yfsxLastSection(target));
  if (target == key || (result && std::any_of(result->begin(), result->end(), [&](const YdoStringPtr& dir) {
                          return dir && *dir == key;
                        }))) {
    jobs_->noteReached(key);
  }
  if (result) {
    LOG(INFO) << "Successfully get update path " << *YdoStrUtil::joinStrings(result, ";") << " for " << *path;
  }
  return result;
}

bool YfsxNsTaskTracker::reachesTaskPath(const YdoStringListPtr& paths) const {
  if (!paths || !unfinished_) return false;
  for (const auto& path : *paths) {
    if (!YdoStrUtil::isEmpty(path) && unfinished_->hasTask(yfsxNormalTaskPath(*path))) return true;
  }
  return false;
}
