// The lease renewal table and thread shared by the HDFS and data-lake
// renewers: counting per client name, the thread's life and a renewal that
// throws.
#include "fscommon/lease_renewal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/log_capture.h"
#include "common/test_wait.h"

namespace {

// The store-system side the table relies on.
class System {
 public:
  explicit System(const std::string& name) : name_(std::make_shared<std::string>(name)) {}
  const std::shared_ptr<std::string>& getClientName() const { return name_; }
  void registerOpenedOutputStream() { ++open_; }
  bool unregisterOpenedOutputStream() {
    if (open_ > 0) --open_;
    return open_ == 0;
  }
  int32_t getOpenedOutputStream() const { return open_; }

 private:
  std::shared_ptr<std::string> name_;
  std::atomic<int32_t> open_{0};
};
using SystemPtr = std::shared_ptr<System>;

class LeaseRenewalTest : public ::testing::Test {
 protected:
  void SetUp() override { renewal_.setInterval(10); }
  void TearDown() override { renewal_.interruptAndJoin(); }

  size_t renewals(const std::string& name) {
    std::lock_guard<std::mutex> l(mu_);
    return renewed_[name];
  }
  // Waits for two more passes, so that one whole pass ran after the call.
  void waitPasses() {
    const int64_t start = renewal_.passCount();
    ASSERT_TRUE(waitFor([&] { return renewal_.passCount() >= start + 2 || !renewal_.isRunning(); }));
  }

  std::mutex mu_;
  std::map<std::string, size_t> renewed_;
  std::atomic<bool> throwing_{false};
  YfsLeaseRenewal<System> renewal_{"test-lease", [this](const std::string& name, const SystemPtr& s) {
                                     EXPECT_GT(s->getOpenedOutputStream(), 0);
                                     if (throwing_) throw std::runtime_error("renewal blew up");
                                     std::lock_guard<std::mutex> l(mu_);
                                     ++renewed_[name];
                                   }};
};

TEST_F(LeaseRenewalTest, ASharedNameIsRenewedUntilTheLastStreamOfEitherSystemCloses) {
  auto a = std::make_shared<System>("shared");
  auto b = std::make_shared<System>("shared");
  renewal_.start(a);
  renewal_.start(b);
  renewal_.start(b);
  EXPECT_EQ(renewal_.openStreams("shared"), 3);
  EXPECT_TRUE(renewal_.isRunning());
  // The first system closes its only stream: b's leases stay renewed.
  renewal_.stop(a);
  EXPECT_EQ(a->getOpenedOutputStream(), 0);
  EXPECT_EQ(renewal_.clientNames(), std::vector<std::string>{"shared"});
  const size_t before = renewals("shared");
  waitPasses();
  EXPECT_GT(renewals("shared"), before);
  renewal_.stop(b);
  EXPECT_EQ(renewal_.openStreams("shared"), 1);
  renewal_.stop(b);
  EXPECT_TRUE(renewal_.clientNames().empty());
  // A stop without a start changes nothing; the thread ends on its own.
  renewal_.stop(b);
  EXPECT_EQ(b->getOpenedOutputStream(), 0);
  ASSERT_TRUE(waitFor([&] { return !renewal_.isRunning(); }));
  // A later start runs a new thread.
  renewal_.start(a);
  EXPECT_TRUE(renewal_.isRunning());
  const size_t again = renewals("shared");
  ASSERT_TRUE(waitFor([&] { return renewals("shared") > again; }));
  renewal_.stop(a);
}

TEST_F(LeaseRenewalTest, ARenewalThatThrowsIsLoggedAndTheThreadGoesOn) {
  LogCapture logs;
  auto a = std::make_shared<System>("c1");
  auto b = std::make_shared<System>("c2");
  throwing_ = true;
  renewal_.start(a);
  renewal_.start(b);
  ASSERT_TRUE(waitFor([&] { return logs.count("Lease renewal for client name c2 failed: renewal blew up") >= 2; }));
  EXPECT_TRUE(logs.contains("Lease renewal for client name c1 failed: renewal blew up, will retry at the next pass"));
  EXPECT_TRUE(renewal_.isRunning());
  throwing_ = false;
  ASSERT_TRUE(waitFor([&] { return renewals("c1") > 0 && renewals("c2") > 0; }));
  renewal_.stop(a);
  renewal_.stop(b);
}

}  // namespace
