// Read-only summaries: the cluster report (1010: storage services, their
// capacities and usage, start time and version) and the metrics summary
// (1012: the read metrics storage services and clients reported). Both run on
// the "SystemManagerHandler" pool and never fail.
#pragma once

#include "namespace/call/call_base.h"

class YfsxNssMetricsSummaryRequestProto;
class YfsxNssReportSummaryRequestProto;

class YfsxNsReportSummaryCall : public YfsxNsRecordCall<YfsxNssReportSummaryRequestProto> {
 public:
  // The version the cluster report names.
  static constexpr const char* kVersion = "4.6.9";

  explicit YfsxNsReportSummaryCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNsMetricsSummaryCall : public YfsxNsRecordCall<YfsxNssMetricsSummaryRequestProto> {
 public:
  explicit YfsxNsMetricsSummaryCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
