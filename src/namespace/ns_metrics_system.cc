#include "namespace/ns_metrics_system.h"

#include <utility>

namespace {

struct Mirror {
  const char* reported;
  BvarStatus YfsxNsMetricsSystem::*gauge;
};

}  // namespace

YfsxNsMetricsSystem::YfsxNsMetricsSystem() : prefix_(YdoStrUtil::toPtr("yelvofsx_ns")) {}

YfsxNsMetricsSystem::~YfsxNsMetricsSystem() = default;

bool YfsxNsMetricsSystem::initMetrics(bool enable) {
  enable_ = enable;
  if (!enable) return false;
  const std::string& p = *prefix_;
  std::pair<BvarStatus*, const char*> capacity[] = {
      {&totalStsNodesNum_, "total_stsnodes_num"},
      {&totalDiskCap_, "total_disk_cap"},
      {&totalMemCap_, "total_mem_cap"},
      {&totalUsedDiskCap_, "total_used_disk_cap"},
      {&totalUsedMemCap_, "total_used_mem_cap"},
      {&totalUsedRocksdbCap_, "total_used_rocksdb_cap"},
  };
  std::pair<BvarAdder*, const char*> counters[] = {
      {&nsGetAttrOpTotal_, "ns_get_attr_op_total"},
      {&nsListStatusOpTotal_, "ns_list_status_op_total"},
      {&nsGetAttrTimeTotal_, "ns_get_attr_time_total"},
      {&nsListStatusTimeTotal_, "ns_list_status_time_total"},
      {&nsGetAttrFallbackOpTotal_, "ns_get_attr_fallback_op_total"},
      {&nsListStatusFallbackOpTotal_, "ns_list_status_fallback_op_total"},
      {&nsFileletOpTimeTotal_, "ns_filelet_op_time_total"},
      {&nsFileletOpCountTotal_, "ns_filelet_op_count_total"},
  };
  std::pair<BvarStatus*, const char*> gauges[] = {
      {&localReadBytesTotal_, "local_read_bytes_total"},
      {&localReadTimeTotal_, "local_read_time_total"},
      {&localReadopNumTotal_, "local_readop_num_total"},
      {&remoteReadBytesTotal_, "remote_read_bytes_total"},
      {&remoteReadTimeTotal_, "remote_read_time_total"},
      {&remoteReadopNumTotal_, "remote_readop_num_total"},
      {&backendReadBytesTotal_, "backend_read_bytes_total"},
      {&backendReadTimeTotal_, "backend_read_time_total"},
      {&backendReadopNumTotal_, "backend_readop_num_total"},
      {&sliceletReadBytesTotal_, "slicelet_read_bytes_total"},
      {&sliceletReadTimeTotal_, "slicelet_read_time_total"},
      {&sliceletReadopNumTotal_, "slicelet_readop_num_total"},
      {&distGetAttrOpNumTotal_, "dist_getAttrOpNum_total"},
      {&distGetAttrTimeTotal_, "dist_getAttrTime_total"},
      {&distListDirOpNumTotal_, "dist_listDirOpNum_total"},
      {&distListDirTimeTotal_, "dist_listDirTime_total"},
      {&localReadBytesTotalWindow_, "local_read_bytes_total_window"},
      {&backendReadBytesTotalWindow_, "backend_read_bytes_total_window"},
      {&remoteReadBytesTotalWindow_, "remote_read_bytes_total_window"},
      {&sliceletReadBytesTotalWindow_, "slicelet_read_bytes_total_window"},
      {&localReadBytesTimeTotalWindow_, "local_read_bytes_time_total_window"},
      {&backendReadBytesTimeTotalWindow_, "backend_read_bytes_time_total_window"},
      {&remoteReadBytesTimeTotalWindow_, "remote_read_bytes_time_total_window"},
      {&sliceletReadBytesTimeTotalWindow_, "slicelet_read_bytes_time_total_window"},
  };
  for (auto& [gauge, name] : capacity) {
    gauge->set_value(0);
    gauge->expose_as(p, name);
  }
  for (auto& [counter, name] : counters) {
    counter->reset();
    counter->expose_as(p, name);
  }
  for (auto& [gauge, name] : gauges) {
    gauge->set_value(0);
    gauge->expose_as(p, name);
  }
  return true;
}

void YfsxNsMetricsSystem::addNsGetAttr(int64_t us) {
  if (!enable_) return;
  nsGetAttrOpTotal_ << 1;
  nsGetAttrTimeTotal_ << us;
}

void YfsxNsMetricsSystem::addNsListStatus(int64_t us) {
  if (!enable_) return;
  nsListStatusOpTotal_ << 1;
  nsListStatusTimeTotal_ << us;
}

void YfsxNsMetricsSystem::addNsGetAttrFallbackOp() {
  if (enable_) nsGetAttrFallbackOpTotal_ << 1;
}

void YfsxNsMetricsSystem::addNsListStatusFallbackOp() {
  if (enable_) nsListStatusFallbackOpTotal_ << 1;
}

void YfsxNsMetricsSystem::addFileletPool(int64_t us) {
  if (!enable_) return;
  nsFileletOpCountTotal_ << 1;
  nsFileletOpTimeTotal_ << us;
}

bool YfsxNsMetricsSystem::updateReportMetrics() {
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
  MetricsMapCopy reported;
  getLastReportedMetrics(reported);
  for (const Mirror& m : kMirrors) {
    auto it = reported.find(m.reported);
    (this->*m.gauge).set_value(it == reported.end() ? 0 : it->second);
  }
  return true;
}
