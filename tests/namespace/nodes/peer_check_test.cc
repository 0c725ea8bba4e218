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

}  // namespace

