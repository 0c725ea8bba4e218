// Which peer may speak for a storage service's transfer address.
#include <gtest/gtest.h>

#include "namespace/rpc/peer_check.h"
#include "rpc/endpoint.h"

namespace {

TEST(PeerCheckTest, PeerMustBeTheTransferHost) {
  const std::string own = yrpc::MyIp();
  struct Case {
    std::string peer;
    const char* address;
    bool owns;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:6101", true},
      {"192.0.2.1", "192.0.2.1:6101", true},
      {"192.0.2.1", "192.0.2.2:6101", false},
      {"127.0.0.1", "192.0.2.1:6101", false},
      // A foreign peer cannot claim loopback or this host.
      {"192.0.2.1", "127.0.0.1:6101", false},
      {"::ffff:127.0.0.1", "127.0.0.1:6101", true},
      {"127.0.0.1", "localhost:6101", true},
      // Several addresses: one of them is enough.
      {"127.0.0.1", "192.0.2.1:6101,127.0.0.1:6101", true},
      {"::1", "[::1]:6101", true},
      {"", "127.0.0.1:6101", false},
      {"not an ip", "127.0.0.1:6101", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " for " + (c.address ? c.address : "<null>"));
    YdoStringPtr address = c.address ? YdoStrUtil::toPtr(c.address) : nullptr;
    EXPECT_EQ(yfsxNsPeerOwnsTransferAddress(c.peer, address), c.owns);
  }
  // A service on this machine that names its own address but reaches the
  // namespace over loopback.
  EXPECT_TRUE(yfsxNsPeerOwnsTransferAddress("127.0.0.1", YdoStrUtil::toPtr(own + ":6101")));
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
