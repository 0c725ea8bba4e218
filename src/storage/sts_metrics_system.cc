#include "storage/sts_metrics_system.h"

#include <utility>

YfsxStsMetricsSystem::YfsxStsMetricsSystem() = default;
YfsxStsMetricsSystem::~YfsxStsMetricsSystem() = default;

const std::array<const char*, YfsxStsMetricsSystem::kReportCount>&
YfsxStsMetricsSystem::reportNames() {
  static const std::array<const char*, kReportCount> names = {
      "local_read_bytes",    "local_read_time",    "local_read_op_num",
      "remote_read_bytes",   "remote_read_time",   "remote_read_op_num",
      "backend_read_bytes",  "backend_read_time",  "backend_read_op_num",
      "slicelet_read_bytes", "slicelet_read_time", "slicelet_read_op_num"};
  return names;
}

bool YfsxStsMetricsSystem::initMetrics(bool enable) {
  enable_ = enable;
  if (!enable) return false;
  const std::pair<BvarAdder*, const char*> adders[] = {
      {&cacheReadDiskSize_, "cache_read_disk_size"},
      {&cacheReadDiskTime_, "cache_read_disk_time"},
      {&cacheReadMemSize_, "cache_read_mem_size"},
      {&cacheReadMemTime_, "cache_read_mem_time"},
      {&cacheReadDiskFailure_, "cache_read_disk_failure_count"},
      {&cacheReadDiskMiss_, "cache_read_disk_miss_count"},
      {&cacheWriteDiskSize_, "cache_write_disk_size"},
      {&cacheWriteDiskFailure_, "cache_write_disk_failure_count"},
      {&cacheWriteDiskFull_, "cache_write_disk_usage_full_count"}};
  for (const auto& [v, name] : adders) v->expose_as(kPrefix, name);
  const std::pair<BvarStatus*, const char*> gauges[] = {
      {&cache8MSlot_, "cache_8m_slot"},
      {&cache4MSlot_, "cache_4m_slot"},
      {&cache2MSlot_, "cache_2m_slot"},
      {&diskCap_, "disk_cap"},
      {&usedDiskCap_, "used_disk_cap"},
      {&memCap_, "mem_cap"},
      {&usedMemCap_, "used_mem_cap"},
      {&cacheSliceDiskSize_, "cache_slice_disk_size"},
      {&cacheBlockDiskSize_, "cache_block_disk_size"}};
  for (const auto& [v, name] : gauges) {
    v->expose_as(kPrefix, name);
    v->set_value(0);
  }
  diskCacheDeletedSize_.expose_as(kPrefix, "disk_cache_deleted_size");
  earliestAccessTime_.expose_as(kPrefix, "earliest_disk_cache_access_time");
  earliestAccessTime_.set_value(0);
  diskEvictionCount_.expose_as(kPrefix, "disk_eviction_count");
  corruptedDiskCount_.expose_as(kPrefix, "corrupted_disk_count");
  corruptedDiskCount_.set_value(0);
  compactionTimes_.expose_as(kPrefix, "compaction_times");
  compact8M_.expose_as(kPrefix, "compact_8m_slot_count");
  compact4M_.expose_as(kPrefix, "compact_4m_slot_count");
  compact2M_.expose_as(kPrefix, "compact_2m_slot_count");
  const std::string& reportPrefix = *getStsReportPrefix();
  for (size_t i = 0; i < kReportCount; ++i) {
    report_[i].expose_as(reportPrefix, reportNames()[i]);
    report_[i].set_value(0);
  }
  return true;
}

void YfsxStsMetricsSystem::addCacheReadDiskMetrics(int64_t bytes, int64_t micros) {
  add(cacheReadDiskSize_, bytes);
  add(cacheReadDiskTime_, micros);
}

void YfsxStsMetricsSystem::addCacheReadMemMetrics(int64_t bytes, int64_t micros) {
  add(cacheReadMemSize_, bytes);
  add(cacheReadMemTime_, micros);
}

void YfsxStsMetricsSystem::setCacheSlots(const std::vector<int64_t>& slots) {
  auto at = [&](size_t i) { return i < slots.size() ? slots[i] : 0; };
  set(cache8MSlot_, at(0));
  set(cache4MSlot_, at(1));
  set(cache2MSlot_, at(2));
}

bool YfsxStsMetricsSystem::updateReportMetrics() {
  MetricsMapCopy delta;
  getLastReportedMetricsDelta(delta);
  for (size_t i = 0; i < kReportCount; ++i) {
    auto it = delta.find(std::string(kReportKeyPrefix) + reportNames()[i]);
    set(report_[i], it == delta.end() ? 0 : it->second);
  }
  return true;
}

YdoStringPtr YfsxStsMetricsSystem::reportJsonIncrementMetricsDuringHeartBeatCall() {
  std::vector<std::pair<std::string, int64_t>> current;
  current.reserve(kReportCount);
  for (size_t i = 0; i < kReportCount; ++i) {
    current.emplace_back(std::string(kReportKeyPrefix) + reportNames()[i], get(report_[i]));
  }
  return buildIncrementReport(current);
}
