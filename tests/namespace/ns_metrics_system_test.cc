// The namespace metrics registry: the switch, the operation counters and the
// gauges that mirror what storage services and clients report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "metrics/metrics_dumper.h"
#include "namespace/ns_metrics_system.h"

namespace {

// The dump takes no registry argument, so it covers what is exposed in the whole process at the
// time of the call. The off case's "{}" therefore also depends on no other code in this binary
// having exposed a variable.
std::string jsonDump() {
  yrpc::IOBuf buf;
  EXPECT_EQ(YfsxMetricsUtil::dumpJsonMetricsToIOBuf(&buf), 0);
  return buf.to_string();
}

// True when the JSON object |dump| has the member "name":value.
bool hasMember(const std::string& dump, const std::string& name, int64_t value) {
  // The opening quote keeps a name from matching as the tail of a longer one. The character after
  // the value must end the member, or a search for 3 would also accept 30. Only the first match is
  // looked at.
  const std::string member = "\"" + name + "\":" + std::to_string(value);
  const size_t at = dump.find(member);
  return at != std::string::npos && at + member.size() < dump.size() &&
         (dump[at + member.size()] == ',' || dump[at + member.size()] == '}');
}

// Both switch states get this same feed, so the off test's zeros and the on test's figures come
// from identical calls. The amounts differ per metric, so an update that lands in the wrong
// variable shows up.
void feedEverything(YfsxNsMetricsSystem& m) {
  for (int64_t us : {100, 200, 300}) m.addNsGetAttr(us);
  m.addNsListStatus(40);
  m.addNsGetAttrFallbackOp();
  m.addNsListStatusFallbackOp();
  m.addNsListStatusFallbackOp();
  m.addFileletPool(50);
  m.setStsNum(3);
  m.setTotalDiskCap(1000);
  m.setUsedRocksDBCap(77);
  m.setSliceletReadBytesTimeTotalWindow(9);
}

TEST(NsMetricsSystem, OffExposesNothingAndIgnoresEveryUpdate) {
  YfsxNsMetricsSystem m;
  // The result is the switch state rather than an error code: false in gives false back.
  EXPECT_FALSE(m.initMetrics(false));
  EXPECT_FALSE(m.enableMetrics());
  feedEverything(m);
  EXPECT_EQ(m.nsGetAttrOpTotal().get().get_value(), 0);
  EXPECT_EQ(m.nsFileletOpTimeTotal().get().get_value(), 0);
  EXPECT_EQ(m.totalStsNodesNum().get().get_value(), 0);
  EXPECT_EQ(jsonDump(), "{}");
}

TEST(NsMetricsSystem, OnCountsOperationsAndSetsGauges) {
  YfsxNsMetricsSystem m;
  ASSERT_TRUE(m.initMetrics(true));
  EXPECT_TRUE(m.enableMetrics());
  feedEverything(m);
  // The counters are held by reference and read in the loop below, so the table must not outlive
  // m. The three timings 100, 200 and 300 give a count of 3 and a time of 600.
  struct Case {
    const char* name;
    const BvarAdder& counter;
    int64_t expected;
  } cases[] = {
      {"ns_get_attr_op_total", m.nsGetAttrOpTotal(), 3},
      {"ns_get_attr_time_total", m.nsGetAttrTimeTotal(), 600},
      {"ns_list_status_op_total", m.nsListStatusOpTotal(), 1},
      {"ns_list_status_time_total", m.nsListStatusTimeTotal(), 40},
      {"ns_get_attr_fallback_op_total", m.nsGetAttrFallbackOpTotal(), 1},
      {"ns_list_status_fallback_op_total", m.nsListStatusFallbackOpTotal(), 2},
      {"ns_filelet_op_count_total", m.nsFileletOpCountTotal(), 1},
      {"ns_filelet_op_time_total", m.nsFileletOpTimeTotal(), 50},
  };
  for (const Case& c : cases) EXPECT_EQ(c.counter.get().get_value(), c.expected) << c.name;
  // The dump shows what the variables hold, under their full names.
  const std::string dump = jsonDump();
  // Operation counters show a doubled "ns_ns_" because their own names already start with "ns_"
  // and the dump puts "yelvofsx_ns_" in front. Gauges such as total_disk_cap carry the prefix
  // once.
  struct Member {
    const char* name;
    int64_t value;
  } members[] = {
      {"yelvofsx_ns_ns_get_attr_op_total", 3},        {"yelvofsx_ns_ns_get_attr_time_total", 600},
      {"yelvofsx_ns_ns_filelet_op_time_total", 50},   {"yelvofsx_ns_total_stsnodes_num", 3},
      {"yelvofsx_ns_total_disk_cap", 1000},           {"yelvofsx_ns_total_used_rocksdb_cap", 77},
      {"yelvofsx_ns_slicelet_read_bytes_time_total_window", 9},
  };
  for (const Member& member : members) {
    EXPECT_TRUE(hasMember(dump, member.name, member.value)) << member.name << " in " << dump;
  }
}

TEST(NsMetricsSystem, MirrorGaugesShowTheSumOfEveryReport) {
  YfsxNsMetricsSystem m;
  ASSERT_TRUE(m.initMetrics(true));
  // Two reports, each followed by its own update, bring local read bytes to 5 and then 11.
  // Replacing instead of adding would give 6, and adding the first report again on the second
  // update would give 16.
  m.handleReportMetricsWithNSHeartBeatCall(std::make_shared<std::string>(
      "{\"yelvofsx_node_client_local_read_bytes\":5,"
      "\"yelvofsx_node_client_dist_list_dir_time\":7}"));
  m.updateReportMetrics();
  m.handleReportMetricsWithNSHeartBeatCall(
      std::make_shared<std::string>("{\"yelvofsx_node_client_local_read_bytes\":6}"));
  m.updateReportMetrics();
  EXPECT_EQ(m.localReadBytesTotal().get().get_value(), 11);
  // Not in the latest report: keeps the sum held for the name.
  EXPECT_EQ(m.distListDirTimeTotal().get().get_value(), 7);
  // Never reported.
  EXPECT_EQ(m.backendReadBytesTotal().get().get_value(), 0);
  // The window gauges are the timer's, not the report's.
  EXPECT_TRUE(hasMember(jsonDump(), "yelvofsx_ns_local_read_bytes_total_window", 0));
}

}  // namespace
