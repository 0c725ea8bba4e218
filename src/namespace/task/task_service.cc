/*
 * Carries a cache or uncache job from its storing to the hand-out of its commands, and sets up the
 * state this needs. storeTask writes the record through the filelet service and asks for a scan;
 * prepareFilelets runs that scan, which queues commands per storage service; getTasks and
 * handOutTasks drain the queues and give out nothing new until prepareFilelets has set the
 * prepared flag. The tracker is shared by all these steps: init and prepareTransitionToActive swap
 * in a fresh one, and the others fetch it through getTracker.
 */
#include "namespace/task/task_service.h"

#include <chrono>
#include <mutex>

#include "common/logging.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/task/details/blocklet_service_access.h"

// The initialisers rely on the members' declaration order: `settings` is moved from first, so
// `blocklets_` must read `settings_`, which is declared before it. The default blocklet access
// gets a weak pointer, as the composition root holds this service and a strong one would form a
// cycle.
YfsxNsTaskService::YfsxNsTaskService(std::shared_ptr<YfsxNsOfferService> offer, Settings settings)
    : offer_(offer),
      settings_(std::move(settings)),
      blocklets_(settings_.blocklets
                     ? settings_.blocklets
                     : std::make_shared<YfsxNsBlockletServiceAccess>(std::weak_ptr(offer))),
      queues_(std::make_shared<YfsxNsCommandQueues>()),
      lastAttempt_(std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()),
      forgetting_(std::make_unique<YfsxNsStorageForgetting>(
          [this](const std::string& id) { return forgetStorage(YdoStrUtil::toPtr(id)); })),
      steps_(std::make_shared<YfsxNsWalkSteps>([this] { requestTaskScan(); })) {
  // Steps given by the caller win; otherwise every tracker built from these settings shares this
  // service's threads.
  if (!settings_.tracker.steps) settings_.tracker.steps = steps_;
}

// Both helpers call back through a raw `this`, and trackers may share `steps_` beyond this object,
// so their threads must be joined before any member goes.
YfsxNsTaskService::~YfsxNsTaskService() { stop(); }

void YfsxNsTaskService::start() {
  forgetting_->start();
  steps_->start();
}

void YfsxNsTaskService::stop() {
  forgetting_->stop();
  steps_->stop();
}

bool YfsxNsTaskService::init() {
  auto tracker = std::make_shared<YfsxNsTaskTracker>(getOfferService(), settings_.tracker);
  {
    // The lock covers only the pointer swap; the tracker is built outside it.
    YcomMutexLock lock(trackerMutex_);
    tracker_ = tracker;
  }
  auto offer = getOfferService();
  int64_t batch = offer && offer->getNsOptions() ? offer->getNsOptions()->getAsyncTaskBatchSizePerNode()
                                                 : kDefaultBatchSizePerNode;
  // The upper bound keeps the cast to int32_t below from changing the value: 3000000000 exceeds
  // INT32_MAX (2147483647), so it becomes 500 here.
  if (batch <= 0 || batch > INT32_MAX) {
    // 0 would never deliver a command and a negative size would hand over
    // whole queues.
    LOG(WARNING) << "Invalid namespace.tasklet.blocklet.batch.size " << batch << ", use "
                 << kDefaultBatchSizePerNode;
    batch = kDefaultBatchSizePerNode;
  }
  batchSizePerNode_ = static_cast<int32_t>(batch);
  const int64_t tries = offer && offer->getNsOptions() ? offer->getNsOptions()->getAsyncTaskFileMaxTries()
                                                       : kDefaultFileMaxTries;
  // Same range test as for the batch size: 0 or 3000000000 falls back to 3 tries.
  if (tries <= 0 || tries > INT32_MAX) {
    LOG(WARNING) << "Invalid namespace.tasklet.file.max-tries " << tries << ", use " << kDefaultFileMaxTries;
    fileMaxTries_ = kDefaultFileMaxTries;
  } else {
    fileMaxTries_ = static_cast<int32_t>(tries);
  }
  LOG(INFO) << "Init task service with blocklet size " << batchSizePerNode_ << ", tries per file " << fileMaxTries_;
  if (auto filelets = offer ? offer->getFileletService() : nullptr) {
    // The filelet service keeps this observer, so it holds the job service weakly: a status
    // written after the service is gone is simply not passed on.
    std::weak_ptr<YfsxNsTaskService> self = weak_from_this();
    filelets->setCacheStatusObserver(
        [self](const YdoStringPtr& path, const YfsxInodeInfo& written, const YdoStringPtr& ended) {
          auto service = self.lock();
          if (auto tracker = service ? service->getTracker() : nullptr) {
            tracker->onStatusWritten(path, written, ended);
          }
        });
    // The job service is looked up at each call: the one the root holds then.
    std::weak_ptr<YfsxNsOfferService> root = offer;
    auto service = [root] {
      auto held = root.lock();
      return held ? held->getTaskService() : nullptr;
    };
    YfsxNsFileletService::JobRecordsHooks hooks;
    // The rename has to run exactly once whether or not a job service exists, hence the return
    // before the plain call.
    hooks.guardRename = [service](const std::function<YfsxNsFileletService::JobsMoved()>& rename) {
      if (auto tasks = service()) return tasks->guardRename(rename);
      (void)rename();  // no job service to tell
    };
    hooks.carried = [service](const std::string& oldId, const std::string& newId) {
      auto tasks = service();
      auto tracker = tasks ? tasks->getTracker() : nullptr;
      if (tracker) tracker->noteCarried(oldId, newId);
    };
    filelets->setJobRecordsHooks(std::move(hooks));
  }
  // Initialised last, so that status writes and renames made meanwhile already reach the tracker
  // published above.
  return tracker->init();
}

void YfsxNsTaskService::guardRename(
    const std::function<YfsxNsFileletService::JobsMoved()>& rename) {
  // Held across the rename itself, so no scan acts on records read before the move. `rename` must
  // not take this mutex again: it is not recursive.
  YcomMutexLock hold(recordsMutex_);
  const auto moved = rename();
  if (moved.moves.empty()) return;
  if (auto tracker = getTracker()) tracker->noteRenamed(moved);
  // Moves alone only update the tracker; a scan is asked for when job ids moved too.
  if (!moved.ids.empty()) requestTaskScan();
}

int32_t YfsxNsTaskService::prepareTransitionToActive() {
  auto tracker = std::make_shared<YfsxNsTaskTracker>(getOfferService(), settings_.tracker);
  // Unlike in init, the tracker is initialised before it is published. It is put in place even
  // when that fails, and only the return value tells.
  bool ok = tracker->init();
  {
    YcomMutexLock lock(trackerMutex_);
    tracker_ = tracker;
  }
  {
    YcomMutexLock lock(triesMutex_);
    // Counts in memory may be older than the stored ones; once cleared, each file's count is read
    // from the store again when next needed.
    tries_.clear();
  }
  if (const size_t dropped = queues_->forgetTrackedReplies(); dropped > 0) {
    LOG(INFO) << "Dropped " << dropped
              << " commands handed out before this term: its tasks queue them anew";
  }
  return ok ? 0 : 1;
}

// Returns a shared pointer, so a caller's tracker stays alive when a transition replaces it. Fetch
// it once per operation, as two calls may give different trackers.
YfsxNsTaskTrackerPtr YfsxNsTaskService::getTracker() const {
  YcomMutexLock lock(trackerMutex_);
  return tracker_;
}

YfsxNsTaskBlockletsPtr YfsxNsTaskService::getBlocklets() const { return blocklets_; }

void YfsxNsTaskService::storeTask(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, YfsxCachePolicy policy,
                                  YfsxTaskType type) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) {
    LOG(WARNING) << "Filelet service for" << " is empty";
    ctx.setErr(-1, "Filelet service is empty");
    return;
  }
  filelets->storeTask(ctx, path, policy, type);
  if (ctx.hasErr()) {
    LOG(WARNING) << "Failed to store task for " << YdoStrUtil::toPrint(path);
    return;
  }
  if (auto tracker = getTracker()) {
    tracker->noteStored(path);
    // Set before the scan is requested, so that the scan this brings on finds the flag and reloads
    // the task records.
    tracker->setRefresh(true);
  }
  requestTaskScan();
}

YfsxNsCommandQueues::CommandListPtr YfsxNsTaskService::getTasks(const YdoStringPtr& storageId) {
  if (!prepared_) {
    VLOG(99) << "Tasks is not prepared, wait";
    return nullptr;
  }
  size_t left = 0;
  auto result = storageId ? queues_->take(*storageId, static_cast<size_t>(batchSizePerNode_), left,
                                         lastingDueAt(*storageId))
                         : nullptr;
  if (!result) {
    VLOG(99) << "Heartbeat from " << YdoStrUtil::toPrint(storageId) << " for pending cmdlets of" << ", size = 0";
    return nullptr;
  }
  VLOG(99) << "Heartbeat from " << *storageId << " for pending cmdlets of" << ", batch size = " << result->size()
           << ",  size " << left;
  return result;
}

YfsxNsCommandQueues::CommandListPtr YfsxNsTaskService::handOutTasks(
    const YdoStringPtr& storageId, int64_t received,
    const YfsxNsCommandQueues::CommandList& alongside, int64_t& replyId) {
  // Reset before the early return, so that the caller never reads a leftover id.
  replyId = 0;
  if (YdoStrUtil::isEmpty(storageId)) return nullptr;
  // Not prepared: nothing new from the queue, but a reply that went
  // astray is settled all the same.
  const size_t max = prepared_ ? static_cast<size_t>(batchSizePerNode_) : 0;
  auto out = queues_->handOut(*storageId, received, alongside, max, lastingDueAt(*storageId));
  if (out.again > 0) {
    LOG(INFO) << "Storage " << *storageId << " did not take in the last reply (it names "
              << received << "): " << out.again << " of its commands queued again";
  }
  replyId = out.replyId;
  VLOG(99) << "Heartbeat from " << *storageId << " for pending cmdlets, batch size "
           << (out.commands ? out.commands->size() : 0) << ", size " << out.left;
  return out.commands;
}

// A null task or another type gives the empty alternative. A type tag that does not match the
// object's class gives a null pointer inside its alternative, so callers must check for both.
YfsxNsTaskService::TaskInfoVariant YfsxNsTaskService::getTaskInfo(const BlockletTaskInfoPtr& task) {
  if (!task) return {};
  switch (task->getType()) {
    case YfsxCmdletType_UnpinBlocklet:
      return std::dynamic_pointer_cast<UnpinTaskInfo>(task);
    case YfsxCmdletType_Cache:
      return std::dynamic_pointer_cast<CacheTaskInfo>(task);
    case YfsxCmdletType_Uncache:
      return std::dynamic_pointer_cast<UncacheTaskInfo>(task);
    default:
      return {};
  }
}

void YfsxNsTaskService::prepareFilelets(const YfsxNsHandleCtxPtr& ctx) {
  VLOG(99) << "Prepare filelet tasks";
  // A failed scan is logged by the tracker and tried again at the next tick.
  if (auto tracker = getTracker()) {
    // One scan at a time, also while one lets the records go.
    YcomMutexLock scanning(scanMutex_);
    // Held but where the scan may wait on the under-storage: the calls that
    // need the records (3012, 3013, renames) go on meanwhile.
    std::unique_lock<std::mutex> hold(recordsMutex_.native());
    // Whatever was read under the mutex may be outdated once `step` returns, since jobs can be
    // stored or renamed meanwhile. `scanMutex_` stays held, so no second scan slips in.
    const YfsxNsTaskTracker::Unlocked unlocked = [&hold](const std::function<void()>& step) {
      hold.unlock();
      step();
      hold.lock();
    };
    // Read before the scan: a job stored while the mutex is released can set the flag for the next
    // scan, which must not count as a reload by this one.
    const bool reloads = tracker->getRefresh();
    (void)tracker->prepareFileletTasks(ctx, unlocked);
    forgetLossesOfEndedJobs(*tracker, reloads);
  }
  // Heartbeats take commands from the first scan on; a scan queues each
  // file's commands with its blocklet tasks in one step.
  setPrepared(true);
}
