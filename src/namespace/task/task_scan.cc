// The task scan of YfsxNsTaskTracker: walks the stored jobs' paths within a
// budget, sets the cache statuses of what it meets and hands the files to
// work on to the task service.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "absl/container/flat_hash_set.h"
#include "common/logging.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "namespace/task/details/inode_iterator.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "namespace/task/task_service.h"
#include "namespace/task/task_tracker.h"
#include "service/record_util.h"
#include "wire/yfsx_blocklet_task_proto.h"

struct YfsxNsTaskTracker::CurrentTask {
  std::shared_ptr<YfsxTaskInfoProto> record;
  std::string path;  // normal form
  YfsxCachePolicy policy = YfsxCachePolicy_NONE;
  YfsxCacheStatus transient = YfsxCacheStatus_ToCold;
  YfsxCacheStatus final = YfsxCacheStatus_COLD;
  YfsxTaskType type = YfsxTaskType_CACHE_TASK;
  // Paths below `path` (normal form) the job leaves out.
  std::vector<std::string> leftOut;
};

namespace {

const char* statusName(YfsxCacheStatus s) { return EnumNameYfsxCacheStatus(s); }
const char* policyName(YfsxCachePolicy p) { return EnumNameYfsxCachePolicy(p); }

}  // namespace

std::vector<std::string> YfsxNsTaskTracker::leftOutPaths(
    const std::shared_ptr<YfsxTaskRuleProto>& rule, const std::string& taskPath) {
  std::vector<std::string> paths;
  if (taskPath.empty()) return paths;
  for (const auto& relative : TaskRuleManipulator::getLeftOut(rule)) {
    paths.push_back(yfsxNormalTaskPath(taskPath + (taskPath.back() == '/' ? "" : "/") + relative));
  }
  return paths;
}

bool YfsxNsTaskTracker::isValidStateForPolicy(YfsxCacheStatus status, YfsxCachePolicy policy) {
  return status == YfsxNsUtils::getTransientState(policy) || status == YfsxNsUtils::getFinalState(policy);
}

void YfsxNsTaskTracker::moveToNextTaskAndRefresh() {
  iterator_.reset();
  ++taskIndex_;
  refresh_ = true;
}

void YfsxNsTaskTracker::readAgainAtNextScan() {
  iterator_.reset();
  taskIndex_ = static_cast<int64_t>(tasks_->size());
  refresh_ = true;
}

int64_t YfsxNsTaskTracker::nowMs() const {
  if (settings_.waitClockMs) return settings_.waitClockMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void YfsxNsTaskTracker::runUnlocked(const std::function<void()>& step, bool walk) {
  const int64_t start = nowMs();
  if (unlocked_) {
    unlocked_(step);
  } else {
    step();
  }
  if (walk) waitedMs_ += nowMs() - start;
}

YfsxNsWalkStep::Outcome YfsxNsTaskTracker::runStep(YfsxTaskInfoProto& record, uint64_t epoch,
                                                   const std::shared_ptr<YfsxNsWalkStep>& step) {
  using Outcome = YfsxNsWalkStep::Outcome;
  if (!step->began()) {
    const auto& steps = settings_.steps;
    switch (steps ? steps->begin(parkKey(record), step) : YfsxNsWalkSteps::Begun::kNotRunning) {
      case YfsxNsWalkSteps::Begun::kBegun: {
        const int64_t left = std::max<int64_t>(0, kWalkSliceMs - waitedMs_);
        // Whether it ended is read below.
        runUnlocked([&] { (void)step->waitDone(left); }, true);
        break;
      }
      case YfsxNsWalkSteps::Begun::kBusy:
        break;
      case YfsxNsWalkSteps::Begun::kNotRunning:
        runUnlocked([&] { step->runHere(); }, true);
        break;
    }
  }
  // A step under way for a list that is gone ends alone, unused.
  if (listEpoch_ != epoch || hasEnded(record)) return Outcome::kStopped;
  return step->done() ? Outcome::kDone : Outcome::kPending;
}

YfsxNsWalkStep::Outcome YfsxNsTaskTracker::anotherLook(CurrentTask& cur, YfsxInodeInfoPtr& entry) {
  using Outcome = YfsxNsWalkStep::Outcome;
  const std::string key = parkKey(*cur.record);
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(entry->getId());
  auto it = looks_.find(key);
  if (it == looks_.end() || it->second.id != id) {
    auto offer = getOfferService();
    auto filelets = offer ? offer->getFileletService() : nullptr;
    if (!filelets) {
      entry = lookedAt(cur, entry, {});
      return Outcome::kDone;
    }
    Look look{id, listEpoch_, nullptr, std::make_shared<YfsxNsFileletService::AnotherLook>()};
    look.step = std::make_shared<YfsxNsWalkStep>(
        [filelets, name = entry->getName(), seen = entry, result = look.result] {
          *result = filelets->lookAgain(name, seen);
        });
    it = looks_.insert_or_assign(key, std::move(look)).first;
  }
  const Look look = it->second;
  const Outcome outcome = runStep(*cur.record, look.epoch, look.step);
  if (outcome == Outcome::kPending) return outcome;
  looks_.erase(key);
  if (outcome == Outcome::kStopped) return outcome;
  // Its place did not say: looked at again by the next walk.
  if (look.result->unanswered) looked_[key].erase(id);
  entry = lookedAt(cur, entry, *look.result);
  return Outcome::kDone;
}

void YfsxNsTaskTracker::park(CurrentTask& cur, const std::shared_ptr<YfsxNsInodeIterator>& walk,
                             bool stepUnderWay) {
  if (stepUnderWay) {
    // Once as it stops waiting for it; at the later turns it waits on it
    // only in the verbose log.
    LOG_IF(INFO, waitedMs_ > 0 || VLOG_IS_ON(1))
        << "Task " << cur.path << " waits on a step of its walk that goes on beside the scan ("
        << waitedMs_ << " ms in this scan), its walk goes on at its next turn after it";
  } else {
    // Paused before its next listing: its place is slow, the next jobs get
    // their turn first.
    LOG(INFO) << "Task " << cur.path << " waited " << waitedMs_
              << " ms on the under-storage in this scan, its walk goes on at its next turn";
    if (auto offer = getOfferService()) {
      if (auto service = offer->getTaskService()) service->requestTaskScan();
    }
  }
  parked_[parkKey(*cur.record)] = walk;
  if (iterator_ == walk) iterator_.reset();
}

std::string YfsxNsTaskTracker::parkKey(YfsxTaskInfoProto& record) {
  return YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(record));
}

std::shared_ptr<YfsxNsInodeIterator> YfsxNsTaskTracker::takeParked(YfsxTaskInfoProto& record) {
  auto it = parked_.find(parkKey(record));
  if (it == parked_.end()) return nullptr;
  auto walk = std::move(it->second);
  parked_.erase(it);
  return walk && walk->valid() ? walk : nullptr;
}

int32_t YfsxNsTaskTracker::startTask(const YfsxNsHandleCtxPtr& ctx, CurrentTask& cur,
                                     bool openIterator, bool* interrupted) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  // A walk that does not open leaves its failure on the new iterator only.
  if (openIterator) iterator_.reset();
  cur.record = (*tasks_)[static_cast<size_t>(taskIndex_.load())];
  auto rule = cur.record->getRule();
  auto path = TaskRuleManipulator::getPath(rule);
  cur.policy = TaskRuleManipulator::getCachePolicy(rule);
  cur.type = rule ? rule->getTaskType() : YfsxTaskType_CACHE_TASK;
  cur.transient = YfsxNsUtils::getTransientState(cur.policy);
  cur.final = YfsxNsUtils::getFinalState(cur.policy);
  cur.path = yfsxNormalTaskPath(YdoStrUtil::toStrAllowingEmtpy(path));
  cur.leftOut = leftOutPaths(rule, cur.path);
  unfinished_->ensureTask(cur.path);
  VLOG(99) << "Current task info " << cur.path << " transientState " << statusName(cur.transient) << " task state "
           << EnumNameYfsxTaskState(cur.record->getState());
  if (cur.record->getState() == YfsxTaskState_INITIALIZED) {
    cur.record->setState(YfsxTaskState_PROGRESSING);
    if (filelets) {
      filelets->updateTask(*ctx, cur.record->encode());
    } else {
      ctx->setErr(-1, "Failed to get filelet service");
    }
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to update task info " << cur.path;
      return -1;
    }
    (void)jobs_->put(cur.record->encode());
  }
  if (!openIterator) return 0;
  // A directory the job gave up is not walked again.
  auto record = cur.record;
  // What a step read while the records were let go counts only while the
  // task list still stands and the job goes on.
  auto aside = [this, record,
                epoch = listEpoch_.load()](const std::shared_ptr<YfsxNsWalkStep>& step) {
    return runStep(*record, epoch, step);
  };
  // Held here: a drop of the task list during the open lets go of iterator_.
  auto walk = std::make_shared<YfsxNsInodeIterator>(
      filelets, cur.path, unfinished_, cur.leftOut,
      [record](const YfsxInodeInfo& entry) {
        return TaskRuleManipulator::failedInJob(*record, entry);
      },
      std::move(aside), [this] { return waitedMs_ >= kWalkSliceMs; });
  iterator_ = walk;
  const int32_t rc = walk->open();
  if (walk->interrupted()) {
    if (iterator_ == walk) iterator_.reset();
    if (interrupted != nullptr) *interrupted = true;
    return -1;
  }
  if (rc != 0) {
    LOG(WARNING) << "Failed to initialize iterator for " << cur.path;
    return rc;
  }
  return 0;
}

YfsxNsTaskTracker::Decision YfsxNsTaskTracker::decide(const YfsxNsHandleCtxPtr& ctx, CurrentTask& cur,
                                                      const YfsxInodeInfoPtr& inode, int32_t& code) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  const auto status = inode->getCacheStatus();
  auto succeed = [&](const YdoStringListPtr& paths) {
    if (!filelets) {
      ctx->setErr(-1, "Failed to get filelet service");
    } else {
      filelets->onFileletSucceed(*ctx, paths, cur.policy, cur.final);
    }
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to update state " << *inode;
      code = ctx->getErrCode();
      return false;
    }
    return true;
  };
  if (inode->getState() == YfsxFileState_CREATING) {
    LOG(WARNING) << *inode << "is not Finalized, skip";
    return succeed(getUpdatePaths(inode->getName())) ? Decision::kPass : Decision::kAbandon;
  }
  if (TaskRuleManipulator::failedInJob(*cur.record, *inode)) {
    // Given up on in this job (a file, or a directory it could not walk):
    // settled like a finished file (the walk may have counted it among its
    // directory's unfinished children again).
    VLOG(99) << "Filelet " << *inode << " failed in this job";
    auto paths = internalGetUpdatePaths(std::make_shared<std::string>(cur.path), inode->getName());
    if (!paths || paths->empty()) return Decision::kPass;
    return succeed(paths) ? Decision::kPass : Decision::kAbandon;
  }
  // An uncache job takes what a cache job it ended left in transition.
  if (!YfsxNsUtils::isFinalState(status) && status != cur.transient &&
      cur.type != YfsxTaskType_UNCACHE_TASK) {
    LOG(WARNING) << "File for " << *inode << " in " << statusName(status) << " not in " << statusName(cur.transient)
                 << " for policy " << policyName(cur.policy);
    cur.record->setState(YfsxTaskState_FAILED);
    if (filelets) filelets->updateTask(*ctx, cur.record->encode());
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to update task info " << cur.path;
      ctx->clear();
    }
    moveToNextTaskAndRefresh();
    code = -1;
    return Decision::kAbandon;
  }
  // An uncache takes every copy under its path, whatever a path reads: a
  // directory waits for its children, a COLD file with blocklets recorded
  // (one given up part way) is taken.
  auto uncacheTakes = [&] {
    auto blocklets = offer ? offer->getBlockletService() : nullptr;
    return cur.type == YfsxTaskType_UNCACHE_TASK &&
           (inode->isDir() || !blocklets || blocklets->getNumOfBlocklets(inode->getId()) != 0);
  };
  if (YfsxNsUtils::reachesFinalState(status, cur.policy) && !uncacheTakes()) {
    LOG(INFO) << "Filelet " << *inode << " already in " << policyName(cur.policy);
    // What an earlier job gave up on (an in-memory job's file kept on disk)
    // is what this one asks: cleared first, or the directories above would
    // end COLD over it and this job would never end.
    if (inode->isFile() && inode->hasCacheFailure() && cur.type == YfsxTaskType_CACHE_TASK &&
        filelets &&
        !filelets->clearEarlierFailure(*ctx, inode->getName(), inode->getId(), status)) {
      LOG(WARNING) << "Failed to clear the earlier cache failure of " << *inode;
      code = ctx->getErrCode();
      return Decision::kAbandon;
    }
    auto paths = internalGetUpdatePaths(std::make_shared<std::string>(cur.path), inode->getName());
    if (!paths) {
      LOG(WARNING) << "Failed to get update paths for " << *inode;
      return Decision::kPass;
    }
    return succeed(paths) ? Decision::kPass : Decision::kAbandon;
  }
  VLOG(99) << "Process filelet " << *inode;
  if (inode->isDir()) {
    const auto name = yfsxNormalTaskPath(YdoStrUtil::toStrAllowingEmtpy(inode->getName()));
    const int64_t left = unfinished_->childrenLeft(cur.path, name);
    if (left < 0) {
      LOG(WARNING) << "Cannot find unfinished filelets for " << name;
      taskIndex_ = static_cast<int64_t>(tasks_->size());
      refresh_ = true;
      iterator_.reset();
      code = -1;
      return Decision::kAbandon;
    }
    if (left > 0) {
      inode->setCacheStatus(cur.transient);
      return Decision::kTake;
    }
  } else if (inode->getSize() > 0) {
    inode->setCacheStatus(cur.transient);
    return Decision::kTake;
  }
  // A directory whose children all finished, or an empty file.
  inode->setCacheStatus(cur.final);
  if (!succeed(getUpdatePaths(inode->getName()))) return Decision::kAbandon;
  if (!cur.leftOut.empty() && inode->isDir() &&
      yfsxNormalTaskPath(YdoStrUtil::toStrAllowingEmtpy(inode->getName())) == cur.path) {
    // Everything but what the job leaves out is done; the path reads what
    // is true over the left-out entries (COLD), so the state ends the job.
    LOG(INFO) << "Task " << cur.path << " finished, leaving out " << cur.leftOut.size() << " paths";
    cur.record->setState(YfsxTaskState_FINISHED);
    auto bytes = cur.record->encode();
    if (!filelets || filelets->updateTaskInfo(bytes) != 0) {
      LOG(WARNING) << "Failed to update task info " << cur.path;
    } else {
      (void)jobs_->put(bytes);
    }
    refresh_ = true;
    if (auto service = offer ? offer->getTaskService() : nullptr) service->requestTaskScan();
  }
  return Decision::kTake;
}

bool YfsxNsTaskTracker::needsAnotherLook(CurrentTask& cur, const YfsxInodeInfo& entry) {
  if (cur.type != YfsxTaskType_CACHE_TASK || !entry.isFinalized() ||
      TaskRuleManipulator::failedInJob(*cur.record, entry)) {
    return false;
  }
  const auto& name = entry.getName();
  const bool blank = entry.isFile()
                         ? entry.getSize() == 0 && name && name->rfind("local://", 0) == 0
                         : !entry.isDir();
  if (!blank) return false;
  // Once per entry in a job.
  return looked_[parkKey(*cur.record)].insert(YdoStrUtil::toStrAllowingEmtpy(entry.getId())).second;
}

YfsxInodeInfoPtr YfsxNsTaskTracker::lookedAt(CurrentTask& cur, const YfsxInodeInfoPtr& entry,
                                             const YfsxNsFileletService::AnotherLook& look) {
  if (look.entry && (look.entry->isFile() || look.entry->isDir())) return look.entry;
  auto offer = getOfferService();
  auto service = offer ? offer->getTaskService() : nullptr;
  if (!service) return nullptr;
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  if (!look.entry) {
    // No file there: given up in the job with the reason.
    service->recordFileFailed(ctx, entry->getName(), entry->getId(), look.code, look.message);
  } else {
    // What it is could not be read: a try of the entry, as of a step the
    // walk cannot pass.
    service->onEntryUnreachable(
        ctx, entry->getName(), entry, look.code != 0 ? look.code : -1,
        look.message ? look.message : YdoStrUtil::toPtr("Unknown entry kind"));
  }
  if (ctx->hasErr()) {
    LOG(WARNING) << "Task " << cur.path << " failed to give up "
                 << YdoStrUtil::toPrint(entry->getName()) << ": " << ctx->getErrCode() << " "
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
  return nullptr;
}

void YfsxNsTaskTracker::noteUnreachable(CurrentTask& cur, const YfsxNsInodeIterator& walk) {
  const auto& failure = walk.failure();
  if (failure.getErrCode() != YfsxNsErrorCode::kPlaceNotAnswering) return;
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  auto service = offer ? offer->getTaskService() : nullptr;
  if (!filelets || !service) return;
  auto entry = walk.failedAt();
  auto path = entry ? entry->getName() : std::make_shared<std::string>(cur.path);
  if (!entry) {
    // The root's status was not read: its stored record, read without a sync.
    YfsxNsHandleCtx own;
    YfsxInodeInfoListPtr chain;
    entry = filelets->getInternalInfo(own, YfsxResolvedPathInfo(cur.path), chain);
    if (own.hasErr() || !entry || entry->isEmpty() || !YdoStrUtil::equals(entry->getId(), cur.record->getId())) {
      return;
    }
  }
  LOG(WARNING) << "Task " << cur.path << " cannot walk " << YdoStrUtil::toPrint(path) << ": "
               << YdoStrUtil::toPrint(failure.getErrMsg());
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  service->onEntryUnreachable(ctx, path, entry, failure.getErrCode(), failure.getErrMsg());
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to count the try of " << YdoStrUtil::toPrint(path) << ": " << ctx->getErrCode() << " "
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
}

void YfsxNsTaskTracker::dropLostCommands(const YfsxNsHandleCtxPtr& ctx, int32_t& expired,
                                         int32_t& offline) {
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  auto service = offer ? offer->getTaskService() : nullptr;
  std::vector<BlockletTaskInfoPtr> timedOut;
  expired = inFlight_->removeExpired(expiredPeriod_, &timedOut);
  std::vector<BlockletTaskInfoPtr> stranded;
  offline = 0;
  if (nodes) {
    // The storage ids the commands in flight are at (uncache locations
    // carry a partition after '#').
    absl::flat_hash_set<std::string> at;
    auto headsOf = [](const BlockletTaskInfo& task) {
      std::vector<std::string> heads;
      if (const auto* cache = dynamic_cast<const CacheTaskInfo*>(&task)) {
        if (!YdoStrUtil::isEmpty(cache->getLocation())) heads.push_back(*cache->getLocation());
      } else if (const auto* uncache = dynamic_cast<const UncacheTaskInfo*>(&task)) {
        for (const auto& location : uncache->getLocations())
          heads.push_back(location.substr(0, location.find('#')));
      }
      return heads;
    };
    // Used as a visit of every command in flight: the picker takes none, so
    // the (always empty) list it returns is not needed.
    (void)inFlight_->pickBlockletTasks([&](const BlockletTaskInfo& task) -> BlockletTaskInfoPtr {
      for (auto& head : headsOf(task)) at.insert(std::move(head));
      return nullptr;
    });
    absl::flat_hash_set<std::string> gone;
    for (const auto& id : at) {
      if (!nodes->isOnline(std::make_shared<std::string>(id))) gone.insert(id);
    }
    if (!gone.empty()) {
      // An uncache waits for a storage service that is away (one that
      // registers again gets its commands) until it times out below.
      offline = inFlight_->removeFileletsWith(
          [&](const BlockletTaskInfo& task) {
            if (dynamic_cast<const UncacheTaskInfo*>(&task)) return false;
            for (const auto& head : headsOf(task)) {
              if (gone.contains(head)) return true;
            }
            return false;
          },
          &stranded);
    }
  }
  if (!service) return;
  service->onCommandsLost(ctx, timedOut,
                          "Timed out after " + std::to_string(expiredPeriod_) + " s on ");
  service->onCommandsLost(
      ctx, stranded,
      "No heartbeat for " + std::to_string(YfsxRecordUtil::storageOfflineSeconds()) + " s from ");
}

int32_t YfsxNsTaskTracker::prepareFileletTasks(const YfsxNsHandleCtxPtr& ctx,
                                               const Unlocked& unlocked) {
  unlocked_ = unlocked;
  waitedMs_ = 0;
  struct EndScan {
    YfsxNsTaskTracker& tracker;
    ~EndScan() { tracker.unlocked_ = nullptr; }
  } endScan{*this};
  int32_t expired = 0;
  int32_t offline = 0;
  dropLostCommands(ctx, expired, offline);
  const int64_t inFlight = static_cast<int64_t>(inFlight_->size());
  // Never negative: more files in flight than the batch size takes nothing.
  int64_t budget = std::max<int64_t>(0, fileletBatchSize_ - inFlight);
  LOG(INFO) << "Prepare filelet tasks for"
            << ", expired " << expired << ", at offline storage " << offline << ", task size "
            << tasks_->size() << ", for " << budget << ", filelets, " << inFlight
            << " filelets are in progress";
  if (taskIndex_ >= static_cast<int64_t>(tasks_->size()) && refresh_) {
    // Cleared first: a job stored while the reload's lookups run asks for
    // the next one.
    refresh_ = false;
    prepareAvailableTasks(ctx);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to prepare available tasks";
      refresh_ = true;
      return -1;
    }
    taskIndex_ = 0;
    iterator_.reset();
  } else if (!refresh_) {
    VLOG(99) << "No need to refresh task";
  }
  if (tasks_->empty()) {
    VLOG(99) << "No task is available";
    refresh_ = true;
    return 0;
  }
  if (taskIndex_ >= static_cast<int64_t>(tasks_->size())) {
    LOG(WARNING) << "Current task index " << taskIndex_ << " is greater than " << tasks_->size();
    // Reload at the next scan instead of staying here for good.
    refresh_ = true;
    return -1;
  }
  const uint64_t listed = listEpoch_;
  checkFinishedTasks(ctx);
  ctx->clear();
  // Dropped while its lookups ran: read again at the next scan.
  if (listEpoch_ != listed) return 0;

  CurrentTask cur;
  cur.record = (*tasks_)[static_cast<size_t>(taskIndex_.load())];
  if (cur.record->getState() == YfsxTaskState_FAILED) {
    LOG(WARNING) << "Current task " << YdoStrUtil::toPrint(TaskRuleManipulator::getPath(cur.record->getRule()))
                 << " is failed, skip";
    moveToNextTaskAndRefresh();
    return 0;
  }
  if (hasEnded(*cur.record)) {
    // Its path read its end: the reload retires it.
    VLOG(99) << "Current task " << YdoStrUtil::toPrint(TaskRuleManipulator::getPath(cur.record->getRule()))
             << " has ended, skip";
    moveToNextTaskAndRefresh();
    return 0;
  }
  if (!storedAsRead(*cur.record)) {
    // Written back, the copy would undo what rewrote the record.
    LOG(INFO) << "Task " << YdoStrUtil::toPrint(TaskRuleManipulator::getPath(cur.record->getRule()))
              << " was rewritten since it was read, the task list is read again";
    readAgainAtNextScan();
    return 0;
  }
  if (!iterator_) iterator_ = takeParked(*cur.record);
  const bool fresh = !iterator_;
  bool interrupted = false;
  int32_t rc = startTask(ctx, cur, fresh, &interrupted);
  // What it stood on changed while its root was read: the next scan starts
  // again.
  if (interrupted) return 0;
  if (rc != 0) {
    if (iterator_) noteUnreachable(cur, *iterator_);
    // Drop what could not start; the next pass tries the task again.
    moveToNextTaskAndRefresh();
    return rc;
  }
  if (!iterator_->valid()) {
    LOG(WARNING) << "Process of iterator for last round maybe error " << iterator_->toString();
    moveToNextTaskAndRefresh();
    return -1;
  }
  if (!iterator_->waiting() && !iterator_->getRootInode()) {
    LOG(WARNING) << "Failed to get task root " << cur.path;
    moveToNextTaskAndRefresh();
    return -1;
  }
  LOG(INFO) << "Start process task " << iterator_->toString();

  std::vector<YfsxInodeInfoPtr> inodes;
  std::vector<YfsxTaskType> types;
  StatusUpdates updates;
  // Per collected entry: the policy and final status of its task.
  std::vector<std::pair<YfsxCachePolicy, YfsxCacheStatus>> finals;
  auto collect = [&](const YfsxInodeInfoPtr& inode, YfsxCacheStatus seen) {
    inodes.push_back(inode);
    types.push_back(cur.type);
    finals.emplace_back(cur.policy, cur.final);
    if (updates.empty() || updates.back().first != cur.path) {
      updates.emplace_back(cur.path, std::vector<YfsxNsFileletService::StatusUpdate>());
    }
    updates.back().second.push_back({inode, seen});
  };
  bool stale = false;
  while (budget > 0) {
    // Held here: a drop of the task list during a listing lets go of
    // iterator_.
    const auto walk = iterator_;
    auto inode = walk->next();
    if (!inode && walk->interrupted()) {
      // Nothing this scan collected is used: the next one walks again.
      if (iterator_ == walk) iterator_.reset();
      return 0;
    }
    if (!inode && !walk->paused()) {
      VLOG(99) << "Next info is nullptr";
      noteUnreachable(cur, *walk);
      break;
    }
    if (inode) {
      // An entry the listing gave no content (empty, or of neither kind) is
      // looked at once more: a record made before its store read a link's
      // target is corrected, and what is no file is given up with the reason.
      // A look under way beside the scan is taken up first.
      auto look = YfsxNsWalkStep::Outcome::kDone;
      const auto pending = looks_.find(parkKey(*cur.record));
      if (pending != looks_.end() &&
          pending->second.id == YdoStrUtil::toStrAllowingEmtpy(inode->getId())) {
        look = anotherLook(cur, inode);
      } else if (waitedMs_ >= kWalkSliceMs && needsAnotherLook(cur, *inode)) {
        // Its place is slow: looked at by a later walk, when this scan's
        // turn is over.
        looked_[parkKey(*cur.record)].erase(YdoStrUtil::toStrAllowingEmtpy(inode->getId()));
        inode = nullptr;
      } else if (needsAnotherLook(cur, *inode)) {
        look = anotherLook(cur, inode);
      }
      if (look == YfsxNsWalkStep::Outcome::kStopped) {
        if (iterator_ == walk) iterator_.reset();
        return 0;
      }
      if (look == YfsxNsWalkStep::Outcome::kPending) {
        walk->putBack(inode);
        park(cur, walk, true);
      } else {
        Decision d = Decision::kPass;
        int32_t code = 0;
        const YfsxCacheStatus seen = inode ? inode->getCacheStatus() : YfsxCacheStatus_UNKNOWN;
        if (inode) d = decide(ctx, cur, inode, code);
        if (d == Decision::kAbandon) return code;
        if (d == Decision::kTake) {
          collect(inode, seen);
          if (--budget == 0) break;
        }
        if (iterator_ && iterator_->valid()) continue;
      }
    } else {
      park(cur, walk, walk->waiting());
    }
    ++taskIndex_;
    if (taskIndex_ >= static_cast<int64_t>(tasks_->size())) break;
    // An ended job is passed over below (the walked iterator stays); a
    // rewritten one has the list read again.
    auto& upcoming = *(*tasks_)[static_cast<size_t>(taskIndex_.load())];
    if (hasEnded(upcoming)) break;
    if (!storedAsRead(upcoming)) {
      LOG(INFO) << "Task " << YdoStrUtil::toPrint(TaskRuleManipulator::getPath(upcoming.getRule()))
                << " was rewritten since it was read, the task list is read again";
      stale = true;
      break;
    }
    CurrentTask next;
    waitedMs_ = 0;
    iterator_ = takeParked(upcoming);
    rc = startTask(ctx, next, !iterator_, &interrupted);
    if (interrupted) return 0;
    if (rc != 0) {
      if (iterator_) noteUnreachable(next, *iterator_);
      moveToNextTaskAndRefresh();
      return -1;
    }
    VLOG(99) << "Next task info " << next.path << " transientState " << statusName(next.transient);
    cur = next;
  }
  updateFileletInfos(ctx, updates);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to update filelet info";
    // The walk position stays; a reload is due once the list is walked.
    refresh_ = true;
    return ctx->getErrCode();
  }
  // An entry that changed since the walk read it gets no commands. One a
  // result finished meanwhile is finished here too: the walk may have
  // listed its directory again after that result, counting it unfinished.
  std::vector<YfsxInodeInfoPtr> kept;
  std::vector<YfsxTaskType> keptTypes;
  std::vector<YfsxCachePolicy> keptPolicies;
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  size_t at = 0;
  for (const auto& [path, list] : updates) {
    for (const auto& one : list) {
      const auto [policy, final] = finals[at];
      if (!one.skipped) {
        kept.push_back(inodes[at]);
        keptTypes.push_back(types[at]);
        keptPolicies.push_back(policy);
      } else if (one.now == final) {
        auto paths = internalGetUpdatePaths(std::make_shared<std::string>(path), inodes[at]->getName());
        if (paths && filelets) {
          filelets->onFileletSucceed(*ctx, paths, policy, final);
          if (ctx->hasErr()) {
            LOG(WARNING) << "Failed to update state of " << *inodes[at];
            ctx->clear();
          }
        }
      }
      ++at;
    }
  }
  prepareBlockletTasks(ctx, keptTypes, keptPolicies, kept);
  VLOG(99) << "Next task " << taskIndex_ << " at " << tasks_->size() << " iterator "
           << (iterator_ ? iterator_->toString() : std::string("<null>")) << " valid "
           << (iterator_ && iterator_->valid() ? 1 : 0);
  if (iterator_ && !iterator_->valid()) {
    iterator_.reset();
    ++taskIndex_;
  }
  if (stale) readAgainAtNextScan();
  if (taskIndex_ >= static_cast<int64_t>(tasks_->size())) {
    taskIndex_ = 0;
    refresh_ = true;
    tasks_ = std::make_shared<std::vector<std::shared_ptr<YfsxTaskInfoProto>>>();
  }
  return 0;
}

void YfsxNsTaskTracker::updateFileletInfos(const YfsxNsHandleCtxPtr& ctx, StatusUpdates& updates) {
  if (updates.empty()) {
    LOG(INFO) << "No filelet info need to update";
    return;
  }
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) {
    ctx->setErr(-1, "Failed to get filelet service");
    return;
  }
  VLOG(99) << "Update filelet info " << updates.size() << " task size " << tasks_->size();
  for (auto& [path, inodes] : updates) {
    VLOG(99) << "Update filelet size " << inodes.size() << " for " << path;
    filelets->batchUpdateFilelets(*ctx, std::make_shared<std::string>(path), inodes);
    if (ctx->hasErr()) return;
  }
  VLOG(99) << "Successfully update filelet info " << updates.size() << " task size " << tasks_->size();
}

bool YfsxNsTaskTracker::changedSinceTheScanSetIt(const YfsxInodeInfoPtr& inode) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) return false;
  YfsxNsHandleCtx own;
  YfsxInodeInfoPtr now;
  filelets->getFilePathByInodeId(own, inode->getId(), now);
  if (own.hasErr() || !now || !YdoStrUtil::equals(now->getId(), inode->getId()) ||
      now->getCacheStatus() == inode->getCacheStatus()) {
    return false;
  }
  LOG(INFO) << "Filelet " << YdoStrUtil::toPrint(inode->getName()) << " reads "
            << statusName(now->getCacheStatus()) << " since the scan set it "
            << statusName(inode->getCacheStatus()) << ": no command";
  return true;
}

void YfsxNsTaskTracker::prepareBlockletTasks(const YfsxNsHandleCtxPtr& ctx,
                                             const std::vector<YfsxTaskType>& types,
                                             const std::vector<YfsxCachePolicy>& policies,
                                             const std::vector<YfsxInodeInfoPtr>& inodes) {
  if (inodes.empty()) {
    LOG(INFO) << "No need to prepare blocklet tasks";
    return;
  }
  auto offer = getOfferService();
  auto service = offer ? offer->getTaskService() : nullptr;
  if (!service) return;
  VLOG(99) << "Prepare blocklet tasks for";
  // Cache files by the policy of their job: its flags go into their commands.
  std::map<YfsxCachePolicy, YfsxNsTaskService::InodeListPtr> cache;
  auto uncache = std::make_shared<YfsxNsTaskService::InodeList>();
  for (size_t i = 0; i < inodes.size(); ++i) {
    const auto& inode = inodes[i];
    if (inode->isDir() || inode->getSize() == 0) continue;
    if (containsFileletTask(inode->getId())) {
      LOG(INFO) << "Task for " << YdoStrUtil::toPrint(inode->getId()) << ", path "
                << YdoStrUtil::toPrint(inode->getName()) << " is already in progressing, blocklets "
                << blockletTasksSize(inode->getId());
      continue;
    }
    if (types[i] == YfsxTaskType_CACHE_TASK) {
      const YfsxCachePolicy policy = i < policies.size() ? policies[i] : YfsxCachePolicy_DISK;
      // A result may have finished the file since the walk read it (its
      // task is gone only once its final state is written), or its job
      // given it up.
      if (changedSinceTheScanSetIt(inode)) continue;
      if (service->retryWaits(inode->getId(), inFlight_->now())) {
        VLOG(99)
            << "Filelet " << YdoStrUtil::toPrint(inode->getName())
            << " was refused for reads that hang: tried again once its command's time-out passed";
        continue;
      }
      auto& list = cache[policy];
      if (!list) list = std::make_shared<YfsxNsTaskService::InodeList>();
      list->push_back(inode);
    } else if (types[i] == YfsxTaskType_UNCACHE_TASK) {
      uncache->push_back(inode);
    } else {
      LOG(WARNING) << "No operation for task type " << EnumNameYfsxTaskType(types[i]);
    }
  }
  for (const auto& [policy, files] : cache) {
    service->prepareCacheTask(ctx, files, policy);
    ctx->clear();
  }
  if (!uncache->empty()) {
    service->prepareUncacheTask(ctx, uncache);
    ctx->clear();
  }
}
