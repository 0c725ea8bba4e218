// The data-lake lease renewer against the loopback fake: renewals per
// client name, the thread's life, failures and the signal mask.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/log_capture.h"
#include "common/test_wait.h"
#include "datalake/lease_renewer.h"
#include "lkv_test_env.h"

namespace {

class LkvLeaseRenewerTest : public lkvtest::LkvTest {
 protected:
  void SetUp() override {
    LkvTest::SetUp();
    renewer_.setInterval(20);
  }
  void TearDown() override {
    renewer_.interruptAndJoin();
    LkvTest::TearDown();
  }
  YlkvStoreSystemPtr named(const std::string& name) {
    auto s = store();
    s->setClientName(S(name));
    return s;
  }
  // renewLease requests for a client name so far.
  size_t renewals(const std::string& name) {
    size_t n = 0;
    for (const auto& r : fake_.requests()) {
      if (r.get<std::string>("op") == "renewLease" &&
          r.get<std::string>("body").find("<clientName>" + name + "</clientName>") != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  // Waits for two more passes, so that one whole pass ran after the call.
  void waitPasses() {
    const int64_t start = renewer_.passCount();
    ASSERT_TRUE(waitFor([&] { return renewer_.passCount() >= start + 2 || !renewer_.isRunning(); }));
  }

  LkvLeaseRenewerImpl renewer_;
};

TEST_F(LkvLeaseRenewerTest, RenewsWhileAnyFileIsOpen) {
  fake_.routes(R"({"renewLease": )" + lkvtest::ok(lkvtest::reply("")) + "}");
  auto s = named("c1");
  renewer_.StartRenew(s);
  renewer_.StartRenew(s);
  EXPECT_TRUE(renewer_.isRunning());
  EXPECT_EQ(s->getOpenedOutputStream(), 2);
  ASSERT_TRUE(waitFor([&] { return renewals("c1") >= 1; }));
  renewer_.StopRenew(s);
  EXPECT_EQ(renewer_.clientNames(), std::vector<std::string>{"c1"});
  const size_t before = renewals("c1");
  waitPasses();
  EXPECT_GT(renewals("c1"), before);
  renewer_.StopRenew(s);
  EXPECT_TRUE(renewer_.clientNames().empty());
  EXPECT_EQ(s->getOpenedOutputStream(), 0);
  // The thread sees the empty table at its next wake-up and ends.
  ASSERT_TRUE(waitFor([&] { return !renewer_.isRunning(); }));
  // A later open starts a new thread.
  renewer_.StartRenew(s);
  EXPECT_TRUE(renewer_.isRunning());
  const size_t again = renewals("c1");
  ASSERT_TRUE(waitFor([&] { return renewals("c1") > again; }));
  renewer_.StopRenew(s);
}

TEST_F(LkvLeaseRenewerTest, SharedClientNameKeepsRenewingUntilTheLastStreamCloses) {
  fake_.routes(R"({"renewLease": )" + lkvtest::ok(lkvtest::reply("")) + "}");
  auto a = named("shared");
  auto b = named("shared");
  renewer_.StartRenew(a);
  renewer_.StartRenew(b);
  EXPECT_EQ(a->getOpenedOutputStream(), 1);
  EXPECT_EQ(b->getOpenedOutputStream(), 1);
  EXPECT_EQ(renewer_.openStreams("shared"), 2);
  renewer_.StopRenew(a);
  // b still has a file open: its lease stays renewed.
  EXPECT_EQ(renewer_.clientNames(), std::vector<std::string>{"shared"});
  const size_t before = renewals("shared");
  waitPasses();
  EXPECT_GT(renewals("shared"), before);
  renewer_.StopRenew(b);
  EXPECT_TRUE(renewer_.clientNames().empty());
  // A stop without a start changes nothing.
  renewer_.StopRenew(b);
  EXPECT_EQ(b->getOpenedOutputStream(), 0);
}

TEST_F(LkvLeaseRenewerTest, FailedRenewalIsLoggedAndRetried) {
  fake_.routes(R"({"renewLease": {"status": 500, "body": "boom"}})");
  LogCapture logs;
  auto s = named("c2");
  renewer_.StartRenew(s);
  ASSERT_TRUE(waitFor([&] { return renewals("c2") >= 2; }));
  EXPECT_TRUE(logs.contains("Failed to renew lease for filesystem which client name is c2, since:\n"));
  EXPECT_TRUE(renewer_.isRunning());
  EXPECT_EQ(renewer_.clientNames(), std::vector<std::string>{"c2"});
  // Once the service answers again the renewals go on.
  fake_.routes(R"({"renewLease": )" + lkvtest::ok(lkvtest::reply("")) + "}");
  const size_t before = renewals("c2");
  ASSERT_TRUE(waitFor([&] { return renewals("c2") > before; }));
  renewer_.StopRenew(s);
}

// The blocked-signal mask of the thread called name, or "" when none runs.
std::string blockedSignalsOf(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return "";
  std::string mask;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) mask = line.substr(7);
    }
  }
  closedir(d);
  return mask;
}

TEST_F(LkvLeaseRenewerTest, ThreadBlocksProcessSignals) {
  fake_.routes(R"({"renewLease": )" + lkvtest::ok(lkvtest::reply("")) + "}");
  renewer_.setInterval(60000);
  auto s = named("c3");
  renewer_.StartRenew(s);
  std::string mask;
  ASSERT_TRUE(waitFor([&] { return !(mask = blockedSignalsOf("lkv-lease")).empty(); }));
  const unsigned long long bits = std::stoull(mask, nullptr, 16);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) EXPECT_TRUE(bits & (1ULL << (sig - 1))) << sig;
  // The caller's own mask is restored.
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGTERM));
  renewer_.StopRenew(s);
  // interruptAndJoin ends a thread that waits a whole interval.
  renewer_.interruptAndJoin();
  EXPECT_FALSE(renewer_.isRunning());
}

}  // namespace
