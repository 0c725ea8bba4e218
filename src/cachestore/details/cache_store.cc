/*
 * Ties together the disk partitions, the RAM cache and the slicelet manager, and sends each call
 * to the one that holds the data. For pins and deletes the partition id decides between RAM and
 * disk. Background deletes are queued on a pool that holds a raw pointer to this store. Reports of
 * finished deletes gather in finished_ until a caller takes them, then either puts them back or
 * confirms them, which erases the partitions' own records. init() creates the parts and comes
 * before start(); many calls tolerate parts that do not exist yet.
 */
#include "cachestore/cache_store.h"

#include <set>

#include <absl/container/btree_map.h>

#include "cachestore/blocklet_io.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/async_delete_pool.h"
#include "cachestore/details/delete_queue.h"
#include "cachestore/partition_manager.h"
#include "cachestore/partition_util.h"
#include "cachestore/ram_cache.h"
#include "cachestore/slicelet_store.h"
#include "cachestore/storage_health_probe.h"
#include "cachestore/storage_volume.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "inode/util.h"
#include "metrics/cache_store_metrics_system.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// The partition manager's settings out of the cache store's.
YcsPartitionManagerConf partitionManagerConf(const YcsCacheStoreConf& conf,
                                             const std::shared_ptr<YcsCacheStoreMetricsSystem>& metrics,
                                             std::weak_ptr<YcsFileletEvictor> evictor) {
  YcsPartitionManagerConf out;
  out.cacheEnabled = conf.cacheEnable();
  out.dataDirs = conf.getDataDirs();
  out.capacities = conf.getDataDirCapacities();
  out.volumeTypes = conf.getVolumeTypes();
  out.healthCheckIntervalSeconds = conf.getHealthProbeCheckInterval();
  // A reference into out, so the assignments below fill the returned settings directly.
  YcsPartitionConf& p = out.partition;
  p.highWatermark = conf.getHighWatermark();
  p.lowWatermark = conf.getLowWatermark();
  p.compactionEnabled = conf.enableCompaction();
  p.compactionPeriodMinutes = conf.getCompactionPeriod();
  p.compactionThreshold = conf.getCompactionThreshold();
  p.maintenanceScanPeriodMinutes = conf.getMaintainPeriod();
  p.maintenanceFirstTickMillis = conf.getMaintenanceFirstTickMillis();
  p.maintenanceTickMillis = conf.getMaintenanceTickMillis();
  p.metrics = metrics;
  YcsAccessTrackerConf tracker;
  tracker.checkIntervalSeconds = conf.getWatermarkCheckInterval();
  tracker.evictionPolicy = conf.getEvictionPolicy();
  tracker.accessUpdateInterval = conf.getAccessUpdateInterval();
  tracker.metrics = metrics;
  // The evictor is the store itself, which owns the partition manager; a weak reference keeps
  // these settings from holding the store alive in a cycle.
  tracker.evictor = std::move(evictor);
  // The lambda copies tracker, since it outlives this function. Every tracker field must therefore
  // be set above this line, or the access trackers it builds will miss the value.
  p.accessManagerFactory = [tracker](int32_t partitionId, const YdoStringPtr& dataDir,
                                     const std::shared_ptr<YfsxStorageVolume>& volume,
                                     const std::shared_ptr<YcsSlotStatistics>& stats) {
    return std::make_shared<YcsBlockletAccessTracker>(tracker, partitionId, dataDir, volume, stats);
  };
  return out;
}

// Slicelets use the same data directories, capacities and high watermark as the partitions, so a
// change to those settings affects both.
YcsSliceletConf sliceletConf(const YcsCacheStoreConf& conf) {
  YcsSliceletConf out;
  out.cacheEnabled = conf.cacheEnable();
  out.dataDirs = conf.getDataDirs();
  out.capacities = conf.getDataDirCapacities();
  out.highWatermark = conf.getHighWatermark();
  out.ttlSeconds = conf.getSliceletTTLSeconds();
  out.ramCacheSize = conf.getSliceletRamCacheSize();
  out.maxPendingFlushSize = conf.getMaxPendingFlushSliceletSize();
  out.flushThreads = conf.getFlushSliceletThreads();
  out.rejectEnabled = conf.sliceletRejectEnabled();
  out.rejectThresholdMillis = conf.getSliceletRejectThreshold();
  return out;
}

bool isRamPartition(int32_t partitionId) {
  return YfsxStoragePartitionUtil::getStoragePartitionType(partitionId) == YfsxStoragePartitionUtil::kRamCacheType;
}

// The disk partitions a report's comma-separated ids name.
struct DiskPartitions {
  // When set, it outweighs ids, which may still hold the other partitions named in the same text.
  bool every = false;  // a negative id
  std::set<int32_t> ids;
};

// Null text is read as empty and names nothing. Pieces that are not numbers are skipped, RAM
// partitions are left out, and the set removes duplicates: with 7 a disk partition, "7,x,7" gives
// ids {7}, and "7,-1" gives every = true with ids {7}.
DiskPartitions diskPartitionsOf(const YdoStringPtr& partitionIds) {
  DiskPartitions out;
  auto pieces = YdoStrUtil::splitString(partitionIds ? *partitionIds : std::string(), ",");
  for (const auto& piece : *pieces) {
    int32_t id = 0;
    if (!YdoStrUtil::stoi(piece, id)) continue;
    // The sign is tested first, so a negative id never reaches the partition type check.
    if (id < 0) {
      out.every = true;
    } else if (!isRamPartition(id)) {
      out.ids.insert(id);
    }
  }
  return out;
}

}  // namespace

// Only the report queue exists from construction, so deleteDone() works before init(); the
// managers and the RAM cache are null until then.
YcsCacheStore::YcsCacheStore(YcsCacheStoreConfPtr conf)
    : conf_(std::move(conf)), finished_(std::make_unique<DeleteQueue>()) {}

// Covers a store destroyed without stop(): the pool works on a raw pointer to this store, so it
// has to be stopped before the members go away.
YcsCacheStore::~YcsCacheStore() {
  {
    YcomMutexLock lock(poolMu_);
    if (pool_) pool_->stop();
  }
  VLOG(99) << "Deconstruct cache store";
}

// Has to be called before init(), which hands metrics_ to the partition manager and the RAM cache;
// a later call does not reach the settings already built.
void YcsCacheStore::registerMetricsSystem(std::shared_ptr<YcsCacheStoreMetricsSystem> metrics) {
  metrics_ = std::move(metrics);
}

// The store must already be owned by a shared_ptr, because shared_from_this() throws otherwise. A
// nonzero result from the partition manager is returned at once and leaves ramCache_ null, so RAM
// lookups and pins then answer as if nothing were held.
int32_t YcsCacheStore::init() {
  VLOG(99) << "Start init.";
  sliceletManager_ = std::make_shared<YcsSliceletManager>(sliceletConf(*conf_));
  partitionManager_ = std::make_shared<YcsPartitionManager>(
      partitionManagerConf(*conf_, metrics_, std::weak_ptr<YcsFileletEvictor>(shared_from_this())));
  int32_t rc = partitionManager_->init();
  if (rc != 0) return rc;
  // Needs the initialised partition manager, whose recorded deletes it reads, and runs before
  // start() so that old reports are queued ahead of new background deletes.
  restoreDeleteDone();
  const auto& dirs = conf_->getDataDirs();
  // The RAM cache is given the first data directory, or null when none is configured.
  YdoStringPtr firstDir = dirs && !dirs->empty() ? dirs->front() : nullptr;
  ramCache_ = std::make_shared<YcsRamCache>(weak_from_this(), firstDir, conf_->getRamCacheSize(), metrics_);
  rc = ramCache_->init();
  VLOG(99) << "Init finished.";
  return rc;
}

// Answers 0 before init() as well, so 0 alone does not prove that the partitions are loaded.
int32_t YcsCacheStore::pendingInitPartitionCount() {
  return partitionManager_ ? static_cast<int32_t>(partitionManager_->pendingInitPartitionCount()) : 0;
}

void YcsCacheStore::setPartitionIds(const std::shared_ptr<YfsxNssPartitionIdReplyProto>& reply) {
  if (partitionManager_) partitionManager_->setPartitionIds(reply);
}

void YcsCacheStore::start() {
  if (started_) {
    SAFE_LOG(INFO) << "Cache store has been started.";
    return;
  }
  SAFE_LOG(INFO) << "Starting cache store";
  {
    YcomMutexLock lock(poolMu_);
    // The pool comes up before the managers because a running partition may ask this store to
    // evict a filelet, and pushFileletTask() silently drops its task while pool_ is null.
    pool_ = std::make_shared<AsyncDeleteThreadPool>(this);
    pool_->start();
  }
  if (sliceletManager_) sliceletManager_->start();
  if (partitionManager_) partitionManager_->start();
  SAFE_LOG(INFO) << "Cache store started";
  // Set last: until then tryGetBlockletIndexing() answers kWouldWait instead of querying
  // partitions that are still starting.
  started_ = true;
}

void YcsCacheStore::stop() {
  if (!started_) return;
  SAFE_LOG(INFO) << "Stopping cache store";
  std::shared_ptr<AsyncDeleteThreadPool> pool;
  {
    YcomMutexLock lock(poolMu_);
    // The pool is taken out under the lock but stopped outside it. Callers queueing deletes
    // meanwhile find a null pool and return, instead of waiting on poolMu_ until the pool has
    // stopped.
    pool = std::move(pool_);
  }
  if (pool) pool->stop();
  if (partitionManager_) partitionManager_->stop();
  if (sliceletManager_) sliceletManager_->stop();
  SAFE_LOG(INFO) << "Cache store stopped";
}

// The RAM cache is emptied and released first; RAM pins fail from then on, while RAM deletes still
// report success. The two managers are destroyed but their pointers stay set.
void YcsCacheStore::destroy() {
  SAFE_LOG(INFO) << "Cache store start destroy.";
  if (ramCache_) {
    ramCache_->clear();
    ramCache_->destroy();
    ramCache_.reset();
  }
  if (sliceletManager_) sliceletManager_->destroy();
  if (partitionManager_) partitionManager_->destroy();
  SAFE_LOG(INFO) << "Cache store destroyed.";
}

void YcsCacheStore::getSlicelet(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& etag,
                                int64_t offset, int64_t size, std::shared_ptr<const yrpc::IOBuf>& data) {
  // A missing manager is reported as an ordinary cache miss, so the caller needs no separate case
  // for it.
  if (!sliceletManager_) {
    ctx->setErr(ycs::kErrNotFound, "Cache not found");
    return;
  }
  sliceletManager_->getSlicelet(ctx, path, etag, offset, size, data);
}

void YcsCacheStore::asyncPutSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                                     int64_t size, const std::shared_ptr<const yrpc::IOBuf>& data) {
  if (sliceletManager_) sliceletManager_->asyncPutSlicelet(path, etag, offset, size, data);
}

bool YcsCacheStore::putSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size,
                                const std::shared_ptr<const yrpc::IOBuf>& data) {
  // False covers both a missing manager and a put that the manager did not accept.
  return sliceletManager_ && sliceletManager_->putSlicelet(path, etag, offset, size, data);
}

bool YcsCacheStore::existsSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                                   int64_t size) {
  return sliceletManager_ && sliceletManager_->exists(path, etag, offset, size);
}

std::shared_ptr<YcsBlockletInputReader> YcsCacheStore::openReader() {
  return std::make_shared<YcsBlockletInputReader>(shared_from_this(), 0);
}

// The writer keeps a shared_ptr to the store, so the store lives at least as long as any writer it
// created.
std::shared_ptr<YcsBlockletOutputWriter> YcsCacheStore::createWriter() {
  return std::make_shared<YcsBlockletOutputWriter>(shared_from_this());
}

std::shared_ptr<YcsRemoteBlockletOutputStream> YcsCacheStore::createRemoteWriter() {
  return std::make_shared<YcsRemoteBlockletOutputStream>(shared_from_this());
}

int32_t YcsCacheStore::registerBlocklets(YcomHandleCtxPtr& ctx,
                                         const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos) {
  if (!partitionManager_) return -1;
  return partitionManager_->registerBlocklets(ctx, infos);
}

void YcsCacheStore::releaseReadLock(const YfsxReadingSlotPtr& lease) {
  if (partitionManager_) partitionManager_->releaseReadLock(lease);
}

YfsxReadingSlotPtr YcsCacheStore::getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId) {
  return partitionManager_ ? partitionManager_->getBlockletIndexing(blockletId, partitionId) : nullptr;
}

YfsxReadingSlotPtr YcsCacheStore::getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                                      YdoStringPtr& thumbnail) {
  return partitionManager_ ? partitionManager_->getBlockletIndexing(blockletId, partitionId, thumbnail) : nullptr;
}

YcsLeaseLookup YcsCacheStore::tryGetBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                                     YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail) {
  // Before start() has finished the answer is kWouldWait and not a miss, so the caller does not
  // conclude that the blocklet is absent.
  if (!partitionManager_ || !started_) return YcsLeaseLookup::kWouldWait;
  return partitionManager_->tryGetBlockletIndexing(blockletId, partitionId, lease, thumbnail);
}

void YcsCacheStore::getWriteDir(YdoStringPtr& tmpDir, int32_t& partitionId, YdoStringPtr& dataDir) {
  // dataDir is reset first so that the caller never sees an old value when there is no manager or
  // no volume for the partition. Without a manager, tmpDir and partitionId stay as they were
  // passed in.
  dataDir = YdoStrUtil::toPtr("");
  if (!partitionManager_) return;
  partitionManager_->getWriteDir(tmpDir, partitionId);
  auto volume = partitionManager_->getStorageVolume(partitionId);
  if (volume) dataDir = volume->getDataDir();
}

void YcsCacheStore::addBlacklist(const YdoStringPtr& path) {
  if (!partitionManager_) return;
  auto probe = partitionManager_->getStorageHealthProbe();
  // The probe touches files only for configured data directories.
  if (probe) probe->addProbe(path);
}

std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>> YcsCacheStore::getBlockletsInnerStatus(
    const YdoStringPtr& fileletId) {
  if (!partitionManager_) return std::make_shared<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>>();
  return partitionManager_->getBlockletsInnerStatus(fileletId);
}

bool YcsCacheStore::pin(const YdoStringPtr& blockletId, int32_t partitionId) {
  // In RAM, a missing cache makes the pin fail; on disk, a missing partition manager counts as
  // success because there is no state to update.
  if (isRamPartition(partitionId)) return ramCache_ && ramCache_->pin(blockletId);
  return !partitionManager_ ||
         partitionManager_->updateBlockletState(blockletId, YfsxBlockletState_PINNED, partitionId);
}

bool YcsCacheStore::unpin(const YdoStringPtr& blockletId, int32_t partitionId) {
  if (isRamPartition(partitionId)) return ramCache_ && ramCache_->unpin(blockletId);
  // A negative id names every partition, so RAM is handled here and the disk partitions below;
  // only the disk result is returned.
  if (partitionId < 0 && ramCache_) {
    // Every partition: the RAM cache's copy too. False only when RAM holds
    // no copy, which leaves nothing to unpin there.
    (void)ramCache_->unpin(blockletId);
  }
  return !partitionManager_ ||
         partitionManager_->updateBlockletState(blockletId, YfsxBlockletState_UNPINNED, partitionId);
}

void YcsCacheStore::asyncDeleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId) {
  VLOG(99) << "Async delete blocklet " << YdoStrUtil::toStrAllowingEmtpy(blockletId) << " in partition "
           << partitionId;
  auto task = std::make_shared<AsyncDeleteTask>();
  task->id = blockletId;
  task->partitionId = partitionId;
  // Held across both the test and the push, so stop() cannot take the pool away between them. With
  // no pool the task is dropped without a log line.
  YcomMutexLock lock(poolMu_);
  // A dropped deletion leaves the blocklet cached and unreported: the
  // namespace keeps its location.
  if (pool_ && !pool_->push(std::move(task))) {
    LOG(WARNING) << "Delete pool refused blocklet " << YdoStrUtil::toStrAllowingEmtpy(blockletId);
  }
}

void YcsCacheStore::asyncDeleteFilelet(const YdoStringPtr& fileletId, int32_t partitionId) {
  pushFileletTask(fileletId, partitionId, false);
}

void YcsCacheStore::asyncEvictFilelet(const YdoStringPtr& fileletId, int32_t partitionId) {
  pushFileletTask(fileletId, partitionId, true);
}

// Shared by deletion and eviction, which differ only in keepPinned: an eviction passes true so
// that pinned blocklets are spared. The isFilelet flag tells the pool that id names a filelet and
// not a single blocklet.
void YcsCacheStore::pushFileletTask(const YdoStringPtr& fileletId, int32_t partitionId, bool keepPinned) {
  auto task = std::make_shared<AsyncDeleteTask>();
  task->id = fileletId;
  task->isFilelet = true;
  task->keepPinned = keepPinned;
  task->partitionId = partitionId;
  YcomMutexLock lock(poolMu_);
  VLOG(99) << "Async delete filelet " << YdoStrUtil::toStrAllowingEmtpy(fileletId) << " in partition "
           << partitionId << ", delete pool " << pool_.get();
  if (pool_ && !pool_->push(std::move(task))) {
    LOG(WARNING) << "Delete pool refused filelet " << YdoStrUtil::toStrAllowingEmtpy(fileletId);
  }
}

// Answers true when the blocklet is gone. recordDone matters only on disk: the RAM branch returns
// before using it, so no record is written for a RAM copy.
bool YcsCacheStore::deleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId,
                                   bool recordDone) {
  VLOG(99) << "Delete blocklet " << YdoStrUtil::toStrAllowingEmtpy(blockletId) << ", partition " << partitionId;
  if (isRamPartition(partitionId)) {
    // Not held counts as removed.
    if (ramCache_) (void)ramCache_->remove(blockletId);
    return true;
  }
  return partitionManager_ &&
         partitionManager_->deleteBlocklet(blockletId, partitionId, recordDone) == 0;
}

bool YcsCacheStore::deleteFilelet(const YdoStringPtr& fileletId, int32_t partitionId,
                                  YcsEviction* evicted, bool recordDone) {
  VLOG(99) << "Delete local filelet " << YdoStrUtil::toStrAllowingEmtpy(fileletId) << ", partition "
           << partitionId;
  // For a RAM partition, evicted is left untouched and recordDone has no effect.
  if (isRamPartition(partitionId)) {
    LOG(WARNING) << "Delete ram cache should specify blocklet id instead of only filelet id";
    // Every cached blocklet of the filelet, whatever its index.
    // The count is only informative: none held counts as removed.
    if (ramCache_) (void)ramCache_->removeFilelet(fileletId);
    return true;
  }
  // Any non-negative answer is a success here, whereas deleteBlocklet() requires exactly 0.
  return partitionManager_ && partitionManager_->deleteFilelet(fileletId, partitionId, nullptr,
                                                               evicted, recordDone) >= 0;
}

void YcsCacheStore::deleteDone(const std::shared_ptr<YfsxBlockletsDeleteInfoProto>& report) { finished_->add(report); }

// Empties the queue, so the caller is responsible for the returned reports: confirmDeleteDone()
// once they are delivered, requeueDeleteDone() if delivery failed. Deletes that were recorded in a
// partition and not confirmed are queued again by the next init().
std::shared_ptr<YfsxBlockletsDeleteListProto> YcsCacheStore::getDeleteDone() {
  auto list = std::make_shared<YfsxBlockletsDeleteListProto>();
  auto reports = std::make_shared<std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>>>(finished_->takeAll());
  list->setBlocklets(std::move(reports));
  return list;
}

void YcsCacheStore::requeueDeleteDone(const std::shared_ptr<YfsxBlockletsDeleteListProto>& list) {
  if (!list) return;
  auto reports = list->getBlocklets();
  if (reports) finished_->putBack(*reports);
}

// Queues one report per recorded delete, with the partition id as text, the form that
// diskPartitionsOf() reads back on confirmation. It uses partitionManager_ unchecked, so it may
// run only after init() has created it.
void YcsCacheStore::restoreDeleteDone() {
  size_t count = 0;
  for (const auto& [partitionId, done] : partitionManager_->recordedDeletes()) {
    finished_->add(DeleteQueue::reportOf(done.id, done.isFilelet, std::to_string(partitionId)));
    ++count;
  }
  if (count > 0)
    SAFE_LOG(INFO) << "Queued " << count << " finished deletes not reported before the restart";
}

// Erases the partitions' records of deletes that have been reported, so that they are not queued
// again after a restart. A record also covered by a newer report still in the queue is kept. For
// example, if the list names partitions 1 and 2 for an id and the queue holds that id again for 2,
// only the record in 1 is forgotten.
void YcsCacheStore::confirmDeleteDone(const std::shared_ptr<YfsxBlockletsDeleteListProto>& list) {
  auto reports = list ? list->getBlocklets() : nullptr;
  if (!reports || !partitionManager_) return;
  // Partition id -> its records to forget; -1: every partition.
  absl::btree_map<int32_t, std::vector<YcsDoneDelete>> forget;
  // Lets one confirmation at a time compare the list with the queue and erase records.
  YcomMutexLock lock(doneMu_);
  for (const auto& r : *reports) {
    if (!r || !r->getId()) continue;
    DiskPartitions named = diskPartitionsOf(r->getPartitionIds());
    if (YdoStringPtr again = finished_->heldPartitionIds(*r->getId())) {
      // Deleted again since the list was taken: those records belong to
      // the queued report.
      DiskPartitions queued = diskPartitionsOf(again);
      // If either side names every partition, the overlap cannot be subtracted id by id, so all
      // records of this id stay until the queued report is confirmed.
      if (named.every || queued.every) continue;
      for (int32_t id : queued.ids) named.ids.erase(id);
    }
    YcsDoneDelete done{r->getIsFilelet(), r->getId()};
    if (named.every) {
      // The -1 entry already covers single partitions, so any ids named beside it are not added.
      forget[-1].push_back(done);
      continue;
    }
    // A report that names only RAM partitions has no ids here and erases nothing.
    for (int32_t id : named.ids) forget[id].push_back(done);
  }
  // Records are grouped first so that each partition is called once with all of its ids.
  for (const auto& [partitionId, done] : forget)
    partitionManager_->forgetDeletes(partitionId, done);
}
