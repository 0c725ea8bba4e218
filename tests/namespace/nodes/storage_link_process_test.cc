// Storage-service connect and heartbeat against the real namespace program:
// storage ids survive a restart, and the id counter goes on where it was.
#include <gtest/gtest.h>

#include <csignal>

#include "namespace/ns_process.h"
#include "namespace/nodes/nodes_test_util.h"

namespace {

using namespace nodes_test;

TEST(StorageLinkProcess, StorageIdsSurviveARestart) {
  NsTempDir dir;
  NsProcess ns(dir);
  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();
  auto a = makeNode(nullptr, "127.0.0.1", 6101);
  auto b = makeNode(nullptr, "127.0.0.1", 6102);
  {
    NsLink link(ns.port());
    ASSERT_TRUE(link.connected());
    EXPECT_EQ(link.connectId(a), "0");
    EXPECT_EQ(link.connectId(b), "5");
    EXPECT_EQ(link.heartbeat(a).error_code, 0);
    // An id that never connected: refused, nothing applied.
    raw::Reply stranger = link.heartbeat(makeNode("30", "127.0.0.1", 6130));
    EXPECT_EQ(stranger.error_code, 13008);
    EXPECT_EQ(stranger.error_text, "Node is not registered");
  }
  ns.signal(SIGTERM);
  EXPECT_EQ(ns.wait(), 16);

  ns.start();
  ASSERT_TRUE(ns.waitRunning()) << ns.err();
  NsLink link(ns.port());
  ASSERT_TRUE(link.connected());
  // Until it reconnects, the restarted namespace does not know the node.
  EXPECT_EQ(link.heartbeat(b).error_code, 13008);
  EXPECT_EQ(link.connectId(b), "5");
  EXPECT_EQ(link.heartbeat(b).error_code, 0);
  EXPECT_EQ(link.connectId(a), "0");
  EXPECT_EQ(link.connectId(makeNode(nullptr, "127.0.0.1", 6103)), "10");
  // An id that was never handed out is replaced, not taken over.
  EXPECT_EQ(link.connectId(makeNode("95", "127.0.0.1", 6104)), "15");
  EXPECT_EQ(link.heartbeat(makeNode("95", "127.0.0.1", 6104)).error_code, 13008);
  ns.signal(SIGTERM);
  EXPECT_EQ(ns.wait(), 16);
}

}  // namespace
