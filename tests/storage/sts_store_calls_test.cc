// The storage service's own reads of the under-storage outside its cache
// fills: a stop lets the threads waiting in one go out of their executor,
// so the executor's stop does not wait for them; a read that returns after
// the stop, or that would begin after it, does nothing more.
#include "storage/details/sts_store_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "common/test_gate.h"
#include "common/test_wait.h"
#include "service/call_executor.h"

namespace {

class Work : public YcomServerCall {
 public:
  explicit Work(std::function<void()> work) : work_(std::move(work)) {}
  void execute() override {}
  void handle() override { work_(); }
  void finish() override {}

 private:
  std::function<void()> work_;
};

TEST(StsStoreCallsTest, AStopDoesNotWaitForAReadThatHangs) {
  auto calls = std::make_shared<YfsxStsStoreCalls>();
  auto pool = std::make_shared<YcomCallExecutor>(YdoStrUtil::toPtr("StoreCallsTest"), 2, 13005,
                                                 "stopped");
  pool->start();
  TestGate hung;
  std::atomic<bool> inRead{false};
  std::atomic<int> afterStop{-1};
  std::atomic<bool> later{false};
  std::atomic<bool> done{false};
  pool->asyncHandle(std::make_shared<Work>([&] {
    const bool live = YfsxStsStoreCalls::run(calls, [&] {
      inRead = true;
      hung.wait();
    });
    afterStop = live ? 1 : 0;
    // Nothing begins once stopped, but for a close.
    later = YfsxStsStoreCalls::run(calls, [] { ADD_FAILURE() << "a read began after the stop"; });
    EXPECT_FALSE(YfsxStsStoreCalls::run(calls, [] {}, /*closing=*/true));
    done = true;
  }));
  ASSERT_TRUE(waitFor([&] { return inRead.load(); }));
  EXPECT_EQ(calls->calls(), 1u);
  calls->stop();
  EXPECT_TRUE(calls->isStopped());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    pool->stop();
    stopped = true;
  });
  EXPECT_TRUE(waitFor([&] { return stopped.load(); })) << "the stop waits for a hung read";
  hung.open();
  stopper.join();
  EXPECT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_EQ(afterStop.load(), 0);
  EXPECT_FALSE(later.load());
  EXPECT_EQ(calls->calls(), 0u);
}

}  // namespace
