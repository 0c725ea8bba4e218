/*
 * Runs the background sync tasks and keeps them findable by id until they are taken or pruned. A
 * run writes its result into the task first and sets the finished flag last, which lets progress
 * queries on other threads read it. Those queries go through visitTask, which prunes, looks up,
 * checks the owner and renews the visit time that expiry is measured from. The registry's two
 * mutexes are not held together, so they need no lock order.
 */
#include "namespace/filelet/sync_tasks.h"

#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "inode/resolved_path.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"

YfsxNsSyncTaskBase::YfsxNsSyncTaskBase(YfsxNsFileletService* service, YdoStringPtr path, bool recursive,
                                       YdoStringPtr owner)
    : service_(service),
      taskId_(YdoStrUtil::toPtr(std::to_string(thread_safe_rand_uint64()))),
      path_(std::move(path)),
      recursive_(recursive),
      owner_(std::move(owner)) {
  // Creation counts as the first visit; otherwise the idle time would be measured from 0.
  setVisitTime();
}

void YfsxNsSyncTaskBase::setVisitTime() { visitTime_.store(service_->currentSeconds()); }

bool YfsxNsSyncTaskBase::expired(int64_t timeoutSeconds) const {
  // A running task does not expire, however long it takes. With a timeout of 600 and a visit at
  // 1000, a finished task is still kept at 1600 and expired at 1601.
  return finished() && service_->currentSeconds() - visitTime_.load() > timeoutSeconds;
}

bool YfsxNsSyncTaskBase::ownedBy(const YdoStringPtr& user) const {
  if (YdoStrUtil::isEmpty(owner_)) return true;
  return YdoStrUtil::equals(owner_, user);
}

void MetaSyncTask::doRun() {
  LOG(INFO) << "Start sync " << YdoStrUtil::toPrint(getPath()) << " recursive " << (getRecursive() ? 1 : 0);
  YfsxResolvedPathInfo resolved(getPath());
  auto self = shared_from_this();
  if (getRecursive()) {
    const auto uri = resolved.getUri();
    LOG(INFO) << "Parallel sync uri " << YdoStrUtil::toPrint(uri);
    // The root path is synced alone first, in a context of its own, so that an error which need
    // not stop the subtree stays out of the task's result.
    YfsxNsHandleCtx single;
    bool storeFailed = false;
    service_->syncSinglePathMetadata(single, uri, self, false, &storeFailed);
    if (single.hasErr()) LOG(WARNING) << "Sync single path error " << single.getErrCode();
    // A missing path, or an error with storeFailed set, ends the task here; after other errors the
    // subtree is still synced.
    if (single.getErrCode() == YfsxNsErrorCode::kNotFound || (single.hasErr() && storeFailed)) {
      // The error goes in before markFailed, whose release stores publish it to readers of the
      // flags.
      getHandleCtx()->setErr(single.getErrCode(), single.getErrMsg());
      markFailed();
      return;
    }
    YcomSafeQueue<std::shared_ptr<YfsxNsHandleCtx>> errors;
    service_->syncSubtreeParallel(uri, self, errors);
    std::shared_ptr<YfsxNsHandleCtx> first;
    // One error stands for the whole subtree; others left in the queue are dropped.
    if (errors.tryPop(first) && first) {
      getHandleCtx()->setErr(first->getErrCode(), first->getErrMsg());
      markFailed();
    }
  } else {
    service_->syncMetadataInternal(*getHandleCtx(), resolved, DescendantType::DIRECT, self);
  }
  markFinished();
}

void AtomicMetaSyncTask::doRun() {
  service_->executeAtomicCache(*getHandleCtx(), *this);
  if (getHandleCtx()->hasErr()) {
    markFailed();
  } else {
    markFinished();
  }
}

void YfsxNsSyncTaskRegistry::addMetaSync(const MetaSyncTaskPtr& task) {
  YcomMutexLock l(metaMu_);
  metaTasks_[*task->getTaskId()] = task;
}

MetaSyncTaskPtr YfsxNsSyncTaskRegistry::findMetaSync(const std::string& id) {
  YcomMutexLock l(metaMu_);
  auto it = metaTasks_.find(id);
  return it == metaTasks_.end() ? nullptr : it->second;
}

void YfsxNsSyncTaskRegistry::addAtomic(const AtomicMetaSyncTaskPtr& task) {
  YcomMutexLock l(atomicMu_);
  atomicTasks_[*task->getTaskId()] = task;
}

AtomicMetaSyncTaskPtr YfsxNsSyncTaskRegistry::findAtomic(const std::string& id) {
  YcomMutexLock l(atomicMu_);
  auto it = atomicTasks_.find(id);
  return it == atomicTasks_.end() ? nullptr : it->second;
}

// Lookup and removal share one lock, so of two callers with the same id only one gets the task.
AtomicMetaSyncTaskPtr YfsxNsSyncTaskRegistry::takeAtomic(const std::string& id) {
  YcomMutexLock l(atomicMu_);
  auto it = atomicTasks_.find(id);
  if (it == atomicTasks_.end()) return nullptr;
  auto task = it->second;
  atomicTasks_.erase(it);
  return task;
}

namespace {

// The checks both progress queries make; `find` looks the id up in one map,
// `onFailed` sees a failed task before the query reports its error.
template <class Find, class OnFailed>
auto visitTask(YfsxNsSyncTaskRegistry& registry, YfsxNsHandleCtx& ctx, const YdoStringPtr& id, Find find,
               OnFailed onFailed) -> decltype(find(std::string())) {
  if (YdoStrUtil::isEmpty(id)) {
    ctx.setErr(YfsxNsErrorCode::kEmptyArgument, "Requested task id is empty");
    return nullptr;
  }
  // Pruning comes before the lookup, since a visit would renew a task that has already expired. It
  // takes the registry's mutexes itself, so neither may be held here.
  registry.deleteExpiredTasks();
  auto task = find(*id);
  if (!task || !task->ownedBy(ctx.getUserName())) {
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Failed to find task");
    return nullptr;
  }
  task->setVisitTime();
  if (task->failed()) {
    ctx.setErr(task->getHandleCtx()->getErrCode(), task->getHandleCtx()->getErrMsg());
    onFailed(*id);
    return nullptr;
  }
  return task;
}

}  // namespace

MetaSyncTaskPtr YfsxNsSyncTaskRegistry::visitMetaSync(YfsxNsHandleCtx& ctx, const YdoStringPtr& id) {
  // A failed task stays registered, so repeated queries get its error again until it is pruned.
  return visitTask(
      *this, ctx, id, [this](const std::string& key) { return findMetaSync(key); }, [](const std::string&) {});
}

AtomicMetaSyncTaskPtr YfsxNsSyncTaskRegistry::visitAtomic(YfsxNsHandleCtx& ctx, const YdoStringPtr& id) {
  return visitTask(
      *this, ctx, id, [this](const std::string& key) { return findAtomic(key); },
      // An expired task is taken only to be dropped.
      [this](const std::string& key) { (void)takeAtomic(key); });
}

size_t YfsxNsSyncTaskRegistry::metaSyncCount() {
  YcomMutexLock l(metaMu_);
  return metaTasks_.size();
}

size_t YfsxNsSyncTaskRegistry::atomicCount() {
  YcomMutexLock l(atomicMu_);
  return atomicTasks_.size();
}

void YfsxNsSyncTaskRegistry::deleteExpiredTasks() {
  const size_t metaCount = metaSyncCount();
  if (metaCount > kMetaSyncClearanceTriggerCount) {
    LOG(INFO) << "Delete expired task for metaSync, total tasks " << metaCount;
    YcomMutexLock l(metaMu_);
    // Counted again under the lock, as another thread may have pruned in between. The trigger only
    // starts the pass: at 51 tasks all expired ones go, not just one.
    if (metaTasks_.size() > kMetaSyncClearanceTriggerCount) {
      absl::erase_if(metaTasks_, [](const auto& entry) {
        if (!entry.second->expired(kMetaSyncTimeoutSeconds)) return false;
        VLOG(99) << "Remove expired metaSync task";
        return true;
      });
    }
  }
  const size_t atomicTotal = atomicCount();
  // With a trigger of 1, a lone atomic task stays however old it is, while a second one lets both
  // go once expired.
  if (atomicTotal > kAtomicClearanceTriggerCount) {
    LOG(INFO) << "Delete expired atomicMetaSync task, total tasks " << atomicTotal;
    YcomMutexLock l(atomicMu_);
    if (atomicTasks_.size() > kAtomicClearanceTriggerCount) {
      absl::erase_if(atomicTasks_, [](const auto& entry) {
        if (!entry.second->expired(kAtomicTimeoutSeconds)) return false;
        VLOG(99) << "Remove expired atomicMetaSync task";
        return true;
      });
    }
  }
}
