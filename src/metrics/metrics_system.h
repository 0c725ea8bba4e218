// Base of the metrics registries of both programs, and the metric reports
// that travel in heartbeats.
//
// A report is the compact JSON text of one object whose members are metric
// names with signed 64-bit values, e.g. {"yelvofsx_node_client_local_read_bytes":4096}.
// A sender reports only what changed since its last successful report; a
// receiver adds the increments up into a running-sum map (last-reported) and
// a delta map that its owner clears after reading. A receiver that names the
// metrics it reads keeps only those: any other name a peer sends is dropped,
// so that what a receiver holds never grows with what peers make up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/safe_containers.h"
#include "common/str_util.h"

class YfsxMetricsSystem {
 public:
  using MetricsMap = YcomSafeHashMap<std::string, int64_t>;
  using MetricsMapCopy = MetricsMap::Map;

  YfsxMetricsSystem();
  virtual ~YfsxMetricsSystem();
  YfsxMetricsSystem(const YfsxMetricsSystem&) = delete;
  YfsxMetricsSystem& operator=(const YfsxMetricsSystem&) = delete;

  // Records the switch and, when on, exposes the registry's variables.
  [[nodiscard]] virtual bool initMetrics(bool enable) = 0;
  // The registry's own report; null when it sends none.
  virtual YdoStringPtr reportMetrics() = 0;
  // Sender: the next heartbeat report built from the exposed variables
  // matching "yelvofsx_node*" ("{}" when nothing changed); null when the
  // dump fails.
  virtual YdoStringPtr reportJsonIncrementMetricsDuringHeartBeatCall();

  bool isEnabled() const { return enable_; }

  void getLastReportedMetrics(MetricsMapCopy& out) const;
  void getLastReportedMetricsDelta(MetricsMapCopy& out) const;
  void clearLastReportedMetricsDelta();
  // Copy and clear of the delta map in one step: no report received
  // meanwhile is lost.
  void takeLastReportedMetricsDelta(MetricsMapCopy& out);

  // Receiver in the namespace service: adds the report into the
  // last-reported and the delta map. Text that is not JSON changes nothing;
  // in a JSON object only members with integer values count (a report that
  // is not an object, and other members, are skipped), and of those only
  // the kept names when the registry set them (the others are counted in a
  // warning). Returns true.
  bool handleReportMetricsWithNSHeartBeatCall(const YdoStringPtr& report);
  // The same for the report of call `callId` (0: unknown) from `sender`.
  // A call sent again after its first answer came too late brings the
  // same increments: a repeat of the sender's last call id adds nothing,
  // and gives false.
  bool handleReportMetricsWithNSHeartBeatCall(const YdoStringPtr& report, const std::string& sender,
                                              uint64_t callId);
  // Receiver in the storage service: adds the report into the delta map only.
  bool handleReportMetricsWithSTSHeartBeatCall(const YdoStringPtr& report);

  // Sender, after a heartbeat that carried the last report succeeded: the
  // reported values become the base of the next report. Returns true.
  bool updateLastReportMetricsMapAfterSuccessHeartBeatToNsOperation();

  const YdoStringPtr& getStsReportPrefix() const { return stsReportPrefix_; }

 protected:
  // The increment report of the given (name, current value) pairs, in
  // their order: each value minus its last reported value (the value
  // itself when never reported), zero increments left out; the reported
  // values wait for the success operation above.
  YdoStringPtr buildIncrementReport(const std::vector<std::pair<std::string, int64_t>>& current);
  // The names the receiver keeps, set once at construction; until then
  // every name is kept.
  void keepReportedNames(std::unordered_set<std::string> names) { keptNames_ = std::move(names); }

  bool enable_ = false;

 private:
  void addReport(const YdoStringPtr& report, bool toLastReported);

  YdoStringPtr stsReportPrefix_;
  std::mutex reportLock_;
  // Serialises receivers so that each report's additions are atomic steps.
  std::mutex receiveLock_;
  std::shared_ptr<MetricsMap> lastReported_;
  std::shared_ptr<std::map<std::string, int64_t>> pending_;
  std::shared_ptr<MetricsMap> delta_;
  std::unordered_set<std::string> keptNames_;
  // The last call id taken from each sender; under receiveLock_.
  std::unordered_map<std::string, uint64_t> lastCallIds_;
};
