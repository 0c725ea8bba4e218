#include "common/safe_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(SafeQueueTest, FifoTryPopAndTryPopMore) {
  YcomSafeQueue<int> q;
  int out = -1;
  EXPECT_FALSE(q.tryPop(out));
  EXPECT_EQ(out, -1);
  std::vector<int> v{0};
  EXPECT_FALSE(q.tryPopMore(v));
  EXPECT_EQ(v.size(), 1u);
  q.push(1);
  q.push(2);
  q.push(3);
  EXPECT_EQ(q.size(), 3u);
  EXPECT_TRUE(q.tryPopMore(v));
  EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(q.empty());
}

TEST(SafeQueueTest, ShutdownStillYieldsElementsThenWaitPopReturnsAtOnce) {
  YcomSafeQueue<int> q;
  q.push(1);
  q.push(2);
  q.push(3);
  q.shutdown();
  EXPECT_TRUE(q.isShutdown());
  int out = 0;
  for (int want : {1, 2, 3}) {
    ASSERT_TRUE(q.waitPop(out));
    EXPECT_EQ(out, want);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.waitPop(out));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  q.push(4);  // accepted after shutdown
  EXPECT_TRUE(q.tryPop(out));
  EXPECT_EQ(out, 4);
}

TEST(SafeQueueTest, WaitPopWakesOnPushAndShutdownReleasesWaiters) {
  YcomSafeQueue<std::string> q;
  std::string got;
  std::thread consumer([&] {
    std::string s;
    while (!q.waitPop(s)) {
    }
    got = s;
  });
  q.push("hello");
  consumer.join();
  EXPECT_EQ(got, "hello");

  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      std::string s;
      while (q.waitPop(s) || !q.isShutdown()) {
      }
      ended++;
    });
  }
  q.shutdown();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended.load(), 3);
}

// Many producers and looping consumers: every element is taken exactly once
// and no element is left behind with consumers asleep.
TEST(SafeQueueTest, ConcurrentProducersAndConsumersLoseNothing) {
  YcomSafeQueue<int64_t> q;
  std::atomic<int64_t> sum{0};
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 8; ++c) {
    consumers.emplace_back([&] {
      int64_t v;
      while (true) {
        if (q.waitPop(v)) {
          sum += v;
          taken++;
        } else if (q.isShutdown() && q.empty()) {
          return;
        }
      }
    });
  }
  // Ping-pong rounds: one element at a time, each awaited, so a lost wake-up
  // would hang here.
  for (int i = 0; i < 2000; ++i) {
    q.push(1);
    while (taken.load() != i + 1) std::this_thread::yield();
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= 20000; ++i) q.push(i);
    });
  }
  for (auto& t : producers) t.join();
  while (taken.load() != 2000 + 4 * 20000) std::this_thread::yield();
  q.shutdown();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(sum.load(), 2000 + 4 * (20000LL * 20001 / 2));
}

TEST(ConcurQueueTest, FullQueueHoldsProducerUntilPop) {
  YcomConcurQueue<int> q(2);
  q.push(1);
  q.push(2);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.push(3);
    pushed = true;
  });
  std::this_thread::sleep_for(50ms);  // give the producer time to block
  EXPECT_FALSE(pushed.load());
  int out = 0;
  ASSERT_TRUE(q.waitPop(out));
  EXPECT_EQ(out, 1);
  producer.join();
  EXPECT_TRUE(pushed.load());
  std::vector<int> all;
  ASSERT_TRUE(q.waitPopMore(all));
  EXPECT_EQ(all, (std::vector<int>{2, 3}));
  EXPECT_FALSE(q.tryPop(out));
}

TEST(ConcurQueueTest, ShutdownReleasesBlockedProducerAndNegativeCapacityNeverBlocks) {
  YcomConcurQueue<int> q(1);
  q.push(1);
  std::thread producer([&] { q.push(2); });
  q.shutdown();
  producer.join();
  EXPECT_EQ(q.size(), 2u);
  q.push(3);  // after shutdown a full queue does not hold the producer
  EXPECT_EQ(q.size(), 3u);
  std::vector<int> all;
  EXPECT_TRUE(q.waitPopMore(all));
  EXPECT_EQ(all, (std::vector<int>{1, 2, 3}));
  int out;
  EXPECT_FALSE(q.waitPop(out));

  YcomConcurQueue<int> unbounded(-1);
  for (int i = 0; i < 1000; ++i) unbounded.push(i);
  EXPECT_EQ(unbounded.size(), 1000u);
}

// pushIfOpen wakes one consumer only when the queue was empty: with
// consumers of waitPopMore and of waitPop, nothing is left behind with
// every consumer asleep (a lost wake-up hangs here).
TEST(ConcurQueueTest, PushIfOpenWakesOneConsumerAndLosesNothing) {
  YcomConcurQueue<int64_t> q(64);
  std::atomic<int64_t> sum{0};
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.emplace_back([&, c] {
      std::vector<int64_t> batch;
      int64_t v = 0;
      while (true) {
        batch.clear();
        const bool got = c % 2 == 0 ? q.waitPopMore(batch) : q.waitPop(v);
        if (got && c % 2 != 0) batch.push_back(v);
        for (int64_t x : batch) sum += x;
        taken += static_cast<int64_t>(batch.size());
        if (!got && q.isShutdown() && q.size() == 0) return;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(q.pushIfOpen(1));
    while (taken.load() != i + 1) std::this_thread::yield();
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= 20000; ++i) EXPECT_TRUE(q.pushIfOpen(i));
    });
  }
  for (auto& t : producers) t.join();
  while (taken.load() != 2000 + 4 * 20000) std::this_thread::yield();
  q.shutdown();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(sum.load(), 2000 + 4 * (20000LL * 20001 / 2));
}

// After shutdown nothing more is appended, also by a producer that was
// waiting for room when it came; what was queued before stays.
TEST(ConcurQueueTest, PushIfOpenRefusedAfterShutdown) {
  YcomConcurQueue<int> q(1);
  ASSERT_TRUE(q.pushIfOpen(1));
  std::atomic<bool> refused{false};
  std::thread producer([&] { refused = !q.pushIfOpen(2); });
  q.shutdown();
  producer.join();
  EXPECT_EQ(q.size(), 1u);
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(q.pushIfOpen(3));
  std::vector<int> all;
  EXPECT_TRUE(q.waitPopMore(all));
  EXPECT_EQ(all, (std::vector<int>{1}));
}

// waitResult returns only when the notifier is done with the waiter, so the
// waiter may be destroyed at once (a use after free shows under ASan).
TEST(SyncWaiterTest, WaiterDestroyedRightAfterWaitResult) {
  constexpr int kRounds = 5000;
  YcomSafeQueue<YcomSyncWaiter<int>*> handOver;
  std::thread notifier([&] {
    for (int i = 0; i < kRounds; ++i) {
      YcomSyncWaiter<int>* w = nullptr;
      while (!handOver.waitPop(w)) {
      }
      w->notifyWith(i);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    auto w = std::make_unique<YcomSyncWaiter<int>>();
    handOver.push(w.get());
    ASSERT_EQ(w->waitResult(), i);
  }
  notifier.join();
}

TEST(SyncWaiterTest, WaitForTimesOutThenNotifyReleasesOnce) {
  YcomSyncWaiter<bool> w;
  EXPECT_EQ(w.getErrCode(), 0);
  EXPECT_EQ(w.getErrMsg(), nullptr);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.wait_for(100ms));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 100ms);

  w.setResult(true);
  w.setErr(7, std::make_shared<std::string>("boom"));
  w.notify();
  EXPECT_FALSE(w.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(w.getResult());
  EXPECT_EQ(w.getErrCode(), 7);
  EXPECT_EQ(*w.getErrMsg(), "boom");
  // The notification was consumed: the next wait blocks again.
  EXPECT_TRUE(w.wait_for(20ms));
}

TEST(SyncWaiterTest, WaitReturnsAfterNotifyFromAnotherThread) {
  YcomSyncWaiter<std::shared_ptr<std::string>> w;
  EXPECT_EQ(w.getResult(), nullptr);
  std::thread t([&] {
    w.setResult(std::make_shared<std::string>("done"));
    w.notify();
  });
  w.wait();
  t.join();
  EXPECT_EQ(*w.getResult(), "done");
}

}  // namespace
