// The state machine and its leadership logic on libraft's deterministic
// in-memory cluster: three instances, simulated time, disk and network.
#include "metastore/raft/details/raft_state_machine.h"

#include <gtest/gtest.h>

extern "C" {
#include <raft/fixture.h>
}

#include <atomic>
#include <functional>
#include <map>

#include "metastore/raft/details/raft_request.h"
#include "metastore/raft_test_peers.h"
#include "metastore/test_util.h"


namespace {

const YdoStringPtr kNs = S("yfsx_namespace");

class RaftFixtureTest : public ::testing::Test {
 protected:
  static constexpr unsigned kServers = 3;

  // Options shared by the three machines; change before start().
  std::shared_ptr<YdoxRaftBackendOptions> options_ = [] {
    auto o = std::make_shared<YdoxRaftBackendOptions>();
    o->columnFamilies = std::make_shared<YdoStringList>(YdoStringList{S("yfsx_namespace")});
    o->rocksParallelism = 2;
    o->maxFollowerDisconnectMs = 0;  // off unless a test sets it
    o->maxConsecutiveErrors = 0;
    o->snapshotIntervalSecond = 0;
    return o;
  }();

  // The first `voters` members vote, the others are standbys.
  void start(unsigned voters = kServers) {
    ASSERT_EQ(raft_fixture_initialize(&f_), 0);
    for (unsigned i = 0; i < kServers; ++i) {
      std::string dir = dirs_[i].path() + "/raft_data";
      YdoxRaftStateMachine::Layout layout;
      layout.dataDir = dir;
      layout.dbPath = dir + "/current_fsm_db";
      layout.pendingDeletePath = dir + "/current_fsm_db.pendingdelete";
      layout.willBeCurrentPath = dir + "/current_fsm_db.willbecurrent";
      layout.checkpointDir = dir + "/raft_snapshot";
      std::filesystem::create_directories(layout.dbPath);
      std::filesystem::create_directories(layout.checkpointDir);
      machines_[i] = std::make_unique<YdoxRaftStateMachine>(options_, layout, "", YdoxRaftPeerList{});
      machines_[i]->setLeaseClock([this] { return leaseNow(); });
      auto ctx = newCtx();
      ASSERT_TRUE(machines_[i]->openStore(ctx)) << msgOf(ctx);
      // The fixture's io has no asynchronous work.
      machines_[i]->writeSnapshotsInline();
      ASSERT_EQ(raft_fixture_grow(&f_, machines_[i]->fsm()), 0);
      struct raft* r = raft_fixture_get(&f_, i);
      disks_[i] = r->io;
      monitors_[i].interpose(r);
      machines_[i]->attach(r, &monitors_[i]);
      ASSERT_EQ(servers_[i].start("127.0.0.1", 0, machines_[i]->checkpoints(),
                                  [](const std::string& ip) { return ip == "127.0.0.1"; }),
                0);
      machines_[i]->setSnapshotSource(servers_[i].address(), servers_[i].token());
      machines_[i]->setHooks([this, i] { leaderStarts_[i]++; },
                             [this, i](const std::vector<raft_id>& down) { downReports_[i].push_back(down); });
    }
    raft_configuration conf;
    ASSERT_EQ(raft_fixture_configuration(&f_, voters, &conf), 0);
    ASSERT_EQ(raft_fixture_bootstrap(&f_, &conf), 0);
    raft_configuration_close(&conf);
    ASSERT_EQ(raft_fixture_start(&f_), 0);
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      for (auto& m : machines_) m->markStopped();
      raft_fixture_close(&f_);
    }
  }

  struct raft* raftOf(unsigned i) { return raft_fixture_get(&f_, i); }
  raft_time now() { return raft_fixture_time(&f_); }
  // The members' lease clock: the simulated time, plus leaseSkew_ for time
  // that passes while nothing runs (a leader that stands still).
  int64_t leaseNow() { return static_cast<int64_t>(now()) + leaseSkew_; }

  // Steps the cluster (ticking the live machines after every event) until
  // cond holds or maxMs of simulated time have passed.
  bool stepUntil(const std::function<bool()>& cond, unsigned maxMs = 10000) {
    raft_time end = now() + maxMs;
    while (now() < end) {
      if (cond()) return true;
      raft_fixture_step(&f_);
      for (unsigned i = 0; i < kServers; ++i) {
        if (raft_fixture_alive(&f_, i)) machines_[i]->tick();
      }
    }
    return cond();
  }
  void stepFor(unsigned ms) {
    raft_time end = now() + ms;
    stepUntil([&] { return now() >= end; }, ms + 1);
  }

  // The serving leader, once there is one.
  int awaitServingLeader() {
    int leader = -1;
    stepUntil([&] {
      for (unsigned i = 0; i < kServers; ++i) {
        if (machines_[i]->isLeader()) leader = static_cast<int>(i);
      }
      return leader >= 0;
    });
    return leader;
  }

  static YdoxRaftProposalPtr putProposal(const std::string& key, const std::string& value) {
    RaftPutRequest put(kNs, S(key), S(value));
    auto proto = put.toPutProto();
    auto p = std::make_shared<YdoxRaftProposal>();
    p->request = proto;
    p->entry.push_back(static_cast<char>(RAFT_PUT));
    p->entry.append(*proto->encode());
    return p;
  }

  // Proposes on machine i and steps until the proposer is answered.
  YdoStatusPtr proposeAndWait(unsigned i, const YdoxRaftProposalPtr& p, int64_t term) {
    machines_[i]->propose(p, term);
    stepUntil([&] { return p->answered; });
    EXPECT_TRUE(p->answered);
    auto st = p->waiter->getResult();
    return st ? st : YdoStatus::OK();
  }

  std::string valueAt(unsigned i, const std::string& key) {
    YdoStringPtr v;
    auto store = machines_[i]->store();
    if (!store) return "<closed>";
    store->get(newCtx(), kNs, S(key), v);
    return v ? *v : "<absent>";
  }

  raft_fixture f_{};
  bool started_ = false;
  int64_t leaseSkew_ = 0;
  ScopedTempDir dirs_[kServers];
  raft_io* disks_[kServers] = {};  // the fixture's own io, below the monitor
  YdoxRaftIoMonitor monitors_[kServers];
  YdoxRaftSnapshotServer servers_[kServers];
  std::unique_ptr<YdoxRaftStateMachine> machines_[kServers];
  int leaderStarts_[kServers] = {0, 0, 0};
  std::vector<std::vector<raft_id>> downReports_[kServers];
};

// Holds one member's log writes instead of making them, and fails them on
// demand in the order they were made. Its close first cancels what it holds,
// as libraft's disk io does with its queued writes.
class HeldDisk {
 public:
  explicit HeldDisk(raft_io* io) : io_(io), append_(io->append), close_(io->close) {
    current() = this;
    io->append = &HeldDisk::append;
    io->close = &HeldDisk::close;
  }
  ~HeldDisk() { release(); }
  HeldDisk(const HeldDisk&) = delete;
  HeldDisk& operator=(const HeldDisk&) = delete;

  size_t held() const { return held_.size(); }
  void fail(int status) {
    auto held = std::move(held_);
    held_.clear();
    for (auto& [req, cb] : held) cb(req, status);
  }
  // Writes go to the fixture's disk again.
  void release() {
    if (current() != this) return;
    io_->append = append_;
    io_->close = close_;
    current() = nullptr;
  }

 private:
  static HeldDisk*& current() {
    static HeldDisk* disk = nullptr;
    return disk;
  }
  static int append(raft_io* io, raft_io_append* req, const raft_entry[], unsigned, raft_io_append_cb cb) {
    (void)io;
    current()->held_.emplace_back(req, cb);
    return 0;
  }
  static void close(raft_io* io, raft_io_close_cb cb) {
    HeldDisk* disk = current();
    disk->fail(RAFT_CANCELED);
    auto closeInner = disk->close_;
    disk->release();
    closeInner(io, cb);
  }

  raft_io* io_;
  decltype(raft_io::append) append_;
  decltype(raft_io::close) close_;
  std::vector<std::pair<raft_io_append*, raft_io_append_cb>> held_;
};

TEST_F(RaftFixtureTest, NewLeaderServesOnlyAfterItsBarrierIsApplied) {
  start();
  // Slow disks keep the barrier uncommitted for a while after the election.
  for (unsigned i = 0; i < kServers; ++i) raft_fixture_set_disk_latency(&f_, i, 200);
  ASSERT_TRUE(stepUntil([&] { return raft_state(raftOf(0)) == RAFT_LEADER; }));
  raft_index lastBeforeBarrier = raft_last_index(raftOf(0));
  stepFor(50);
  EXPECT_EQ(raft_state(raftOf(0)), RAFT_LEADER);
  EXPECT_FALSE(machines_[0]->isLeader());
  EXPECT_EQ(machines_[0]->leaderTerm(), -1);
  // Refused while the barrier is pending: the node does not serve yet.
  auto early = putProposal("early", "v");
  machines_[0]->propose(early, static_cast<int64_t>(raftOf(0)->current_term));
  EXPECT_TRUE(early->answered);
  EXPECT_EQ(early->waiter->getResult()->code(), kYdoMetaRaftError);

  ASSERT_TRUE(stepUntil([&] { return machines_[0]->isLeader(); }));
  EXPECT_GE(machines_[0]->appliedIndex(), static_cast<int64_t>(lastBeforeBarrier));
  EXPECT_EQ(machines_[0]->leaderTerm(), static_cast<int64_t>(raftOf(0)->current_term));
  EXPECT_EQ(leaderStarts_[0], 1);
  EXPECT_EQ(leaderStarts_[1] + leaderStarts_[2], 0);
  EXPECT_FALSE(machines_[1]->isLeader());
  EXPECT_EQ(machines_[1]->leaderId(), raftOf(0)->id);
}

TEST_F(RaftFixtureTest, ProposalsApplyOnEveryMemberAndRefusalsNeverSucceed) {
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  auto term = machines_[leader]->leaderTerm();

  auto st = proposeAndWait(leader, putProposal("k1", "v1"), term);
  EXPECT_TRUE(st->isOk()) << st->toString();
  // Answered only after the local apply: the value is readable at once.
  EXPECT_EQ(valueAt(leader, "k1"), "v1");
  ASSERT_TRUE(stepUntil([&] { return valueAt(1, "k1") == "v1" && valueAt(2, "k1") == "v1"; }));
  EXPECT_EQ(YdoxRaftStateMachineTestPeer::pendingCount(*machines_[leader]), 0u);

  // A proposal made for another term, or on a follower, is refused at once
  // with the standby text (a leader is known) and proposes nothing.
  unsigned follower = (leader + 1) % kServers;
  raft_index before = raft_last_index(raftOf(leader));
  struct Case {
    unsigned on;
    int64_t term;
  } cases[] = {{static_cast<unsigned>(leader), term + 1}, {follower, term}};
  for (const auto& c : cases) {
    auto p = putProposal("refused", "v");
    machines_[c.on]->propose(p, c.term);
    ASSERT_TRUE(p->answered);
    EXPECT_EQ(p->waiter->getResult()->code(), kYdoMetaRaftError);
    EXPECT_EQ(*p->waiter->getResult()->getErrMsg(), "raft standby error");
  }
  EXPECT_EQ(raft_last_index(raftOf(leader)), before);

  // A leader cut off from both followers cannot commit: it steps down and
  // its proposer gets the refusal, never success.
  for (unsigned i = 0; i < kServers; ++i) {
    if (i == static_cast<unsigned>(leader)) continue;
    raft_fixture_saturate(&f_, leader, i);
    raft_fixture_saturate(&f_, i, leader);
  }
  auto lost = putProposal("lost", "v");
  machines_[leader]->propose(lost, term);
  EXPECT_FALSE(lost->answered);
  ASSERT_TRUE(stepUntil([&] { return lost->answered; }, 30000));
  EXPECT_EQ(lost->waiter->getResult()->code(), kYdoMetaRaftError);
  EXPECT_FALSE(machines_[leader]->isLeader());
  EXPECT_EQ(valueAt(leader, "lost"), "<absent>");
}

TEST_F(RaftFixtureTest, LeaderDeposedAndReElectedBetweenTwoTicksServesInItsNewTerm) {
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  int64_t oldTerm = machines_[leader]->leaderTerm();
  // Deposed and elected again by the library alone: no tick sees the gap.
  raft_fixture_depose(&f_);
  raft_fixture_elect(&f_, static_cast<unsigned>(leader));
  ASSERT_EQ(raft_state(raftOf(leader)), RAFT_LEADER);
  ASSERT_GT(static_cast<int64_t>(raftOf(leader)->current_term), oldTerm);
  // The old term no longer serves, and the node serves again in the new
  // term once its new barrier is applied.
  machines_[leader]->tick();
  EXPECT_NE(machines_[leader]->leaderTerm(), oldTerm);
  ASSERT_TRUE(stepUntil([&] { return machines_[leader]->isLeader(); }));
  int64_t term = machines_[leader]->leaderTerm();
  EXPECT_EQ(term, static_cast<int64_t>(raftOf(leader)->current_term));
  EXPECT_EQ(leaderStarts_[leader], 2);
  auto st = proposeAndWait(leader, putProposal("after", "v"), term);
  EXPECT_TRUE(st->isOk()) << st->toString();
  EXPECT_EQ(valueAt(leader, "after"), "v");
}

// A leader whose loop stood still (a stopped process) serves nothing from
// its first instant back: its lease ran out with the time it stood, and
// only a round that a majority stores afterwards gives it a new one.
TEST_F(RaftFixtureTest, ALeaderThatStoodStillServesOnlyAfterANewRound) {
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  const int64_t term = machines_[leader]->leaderTerm();
  ASSERT_GT(term, 0);
  EXPECT_EQ(machines_[leader]->servingTerm(), term);
  // Stood still for an election timeout: the library still calls it leader.
  leaseSkew_ += static_cast<int64_t>(raftOf(leader)->election_timeout);
  ASSERT_EQ(raft_state(raftOf(leader)), RAFT_LEADER);
  EXPECT_EQ(machines_[leader]->leaderTerm(), term);
  EXPECT_EQ(machines_[leader]->servingTerm(), -1);
  // Its own tick proves nothing about the others.
  machines_[leader]->tick();
  EXPECT_EQ(machines_[leader]->servingTerm(), -1);
  // A round the majority stores renews it.
  ASSERT_TRUE(stepUntil([&] { return machines_[leader]->servingTerm() == term; }));
  // Rounds that reach no majority do not: the lease runs out while the
  // library still calls it leader.
  for (unsigned i = 0; i < kServers; ++i) {
    if (i != static_cast<unsigned>(leader)) raft_fixture_kill(&f_, i);
  }
  ASSERT_TRUE(stepUntil([&] { return machines_[leader]->servingTerm() == -1; }));
  EXPECT_EQ(raft_state(raftOf(leader)), RAFT_LEADER);
}

// The lease ends nine tenths of an election timeout after the leader sent
// the newest entry that a majority stored: neither the answers coming a
// round trip later nor the ticks that see them lengthen it.
TEST_F(RaftFixtureTest, TheLeaseRunsFromTheSendingOfTheRoundAMajorityStored) {
  start();
  for (unsigned i = 0; i < kServers; ++i) raft_fixture_set_network_latency(&f_, i, 150);
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  const int64_t term = machines_[leader]->leaderTerm();
  const int64_t sent = leaseNow();
  auto st = proposeAndWait(leader, putProposal("k", "v"), term);
  ASSERT_TRUE(st->isOk()) << st->toString();
  ASSERT_GE(leaseNow() - sent, 300);  // stored and answered a round trip later
  const auto timeout = static_cast<int64_t>(raftOf(leader)->election_timeout);
  const int64_t until = sent + timeout - timeout / 10;
  // From here only the clock moves.
  leaseSkew_ += until - 1 - leaseNow();
  EXPECT_EQ(machines_[leader]->servingTerm(), term);
  leaseSkew_ += 1;
  EXPECT_EQ(machines_[leader]->servingTerm(), -1);
  EXPECT_EQ(machines_[leader]->leaderTerm(), term);
}

// An idle leader keeps its lease without a gap, with one empty entry per
// quarter of an election timeout: the log grows by about four entries an
// election timeout, which snapshots compact like any others. The same with
// a single voter, whose own stored entries are the majority; it writes too.
class RaftIdleLeaseTest : public RaftFixtureTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RaftIdleLeaseTest, AnIdleLeaderKeepsItsLeaseWithAFewEmptyEntries) {
  start(GetParam());
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  const int64_t term = machines_[leader]->leaderTerm();
  const auto timeout = static_cast<unsigned>(raftOf(leader)->election_timeout);
  const raft_index first = raft_last_index(raftOf(leader));
  bool gap = false;
  stepUntil(
      [&] {
        gap = gap || machines_[leader]->servingTerm() != term;
        return false;
      },
      5 * timeout);
  EXPECT_FALSE(gap);
  const raft_index added = raft_last_index(raftOf(leader)) - first;
  EXPECT_GE(added, 5u);
  EXPECT_LE(added, 5u * 4 + 1);
  auto st = proposeAndWait(leader, putProposal("k", "v"), term);
  EXPECT_TRUE(st->isOk()) << st->toString();
  EXPECT_EQ(valueAt(leader, "k"), "v");
}

INSTANTIATE_TEST_SUITE_P(Voters, RaftIdleLeaseTest, ::testing::Values(3u, 1u));

// A leader that hands its leadership over serves no more from the moment it
// asks: the others elect the member it names without waiting out their
// election timeouts, here while no answer reaches the old leader (which
// still calls itself leader).
TEST_F(RaftFixtureTest, ALeaderHandingOverServesNoMoreOnceItAsks) {
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  const int64_t term = machines_[leader]->leaderTerm();
  const auto old = static_cast<unsigned>(leader);
  const unsigned target = (old + 1) % kServers;
  struct raft* r = raftOf(old);
  // The target has every entry: the leader asks it to run at once.
  ASSERT_TRUE(stepUntil([&] {
    for (unsigned j = 0; j < r->configuration.n; ++j) {
      if (r->configuration.servers[j].id == raftOf(target)->id) {
        return r->leader_state.progress[j].match_index == raft_last_index(r);
      }
    }
    return false;
  }));
  ASSERT_EQ(machines_[old]->servingTerm(), term);
  for (unsigned i = 0; i < kServers; ++i) {
    if (i != old) raft_fixture_saturate(&f_, i, old);
  }
  ASSERT_EQ(machines_[old]->transferLeadership(raftOf(target)->id), 0);
  EXPECT_EQ(machines_[old]->servingTerm(), -1);
  bool both = false;
  ASSERT_TRUE(stepUntil([&] {
    both = both || (machines_[old]->servingTerm() > 0 && machines_[target]->servingTerm() > 0);
    return machines_[target]->servingTerm() > term;
  }));
  EXPECT_FALSE(both);
  EXPECT_EQ(raft_state(r), RAFT_LEADER);
  EXPECT_EQ(machines_[old]->servingTerm(), -1);
}

TEST_F(RaftFixtureTest, LaggingMemberCatchesUpFromASnapshot) {
  options_->snapshotThreshold = 8;
  options_->snapshotTrailing = 2;
  start();
  for (unsigned i = 0; i < kServers; ++i) raft_set_snapshot_trailing(raftOf(i), 2);
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  unsigned lagging = (leader + 1) % kServers;
  raft_fixture_kill(&f_, lagging);
  auto term = machines_[leader]->leaderTerm();
  for (int k = 0; k < 30; ++k) {
    auto st = proposeAndWait(leader, putProposal("k" + std::to_string(k), "v" + std::to_string(k)), term);
    ASSERT_TRUE(st->isOk()) << st->toString();
  }
  // The log the lagging member misses has been compacted away.
  ASSERT_GT(raftOf(leader)->log.snapshot.last_index, 0u);
  EXPECT_EQ(valueAt(lagging, "k0"), "<absent>");
  raft_fixture_revive(&f_, lagging);
  ASSERT_TRUE(stepUntil([&] { return valueAt(lagging, "k29") == "v29"; }, 30000));
  for (int k = 0; k < 30; ++k) EXPECT_EQ(valueAt(lagging, "k" + std::to_string(k)), "v" + std::to_string(k));
  // The store was swapped in through the work directories, which are gone;
  // the fetched checkpoint stays for a restart, with at most one older one.
  std::string dir = dirs_[lagging].path() + "/raft_data";
  EXPECT_FALSE(std::filesystem::exists(dir + "/current_fsm_db.pendingdelete"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/current_fsm_db.willbecurrent"));
  size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/raft_snapshot")) {
    EXPECT_TRUE(std::filesystem::exists(e.path() / "checkpoint_dir" / "CURRENT")) << e.path();
    kept++;
  }
  EXPECT_GE(kept, 1u);
  EXPECT_LE(kept, 2u);
}

TEST_F(RaftFixtureTest, BadSnapshotsAreRefusedAndTheLiveStoreStaysOpen) {
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  ASSERT_TRUE(proposeAndWait(leader, putProposal("kept", "v"), machines_[leader]->leaderTerm())->isOk());
  unsigned follower = (leader + 1) % kServers;
  ASSERT_TRUE(stepUntil([&] { return valueAt(follower, "kept") == "v"; }));
  auto manifest = [&](std::vector<YdoxRaftSnapshotFile> files, std::string server = "") {
    YdoxRaftSnapshotManifest m;
    m.index = 1000;
    m.server = server.empty() ? servers_[leader].address() : server;
    m.token = servers_[leader].token();
    m.files = std::move(files);
    return m.encode();
  };
  std::string good = manifest({{"CURRENT", 16}});
  std::string escape = good;
  escape.replace(escape.find("CURRENT"), 7, "../CURR");
  struct Case {
    const char* what;
    std::string buffer;
  } cases[] = {
      {"no CURRENT", manifest({{"OPTIONS-1", 1}})},
      {"name leaves the directory", escape},
      {"cut short", good.substr(0, good.size() - 3)},
      {"not a snapshot", std::string("garbage")},
      {"files the server does not have", good},
      {"server gone", manifest({{"CURRENT", 16}}, "127.0.0.1:1")},
  };
  for (auto& c : cases) {
    raft_buffer buf{c.buffer.data(), c.buffer.size()};
    EXPECT_NE(machines_[follower]->onRestore(&buf), 0) << c.what;
    EXPECT_EQ(valueAt(follower, "kept"), "v") << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dirs_[follower].path() + "/raft_data/raft_snapshot/1000"));

  // A complete snapshot of its own is still refused on the leader: its store
  // keeps what was written after the snapshot.
  raft_buffer* bufs = nullptr;
  unsigned n = 0;
  ASSERT_EQ(machines_[leader]->onSnapshot(&bufs, &n), 0);
  ASSERT_EQ(n, 1u);
  ASSERT_TRUE(proposeAndWait(leader, putProposal("later", "v"), machines_[leader]->leaderTerm())->isOk());
  EXPECT_NE(machines_[leader]->onRestore(&bufs[0]), 0);
  EXPECT_EQ(valueAt(leader, "later"), "v");
  machines_[leader]->onSnapshotFinalize(&bufs, &n);
  EXPECT_EQ(bufs, nullptr);
}

TEST_F(RaftFixtureTest, SilentFollowerIsReportedOncePerPeriod) {
  options_->maxFollowerDisconnectMs = 500;
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  unsigned silent = (leader + 1) % kServers;
  // Its replies are lost: the leader sends but never hears from it.
  raft_fixture_saturate(&f_, silent, leader);
  stepFor(1600);
  ASSERT_GE(downReports_[leader].size(), 2u);
  EXPECT_LE(downReports_[leader].size(), 4u);
  for (const auto& report : downReports_[leader]) EXPECT_EQ(report, std::vector<raft_id>{raftOf(silent)->id});
  for (unsigned i = 0; i < kServers; ++i) {
    if (i != static_cast<unsigned>(leader)) {
      EXPECT_TRUE(downReports_[i].empty());
    }
  }
  // Heard from again: no more reports.
  raft_fixture_desaturate(&f_, silent, leader);
  stepFor(100);
  size_t reports = downReports_[leader].size();
  stepFor(2000);
  EXPECT_EQ(downReports_[leader].size(), reports);
}

TEST_F(RaftFixtureTest, FollowerWhoseSendsFailIsReportedAfterTheErrorLimit) {
  options_->maxConsecutiveErrors = 5;
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  unsigned cut = (leader + 1) % kServers;
  raft_fixture_disconnect(&f_, leader, cut);
  ASSERT_TRUE(stepUntil([&] { return !downReports_[leader].empty(); }));
  EXPECT_EQ(downReports_[leader][0], std::vector<raft_id>{raftOf(cut)->id});
  EXPECT_EQ(monitors_[leader].server(raftOf(cut)->id).failedInARow, 0);
}

// Two of the three members go down: the leader finds within an election
// timeout that it hears no majority, and what it is then asked to write is
// refused naming the lost quorum; once a member is back the quorum is too.
TEST_F(RaftFixtureTest, LeaderThatHearsNoMajorityReportsNoQuorum) {
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  stepFor(200);
  for (unsigned i = 0; i < kServers; ++i) EXPECT_TRUE(machines_[i]->hasQuorum()) << i;
  std::vector<unsigned> others;
  for (unsigned i = 0; i < kServers; ++i) {
    if (i != static_cast<unsigned>(leader)) others.push_back(i);
  }
  for (unsigned i : others) raft_fixture_kill(&f_, i);
  const raft_time killedAt = now();
  ASSERT_TRUE(stepUntil([&] { return !machines_[leader]->hasQuorum(); }));
  EXPECT_LE(now() - killedAt, raftOf(leader)->election_timeout + 100);
  EXPECT_FALSE(machines_[leader]->status().quorum);
  auto refused = proposeAndWait(leader, putProposal("k", "v"), machines_[leader]->leaderTerm());
  EXPECT_EQ(refused->code(), kYdoMetaRaftError);
  EXPECT_NE(refused->toString().find("raft no quorum error"), std::string::npos)
      << refused->toString();

  raft_fixture_revive(&f_, others[0]);
  ASSERT_TRUE(stepUntil([&] { return machines_[leader]->hasQuorum(); }));
}

// Two log writes of the leader fail in a row, as on a disk error or when the
// io's close cancels its queued writes: nothing crashes, neither proposer is
// told success, and the group goes on with one history under a new leader.
class RaftFailedWritesTest : public RaftFixtureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RaftFailedWritesTest, LeaderWritesThatFailInARowAnswerTheirProposersWithAnError) {
  const bool atClose = GetParam();
  start();
  int leader = awaitServingLeader();
  ASSERT_GE(leader, 0);
  auto term = machines_[leader]->leaderTerm();
  // Cut off, the followers cannot commit the entries while the leader holds
  // its writes.
  auto cut = [&](bool on) {
    for (unsigned i = 0; i < kServers; ++i) {
      if (i == static_cast<unsigned>(leader)) continue;
      (on ? raft_fixture_saturate : raft_fixture_desaturate)(&f_, leader, i);
      (on ? raft_fixture_saturate : raft_fixture_desaturate)(&f_, i, leader);
    }
  };
  cut(true);
  raft_index before = raft_last_index(raftOf(leader));
  HeldDisk disk(disks_[leader]);
  auto lost1 = putProposal("lost1", "v");
  auto lost2 = putProposal("lost2", "v");
  machines_[leader]->propose(lost1, term);
  machines_[leader]->propose(lost2, term);
  ASSERT_EQ(disk.held(), 2u);
  if (!atClose) {
    disk.fail(RAFT_IOERR);
    EXPECT_EQ(raft_last_index(raftOf(leader)), before);
    ASSERT_TRUE(lost1->answered);
    // It leads no more: a new entry would take a lost one's index and term.
    EXPECT_NE(raft_state(raftOf(leader)), RAFT_LEADER);
    auto refused = putProposal("refused", "v");
    machines_[leader]->propose(refused, term);
    ASSERT_TRUE(refused->answered);
    EXPECT_EQ(refused->waiter->getResult()->code(), kYdoMetaRaftError);
    disk.release();
    cut(false);
    int next = -1;
    ASSERT_TRUE(stepUntil([&] {
      for (unsigned i = 0; i < kServers; ++i) {
        if (machines_[i]->isLeader() && machines_[i]->leaderTerm() > term) next = static_cast<int>(i);
      }
      return next >= 0;
    }, 30000));
    for (const char* key : {"later1", "later2"}) {
      auto st = proposeAndWait(next, putProposal(key, "v"), machines_[next]->leaderTerm());
      EXPECT_TRUE(st->isOk()) << st->toString();
    }
    ASSERT_TRUE(stepUntil([&] {
      for (unsigned i = 0; i < kServers; ++i) {
        if (valueAt(i, "later2") != "v") return false;
      }
      return true;
    }));
    // One history on every member. The lost entries may still commit in a
    // later term (their sends were under way): their proposers were told
    // only that they were not committed here.
    for (const char* key : {"later1", "lost1", "lost2"}) {
      for (unsigned i = 1; i < kServers; ++i) EXPECT_EQ(valueAt(i, key), valueAt(0, key)) << key << " on " << i;
    }
    EXPECT_EQ(valueAt(0, "later1"), "v");
  }
  // Closing answers whatever still waits.
  for (auto& m : machines_) m->markStopped();
  raft_fixture_close(&f_);
  started_ = false;
  for (const auto& p : {lost1, lost2}) {
    ASSERT_TRUE(p->answered);
    EXPECT_EQ(p->waiter->getResult()->code(), kYdoMetaRaftError);
  }
}

INSTANTIATE_TEST_SUITE_P(Raft, RaftFailedWritesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CancelledAtClose" : "FailedWhileLeading"; });

}  // namespace
