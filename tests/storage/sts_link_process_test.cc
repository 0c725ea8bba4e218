// The namespace link between the real programs on loopback: registration,
// the persisted storage id, metric reports carried by heartbeats up to the
// namespace's metrics, reconnection after a namespace restart; and the
// storage side's calls against the real namespace program while it is
// stopped for a while (nothing taken for a heartbeat is lost).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "cachestore/cache_store.h"
#include "cachestore/cache_store_conf.h"
#include "cachestore/cache_store_fixture.h"
#include "common/test_wait.h"
#include "metrics/http_get.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/holding_proxy.h"
#include "service/node.h"
#include "service/rpc_client.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_main.h"
#include "storage/sts_ns_client_service.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "storage/sts_test_util.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

constexpr const char* kIdLine = "Get storage ID from namespace: ";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(StsLinkProcessTest, RegistersReportsMetricsAndReconnectsAfterANamespaceRestart) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");  // cache partitions on
  p.setCommonKey("metric.report.on", "true");
  p.ns().setCommonKey("metric.report.on", "true");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  std::string log = p.ownLog();
  const size_t at = log.find(kIdLine);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string id = log.substr(at + strlen(kIdLine), log.find('\n', at) - at - strlen(kIdLine));
  ASSERT_FALSE(id.empty());
  EXPECT_NE(log.find("Sts service succesfully connected to namespace service"), std::string::npos);
  // Counted by the namespace as soon as it registered, not at the next
  // capacity scan a minute later.
  const std::string nsMetrics = httpGet(p.ns().port(), "/yelvo_metrics/json").body;
  EXPECT_NE(nsMetrics.find("\"yelvofsx_ns_total_stsnodes_num\":1"), std::string::npos) << nsMetrics;
  // Its cache partitions, new, take ids from a range the namespace hands out.
  EXPECT_NE(log.find("will ask for partition id"), std::string::npos) << log;
  EXPECT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();
  EXPECT_EQ(p.ownLog().find("storage partitions keep waiting"), std::string::npos);

  // A client connects (its id kept) and reports metrics with a heartbeat.
  YfsxClientletInfoProto client;
  client.setClientId(5);
  client.setOptions(YdoStrUtil::toPtr("{\"fs.secret.key\":\"hidden-value\"}"));
  YfsxStsConnectRequestProto connect;
  connect.setClientData(client.encode());
  StsReply connected = callStorage(p.port(), yelvofsxrpc::stsConnectRequestId, connect.encode());
  ASSERT_EQ(connected.code, 0);
  auto connectReply = YfsxStsConnectReplyProto::fromData(std::make_shared<std::string>(connected.record));
  ASSERT_TRUE(connectReply && connectReply->getNode());
  EXPECT_EQ(connectReply->getClientId(), 5);
  EXPECT_EQ(*connectReply->getNode()->getStorageId(), id);
  EXPECT_EQ(p.ownLog().find("hidden-value"), std::string::npos);

  YfsxStsHeartbeatRequestProto heartbeat;
  heartbeat.setClientId(5);
  heartbeat.setReportMetrics(YdoStrUtil::toPtr("{\"yelvofsx_node_client_local_read_bytes\":100}"));
  ASSERT_EQ(callStorage(p.port(), yelvofsxrpc::stsHeartbeatRequestId, heartbeat.encode()).code, 0);
  // The next storage heartbeat carries the increment to the namespace.
  std::string metrics;
  EXPECT_TRUE(waitFor(
      [&] {
        metrics = httpGet(p.ns().port(), "/yelvo_metrics/json").body;
        return metrics.find("local_read_bytes_total\":100") != std::string::npos;
      },
      30000, 200))
      << metrics;

  // Namespace restart: the failed heartbeat sends the storage service back
  // to connecting; it registers again under the same id.
  p.ns().signal(SIGTERM);
  EXPECT_EQ(p.ns().wait(), 16);
  ASSERT_TRUE(p.waitLog("Heartbeat reply error: errorCode")) << p.ownLog();
  p.ns().start();
  ASSERT_TRUE(p.ns().waitRunning()) << p.ns().err();
  ASSERT_TRUE(p.ns().waitLog("ns get report metrics from sts with")) << p.ownLog();
  log = p.ownLog();
  EXPECT_GE(count(log, "Sending connect request to namespace"), 2u);
  EXPECT_EQ(count(log, kIdLine), 1u) << log;

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_NE(p.log().find("Stopping storage timer service"), std::string::npos);
  EXPECT_EQ(storedId(dir, dir.sub("d1")), id);
  EXPECT_EQ(storedId(dir, dir.sub("d2")), id);
}

// The reply to the first registration comes later than the member
// time-out (a slow namespace, here a proxy holding it): the storage service
// sends the registration again to the next member, and the namespace gives
// it the id the first one got, retiring nothing.
TEST(StsLinkProcessTest, ARegistrationSentAgainAfterTheMemberTimeOutKeepsTheFirstId) {
  ScopedTempDir nsDir;
  LinkedNsProcess ns(nsDir);
  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();
  // Holds the first reply: the first call is the registration.
  yrpc::test::raw::HoldingProxy slow(ns.port(), 1, [](const auto&, const auto&) { return true; });
  ASSERT_GT(slow.port(0), 0);
  ScopedTempDir dir;
  StsProcess p(dir, "127.0.0.1:" + std::to_string(slow.port(0)) + "," + ns.address());
  p.setKey("storage.namespace.member.timeout.millisecond", "1000");
  p.start();
  ASSERT_TRUE(p.waitLog(kIdLine)) << p.ownLog();
  EXPECT_TRUE(slow.holding());
  slow.release();
  ASSERT_TRUE(p.waitRunning()) << p.ownLog();
  const std::string log = p.ownLog();
  EXPECT_EQ(count(log, kIdLine), 1u) << log;
  EXPECT_NE(log.find(std::string(kIdLine) + "0\n"), std::string::npos) << log;
  EXPECT_NE(ns.ownLog().find("Storage 0 at " + p.address() + " registers again within one run"),
            std::string::npos)
      << ns.ownLog();
  EXPECT_EQ(ns.ownLog().find(" is retired"), std::string::npos) << ns.ownLog();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_EQ(storedId(dir, dir.sub("d1")), "0");
}

// An unreachable namespace: start-up waits (retrying), a signal ends the
// wait and the process once the connect under way has ended.
TEST(StsLinkProcessTest, UnreachableNamespaceHoldsStartUpUntilASignal) {
  ScopedTempDir dir;
  StsProcess p(dir);
  testports::ClosedPort closed(freeLoopbackPort());
  ASSERT_TRUE(closed.ok());
  p.setKey("storage.namespace.rpc.address", "127.0.0.1:" + std::to_string(closed.port()));
  p.start();
  ASSERT_TRUE(p.waitLog("Connect to namespace error: ")) << p.ownLog();
  EXPECT_EQ(p.ownLog().find("Sts service successfully started"), std::string::npos);
  const auto begin = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

std::shared_ptr<YfsxCmdletResultProto> result(const std::string& address) {
  auto r = std::make_shared<YfsxCmdletResultProto>();
  r->setCmd(YfsxCmdletType_Cache);
  r->setNodeAddress(YdoStrUtil::toPtr(address));
  return r;
}

// The storage side in this process, linked to the real namespace program:
// connect and heartbeat are the service's own calls.
struct InProcessStorage {
  bool open(const ScopedTempDir& dir, LinkedNsProcess& ns) {
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    auto conf = minimalStorageConf(dir);
    conf["storage.namespace.rpc.address"] = ns.address();
    conf["storage.rpc.timeout.millisecond"] = "2000";
    bool ok = false;
    auto options = loadStsOptions(dir, conf, {}, &ok);
    if (!ok) {
      error = options->error;
      return false;
    }
    main->setYfsxStsOptions(options);
    node = std::make_shared<YfsxNode>();
    node->setTransferAddress(YdoStrUtil::toPtr("127.0.0.1"), 7100);
    main->setThis(node);
    auto client =
        std::make_shared<YfsxStsNamespaceRpcClientService>(main, YdoStrUtil::toPtr(ns.address()));
    client->getClient()->setPauseForTest([](int64_t) {});
    main->setNamespaceClient(client);
    context = std::make_shared<YfsxStsCallContext>(main);
    return true;
  }
  bool connect() {
    std::make_shared<YfsxSts2NsConnectCall>(context)->execute();
    return node->isConnected();
  }
  void heartbeat() {
    std::make_shared<YfsxSts2NsHeartbeatCall>(
        context, std::make_shared<YfsxSts2NsHeartbeatCall::MessageList>())
        ->execute();
  }

  std::string error;
  std::shared_ptr<YfsxStsMain> main;
  std::shared_ptr<YfsxNode> node;
  std::shared_ptr<YfsxStsCallContext> context;
};

// The storage side in this process, the namespace as the real program.
TEST(StsLinkProcessTest, NothingTakenForAHeartbeatIsLostWhileTheNamespaceIsDown) {
  ScopedTempDir dir;
  ScopedTempDir nsDir;
  LinkedNsProcess ns(nsDir);
  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();

  InProcessStorage sts;
  ASSERT_TRUE(sts.open(dir, ns)) << sts.error;
  ASSERT_TRUE(sts.connect());
  ASSERT_TRUE(sts.node->getStorageId());

  auto queues = sts.main->getDoneQueues();
  auto store = std::make_shared<YcsCacheStore>(std::make_shared<YcsCacheStoreConf>());
  sts.main->setCacheStore(store);
  queues->addDoneAsyncTask(result("a"));
  auto deleted = std::make_shared<YfsxBlockletsDeleteInfoProto>();
  deleted->setId(YdoStrUtil::toPtr("f-0"));
  deleted->setPartitionIds(YdoStrUtil::toPtr("1"));
  store->deleteDone(deleted);
  ns.signal(SIGTERM);
  EXPECT_EQ(ns.wait(), 16);
  sts.heartbeat();
  EXPECT_FALSE(sts.node->isConnected());
  EXPECT_FALSE(sts.connect());
  queues->addDoneAsyncTask(result("b"));
  EXPECT_EQ(queues->resultCount(), 2u);
  auto kept = store->getDeleteDone();
  ASSERT_EQ(kept->getBlocklets()->size(), 1u);
  store->requeueDeleteDone(kept);

  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();
  ASSERT_TRUE(sts.connect());
  sts.heartbeat();
  EXPECT_TRUE(sts.node->isConnected());
  EXPECT_EQ(queues->resultCount(), 0u);
  EXPECT_TRUE(store->getDeleteDone()->getBlocklets()->empty());
  ns.signal(SIGTERM);
  EXPECT_EQ(ns.wait(), 16);
  sts.main->setNamespaceClient(nullptr);
}

class StsDeleteRecordsProcessTest : public cstest::CacheStoreFixture {};

// A finished disk delete stays recorded with its partition until a
// heartbeat the namespace answered carried it: one that never reached the
// namespace leaves it to be reported after a restart.
TEST_F(StsDeleteRecordsProcessTest, RecordsGoOnlyWithADeliveredHeartbeat) {
  ScopedTempDir stsDir;
  ScopedTempDir nsDir;
  LinkedNsProcess ns(nsDir);
  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();
  InProcessStorage sts;
  ASSERT_TRUE(sts.open(stsDir, ns)) << sts.error;
  ASSERT_TRUE(sts.connect());
  auto store = openStore();
  sts.main->setCacheStore(store);
  auto reopen = [&] {
    store->stop();
    sts.main->setCacheStore(nullptr);
    store.reset();
    store = openStore();
    sts.main->setCacheStore(store);
  };
  // Taken and put back, as by a heartbeat that failed.
  auto queued = [&] {
    auto list = store->getDeleteDone();
    store->requeueDeleteDone(list);
    std::vector<std::string> out;
    for (const auto& r : *list->getBlocklets()) out.push_back(describe(r));
    return out;
  };
  const std::vector<std::string> expected{"filelet f 1 11"};
  ASSERT_EQ(writeAll(*store, {{"f-0", 4096}}), 11);
  store->asyncDeleteFilelet(S("f"), 11);
  ASSERT_TRUE(waitFor([&] { return !queued().empty(); }));

  ns.signal(SIGTERM);
  EXPECT_EQ(ns.wait(), 16);
  sts.heartbeat();
  EXPECT_FALSE(sts.node->isConnected());
  reopen();
  EXPECT_EQ(queued(), expected);

  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();
  ASSERT_TRUE(sts.connect());
  sts.heartbeat();
  EXPECT_TRUE(sts.node->isConnected());
  EXPECT_TRUE(queued().empty());
  reopen();
  EXPECT_TRUE(queued().empty());
  store->stop();
  ns.signal(SIGTERM);
  EXPECT_EQ(ns.wait(), 16);
  sts.main->setNamespaceClient(nullptr);
}

}  // namespace
