#pragma once

#include <absl/base/thread_annotations.h>
#include "common/mutex.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cachestore/blocklet_compactor.h"
#include "cachestore/local_rocksdb.h"
#include "cachestore/partition.h"
#include "cachestore/partition_records.h"
#include "cachestore/slot_statistics.h"
#include "cachestore/storage_volume.h"
#include "common/lock_manager.h"
#include "common/safe_containers.h"
#include "common/safe_queue.h"
#include "wire/yfsx_cache_partition_proto.h"

// Named locks spread over independent registries, so threads working on
// different filelets rarely meet on one registry mutex.
class YcsStripedLockManager {
 public:
  std::shared_ptr<YcomExclusiveLock> getLock(const YdoStringPtr& name) {
    return stripes_[std::hash<std::string>()(*name) % stripes_.size()].getLock(name);
  }

 private:
  std::array<YcomLockManager, 32> stripes_;
};

class YcsPartition::Impl {
 public:
  using IndexEntries = std::vector<std::shared_ptr<YfsxBlockletIndexInfoProto>>;
  using IndexEntriesPtr = std::shared_ptr<IndexEntries>;

  explicit Impl(const YcsPartitionConf& conf);
  // Joins the maintenance thread.
  ~Impl();

  // ---- lifecycle (partition_init.cc) ----
  int32_t init();
  void start();
  void stop();
  void destroy();
  bool setPartitionId(int32_t id);
  void checkHealth(YcomHandleCtxPtr& ctx);

  // ---- registration (partition_register.cc) ----
  void registerBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos);
  void tryRegisterBlocklets(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos);
  YcsRoom makeRoom(int64_t bytes, int64_t waitMillis, std::string* why, bool besideWrites,
                   int64_t own);
  // Bytes of the pinned blocklet replicas the index records name (a scan).
  int64_t pinnedBytes();
  // The next container id, or nullopt when the stored counter is unusable.
  std::optional<int64_t> newContainerId();
  // Null when anybody (this thread included) holds the container's lock.
  std::shared_ptr<YcomGuardTryLock> acquireContainerLock(int64_t containerId);

  // ---- lookup, state, status (partition_lookup.cc) ----
  YfsxReadingSlotPtr getBlockletIndexing(const YdoStringPtr& blockletId, YdoStringPtr* thumbnail);
  // The lease lookup; with noWait it neither waits for the filelet lock nor
  // reads the index from disk, and leaves a bad record for a lookup that may
  // wait to remove (kWouldWait).
  YcsLeaseLookup lookupLease(const YdoStringPtr& blockletId, bool noWait, YfsxReadingSlotPtr& lease,
                             YdoStringPtr* thumbnail);
  void releaseReadLock(const YfsxReadingSlotPtr& lease);
  bool updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state);
  void getBlockletsInnerStatus(const YdoStringPtr& fileletId,
                               std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>& entries);
  std::shared_ptr<YfsxStsContainerStatusReplyProto> getContainerInnerStatus(int64_t containerId);
  // Entries of a stored index record; removes undecodable or empty records.
  IndexEntriesPtr parseBlockletIndex(const YdoStringPtr& key, const YdoStringPtr& value);

  // ---- deletion (partition_delete.cc) ----
  int32_t deleteFilelet(const YdoStringPtr& fileletId, YcsEviction* evicted, bool recordDone);
  int32_t deleteBlocklet(const YdoStringPtr& blockletId, bool recordDone);
  std::vector<YcsDoneDelete> recordedDeletes();
  void forgetDeletes(const std::vector<YcsDoneDelete>& done);
  // 0, or -1 when the slot range could not be released in the file (the
  // record and accounting are corrected all the same).
  int32_t deallocateContainerSlots(int64_t containerId, const IndexEntries& entries, int64_t& freed);
  int32_t deallocateContainerSlot(int64_t containerId, int32_t slotIndex, int64_t length);

  // ---- maintenance thread (partition_maintenance.cc) ----
  void startMaintenance();
  // Sets stopping and joins the thread; duties in progress end early.
  void stopMaintenance();
  // One tick: the due duties in order.
  void schedule();
  void updateDiskUsage();
  // Queues a repair of the access row of every unpinned filelet (rows lost
  // with the events of a crash); start runs it before the tracker starts.
  void accessDiagnosis();
  void clearKnownRedundantReplica();
  void scanRedundantReplica();
  // Moves every entry after the first out of the blocklet's index record
  // unless its slot is leased or its container busy; such a blocklet is
  // queued for the next tick. `reuseLocks`: a container already locked for
  // this blocklet serves its later entries too.
  void cleanRedundantReplica(const YdoStringPtr& blockletId, bool reuseLocks);
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  // ---- compaction (partition_compaction.cc) ----
  using Candidates = std::vector<std::pair<std::string, uint64_t>>;
  using ContainerLocks = std::map<int64_t, std::shared_ptr<YcomGuardTryLock>>;
  void compaction();
  void scanForCompaction();
  // The id after the key's first two characters; 0 when it does not parse.
  static uint64_t getContainerId(const YdoStringPtr& key);
  void compactForType(int type, Candidates& candidates);
  std::unique_ptr<YcsBlockletCompactor> singleCompact(int type, Candidates& candidates, ContainerLocks& locks);
  void updateCompactResult(YcsBlockletCompactor& compactor);

  // ---- shared helpers ----
  // The filelet's index records: keys "B_" + F + "-" + decimal index.
  void listFileletRecords(const YdoStringPtr& fileletId, YdoStringList& keys, YdoStringList& values);
  using ScanPage = std::function<bool(const YdoStringList& keys, const YdoStringList& values)>;
  // Hands `page` the records under `keyPrefix` in key order, 1000 at a time,
  // until they run out (true) or the partition begins stopping before a
  // page or `page` returns false (false).
  bool scanPages(const YdoStringPtr& keyPrefix, const ScanPage& page);
  // The blocklet's filelet id; null for an id without "-".
  static YdoStringPtr fileletIdOf(const YdoStringPtr& blockletId);
  // The lock of the blocklet's filelet; null for an id without "-".
  std::shared_ptr<YcomExclusiveLock> fileletLockOf(const YdoStringPtr& blockletId, YdoStringPtr* fileletId);
  using FileletGuards = std::vector<std::unique_ptr<YcomGuardLock>>;
  // Takes the filelets' locks in ascending id order, the one order of every
  // thread that holds more than one filelet lock; they are released when
  // the guards go.
  FileletGuards lockFilelets(const std::set<std::string>& fileletIds);
  YdoStringPtr containerPath(int64_t containerId) const {
    return YfsxPathRule::getContainerPath(dataDir_, containerId);
  }
  const std::string& prefix() const { return logPrefix_; }

  // Read-only after init.
  YcsPartitionConf conf_;
  YdoStringPtr dataDir_;
  YdoStringPtr tmpDir_;
  std::atomic<int32_t> partitionId_{-1};
  std::shared_ptr<YfsxRocksdb> db_;
  std::shared_ptr<YcsSlotStatistics> stats_;
  std::shared_ptr<YfsxStorageVolume> volume_;
  std::shared_ptr<YcsBlockletAccessManager> access_;
  std::string logPrefix_;

  // Lock order: filelet locks (more than one only through lockFilelets),
  // then container locks, which are only ever tried (acquireContainerLock),
  // then the lease stripes. containerIdMu_ is a leaf.
  YcomMutex containerIdMu_;
  YcsStripedLockManager fileletLocks_;
  YcsStripedLockManager containerLocks_;
  YcsReadLockManager leases_;
  // Blocklet id -> container id of single-blocklet containers, per type.
  YcomSafeHashMap<std::string, uint64_t> compactionCandidates_[3];

  // Maintenance thread state. Counters are used by that thread only.
  std::atomic<bool> stopping_{false};
  YcomSafeQueue<YdoStringPtr> knownRedundant_;
  YcomMutex diagnosisMu_;
  int64_t maintenanceTicks_ = 0;
  int64_t compactionTicks_ = 0;
  int32_t compactionRuns_ = -1;
  YcomMutex maintenanceMu_;
  std::thread maintenanceThread_ ABSL_GUARDED_BY(maintenanceMu_);
  YcomMutex wakeMu_;
  std::condition_variable wakeUp_;

 private:
  // Removes container files without a record and frees slots no index
  // entry refers to; returns the two counts.
  void repairAtOpen(int64_t& orphanFiles, int64_t& freedSlots);
  void loadSlotAccounting();
};

// Runs f(key, value) for every record whose key begins with prefix, a page
// at a time.
void forEachRecord(YfsxRocksdb& db, const YdoStringPtr& prefix,
                   const std::function<void(const YdoStringPtr&, const YdoStringPtr&)>& f);

// Why the maintenance thread measures the disk usage again now.
enum class YcsDiskUsageDue { kNo, kStale, kCloseToHighWatermark };
// kStale when the measurement is more than 600 s old; otherwise
// kCloseToHighWatermark when less than 2 GiB are left below the maximum
// capacity and it is more than 60 s old.
YcsDiskUsageDue ycsDiskUsageDue(int64_t nowSeconds, int64_t measuredAtSeconds, int64_t maxCapacity, int64_t usage);
