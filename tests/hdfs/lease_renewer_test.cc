// The lease renewer against the fake namenode: it renews while streams are
// open, keeps renewing after failed requests, and stops.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/test_wait.h"
#include "fake_namenode.h"
#include "hdfs/lease_renewer.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

TEST(HdfsLeaseRenewer, RenewsKeepsEntriesAfterFailuresAndStops) {
  FakeNamenodeServer nn;
  ASSERT_TRUE(nn.ok());
  auto s = Store("hdfs://" + nn.address(), {}, "alice");
  ASSERT_TRUE(s->isConnected());
  LeaseRenewerImpl renewer;
  EXPECT_EQ(renewer.getInterval(), 60000);
  renewer.setInterval(50);
  renewer.StartRenew(s);
  renewer.StartRenew(s);
  EXPECT_EQ(renewer.entryCount(), 1u);
  EXPECT_EQ(s->getOpenedOutputStream(), 2);
  EXPECT_TRUE(renewer.isRunning());
  ASSERT_TRUE(nn.nn().waitRequests("renewLease", 1));
  EXPECT_EQ(nn.nn().requests("renewLease")[0].src, *s->getClientName());

  // Failed renewals keep the store system registered.
  nn.nn().failNext("renewLease", YfsCode::kRetriable, "busy", 2);
  const size_t before = nn.nn().requests("renewLease").size();
  ASSERT_TRUE(nn.nn().waitRequests("renewLease", before + 3));
  EXPECT_EQ(renewer.entryCount(), 1u);

  renewer.StopRenew(s);
  EXPECT_EQ(renewer.entryCount(), 1u);
  renewer.StopRenew(s);
  EXPECT_EQ(renewer.entryCount(), 0u);
  EXPECT_TRUE(waitFor([&] { return !renewer.isRunning(); }, 20000));
  // Stopping without a start leaves the count at zero.
  renewer.StopRenew(s);
  EXPECT_EQ(s->getOpenedOutputStream(), 0);

  // A later start runs a new thread.
  renewer.StartRenew(s);
  EXPECT_TRUE(renewer.isRunning());
  const size_t now = nn.nn().requests("renewLease").size();
  ASSERT_TRUE(nn.nn().waitRequests("renewLease", now + 1));
  renewer.StopRenew(s);
  renewer.interruptAndJoin();
  EXPECT_FALSE(renewer.isRunning());
}

TEST(HdfsLeaseRenewer, InterruptEndsTheWaitWithoutARenewal) {
  FakeNamenodeServer nn;
  auto s = Store("hdfs://" + nn.address(), {}, "alice");
  LeaseRenewerImpl renewer;
  renewer.StartRenew(s);
  const auto start = std::chrono::steady_clock::now();
  renewer.interruptAndJoin();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(nn.nn().requests("renewLease").size(), 0u);
  EXPECT_EQ(renewer.passCount(), 0);
  renewer.StopRenew(s);
}

}  // namespace
