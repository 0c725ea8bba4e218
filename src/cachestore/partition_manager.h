// The cache partitions of one storage service: one per configured data
// directory, opened in parallel, given partition ids (kept from an earlier
// run or handed out by the namespace service), and the routing of blocklet
// operations, write-directory choice and blacklist over them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cachestore/partition.h"
#include "cachestore/reading_slot.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

class YfsxNssPartitionIdReplyProto;
class YcsStorageHealthProbe;

struct YcsPartitionManagerConf {
  // False: init opens nothing.
  bool cacheEnabled = true;
  YdoStringListPtr dataDirs;
  // One per data directory, in bytes; a missing entry counts as 0.
  std::shared_ptr<std::vector<int64_t>> capacities;
  // One per data directory; a missing entry is a disk volume.
  YdoStringListPtr volumeTypes;
  // What every partition shares (watermarks, compaction, metrics, access
  // tracking); directory, capacity, volume type and index are set per
  // directory.
  YcsPartitionConf partition;
  // Seconds between health probe ticks; 0 or less means 60.
  int64_t healthCheckIntervalSeconds = 60;
};

class YcsPartitionManager {
 public:
  // Spacing of the ids of one service; an id modulo 10 is its type.
  static constexpr int32_t STORAGE_PARTITION_ID_INTERVAL = 10;
  // Smallest available capacity that takes a new temp container.
  static constexpr int64_t kMinWriteCapacity = 134217728;

  explicit YcsPartitionManager(const YcsPartitionManagerConf& conf);
  ~YcsPartitionManager();
  YcsPartitionManager(const YcsPartitionManager&) = delete;
  YcsPartitionManager& operator=(const YcsPartitionManager&) = delete;

  // Opens one partition per distinct non-empty directory; those with a
  // stored id are registered, the others wait for one. 0, or -1 when no
  // directory opened.
  [[nodiscard]] int32_t init();
  size_t pendingInitPartitionCount() const;
  // The namespace service's id range for the waiting partitions (may be
  // null). Used by start only when first > 0, first % 10 != 0 and
  // last >= first.
  void setPartitionIds(const std::shared_ptr<YfsxNssPartitionIdReplyProto>& reply);
  // Gives the waiting partitions their ids, starts the registered
  // partitions and the cleaner of abandoned temp containers.
  void start();
  void stop();
  // Removes the data of every registered partition; routing finds nothing
  // afterwards.
  void destroy();

  // Round robin over the registered partitions that are not blacklisted
  // and have at least kMinWriteCapacity available: the partition's temp
  // directory and id. Both stay untouched when none qualifies.
  void getWriteDir(YdoStringPtr& dir, int32_t& partitionId);
  // For a write getWriteDir found no partition for: makes room for a temp
  // container beside the unfinished writes in the partitions that are not
  // blacklisted, one after the other until one has it
  // (YcsPartition::makeRoom). kFreeing when none has it yet but eviction is
  // freeing some, else kWritesHold when unfinished writes hold it in one;
  // kPinned when pinned blocklets hold it in every one. `why` (when given) gets what each partition
  // without room said holds it, "; " between them.
  YcsRoom makeRoomForWrite(std::string* why = nullptr);
  // The registered partition of that id; null when none.
  std::shared_ptr<YcsPartition> getPartition(int32_t partitionId) const;
  // The partition whose temp directory holds the container registers it:
  // its id, or -1 (13008 when no partition owns the directory).
  int32_t registerBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos);

  // A negative partition id means every registered partition.
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId);
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                         YdoStringPtr& thumbnail);
  // Without waiting (see YcsLeaseLookup). A negative partition id looks in
  // every partition in order, as getBlockletIndexing does, and answers
  // kWouldWait as soon as one partition would wait.
  YcsLeaseLookup tryGetBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                        YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail);
  void releaseReadLock(const YfsxReadingSlotPtr& lease);
  // 0 on success; over all partitions -1 at the first failure. For
  // `recordDone` see YcsPartition::deleteFilelet.
  int32_t deleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId,
                         bool recordDone = false);
  // Blocklets deleted, or -1 (over all partitions: at the first failure,
  // deletes already made stay). Ids of the partitions that deleted
  // something are appended to `partitionIds` when given. With `evicted`
  // pinned blocklets stay (see YcsPartition::deleteFilelet).
  int32_t deleteFilelet(const YdoStringPtr& fileletId, int32_t partitionId,
                        const std::shared_ptr<std::vector<int32_t>>& partitionIds,
                        YcsEviction* evicted = nullptr, bool recordDone = false);
  // Every registered partition's recorded deletes, with its id.
  std::vector<std::pair<int32_t, YcsDoneDelete>> recordedDeletes();
  // In that partition, or every registered one for a negative id.
  void forgetDeletes(int32_t partitionId, const std::vector<YcsDoneDelete>& done);
  // The state change in the partition (every partition for a negative id);
  // false when one of them failed to read or write its record.
  [[nodiscard]] bool updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state,
                                         int32_t partitionId);
  std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>> getBlockletsInnerStatus(
      const YdoStringPtr& fileletId);
  std::shared_ptr<YfsxStsContainerStatusReplyProto> getContainerInnerStatus(const YdoStringPtr& dataDir,
                                                                            int64_t containerId);
  std::shared_ptr<YfsxStorageVolume> getStorageVolume(int32_t partitionId);
  std::vector<int64_t> getSlotsCount();
  int64_t getTotalUsedCapacity();

  // Keys are data directories compared as exact text.
  void addBlacklistPath(const YdoStringPtr& path);
  void removeBlacklistPath(const YdoStringPtr& path);
  bool checkInBlacklist(int32_t partitionId);
  // Probes a configured data directory's partition; a path that is not a
  // configured data directory is left alone and reported healthy.
  void checkHealth(YcomHandleCtxPtr& ctx, const YdoStringPtr& path);

  // Null before an init that opened a partition, and after stop.
  std::shared_ptr<YcsStorageHealthProbe> getStorageHealthProbe();

  // Where the next round robin starts (tests).
  void setWriteCursor(uint32_t cursor);

  class Impl;

 private:
  friend class YcsTestPeer;  // tests reach the internals through it
  std::shared_ptr<Impl> impl_;
};
