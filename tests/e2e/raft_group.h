// Three namespace members replicating over Raft on loopback, for the
// end-to-end runs: one configuration, fresh directories at each start (a
// member's log keeps the configuration it was made with), and which member
// leads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"

namespace e2e {

class RaftNamespace {
 public:
  // `configure` is applied to every member before it starts.
  explicit RaftNamespace(std::string ufsRoot, std::function<void(E2eNsProcess&)> configure = {})
      : ufsRoot_(std::move(ufsRoot)), configure_(std::move(configure)) {}

  // Starts the group, again on other ports when a port was taken.
  ::testing::AssertionResult start() {
    return startRetryingTakenPorts([this](std::string& failure) { return startGroup(failure); });
  }

  // The member whose Raft page says it leads and serves; -1 when none does.
  // Member `besides` is not asked (it may be stopped and never answer).
  int leader(int besides = -1) {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i]->pid() <= 0 || static_cast<int>(i) == besides) continue;
      auto page = httpGet(members_[i]->port(), "/yelvo_raft/status");
      if (page.status == 200 && page.body.find("state: leader\r\n") != std::string::npos)
        return static_cast<int>(i);
    }
    return -1;
  }
  // Waits for a leader other than `besides`; -1 when none came.
  int waitLeader(int besides = -1) {
    int found = -1;
    if (!waitFor([&] { return (found = leader(besides)) >= 0; }, kJobMs, 100)) return -1;
    return found;
  }

  E2eNsProcess& member(size_t i) { return *members_[i]; }
  size_t size() const { return members_.size(); }
  const std::vector<int>& ports() const { return ports_; }
  // "host:port" of every member, comma-separated (a storage service's
  // namespace address).
  const std::string& addresses() const { return addresses_; }

 private:
  // Three members on one configuration; false with the first failed
  // member's standard error when one does not come up.
  bool startGroup(std::string& failure) {
    members_.clear();
    memberDirs_.clear();
    ports_.clear();
    addresses_.clear();
    std::vector<int> raftPorts;
    std::string conf;
    for (int i = 0; i < 3; ++i) {
      raftPorts.push_back(freeLoopbackPort());
      conf += (i == 0 ? "" : ",") + std::string("127.0.0.1:") + std::to_string(raftPorts.back()) + ":0";
    }
    for (int i = 0; i < 3; ++i) {
      memberDirs_.push_back(std::make_unique<ScopedTempDir>());
      members_.push_back(std::make_unique<E2eNsProcess>(*memberDirs_.back(), ufsRoot_));
      auto& m = *members_.back();
      m.setKey("namespace.backend.type", "raft");
      m.setKey("namespace.backend.raft.initial-conf", conf);
      m.setKey("namespace.backend.raft.own-port", std::to_string(raftPorts[static_cast<size_t>(i)]));
      // Long enough that a member starved on a loaded machine does not call
      // an election of its own.
      m.setKey("namespace.backend.raft.election.timeout.millisecond", "2000");
      // Commands whose results died with a leader are sent again.
      m.setKey("namespace.tasklet.timeout", "10");
      if (configure_) configure_(m);
      ports_.push_back(m.port());
      addresses_ += (i == 0 ? "" : ",") + m.address();
    }
    for (auto& m : members_) m->start();
    for (auto& m : members_) {
      if (!m->waitRunning()) {
        failure = m->err();
        return false;
      }
    }
    return true;
  }

  std::string ufsRoot_;
  std::function<void(E2eNsProcess&)> configure_;
  // Destroyed after the processes that use them.
  std::vector<std::unique_ptr<ScopedTempDir>> memberDirs_;
  std::vector<std::unique_ptr<E2eNsProcess>> members_;
  std::vector<int> ports_;
  std::string addresses_;
};

}  // namespace e2e
