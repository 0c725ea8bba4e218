// The threads that run the task scan's walk steps beside it: at most one
// step per job and kMaxSteps in all under way; a step the scan stopped
// waiting for asks for a scan when it ends, one it saw end does not; a
// job's next step may begin as soon as the scan sees the last one done.
#include "namespace/task/details/walk_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/test_wait.h"

namespace {

using Begun = YfsxNsWalkSteps::Begun;

// A step whose work returns once release() was called.
struct HeldStep {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<YfsxNsWalkStep> step =
      std::make_shared<YfsxNsWalkStep>([released = released] { released.wait(); });
};

std::shared_ptr<YfsxNsWalkStep> quickStep() {
  return std::make_shared<YfsxNsWalkStep>([] {});
}

TEST(YfsxNsWalkSteps, BoundsTheStepsUnderWayAndAsksForAScanAfterThoseLeft) {
  std::atomic<int> ends{0};
  YfsxNsWalkSteps steps([&ends] { ++ends; });
  EXPECT_EQ(steps.begin("j0", quickStep()), Begun::kNotRunning) << "not started";
  steps.start();

  std::vector<HeldStep> held(YfsxNsWalkSteps::kMaxSteps);
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(steps.begin("j" + std::to_string(i), held[i].step), Begun::kBegun) << i;
  }
  EXPECT_EQ(steps.begin("j0", quickStep()), Begun::kBusy) << "a second step of one job";
  EXPECT_EQ(steps.begin("other", quickStep()), Begun::kBusy) << "more than kMaxSteps";
  EXPECT_EQ(steps.underWay(), YfsxNsWalkSteps::kMaxSteps);

  // Left: its end asks for a scan, and its job may step again.
  EXPECT_FALSE(held[0].step->waitDone(0));
  held[0].release.set_value();
  ASSERT_TRUE(waitFor([&] { return ends == 1; }));
  EXPECT_TRUE(held[0].step->done());
  EXPECT_EQ(steps.begin("j0", quickStep()), Begun::kBegun);

  // Seen to end: no scan asked for, and the job's next step begins at once.
  held[1].release.set_value();
  ASSERT_TRUE(held[1].step->waitDone(10000));
  EXPECT_EQ(steps.begin("j1", quickStep()), Begun::kBegun);
  EXPECT_EQ(ends, 1);

  for (size_t i = 2; i < held.size(); ++i) held[i].release.set_value();
  steps.stop();
  EXPECT_EQ(steps.underWay(), 0);
  for (const auto& one : held) EXPECT_TRUE(one.step->done());
  EXPECT_EQ(steps.begin("j0", quickStep()), Begun::kNotRunning) << "stopped";
}

}  // namespace
