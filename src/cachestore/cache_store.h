// The local cache of a storage service: partitions on disk, the RAM cache,
// asynchronous deletes and the list of finished deletes the namespace
// heartbeat carries. Created as a shared object; sessions and components
// hold it by shared reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cachestore/blocklet_access_tracker.h"
#include "cachestore/cache_store_conf.h"
#include "cachestore/reading_slot.h"
#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}
class YcsBlockletInputReader;
class YcsBlockletOutputWriter;
class YcsCacheStoreMetricsSystem;
struct YcsEviction;
class YcsPartitionManager;
class YcsRamCache;
class YcsRemoteBlockletOutputStream;
class YcsSliceletManager;
class YfsxBlockletInnerStatusProto;
class YfsxBlockletRegisterInfosProto;
class YfsxBlockletsDeleteInfoProto;
class YfsxBlockletsDeleteListProto;
class YfsxNssPartitionIdReplyProto;

class YcsCacheStore : public YcsFileletEvictor, public std::enable_shared_from_this<YcsCacheStore> {
 public:
  // Database, container tree and temp directory names the cache creates in
  // a data directory.
  static constexpr const char* kRamIndexDbName = "ramBlockId";

  explicit YcsCacheStore(YcsCacheStoreConfPtr conf);
  ~YcsCacheStore() override;
  YcsCacheStore(const YcsCacheStore&) = delete;
  YcsCacheStore& operator=(const YcsCacheStore&) = delete;

  // Before init.
  void registerMetricsSystem(std::shared_ptr<YcsCacheStoreMetricsSystem> metrics);
  // 0, or the failing component's code (the RAM cache is not created when
  // the partitions fail).
  [[nodiscard]] int32_t init();
  int32_t pendingInitPartitionCount();
  void setPartitionIds(const std::shared_ptr<YfsxNssPartitionIdReplyProto>& reply);
  // A second start logs and changes nothing.
  void start();
  // Does nothing before start. Queued deletes are dropped; one in progress
  // finishes.
  void stop();
  // After stop: removes the cached data.
  void destroy();

  // Slicelets (cached object ranges); misses and refusals are in ctx.
  void getSlicelet(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset,
                   int64_t size, std::shared_ptr<const yrpc::IOBuf>& data);
  void asyncPutSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size,
                        const std::shared_ptr<const yrpc::IOBuf>& data);
  // True when the slicelet database took it (no slicelet manager: false).
  [[nodiscard]] bool putSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size,
                                 const std::shared_ptr<const yrpc::IOBuf>& data);
  bool existsSlicelet(const YdoStringPtr& path, const YdoStringPtr& etag, int64_t offset, int64_t size);

  std::shared_ptr<YcsBlockletInputReader> openReader();
  std::shared_ptr<YcsBlockletOutputWriter> createWriter();
  std::shared_ptr<YcsRemoteBlockletOutputStream> createRemoteWriter();

  int32_t registerBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos);
  void releaseReadLock(const YfsxReadingSlotPtr& lease);
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId);
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                         YdoStringPtr& thumbnail);
  // The same without waiting (see YcsLeaseLookup); the thumbnail too when
  // `thumbnail` is not null. kWouldWait also before start or without
  // partitions, so the waiting lookup gives the answer.
  YcsLeaseLookup tryGetBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                        YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail);
  // tmpDir and partitionId stay as given when no partition can take a
  // container; dataDir is then "".
  void getWriteDir(YdoStringPtr& tmpDir, int32_t& partitionId, YdoStringPtr& dataDir);
  // Puts a configured data directory under the health probe.
  void addBlacklist(const YdoStringPtr& path);
  std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>> getBlockletsInnerStatus(
      const YdoStringPtr& fileletId);
  // False when a partition holding the blocklet failed to record the
  // change (see YcsPartition::updateBlockletState); in the RAM partition
  // (type 0), when the RAM cache does not hold it. A negative id is every
  // partition.
  [[nodiscard]] bool pin(const YdoStringPtr& blockletId, int32_t partitionId);
  [[nodiscard]] bool unpin(const YdoStringPtr& blockletId, int32_t partitionId);

  // Queued for the "AsyncDelete" thread; dropped outside start..stop. A
  // finished delete is recorded for the next heartbeat.
  void asyncDeleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId);
  void asyncDeleteFilelet(const YdoStringPtr& fileletId, int32_t partitionId);
  // As asyncDeleteFilelet, but pinned blocklets stay; when one stays, the
  // removed blocklets are reported one by one.
  void asyncEvictFilelet(const YdoStringPtr& fileletId, int32_t partitionId) override;
  // Partition type 0 is the RAM cache; a negative id every disk partition.
  // With `recordDone` a disk partition keeps a record of the delete until
  // confirmDeleteDone; one not confirmed is reported again after a restart.
  bool deleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId, bool recordDone = false);
  // With `evicted` see YcsPartition::deleteFilelet (disk partitions only).
  bool deleteFilelet(const YdoStringPtr& fileletId, int32_t partitionId,
                     YcsEviction* evicted = nullptr, bool recordDone = false);

  // Records a finished delete (init queues the disk partitions' recorded
  // deletes, with the partition's id); a second report of one id appends its
  // partition ids to the first.
  void deleteDone(const std::shared_ptr<YfsxBlockletsDeleteInfoProto>& report);
  // Takes every recorded delete, oldest first.
  std::shared_ptr<YfsxBlockletsDeleteListProto> getDeleteDone();
  // Puts back the reports of a heartbeat that failed: ahead of everything
  // recorded since, in their order. An id recorded again meanwhile keeps one
  // report, the returned partition ids first.
  void requeueDeleteDone(const std::shared_ptr<YfsxBlockletsDeleteListProto>& list);
  // The namespace has the reports of a delivered heartbeat: their records
  // leave the partitions, except in a partition that deleted the id again
  // since the list was taken (that report is queued again).
  void confirmDeleteDone(const std::shared_ptr<YfsxBlockletsDeleteListProto>& list);

  const YcsCacheStoreConfPtr& getConf() const { return conf_; }
  const std::shared_ptr<YcsCacheStoreMetricsSystem>& getMetricsSystem() const { return metrics_; }
  const std::shared_ptr<YcsPartitionManager>& getPartitionManager() const { return partitionManager_; }
  const std::shared_ptr<YcsRamCache>& getRamCache() const { return ramCache_; }
  const std::shared_ptr<YcsSliceletManager>& getSliceletManager() const { return sliceletManager_; }
  bool isStarted() const { return started_; }

  class DeleteQueue;
  class AsyncDeleteThreadPool;

 private:
  // Queues the disk partitions' recorded deletes.
  void restoreDeleteDone();
  void pushFileletTask(const YdoStringPtr& fileletId, int32_t partitionId, bool keepPinned);

  YcsCacheStoreConfPtr conf_;
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics_;
  // Written by the life-cycle calls only, before or after requests are
  // served.
  std::shared_ptr<YcsPartitionManager> partitionManager_;
  std::shared_ptr<YcsRamCache> ramCache_;
  std::shared_ptr<YcsSliceletManager> sliceletManager_;
  std::unique_ptr<DeleteQueue> finished_;
  // Held by the delete thread from a recorded delete until its report is
  // queued, and by confirmDeleteDone, which so never forgets the record of a
  // delete whose report is not queued yet. Before the partition locks and
  // the queue's lock.
  YcomMutex doneMu_;
  YcomMutex poolMu_;
  std::shared_ptr<AsyncDeleteThreadPool> pool_ ABSL_GUARDED_BY(poolMu_);
  std::atomic<bool> started_{false};
};

using YcsCacheStorePtr = std::shared_ptr<YcsCacheStore>;
