/*
 * Checks the storage service's metrics switched off, when values set are dropped and nothing is
 * listed, and switched on, when counters add up and a report of increments is built. Client deltas
 * come in with a heartbeat call, updateReportMetrics() brings them into gauges, and the JSON
 * report gives the change of a gauge since the last heartbeat marked as successful.
 */
#include <gtest/gtest.h>

#include "metrics/metrics_dumper.h"
#include "storage/sts_metrics_system.h"

namespace {

// Joins the listed metrics as key=value; pairs, empty when none match. The closing semicolon lets
// a search for =128; match the whole value and not 1280.
std::string dump() {
  std::vector<std::pair<std::string, std::string>> list;
  YfsxMetricsUtil::dumpJsonMetricsList("yelvofsx_sts*", &list);
  std::string out;
  for (const auto& [k, v] : list) out += k + "=" + v + ";";
  return out;
}

TEST(StsMetricsSystemTest, OffExposesNothingAndCountsNothing) {
  YfsxStsMetricsSystem metrics;
  EXPECT_FALSE(metrics.initMetrics(false));
  metrics.addCacheReadDiskMetrics(100, 5);
  metrics.setStsDiskCap(7);
  metrics.setCacheSlots({1, 2, 3});
  EXPECT_EQ(metrics.getCacheReadDiskSize(), 0);
  EXPECT_EQ(metrics.getStsDiskCap(), 0);
  EXPECT_EQ(metrics.getCache8MSlot(), 0);
  EXPECT_EQ(dump(), "");
}

TEST(StsMetricsSystemTest, CountersGaugesAndTheIncrementReport) {
  YfsxStsMetricsSystem metrics;
  ASSERT_TRUE(metrics.initMetrics(true));
  metrics.addCacheReadDiskMetrics(100, 5);
  metrics.addCacheReadDiskMetrics(28, 1);
  // Slots are given by position: the second value is the 4M slot, and the 2M slot, for which none
  // is given, reads 0.
  metrics.setCacheSlots({4, 5});
  metrics.addDiskEvictionCount();
  EXPECT_EQ(metrics.getCacheReadDiskSize(), 128);
  EXPECT_EQ(metrics.getCacheReadDiskTime(), 6);
  EXPECT_EQ(metrics.getCache4MSlot(), 5);
  EXPECT_EQ(metrics.getCache2MSlot(), 0);
  EXPECT_EQ(metrics.getDiskEvictionCount(), 1);
  const std::string all = dump();
  EXPECT_NE(all.find("yelvofsx_sts_cache_read_disk_size=128;"), std::string::npos) << all;
  EXPECT_NE(all.find("yelvofsx_sts_report_slicelet_read_op_num=0;"), std::string::npos) << all;

  // Clients reported 100 local read bytes, and names the service does not
  // forward: those are not kept.
  metrics.handleReportMetricsWithSTSHeartBeatCall(
      YdoStrUtil::toPtr("{\"yelvofsx_node_client_local_read_bytes\":100,\"made_up\":1,"
                        "\"yelvofsx_node_client_made_up\":2}"));
  YfsxMetricsSystem::MetricsMapCopy held;
  metrics.getLastReportedMetricsDelta(held);
  EXPECT_EQ(held.size(), 1u);
  ASSERT_TRUE(metrics.updateReportMetrics());
  EXPECT_EQ(*metrics.reportJsonIncrementMetricsDuringHeartBeatCall(),
            "{\"yelvofsx_node_client_local_read_bytes\":100}");
  // The heartbeat failed: the same increment again. Then it succeeded.
  EXPECT_EQ(*metrics.reportJsonIncrementMetricsDuringHeartBeatCall(),
            "{\"yelvofsx_node_client_local_read_bytes\":100}");
  // From here the reported 100 is the base, so an unchanged gauge gives no entry.
  metrics.updateLastReportMetricsMapAfterSuccessHeartBeatToNsOperation();
  EXPECT_EQ(*metrics.reportJsonIncrementMetricsDuringHeartBeatCall(), "{}");

  // A key missing from the clients' deltas sets its gauge to 0.
  metrics.clearLastReportedMetricsDelta();
  metrics.updateReportMetrics();
  EXPECT_EQ(metrics.getReportGauge(0), 0);
  // The gauge fell from the base of 100 to 0, so the increment is 0 - 100 = -100.
  EXPECT_EQ(*metrics.reportJsonIncrementMetricsDuringHeartBeatCall(),
            "{\"yelvofsx_node_client_local_read_bytes\":-100}");
}

}  // namespace
