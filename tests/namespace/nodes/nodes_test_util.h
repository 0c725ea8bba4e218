// Helpers of the storage-service, client and manager link tests: hand-built
// requests over a raw baidu_std socket to the namespace RPC endpoint.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "namespace/blocklet/blocklet_service.h"
#include "namespace/ns_test_util.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/rpc_service.h"
#include "namespace/system_manager.h"
#include "rpc/raw_client.h"
#include "service/node.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace nodes_test {

namespace raw = yrpc::test::raw;

inline YdoStringPtr P(const std::string& s) { return YdoStrUtil::toPtr(s); }

inline YdoStringPtr header(const char* user = "sts") {
  YfsxRequestHeaderProto h;
  h.setUsername(YdoStrUtil::toPtr(user));
  h.setIp(YdoStrUtil::toPtr("127.0.0.1"));
  return h.encode();
}

// A storage service's node record: |host| (":" + port) with usage numbers.
inline std::shared_ptr<YfsxNode> makeNode(const char* storageId, const std::string& host, int32_t port,
                                          int64_t capacity = 1 << 30, int64_t used = 0) {
  auto node = std::make_shared<YfsxNode>();
  if (storageId != nullptr) node->setStorageId(P(storageId));
  node->setTransferAddress(P(host), port);
  node->setClusterId(P("local"));
  node->setTotalCapacity(capacity);
  node->setTotalDiskUsage(used);
  node->setTotalMemCapacity(capacity / 4);
  node->setTotalMemUsage(used / 4);
  return node;
}

// One connection to a namespace RPC endpoint on loopback, from
// |localIp| (another loopback address is another peer).
class NsLink {
 public:
  explicit NsLink(int port, const char* localIp = "127.0.0.1")
      : socket_(raw::ConnectFrom(port, 0, localIp)) {
    int one = 1;
    ::setsockopt(socket_->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  bool connected() const { return socket_->connected(); }

  raw::Reply call(int method, const YdoStringPtr& record) {
    send(method, record);
    return read();
  }
  // A call's two halves: a request sent, and the next reply.
  void send(int method, const YdoStringPtr& record) {
    std::string envelope = raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, ++callId_);
    EXPECT_TRUE(socket_->Send(raw::RequestPacket(callId_, "yelvofsxrpc.NamespaceService",
                                                 "namespaceRpcCall", envelope, *record)));
  }
  raw::Reply read() {
    auto reply = socket_->ReadReply();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(raw::Reply{});
  }

  static YdoStringPtr connectRequest(const std::shared_ptr<YfsxNode>& node) {
    YfsxNssConnectRequestProto r;
    r.setRequestHeaderData(header());
    if (node) r.setNodeData(node->toNodeletInfoFbString());
    return r.encode();
  }
  raw::Reply connect(const std::shared_ptr<YfsxNode>& node) { return call(1001, connectRequest(node)); }
  // The storage id a successful connect hands out ("" on failure).
  std::string connectId(const std::shared_ptr<YfsxNode>& node) {
    raw::Reply reply = connect(node);
    EXPECT_EQ(reply.error_code, 0) << reply.error_text;
    auto decoded = YfsxNssConnectReplyProto::fromData(P(reply.attachment));
    if (!decoded || !decoded->getStorageId()) return "";
    node->setStorageId(decoded->getStorageId());
    return *decoded->getStorageId();
  }

  // `again`: with the call id of the call before, as a caller sends a call
  // again whose answer came too late.
  raw::Reply heartbeat(YfsxNssHeartbeatRequestProto& r, bool again = false) {
    r.setRequestHeaderData(header());
    if (again) --callId_;
    return call(1002, r.encode());
  }
  raw::Reply heartbeat(const std::shared_ptr<YfsxNode>& node, int64_t mountVersion = 0) {
    YfsxNssHeartbeatRequestProto r;
    if (node) r.setNodeData(node->toNodeletInfoFbString());
    r.setMountPointsVersion(mountVersion);
    return heartbeat(r);
  }

 private:
  std::unique_ptr<raw::Socket> socket_;
  int64_t callId_ = 0;
};

template <typename Reply>
std::shared_ptr<Reply> decodeReply(const raw::Reply& reply) {
  EXPECT_EQ(reply.error_code, 0) << reply.error_text;
  return Reply::fromData(P(reply.attachment));
}

// A started composition root behind a real RPC endpoint on loopback and one
// connection to it.
class NsLinkRpcTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // |common|, |own|: extra lines of the common and the namespace section;
  // |ha|, when given, is the root's HA service from before the endpoint starts.
  void start(const std::string& common = "", const std::string& own = "",
             std::shared_ptr<YfsxNsHaService> ha = nullptr) {
    auto options = loadNsOptions(dir_, "[yelvofsx-common]\n" + common + "[yelvofsx-namespace]\nnamespace.meta-dir = " +
                                           dir_.sub("meta") +
                                           "\nnamespace.sysmanager.threads = 2\nnamespace.filelet.threads = 2\n"
                                           "namespace.long-running.threads = 1\n" + own);
    ASSERT_TRUE(options->validate());
    root_ = std::make_shared<YfsxNsOfferService>(options);
    if (wrapBackend_) root_->setStoreBackendWrapper(wrapBackend_);
    ASSERT_TRUE(root_->start());
    if (ha) root_->setHaService(ha);
    service_ = std::make_unique<YfsxNsRpcService>(root_, YdoStrUtil::toPtr("127.0.0.1:0"));
    ASSERT_TRUE(service_->start());
    std::string addr = service_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
    link_ = std::make_unique<NsLink>(port_);
    ASSERT_TRUE(link_->connected());
  }
  void stop() {
    link_.reset();
    if (service_) service_->stop();
    service_.reset();
    if (root_) root_->stop();
    root_.reset();
  }
  // Locations of the stored blocklet; "<none>" when there is no record.
  std::string locations(const std::string& filelet, const std::string& id) {
    YfsxNsHandleCtx ctx;
    auto records = root_->getBlockletService()->getBlockletsStateOfFilelet(ctx, P(filelet));
    if (records) {
      for (const auto& r : *records) {
        if (YdoStrUtil::equals(r->getBlockletId(), id))
          return YdoStrUtil::toStrAllowingEmtpy(r->getLocations());
      }
    }
    return "<none>";
  }
  // Records a copy of blocklet `id` at `location` (transfer address "#"
  // partition).
  void report(const std::string& id, const std::string& location) {
    auto r = std::make_shared<YfsxAddBlockletInfoProto>();
    r->setBlockletId(P(id));
    r->setLocation(P(location));
    r->setSize(8388608);
    YfsxNsHandleCtx ctx;
    auto list = std::make_shared<YfsxNsBlockletService::AddInfoList>(1, r);
    ASSERT_EQ(root_->getBlockletService()->addBlocklet(ctx, list), 0)
        << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  // The registry's record of a storage id; null when not registered.
  std::shared_ptr<YfsxNode> registered(const std::string& id) {
    auto nodes = root_->getYfsxNsSystemManager()->getNodes();
    for (auto& node : *nodes) {
      if (YdoStrUtil::equals(node->getStorageId(), id)) return node;
    }
    return nullptr;
  }

  NsTempDir dir_;
  // When set before start: what the root makes of the backend it opened.
  YfsxNsOfferService::StoreBackendWrapper wrapBackend_;
  std::shared_ptr<YfsxNsOfferService> root_;
  std::unique_ptr<YfsxNsRpcService> service_;
  std::unique_ptr<NsLink> link_;
  int port_ = 0;
};

}  // namespace nodes_test
