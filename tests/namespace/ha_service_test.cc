#include "namespace/ha_service.h"
#include "common/test_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fake replica: leadership and the stored image version are set by the
// test; preparation steps record their calls.
struct FakeReplica {
  std::atomic<bool> leader{false};
  std::atomic<int64_t> term{1};       // the term it leads in while leader
  std::atomic<int> readFailures{0};   // failing reads still to come
  std::atomic<int> storeFailures{0};  // failing stores still to come
  std::atomic<int> reads{0};
  std::atomic<int> stores{0};
  std::atomic<int> failingPrepare{0};  // failing filelet preparations to come
  std::mutex mu;
  YdoStringPtr stored;
  std::vector<std::string> calls;

  YfsxNsRaftHaProbes probes() {
    YfsxNsRaftHaProbes p;
    p.isLeader = [this] { return leader.load(); };
    p.leaderTerm = [this] { return leader.load() ? term.load() : int64_t{-1}; };
    p.getImageVersion = [this](YdoStringPtr& out) {
      ++reads;
      if (readFailures > 0) {
        --readFailures;
        return -1;
      }
      std::lock_guard<std::mutex> lock(mu);
      out = stored;
      return 0;
    };
    p.storeImageVersion = [this](const YdoStringPtr& v) {
      ++stores;
      if (storeFailures > 0) {
        --storeFailures;
        return -1;
      }
      std::lock_guard<std::mutex> lock(mu);
      stored = v;
      return 0;
    };
    p.initialImageVersion = [] { return YdoStrUtil::toPtr("v2.1"); };
    for (const char* name : {"filelet", "blocklet", "lock", "task"}) {
      std::string n = name;
      p.prepareTransitionToActive.push_back([this, n] {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(n);
        if (n == "filelet" && failingPrepare > 0) {
          --failingPrepare;
          return -1;
        }
        return 0;
      });
    }
    p.transferLeadership = [](const YdoStringPtr& peer) { return YdoStrUtil::equals(peer, "p2"); };
    p.retryPauseMs = 0;
    p.intervalMs = 5;
    return p;
  }

  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> lock(mu);
    auto out = calls;
    calls.clear();
    return out;
  }
};

TEST(HaServiceTest, DummyIsAlwaysActive) {
  NsDummyHaService ha;
  EXPECT_EQ(ha.init(), 0);
  ha.start();
  EXPECT_EQ(ha.getHaServiceStatus(), Active);
  EXPECT_TRUE(ha.isActive());
  EXPECT_FALSE(ha.isStandby());
  EXPECT_TRUE(ha.transferLeadership(YdoStrUtil::toPtr("x")).ok());
  ha.stop();
  EXPECT_STREQ(haServiceStatusText(Init), "Init");
  EXPECT_STREQ(haServiceStatusText(Active), "Active");
  EXPECT_STREQ(haServiceStatusText(Standby), "Standby");
}

TEST(HaServiceTest, ImageVersionStoredOnceByLeader) {
  FakeReplica r;
  r.leader = true;
  YfsxNsRaftHaService ha(r.probes());
  EXPECT_EQ(ha.init(), 0);
  EXPECT_EQ(r.stores, 1);
  EXPECT_EQ(*r.stored, "v2.1");
  // Already stored: nothing written again.
  EXPECT_EQ(ha.init(), 0);
  EXPECT_EQ(r.stores, 1);
}

TEST(HaServiceTest, ImageVersionFailuresAreRetriedAndReported) {
  {
    // A failed read is a failed attempt, not a success.
    FakeReplica r;
    r.leader = true;
    r.readFailures = 3;
    YfsxNsRaftHaService ha(r.probes());
    EXPECT_EQ(ha.init(), 0);
    EXPECT_EQ(r.reads, 4);
    EXPECT_EQ(r.stores, 1);
  }
  {
    // 31 failed stores in all, then the failure is reported.
    FakeReplica r;
    r.leader = true;
    r.storeFailures = 1000;
    YfsxNsRaftHaService ha(r.probes());
    EXPECT_EQ(ha.init(), -1);
    EXPECT_EQ(r.stores, 31);
  }
  {
    // A follower does not store; nothing stored yet ends the wait.
    FakeReplica r;
    YfsxNsRaftHaService ha(r.probes());
    EXPECT_EQ(ha.init(), 0);
    EXPECT_EQ(r.stores, 0);
    EXPECT_EQ(r.reads, 1);
  }
}

TEST(HaServiceTest, RoleFollowsLeadershipAfterPreparation) {
  FakeReplica r;
  YfsxNsRaftHaService ha(r.probes());
  EXPECT_EQ(ha.getHaServiceStatus(), Init);
  ha.start();
  ASSERT_TRUE(waitFor([&] { return ha.isStandby(); }));
  EXPECT_TRUE(r.takeCalls().empty());

  // Becoming leader: the filelet preparation fails twice, the later steps
  // are not called meanwhile and the role stays Standby.
  r.failingPrepare = 2;
  r.leader = true;
  ASSERT_TRUE(waitFor([&] { return ha.isActive(); }));
  EXPECT_EQ(r.takeCalls(), (std::vector<std::string>{"filelet", "filelet", "filelet", "blocklet", "lock", "task"}));

  // Losing leadership calls nothing.
  r.leader = false;
  ASSERT_TRUE(waitFor([&] { return ha.isStandby(); }));
  EXPECT_TRUE(r.takeCalls().empty());

  EXPECT_TRUE(ha.transferLeadership(YdoStrUtil::toPtr("p2")).ok());
  auto failed = ha.transferLeadership(YdoStrUtil::toPtr("p3"));
  EXPECT_EQ(failed.code(), -1);
  EXPECT_STREQ(failed.errMsg(), "transferLeadership error");

  ha.stop();
  ha.stop();
}

// Active only while leading in the term it prepared for: a deposed member
// refuses at once, and one leading again in a later term (also when no
// check saw it follow in between) prepares again before it serves.
TEST(HaServiceTest, ServesOnlyInTheTermItPreparedFor) {
  {
    FakeReplica r;
    r.leader = true;
    auto probes = r.probes();
    probes.intervalMs = 3600 * 1000;  // no check after the first
    YfsxNsRaftHaService ha(std::move(probes));
    ha.start();
    ASSERT_TRUE(waitFor([&] { return ha.isActive(); }));
    r.leader = false;
    EXPECT_EQ(ha.getHaServiceStatus(), Standby);
    r.term = 2;
    r.leader = true;
    EXPECT_EQ(ha.getHaServiceStatus(), Standby);
    EXPECT_FALSE(ha.isActive());
    ha.stop();
  }
  FakeReplica r;
  r.leader = true;
  YfsxNsRaftHaService ha(r.probes());
  ha.start();
  ASSERT_TRUE(waitFor([&] { return ha.isActive(); }));
  EXPECT_EQ(r.takeCalls().size(), 4u);
  r.term = 2;
  std::vector<std::string> again;
  ASSERT_TRUE(waitFor([&] {
    auto calls = r.takeCalls();
    again.insert(again.end(), calls.begin(), calls.end());
    return again.size() >= 4 && ha.isActive();
  }));
  EXPECT_EQ(again, (std::vector<std::string>{"filelet", "blocklet", "lock", "task"}));
  ha.stop();
}

// A lease that runs out while the member still leads in the term it
// prepared for pauses it: it refuses at once, and serves again, with what
// the services hold, as soon as the lease is back, also after a role check
// saw it standing by.
TEST(HaServiceTest, ALapseOfTheLeaseWithinItsTermPreparesNothing) {
  FakeReplica r;
  r.leader = true;
  std::atomic<int> checks[3] = {0, 0, 0};  // role checks seen, by role
  auto probes = r.probes();
  probes.leaderRpcAddress = [&checks](HaServiceStatus role) {
    ++checks[role];
    return std::string();
  };
  YfsxNsRaftHaService ha(std::move(probes));
  ha.start();
  ASSERT_TRUE(waitFor([&] { return ha.isActive(); }));
  EXPECT_EQ(r.takeCalls().size(), 4u);

  const int standbyChecks = checks[Standby];
  r.leader = false;  // the lease ran out; the term is the same
  EXPECT_TRUE(ha.isStandby());
  ASSERT_TRUE(waitFor([&] { return checks[Standby] > standbyChecks; }));
  const int activeChecks = checks[Active];
  r.leader = true;
  EXPECT_TRUE(ha.isActive());
  ASSERT_TRUE(waitFor([&] { return checks[Active] > activeChecks; }));
  EXPECT_TRUE(ha.isActive());
  EXPECT_TRUE(r.takeCalls().empty());
  ha.stop();
}

// The leader record: the active member writes it once it does not name it
// (and not while it has no quorum; a failed write is tried again), a
// standby names the RPC address only when the record is of the member it
// follows.
TEST(HaServiceTest, LeaderRecordNamesTheActiveMembersRpcAddress) {
  std::mutex mu;
  std::string stored;
  std::string self = "127.0.0.1:8211:0";
  std::string leader;
  bool quorum = true;
  int writes = 0;
  int failingWrites = 0;
  YfsxNsLeaderRecordAccess access;
  access.selfPeer = [&] { return self; };
  access.leaderPeer = [&] { return leader; };
  access.hasQuorum = [&] { return quorum; };
  access.read = [&](YdoStringPtr& out) {
    std::lock_guard<std::mutex> l(mu);
    out = stored.empty() ? nullptr : YdoStrUtil::toPtr(stored);
    return 0;
  };
  access.write = [&](const YdoStringPtr& v) {
    std::lock_guard<std::mutex> l(mu);
    ++writes;
    if (failingWrites > 0) {
      --failingWrites;
      return -1;
    }
    stored = *v;
    return 0;
  };
  access.rpcPort = 8111;
  auto probe = yfsxNsLeaderRecordProbe(access);

  EXPECT_EQ(probe(Standby), "");
  quorum = false;
  EXPECT_EQ(probe(Active), "");
  EXPECT_EQ(writes, 0);
  quorum = true;
  failingWrites = 1;
  EXPECT_EQ(probe(Active), "");
  EXPECT_EQ(stored, "");
  EXPECT_EQ(probe(Active), "");
  EXPECT_EQ(stored, "127.0.0.1:8211:0 127.0.0.1:8111");
  EXPECT_EQ(probe(Active), "");
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(probe(Init), "");

  // Another member reads the record it replicated.
  self = "127.0.0.1:8212:0";
  leader = "127.0.0.1:8211:0";
  EXPECT_EQ(probe(Standby), "127.0.0.1:8111");
  // A new leader that has not written its record yet: no address.
  leader = "127.0.0.1:8213:0";
  EXPECT_EQ(probe(Standby), "");
  leader.clear();
  EXPECT_EQ(probe(Standby), "");
}

}  // namespace
