// The namespace RPC endpoint and the metrics service of the running program,
// over loopback.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "metrics/http_get.h"
#include "metrics/promtool.h"
#include "namespace/ns_process.h"
#include "rpc/raw_client.h"

namespace {

namespace raw = yrpc::test::raw;

// Starts the service program as a child process and checks over loopback what its one port answers
// to RPC and HTTP, how it exits and what it logs. The NsRpcProcess tests share one program that
// lives as long as the suite, so each must leave it serving; the NsRpcOwnProcess tests start their
// own, with keys set before start. Requests are built by envelope() and sent by rpc(). Method 3005
// is answered with 14001, which the tests use as proof that the endpoint still works.
constexpr const char* kService = "yelvofsxrpc.NamespaceService";
constexpr const char* kMethod = "namespaceRpcCall";

// Field 1 is the method and field 2 a fixed call id of 1. In protobuf encoding envelope(3005) is
// the five bytes 08 BD 17 10 01.
std::string envelope(int method) { return raw::IntField(1, method) + raw::IntField(2, 1); }

// Takes the next reply on the socket whatever its id, so no other request may be outstanding
// there; callers compare the correlation id themselves. A missing reply is recorded as a failure
// and gives a default Reply, so callers can go on reading fields.
raw::Reply rpc(raw::Socket& s, int64_t cid, const std::string& payload,
               const std::string& service = kService) {
  EXPECT_TRUE(s.Send(raw::RequestPacket(cid, service, kMethod, payload, "attachment")));
  auto r = s.ReadReply();
  EXPECT_TRUE(r.has_value());
  return r.value_or(raw::Reply{});
}

// Every metric the service exposes with metrics on; more may come.
const char* const kRequiredMetrics[] = {
    "total_stsnodes_num", "total_disk_cap", "total_mem_cap", "total_used_disk_cap",
    "total_used_mem_cap", "total_used_rocksdb_cap", "ns_get_attr_op_total", "ns_list_status_op_total",
    "ns_get_attr_time_total", "ns_list_status_time_total", "ns_get_attr_fallback_op_total",
    "ns_list_status_fallback_op_total", "ns_filelet_op_time_total", "ns_filelet_op_count_total",
    "local_read_bytes_total", "local_read_time_total", "local_readop_num_total", "remote_read_bytes_total",
    "remote_read_time_total", "remote_readop_num_total", "backend_read_bytes_total", "backend_read_time_total",
    "backend_readop_num_total", "slicelet_read_bytes_total", "slicelet_read_time_total",
    "slicelet_readop_num_total", "dist_get_attr_op_num_total", "dist_get_attr_time_total",
    "dist_list_dir_op_num_total", "dist_list_dir_time_total", "local_read_bytes_total_window",
    "backend_read_bytes_total_window", "remote_read_bytes_total_window", "slicelet_read_bytes_total_window",
    "local_read_bytes_time_total_window", "backend_read_bytes_time_total_window",
    "remote_read_bytes_time_total_window", "slicelet_read_bytes_time_total_window",
};

// One running program with metrics on, shared by the tests of the suite.
class NsRpcProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new NsTempDir();
    process_ = new NsProcess(*dir_);
    process_->setCommonKey("metric.report.on", "true");
    process_->start();
    // Kept rather than asserted here, so that SetUp() can fail each test with the program's error
    // output.
    running_ = process_->waitRunning();
  }
  static void TearDownTestSuite() {
    process_->signal(SIGTERM);
    // Waiting first means the program has ended, and its error output is complete, before err() is
    // compared as a whole. Extra output caused by a test of the suite therefore fails here.
    EXPECT_EQ(process_->wait(), 16);
    // Nothing the clients sent reached standard error.
    EXPECT_EQ(process_->err(), "YfsxMainBase exit with 16");
    // The process goes before the directory it was built from, as its metadata lies in there.
    delete process_;
    delete dir_;
    process_ = nullptr;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp() makes gtest skip the test body, so no test talks to a program that
  // did not come up.
  void SetUp() override { ASSERT_TRUE(running_) << process_->err(); }

  static int port() { return process_->port(); }

  // Static because gtest makes a new fixture object for each test; only statics carry the program
  // from one test to the next.
  static inline NsTempDir* dir_ = nullptr;
  static inline NsProcess* process_ = nullptr;
  static inline bool running_ = false;
};

// The requests share one socket, so each right answer also shows that the error before it did not
// close the connection.
TEST_F(NsRpcProcess, ErrorCodesOfTheEndpoint) {
  raw::Socket s(port());
  ASSERT_TRUE(s.connected());
  // A method whose call is not served answers 14001; both service names.
  for (const char* service : {kService, "NamespaceService"}) {
    // 3005 gets through the parsing of the envelope, unlike 999 below, which already fails there
    // with 1003.
    raw::Reply r = rpc(s, 77, envelope(3005), service);
    EXPECT_EQ(r.correlation_id, 77);
    EXPECT_EQ(r.error_code, 14001);
    EXPECT_EQ(r.error_text, "n4c RPC request error with incorrect method type");
    EXPECT_TRUE(r.attachment.empty());
  }
  struct Case {
    const char* what;
    std::string service, payload;
    int code;
  } cases[] = {
      {"unknown service", "NoSuchService", envelope(3005), 1001},
      {"unparsable envelope", kService, "\x08\xff\xff\xff\xff\x0f garbage", 1003},
      {"not a method code", kService, raw::IntField(1, 999), 1003},
      // The parser complains into the log only.
      {"required method missing", kService, raw::IntField(2, 1), 1003},
  };
  // Goes on from the 77 used above, with a new id for each case, so a late reply to an earlier
  // request cannot pass for the current one.
  int64_t cid = 78;
  for (const Case& c : cases) {
    raw::Reply r = rpc(s, cid, c.payload, c.service);
    EXPECT_EQ(r.correlation_id, cid) << c.what;
    EXPECT_EQ(r.error_code, c.code) << c.what;
    ++cid;
  }
}

// The header announces 314572800 bytes but only the meta and 64 KiB follow. A server that waited
// for the whole body would keep the connection open, so the refusal has to rest on the announced
// size.
TEST_F(NsRpcProcess, OversizeBodyIsRefusedBeforeItIsRead) {
  // A 300 MiB body: its connection is closed; others are served on.
  raw::Socket big(port());
  ASSERT_TRUE(big.connected());
  // The baidu_std meta built by hand: field 1 holds the request part with service and method name,
  // field 4 the correlation id.
  std::string meta = raw::BytesField(1, raw::BytesField(1, kService) + raw::BytesField(2, kMethod)) +
                     raw::IntField(4, 1);
  // The twelve header bytes are the magic, the body size and the meta size; in baidu_std the body
  // size includes the meta.
  std::string head = "PRPC" + raw::U32(300u * 1024 * 1024) + raw::U32(static_cast<uint32_t>(meta.size()));
  // The result is not checked, because the server may close the connection while these bytes are
  // still being sent.
  big.Send(head + meta + std::string(64 * 1024, 'x'));
  EXPECT_TRUE(big.WaitClosed());
  raw::Socket s(port());
  EXPECT_EQ(rpc(s, 1, envelope(3005)).error_code, 14001);
}

TEST_F(NsRpcProcess, ConcurrentClientsEachOnTheirOwnConnection) {
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c) {
    // The client number is captured by value, since the loop changes it while the threads run; the
    // counter is shared by reference and outlives them through the joins below.
    clients.emplace_back([&, c] {
      raw::Socket s(port());
      if (!s.connected()) return;
      for (int i = 0; i < 20; ++i) {
        // Ids differ between clients because i stays below 1000: client 3 sends 3000 to 3019. A
        // reply delivered to the wrong connection would not match and would not be counted.
        int64_t cid = c * 1000 + i;
        if (!s.Send(raw::RequestPacket(cid, kService, kMethod, envelope(3005), "a"))) return;
        auto r = s.ReadReply();
        if (r && r->correlation_id == cid && r->error_code == 14001) ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  // Clients that fail just return, so any failure shows up here as a count below 640.
  EXPECT_EQ(answered.load(), 32 * 20);
}

TEST_F(NsRpcProcess, JsonMetricsOnTheSamePort) {
  HttpGetResult json = httpGet(port(), "/yelvo_metrics/json");
  EXPECT_EQ(json.status, 200);
  EXPECT_NE(json.head.find("Content-Type: application/json"), std::string::npos) << json.head;
  // One line without spaces, members in name order.
  EXPECT_EQ(json.body.find('\n'), std::string::npos);
  EXPECT_EQ(json.body.find(' '), std::string::npos);
  // With position 0, rfind can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(json.body.rfind("{\"yelvofsx_ns_backend_read_bytes_time_total_window\":0,", 0), 0u)
      << json.body;
  // The empty string sorts before every name, so the first comparison passes. The comparison is
  // strict, so a name that appears twice fails as well.
  std::string last;
  for (size_t at = json.body.find("\"yelvofsx_ns_"); at != std::string::npos;
       at = json.body.find("\"yelvofsx_ns_", at + 1)) {
    // Here at is the position of the opening quote. With at = 1 and the closing quote at 15, the
    // length is 15 - 1 - 1 = 13, the name without its quotes.
    std::string name = json.body.substr(at + 1, json.body.find('"', at + 1) - at - 1);
    EXPECT_LT(last, name);
    last = name;
  }
  for (const char* name : kRequiredMetrics) {
    // The closing quote is part of the search, so local_read_bytes_total is not found inside
    // local_read_bytes_total_window.
    EXPECT_NE(json.body.find("\"yelvofsx_ns_" + std::string(name) + "\":0"), std::string::npos)
        << name << " in " << json.body;
  }
}

TEST_F(NsRpcProcess, PrometheusMetricsPassPromtool) {
  HttpGetResult prom = httpGet(port(), "/yelvo_metrics/prometheus");
  EXPECT_EQ(prom.status, 200);
  EXPECT_NE(prom.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << prom.head;
  EXPECT_EQ(prom.body.rfind("# HELP yelvofsx_ns_backend_read_bytes_time_total_window Time clients spent "
                            "reading from the under-storage in the last window, microseconds\n"
                            "# TYPE yelvofsx_ns_backend_read_bytes_time_total_window gauge\n"
                            "yelvofsx_ns_backend_read_bytes_time_total_window 0\n",
                            0),
            0u)
      << prom.body;
  for (const char* name : kRequiredMetrics) {
    // The newline in front ties the match to a sample line rather than a HELP or TYPE line, and
    // the space after the name keeps longer names from matching.
    EXPECT_NE(prom.body.find("\nyelvofsx_ns_" + std::string(name) + " 0\n"), std::string::npos) << name;
  }
  // Cumulative counts are counters, under the names they have.
  for (const char* name : {"ns_get_attr_op_total", "local_read_bytes_total", "dist_get_attr_op_num_total"}) {
    EXPECT_NE(prom.body.find("# TYPE yelvofsx_ns_" + std::string(name) + " counter\n"), std::string::npos)
        << name;
  }
  // A gauge although its name contains total: the type does not follow from the name.
  EXPECT_NE(prom.body.find("# TYPE yelvofsx_ns_total_stsnodes_num gauge\n"), std::string::npos);
  // Skipping leaves the test at this point, so the checks above run with or without promtool.
  if (!promtool::available()) GTEST_SKIP() << "promtool is not installed";
  std::string output;
  const int status = promtool::checkMetrics(prom.body, &output);
  // It parses, every metric has help and a fitting type; what remains are
  // the lints of the names the services keep.
  EXPECT_TRUE(status == 0 || status == 3) << status << output;
  // Status 3 is accepted above only together with this: once the lints of the fixed names are
  // taken out, nothing may remain.
  EXPECT_EQ(promtool::problemsBesidesFixedNames(output), "") << output;
}

TEST_F(NsRpcProcess, UnknownHttpPathsAre404) {
  EXPECT_EQ(httpGet(port(), "/yelvo_metrics/absent").status, 404);
  EXPECT_EQ(httpGet(port(), "/no/such/path").status, 404);
  // The Raft page of a single-node metadata store.
  EXPECT_EQ(httpGet(port(), "/yelvo_raft/status").status, 404);
}

// A program of its own: what it logs from start to stop.
TEST(NsRpcOwnProcess, StartAndStopOfTheEndpointAreLogged) {
  NsTempDir dir;
  NsProcess p(dir);
  p.setCommonKey("metric.report.on", "true");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  const int port = p.port();
  {
    // The inner scope closes this connection before the program is told to stop.
    raw::Socket s(port);
    EXPECT_EQ(rpc(s, 1, raw::IntField(2, 1)).error_code, 1003);  // the required method missing
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  // Read after the program has ended, so that the lines written while stopping are in it.
  std::string log = p.log();
  EXPECT_NE(log.find("NameSpace Service Metrics System Trun On"), std::string::npos);
  EXPECT_NE(log.find("request user names are not verified"), std::string::npos);
  // Start and stop of the endpoint, in this order.
  const std::string address = "0.0.0.0:" + std::to_string(port);
  // The search is case-sensitive, so this does not match inside "Finish start RPC Server at". The
  // newline ends the port number, so a longer number with the same first digits does not match.
  const size_t start = log.find("Start RPC Server at " + address + "\n");
  const size_t started = log.find("Finish start RPC Server at " + address + "\n");
  const size_t stop = log.find("server stop\n");
  // These must come before the order checks: npos is the largest size_t, so a missing stop line
  // would otherwise pass as coming last.
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_LT(start, started);
  EXPECT_LT(started, stop);
  // The parser's complaint goes to the log, not to standard error.
  EXPECT_EQ(p.err(), "YfsxMainBase exit with 16");
  EXPECT_NE(log.find("libprotobuf"), std::string::npos);
  EXPECT_NE(log.find("missing required fields: method"), std::string::npos) << log;
}

TEST(NsRpcOwnProcess, MetricsOffGivesEmptyDumps) {
  NsTempDir dir;
  NsProcess p(dir);
  // The value is in capitals on purpose of the check below: it too has to turn metrics off.
  p.setCommonKey("metric.report.on", "FALSE");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  // With metrics off the pages are still served: JSON stays a valid empty object, and the
  // Prometheus page is an empty body with status 200, not a 404.
  EXPECT_EQ(httpGet(p.port(), "/yelvo_metrics/json").body, "{}");
  HttpGetResult prom = httpGet(p.port(), "/yelvo_metrics/prometheus");
  EXPECT_EQ(prom.status, 200);
  EXPECT_EQ(prom.body, "");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_NE(p.log().find("NameSpace Service Metrics System Turn Off"), std::string::npos);
}

TEST(NsRpcOwnProcess, PortInUseEndsStartUpWith13) {
  NsTempDir dir;
  NsProcess first(dir);
  first.start();
  ASSERT_TRUE(first.waitRunning()) << first.err();
  // A directory of its own leaves the port as the only thing the two programs share.
  NsTempDir dir2;
  NsProcess second(dir2);
  // Replaces the port written by the constructor. second.port() still returns the old one, so it
  // must not be used to reach anything here.
  second.setKey("namespace.rpc.port", std::to_string(first.port()));
  // No signal is sent: the program has to end by itself.
  EXPECT_EQ(second.run(), 13);
  EXPECT_NE(second.log().find("Failed to start namespace metrics server RPC server"), std::string::npos)
      << second.log();
  EXPECT_EQ(second.log().find("Finish start RPC Server at"), std::string::npos);
  EXPECT_NE(second.err().find("YfsxMainBase exit with 13"), std::string::npos);
  // The reason is on the terminal too.
  EXPECT_NE(second.err().find("Start-up failed; warnings and errors logged"), std::string::npos)
      << second.err();
  // The first one serves on.
  raw::Socket s(first.port());
  EXPECT_EQ(rpc(s, 1, envelope(3005)).error_code, 14001);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 16);
}

TEST(NsRpcOwnProcess, IncompleteRequestsAndConnectionsOverTheCapAreClosed) {
  NsTempDir dir;
  NsProcess p(dir);
  p.setKey("namespace.rpc.request.read.timeout.millisecond", "300");
  // Just enough for a and b below, so one more connection goes over the cap.
  p.setKey("namespace.rpc.max.connections", "2");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  raw::Socket held(p.port());
  // The length is given because the string contains zero bytes; without it only "PRPC" would be
  // sent. Eight of the twelve header bytes arrive, so the meta size is missing.
  ASSERT_TRUE(held.Send(std::string("PRPC\0\0\0\x20", 8)));  // a header cut short
  // The close must be seen before a and b connect, or this connection could still take up one of
  // the two places.
  EXPECT_TRUE(held.WaitClosed(10000));
  raw::Socket a(p.port());
  raw::Socket b(p.port());
  // A full round trip on both sockets proves that the server has accepted them; a bare connect can
  // succeed while the connection still waits in the listen queue.
  EXPECT_EQ(rpc(a, 1, envelope(3005)).error_code, 14001);
  EXPECT_EQ(rpc(b, 2, envelope(3005)).error_code, 14001);
  raw::Socket extra(p.port());
  EXPECT_TRUE(extra.WaitClosed(10000));
  // Refusing the third connection must not disturb the two already held.
  EXPECT_EQ(rpc(a, 3, envelope(3005)).error_code, 14001);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_NE(p.log().find("request not completed within 300 ms"), std::string::npos);
  // Ties the close of the third connection to the cap rather than to the read timeout.
  EXPECT_NE(p.log().find("(max_connections)"), std::string::npos);
}

}  // namespace
