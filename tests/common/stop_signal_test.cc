// The process's stop signal: a pause ends as soon as it is raised, and a
// cleared signal pauses for the whole time again.
#include "common/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/test_wait.h"

namespace {

class StopSignalTest : public ::testing::Test {
 protected:
  void TearDown() override { YcomStopSignal::clear(); }
};

TEST_F(StopSignalTest, RaisingEndsAPauseInProgressAndLaterPausesAtOnce) {
  EXPECT_FALSE(YcomStopSignal::raised());
  EXPECT_FALSE(YcomStopSignal::pause(1));
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = YcomStopSignal::pause(600000) ? 1 : 0; });
  YcomStopSignal::raise();
  ASSERT_TRUE(waitFor([&] { return outcome.load() != -1; }, 60000));
  waiter.join();
  EXPECT_EQ(outcome.load(), 1);
  EXPECT_TRUE(YcomStopSignal::raised());
  EXPECT_TRUE(YcomStopSignal::pause(600000));
  EXPECT_TRUE(YcomStopSignal::pause(0));

  YcomStopSignal::clear();
  EXPECT_FALSE(YcomStopSignal::raised());
  EXPECT_FALSE(YcomStopSignal::pause(1));
}

}  // namespace
