/*
 * Caches files in the background, in batches a client submits and then polls by id. add() copies a
 * task list into a batch under a random id; the steps of a small worker pool scan the batches, pop
 * one task at a time, check its path and cache the file as a slicelet or as blocklets. Workers and
 * query() meet in the batch's atomic counters and state. Steps hold the shared Impl and post their
 * own successors, so stop() is what ends the chain. Where two locks are held, lock_ is taken
 * before a batch's lock.
 */
#include "storage/filelet_cache_manager.h"

#include <atomic>
#include <functional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "common/timer.h"
#include "inode/inode_info.h"
#include "service/call_executor.h"
#include "storage/blocklet_cache_executor.h"
#include "storage/details/sts_file_binding.h"
#include "storage/details/sts_mount_check.h"
#include "storage/slicelet_cache_executor.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

using TaskList = std::vector<std::shared_ptr<YfsxBatchTaskProto>>;

int64_t nowSeconds() { return CommonTimer::currentTimeMillis() / 1000; }

// The default blocklet runner. A replacement must also leave its outcome in ctx before it returns,
// because executeTask reads ctx right afterwards.
void cacheBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxStsMain>& main,
                    const std::shared_ptr<YfsxInodeInfo>& file, int64_t offset, int64_t length,
                    bool loadMemory, const YfsxStsFileletCacheManager::OpenedCheck& admitsOpened) {
  YfsxBlockletCacheExecutor(main, file, offset, length, loadMemory, admitsOpened).doCache(ctx);
}

}  // namespace

class YfsxStsFileletCacheManager::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // One submitted batch. `tasks` holds only what no worker has taken yet, so a task being run is
  // in neither `tasks` nor the counters. totalCount is fixed before the batch enters batches_,
  // which lets later readers do without the lock.
  struct BatchTask {
    absl::Mutex lock;
    YdoStringPtr batchId;
    std::shared_ptr<TaskList> tasks ABSL_GUARDED_BY(lock);
    std::atomic<int32_t> finishCount{0};
    std::atomic<int32_t> errorCount{0};
    int32_t totalCount = 0;
    std::atomic<int32_t> state{kStateRunning};
    std::atomic<int64_t> lastTouch{0};

    bool isEmpty() ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock) { return !tasks || tasks->empty(); }
  };
  using BatchPtr = std::shared_ptr<BatchTask>;

  explicit Impl(std::weak_ptr<YfsxStsMain> main) : main_(std::move(main)) {}

  int start();
  void stop();
  YdoStringPtr add(const std::shared_ptr<YfsxBatchTaskListProto>& list);
  std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> query(const YdoStringPtr& batchId);

  // Workers read these three hooks without a lock, so they have to be replaced before start().
  BlockletCacheRunner blockletRunner_ = cacheBlocklets;
  FileCheck fileCheck_;
  Clock clock_ = nowSeconds;

 private:
  // One worker's step: the next task, or an idle wait; its successor is
  // posted first, so that a thread let go of while a task waits on the
  // under-storage is replaced by one that works on.
  void workerStep();
  void postWorkerStep();
  BatchPtr getNextBatchTask();
  void executeBatchTask(const BatchPtr& batch);
  // Success of one task.
  bool executeTask(const std::shared_ptr<YfsxBatchTaskProto>& task);
  // Sleeps up to the idle poll time; false once stopping.
  bool idleWait();

  // Weak, so that queued steps do not keep the main object alive; once it is gone, a task counts
  // as an error.
  std::weak_ptr<YfsxStsMain> main_;
  absl::Mutex lock_;
  absl::flat_hash_map<std::string, BatchPtr> batches_ ABSL_GUARDED_BY(lock_);
  absl::Mutex stopLock_;
  bool stopping_ ABSL_GUARDED_BY(stopLock_) = false;
  // Same meaning as stopping_, but readable without a lock at the start of a step; stopping_
  // exists for the timed wait, which needs a value guarded by stopLock_.
  std::atomic<bool> stopFlag_{false};
  absl::Mutex workersLock_;
  // The workers run as calls of their own executor, one task a call (see
  // WorkerLoop).
  std::shared_ptr<YcomCallExecutor> workers_ ABSL_GUARDED_BY(workersLock_);
};

namespace {

// One worker's step, as a call of the workers' executor; it holds the
// manager, so that a worker left behind by a stop outlives it.
class WorkerLoop : public YcomServerCall {
 public:
  using Loop = std::function<void()>;
  explicit WorkerLoop(Loop loop) : loop_(std::move(loop)) {}
  void execute() override {}
  void handle() override { loop_(); }
  void finish() override {}

 private:
  const Loop loop_;
};

}  // namespace

int YfsxStsFileletCacheManager::Impl::start() {
  auto main = main_.lock();
  auto options = main ? main->getOptions() : nullptr;
  // Without a main object or options this is 0 workers, and start() still returns 0.
  const int32_t n = options ? options->getCacheFileletWorkerThreads() : 0;
  SAFE_LOG(INFO) << "Start storage cache filelet worker with parallelism " << n;
  if (n <= 0) LOG(WARNING) << "No storage cache filelet worker: batch cache tasks are accepted but not run";
  {
    absl::MutexLock l(&stopLock_);
    stopping_ = false;
  }
  // Must precede the first posted steps: a step that sees the flag set returns without posting a
  // successor, and that worker would be lost.
  stopFlag_.store(false);
  if (n <= 0) return 0;
  absl::MutexLock l(&workersLock_);
  // A repeated start() keeps the running pool, so the number of circulating steps does not grow.
  if (workers_) return 0;
  // A worker waiting on the under-storage for long leaves the pool (the
  // gate lets it go), at most as many as there are workers.
  workers_ = std::make_shared<YcomCallExecutor>(YdoStrUtil::toPtr(kThreadName), n,
                                                YfsxStsErrorCode::kFailed, "stopped", n);
  workers_->start();
  auto self = shared_from_this();
  // Seeds n steps; as a step posts exactly one successor, about n stay in circulation.
  for (int32_t i = 0; i < n; ++i)
    workers_->asyncHandle(std::make_shared<WorkerLoop>([self] { self->workerStep(); }));
  return 0;
}

void YfsxStsFileletCacheManager::Impl::stop() {
  {
    absl::MutexLock l(&stopLock_);
    stopping_ = true;
  }
  stopFlag_.store(true);
  std::shared_ptr<YcomCallExecutor> workers;
  {
    absl::MutexLock l(&workersLock_);
    // Taken out under the lock but stopped outside it, so a step inside postWorkerStep can still
    // get workersLock_ and finds no executor to post to.
    workers.swap(workers_);
  }
  if (workers) workers->stop();
}

bool YfsxStsFileletCacheManager::Impl::idleWait() {
  absl::MutexLock l(&stopLock_);
  // Wakes early when stop() sets stopping_, so a stop need not wait out the poll time.
  stopLock_.AwaitWithTimeout(absl::Condition(&stopping_), absl::Milliseconds(kIdlePollMillis));
  return !stopping_;
}

YdoStringPtr YfsxStsFileletCacheManager::Impl::add(const std::shared_ptr<YfsxBatchTaskListProto>& list) {
  auto tasks = list ? list->getBatchTasks() : nullptr;
  auto batch = std::make_shared<BatchTask>();
  {
    absl::MutexLock l(&batch->lock);
    // A copy, because workers pop from it and the caller's list must stay intact. A null list
    // gives an empty batch, which the next scan to reach it marks finished (0 + 0 == 0).
    batch->tasks = tasks ? std::make_shared<TaskList>(*tasks) : std::make_shared<TaskList>();
    batch->totalCount = static_cast<int32_t>(batch->tasks->size());
  }
  batch->lastTouch.store(clock_());
  absl::MutexLock l(&lock_);
  std::string id;
  // Draws again on a collision; lock_ is held from the check to the insertion, so two calls cannot
  // claim the same id.
  do {
    id = std::to_string(thread_safe_rand_uint64());
  } while (batches_.contains(id));
  batch->batchId = YdoStrUtil::toPtr(id);
  batches_.emplace(id, batch);
  return batch->batchId;
}

// An id that is null, was never given out or has been forgotten gets kStateUnknown. Counters are
// loaded one by one while workers run, so a reply may show counts that already add up to the total
// with the state still running.
std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> YfsxStsFileletCacheManager::Impl::query(
    const YdoStringPtr& batchId) {
  auto reply = std::make_shared<YfsxStsBatchCacheFileletReplyProto>();
  absl::MutexLock l(&lock_);
  auto it = batchId ? batches_.find(*batchId) : batches_.end();
  if (it == batches_.end()) {
    reply->setState(kStateUnknown);
    return reply;
  }
  const BatchPtr& batch = it->second;
  // Polling renews the batch's age, which keeps a finished batch from being forgotten.
  batch->lastTouch.store(clock_());
  reply->setState(batch->state.load());
  reply->setFinishCount(batch->finishCount.load());
  reply->setErrorCount(batch->errorCount.load());
  return reply;
}

void YfsxStsFileletCacheManager::Impl::postWorkerStep() {
  std::shared_ptr<YcomCallExecutor> workers;
  {
    absl::MutexLock l(&workersLock_);
    workers = workers_;
  }
  auto self = shared_from_this();
  // A stopped executor finishes it at once (a worker's step answers no one).
  if (workers) workers->asyncHandle(std::make_shared<WorkerLoop>([self] { self->workerStep(); }));
}

void YfsxStsFileletCacheManager::Impl::workerStep() {
  if (stopFlag_.load()) return;
  // Comes before the wait and the task, so a long task does not delay the successor.
  postWorkerStep();
  BatchPtr batch = getNextBatchTask();
  if (!batch) {
    (void)idleWait();
    return;
  }
  executeBatchTask(batch);
}

// Finds a batch with tasks left and, on the way, does the housekeeping: it forgets old batches and
// marks completed ones finished. It does not take the task, so two workers may get the same batch.
// The scan ends at the first batch with work; those behind it wait for a later scan.
YfsxStsFileletCacheManager::Impl::BatchPtr YfsxStsFileletCacheManager::Impl::getNextBatchTask() {
  absl::MutexLock l(&lock_);
  const int64_t now = clock_();
  for (auto it = batches_.begin(); it != batches_.end();) {
    BatchPtr batch = it->second;
    // The age runs from add() or the last query, not from completion. A running batch is kept
    // however old it is.
    if (batch->state.load() != kStateRunning && now - batch->lastTouch.load() > kForgetAfterSeconds) {
      LOG(INFO) << "Batch cache task " << it->first
                << " has finished and not queried by client for more than 10min, will remove this task "
                   "from tracking list";
      // The iterator moves on before the erase invalidates its old position.
      batches_.erase(it++);
      continue;
    }
    {
      absl::MutexLock bl(&batch->lock);
      if (!batch->isEmpty()) return batch;
      // An empty list is not enough, as popped tasks may still run: with 3 tasks, 2 finished and 1
      // in progress, 2 + 0 != 3 and the batch stays running.
      if (batch->finishCount.load() + batch->errorCount.load() == batch->totalCount) {
        batch->state.store(kStateFinished);
      }
    }
    ++it;
  }
  return nullptr;
}

void YfsxStsFileletCacheManager::Impl::executeBatchTask(const BatchPtr& batch) {
  std::shared_ptr<YfsxBatchTaskProto> task;
  {
    absl::MutexLock l(&batch->lock);
    // Another worker may have taken the last task since the scan released the lock.
    if (batch->isEmpty()) return;
    // Takes from the end, so a list A, B, C starts with C. The lock is released before the task
    // runs, letting other workers take tasks of the same batch meanwhile.
    task = batch->tasks->back();
    batch->tasks->pop_back();
  }
  if (executeTask(task)) {
    batch->finishCount.fetch_add(1);
  } else {
    batch->errorCount.fetch_add(1);
  }
}

// False for a task that was skipped as well as for one whose caching failed; both end up in
// errorCount, so a batch still completes.
bool YfsxStsFileletCacheManager::Impl::executeTask(const std::shared_ptr<YfsxBatchTaskProto>& task) {
  auto main = main_.lock();
  auto status = task ? task->getFile() : nullptr;
  auto inode = status ? status->getInode() : nullptr;
  if (!main || !inode) {
    LOG(WARNING) << "Skip batch cache task without a decodable file";
    return false;
  }
  auto file = YfsxInodeInfo::convertFrom(status);
  // The under-storage is read with the service's own credentials.
  auto check = yfsx_sts_check_client_path(main, file->getName());
  if (!check.allowed) {
    LOG(WARNING) << "Skip batch cache task for path " << YdoStrUtil::toPrint(file->getName());
    return false;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  // A small file is cached whole, from 0 to its size; the task's own offset and length matter only
  // for blocklets.
  if (task->getIsSmallFile()) {
    YfsxSliceletCacheExecutor executor(main, file, 0, inode->getFileSize(), check.opened);
    executor.doCache(ctx);
  } else {
    // Blocklets go under the record's id: only those of the file at its path.
    std::string why;
    // An empty `why` means the file at the path matches the record's id and size. Without a hook,
    // the current status is fetched for the comparison.
    if (fileCheck_) {
      why = fileCheck_(file->getName(), file->getId(), file->getSize());
    } else {
      YcomHandleCtx lookup;
      why = yfsx_sts_not_the_file(YfsxSts2NsFileletStatusCall::fetch(main, file->getName(), lookup),
                                  lookup, file->getId(), file->getSize());
    }
    if (!why.empty()) {
      LOG(WARNING) << "Skip batch cache task for path " << YdoStrUtil::toPrint(file->getName())
                   << " (" << YfsxStsErrorCode::kNotFileBlocklet << "): " << why;
      return false;
    }
    blockletRunner_(ctx, main, file, task->getOffset(), task->getLength(), task->getLoadMemory(),
                    check.opened);
  }
  return ctx->isOk();
}

YfsxStsFileletCacheManager::YfsxStsFileletCacheManager(const std::shared_ptr<YfsxStsMain>& main)
    : impl_(std::make_shared<Impl>(main)) {}

// Needed because queued steps hold impl_ themselves and would go on posting successors after this
// object is gone.
YfsxStsFileletCacheManager::~YfsxStsFileletCacheManager() { impl_->stop(); }

int YfsxStsFileletCacheManager::start() { return impl_->start(); }
void YfsxStsFileletCacheManager::stop() { impl_->stop(); }

YdoStringPtr YfsxStsFileletCacheManager::addBatchCacheTasks(const std::shared_ptr<YfsxBatchTaskListProto>& list) {
  return impl_->add(list);
}

std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> YfsxStsFileletCacheManager::queryProgress(
    const YdoStringPtr& batchId) {
  return impl_->query(batchId);
}

// An empty check is accepted and brings back the default lookup, whereas the two setters below
// ignore an empty function.
void YfsxStsFileletCacheManager::setFileCheck(FileCheck check) {
  impl_->fileCheck_ = std::move(check);
}

void YfsxStsFileletCacheManager::setBlockletCacheRunner(BlockletCacheRunner runner) {
  if (runner) impl_->blockletRunner_ = std::move(runner);
}

void YfsxStsFileletCacheManager::setClock(Clock clock) {
  if (clock) impl_->clock_ = std::move(clock);
}
