// Read-only summaries: the cluster report (1010: storage services, their
// capacities and usage, start time and version) and the metrics summary
// (1012: the read metrics storage services and clients reported). Both run on
// the "SystemManagerHandler" pool and never fail.
#pragma once

#include "namespace/call/call_base.h"

class YfsxNsReportSummaryCall : public YfsxNsRpcCallBase {
 public:
  // The version the cluster report names.
  static constexpr const char* kVersion = "4.6.9";

  explicit YfsxNsReportSummaryCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNsMetricsSummaryCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsMetricsSummaryCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
