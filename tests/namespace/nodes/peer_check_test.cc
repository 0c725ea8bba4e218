// Which peer may speak for a storage service's transfer address.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "namespace/rpc/peer_check.h"
#include "rpc/endpoint.h"

namespace {

TEST(PeerCheckTest, TransferAddressIsOneHostAndPort) {
  struct Case {
    const char* address;
    const char* host;  // null: refused
  } cases[] = {
      {"127.0.0.1:6101", "127.0.0.1"},
      {"worker-1.example:6101", "worker-1.example"},
      {"[::1]:6101", "::1"},
      {"127.0.0.1:6101,127.0.0.2:6101", nullptr},
      {"10.1.2.3:4002,127.0.0.1:4002", nullptr},
      {"127.0.0.1:6101,", nullptr},
      {"127.0.0.1", nullptr},
      {":6101", nullptr},
      // A storage service without an RPC server.
      {"127.0.0.1:0", "127.0.0.1"},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"::1:6101", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::string host;
    std::string error;
    EXPECT_EQ(yfsxNsTransferHost(YdoStrUtil::toPtr(c.address), &host, &error), c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(host, c.host);
    } else {
      EXPECT_NE(error.find(c.address), std::string::npos) << error;
    }
  }
  std::string host;
  std::string error;
  EXPECT_FALSE(yfsxNsTransferHost(nullptr, &host, &error));
  EXPECT_EQ(error, "Not a transfer address (host:port): ");
}

TEST(PeerCheckTest, AddressesMustAllBeThePeersHost) {
  const std::string own = yrpc::MyIp();
  auto ips = [](std::initializer_list<const char*> texts) {
    std::vector<yrpc::IpAddress> out;
    for (const char* text : texts) out.push_back(yrpc::IpAddress::FromString(text));
    return out;
  };
  struct Case {
    std::string peer;
    std::vector<yrpc::IpAddress> addresses;
    bool owns;
  } cases[] = {
      {"127.0.0.1", ips({"127.0.0.1"}), true},
      {"192.0.2.1", ips({"192.0.2.1"}), true},
      {"::ffff:127.0.0.1", ips({"127.0.0.1"}), true},
      {"127.0.0.1", ips({"::ffff:127.0.0.1"}), true},
      // "localhost" for a peer on either first loopback address.
      {"127.0.0.1", ips({"127.0.0.1", "::1"}), true},
      {"::1", ips({"127.0.0.1", "::1"}), true},
      {"192.0.2.1", ips({"192.0.2.2"}), false},
      {"127.0.0.1", ips({"192.0.2.1"}), false},
      // Another loopback address is another peer.
      {"127.0.0.2", ips({"127.0.0.1"}), false},
      {"127.0.0.1", ips({"127.0.0.2"}), false},
      // A foreign peer cannot claim loopback or this host.
      {"192.0.2.1", ips({"127.0.0.1"}), false},
      {"192.0.2.1", ips({own.c_str()}), own == "192.0.2.1"},
      // Every address a name stands for, not one of them.
      {"127.0.0.2", ips({"127.0.0.2", "169.254.169.254"}), false},
      {"127.0.0.1", {}, false},
      {"", ips({"127.0.0.1"}), false},
      {"not an ip", ips({"127.0.0.1"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " for " + (c.addresses.empty() ? "none" : c.addresses.front().to_string()));
    EXPECT_EQ(yfsxNsAddressesAreThePeers(c.peer, c.addresses), c.owns);
  }
  // A service on this machine that names its own address but reaches the
  // namespace over loopback.
  if (own != "127.0.0.1") {
    EXPECT_TRUE(yfsxNsAddressesAreThePeers("127.0.0.1", ips({own.c_str()})));
    EXPECT_TRUE(yfsxNsAddressesAreThePeers("127.0.0.2", ips({own.c_str()})));
  }
}

TEST(PeerCheckTest, LaterCallsCompareWithTheRegisteredAddresses) {
  const std::vector<std::string> registered{"127.0.0.1", "10.1.2.3"};
  EXPECT_TRUE(yfsxNsPeerIsRegisteredHost("127.0.0.1", registered));
  EXPECT_TRUE(yfsxNsPeerIsRegisteredHost("::ffff:10.1.2.3", registered));
  EXPECT_FALSE(yfsxNsPeerIsRegisteredHost("127.0.0.2", registered));
  EXPECT_FALSE(yfsxNsPeerIsRegisteredHost("", registered));
  EXPECT_FALSE(yfsxNsPeerIsRegisteredHost("127.0.0.1", {}));
}

// The storage allowlist compares the peer with the addresses its hosts
// stood for at start, exactly: another loopback address or this host's own
// address is not a listed one.
TEST(PeerCheckTest, StorageAllowlistAdmitsOnlyItsAddresses) {
  std::string error;
  EXPECT_EQ(YfsxNsStorageAllowlist::resolve(nullptr, &error), nullptr);
  EXPECT_EQ(YfsxNsStorageAllowlist::resolve(YdoStrUtil::splitString(" , ", ","), &error), nullptr);
  EXPECT_TRUE(error.empty()) << error;
  struct Case {
    const char* listed;
    std::string peer;
    bool admitted;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", yrpc::MyIp(), yrpc::MyIp() == "127.0.0.1"},
      {"127.0.0.1", "", false},
      {"127.0.0.1", "not an ip", false},
      {"192.0.2.1, 127.0.0.3", "127.0.0.3", true},
      {"192.0.2.1, 127.0.0.3", "192.0.2.1", true},
      {"192.0.2.1, 127.0.0.3", "192.0.2.2", false},
      {"::ffff:192.0.2.1", "192.0.2.1", true},
      {"localhost", "127.0.0.1", true},
      {"localhost", "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " against " + c.listed);
    auto list = YfsxNsStorageAllowlist::resolve(YdoStrUtil::splitString(c.listed, ","), &error);
    ASSERT_NE(list, nullptr) << error;
    EXPECT_EQ(list->admits(c.peer), c.admitted);
  }
  for (int32_t method : {1001, 1002, 1006, 1007, 1013})
    EXPECT_TRUE(yfsxNsIsStorageServiceMethod(method));
  for (int32_t method : {1003, 1005, 3009, 3011, 3031, 4201})
    EXPECT_FALSE(yfsxNsIsStorageServiceMethod(method));
}

}  // namespace
