// Test access to the internals of running partitions: the filelet locks
// their operations take and their index databases.
#pragma once

#include <rocksdb/db.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cachestore/details/partition_impl.h"
#include "cachestore/details/partition_manager_impl.h"
#include "cachestore/partition.h"
#include "cachestore/partition_manager.h"

class YcsTestPeer {
 public:
  static std::shared_ptr<YcsPartition> partition(YcsPartitionManager& manager, int32_t partitionId) {
    return manager.impl_->partitionOf(partitionId);
  }
  // The lock the partition takes for the blocklet's filelet (compaction,
  // deletion, state changes, lookups).
  static std::shared_ptr<YcomExclusiveLock> fileletLock(YcsPartition& partition, const std::string& blockletId) {
    return partition.impl_->fileletLockOf(std::make_shared<std::string>(blockletId), nullptr);
  }
  // Writes a raw record into the partition's index database.
  static bool putRecord(YcsPartition& partition, const std::string& key, const std::string& value) {
    return partition.impl_->db_->put(std::make_shared<std::string>(key),
                                     std::make_shared<std::string>(value));
  }
  // Writes the memtables to a table file: records then live on disk only
  // (and in the block cache once a read brought them in).
  static bool flushIndex(YcsPartition& partition) {
    return partition.impl_->db_->getDb()->Flush(rocksdb::FlushOptions()).ok();
  }
  // Makes the index database refuse every later write, as after a failed
  // disk: its directory is replaced by a file, so the next flush cannot
  // create its files and the database stops taking writes. Reads of what
  // it already holds go on.
  static bool stopIndexWrites(YcsPartition& partition) {
    rocksdb::DB* db = partition.impl_->db_->getDb();
    const std::string dir = db->GetName();
    std::error_code ec;
    std::filesystem::rename(dir, dir + ".gone", ec);
    if (ec) return false;
    std::ofstream(dir) << "not a directory";
    return !db->Flush(rocksdb::FlushOptions()).ok();
  }
  // The partition's last disk usage measurement and when it was taken.
  static int64_t diskUsage(YcsPartition& partition, int32_t& measuredAt) {
    return partition.impl_->stats_->getDiskUsage(measuredAt);
  }
  // Makes the last measurement read `usage` bytes taken at `measuredAt`
  // (seconds since the epoch).
  static void setDiskUsage(YcsSlotStatistics& stats, int64_t usage, int32_t measuredAt) {
    stats.diskUsage_.store(usage);
    stats.measuredAt_.store(measuredAt);
  }
  static void setDiskUsage(YcsPartition& partition, int64_t usage, int32_t measuredAt) {
    setDiskUsage(*partition.impl_->stats_, usage, measuredAt);
  }
  static int64_t maxCapacity(YcsPartition& partition) { return partition.impl_->stats_->getMaxCapacity(); }
  // One compaction of the candidates (blocklet id, container id) of a
  // container type, on the calling thread; the last candidate goes first.
  static void compact(YcsPartition& partition, int type, YcsPartition::Impl::Candidates candidates) {
    partition.impl_->compactForType(type, candidates);
  }
  // The maintenance thread's disk usage step.
  static void updateDiskUsage(YcsPartition& partition) { partition.impl_->updateDiskUsage(); }
};
