// yelvofsx-cli against a three-member Raft group: given every member it
// finds the leader, also after the leader was killed; a follower's refusal
// names the leader's RPC address; with two members down the one left
// refuses with the lost quorum.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/cli_runner.h"
#include "e2e/e2e_cluster.h"
#include "e2e/raft_group.h"
#include "metrics/http_get.h"

namespace e2e {
namespace {

class RaftCliClusterE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(ufs_.sub("d"));
    for (const char* name : {"a", "b"})
      writePatternFile(ufs_.sub(std::string("d/") + name), name, 1000);
    raft_ = std::make_unique<RaftNamespace>(ufs_.path());
    ASSERT_TRUE(raft_->start());
    leader_ = raft_->waitLeader();
    ASSERT_GE(leader_, 0);
  }

  std::string uri(const std::string& rel) const { return "local://" + ufs_.path() + "/" + rel; }
  std::string address(int member) { return raft_->member(static_cast<size_t>(member)).address(); }
  int follower(int besides) const { return (besides + 1) % 3; }

  // `ls` of the test directory with every member given: both files listed.
  void expectListed() {
    int status = -1;
    const std::string out = runCli(raft_->addresses(), "ls '" + uri("d") + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(uri("d/a")), std::string::npos) << out;
    EXPECT_NE(out.find(uri("d/b")), std::string::npos) << out;
  }

  // Waits until `status` given only member `at` answers 27002 naming the
  // leader's RPC address (the leader records it, the record replicates and
  // the follower reads it at its next role check).
  ::testing::AssertionResult refusalNamesLeader(int at, int leader) {
    const std::string expected =
        "27002 operation is not supported in state standby.; leader is " + address(leader);
    std::string out;
    int status = -1;
    const bool named = waitFor(
        [&] {
          out = runCli(address(at), "--timeout=20 status '" + uri("d/a") + "'", &status);
          return status == kFailedExit && out.find(expected) != std::string::npos;
        },
        kRefusalMs, 200);
    if (named) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << status << ": " << out;
  }

  static constexpr int kFailedExit = 1;
  // Bound of the waits for a refusal: a few role checks and election
  // timeouts, generous for the sanitizers.
  static constexpr int64_t kRefusalMs = 60000;
  ScopedTempDir ufs_;
  std::unique_ptr<RaftNamespace> raft_;
  int leader_ = -1;
};

TEST_F(RaftCliClusterE2e, EveryMemberGivenFindsTheLeaderBeforeAndAfterItIsKilled) {
  ASSERT_NO_FATAL_FAILURE(expectListed());
  EXPECT_TRUE(refusalNamesLeader(follower(leader_), leader_));

  killHard(raft_->member(static_cast<size_t>(leader_)));
  const int next = raft_->waitLeader(leader_);
  ASSERT_GE(next, 0);
  // The killed member is still in the list: it is passed over.
  ASSERT_NO_FATAL_FAILURE(expectListed());
  int status = -1;
  const std::string out = runCli(raft_->addresses(), "status '" + uri("d/b") + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("file\t1000\t", 0), 0u) << out;
  const int other = 3 - leader_ - next;
  EXPECT_TRUE(refusalNamesLeader(other, next));
}

TEST_F(RaftCliClusterE2e, TwoMembersDownLeaveTheLastRefusingWithNoQuorum) {
  ASSERT_NO_FATAL_FAILURE(expectListed());
  for (int i = 0; i < 3; ++i) {
    if (i != leader_) killHard(raft_->member(static_cast<size_t>(i)));
  }
  // Every call answers at once with the lost quorum, once the member has
  // missed its peers for an election timeout.
  std::string out;
  int status = -1;
  EXPECT_TRUE(waitFor(
      [&] {
        out = runCli(raft_->addresses(), "--timeout=20 uncache '" + uri("d") + "'", &status);
        return out.find("27003 no quorum: ") != std::string::npos;
      },
      kRefusalMs, 200))
      << out;
  EXPECT_EQ(status, kFailedExit) << out;
  const auto page = httpGet(raft_->ports()[static_cast<size_t>(leader_)], "/yelvo_raft/status");
  EXPECT_NE(page.body.find("(no quorum)"), std::string::npos) << page.body;
}

}  // namespace
}  // namespace e2e
