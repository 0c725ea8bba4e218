// Transfer addresses against the real namespace program, with a second
// host at 127.0.0.2: a storage service registers one host:port of its own
// host, and a name no resolver answers for holds no call of anyone else.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "namespace/nodes/nodes_test_util.h"
#include "namespace/ns_process.h"
#include "namespace/rpc/details/host_resolver.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_summary_proto.h"

namespace {

using namespace nodes_test;

constexpr const char* kAttacker = "127.0.0.2";

class TransferAddressProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_.setEnv(YfsxNsHostResolver::kSilentEnv, "1");
    ns_.start();
    ASSERT_TRUE(ns_.waitRunning()) << ns_.err();
  }
  void TearDown() override {
    ns_.signal(SIGTERM);
    EXPECT_EQ(ns_.wait(), 16);
  }
  static YdoStringPtr summaryRequest() {
    YfsxNssReportSummaryRequestProto r;
    r.setRequestHeaderData(header("alice"));
    return r.encode();
  }
  // A node record whose transfer address is |address| as it is.
  static std::shared_ptr<YfsxNode> nodeAt(const std::string& address) {
    YfsxNodeletInfoProto record;
    record.setTransferAddress(P(address));
    record.setClusterId(P("local"));
    auto node = std::make_shared<YfsxNode>();
    EXPECT_TRUE(node->decode(record.encode()));
    return node;
  }

  NsTempDir dir_;
  NsProcess ns_{dir_};
};

// A peer registering names no resolver answers for, 30 at once (more than
// the system manager has threads): the other host's registration,
// heartbeats and summaries are answered meanwhile, and each of the
// attacker's connects is refused by the resolver's bound or its limit.
TEST_F(TransferAddressProcess, UnansweredNamesHoldNoOtherCall) {
  std::vector<std::unique_ptr<NsLink>> attackers;
  for (int i = 0; i < 10; ++i) {
    attackers.push_back(std::make_unique<NsLink>(ns_.port(), kAttacker));
    ASSERT_TRUE(attackers.back()->connected());
    for (int j = 0; j < 3; ++j) {
      std::string name = "n" + std::to_string(i * 3 + j) + ".silent.invalid:4003";
      attackers.back()->send(1001, NsLink::connectRequest(makeNode(nullptr, name.substr(0, name.find(':')), 4003)));
    }
  }
  NsLink victim(ns_.port());
  ASSERT_TRUE(victim.connected());
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  EXPECT_EQ(victim.connectId(node), "0");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(victim.heartbeat(node).error_code, 0);
    EXPECT_EQ(victim.call(1010, summaryRequest()).error_code, 0);
  }
  for (auto& attacker : attackers) {
    for (int j = 0; j < 3; ++j) {
      raw::Reply refused = attacker->read();
      EXPECT_EQ(refused.error_code, 13008);
      EXPECT_TRUE(refused.error_text.find("The transfer address's host is not resolved: n") == 0)
          << refused.error_text;
    }
  }
  // Nothing the attacker sent registered; the victim's later calls resolve nothing.
  EXPECT_EQ(victim.heartbeat(node).error_code, 0);
  EXPECT_EQ(victim.connectId(makeNode(nullptr, "127.0.0.1", 6102)), "5");
}

// Every transfer address is one host:port of the caller's own host: a list,
// another host's address (also another loopback address) and malformed
// ones are refused with 13008 and a message; the victim's storage id cannot
// be heartbeated from the other host; readers and writers are sent only to
// the addresses registered.
TEST_F(TransferAddressProcess, OnlyOneAddressOfTheCallersHost) {
  NsLink victim(ns_.port());
  NsLink attacker(ns_.port(), kAttacker);
  ASSERT_TRUE(victim.connected() && attacker.connected());
  auto own = makeNode(nullptr, "127.0.0.1", 6101);
  EXPECT_EQ(victim.connectId(own), "0");
  const std::string foreign = "Transfer address does not belong to the calling peer";
  struct Case {
    NsLink* from;
    const char* address;
    std::string error;
  } cases[] = {
      {&attacker, "127.0.0.2:4003,169.254.169.254:80",
       "A transfer address is one host:port, not a list: 127.0.0.2:4003,169.254.169.254:80"},
      {&victim, "10.1.2.3:4002,127.0.0.1:4002",
       "A transfer address is one host:port, not a list: 10.1.2.3:4002,127.0.0.1:4002"},
      {&attacker, "127.0.0.1:6101", foreign},
      {&attacker, "127.0.0.1:4005", foreign},
      {&attacker, "169.254.169.254:80", foreign},
      {&victim, "127.0.0.2:4004", foreign},
      {&victim, "192.0.2.1:6101", foreign},
      {&attacker, "127.0.0.2:", "Not a transfer address (host:port): 127.0.0.2:"},
      {&attacker, "127.0.0.2:70000", "Not a transfer address (host:port): 127.0.0.2:70000"},
      {&attacker, ":4003", "Not a transfer address (host:port): :4003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    raw::Reply refused = c.from->connect(nodeAt(c.address));
    EXPECT_EQ(refused.error_code, 13008);
    EXPECT_EQ(refused.error_text, c.error);
  }
  // The victim's id and address, heartbeated from the other host.
  EXPECT_EQ(attacker.heartbeat(own).error_code, 13008);
  // Its own address is the attacker's to register.
  auto theirs = makeNode(nullptr, kAttacker, 4003);
  EXPECT_EQ(attacker.connectId(theirs), "5");
  EXPECT_EQ(attacker.heartbeat(theirs).error_code, 0);
  // Neither the victim's id from the attacker's host, nor the attacker's
  // from the victim's.
  YfsxNssPartitionIdRequestProto ids;
  ids.setRequestHeaderData(header());
  ids.setStorageId(P("0"));
  ids.setPartitionNum(1);
  EXPECT_EQ(attacker.call(1007, ids.encode()).error_code, 13008);
  EXPECT_EQ(victim.call(1007, ids.encode()).error_code, 0);

  YfsxCltConnectRequestProto client;
  client.setRequestHeaderData(header("alice"));
  YfsxClientletInfoProto info;
  info.setClientId(42);
  client.setClientData(info.encode());
  auto reply = decodeReply<YfsxCltConnectReplyProto>(victim.call(1003, client.encode()));
  ASSERT_TRUE(reply && reply->getStorageNodes());
  std::vector<std::string> nodes;
  for (const auto& address : *reply->getStorageNodes()) nodes.push_back(*address);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{"127.0.0.1:6101", "127.0.0.2:4003"}));
}

}  // namespace
