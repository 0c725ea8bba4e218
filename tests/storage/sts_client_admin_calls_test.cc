// The client connect/heartbeat calls and the administration status calls
// through StorageService dispatch in-process, with request records built by
// the record wrappers and, for the status calls, real cache partitions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cachestore/cache_store.h"
#include "cachestore/cache_store_conf.h"
#include "common/log_capture.h"
#include "rpc/controller.h"
#include "rpc/endpoint.h"
#include "service/node.h"
#include "storage/client.h"
#include "storage/details/sts_admin_hosts.h"
#include "storage/sts_call_base.h"
#include "storage/sts_main.h"
#include "storage/sts_metrics_system.h"
#include "storage/sts_rpc_service.h"
#include "storage/sts_test_util.h"
#include "storage/version_manager.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

using yelvofsxrpc::StorageMethod;

// The protobuf closure handed to the service. It lives on the stack of call(), so Run() must not
// delete it, and it has nothing to signal because call() reads the outcome from the controller.
struct Done : google::protobuf::Closure {
  void Run() override {}
};

// What one call left in its controller. The record is never null: a reply without an attachment
// gives an empty string, so tests check the code before decoding.
struct Outcome {
  int code = 0;
  std::string text;
  YdoStringPtr record;
};

// Each test starts with options, a node, a version manager and the service wired to one main
// object. The storage id, mount points, metrics and cache store are left out, and tests add them
// to move a method from its refusal to its answer.
class StsCallsTest : public ::testing::Test {
 protected:
  // Builds the whole set of objects anew, so a test can call it again with other common settings.
  // A failed ASSERT here leaves only this method, not the test that called it.
  void make(const std::map<std::string, std::string>& common = {}) {
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    bool ok = false;
    options_ = loadStsOptions(dir_, minimalStorageConf(dir_), {}, &ok, common);
    ASSERT_TRUE(ok) << options_->error;
    main_->setYfsxStsOptions(options_);
    node_ = std::make_shared<YfsxNode>();
    // Only the address is set. The missing storage id is what the connect test needs for its
    // first, refused call.
    node_->setTransferAddress(YdoStrUtil::toPtr("127.0.0.1"), 7200);
    main_->setThis(node_);
    versions_ = std::make_shared<YfsxVersionManager>(options_);
    ASSERT_EQ(versions_->init(), 0);
    auto nodes = std::make_shared<YdoStringList>();
    nodes->push_back(YdoStrUtil::toPtr("h1:1"));
    versions_->updateNodes(nodes);
    main_->setYfsxVersionManager(versions_);
    service_ = std::make_unique<YfsxStsRpcServiceImpl>(
        main_, std::make_shared<YfsxStsAdminHosts>(options_->getAdminHosts()));
  }
  void SetUp() override { make(); }

  // Sends one record as the request attachment, or no attachment when it is null. Controller,
  // request, reply and closure are all locals and are read as soon as storageRpcCall returns, so
  // this works only for methods that finish within that call.
  Outcome call(int method, const YdoStringPtr& record) {
    yrpc::Controller cntl;
    yrpc::EndPoint end;
    end.ip = yrpc::IpAddress::FromString("127.0.0.1");
    end.port = 40000;
    cntl.set_remote_side(end);
    if (record) cntl.request_attachment().append(*record);
    yelvofsxrpc::StorageRequest request;
    request.set_method(static_cast<StorageMethod>(method));
    request.set_callid(9);
    yelvofsxrpc::StorageReply reply;
    Done done;
    service_->storageRpcCall(&cntl, &request, &reply, &done);
    return {cntl.ErrorCode(), cntl.ErrorText(),
            std::make_shared<std::string>(cntl.response_attachment().to_string())};
  }

  // The options carry a marker value that the connect test searches the log for. Without
  // withClient the request still has its header but no client data, which is the parse failure
  // case.
  Outcome connect(int clientId, bool withClient = true) {
    YfsxClientletInfoProto client;
    client.setClientId(clientId);
    client.setOptions(YdoStrUtil::toPtr("{\"fs.access.secret\":\"hush-123\"}"));
    YfsxStsConnectRequestProto request;
    if (withClient) request.setClientData(client.encode());
    request.setRequestHeaderData(make_request_header_data());
    return call(StorageMethod::stsConnectRequestId, request.encode());
  }

  // The mount version is the one the client claims to hold. A null report leaves the metrics field
  // unset instead of sending an empty string.
  Outcome heartbeat(int64_t mountVersion, const char* report = nullptr) {
    YfsxStsHeartbeatRequestProto request;
    request.setClientId(3);
    request.setMountPointsVersion(mountVersion);
    if (report != nullptr) request.setReportMetrics(YdoStrUtil::toPtr(report));
    return call(StorageMethod::stsHeartbeatRequestId, request.encode());
  }

  // Gives the main object a list that has a version and no entries; the tests compare versions
  // only.
  void holdMountPoints(int64_t version) {
    auto mounts = std::make_shared<YfsxMountPointletListProto>();
    mounts->setVersion(version);
    (void)mounts->encode();
    main_->setMountPointConf(mounts);
  }

  // Declared first and so destroyed last: the directory outlives the objects below, whose options
  // point into it.
  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxNode> node_;
  std::shared_ptr<YfsxVersionManager> versions_;
  std::unique_ptr<YfsxStsRpcServiceImpl> service_;
};

TEST_F(StsCallsTest, ClientConnectHandsOutIdsOnceTheStorageIdIsKnown) {
  // No storage id yet.
  Outcome early = connect(5);
  // The same request succeeds further down, so the refusal comes from the state of the server and
  // not from the record.
  EXPECT_EQ(early.code, 12001);
  EXPECT_EQ(early.text, "Sts service not ready");

  node_->setStorageId(YdoStrUtil::toPtr("sid-1"));
  holdMountPoints(4);
  LogCapture log;
  Outcome out = connect(5);
  ASSERT_EQ(out.code, 0) << out.text;
  auto reply = YfsxStsConnectReplyProto::fromData(out.record);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getClientId(), 5);
  ASSERT_TRUE(reply->getNode());
  EXPECT_EQ(*reply->getNode()->getStorageId(), "sid-1");
  EXPECT_EQ(reply->getStartTime(), node_->getStartTime());
  ASSERT_TRUE(reply->getStorageNodes());
  EXPECT_EQ(*reply->getStorageNodes()->at(0), "h1:1");
  ASSERT_TRUE(reply->getMountPoints());
  EXPECT_EQ(reply->getMountPoints()->getVersion(), 4);
  // With default settings no configuration data is sent, while the P2P settings are present but
  // switched off, so a client can tell "off" from "not sent".
  EXPECT_FALSE(reply->getConfigurationData());
  ASSERT_TRUE(reply->getP2pConfiguration());
  EXPECT_FALSE(reply->getP2pConfiguration()->getEnabled());
  // The client's options are not written to the log.
  EXPECT_TRUE(log.contains("Recved connect request:5, <")) << log.text();
  EXPECT_FALSE(log.contains("hush-123")) << log.text();

  // Both proposals lie outside the ids a client may keep. The bounds below prove they were
  // replaced: -1 fails the lower one and 2147483647 is one above the upper one.
  for (int proposed : {-1, 2147483647}) {
    Outcome random = connect(proposed);
    ASSERT_EQ(random.code, 0);
    const int32_t id = YfsxStsConnectReplyProto::fromData(random.record)->getClientId();
    EXPECT_GE(id, 0);
    EXPECT_LE(id, 2147483646);
  }
  Outcome noClient = connect(5, false);
  EXPECT_EQ(noClient.code, 13007);
  EXPECT_EQ(noClient.text, "Failed to parse argument");
}

// P2P is on only when both numbers are above zero: 0 and 9 is off, 2 and 0 is off, 2 and 9 is on.
// The prefix setting is split at its comma, giving two entries.
TEST_F(StsCallsTest, P2PSettingsFollowBothTrackerNumbers) {
  struct Case {
    std::map<std::string, std::string> common;
    bool enabled;
  } cases[] = {
      {{{"yelvofsx.p2p.tracker.thread.number", "0"}, {"yelvofsx.p2p.tracker.max.number", "9"}}, false},
      {{{"yelvofsx.p2p.tracker.thread.number", "2"}, {"yelvofsx.p2p.tracker.max.number", "0"}}, false},
      {{{"yelvofsx.p2p.tracker.thread.number", "2"},
        {"yelvofsx.p2p.tracker.max.number", "9"},
        {"yelvofsx.p2p.file.prefix", "oss://a/,oss://b/"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enabled);
    // SetUp has already built one version manager on dir_, so even the first pass has one to stop
    // before make() sets up another on the same directory.
    versions_->stop();
    versions_.reset();
    make(c.common);
    // No storage id is set in this test: unlike a connect, a heartbeat is answered without one.
    Outcome out = heartbeat(0);
    ASSERT_EQ(out.code, 0);
    auto p2p = YfsxStsHeartbeatReplyProto::fromData(out.record)->getP2pConfiguration();
    ASSERT_TRUE(p2p);
    EXPECT_EQ(p2p->getEnabled(), c.enabled);
    if (c.enabled) {
      ASSERT_TRUE(p2p->getP2pFilePrefixs());
      EXPECT_EQ(p2p->getP2pFilePrefixs()->size(), 2u);
    }
  }
}

TEST_F(StsCallsTest, ClientHeartbeatSendsMountPointsOnlyWhenTheVersionDiffers) {
  // No list held: never sent.
  main_->setMountPointConf(nullptr);
  EXPECT_FALSE(YfsxStsHeartbeatReplyProto::fromData(heartbeat(3).record)->getMountPointsData());
  holdMountPoints(7);
  // The server holds version 7 and compares for equality, not order. A client at 8 is sent the
  // list just as one at 6 is, so a client ahead of the server is brought back to 7.
  struct Case {
    int64_t version;
    bool sent;
  } cases[] = {{7, false}, {6, true}, {8, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Outcome out = heartbeat(c.version);
    ASSERT_EQ(out.code, 0);
    auto reply = YfsxStsHeartbeatReplyProto::fromData(out.record);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getStartTime(), node_->getStartTime());
    EXPECT_EQ(reply->getStorageNodes()->size(), 1u);
    EXPECT_EQ(reply->getMountPointsData() != nullptr, c.sent);
    if (c.sent) {
      EXPECT_EQ(reply->getMountPoints()->getVersion(), 7);
    }
  }
}

TEST_F(StsCallsTest, ClientMetricReportsCountOnlyWithMetricsOn) {
  const char* report = "{\"yelvofsx_node_client_local_read_bytes\":40}";
  auto metrics = std::make_shared<YfsxStsMetricsSystem>();
  // False is the expected answer with metrics off; the object is still installed, so the heartbeat
  // meets a system that is present but disabled.
  ASSERT_FALSE(metrics->initMetrics(false));
  main_->setMetricsSystem(metrics);
  {
    // The inner scope ends this capture before the second one starts, so the two heartbeats cannot
    // be mistaken for each other.
    LogCapture log;
    ASSERT_EQ(heartbeat(0, report).code, 0);
    EXPECT_FALSE(log.contains("sts get report metrics from client with"));
    EXPECT_EQ(*metrics->reportJsonIncrementMetricsDuringHeartBeatCall(), "{}");
  }
  // A new system instead of a second init on the old one, so the 40 found below can only come from
  // the second heartbeat.
  metrics = std::make_shared<YfsxStsMetricsSystem>();
  ASSERT_TRUE(metrics->initMetrics(true));
  main_->setMetricsSystem(metrics);
  LogCapture log;
  ASSERT_EQ(heartbeat(0, report).code, 0);
  EXPECT_TRUE(log.contains(std::string("sts get report metrics from client with ") + report));
  EXPECT_NE(metrics->reportJsonIncrementMetricsDuringHeartBeatCall()->find(
                "\"yelvofsx_node_client_local_read_bytes\":40"),
            std::string::npos);
}

TEST_F(StsCallsTest, AdminStatusCallsReadThePartitions) {
  YfsxStsContainerStatusRequestProto container;
  // A path that is not one of the data directories. The record is sent twice: it gets 14001 while
  // there are no partitions and 13006 once there are.
  container.setDir(YdoStrUtil::toPtr(dir_.sub("elsewhere")));
  container.setContainerId(1);
  YfsxStsBlockletsStatusRequestProto blocklets;
  blocklets.setFileletId(YdoStrUtil::toPtr("f-77"));
  // Without cache partitions in the process the methods are not served.
  EXPECT_EQ(call(StorageMethod::stsContainerStatusRequestId, container.encode()).code, 14001);
  EXPECT_EQ(call(StorageMethod::stsBlockletsStatusRequestId, blocklets.encode()).code, 14001);

  // A cache store that was not initialised has no partitions either.
  main_->setCacheStore(std::make_shared<YcsCacheStore>(std::make_shared<YcsCacheStoreConf>()));
  EXPECT_EQ(call(StorageMethod::stsBlockletsStatusRequestId, blocklets.encode()).code, 14001);

  // This relies on the version manager's init() in make(), which prepares the data directories
  // that the partitions open.
  auto store = startCacheStore(options_);
  ASSERT_TRUE(store);
  main_->setCacheStore(store);

  YfsxStsContainerStatusRequestProto emptyDir;
  emptyDir.setContainerId(3);
  // A real data directory with a container id it does not hold. The answer equals the one for an
  // unknown directory, so the reply does not tell which part was wrong.
  YfsxStsContainerStatusRequestProto unknownContainer;
  unknownContainer.setDir(YdoStrUtil::toPtr(dir_.sub("d1")));
  unknownContainer.setContainerId(987654);
  YfsxStsBlockletsStatusRequestProto noFilelet;
  noFilelet.setRequestHeaderData(make_request_header_data());
  struct Case {
    int method;
    YdoStringPtr record;
    int code;
    std::string text;
  } cases[] = {
      {StorageMethod::stsContainerStatusRequestId, emptyDir.encode(), 13000, "Input dir is empty"},
      {StorageMethod::stsContainerStatusRequestId, container.encode(), 13006,
       "Failed to find container"},
      {StorageMethod::stsContainerStatusRequestId, unknownContainer.encode(), 13006,
       "Failed to find container"},
      {StorageMethod::stsBlockletsStatusRequestId, noFilelet.encode(), 13000,
       "Input filelet id is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome out = call(c.method, c.record);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.text, c.text);
  }
  // A filelet with nothing cached: an empty list.
  Outcome none = call(StorageMethod::stsBlockletsStatusRequestId, blocklets.encode());
  // A filelet with nothing cached is a success with an empty list, whereas a missing filelet id is
  // the error 13000 above.
  ASSERT_EQ(none.code, 0) << none.text;
  auto reply = YfsxStsBlockletsStatusReplyProto::fromData(none.record);
  ASSERT_TRUE(reply && reply->getBlocklets());
  ASSERT_TRUE(reply->getBlocklets()->getInnerBlocklets());
  EXPECT_TRUE(reply->getBlocklets()->getInnerBlocklets()->empty());
  // The main object lets go of the store before it is stopped, so no call can reach a stopped
  // store through it.
  main_->setCacheStore(nullptr);
  store->stop();
}

}  // namespace
