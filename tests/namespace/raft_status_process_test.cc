// The Raft status page of three namespace services on one replicated group:
// one leader, and a new one after the leader is killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "common/test_wait.h"
#include "metrics/http_get.h"
#include "namespace/ns_process.h"

namespace {

std::string field(const std::string& page, const std::string& name) {
  auto at = page.find(name + ": ");
  if (at == std::string::npos) return "";
  auto from = at + name.size() + 2;
  return page.substr(from, page.find("\r\n", from) - from);
}

class NsRaftStatusProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fresh directories at each start: a member's log keeps the
    // configuration it was made with.
    ASSERT_TRUE(startRetryingTakenPorts([this](std::string& failure) { return startGroup(failure); }));
  }

  // Starts three members on one configuration; false with the first failed
  // member's standard error when one does not come up.
  bool startGroup(std::string& failure) {
    procs_.clear();
    dirs_.clear();
    raftPorts_.clear();
    for (int i = 0; i < 3; ++i) raftPorts_.push_back(freeLoopbackPort());
    std::string conf;
    for (int p : raftPorts_)
      conf += (conf.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p) + ":0";
    for (int i = 0; i < 3; ++i) {
      dirs_.push_back(std::make_unique<NsTempDir>());
      auto p = std::make_unique<NsProcess>(*dirs_.back());
      p->setKey("namespace.backend.type", "raft");
      p->setKey("namespace.backend.raft.initial-conf", conf);
      p->setKey("namespace.backend.raft.own-port", std::to_string(raftPorts_[i]));
      // Long enough that a member starved on a loaded machine does not call
      // an election of its own.
      p->setKey("namespace.backend.raft.election.timeout.millisecond", "2000");
      procs_.push_back(std::move(p));
    }
    for (auto& p : procs_) p->start();
    for (auto& p : procs_) {
      if (!p->waitRunning()) {
        failure = p->err() + "\n" + p->log();
        return false;
      }
    }
    return true;
  }

  // The members whose page says they lead (and serve); -1 entries skipped.
  std::vector<int> leaders(const std::vector<int>& alive) {
    std::vector<int> out;
    for (int i : alive) {
      auto page = httpGet(procs_[i]->port(), "/yelvo_raft/status");
      if (page.status == 200 && field(page.body, "state") == "leader") out.push_back(i);
    }
    return out;
  }
  // Waits until exactly one of `alive` leads and every one of them names it.
  int awaitOneLeader(const std::vector<int>& alive) {
    int leader = -1;
    waitFor(
        [&] {
          auto l = leaders(alive);
          if (l.size() != 1) return false;
          std::string self = field(httpGet(procs_[l[0]]->port(), "/yelvo_raft/status").body, "self");
          for (int i : alive) {
            if (field(httpGet(procs_[i]->port(), "/yelvo_raft/status").body, "leader") != self) return false;
          }
          leader = l[0];
          return true;
        },
        120000, 100);
    return leader;
  }

  // Destroyed after the processes that use them.
  std::vector<std::unique_ptr<NsTempDir>> dirs_;
  std::vector<int> raftPorts_;
  std::vector<std::unique_ptr<NsProcess>> procs_;
};

TEST_F(NsRaftStatusProcess, ShowsOneLeaderAndANewOneAfterTheLeaderIsKilled) {
  int first = awaitOneLeader({0, 1, 2});
  ASSERT_GE(first, 0);
  auto page = httpGet(procs_[first]->port(), "/yelvo_raft/status");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("text/plain"), std::string::npos) << page.head;
  EXPECT_EQ(field(page.body, "self"), "127.0.0.1:" + std::to_string(raftPorts_[first]) + ":0");
  for (int p : raftPorts_) {
    EXPECT_NE(page.body.find("127.0.0.1:" + std::to_string(p) + ":0 voter"), std::string::npos)
        << page.body;
  }
  EXPECT_GT(std::stoull(field(page.body, "term")), 0u);
  EXPECT_GT(std::stoull(field(page.body, "applied_index")), 0u);
  EXPECT_NE(page.body.find("[RocksDB Row Counts of each CF(Table)]"), std::string::npos)
      << page.body;
  EXPECT_EQ(field(page.body, "stored_uncache_commands"), "0") << page.body;
  int follower = (first + 1) % 3;
  auto other = httpGet(procs_[follower]->port(), "/yelvo_raft/status").body;
  EXPECT_EQ(field(other, "state"), "follower");
  EXPECT_EQ(other.find("[RocksDB Row Counts"), std::string::npos);

  procs_[first]->signal(SIGKILL);
  procs_[first]->wait();
  std::vector<int> alive;
  for (int i = 0; i < 3; ++i) {
    if (i != first) alive.push_back(i);
  }
  int second = awaitOneLeader(alive);
  ASSERT_GE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_GT(std::stoull(field(httpGet(procs_[second]->port(), "/yelvo_raft/status").body, "term")),
            std::stoull(field(page.body, "term")));
}

}  // namespace
