/*
 * Registers the storage service's counters and gauges and carries the clients' read statistics to
 * the namespace heartbeat. The constructor tells the base class which prefixed names to keep from
 * client reports, and initMetrics must then switch the registry on before a value is recorded.
 * updateReportMetrics copies the clients' delta into the report gauges, and the heartbeat call
 * turns those gauges into a JSON increment, so the gauges must be refreshed first for a heartbeat
 * to carry new figures. Names, help texts and gauges of the report are tied together by index
 * alone.
 */
#include "storage/sts_metrics_system.h"

#include <unordered_set>
#include <utility>

YfsxStsMetricsSystem::YfsxStsMetricsSystem() {
  // Clients' reports: only the names forwarded to the namespace service.
  std::unordered_set<std::string> names;
  // The key must be built exactly as in updateReportMetrics, which looks the delta up by the same
  // prefix plus name; a mismatch would leave the gauge at 0.
  for (const char* name : reportNames()) names.emplace(std::string(kReportKeyPrefix) + name);
  keepReportedNames(std::move(names));
}
YfsxStsMetricsSystem::~YfsxStsMetricsSystem() = default;

const std::array<const char*, YfsxStsMetricsSystem::kReportCount>&
YfsxStsMetricsSystem::reportNames() {
  // The position is the identity: entry i names report_[i] and is described by entry i of
  // reportHelp. A new name needs a larger kReportCount and a help text at the same position. A
  // list that is too short still compiles and leaves null pointers at the end, which the string
  // concatenations here can't take.
  static const std::array<const char*, kReportCount> names = {
      "local_read_bytes",    "local_read_time",    "local_read_op_num",
      "remote_read_bytes",   "remote_read_time",   "remote_read_op_num",
      "backend_read_bytes",  "backend_read_time",  "backend_read_op_num",
      "slicelet_read_bytes", "slicelet_read_time", "slicelet_read_op_num"};
  return names;
}

const std::array<const char*, YfsxStsMetricsSystem::kReportCount>&
YfsxStsMetricsSystem::reportHelp() {
  static const std::array<const char*, kReportCount> help = {
      "Bytes clients reported reading from a local cache",
      "Time clients reported reading from a local cache, microseconds",
      "Reads clients reported from a local cache",
      "Bytes clients reported reading from a remote cache",
      "Time clients reported reading from a remote cache, microseconds",
      "Reads clients reported from a remote cache",
      "Bytes clients reported reading from the under-storage",
      "Time clients reported reading from the under-storage, microseconds",
      "Reads clients reported from the under-storage",
      "Bytes clients reported reading from slicelets",
      "Time clients reported reading slicelets, microseconds",
      "Reads clients reported from slicelets"};
  return help;
}

bool YfsxStsMetricsSystem::initMetrics(bool enable) {
  // Stored before anything else because add, set and get all test it: while it is false, updates
  // are dropped and the getters return 0.
  enable_ = enable;
  if (!enable) return false;
  using Counter = YfsxMetricEntry<BvarAdder>;
  using Gauge = YfsxMetricEntry<BvarStatus>;
  // Counters accumulate through add, while the gauges below hold the last value given to set. A
  // variable missing from both tables would still record values but would not be exposed here.
  const Counter counters[] = {
      {&cacheReadDiskSize_, "cache_read_disk_size", "Bytes read from the disk cache"},
      {&cacheReadDiskTime_, "cache_read_disk_time", "Time spent reading the disk cache, microseconds"},
      {&cacheReadMemSize_, "cache_read_mem_size", "Bytes read from the memory cache"},
      {&cacheReadMemTime_, "cache_read_mem_time", "Time spent reading the memory cache, microseconds"},
      {&cacheReadDiskFailure_, "cache_read_disk_failure_count", "Failed reads of the disk cache"},
      {&cacheReadDiskMiss_, "cache_read_disk_miss_count", "Reads that missed the disk cache"},
      {&cacheWriteDiskSize_, "cache_write_disk_size", "Bytes written to the disk cache"},
      {&cacheWriteDiskFailure_, "cache_write_disk_failure_count", "Failed writes to the disk cache"},
      {&cacheWriteDiskFull_, "cache_write_disk_usage_full_count", "Writes refused because the disk cache was full"},
      {&diskCacheDeletedSize_, "disk_cache_deleted_size", "Bytes removed from the disk cache"},
      {&diskEvictionCount_, "disk_eviction_count", "Blocklets evicted from the disk cache"},
      {&compactionTimes_, "compaction_times", "Compaction passes of the disk cache"},
      {&compact8M_, "compact_8m_slot_count", "8 MiB slots freed by compaction"},
      {&compact4M_, "compact_4m_slot_count", "4 MiB slots freed by compaction"},
      {&compact2M_, "compact_2m_slot_count", "2 MiB slots freed by compaction"},
      {&taskletStuckCount_, "tasklet_stuck_count",
       "Cache fill threads let go of out of their pool while an under-storage call did not "
       "return"}};
  const Gauge gauges[] = {
      {&cache8MSlot_, "cache_8m_slot", "8 MiB slots of the disk cache"},
      {&cache4MSlot_, "cache_4m_slot", "4 MiB slots of the disk cache"},
      {&cache2MSlot_, "cache_2m_slot", "2 MiB slots of the disk cache"},
      {&diskCap_, "disk_cap", "Disk cache capacity, bytes"},
      {&usedDiskCap_, "used_disk_cap", "Disk cache in use, bytes"},
      {&memCap_, "mem_cap", "Memory cache capacity, bytes"},
      {&usedMemCap_, "used_mem_cap", "Memory cache in use, bytes"},
      {&cacheSliceDiskSize_, "cache_slice_disk_size", "Bytes of slicelets in the disk cache"},
      {&cacheBlockDiskSize_, "cache_block_disk_size", "Bytes of blocklets in the disk cache"},
      {&earliestAccessTime_, "earliest_disk_cache_access_time",
       "Earliest last access time among the blocklets of the disk cache"},
      {&corruptedDiskCount_, "corrupted_disk_count", "Cache disks found corrupted"},
      {&taskletStuckThreads_, "tasklet_stuck_threads",
       "Cache fill threads let go of whose under-storage call has not returned"}};
  yfsxExposeCounters(kPrefix, counters);
  yfsxExposeGauges(kPrefix, gauges);
  const std::string& reportPrefix = *getStsReportPrefix();
  for (size_t i = 0; i < kReportCount; ++i) {
    report_[i].expose_as(reportPrefix, reportNames()[i], reportHelp()[i]);
    report_[i].set_value(0);
  }
  return true;
}

// Size and time are two separate adders, so a reader may see the bytes of a read before its time.
void YfsxStsMetricsSystem::addCacheReadDiskMetrics(int64_t bytes, int64_t micros) {
  add(cacheReadDiskSize_, bytes);
  add(cacheReadDiskTime_, micros);
}

void YfsxStsMetricsSystem::addCacheReadMemMetrics(int64_t bytes, int64_t micros) {
  add(cacheReadMemSize_, bytes);
  add(cacheReadMemTime_, micros);
}

void YfsxStsMetricsSystem::setCacheSlots(const std::vector<int64_t>& slots) {
  // Slots come in the order 8, 4, 2 MiB. Missing entries count as 0 and extra ones are ignored:
  // {5, 3} sets 5, 3 and 0.
  auto at = [&](size_t i) { return i < slots.size() ? slots[i] : 0; };
  set(cache8MSlot_, at(0));
  set(cache4MSlot_, at(1));
  set(cache2MSlot_, at(2));
}

bool YfsxStsMetricsSystem::updateReportMetrics() {
  MetricsMapCopy delta;
  getLastReportedMetricsDelta(delta);
  for (size_t i = 0; i < kReportCount; ++i) {
    // For example, "local_read_bytes" is looked up as "yelvofsx_node_client_local_read_bytes". A
    // name absent from the delta sets its gauge to 0, so the figure of an earlier round is not
    // reported again.
    auto it = delta.find(std::string(kReportKeyPrefix) + reportNames()[i]);
    set(report_[i], it == delta.end() ? 0 : it->second);
  }
  // The result is true even with metrics off, when the set calls above changed nothing.
  return true;
}

YdoStringPtr YfsxStsMetricsSystem::reportJsonIncrementMetricsDuringHeartBeatCall() {
  // Every gauge is passed on, zeros included, under the same prefixed key the clients use;
  // choosing which of them changed is left to buildIncrementReport.
  std::vector<std::pair<std::string, int64_t>> current;
  current.reserve(kReportCount);
  for (size_t i = 0; i < kReportCount; ++i) {
    current.emplace_back(std::string(kReportKeyPrefix) + reportNames()[i], get(report_[i]));
  }
  return buildIncrementReport(current);
}
