/*
 * Checks how a raft member list, written as comma-separated host:port:index entries, is
 * normalised, searched for the local member's entry and parsed into peers. The cases are plain
 * strings and in-process calls, so no raft node is started.
 */
#include "metastore/raft/raft_backend_util.h"

#include <gtest/gtest.h>

#include "metastore/test_util.h"

namespace {

TEST(RaftBackendUtilTest, InitialConfCheckRefusesBadConfsAndNormalises) {
  // Each list opens with two well-formed members, so the refusal comes from having only two, or
  // from the third entry: no index, an unresolvable host, a blank host.
  for (const char* bad : {"127.0.0.1:1:0,127.0.0.1:2:0", "127.0.0.1:1:0,127.0.0.1:2:0,h:8103",
                          "127.0.0.1:1:0,127.0.0.1:2:0,no-such-host.invalid:3:0", "127.0.0.1:1:0,127.0.0.1:2:0, :3:0"}) {
    auto conf = S(bad);
    EXPECT_EQ(YdoxRaftBackendUtil::confHostname2ip(conf), -1) << bad;
    // A refused list must stay exactly as given, with no entry half rewritten.
    EXPECT_EQ(*conf, bad);
  }
  auto conf = S(" localhost : 8101 : 0 ,127.0.0.1:8102:1,10.1.2.3:8103:2");
  ASSERT_EQ(YdoxRaftBackendUtil::confHostname2ip(conf), 0);
  EXPECT_EQ(*conf, "127.0.0.1:8101:0,127.0.0.1:8102:1,10.1.2.3:8103:2");
}

TEST(RaftBackendUtilTest, OwnEntrySearch) {
  struct Case {
    const char* conf;
    const char* ip;
    int32_t ownPort;
    int32_t port;
    int64_t idx;
  } cases[] = {
      {"10.0.0.1:9001:0,10.0.0.2:9002:0,10.0.0.3:9003:0", "10.0.0.2", 0, 9002, 0},
      {"10.0.0.1:9001:0,10.0.0.2:9002:0,10.0.0.3:9003:0", "10.0.0.9", 0, 8103, 0},  // not named: default
      {"10.0.0.2:0:0,10.0.0.2:9002:4,10.0.0.3:9003:0", "10.0.0.2", 0, 9002, 4},      // port 0 skipped
      {"10.0.0.2:9001:x,10.0.0.2:9002:1,10.0.0.3:9003:0", "10.0.0.2", 0, 9002, 1},   // bad index skipped
      {"127.0.0.1:9001:0,127.0.0.1:9002:0,127.0.0.1:9003:0", "127.0.0.1", 0, 9001, 0},
      // Several members on one host: the explicit port chooses.
      {"127.0.0.1:9001:0,127.0.0.1:9002:0,127.0.0.1:9003:0", "127.0.0.1", 9003, 9003, 0},
  };
  for (const auto& c : cases) {
    // No case expects -1, so an output left unset fails.
    int32_t port = -1;
    int64_t idx = -1;
    YdoxRaftBackendUtil::findOwnEntry(c.conf, c.ip, c.ownPort, port, idx);
    EXPECT_EQ(port, c.port) << c.conf << " " << c.ownPort;
    EXPECT_EQ(idx, c.idx) << c.conf;
  }
}

TEST(RaftBackendUtilTest, PeerIdsParseAndCompareAsSets) {
  YdoxRaftPeerId id;
  EXPECT_TRUE(YdoxRaftPeerId::parse("10.0.0.1:8103", id));
  EXPECT_EQ(id.toString(), "10.0.0.1:8103:0");
  EXPECT_TRUE(YdoxRaftPeerId::parse("10.0.0.1:8103:2", id));
  EXPECT_EQ(id.idx, 2);
  for (const char* bad : {"host-name:8103", "10.0.0.1", "10.0.0.1:x", "10.0.0.1:0", "10.0.0.1:1:2:3"}) {
    EXPECT_FALSE(YdoxRaftPeerId::parse(bad, id)) << bad;
  }
  YdoxRaftPeerList a, b;
  ASSERT_TRUE(YdoxRaftBackendUtil::parseConf("10.0.0.1:1:0,10.0.0.2:2:0", a));
  // Same members in reverse order, which must still compare equal.
  ASSERT_TRUE(YdoxRaftBackendUtil::parseConf("10.0.0.2:2:0,10.0.0.1:1:0", b));
  EXPECT_TRUE(YdoxRaftBackendUtil::samePeers(a, b));
  EXPECT_NE(a[0].raftId(), a[1].raftId());
  EXPECT_NE(a[0].raftId(), 0u);
  EXPECT_EQ(YdoxRaftBackendUtil::formatPeerString({}), "");
}

}  // namespace
