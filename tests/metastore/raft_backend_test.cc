#include "metastore/raft/raft_backend.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "metastore/raft_test_peers.h"
#include "metastore/raft_test_util.h"
#include "metastore/rocks_meta_store.h"
#include "rpc/vars/variable.h"


namespace {

const YdoStringPtr kNs = S("yfsx_namespace");
const YdoStringPtr kBlock = S("yfsx_block");

// Three members in this process on loopback ports.
class RaftClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) ports_.push_back(freeLoopbackPort());
    conf_ = localConf(ports_);
    backends_.resize(3);
  }
  void TearDown() override {
    for (auto& b : backends_) {
      if (b) b->stop(newCtx());
    }
  }

  std::shared_ptr<YdoxRaftBackendOptions> options(int i) {
    return raftOptions(dirs_[i].path(), conf_, ports_[i]);
  }
  void startNode(int i, std::shared_ptr<YdoxRaftBackendOptions> o = nullptr) {
    backends_[i] = std::make_shared<YdoxRaftBackend>();
    auto ctx = newCtx();
    backends_[i]->init(ctx, o ? o : options(i));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }
  void stopNode(int i) {
    backends_[i]->stop(newCtx());
    backends_[i].reset();
  }
  // The one leader, once elected and serving.
  int awaitLeader(int timeoutMs = 10000) {
    int leader = -1;
    waitFor(
        [&] {
          for (int i = 0; i < 3; ++i) {
            if (backends_[i] && backends_[i]->isLeader()) leader = i;
          }
          return leader >= 0;
        },
        timeoutMs);
    return leader;
  }
  // `writers` threads each put `each` keys on member i, alternating the two
  // families by writer; the number of failed puts.
  int concurrentPuts(int i, int writers, int each) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        for (int j = 0; j < each; ++j) {
          auto ctx = newCtx();
          auto cf = (w % 2 == 0) ? kNs : kBlock;
          auto key = std::string("w").append(std::to_string(w)).append("-").append(std::to_string(j));
          backends_[i]->put(ctx, cf, S(key), S("v"));
          if (!ctx->isOk()) failures++;
        }
      });
    }
    for (auto& t : threads) t.join();
    return failures.load();
  }
  int64_t rowsAt(int i) { return backends_[i]->count(newCtx(), kNs) + backends_[i]->count(newCtx(), kBlock); }
  std::string valueAt(int i, const std::string& key, const YdoStringPtr& cf = kNs) {
    YdoStringPtr v;
    backends_[i]->get(newCtx(), cf, S(key), v);
    return v ? *v : "<absent>";
  }
  // Every member's view of the group, for failure messages.
  std::string groupState() {
    std::ostringstream os;
    for (int i = 0; i < 3; ++i) {
      os << "\n  member " << i << ": ";
      if (!backends_[i]) {
        os << "down";
        continue;
      }
      auto st = backends_[i]->getStatus();
      os << st.state << " term " << st.term << " leader " << (st.leader.empty() ? "none" : st.leader) << " last "
         << st.lastLogIndex << " committed " << st.commitIndex << " applied " << st.appliedIndex << " snapshot "
         << st.snapshotIndex;
    }
    return os.str();
  }

  ScopedTempDir dirs_[3];
  std::vector<int> ports_;
  std::string conf_;
  std::vector<std::shared_ptr<YdoxRaftBackend>> backends_;
};

TEST_F(RaftClusterTest, WritesReplicateAndFollowersRedirect) {
  // Alone, before any election: no leader known. Once a start slower than
  // two election timeouts has passed, the member also knows it hears no
  // majority.
  startNode(0);
  auto early = newCtx();
  backends_[0]->put(early, kNs, S("k"), S("v"));
  EXPECT_EQ(codeOf(early), kYdoMetaRaftError);
  EXPECT_THAT(msgOf(early), ::testing::AnyOf("raft backend error", "raft no quorum error"));

  startNode(1);
  startNode(2);
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  auto ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("k"), S("v"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(valueAt(leader, "k"), "v");  // acknowledged only once applied here
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(waitFor([&] { return valueAt(i, "k") == "v"; })) << i;
  }
  int follower = (leader + 1) % 3;
  ASSERT_TRUE(waitFor([&] { return *backends_[follower]->getLeaderEndpoint() != "0.0.0.0:0"; }));
  auto refused = newCtx();
  backends_[follower]->put(refused, kNs, S("f"), S("x"));
  EXPECT_EQ(codeOf(refused), kYdoMetaRaftError);
  EXPECT_EQ(msgOf(refused), "raft standby error");
  EXPECT_EQ(valueAt(follower, "f"), "<absent>");

  // Guards before anything is queued; exist is answered by the store.
  auto big = S(std::string(1048577, 'x'));
  for (auto op : {0, 1, 2}) {
    auto c = newCtx();
    YdoStringPtr v;
    if (op == 0) backends_[leader]->put(c, kNs, big, S("v"));
    if (op == 1) backends_[leader]->remove(c, kNs, big);
    if (op == 2) backends_[leader]->get(c, kNs, big, v);
    EXPECT_EQ(codeOf(c), kYdoMetaBackendRefused);
    EXPECT_EQ(msgOf(c), "str size too long");
  }
  auto c = newCtx();
  EXPECT_FALSE(backends_[leader]->exist(c, kNs, big));
  EXPECT_TRUE(c->isOk());

  // Empty batches succeed without a proposal (the log itself may grow: an
  // idle leader adds empty entries to keep its lease).
  auto proposals = [] {
    std::ostringstream os;
    if (yrpc::vars::Variable::describe_exposed("yfs_raftpeer_node_apply_count", os) != 0) return int64_t{0};
    return static_cast<int64_t>(std::stoll(os.str()));
  };
  const int64_t before = proposals();
  ASSERT_GT(before, 0);
  auto e = newCtx();
  backends_[leader]->writeBatch(e, kNs, nullptr, std::make_shared<YdoStringMap>());
  EXPECT_TRUE(e->isOk());
  EXPECT_EQ(proposals(), before);

  // Two updates of one family in one multi batch are both applied.
  auto m1 = std::make_shared<YdoStringMap>();
  (*m1)[S("m1")] = S("1");
  auto m2 = std::make_shared<YdoStringMap>();
  (*m2)[S("m2")] = S("2");
  auto mc = newCtx();
  backends_[leader]->multiWriteBatch(mc, {std::make_shared<YdoBatchUpdate>(kNs, nullptr, m1),
                                         std::make_shared<YdoBatchUpdate>(kNs, nullptr, m2)});
  ASSERT_TRUE(mc->isOk()) << msgOf(mc);
  EXPECT_EQ(valueAt(leader, "m1"), "1");
  EXPECT_EQ(valueAt(leader, "m2"), "2");

  // Leader-only description, one line per configured family in order.
  std::ostringstream leaderText, followerText;
  backends_[leader]->describe(leaderText, false);
  backends_[follower]->describe(followerText, false);
  EXPECT_EQ(leaderText.str().rfind("[RocksDB Row Counts of each CF(Table)]\r\n  yfsx_namespace: ", 0), 0u)
      << leaderText.str();
  EXPECT_NE(leaderText.str().find("\r\n  yfsx_block: "), std::string::npos);
  EXPECT_EQ(followerText.str(), "");
}

TEST_F(RaftClusterTest, ConcurrentWritersShareEntries) {
  for (int i = 0; i < 3; ++i) startNode(i);
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  int64_t before = backends_[leader]->getAppliedIndex();
  constexpr int kWriters = 32, kEach = 10;
  EXPECT_EQ(concurrentPuts(leader, kWriters, kEach), 0);
  // The applied index is published before writers are answered; the
  // committed one is only refreshed by the peer's timer.
  EXPECT_LT(backends_[leader]->getAppliedIndex() - before, kWriters * kEach);  // group commit
  EXPECT_EQ(rowsAt(leader), kWriters * kEach);
}

struct BatchLimits {
  int32_t count;
  int64_t bytes;
  bool merges;  // whether concurrent writers may share entries
  int32_t threads = 3;
};
void PrintTo(const BatchLimits& l, std::ostream* os) {
  *os << "count " << l.count << " bytes " << l.bytes << " threads " << l.threads;
}

class RaftClusterBatchLimitTest : public RaftClusterTest, public ::testing::WithParamInterface<BatchLimits> {};

// Limits that are not above 0 fall back to the defaults and byte limits past
// the int32 range are capped; a limit of one entry per pass merges nothing;
// no worker threads configured still means one.
TEST_P(RaftClusterBatchLimitTest, ConcurrentWritersComplete) {
  const auto& limits = GetParam();
  for (int i = 0; i < 3; ++i) {
    auto o = options(i);
    o->mergedBatchCount = limits.count;
    o->mergedBatchRequestBytes = limits.bytes;
    o->processThreads = limits.threads;
    startNode(i, o);
  }
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  int64_t before = backends_[leader]->getAppliedIndex();
  constexpr int kWriters = 32, kEach = 10;
  EXPECT_EQ(concurrentPuts(leader, kWriters, kEach), 0);
  int64_t entries = backends_[leader]->getAppliedIndex() - before;
  if (limits.merges) {
    EXPECT_LT(entries, kWriters * kEach);
  } else {
    EXPECT_GE(entries, kWriters * kEach);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(waitFor([&] { return rowsAt(i) == kWriters * kEach; })) << i << ": " << rowsAt(i);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, RaftClusterBatchLimitTest,
                         ::testing::Values(BatchLimits{0, 10485760, true}, BatchLimits{-1, 10485760, true},
                                           BatchLimits{1000, 0, true}, BatchLimits{1000, -1, true},
                                           BatchLimits{1000, int64_t{1} << 31, true},
                                           BatchLimits{1000, int64_t{1} << 32, true},
                                           BatchLimits{1, 10485760, false}, BatchLimits{1000, 10485760, true, 0}));

TEST_F(RaftClusterTest, LeadershipTransferAndPeersReport) {
  for (int i = 0; i < 3; ++i) startNode(i);
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  struct Case {
    std::string target;
    int32_t code;
    const char* msg;
  } cases[] = {
      {"host-name:8103", kYdoMetaBackendRefused, "Not valid host"},
      {"127.0.0.1:1:0", kYdoMetaBackendRefused, "Cannot find target peer"},
      {"127.0.0.1:" + std::to_string(ports_[leader]), 0, ""},
  };
  for (const auto& c : cases) {
    auto ctx = newCtx();
    backends_[leader]->transferLeadership(ctx, S(c.target));
    EXPECT_EQ(codeOf(ctx), c.code) << c.target;
    if (c.code != 0) {
      EXPECT_EQ(msgOf(ctx), c.msg);
    }
  }
  EXPECT_TRUE(backends_[leader]->isLeader());

  int target = (leader + 1) % 3;
  auto ctx = newCtx();
  backends_[leader]->transferLeadership(ctx, S("127.0.0.1:" + std::to_string(ports_[target]) + ":0"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_TRUE(waitFor([&] { return backends_[target]->isLeader(); }));
  EXPECT_TRUE(waitFor(
      [&] { return *backends_[leader]->getLeaderEndpoint() == "127.0.0.1:" + std::to_string(ports_[target]); }));

  auto report = *backends_[target]->getRaftPeersInfo();
  for (int p : ports_) {
    EXPECT_NE(report.find("\"raftPort\": \"" + std::to_string(p) + "\""), std::string::npos) << report;
  }
  EXPECT_NE(report.find("\"ip\": \"127.0.0.1\""), std::string::npos);
  EXPECT_NE(report.find("\"groupId\": \"0\""), std::string::npos);
}

TEST_F(RaftClusterTest, MembershipChangesAreCheckedBeforeStarting) {
  for (int i = 0; i < 3; ++i) startNode(i);
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  YdoxRaftPeerList current;
  ASSERT_TRUE(YdoxRaftBackendUtil::parseConf(conf_, current));
  YdoxRaftPeerList other = current;
  other[0].port = 1;
  YdoxRaftPeerList twoChanged = other;
  twoChanged[1].port = 2;

  auto ctx = newCtx();
  backends_[leader]->changeNamespacePeers(ctx, other, current);
  EXPECT_EQ(codeOf(ctx), 3007);
  ctx = newCtx();
  backends_[leader]->changeNamespacePeers(ctx, current, twoChanged);
  EXPECT_EQ(codeOf(ctx), 3007);
  EXPECT_NE(msgOf(ctx).find("should has only one peer change"), std::string::npos);
  ctx = newCtx();
  backends_[leader]->changeNamespacePeers(ctx, current, current);
  EXPECT_TRUE(ctx->isOk());
  ctx = newCtx();
  backends_[leader]->changeNamespacePeers(ctx, current, other);
  EXPECT_EQ(msgOf(ctx), "_onChangeNamespacePeersCallback is not set");
}

// The three members with a change callback that records each outcome, and
// a fourth member, outside the initial configuration, that joins by a
// membership change.
class RaftClusterMembershipTest : public RaftClusterTest {
 protected:
  void SetUp() override {
    RaftClusterTest::SetUp();
    joinPort_ = freeLoopbackPort();
    joiner_ = YdoxRaftPeerId{"127.0.0.1", joinPort_, 0};
    ASSERT_TRUE(YdoxRaftBackendUtil::parseConf(conf_, initial_));
  }
  void TearDown() override {
    if (joined_) joined_->stop(newCtx());
    RaftClusterTest::TearDown();
  }
  void startMember(int i) {
    backends_[i] = std::make_shared<YdoxRaftBackend>();
    backends_[i]->setOnChangeNamespacePeersCallback(
        [this](int32_t& code, const YdoxRaftPeerList&, const YdoxRaftPeerList&) {
          std::lock_guard<std::mutex> g(mu_);
          outcomes_.push_back(code);
          return YdoStatus::OK();
        });
    auto ctx = newCtx();
    backends_[i]->init(ctx, options(i));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }
  // Started with the initial configuration it is not part of.
  void startJoiner() {
    joined_ = std::make_shared<YdoxRaftBackend>();
    auto ctx = newCtx();
    joined_->init(ctx, raftOptions(joinDir_.path(), conf_, joinPort_));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
    EXPECT_EQ(YdoxRaftBackendTestPeer::peerOf(*joined_)->selfId().toString(), joiner_.toString());
  }
  // Starts the change on member i and waits for its outcome; -1 when none came.
  int32_t change(int i, const YdoxRaftPeerList& from, const YdoxRaftPeerList& to) {
    size_t seen = outcomeCount();
    auto ctx = newCtx();
    backends_[i]->changeNamespacePeers(ctx, from, to);
    EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
    if (!waitFor([&] { return outcomeCount() > seen; }, 30000)) return -1;
    std::lock_guard<std::mutex> g(mu_);
    return outcomes_[seen];
  }
  size_t outcomeCount() {
    std::lock_guard<std::mutex> g(mu_);
    return outcomes_.size();
  }
  static int peerCount(const YdoStringPtr& report) {
    int n = 0;
    for (size_t at = report->find("\"raftPort\""); at != std::string::npos;
         at = report->find("\"raftPort\"", at + 1)) {
      n++;
    }
    return n;
  }
  static bool lists(const YdoStringPtr& report, int port) {
    return report->find("\"raftPort\": \"" + std::to_string(port) + "\"") != std::string::npos;
  }

  int joinPort_ = 0;
  YdoxRaftPeerId joiner_;
  YdoxRaftPeerList initial_;
  ScopedTempDir joinDir_;
  std::shared_ptr<YdoxRaftBackend> joined_;
  std::mutex mu_;
  std::vector<int32_t> outcomes_;
};

TEST_F(RaftClusterMembershipTest, MemberJoinsAndAnotherLeaves) {
  for (int i = 0; i < 3; ++i) startMember(i);
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  auto ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("before"), S("1"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  startJoiner();

  YdoxRaftPeerList grown = initial_;
  grown.push_back(joiner_);
  ASSERT_EQ(change(leader, initial_, grown), 0);
  auto report = backends_[leader]->getRaftPeersInfo();
  EXPECT_EQ(peerCount(report), 4) << *report;
  EXPECT_TRUE(lists(report, joinPort_)) << *report;
  ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("after-join"), S("2"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  auto joinedValue = [&](const std::string& key) {
    YdoStringPtr v;
    joined_->get(newCtx(), kNs, S(key), v);
    return v ? *v : "<absent>";
  };
  EXPECT_TRUE(waitFor([&] { return joinedValue("after-join") == "2"; }));
  EXPECT_EQ(joinedValue("before"), "1");  // the log from before the join too
  EXPECT_TRUE(waitFor([&] { return peerCount(joined_->getRaftPeersInfo()) == 4; }));

  int leaving = (leader + 1) % 3, staying = (leader + 2) % 3;
  YdoxRaftPeerList shrunk;
  for (const auto& p : grown) {
    if (p.port != ports_[leaving]) shrunk.push_back(p);
  }
  ASSERT_EQ(change(leader, grown, shrunk), 0);
  report = backends_[leader]->getRaftPeersInfo();
  EXPECT_EQ(peerCount(report), 3) << *report;
  EXPECT_FALSE(lists(report, ports_[leaving])) << *report;
  // Leader and joiner are a quorum of what is left: the joiner votes.
  stopNode(leaving);
  stopNode(staying);
  ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("after-leave"), S("3"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_TRUE(waitFor([&] { return joinedValue("after-leave") == "3"; }));
}

// A follower that stops answering is replaced by a waiting member, through
// the owner's callbacks, without anybody asking.
TEST_F(RaftClusterMembershipTest, DownFollowerIsReplacedThroughTheCallbacks) {
  struct Recovery {
    int32_t code = -1;
    YdoxRaftPeerList peers, added;
  };
  // Shared with the callbacks, which may still run while TearDown stops the
  // members, after this body's locals are gone.
  struct State {
    std::mutex mu;
    // Until every member has answered, a report is refused (and comes again
    // a window later): a member still starting on a busy machine is silent
    // too, and is not the one this test stops.
    bool armed = false;
    std::vector<YdoxRaftPeerList> asked;  // down peers handed to the callback once armed
    std::vector<Recovery> recovered;
  };
  auto state = std::make_shared<State>();
  for (int i = 0; i < 3; ++i) {
    backends_[i] = std::make_shared<YdoxRaftBackend>();
    backends_[i]->setOnGetNewNamespacePeersCallback(
        [state, this](const YdoxRaftPeerList& peers, const YdoxRaftPeerList& down, YdoxRaftPeerList& out) {
          std::lock_guard<std::mutex> g(state->mu);
          if (!state->armed) return std::make_shared<YdoStatus>(kYdoMetaRaftError, S("not yet"));
          state->asked.push_back(down);
          out = YdoxRaftBackendUtil::minus(peers, down);
          out.push_back(joiner_);
          return YdoStatus::OK();
        });
    backends_[i]->setOnRecoverFromDownPeersCallback(
        [state](int32_t& code, const YdoxRaftPeerList& peers, const YdoxRaftPeerList& added) {
          std::lock_guard<std::mutex> g(state->mu);
          state->recovered.push_back({code, peers, added});
          return YdoStatus::OK();
        });
    auto o = options(i);
    o->maxFollowerDisconnectMs = 600;
    auto ctx = newCtx();
    backends_[i]->init(ctx, o);
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  auto ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("before"), S("1"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(waitFor([&] { return valueAt(i, "before") == "1"; })) << i << groupState();
  }
  startJoiner();
  {
    std::lock_guard<std::mutex> g(state->mu);
    state->armed = true;
  }
  int down = (leader + 1) % 3;
  stopNode(down);
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard<std::mutex> g(state->mu);
        return !state->recovered.empty();
      },
      30000));
  std::vector<YdoxRaftPeerList> asked;
  Recovery first;
  {
    std::lock_guard<std::mutex> g(state->mu);
    asked = state->asked;
    first = state->recovered[0];
  }
  ASSERT_FALSE(asked.empty());
  // Healthy members are never reported (the quiet window itself is covered
  // in simulated time by RaftFixtureTest).
  for (const auto& report : asked) {
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].port, ports_[down]);
  }
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.added.size(), 1u);
  EXPECT_TRUE(lists(backends_[leader]->getRaftPeersInfo(), joinPort_));
  EXPECT_FALSE(lists(backends_[leader]->getRaftPeersInfo(), ports_[down]));
  EXPECT_EQ(peerCount(backends_[leader]->getRaftPeersInfo()), 3);
  ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("after-replace"), S("1"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_TRUE(waitFor([&] {
    YdoStringPtr v;
    joined_->get(newCtx(), kNs, S("after-replace"), v);
    return v && *v == "1";
  }));
}

TEST_F(RaftClusterTest, StopAnswersQueuedWritersAndLaterOperationsFail) {
  // The leader keeps leading, without a quorum, while its writers wait.
  for (int i = 0; i < 3; ++i) {
    auto o = options(i);
    o->electionTimeoutMs = 3000;
    startNode(i, o);
  }
  int leader = awaitLeader(30000);
  ASSERT_GE(leader, 0);
  // Without a quorum the leader's proposals cannot commit: writers wait.
  for (int i = 0; i < 3; ++i) {
    if (i != leader) stopNode(i);
  }
  const uint64_t lastBefore = backends_[leader]->getStatus().lastLogIndex;
  std::atomic<int> done{0}, refused{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 16; ++w) {
    writers.emplace_back([&, w] {
      auto ctx = newCtx();
      backends_[leader]->put(ctx, kNs, S("q" + std::to_string(w)), S("v"));
      if (codeOf(ctx) == kYdoMetaRaftError) refused++;
      done++;
    });
  }
  // Stopped once a proposal is in the leader's log, its writers waiting.
  EXPECT_TRUE(waitFor([&] { return backends_[leader]->getStatus().lastLogIndex > lastBefore; }))
      << "no proposal reached the leader's log" << groupState();
  backends_[leader]->stop(newCtx());
  for (auto& t : writers) t.join();
  EXPECT_EQ(done.load(), 16);
  EXPECT_EQ(refused.load(), 16);
  auto ctx = newCtx();
  YdoStringPtr v;
  backends_[leader]->get(ctx, kNs, S("k"), v);
  EXPECT_EQ(codeOf(ctx), kYdoMetaRaftError);
  EXPECT_EQ(backends_[leader]->count(newCtx(), kNs), 0);
  EXPECT_FALSE(backends_[leader]->isLeader());
}

TEST_F(RaftClusterTest, ProposalThatCannotCommitTimesOut) {
  // The election timeout is ten times the apply timeout: the leader, cut off
  // from both followers, still leads when its writer gives up.
  for (int i = 0; i < 3; ++i) {
    auto o = options(i);
    o->applyTimeoutMs = 300;
    o->electionTimeoutMs = 3000;
    o->slowProposalReportMs = 100;
    startNode(i, o);
  }
  int leader = awaitLeader(30000);
  ASSERT_GE(leader, 0);
  for (int i = 0; i < 3; ++i) {
    if (i != leader) stopNode(i);
  }
  LogCapture log;
  auto ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("k"), S("v"));
  EXPECT_EQ(codeOf(ctx), kYdoMetaRaftError);
  EXPECT_EQ(msgOf(ctx), "raft task timeout");
  // The entry still waits in the leader's log, and says where it stands:
  // stored here, replicated to no follower, so not committed.
  EXPECT_TRUE(waitFor([&] { return log.contains(" ms (1 waiting): state "); })) << log.text();
  const std::string text = log.text();
  EXPECT_NE(text.find(" snapshot storing 0; server "), std::string::npos) << text;
}

TEST_F(RaftClusterTest, LaggingMemberInstallsSnapshotAndRestartKeepsData) {
  // A snapshot save on a loaded machine can hold the one remaining follower
  // past a short election timeout, and the leader would step down mid-test.
  auto withSnapshots = [&](int i) {
    auto o = options(i);
    o->snapshotThreshold = 16;
    o->snapshotTrailing = 4;
    o->electionTimeoutMs = 3000;
    return o;
  };
  for (int i = 0; i < 3; ++i) startNode(i, withSnapshots(i));
  int leader = awaitLeader(30000);
  ASSERT_GE(leader, 0);
  int lagging = (leader + 1) % 3;
  stopNode(lagging);
  constexpr int kKeys = 40;
  for (int j = 0; j < kKeys; ++j) {
    auto ctx = newCtx();
    backends_[leader]->put(ctx, kNs, S(std::string("s").append(std::to_string(j))), S(std::to_string(j)));
    ASSERT_TRUE(ctx->isOk()) << "put " << j << ": " << msgOf(ctx) << groupState();
  }
  // Caught up once it has applied the leader's last entry: the snapshot
  // install has returned, its store swapped in, and the entries after it
  // are applied.
  const int64_t last = backends_[leader]->getAppliedIndex();
  auto caughtUp = [&] { return backends_[lagging]->getAppliedIndex() >= last; };
  auto missing = [&] {
    std::string out;
    for (int j = 0; j < kKeys; ++j) {
      if (valueAt(lagging, "s" + std::to_string(j)) != std::to_string(j)) out += " s" + std::to_string(j);
    }
    return out;
  };
  auto o = withSnapshots(lagging);
  startNode(lagging, o);
  ASSERT_TRUE(waitFor(caughtUp, 20000)) << "the lagging member never applied index " << last << groupState();
  EXPECT_EQ(missing(), "");
  EXPECT_FALSE(std::filesystem::exists(dirs_[lagging].path() + "/raft_data/current_fsm_db.pendingdelete"));

  // A restart rebuilds the store from the newest snapshot and the log.
  stopNode(lagging);
  startNode(lagging, o);
  ASSERT_TRUE(waitFor(caughtUp, 20000)) << "after its restart the member never applied index " << last
                                        << groupState();
  EXPECT_EQ(missing(), "");
}

// A checkpoint held up on the worker thread: its index, and a gate the test
// opens.
struct HeldCheckpoint {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t index = 0;
  bool open = false;
};
HeldCheckpoint* gHeld = nullptr;

void holdCheckpoint(uint64_t index) {
  std::unique_lock<std::mutex> l(gHeld->mu);
  gHeld->index = index;
  gHeld->cv.notify_all();
  gHeld->cv.wait(l, [] { return gHeld->open; });
}

// With one follower down, the other one's snapshot is what the leader's
// quorum waits on: while its checkpoint is held up, the member still takes
// entries and the leader keeps its term, and the checkpoint written at last
// holds exactly the entries up to its index.
TEST_F(RaftClusterTest, SlowCheckpointOnTheLastFollowerCostsNoQuorumAndHoldsExactlyItsIndex) {
  // The leader's quorum is the saving member alone: a stall of a loaded
  // machine must not cost it a short election timeout. A checkpoint that
  // held up that member's loop would still fail the puts below.
  for (int i = 0; i < 3; ++i) {
    auto o = options(i);
    o->electionTimeoutMs = 3000;
    startNode(i, o);
  }
  int leader = awaitLeader(30000);
  ASSERT_GE(leader, 0);
  const int down = (leader + 1) % 3;
  const int saving = (leader + 2) % 3;
  stopNode(down);
  auto put = [&](const std::string& key) {
    auto ctx = newCtx();
    backends_[leader]->put(ctx, kNs, S(key), S("v"));
    return ctx->isOk() ? std::string() : msgOf(ctx);
  };
  for (int j = 0; j < 10; ++j) ASSERT_EQ(put("before" + std::to_string(j)), "");

  HeldCheckpoint held;
  gHeld = &held;
  YdoxRaftStateMachineTestPeer::setBeforeCheckpointHook(holdCheckpoint);
  auto peer = YdoxRaftBackendTestPeer::peerOf(*backends_[saving]);
  const uint64_t term = peer->status().term;
  // The snapshot is taken once an entry is applied after the request.
  peer->requestSnapshot();
  int triggers = 0;
  for (bool entered = false; !entered; ++triggers) {
    ASSERT_LT(triggers, 600);
    ASSERT_EQ(put("trigger" + std::to_string(triggers)), "");
    std::unique_lock<std::mutex> l(held.mu);
    entered = held.cv.wait_for(l, std::chrono::milliseconds(100), [&] { return held.index > 0; });
  }
  // Each of these commits only with the saving member's acknowledgement.
  for (int j = 0; j < 20; ++j) ASSERT_EQ(put("after" + std::to_string(j)), "") << j << groupState();
  EXPECT_TRUE(backends_[leader]->isLeader()) << groupState();
  EXPECT_EQ(peer->status().term, term);
  // Committed with its acknowledgement; applied there a little later.
  EXPECT_TRUE(waitFor([&] { return valueAt(saving, "after19") == "v"; }))
      << "the saving member never applied after19" << groupState();
  {
    std::lock_guard<std::mutex> l(held.mu);
    held.open = true;
  }
  held.cv.notify_all();
  ASSERT_TRUE(waitFor([&] { return peer->status().snapshotIndex == held.index; }));
  YdoxRaftStateMachineTestPeer::setBeforeCheckpointHook(nullptr);
  gHeld = nullptr;

  // The checkpoint, opened as a store of its own: every entry up to the
  // index and none after it.
  YdoxRaftCheckpoints checkpoints(dirs_[saving].path() + "/raft_data/raft_snapshot");
  ScopedTempDir copyDir;
  std::string err;
  ASSERT_TRUE(checkpoints.materialize(held.index, copyDir.path() + "/db", &err)) << err;
  auto o = std::make_shared<YdoxRocksBackendOptions>();
  o->parentDir = S(copyDir.path());
  o->dbName = S("db");
  o->columnFamilies = options(saving)->columnFamilies;
  o->createIfMissing = false;
  YdoxRocksMetaStore copy;
  auto ctx = newCtx();
  copy.init(ctx, o);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  auto has = [&](const std::string& key) {
    YdoStringPtr v;
    copy.get(newCtx(), kNs, S(key), v);
    return v != nullptr;
  };
  for (int j = 0; j < 10; ++j) EXPECT_TRUE(has("before" + std::to_string(j))) << j;
  // The triggers sent while the snapshot was being started lie on either
  // side of its index.
  for (int j = 0; j < 20; ++j) EXPECT_FALSE(has("after" + std::to_string(j))) << j;
}

TEST_F(RaftClusterTest, StoreFailureDuringApplyIsNeverSkipped) {
  for (int i = 0; i < 3; ++i) startNode(i);
  int leader = awaitLeader();
  ASSERT_GE(leader, 0);
  int broken = (leader + 1) % 3;
  auto ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("before"), S("1"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  ASSERT_TRUE(waitFor([&] { return valueAt(broken, "before") == "1"; }));
  int64_t applied = backends_[broken]->getAppliedIndex();
  // The broken member's store fails every write from now on.
  backends_[broken]->getDb()->close(newCtx());
  ctx = newCtx();
  backends_[leader]->put(ctx, kNs, S("after"), S("2"));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);  // a majority applied it
  int64_t entry = backends_[leader]->getAppliedIndex();
  ASSERT_GT(entry, applied);
  // The broken member learns the entry is committed but keeps it pending
  // instead of moving past it.
  ASSERT_TRUE(waitFor([&] { return backends_[broken]->getCommittedIndex() >= entry; }));
  EXPECT_LT(backends_[broken]->getAppliedIndex(), entry);
}

// libraft's handshake: protocol 1, server id, address length, address padded.
std::string handshake(uint64_t id, const std::string& address) {
  std::string out;
  auto put64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  size_t padded = (address.size() + 1 + 7) / 8 * 8;
  put64(1);
  put64(id);
  put64(padded);
  std::string a = address;
  a.resize(padded, '\0');
  out += a;
  return out;
}

// True when the server closes the connection within the time.
bool closedBy(int port, const char* fromIp, const std::string& hello) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, fromIp, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return false;
  }
  (void)!write(fd, hello.data(), hello.size());
  pollfd p{fd, POLLIN, 0};
  bool closed = false;
  if (poll(&p, 1, 2000) > 0) {
    char c;
    closed = read(fd, &c, 1) <= 0;
  }
  close(fd);
  return closed;
}

TEST_F(RaftClusterTest, RaftPortAcceptsOnlyMembers) {
  startNode(0);
  YdoxRaftPeerList peers;
  ASSERT_TRUE(YdoxRaftBackendUtil::parseConf(conf_, peers));
  const auto& member = peers[1];
  // A member's claim from a foreign address, and a stranger from a member's.
  EXPECT_TRUE(closedBy(ports_[0], "127.0.0.2", handshake(member.raftId(), member.address())));
  EXPECT_TRUE(closedBy(ports_[0], "127.0.0.1", handshake(12345, "127.0.0.1:1")));
  EXPECT_FALSE(closedBy(ports_[0], "127.0.0.1", handshake(member.raftId(), member.address())));
}

TEST_F(RaftClusterTest, ConfigurationErrorsAreLoggedAndReportedWithTheirReason) {
  // A port someone else listens on, named as this member's own.
  int taken = freeLoopbackPort();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(taken));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  std::string takenConf = localConf({taken, ports_[1], ports_[2]});
  struct Case {
    std::string conf;
    int ownPort;
    std::string reason;  // in the ERROR line and the context's message
  } cases[] = {
      {"127.0.0.1:1:0,127.0.0.1:2:0", ports_[0], "num of peers less than 3"},
      {"127.0.0.1:1:0,127.0.0.1:2,127.0.0.1:3:0", ports_[0], "peer is invalid 127.0.0.1:2"},
      {"127.0.0.1:1:0,127.0.0.1:2:0,127.0.0.1:99999:0", ports_[0], "not ip:port:index"},
      {takenConf, taken, "raft port " + std::to_string(taken) + " (own-port) cannot be bound"},
  };
  for (const auto& c : cases) {
    LogCapture cap;
    auto o = options(0);
    o->initialConf = S(c.conf);
    o->ownRaftPort = c.ownPort;
    auto backend = std::make_shared<YdoxRaftBackend>();
    auto ctx = newCtx();
    backend->init(ctx, o);
    EXPECT_EQ(codeOf(ctx), kYdoMetaRaftError) << c.conf;
    EXPECT_NE(msgOf(ctx).find("Fail to start raft rocksdb node server: "), std::string::npos) << msgOf(ctx);
    EXPECT_NE(msgOf(ctx).find(c.reason), std::string::npos) << msgOf(ctx);
    EXPECT_TRUE(cap.contains("error Fail to start raft rocksdb node server")) << c.conf;
    EXPECT_TRUE(cap.contains("error invalid raft conf") || cap.contains("error Fail to start Server on port"))
        << c.conf;
    auto after = newCtx();
    backend->put(after, kNs, S("k"), S("v"));
    EXPECT_EQ(codeOf(after), kYdoMetaRaftError);
    backend->stop(newCtx());
  }
  close(fd);
}

}  // namespace
