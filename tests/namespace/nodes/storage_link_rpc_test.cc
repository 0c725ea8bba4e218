// Storage-service connect (1001) and heartbeat (1002) through the namespace
// RPC endpoint against a started composition root.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "namespace/mount/details/mount_store.h"
#include "namespace/mount/mount_service.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/peer_check.h"
#include "namespace/system_manager.h"
#include "wire/yfsx_summary_proto.h"

namespace {

using namespace nodes_test;

using StorageLinkRpcTest = NsLinkRpcTest;

// Checks the whole connect reply for a first node, then which id the namespace gives when nodes
// come back, are new or claim an id of their own.
TEST_F(StorageLinkRpcTest, ConnectHandsOutAndKeepsStorageIds) {
  YfsxMountPoint point(P("/cred"), P("s3://bucket"));
  point.setAccessKey(P("AKID"));
  point.setAccessSecret(P("secret"));
  // Put straight into the store before the connect, so that the reply has one mount point with
  // credentials to show.
  ASSERT_TRUE(root_->getMountService()->store()->addMountPoint(point));

  auto a = makeNode(nullptr, "127.0.0.1", 6101);
  // Uses connect and not connectId because the rest of the reply is examined too. The node
  // therefore does not get its id written back, and it is set by hand before the reconnect below.
  raw::Reply first = link_->connect(a);
  auto reply = decodeReply<YfsxNssConnectReplyProto>(first);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->getStorageId());
  EXPECT_EQ(*reply->getStorageId(), "0");
  ASSERT_TRUE(reply->getServer());
  EXPECT_EQ(reply->getServer()->getServerId(), 1);
  EXPECT_FALSE(reply->getConfigurationData());
  ASSERT_TRUE(reply->getStorageNodes());
  // The list already includes the node that is connecting.
  ASSERT_EQ(reply->getStorageNodes()->size(), 1u);
  EXPECT_EQ(*reply->getStorageNodes()->at(0), "127.0.0.1:6101");
  // Storage services get the access key id; the secret only sealed with the
  // mount key, so without one (as here) not at all.
  auto mounts = reply->getMountPoints();
  ASSERT_TRUE(mounts);
  ASSERT_TRUE(mounts->getMessages());
  ASSERT_EQ(mounts->getMessages()->size(), 1u);
  auto entry = mounts->getMessages()->at(0);
  EXPECT_EQ(*entry->getMountPoint(), "/cred");
  ASSERT_TRUE(entry->getAccessKey());
  EXPECT_EQ(*entry->getAccessKey(), "AKID");
  EXPECT_FALSE(entry->getAccessSecret());
  // The version belongs to the list just sent; a heartbeat that returns it is spared the mount
  // points while nothing has changed.
  EXPECT_EQ(mounts->getVersion(), root_->getMountService()->getVersion());

  // Reconnects keep a registered id; a second node gets the next one; an id
  // this namespace never handed out is replaced.
  a->setStorageId(P("0"));
  EXPECT_EQ(link_->connectId(a), "0");
  // Ids go up in steps of 5: 0, then 5, then 10 for the node that claimed 40.
  EXPECT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6102)), "5");
  EXPECT_EQ(link_->connectId(makeNode("40", "127.0.0.1", 6103)), "10");
  // A new record with the id and address of the second node counts as that node again, so no id is
  // used up.
  EXPECT_EQ(link_->connectId(makeNode("5", "127.0.0.1", 6102)), "5");
  // Six connects leave three nodes, one for each of the ports 6101, 6102 and 6103.
  EXPECT_EQ(root_->getYfsxNsSystemManager()->getNodes()->size(), 3u);
  EXPECT_FALSE(registered("40"));
}

// Covers a missing record, an unreadable one and an address that is not the peer's. The closing
// connect would get a higher id than 0 if one of them had used up an id.
TEST_F(StorageLinkRpcTest, RefusedConnectsRegisterNothing) {
  YfsxNssConnectRequestProto noNode;
  noNode.setRequestHeaderData(header());
  raw::Reply missing = link_->call(1001, noNode.encode());
  EXPECT_EQ(missing.error_code, 13007);
  EXPECT_EQ(missing.error_text, "Failed to parse argument");
  YfsxNssConnectRequestProto garbage;
  garbage.setRequestHeaderData(header());
  garbage.setNodeData(P("not a node record"));
  // A record that cannot be decoded is answered with the same code as one that is missing.
  EXPECT_EQ(link_->call(1001, garbage.encode()).error_code, 13007);
  // A documentation address is not this test's peer.
  raw::Reply foreign = link_->connect(makeNode(nullptr, "192.0.2.7", 6101));
  EXPECT_EQ(foreign.error_code, 13008);
  EXPECT_EQ(root_->getYfsxNsSystemManager()->getNodes()->size(), 0u);
  // The id counter did not move.
  EXPECT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6101)), "0");
}

TEST_F(StorageLinkRpcTest, HeartbeatsOfUnregisteredOrMovedNodesAreRefused) {
  // Registered with 1000 and 10, while the refused records carry 5000 and 4000, so a value that
  // slipped through would show in the stored node.
  auto node = makeNode(nullptr, "127.0.0.1", 6101, 1000, 10);
  ASSERT_EQ(link_->connectId(node), "0");
  struct Case {
    const char* what;
    std::shared_ptr<YfsxNode> node;
    int code;
  } cases[] = {
      {"no node record", nullptr, 13007},
      {"never connected", makeNode("25", "127.0.0.1", 6101, 5000, 4000), 13008},
      {"no storage id", makeNode(nullptr, "127.0.0.1", 6101, 5000, 4000), 13008},
      {"other transfer address", makeNode("0", "127.0.0.1", 6199, 5000, 4000), 13008},
      {"foreign peer", makeNode("0", "192.0.2.7", 6101, 5000, 4000), 13008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With a null node the helper leaves the node data out of the request, which is an argument
    // error and not an unregistered node.
    raw::Reply reply = link_->heartbeat(c.node);
    EXPECT_EQ(reply.error_code, c.code);
    if (c.code == 13008) {
      // The text is the same whether the id, the transfer address or the peer is at fault.
      EXPECT_EQ(reply.error_text, "Node is not registered");
    }
  }
  // Nothing the refused heartbeats carried was applied.
  auto stored = registered("0");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->getTotalCapacity(), 1000);
  EXPECT_EQ(stored->getTotalDiskUsage(), 10);

  node->setTotalDiskUsage(300);
  node->setTotalCapacity(2000);
  auto reply = decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node));
  ASSERT_TRUE(reply);
  // The stored pointer was fetched before this heartbeat, so the new numbers show that the
  // registered record is updated in place and not replaced.
  EXPECT_EQ(stored->getTotalCapacity(), 2000);
  EXPECT_EQ(stored->getTotalDiskUsage(), 300);
  EXPECT_FALSE(reply->getBatchTaskListData());
}

TEST_F(StorageLinkRpcTest, HeartbeatCarriesMountPointsOnlyWhenTheVersionMoved) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  // The version before the mount. Both heartbeats below send this same value, and only the
  // service's own version moves between them.
  const int64_t version = root_->getMountService()->getVersion();
  auto same = decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node, version));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->getMountPointsData());
  ASSERT_TRUE(same->getStorageNodes());
  EXPECT_EQ(same->getStorageNodes()->size(), 1u);

  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  ctx->setUserName(P("hadoop"));
  ASSERT_TRUE(root_->getMountService()->mount(YfsxMountPoint(P("/m"), P("s3://b/m")), ctx));
  // The node still names the old version, so the reply must carry the full list with the new
  // version.
  auto moved = decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node, version));
  ASSERT_TRUE(moved);
  auto mounts = moved->getMountPoints();
  ASSERT_TRUE(mounts);
  EXPECT_NE(mounts->getVersion(), version);
  ASSERT_TRUE(mounts->getMessages());
  EXPECT_EQ(mounts->getMessages()->size(), 1u);
}

// Runs the same report against a service with metric.report.on left unset and then against one
// with it on.
TEST_F(StorageLinkRpcTest, MetricReportsReachTheMetricsSystemOnlyWhenOn) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  YfsxNssHeartbeatRequestProto off;
  off.setNodeData(node->toNodeletInfoFbString());
  off.setReportMetrics(P("{\"yelvofsx_node_client_local_read_bytes\":7}"));
  // With reporting off the heartbeat still succeeds; only its metrics are dropped.
  EXPECT_EQ(link_->heartbeat(off).error_code, 0);
  YfsxMetricsSystem::MetricsMapCopy seen;
  root_->getMetricsSystem()->getLastReportedMetrics(seen);
  EXPECT_TRUE(seen.empty());

  // The option is read at start, so the service is started again on the same directory. The node
  // has to connect again before its heartbeats are accepted, and it keeps id 0.
  stop();
  start("metric.report.on = true\n");
  ASSERT_EQ(link_->connectId(node), "0");
  // The second one again, as after a member time-out: counted once.
  for (bool again : {false, false, true}) {
    YfsxNssHeartbeatRequestProto on;
    on.setNodeData(node->toNodeletInfoFbString());
    on.setReportMetrics(P("{\"yelvofsx_node_client_local_read_bytes\":7}"));
    // With again set, the helper reuses the call id of the call before, which marks the third send
    // as a repeat and not a new report.
    EXPECT_EQ(link_->heartbeat(on, again).error_code, 0);
  }
  root_->getMetricsSystem()->getLastReportedMetrics(seen);
  // Three sends of 7 count as two reports, 7 + 7 = 14; counting the repeat would give 21.
  EXPECT_EQ(seen["yelvofsx_node_client_local_read_bytes"], 14);
  EXPECT_EQ(root_->getMetricsSystem()->localReadBytesTotal().get().get_value(), 14);
}

// With namespace.storage.allowlist set, a peer at an address it does not
// name is refused every call only a storage service makes, whatever it
// claims, with the code, the message and a log line, while the listed
// address registers; that peer's client calls are not the allowlist's.
TEST_F(StorageLinkRpcTest, AllowlistRefusesStorageCallsOfOtherAddresses) {
  // SetUp has already started a service without an allowlist, so it is replaced by one that has
  // it. The port may differ, and the connection below must use the new one.
  stop();
  start("", "namespace.storage.allowlist = 127.0.0.1\n");
  NsLink stranger(port_, "127.0.0.2");
  ASSERT_TRUE(stranger.connected());
  // The record names the address the stranger really connects from, so a mismatch between peer and
  // transfer address cannot be the cause of the refusal.
  auto forged = makeNode(nullptr, "127.0.0.2", 6101);
  // Has to exist before the first refused call, since the log lines of all five methods are looked
  // for later.
  LogCapture log;
  raw::Reply refused = stranger.connect(forged);
  EXPECT_EQ(refused.error_code, YfsxNsErrorCode::kNotStorageService);
  EXPECT_EQ(refused.error_text, YfsxNsStorageAllowlist::kRefusedMessage);
  refused = stranger.heartbeat(forged);
  EXPECT_EQ(refused.error_code, YfsxNsErrorCode::kNotStorageService);
  // Refused before the record is read.
  YfsxNssConnectRequestProto any;
  any.setRequestHeaderData(header());
  for (int method : {1006, 1007, 1013}) {
    refused = stranger.call(method, any.encode());
    EXPECT_EQ(refused.error_code, YfsxNsErrorCode::kNotStorageService) << method;
  }
  for (int method : {1001, 1002, 1006, 1007, 1013}) {
    // Methods 1001 and 1002 were logged by the connect and heartbeat above, the others by the
    // loop. The match ends at the colon because the peer's port is not fixed.
    EXPECT_TRUE(log.contains("Refused storage service request " + std::to_string(method) +
                             " from 127.0.0.2:"))
        << log.text();
  }
  EXPECT_TRUE(log.contains(": its address is not on namespace.storage.allowlist")) << log.text();
  // Checked before the listed peer connects. That peer then gets id 0, so the refused calls used
  // up no id either.
  EXPECT_TRUE(root_->getYfsxNsSystemManager()->getNodes()->empty());
  EXPECT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6101)), "0");
  EXPECT_EQ(root_->getYfsxNsSystemManager()->getNodes()->size(), 1u);
  // Other calls of the stranger are answered as before.
  YfsxNssReportSummaryRequestProto report;
  report.setRequestHeaderData(header("alice"));
  // Method 1010 is a client call, so the same unlisted connection gets an ordinary answer.
  EXPECT_EQ(stranger.call(1010, report.encode()).error_code, 0);
}

}  // namespace
