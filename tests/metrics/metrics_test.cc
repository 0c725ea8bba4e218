#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/http_get.h"
#include "metrics/promtool.h"
#include "common/test_strings.h"
#include "metrics/bvar_variables.h"
#include "metrics/metrics_dumper.h"
#include "metrics/metrics_service.h"
#include "metrics/metrics_system.h"
#include "rpc/server.h"
#include "rpc/vars/status.h"

namespace {

// The base registry with nothing of its own.
class TestMetricsSystem : public YfsxMetricsSystem {
 public:
  bool initMetrics(bool enable) override {
    enable_ = enable;
    return enable;
  }
  YdoStringPtr reportMetrics() override { return nullptr; }
};

int64_t valueOr(const YfsxMetricsSystem::MetricsMapCopy& m, const std::string& k, int64_t def) {
  auto it = m.find(k);
  return it == m.end() ? def : it->second;
}

std::string jsonDump() {
  yrpc::IOBuf buf;
  EXPECT_EQ(YfsxMetricsUtil::dumpJsonMetricsToIOBuf(&buf), 0);
  return buf.to_string();
}

std::string prometheusDump() {
  yrpc::IOBuf buf;
  EXPECT_EQ(YfsxMetricsUtil::dumpPrometheusMetricsToIOBuf(&buf), 0);
  return buf.to_string();
}

TEST(MetricsNames, FullNamesFollowTheUnderscoreRule) {
  struct Case {
    const char* prefix;
    const char* name;
    const char* full;
  } cases[] = {
      {"yelvofsx_ns", "dist_getAttrOpNum_total", "yelvofsx_ns_dist_get_attr_op_num_total"},
      {"yelvofsx_ns", "total_stsnodes_num", "yelvofsx_ns_total_stsnodes_num"},
      {"yelvofsx_ns_", "x", "yelvofsx_ns_x"},
      {"yelvofsx_t", "HTTPRead", "yelvofsx_t_httpread"},
      {"yelvofsx_t", "read-Bytes.v2", "yelvofsx_t_read_bytes_v2"},
      {"yelvofsx_t", "_Under", "yelvofsx_t_under"},
  };
  for (const Case& c : cases) {
    BvarStatus gauge;
    ASSERT_EQ(gauge.expose_as(c.prefix, c.name), 0) << c.name;
    EXPECT_EQ(gauge.get().name(), c.full) << c.prefix << " + " << c.name;
  }
}

TEST(MetricsNames, SecondVariableUnderATakenNameIsNotDumped) {
  BvarStatus first;
  BvarStatus second;
  ASSERT_EQ(first.expose_as("yelvofsx_dup", "gauge"), 0);
  EXPECT_EQ(second.expose_as("yelvofsx_dup", "gauge"), -1);
  first.set_value(1);
  second.set_value(2);
  EXPECT_EQ(second.get().get_value(), 2);  // still counts
  EXPECT_EQ(jsonDump(), "{\"yelvofsx_dup_gauge\":1}");
}

TEST(MetricsVariables, AdderAndGaugeFromManyThreads) {
  BvarAdder adder;
  BvarStatus gauge;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        adder << 2;
        adder << -1;
        gauge.set_value(t);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(adder.get().get_value(), 16000);
  EXPECT_GE(gauge.get().get_value(), 0);
  EXPECT_LT(gauge.get().get_value(), 16);
  adder.reset();
  EXPECT_EQ(adder.get().get_value(), 0);
}

TEST(MetricsReceiver, NamespaceFormSumsIntoBothMaps) {
  TestMetricsSystem m;
  YfsxMetricsSystem::MetricsMapCopy last, delta;
  EXPECT_TRUE(m.handleReportMetricsWithNSHeartBeatCall(S("{\"a\":5}")));
  EXPECT_TRUE(m.handleReportMetricsWithNSHeartBeatCall(S("{\"a\":3,\"b\":-2}")));
  m.getLastReportedMetrics(last);
  m.getLastReportedMetricsDelta(delta);
  EXPECT_EQ(valueOr(last, "a", -1), 8);
  EXPECT_EQ(valueOr(delta, "a", -1), 8);
  EXPECT_EQ(valueOr(last, "b", 0), -2);

  m.clearLastReportedMetricsDelta();
  m.handleReportMetricsWithNSHeartBeatCall(S("{\"a\":1}"));
  m.getLastReportedMetrics(last);
  m.getLastReportedMetricsDelta(delta);
  EXPECT_EQ(valueOr(last, "a", -1), 9);
  EXPECT_EQ(valueOr(delta, "a", -1), 1);
  EXPECT_FALSE(delta.count("b"));
}

TEST(MetricsReceiver, StorageFormOnlyTouchesTheDeltaMap) {
  TestMetricsSystem m;
  m.handleReportMetricsWithSTSHeartBeatCall(S("{\"a\":4}"));
  m.handleReportMetricsWithSTSHeartBeatCall(S("{\"a\":4}"));
  YfsxMetricsSystem::MetricsMapCopy last, delta;
  m.getLastReportedMetrics(last);
  m.getLastReportedMetricsDelta(delta);
  EXPECT_TRUE(last.empty());
  EXPECT_EQ(valueOr(delta, "a", -1), 8);
}

TEST(MetricsReceiver, ReportsFromPeersThatAreNotObjectsOfIntegersAreSkipped) {
  TestMetricsSystem m;
  m.handleReportMetricsWithNSHeartBeatCall(S("{\"a\":1}"));
  // None of these may end the process or change what is held, except the
  // integer members of an object.
  const char* reports[] = {
      "",     "not json", "{\"a\":", "[1,2,3]", "42", "\"text\"",
      "null", "{}",
      "{\"a\":\"5\",\"b\":1.5,\"c\":true,\"d\":null,\"e\":{\"x\":1},\"f\":[1],"
      "\"g\":18446744073709551615,\"h\":2}",
  };
  for (const char* r : reports) {
    EXPECT_TRUE(m.handleReportMetricsWithNSHeartBeatCall(S(r))) << r;
  }
  EXPECT_TRUE(m.handleReportMetricsWithNSHeartBeatCall(nullptr));
  YfsxMetricsSystem::MetricsMapCopy last;
  m.getLastReportedMetrics(last);
  EXPECT_EQ(last.size(), 2u);
  EXPECT_EQ(valueOr(last, "a", -1), 1);
  EXPECT_EQ(valueOr(last, "h", -1), 2);
}

TEST(MetricsReceiver, ConcurrentReportsLoseNoIncrement) {
  TestMetricsSystem m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        m.handleReportMetricsWithNSHeartBeatCall(S("{\"a\":1,\"b\":2}"));
      }
    });
  }
  for (auto& t : threads) t.join();
  YfsxMetricsSystem::MetricsMapCopy last, delta;
  m.getLastReportedMetrics(last);
  m.getLastReportedMetricsDelta(delta);
  EXPECT_EQ(valueOr(last, "a", 0), 4000);
  EXPECT_EQ(valueOr(delta, "b", 0), 8000);
}

TEST(MetricsSender, ReportsIncrementsSinceTheLastSuccessfulHeartbeat) {
  TestMetricsSystem m;
  BvarAdder reads;
  BvarStatus zero;
  yrpc::vars::Status<std::string> text("yelvofsx_node_text", "abc");
  ASSERT_EQ(reads.expose_as("yelvofsx_node", "test_reads"), 0);
  ASSERT_EQ(zero.expose_as("yelvofsx_node", "test_zero"), 0);

  reads << 10;
  EXPECT_EQ(*m.reportJsonIncrementMetricsDuringHeartBeatCall(), "{\"yelvofsx_node_test_reads\":10}");
  m.updateLastReportMetricsMapAfterSuccessHeartBeatToNsOperation();
  // Unchanged: left out.
  EXPECT_EQ(*m.reportJsonIncrementMetricsDuringHeartBeatCall(), "{}");
  reads << 5;
  EXPECT_EQ(*m.reportJsonIncrementMetricsDuringHeartBeatCall(), "{\"yelvofsx_node_test_reads\":5}");
  // That heartbeat failed: the next report measures from 10 again.
  reads << 1;
  EXPECT_EQ(*m.reportJsonIncrementMetricsDuringHeartBeatCall(), "{\"yelvofsx_node_test_reads\":6}");
  m.updateLastReportMetricsMapAfterSuccessHeartBeatToNsOperation();
  YfsxMetricsSystem::MetricsMapCopy last;
  m.getLastReportedMetrics(last);
  EXPECT_EQ(valueOr(last, "yelvofsx_node_test_reads", -1), 16);
  EXPECT_EQ(*m.reportJsonIncrementMetricsDuringHeartBeatCall(), "{}");
}

TEST(MetricsDump, ValueTextIsReadAsItsLeadingNumber) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"42", 42}, {"-7", -7}, {"+3", 3},  {"12abc", 12}, {"abc", 0},
               {"", 0},    {"1.9", 1}, {"\"5\"", 0}, {" 5", 0},    {"99999999999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(yfsxMetricValueOf(c.text), c.value) << c.text;
}

TEST(MetricsDump, JsonAndPrometheusCoverYelvofsxNamesInByteOrder) {
  BvarStatus total, window, sum;
  BvarAdder count;
  yrpc::vars::Status<std::string> text("yelvofsx_dump_text", "hello");
  yrpc::vars::Status<int64_t> other("yfsx_dump_other", 9);
  ASSERT_EQ(total.expose_as("yelvofsx_dump", "read_bytes_total", "Bytes read", YfsxMetricType::kCounter), 0);
  ASSERT_EQ(window.expose_as("yelvofsx_dump", "read_bytes_time_total_window"), 0);
  ASSERT_EQ(count.expose_as("yelvofsx_dump", "count", "Calls\\with a \nline end"), 0);
  ASSERT_EQ(sum.expose_as("yelvofsx_dump", "read_sum", "Sum", YfsxMetricType::kCounter), 0);
  total.set_value(3);
  window.set_value(-4);
  count << 7;
  sum.set_value(1);

  EXPECT_EQ(jsonDump(),
            "{\"yelvofsx_dump_count\":7,\"yelvofsx_dump_read_bytes_time_total_window\":-4,"
            "\"yelvofsx_dump_read_bytes_total\":3,\"yelvofsx_dump_read_sum\":1}");
  // Counters (adders, and statuses described as counters) carry "_total"
  // in the exposition; the help text is escaped; an undescribed variable
  // gets its name in words.
  const std::string prom = prometheusDump();
  EXPECT_EQ(prom,
            "# HELP yelvofsx_dump_count_total Calls\\\\with a \\nline end\n"
            "# TYPE yelvofsx_dump_count_total counter\nyelvofsx_dump_count_total 7\n"
            "# HELP yelvofsx_dump_read_bytes_time_total_window yelvofsx dump read bytes time total window\n"
            "# TYPE yelvofsx_dump_read_bytes_time_total_window gauge\n"
            "yelvofsx_dump_read_bytes_time_total_window -4\n"
            "# HELP yelvofsx_dump_read_bytes_total Bytes read\n# TYPE yelvofsx_dump_read_bytes_total counter\n"
            "yelvofsx_dump_read_bytes_total 3\n"
            "# HELP yelvofsx_dump_read_sum_total Sum\n# TYPE yelvofsx_dump_read_sum_total counter\n"
            "yelvofsx_dump_read_sum_total 1\n");
  if (!promtool::available()) GTEST_SKIP() << "promtool is not installed";
  std::string output;
  EXPECT_EQ(promtool::checkMetrics(prom, &output), 0) << output;
}

TEST(MetricsDump, NothingExposedGivesAnEmptyObjectAndAnEmptyBody) {
  EXPECT_EQ(jsonDump(), "{}");
  EXPECT_EQ(prometheusDump(), "");
}

TEST(MetricsService, ServesBothDumpsOverHttp) {
  BvarStatus gauge;
  ASSERT_EQ(gauge.expose_as("yelvofsx_http", "nodes"), 0);
  gauge.set_value(3);
  yrpc::Server server;
  ASSERT_EQ(server.AddService(new YfsxMetricsService(), yrpc::SERVER_OWNS_SERVICE), 0);
  yrpc::ServerOptions options;
  ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
  const int port = server.listen_address().port;

  HttpGetResult json = httpGet(port, "/yelvo_metrics/json");
  EXPECT_EQ(json.status, 200);
  EXPECT_NE(json.head.find("Content-Type: application/json"), std::string::npos) << json.head;
  EXPECT_EQ(json.body, "{\"yelvofsx_http_nodes\":3}");

  HttpGetResult prom = httpGet(port, "/yelvo_metrics/prometheus");
  EXPECT_EQ(prom.status, 200);
  EXPECT_NE(prom.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << prom.head;
  EXPECT_EQ(prom.body,
            "# HELP yelvofsx_http_nodes yelvofsx http nodes\n# TYPE yelvofsx_http_nodes gauge\n"
            "yelvofsx_http_nodes 3\n");

  EXPECT_EQ(httpGet(port, "/yelvo_metrics/absent").status, 404);
  server.Stop(0);
  server.Join();
}

}  // namespace
