#include "common/lock_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/process_util.h"
#include "common/safe_queue.h"
#include "log_capture.h"

namespace {

using namespace std::chrono_literals;

TEST(LockManagerTest, SameNameSameLockWhileAliveThenForgotten) {
  YcomLockManager mgr;
  auto a = mgr.getLock(YdoStrUtil::toPtr("blk_1"));
  auto b = mgr.getLock(YdoStrUtil::toPtr("blk_1"));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, mgr.getLock(YdoStrUtil::toPtr("blk_2")));
  EXPECT_EQ(mgr.size(), 1u);  // blk_2's lock died with its temporary
  YcomExclusiveLock* raw = a.get();
  a.reset();
  EXPECT_EQ(mgr.size(), 1u);
  b.reset();
  EXPECT_EQ(mgr.size(), 0u);
  auto c = mgr.getLock(YdoStrUtil::toPtr("blk_1"));
  EXPECT_EQ(mgr.size(), 1u);
  (void)raw;
}

TEST(LockManagerTest, GuardsSerialiseAndTryGuardReportsAcquisition) {
  YcomLockManager mgr;
  auto name = YdoStrUtil::toPtr("filelet-7");
  int counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        YcomGuardLock g(mgr.getLock(name));
        int v = counter;
        std::this_thread::yield();
        counter = v + 1;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(mgr.size(), 0u);

  auto lock = mgr.getLock(name);
  {
    YcomGuardLock held(lock);
    YcomGuardTryLock tryHeld(mgr.getLock(name));
    EXPECT_FALSE(tryHeld.lockAcquired());
  }
  // The failed try guard did not unlock the lock of the other guard, and that
  // guard released it: a try guard now gets it, and unlocks on exit.
  {
    YcomGuardTryLock tryFree(mgr.getLock(name));
    EXPECT_TRUE(tryFree.lockAcquired());
    EXPECT_FALSE(lock->tryLock());
  }
  EXPECT_TRUE(lock->tryLock());
  lock->unlock();
}

TEST(LockManagerTest, ClearWhileHeldHandsOutAnIndependentLock) {
  YcomLockManager mgr;
  auto name = YdoStrUtil::toPtr("x");
  auto held = mgr.getLock(name);
  held->lock();
  mgr.clear();
  EXPECT_EQ(mgr.size(), 0u);
  auto fresh = mgr.getLock(name);
  EXPECT_NE(fresh, held);
  EXPECT_TRUE(fresh->tryLock());
  fresh->unlock();
  held->unlock();
  held.reset();  // late release action leaves the newer entry alone
  EXPECT_EQ(mgr.size(), 1u);
  EXPECT_EQ(mgr.getLock(name), fresh);
}

// A lock whose last reference is being dropped while another thread looks
// the name up: the release action, blocked on the registry, must not remove
// the entry of the new lock.
TEST(LockManagerTest, LateReleaseOfDeadLockKeepsNewEntry) {
  LogCapture cap;
  YcomLockManager mgr;
  auto name = YdoStrUtil::toPtr("race");
  for (int round = 0; round < 200; ++round) {
    auto l = mgr.getLock(name);
    std::thread t([&] { l.reset(); });
    auto other = mgr.getLock(name);
    t.join();
    ASSERT_TRUE(other);
    EXPECT_EQ(mgr.size(), 1u);
    EXPECT_EQ(mgr.getLock(name), other);
    other.reset();
    EXPECT_EQ(mgr.size(), 0u);
  }
}

TEST(LockManagerTest, WaitTimeoutWarnsWithLastOwnerAndThenAcquires) {
  LogCapture cap;
  YcomLockManager mgr;
  auto lock = mgr.getLock(YdoStrUtil::toPtr("slow"));
  lock->setWaitWarnInterval(30ms);
  int32_t ownerTid = 0;
  std::thread owner([&] {
    lock->lock();
    ownerTid = YcomUtil::getTid();
  });
  owner.join();
  YcomSyncWaiter<bool> acquired;
  std::thread waiter([&] {
    lock->lock();
    acquired.notify();
  });
  while (cap.count("Wait lock slow timeout, locked by" + std::to_string(ownerTid) + " at ") < 2) {
    std::this_thread::sleep_for(5ms);
  }
  lock->unlock();
  acquired.wait();
  waiter.join();
  EXPECT_FALSE(lock->tryLock());
  lock->unlock();
}

}  // namespace
