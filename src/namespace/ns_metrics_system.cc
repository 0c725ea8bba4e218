/*
 * Keeps the metrics of the namespace service, which are fed in three ways: adders count its own
 * metadata operations, setters in the header store capacities and last-window values, and mirror
 * gauges repeat the totals that storage services report. One table ties each reported name to its
 * gauge; the constructor uses it to choose the names to keep, and updateReportMetrics() to copy
 * their values. initMetrics() makes the variables visible and sets the switch that the adders and
 * setters check, so it has to run before they have any effect.
 */
#include "namespace/ns_metrics_system.h"

#include <string>
#include <unordered_set>
#include <utility>

// The gauges are given as pointers to members, so one table serves any instance and is bound to an
// object only where a value is set. The array is static, which keeps the returned span valid after
// the call. A new mirrored metric needs a row here, and also one among the reported rows of
// initMetrics(), or its gauge is filled but never exposed.
std::span<const YfsxNsMetricsSystem::Mirror> YfsxNsMetricsSystem::mirrors() {
  static const Mirror kMirrors[] = {
      {"yelvofsx_node_client_local_read_bytes", &YfsxNsMetricsSystem::localReadBytesTotal_},
      {"yelvofsx_node_client_local_read_time", &YfsxNsMetricsSystem::localReadTimeTotal_},
      {"yelvofsx_node_client_local_read_op_num", &YfsxNsMetricsSystem::localReadopNumTotal_},
      {"yelvofsx_node_client_remote_read_bytes", &YfsxNsMetricsSystem::remoteReadBytesTotal_},
      {"yelvofsx_node_client_remote_read_time", &YfsxNsMetricsSystem::remoteReadTimeTotal_},
      {"yelvofsx_node_client_remote_read_op_num", &YfsxNsMetricsSystem::remoteReadopNumTotal_},
      {"yelvofsx_node_client_backend_read_bytes", &YfsxNsMetricsSystem::backendReadBytesTotal_},
      {"yelvofsx_node_client_backend_read_time", &YfsxNsMetricsSystem::backendReadTimeTotal_},
      {"yelvofsx_node_client_backend_read_op_num", &YfsxNsMetricsSystem::backendReadopNumTotal_},
      {"yelvofsx_node_client_slicelet_read_bytes", &YfsxNsMetricsSystem::sliceletReadBytesTotal_},
      {"yelvofsx_node_client_slicelet_read_time", &YfsxNsMetricsSystem::sliceletReadTimeTotal_},
      {"yelvofsx_node_client_slicelet_read_op_num",
       &YfsxNsMetricsSystem::sliceletReadopNumTotal_},
      {"yelvofsx_node_client_dist_get_attr_op_num",
       &YfsxNsMetricsSystem::distGetAttrOpNumTotal_},
      {"yelvofsx_node_client_dist_get_attr_time", &YfsxNsMetricsSystem::distGetAttrTimeTotal_},
      {"yelvofsx_node_client_dist_list_dir_op_num",
       &YfsxNsMetricsSystem::distListDirOpNumTotal_},
      {"yelvofsx_node_client_dist_list_dir_time", &YfsxNsMetricsSystem::distListDirTimeTotal_},
  };
  return kMirrors;
}

// Registers the mirrored names at construction, before this object can be given a report, so that
// the base class knows from the start which ones to keep. Taking them from the table means that a
// name kept is also a name copied later.
YfsxNsMetricsSystem::YfsxNsMetricsSystem() : prefix_(YdoStrUtil::toPtr("yelvofsx_ns")) {
  std::unordered_set<std::string> names;
  for (const Mirror& m : mirrors()) names.emplace(m.reported);
  keepReportedNames(std::move(names));
}

YfsxNsMetricsSystem::~YfsxNsMetricsSystem() = default;

// The switch is stored before the early return, so a call with false also turns the adders and
// setters off. A false result therefore means that metrics are off, not that exposing them failed.
bool YfsxNsMetricsSystem::initMetrics(bool enable) {
  enable_ = enable;
  if (!enable) return false;
  const std::string& p = *prefix_;
  using Metric = YfsxMetricEntry<BvarStatus>;
  using Counter = YfsxMetricEntry<BvarAdder>;
  // Each row holds the variable, its name below the prefix and its description. The four arrays
  // have 6, 8, 16 and 8 rows, which make up the 38 variables; a variable without a row here would
  // still take values but not be seen.
  const Metric capacity[] = {
      {&totalStsNodesNum_, "total_stsnodes_num", "Registered storage services"},
      {&totalDiskCap_, "total_disk_cap", "Disk cache capacity of the registered storage services, bytes"},
      {&totalMemCap_, "total_mem_cap", "Memory cache capacity of the registered storage services, bytes"},
      {&totalUsedDiskCap_, "total_used_disk_cap", "Disk cache in use on the registered storage services, bytes"},
      {&totalUsedMemCap_, "total_used_mem_cap", "Memory cache in use on the registered storage services, bytes"},
      {&totalUsedRocksdbCap_, "total_used_rocksdb_cap", "Size of the metadata directory, bytes"},
  };
  // These are adders because the methods below feed them one event at a time with <<, while the
  // other three groups are overwritten with a whole value.
  const Counter counters[] = {
      {&nsGetAttrOpTotal_, "ns_get_attr_op_total", "Status lookups of the filelet service"},
      {&nsListStatusOpTotal_, "ns_list_status_op_total", "Directory listings of the filelet service"},
      {&nsGetAttrTimeTotal_, "ns_get_attr_time_total", "Time spent in status lookups, microseconds"},
      {&nsListStatusTimeTotal_, "ns_list_status_time_total", "Time spent in directory listings, microseconds"},
      {&nsGetAttrFallbackOpTotal_, "ns_get_attr_fallback_op_total",
       "Status lookups that went to the under-storage"},
      {&nsListStatusFallbackOpTotal_, "ns_list_status_fallback_op_total",
       "Directory listings that went to the under-storage"},
      {&nsFileletOpTimeTotal_, "ns_filelet_op_time_total",
       "Time spent in open, status and list calls of filelets, microseconds"},
      {&nsFileletOpCountTotal_, "ns_filelet_op_count_total", "Open, status and list calls of filelets"},
  };
  // Running sums of what the storage services report: cumulative counts.
  const Metric reported[] = {
      {&localReadBytesTotal_, "local_read_bytes_total", "Bytes clients read from a local cache"},
      {&localReadTimeTotal_, "local_read_time_total", "Time clients spent reading from a local cache, microseconds"},
      {&localReadopNumTotal_, "local_readop_num_total", "Reads of clients from a local cache"},
      {&remoteReadBytesTotal_, "remote_read_bytes_total", "Bytes clients read from a remote cache"},
      {&remoteReadTimeTotal_, "remote_read_time_total",
       "Time clients spent reading from a remote cache, microseconds"},
      {&remoteReadopNumTotal_, "remote_readop_num_total", "Reads of clients from a remote cache"},
      {&backendReadBytesTotal_, "backend_read_bytes_total", "Bytes clients read from the under-storage"},
      {&backendReadTimeTotal_, "backend_read_time_total",
       "Time clients spent reading from the under-storage, microseconds"},
      {&backendReadopNumTotal_, "backend_readop_num_total", "Reads of clients from the under-storage"},
      {&sliceletReadBytesTotal_, "slicelet_read_bytes_total", "Bytes clients read from slicelets"},
      {&sliceletReadTimeTotal_, "slicelet_read_time_total", "Time clients spent reading slicelets, microseconds"},
      {&sliceletReadopNumTotal_, "slicelet_readop_num_total", "Reads of clients from slicelets"},
      {&distGetAttrOpNumTotal_, "dist_getAttrOpNum_total", "Status lookups of clients"},
      {&distGetAttrTimeTotal_, "dist_getAttrTime_total", "Time clients spent in status lookups, microseconds"},
      {&distListDirOpNumTotal_, "dist_listDirOpNum_total", "Directory listings of clients"},
      {&distListDirTimeTotal_, "dist_listDirTime_total",
       "Time clients spent in directory listings, microseconds"},
  };
  // What was reported during the last minute.
  const Metric windows[] = {
      {&localReadBytesTotalWindow_, "local_read_bytes_total_window",
       "Bytes clients read from a local cache in the last window"},
      {&backendReadBytesTotalWindow_, "backend_read_bytes_total_window",
       "Bytes clients read from the under-storage in the last window"},
      {&remoteReadBytesTotalWindow_, "remote_read_bytes_total_window",
       "Bytes clients read from a remote cache in the last window"},
      {&sliceletReadBytesTotalWindow_, "slicelet_read_bytes_total_window",
       "Bytes clients read from slicelets in the last window"},
      {&localReadBytesTimeTotalWindow_, "local_read_bytes_time_total_window",
       "Time clients spent reading from a local cache in the last window, microseconds"},
      {&backendReadBytesTimeTotalWindow_, "backend_read_bytes_time_total_window",
       "Time clients spent reading from the under-storage in the last window, microseconds"},
      {&remoteReadBytesTimeTotalWindow_, "remote_read_bytes_time_total_window",
       "Time clients spent reading from a remote cache in the last window, microseconds"},
      {&sliceletReadBytesTimeTotalWindow_, "slicelet_read_bytes_time_total_window",
       "Time clients spent reading slicelets in the last window, microseconds"},
  };
  yfsxExposeGauges(p, capacity);
  yfsxExposeCounters(p, counters);
  // These totals are held as plain values, since they arrive already summed and are set as a
  // whole, but they are exposed with the counter type because they stand for cumulative counts.
  // The capacity and window groups can fall as well as rise and keep the default type.
  yfsxExposeGauges(p, reported, YfsxMetricType::kCounter);
  yfsxExposeGauges(p, windows);
  return true;
}

// Count and time go up together, so their quotient is the mean: lookups of 300 and 500
// microseconds leave a count of 2 and a time of 800, a mean of 400. The two adds are separate
// steps, so a reader in between can see the count one ahead.
void YfsxNsMetricsSystem::addNsGetAttr(int64_t us) {
  if (!enable_) return;
  nsGetAttrOpTotal_ << 1;
  nsGetAttrTimeTotal_ << us;
}

// The same pair for listings, kept apart from the lookups so that each kind has its own mean.
void YfsxNsMetricsSystem::addNsListStatus(int64_t us) {
  if (!enable_) return;
  nsListStatusOpTotal_ << 1;
  nsListStatusTimeTotal_ << us;
}

// Counts only and adds no time; it leaves the total of lookups alone, so a lookup that fell back
// is recorded there by a call of its own.
void YfsxNsMetricsSystem::addNsGetAttrFallbackOp() {
  if (enable_) nsGetAttrFallbackOpTotal_ << 1;
}

void YfsxNsMetricsSystem::addNsListStatusFallbackOp() {
  if (enable_) nsListStatusFallbackOpTotal_ << 1;
}

// One pair of counters for open, status and list calls together. It does not touch the separate
// lookup and listing counters above, so a time passed here does not show up in those.
void YfsxNsMetricsSystem::addFileletPool(int64_t us) {
  if (!enable_) return;
  nsFileletOpCountTotal_ << 1;
  nsFileletOpTimeTotal_ << us;
}

// Works on a local copy of the last reported values, so the loop reads one fixed set. It does not
// look at the switch, unlike the adders above.
bool YfsxNsMetricsSystem::updateReportMetrics() {
  MetricsMapCopy reported;
  getLastReportedMetrics(reported);
  for (const Mirror& m : mirrors()) {
    // A name that is not in the map gives 0, also when the gauge held a value before. Values are
    // set and not added, so repeating the call is harmless: a reported 4096 bytes leaves the gauge
    // at 4096 after the first run and after the second.
    auto it = reported.find(m.reported);
    (this->*m.gauge).set_value(it == reported.end() ? 0 : it->second);
  }
  return true;
}
