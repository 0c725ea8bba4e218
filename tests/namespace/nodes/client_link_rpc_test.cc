// Client (1003, 1004) and manager (1008, 1009) calls and the two summaries
// (1010, 1012) through the namespace RPC endpoint.
#include <gtest/gtest.h>

#include "namespace/manager.h"
#include "namespace/mount/details/mount_store.h"
#include "namespace/mount/mount_service.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/ns_metrics_system.h"
#include "wire/yfsx_summary_proto.h"

namespace {

using namespace nodes_test;

// Sends encoded client, manager and summary requests through the namespace RPC endpoint and checks
// the decoded replies. The helpers here build each request with a header and pass it to link_,
// while the tests prepare or inspect the service's own state through root_. Nodes are registered
// by connecting them over the same link, and their figures then show up in the replies. Tests that
// need other settings call stop() and then start() with the configuration text, because the
// fixture already has a service running when a test begins.
class ClientLinkRpcTest : public NsLinkRpcTest {
 protected:
  // With withClient false the request goes out without any client data, which the service must
  // still answer. The client id 42 is the one the heartbeats use too.
  raw::Reply clientConnect(const char* user, bool withClient = true) {
    YfsxCltConnectRequestProto r;
    r.setRequestHeaderData(header(user));
    if (withClient) {
      YfsxClientletInfoProto client;
      client.setClientId(42);
      r.setClientData(client.encode());
    }
    return link_->call(1003, r.encode());
  }
  // The pointer decides whether a report is sent: null leaves the field out, while an empty string
  // is sent as a report that is present but empty.
  raw::Reply clientHeartbeat(const char* user, int64_t mountVersion, const char* report = nullptr) {
    YfsxCltHeartbeatRequestProto r;
    r.setRequestHeaderData(header(user));
    r.setClientId(42);
    r.setMountPointsVersion(mountVersion);
    if (report) r.setReportMetrics(P(report));
    return link_->call(1004, r.encode());
  }
  // Method 1008 builds a connect request and any other number a heartbeat. With decodable false
  // only the manager data inside is spoiled and the request around it stays well formed, so the
  // failure comes from parsing that data.
  raw::Reply manager(int method, const char* host, bool decodable = true) {
    YfsxManager m;
    // The port is the same for every manager, so the host alone tells two of them apart.
    m.setTransferAddress(P(host), 7000);
    YdoStringPtr data = decodable ? m.toManagerletInfoFbString() : P("garbage");
    if (method == 1008) {
      YfsxMgConnectRequestProto r;
      r.setRequestHeaderData(header());
      r.setManagerData(data);
      return link_->call(method, r.encode());
    }
    YfsxMgHeartbeatRequestProto r;
    r.setRequestHeaderData(header());
    r.setManagerData(data);
    return link_->call(method, r.encode());
  }
  std::shared_ptr<YfsxNssReportSummaryReplyProto> report() {
    YfsxNssReportSummaryRequestProto r;
    r.setRequestHeaderData(header());
    return decodeReply<YfsxNssReportSummaryReplyProto>(link_->call(1010, r.encode()));
  }
  std::shared_ptr<YfsxNssMetricsSummaryReplyProto> metricsSummary() {
    YfsxNssMetricsSummaryRequestProto r;
    r.setRequestHeaderData(header());
    return decodeReply<YfsxNssMetricsSummaryReplyProto>(link_->call(1012, r.encode()));
  }
};

// Follows one client from an empty mount table to a table with credentials, and then checks when a
// heartbeat carries the table again.
TEST_F(ClientLinkRpcTest, ClientsGetNodesAndMountsWithKeyIdsNeverSecrets) {
  // An empty mount table still travels, with its version.
  auto empty = decodeReply<YfsxCltConnectReplyProto>(clientConnect("bob", false));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->getMountPoints());
  EXPECT_EQ(empty->getMountPoints()->getVersion(), root_->getMountService()->getVersion());
  // A missing list and an empty list are both accepted as "no mounts".
  EXPECT_FALSE(empty->getMountPoints()->getMessages() && !empty->getMountPoints()->getMessages()->empty());
  ASSERT_TRUE(empty->getP2pConfiguration());
  EXPECT_FALSE(empty->getP2pConfiguration()->getEnabled());
  EXPECT_FALSE(empty->getConfigurationData());

  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6101)), "0");
  // The last argument gives this node a disk capacity of 0. It registers and gets an id like the
  // first, but must be left out of the node list handed to clients.
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6102, 0)), "5");
  YfsxMountPoint point(P("/cred"), P("s3://bucket"));
  point.setAccessKey(P("AKID"));
  point.setAccessSecret(P("secret"));
  ASSERT_TRUE(root_->getMountService()->store()->addMountPoint(point));
  // Two different users must get the same answer, so being "hadoop" does not bring the secret
  // along either.
  for (const char* user : {"bob", "hadoop"}) {
    SCOPED_TRACE(user);
    auto reply = decodeReply<YfsxCltConnectReplyProto>(clientConnect(user));
    ASSERT_TRUE(reply);
    // Only nodes with a disk cache.
    ASSERT_TRUE(reply->getStorageNodes());
    ASSERT_EQ(reply->getStorageNodes()->size(), 1u);
    EXPECT_EQ(*reply->getStorageNodes()->at(0), "127.0.0.1:6101");
    auto mounts = reply->getMountPoints();
    ASSERT_TRUE(mounts && mounts->getMessages());
    ASSERT_EQ(mounts->getMessages()->size(), 1u);
    auto entry = mounts->getMessages()->at(0);
    EXPECT_EQ(*entry->getUnderPath(), "s3://bucket");
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(entry->getAccessKey())), "AKID");
    // The secret must be absent, not merely empty. The key id above does travel.
    EXPECT_EQ(entry->getAccessSecret(), nullptr);
  }

  // Taken after the mount was added. A client that reports this version is up to date and gets no
  // mount data, while version - 1 stands for a client that has fallen behind and gets the table
  // again.
  const int64_t version = root_->getMountService()->getVersion();
  auto same = decodeReply<YfsxCltHeartbeatReplyProto>(clientHeartbeat("bob", version));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->getMountPointsData());
  EXPECT_TRUE(same->getP2pConfiguration());
  ASSERT_TRUE(same->getStorageNodes());
  EXPECT_EQ(same->getStorageNodes()->size(), 1u);
  auto moved = decodeReply<YfsxCltHeartbeatReplyProto>(clientHeartbeat("bob", version - 1));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->getMountPoints());
}

// Peer-to-peer is off by default. Tracker threads alone do not turn it on if the maximum number is
// 0, as in the second case; with that maximum left unset, as in the third, it is on.
TEST_F(ClientLinkRpcTest, PeerToPeerSettings) {
  struct Case {
    const char* common;
    bool enabled;
    size_t prefixes;
  } cases[] = {
      {"", false, 0},
      {"yelvofsx.p2p.tracker.thread.number = 4\nyelvofsx.p2p.tracker.max.number = 0\n", false, 0},
      {"yelvofsx.p2p.tracker.thread.number = 4\nyelvofsx.p2p.file.prefix = /a,/b\n", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.common);
    stop();
    start(c.common);
    auto reply = decodeReply<YfsxCltConnectReplyProto>(clientConnect("bob"));
    ASSERT_TRUE(reply && reply->getP2pConfiguration());
    EXPECT_EQ(reply->getP2pConfiguration()->getEnabled(), c.enabled);
    auto prefixes = reply->getP2pConfiguration()->getP2pFilePrefixs();
    // A reply without a prefix list counts as 0 prefixes. In the last case "/a,/b" is split at the
    // comma into 2.
    EXPECT_EQ(prefixes ? prefixes->size() : 0u, c.prefixes);
  }
}

// Only a connect call registers a manager, and while one is registered another host is turned down
// by a normal reply with connected set to false, not by an error.
TEST_F(ClientLinkRpcTest, ManagersConnectOneAtATime) {
  auto stranger = decodeReply<YfsxMgHeartbeatReplyProto>(manager(1009, "10.0.0.1"));
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->getConnected());
  // A heartbeat does not register.
  stranger = decodeReply<YfsxMgHeartbeatReplyProto>(manager(1009, "10.0.0.1"));
  EXPECT_FALSE(stranger->getConnected());

  auto first = decodeReply<YfsxMgConnectReplyProto>(manager(1008, "10.0.0.1"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->getConnected());
  ASSERT_TRUE(first->getServer());
  EXPECT_EQ(first->getServer()->getServerId(), 1);
  // The same heartbeat that was refused twice before the connect call is now accepted.
  EXPECT_TRUE(decodeReply<YfsxMgHeartbeatReplyProto>(manager(1009, "10.0.0.1"))->getConnected());
  // A second manager is answered, not registered.
  auto second = decodeReply<YfsxMgConnectReplyProto>(manager(1008, "10.0.0.2"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->getConnected());

  // Data that cannot be parsed is an error on both methods, even though a manager is registered by
  // now. This differs from the polite refusal of an unknown one.
  for (int method : {1008, 1009}) {
    raw::Reply bad = manager(method, "10.0.0.1", false);
    EXPECT_EQ(bad.error_code, 13007) << method;
    EXPECT_EQ(bad.error_text, "Failed to parse argument");
  }
}

TEST_F(ClientLinkRpcTest, ClusterReportSumsEveryRegisteredNode) {
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6101, 1000, 100)), "0");
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6102, 3000, 200)), "5");
  // Puts the last contact far in the past. The node stops counting as healthy but stays among the
  // live ones, and its capacity remains in the sums below.
  registered("5")->setLastContactTime(1);
  auto reply = report();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getLiveNodes(), 2);
  EXPECT_EQ(reply->getHealthyNodes(), 1);
  EXPECT_EQ(reply->getDecommissionNodes(), 0);
  EXPECT_EQ(reply->getTotalDiskCapacity(), 4000);
  EXPECT_EQ(reply->getUsedDiskCapacity(), 300);
  // The test nodes report a quarter of their disk figures as memory: 1000/4 + 3000/4 = 1000 for
  // the capacity, and 100/4 + 200/4 = 75 for the used part.
  EXPECT_EQ(reply->getTotalMemCapacity(), 1000);
  EXPECT_EQ(reply->getUsedMemCapacity(), 75);
  EXPECT_EQ(*reply->getVersion(), "4.6.9");
  EXPECT_EQ(reply->getRpcPort(), root_->getNsOptions()->getRpcPort());
  ASSERT_TRUE(reply->getStartedTime());
  const std::string started = *reply->getStartedTime();
  EXPECT_FALSE(started.empty());
  EXPECT_EQ(started.find('\n'), std::string::npos);
  // The system manager's text ends in a line break that the reply must not carry. Adding it back
  // and comparing shows that nothing else was cut off.
  EXPECT_EQ(started + "\n", *root_->getYfsxNsSystemManager()->getStartedTime());
  EXPECT_FALSE(reply->getNameSpaceAddresses());

  // Nodes are decommissioned by address, not by id. The node then moves from the live count to the
  // decommissioned count, so live falls from 2 to 1.
  auto hosts = std::make_shared<std::vector<YdoStringPtr>>(1, P("127.0.0.1:6102"));
  ASSERT_TRUE(root_->getYfsxNsSystemManager()->decommission(hosts));
  reply = report();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getLiveNodes(), 1);
  EXPECT_EQ(reply->getDecommissionNodes(), 1);
}

TEST_F(ClientLinkRpcTest, ClusterReportSaturatesNodesFiguresAndIgnoresNegativeOnes) {
  // A node's figures are its own report; the sums neither wrap nor go down.
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6101, INT64_MAX, INT64_MAX - 1)), "0");
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6102, INT64_MAX, -8)), "5");
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6103, -4000, 8)), "10");
  auto reply = report();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getLiveNodes(), 3);
  // Two nodes at INT64_MAX would overflow, so the sum stays at the maximum. The -4000 of the third
  // node must not pull it down again.
  EXPECT_EQ(reply->getTotalDiskCapacity(), INT64_MAX);
  // INT64_MAX - 1 plus 8 passes the limit and is held at the maximum, with the -8 left out.
  EXPECT_EQ(reply->getUsedDiskCapacity(), INT64_MAX);
  // Memory does not reach the limit, so the sum is exact: two nodes give a quarter each and the
  // negative third adds nothing.
  EXPECT_EQ(reply->getTotalMemCapacity(), INT64_MAX / 4 * 2);
  // The first node gives (INT64_MAX - 1) / 4 and the third 8 / 4 = 2, while the second's negative
  // figure is skipped.
  EXPECT_EQ(reply->getUsedMemCapacity(), (INT64_MAX - 1) / 4 + 2);
}

// The heartbeat succeeds whatever the report holds; the tests look at the summary to see whether
// it was counted.
TEST_F(ClientLinkRpcTest, MetricsSummaryFollowsReportsWhenMetricsAreOn) {
  // Off: nothing is set and reports are ignored.
  EXPECT_EQ(clientHeartbeat("bob", 0, "{\"yelvofsx_node_client_remote_read_bytes\":5}").error_code, 0);
  auto off = metricsSummary();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->getRemoteCacheReadBytesTotal(), 0);
  EXPECT_EQ(off->getLocalCacheReadBytesTotal(), 0);

  stop();
  start("metric.report.on = true\n");
  EXPECT_EQ(clientHeartbeat("bob", 0,
                            "{\"yelvofsx_node_client_remote_read_bytes\":5,"
                            "\"yelvofsx_node_client_backend_read_op_num\":3}")
                .error_code,
            0);
  // An empty report counts as present and changes nothing; so does one that
  // is not JSON.
  EXPECT_EQ(clientHeartbeat("bob", 0, "").error_code, 0);
  EXPECT_EQ(clientHeartbeat("bob", 0, "not json").error_code, 0);
  auto on = metricsSummary();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->getRemoteCacheReadBytesTotal(), 5);
  EXPECT_EQ(on->getBackendReadOpsTotal(), 3);
  // Figures that no report has mentioned read as 0 and not as an error.
  EXPECT_EQ(on->getLocalCacheReadBytesTotal(), 0);
  EXPECT_EQ(on->getMetaCacheReadOpsTotal(), 0);
  EXPECT_EQ(on->getBackendMetaReadTimeTotal(), 0);

  // Names the service does not read are not kept, however many a client
  // makes up; the ones it reads still count.
  for (int beat = 0; beat < 3; ++beat) {
    std::string made = "{\"yelvofsx_node_client_remote_read_bytes\":1";
    // The beat number is part of each name, so the three reports bring 60000 different names and
    // not the same 20000 three times.
    for (int i = 0; i < 20000; ++i) made += ",\"made_up_" + std::to_string(beat) + "_" + std::to_string(i) + "\":1";
    made += "}";
    EXPECT_EQ(clientHeartbeat("bob", 0, made.c_str()).error_code, 0);
  }
  YfsxMetricsSystem::MetricsMapCopy held;
  root_->getMetricsSystem()->getLastReportedMetrics(held);
  // The two names held are the remote read bytes and the backend read operations from the first
  // report.
  EXPECT_EQ(held.size(), 2u);
  EXPECT_FALSE(held.count("made_up_0_0"));
  on = metricsSummary();
  ASSERT_TRUE(on);
  // Reports add up: 5 from the first one and 1 from each of the three large ones make 8.
  EXPECT_EQ(on->getRemoteCacheReadBytesTotal(), 8);
}

}  // namespace
