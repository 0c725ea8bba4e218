// The call executor's leases: a call that waits on something outside lets
// its thread go, and the pool keeps its size for the other calls.
#include "service/call_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/test_gate.h"
#include "common/test_wait.h"

namespace {

class TestCall : public YcomServerCall {
 public:
  explicit TestCall(std::function<void()> work = nullptr) : work_(std::move(work)) {}
  void execute() override {}
  void handle() override {
    lease = YcomCallExecutor::currentLease();
    started = true;
    if (work_) work_();
    handled = true;
  }
  void finish() override { finishedWith = getErrCode(); }

  // Set before `started`.
  std::shared_ptr<YcomCallExecutor::Lease> lease;
  std::atomic<bool> started{false};
  std::atomic<bool> handled{false};
  std::atomic<int32_t> finishedWith{-1};

 private:
  std::function<void()> work_;
};

std::shared_ptr<YcomCallExecutor> executor(int32_t threads, int32_t maxLetGo) {
  auto e = std::make_shared<YcomCallExecutor>(YdoStrUtil::toPtr("LeaseTest"), threads, 77,
                                              "stopped", maxLetGo);
  e->start();
  return e;
}

// Two calls wait at gates on a pool of one thread with room for one thread
// let go: each let go of, the next call still runs at once; a second let-go
// passes the maximum only when asked to; a lease of a call that returned
// lets nothing go; threads let go end with their calls.
TEST(CallExecutorLeaseTest, ACallLetGoOfLeavesThePoolItsSize) {
  EXPECT_EQ(YcomCallExecutor::currentLease(), nullptr);
  auto pool = executor(1, 1);
  TestGate first, second;
  auto a = std::make_shared<TestCall>([&] { first.wait(); });
  pool->asyncHandle(a);
  ASSERT_TRUE(waitFor([&] { return a->started.load(); }));
  auto lease = a->lease;
  EXPECT_TRUE(lease->letGo());
  EXPECT_TRUE(lease->letGo());
  EXPECT_EQ(pool->letGoThreads(), 1);

  auto b = std::make_shared<TestCall>([&] { second.wait(); });
  pool->asyncHandle(b);
  ASSERT_TRUE(waitFor([&] { return b->started.load(); }));
  auto bLease = b->lease;
  EXPECT_FALSE(bLease->letGo());
  EXPECT_TRUE(bLease->letGo(true));
  EXPECT_EQ(pool->letGoThreads(), 2);

  auto c = std::make_shared<TestCall>();
  pool->asyncHandle(c);
  EXPECT_TRUE(waitFor([&] { return c->handled.load(); }));
  EXPECT_FALSE(c->lease->letGo(true));

  first.open();
  second.open();
  EXPECT_TRUE(waitFor([&] { return pool->letGoThreads() == 0; }));
  EXPECT_TRUE(a->handled && b->handled);
  EXPECT_FALSE(lease->letGo(true));
  // The pool runs on with one thread.
  auto d = std::make_shared<TestCall>();
  pool->asyncHandle(d);
  EXPECT_TRUE(waitFor([&] { return d->handled.load(); }));
  pool->stop();
}

// A stop does not wait for a call let go of: the queued calls are answered
// with the stop code, and the call that waited returns later on a thread
// that outlives the executor.
TEST(CallExecutorLeaseTest, AStopLeavesACallLetGoOfBehind) {
  auto pool = executor(1, 1);
  TestGate gate, blocker;
  auto waiting = std::make_shared<TestCall>([&] { gate.wait(); });
  auto busy = std::make_shared<TestCall>([&] { blocker.wait(); });
  auto queued = std::make_shared<TestCall>();
  pool->asyncHandle(waiting);
  ASSERT_TRUE(waitFor([&] { return waiting->started.load(); }));
  ASSERT_TRUE(waiting->lease->letGo());
  pool->asyncHandle(busy);
  ASSERT_TRUE(waitFor([&] { return busy->started.load(); }));
  pool->asyncHandle(queued);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    pool->stop();
    stopped = true;
  });
  // The stop waits for the call still in the pool, not for the one let go of.
  ASSERT_TRUE(waitFor([&] { return pool->isStopped(); }));
  blocker.open();
  EXPECT_TRUE(waitFor([&] { return stopped.load(); }));
  stopper.join();
  EXPECT_EQ(queued->finishedWith.load(), 77);
  EXPECT_FALSE(queued->handled.load());
  pool.reset();
  gate.open();
  EXPECT_TRUE(waitFor([&] { return waiting->handled.load(); }));
}

// A call let go of for the stop while the stop waits for it is left behind
// as one let go of before: no thread takes its place (none may be let go
// here), and the stop returns while the call still waits.
TEST(CallExecutorLeaseTest, ACallLetGoOfForTheStopWhileItWaitsIsLeftBehind) {
  auto pool = executor(1, 0);
  TestGate begin, hang;
  std::atomic<bool> letGo{false};
  auto waiting = std::make_shared<TestCall>([&] {
    begin.wait();
    letGo = YcomCallExecutor::currentLease()->letGoForStop();
    hang.wait();
  });
  pool->asyncHandle(waiting);
  ASSERT_TRUE(waitFor([&] { return waiting->started.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    pool->stop();
    stopped = true;
  });
  ASSERT_TRUE(waitFor([&] { return pool->isStopped(); }));
  begin.open();
  EXPECT_TRUE(waitFor([&] { return stopped.load(); })) << "the stop waits for the call";
  EXPECT_TRUE(letGo.load());
  hang.open();
  stopper.join();
  EXPECT_TRUE(waitFor([&] { return waiting->handled.load(); }));
}

// A let-go held for a call before it waits is its own: with the pool's one
// let-go held by one call another can neither hold nor take it, the call
// that holds it is let go of whatever; and a let-go held but not used goes
// back, when given back or when its call returns.
TEST(CallExecutorLeaseTest, ALetGoHeldForACallIsItsOwn) {
  auto pool = executor(2, 1);
  TestGate first, second;
  // A call that tries to hold a let-go (`held` 1 when it does), then waits
  // at `gate`.
  const auto holding = [&pool](std::atomic<int>& held, TestGate& gate) {
    auto call = std::make_shared<TestCall>([&held, &gate] {
      held = YcomCallExecutor::currentLease()->reserveLetGo() ? 1 : 0;
      gate.wait();
    });
    pool->asyncHandle(call);
    EXPECT_TRUE(waitFor([&held] { return held.load() >= 0; }));
    return call;
  };
  std::atomic<int> held{-1};
  auto a = holding(held, first);
  EXPECT_EQ(held.load(), 1);
  std::atomic<int> otherHeld{-1};
  auto b = holding(otherHeld, second);
  EXPECT_EQ(otherHeld.load(), 0);
  EXPECT_FALSE(b->lease->letGo());
  EXPECT_TRUE(a->lease->letGo());
  EXPECT_EQ(pool->letGoThreads(), 1);
  // Used: nothing to give back.
  a->lease->releaseLetGo();
  first.open();
  ASSERT_TRUE(waitFor([&] { return a->handled && pool->letGoThreads() == 0; }));
  EXPECT_TRUE(b->lease->letGo());
  second.open();
  ASSERT_TRUE(waitFor([&] { return b->handled && pool->letGoThreads() == 0; }));

  std::vector<bool> seen;
  auto c = std::make_shared<TestCall>([&] {
    auto lease = YcomCallExecutor::currentLease();
    seen.push_back(lease->reserveLetGo());
    lease->releaseLetGo();
    seen.push_back(lease->reserveLetGo());
  });
  pool->asyncHandle(c);
  ASSERT_TRUE(waitFor([&] { return c->handled.load(); }));
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
  // Held by a call that returned: free again once its thread is back.
  EXPECT_TRUE(waitFor([&] {
    std::atomic<bool> free{false};
    auto d = std::make_shared<TestCall>(
        [&] { free = YcomCallExecutor::currentLease()->reserveLetGo(); });
    pool->asyncHandle(d);
    return waitFor([&] { return d->handled.load(); }) && free.load();
  }));
  pool->stop();
}

}  // namespace
