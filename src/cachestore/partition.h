// One cache partition: the cache in one data directory. Containers of 8, 4
// or 2 MiB slots in a two-level directory tree, a metadata database
// ("stspart" + index) with container records and blocklet index records,
// slot accounting, read leases, and the filelet and container locks that
// keep registration, lookup, state changes and deletion apart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cachestore/access_tracker.h"
#include "cachestore/reading_slot.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"
#include "wire/yfsx_cache_partition_generated.h"

class YfsxStorageVolume;
class YcsSlotStatistics;
class YfsxBlockletRegisterInfosProto;
class YfsxBlockletInnerStatusProto;
class YfsxStsContainerStatusReplyProto;

struct YcsPartitionConf {
  YdoStringPtr dataDir;
  int64_t capacity = 0;
  // "disk" or "simulated".
  YdoStringPtr volumeType;
  // Position of the data directory in the configured list.
  int32_t index = 0;
  double highWatermark = 0.8;
  double lowWatermark = 0.6;
  bool compactionEnabled = false;
  // Compaction every period (at least 1 minute) when enabled, of a type
  // only when at least `compactionThreshold` candidates were found.
  int64_t compactionPeriodMinutes = 60;
  double compactionThreshold = 1000;
  // Redundant-replica scan every period.
  int64_t maintenanceScanPeriodMinutes = 300;
  // The maintenance thread's first tick comes this long after start; later
  // ticks follow this long after the end of the previous one. Periods are
  // counted in ticks (60 per minute).
  int64_t maintenanceFirstTickMillis = 60000;
  int64_t maintenanceTickMillis = 1000;
  // May be null.
  std::shared_ptr<YcsCacheStoreMetricsSystem> metrics;
  // Builds the access tracker of the partition at init; null: no tracking.
  std::function<std::shared_ptr<YcsBlockletAccessManager>(
      int32_t partitionId, const YdoStringPtr& dataDir, const std::shared_ptr<YfsxStorageVolume>& volume,
      const std::shared_ptr<YcsSlotStatistics>& stats)>
      accessManagerFactory;
};

// What making room for a write came to: the room is there; eviction handed
// filelets to deletion but the room did not show in time (a retry later
// finds it); nothing could be evicted (files that are not the cache's, data
// not tracked yet, no access tracking); nothing could be evicted and pinned
// blocklets alone leave less than the write needs (only an uncache frees
// room); nothing could be evicted and the write fits beside what is in use,
// but not beside what unfinished writes hold (a retry once they ended finds
// it, or eviction of their data makes it).
enum class YcsRoom { kMade, kFreeing, kNone, kPinned, kWritesHold };

// What an eviction of a filelet removed: with a pinned blocklet left, the
// ids of the blocklets removed.
struct YcsEviction {
  bool pinnedLeft = false;
  YdoStringList removed;
};

// A finished delete a partition keeps until the namespace has its report.
struct YcsDoneDelete {
  bool isFilelet = false;
  YdoStringPtr id;
};

class YcsPartition {
 public:
  // How long a write refused for lack of room waits for eviction.
  static constexpr int64_t kRoomWaitMillis = 10000;

  explicit YcsPartition(const YcsPartitionConf& conf);
  ~YcsPartition();
  YcsPartition(const YcsPartition&) = delete;
  YcsPartition& operator=(const YcsPartition&) = delete;

  // 0; the volume's error code; -1 database unavailable; -2 access tracker
  // failed; 13008 for a data directory that is empty or "/". The working
  // operations below refuse (13008, null or -1) while no database is open.
  [[nodiscard]] int32_t init();
  void start();
  void stop();
  // Removes what the cache created in the data directory, then the
  // directory itself only when that leaves it empty.
  void destroy();
  bool hasDb() const;
  int32_t getPartitionId() const;
  // Stores and takes the id; false (id not taken) without a database or
  // when it could not be stored.
  [[nodiscard]] bool setPartitionId(int32_t id);
  YdoStringPtr getPath() const;
  YdoStringPtr getTmpPath() const;
  std::shared_ptr<YfsxStorageVolume> getStorageVolume() const;
  void checkHealth(YcomHandleCtxPtr& ctx);
  std::vector<int64_t> getSlotsCount() const;
  int64_t getUsedCapacity() const;
  int64_t getMaxCapacity() const;
  // Bytes of unfinished writes (temp containers) counted against the room.
  int64_t getReservedCapacity() const;
  // The maximum capacity less what is in use and what unfinished writes
  // reserved.
  int64_t getAvailableCapacity() const;
  // Counts `bytes` of a temp container of this partition against its room;
  // where they do not fit, makes room beside the other unfinished writes as
  // makeRoom does first, `own` of them being what the same write reserved
  // already (the room it needs is those and `bytes`; only the others'
  // make it a wait, kWritesHold). kMade when reserved; otherwise nothing
  // more is reserved and `why` (when given) says what holds the room.
  // releaseWrite gives reserved bytes back, once their container is
  // registered or removed.
  YcsRoom reserveWrite(int64_t bytes, std::string* why = nullptr, int64_t own = 0);
  void releaseWrite(int64_t bytes);
  // Runs an eviction pass now and waits (at most `waitMillis` in all) until
  // `bytes` more fit below the high watermark, with `besideWrites` beside
  // what unfinished writes reserved too; the disk usage is measured again
  // once they do. The pass frees what is in use down to the low watermark
  // beside what unfinished writes reserved, and at least the room asked for
  // where that fits the partition. Where nothing could be evicted, `why`
  // (when given) gets what holds the room: "No room for <bytes> bytes in
  // <dir>: <n> of <max> bytes pinned", or the bytes in use (and those
  // unfinished writes reserved) besides.
  YcsRoom makeRoom(int64_t bytes, int64_t waitMillis, std::string* why = nullptr,
                   bool besideWrites = false);

  // Turns a closed temporary container into a container of this partition;
  // success when ctx holds no error afterwards.
  void registerBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos);

  // A lease on the first replica of the blocklet, or null when not held.
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId);
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, YdoStringPtr& thumbnail);
  // The same without waiting (see YcsLeaseLookup); the thumbnail too when
  // `thumbnail` is not null.
  YcsLeaseLookup tryGetBlockletIndexing(const YdoStringPtr& blockletId, YfsxReadingSlotPtr& lease,
                                        YdoStringPtr* thumbnail);
  void releaseReadLock(const YfsxReadingSlotPtr& lease);
  // Sets every replica to `state`; writes once when any changed, and only
  // then tells the access table. False when the record could not be read
  // or written (nothing changed); true also for an absent blocklet.
  [[nodiscard]] bool updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state);
  void getBlockletsInnerStatus(const YdoStringPtr& fileletId,
                               std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>& entries);
  std::shared_ptr<YfsxStsContainerStatusReplyProto> getContainerInnerStatus(int64_t containerId);

  // Number of index records removed, or -1 when nothing was removed (a
  // leased slot, a busy container, a failed batch).
  // With `evicted` (an eviction) pinned blocklets stay. With `recordDone`
  // the batch that removes index records also records what its report
  // names (the filelet, or with a pinned blocklet left each removed
  // blocklet); nothing removed records nothing.
  int32_t deleteFilelet(const YdoStringPtr& fileletId, YcsEviction* evicted = nullptr,
                        bool recordDone = false);
  // Removes that blocklet only: 0, or -1 as above.
  int32_t deleteBlocklet(const YdoStringPtr& blockletId, bool recordDone = false);
  // The recorded deletes not forgotten yet, in key order (a prefix scan).
  std::vector<YcsDoneDelete> recordedDeletes();
  // A failed batch keeps the records (logged): reported again at the next
  // start.
  void forgetDeletes(const std::vector<YcsDoneDelete>& done);

  class Impl;

 private:
  friend class YcsTestPeer;  // tests reach the internals through it
  std::shared_ptr<Impl> impl_;
};
