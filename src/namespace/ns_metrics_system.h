// The namespace service's metrics registry: 38 variables under the prefix
// "yelvofsx_ns" (cluster capacity gauges, metadata operation counters, the
// read metrics reported in heartbeats and their last-window values). Every
// setter and adder does nothing unless metrics were switched on.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "metrics/bvar_variables.h"
#include "metrics/metrics_system.h"

class YfsxNsMetricsSystem : public YfsxMetricsSystem {
 public:
  YfsxNsMetricsSystem();
  ~YfsxNsMetricsSystem() override;

  // Off: exposes nothing and returns false. On: exposes the 38 variables
  // with value 0 and returns true.
  [[nodiscard]] bool initMetrics(bool enable) override;
  // The namespace service sends no heartbeat report: null.
  YdoStringPtr reportMetrics() override { return nullptr; }
  bool enableMetrics() const { return enable_; }

  void setStsNum(int64_t v) { set(totalStsNodesNum_, v); }
  void setTotalDiskCap(int64_t v) { set(totalDiskCap_, v); }
  void setTotalMemCap(int64_t v) { set(totalMemCap_, v); }
  void setUsedDiskCap(int64_t v) { set(totalUsedDiskCap_, v); }
  void setUsedMemCap(int64_t v) { set(totalUsedMemCap_, v); }
  void setUsedRocksDBCap(int64_t v) { set(totalUsedRocksdbCap_, v); }
  void setLocalReadBytesTotalWindow(int64_t v) { set(localReadBytesTotalWindow_, v); }
  void setBackendReadBytesTotalWindow(int64_t v) { set(backendReadBytesTotalWindow_, v); }
  void setRemoteReadBytesTotalWindow(int64_t v) { set(remoteReadBytesTotalWindow_, v); }
  void setSliceletReadBytesTotalWindow(int64_t v) { set(sliceletReadBytesTotalWindow_, v); }
  void setLocalReadBytesTimeTotalWindow(int64_t v) { set(localReadBytesTimeTotalWindow_, v); }
  void setBackendReadBytesTimeTotalWindow(int64_t v) { set(backendReadBytesTimeTotalWindow_, v); }
  void setRemoteReadBytesTimeTotalWindow(int64_t v) { set(remoteReadBytesTimeTotalWindow_, v); }
  void setSliceletReadBytesTimeTotalWindow(int64_t v) { set(sliceletReadBytesTimeTotalWindow_, v); }

  // One status lookup (or listing) of the filelet service that took |us|.
  void addNsGetAttr(int64_t us);
  void addNsListStatus(int64_t us);
  void addNsGetAttrFallbackOp();
  void addNsListStatusFallbackOp();
  // One open, status or list call of a filelet that took |us|.
  void addFileletPool(int64_t us);

  // Sets the sixteen mirror gauges from the last-reported map (0 for a name
  // never reported). Returns true.
  bool updateReportMetrics();

  const YdoStringPtr& getPrefix() const { return prefix_; }

  // Reading, e.g. for the metrics summary call.
  const BvarStatus& totalStsNodesNum() const { return totalStsNodesNum_; }
  const BvarStatus& totalDiskCap() const { return totalDiskCap_; }
  const BvarStatus& totalMemCap() const { return totalMemCap_; }
  const BvarStatus& totalUsedDiskCap() const { return totalUsedDiskCap_; }
  const BvarStatus& totalUsedMemCap() const { return totalUsedMemCap_; }
  const BvarStatus& totalUsedRocksdbCap() const { return totalUsedRocksdbCap_; }
  const BvarAdder& nsGetAttrOpTotal() const { return nsGetAttrOpTotal_; }
  const BvarAdder& nsGetAttrTimeTotal() const { return nsGetAttrTimeTotal_; }
  const BvarAdder& nsGetAttrFallbackOpTotal() const { return nsGetAttrFallbackOpTotal_; }
  const BvarAdder& nsListStatusOpTotal() const { return nsListStatusOpTotal_; }
  const BvarAdder& nsListStatusTimeTotal() const { return nsListStatusTimeTotal_; }
  const BvarAdder& nsListStatusFallbackOpTotal() const { return nsListStatusFallbackOpTotal_; }
  const BvarAdder& nsFileletOpTimeTotal() const { return nsFileletOpTimeTotal_; }
  const BvarAdder& nsFileletOpCountTotal() const { return nsFileletOpCountTotal_; }
  const BvarStatus& localReadBytesTotal() const { return localReadBytesTotal_; }
  const BvarStatus& localReadTimeTotal() const { return localReadTimeTotal_; }
  const BvarStatus& localReadopNumTotal() const { return localReadopNumTotal_; }
  const BvarStatus& remoteReadBytesTotal() const { return remoteReadBytesTotal_; }
  const BvarStatus& remoteReadTimeTotal() const { return remoteReadTimeTotal_; }
  const BvarStatus& remoteReadopNumTotal() const { return remoteReadopNumTotal_; }
  const BvarStatus& backendReadBytesTotal() const { return backendReadBytesTotal_; }
  const BvarStatus& backendReadTimeTotal() const { return backendReadTimeTotal_; }
  const BvarStatus& backendReadopNumTotal() const { return backendReadopNumTotal_; }
  const BvarStatus& sliceletReadBytesTotal() const { return sliceletReadBytesTotal_; }
  const BvarStatus& sliceletReadTimeTotal() const { return sliceletReadTimeTotal_; }
  const BvarStatus& sliceletReadopNumTotal() const { return sliceletReadopNumTotal_; }
  const BvarStatus& distGetAttrOpNumTotal() const { return distGetAttrOpNumTotal_; }
  const BvarStatus& distGetAttrTimeTotal() const { return distGetAttrTimeTotal_; }
  const BvarStatus& distListDirOpNumTotal() const { return distListDirOpNumTotal_; }
  const BvarStatus& distListDirTimeTotal() const { return distListDirTimeTotal_; }

 private:
  // A reported name and the gauge that mirrors its running total. The
  // receiver keeps these names only.
  struct Mirror {
    const char* reported;
    BvarStatus YfsxNsMetricsSystem::*gauge;
  };
  static std::span<const Mirror> mirrors();

  void set(BvarStatus& gauge, int64_t v) {
    if (enable_) gauge.set_value(v);
  }

  YdoStringPtr prefix_;
  BvarStatus totalStsNodesNum_;
  BvarStatus totalDiskCap_;
  BvarStatus totalMemCap_;
  BvarStatus totalUsedDiskCap_;
  BvarStatus totalUsedMemCap_;
  BvarStatus totalUsedRocksdbCap_;
  BvarAdder nsGetAttrOpTotal_;
  BvarAdder nsGetAttrTimeTotal_;
  BvarAdder nsGetAttrFallbackOpTotal_;
  BvarAdder nsListStatusOpTotal_;
  BvarAdder nsListStatusTimeTotal_;
  BvarAdder nsListStatusFallbackOpTotal_;
  BvarAdder nsFileletOpTimeTotal_;
  BvarAdder nsFileletOpCountTotal_;
  BvarStatus localReadBytesTotal_;
  BvarStatus localReadTimeTotal_;
  BvarStatus localReadopNumTotal_;
  BvarStatus remoteReadBytesTotal_;
  BvarStatus remoteReadTimeTotal_;
  BvarStatus remoteReadopNumTotal_;
  BvarStatus backendReadBytesTotal_;
  BvarStatus backendReadTimeTotal_;
  BvarStatus backendReadopNumTotal_;
  BvarStatus sliceletReadBytesTotal_;
  BvarStatus sliceletReadTimeTotal_;
  BvarStatus sliceletReadopNumTotal_;
  BvarStatus distGetAttrOpNumTotal_;
  BvarStatus distGetAttrTimeTotal_;
  BvarStatus distListDirOpNumTotal_;
  BvarStatus distListDirTimeTotal_;
  BvarStatus localReadBytesTotalWindow_;
  BvarStatus backendReadBytesTotalWindow_;
  BvarStatus remoteReadBytesTotalWindow_;
  BvarStatus sliceletReadBytesTotalWindow_;
  BvarStatus localReadBytesTimeTotalWindow_;
  BvarStatus backendReadBytesTimeTotalWindow_;
  BvarStatus remoteReadBytesTimeTotalWindow_;
  BvarStatus sliceletReadBytesTimeTotalWindow_;
};
