#pragma once

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cachestore/partition_manager.h"
#include "cachestore/storage_health_probe.h"
#include "common/mutex.h"
#include "common/temp_file_cleaner.h"

// Where operations find the registered partitions. Replaced as a whole
// (init, start, destroy) and never changed in place, so routing reads it
// without a lock.
struct YcsPartitionRouting {
  absl::flat_hash_map<int32_t, std::shared_ptr<YcsPartition>> byId;
  // Keyed by the data directory as configured.
  absl::flat_hash_map<std::string, std::shared_ptr<YcsPartition>> byDir;
  // Keyed by data directory + "/tmp".
  absl::flat_hash_map<std::string, std::shared_ptr<YcsPartition>> byTmpDir;
  // Registration order: the round robin and every all-partitions walk.
  std::vector<std::shared_ptr<YcsPartition>> writeList;
};

class YcsPartitionManager::Impl : public YcsHealthProbeTarget, public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(const YcsPartitionManagerConf& conf) : conf_(conf) {}
  ~Impl() override;

  int32_t init();
  size_t pendingInitPartitionCount() const { return pending_.size(); }
  void setPartitionIds(const std::shared_ptr<YfsxNssPartitionIdReplyProto>& reply) { idReply_ = reply; }
  void start();
  void stop();
  // Stops and drops the health probe.
  void stopProbe();
  void destroy();

  // ---- routing (partition_routing.cc) ----
  void getWriteDir(YdoStringPtr& dir, int32_t& partitionId);
  YcsRoom makeRoomForWrite(std::string* why);
  int32_t registerBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos);
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                         YdoStringPtr* thumbnail);
  YcsLeaseLookup tryGetBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                        YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail);
  void releaseReadLock(const YfsxReadingSlotPtr& lease);
  int32_t deleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId, bool recordDone);
  int32_t deleteFilelet(const YdoStringPtr& fileletId, int32_t partitionId,
                        const std::shared_ptr<std::vector<int32_t>>& partitionIds,
                        YcsEviction* evicted, bool recordDone);
  std::vector<std::pair<int32_t, YcsDoneDelete>> recordedDeletes();
  void forgetDeletes(int32_t partitionId, const std::vector<YcsDoneDelete>& done);
  bool updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state, int32_t partitionId);
  std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>> getBlockletsInnerStatus(
      const YdoStringPtr& fileletId);
  std::shared_ptr<YfsxStsContainerStatusReplyProto> getContainerInnerStatus(const YdoStringPtr& dataDir,
                                                                            int64_t containerId);
  std::shared_ptr<YfsxStorageVolume> getStorageVolume(int32_t partitionId);
  std::vector<int64_t> getSlotsCount();
  int64_t getTotalUsedCapacity();
  void addBlacklistPath(const YdoStringPtr& path) override;
  void removeBlacklistPath(const YdoStringPtr& path) override;
  bool checkInBlacklist(int32_t partitionId);
  void checkHealth(YcomHandleCtxPtr& ctx, const YdoStringPtr& path) override;
  void setWriteCursor(uint32_t cursor) { writeCursor_.store(cursor); }
  // The partition registered under the id; null (after a warning) when
  // none is.
  std::shared_ptr<YcsPartition> partitionOf(int32_t partitionId) const;
  std::shared_ptr<YcsStorageHealthProbe> getStorageHealthProbe() {
    YcomMutexLock lock(probeMu_);
    return probe_;
  }

 private:
  friend class YcsTestPeer;  // tests reach the partitions through it
  struct Opened {
    std::string dir;
    std::shared_ptr<YcsPartition> partition;
  };

  std::shared_ptr<const YcsPartitionRouting> routing() const { return routing_.load(); }
  bool blacklisted(const std::string& dir);
  // Keeps the first of each non-empty directory with its capacity and type.
  void cleanDirectories();
  // One partition per directory, opened in parallel; failed ones are null.
  std::vector<std::shared_ptr<YcsPartition>> openPartitions();
  // Whether the namespace service's id range may be handed out.
  bool idRangeUsable() const;
  void assignPendingIds(std::vector<Opened>& registered);
  void registerAll(const std::vector<Opened>& opened);

  const YcsPartitionManagerConf conf_;
  // After init: the cleaned lists, one entry per directory.
  std::vector<std::string> dirs_;
  std::vector<int64_t> capacities_;
  std::vector<YdoStringPtr> volumeTypes_;

  std::atomic<std::shared_ptr<const YcsPartitionRouting>> routing_{std::make_shared<const YcsPartitionRouting>()};
  std::atomic<uint32_t> writeCursor_{0};

  // Written by init, start and destroy only (one thread).
  std::vector<Opened> pending_;
  std::vector<std::shared_ptr<YcsPartition>> withoutDb_;
  std::shared_ptr<YfsxNssPartitionIdReplyProto> idReply_;
  std::unique_ptr<YcomTmpfileCleaner> cleaner_;

  // Set by init when a partition opened, dropped by stop.
  YcomMutex probeMu_;
  std::shared_ptr<YcsStorageHealthProbe> probe_ ABSL_GUARDED_BY(probeMu_);

  YcomMutex blacklistMu_;
  absl::flat_hash_set<std::string> blacklist_ ABSL_GUARDED_BY(blacklistMu_);
};
