// Forgetting storage ids on a thread of its own: one run at a time in the
// order asked, requests that join a waiting run or follow a running one,
// and the outcome each asker hears.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_wait.h"
#include "namespace/task/details/storage_forgetting.h"

namespace {

using Ids = std::vector<std::string>;

// What one request heard.
struct Heard {
  std::promise<Ids> kept;
  YfsxNsStorageForgetting::Done done() {
    return [this](Ids ids) { kept.set_value(std::move(ids)); };
  }
  Ids get() { return kept.get_future().get(); }
};

TEST(StorageForgettingTest, AnIdAskedForAgainJoinsAWaitingRunAndFollowsARunningOne) {
  std::mutex mu;
  Ids ran;
  std::atomic<bool> holding{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  YfsxNsStorageForgetting forgetting([&](const std::string& id) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ran.push_back(id);
    }
    if (id == "a" && !holding.exchange(true)) released.wait();
    return id != "b";
  });
  forgetting.start();

  Heard first, second, third;
  forgetting.forget({"a"}, first.done());
  ASSERT_TRUE(waitFor([&] { return holding.load(); }));
  // "a" runs: it runs once more after; "b" waits, the third joins it.
  forgetting.forget({"b", "a"}, second.done());
  forgetting.forget({"b", "b", ""}, third.done());
  release.set_value();
  EXPECT_EQ(first.get(), Ids{});
  EXPECT_EQ(second.get(), Ids{"b"});
  EXPECT_EQ(third.get(), Ids{"b"});
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(ran, (Ids{"a", "b", "a"}));
  }

  // Nothing to run, or no thread to run it: answered at once.
  Heard none, stopped;
  forgetting.forget({}, none.done());
  EXPECT_EQ(none.get(), Ids{});
  forgetting.stop();
  forgetting.forget({"c", "d"}, stopped.done());
  EXPECT_EQ(stopped.get(), (Ids{"c", "d"}));
}

// Ids asked for only unless forgotten (a 3037 repeated for hosts an
// earlier one emptied): one forgotten well is not run again, one whose
// run failed is, and one whose run is under way is run once more.
TEST(StorageForgettingTest, IdsForgottenWellAreNotRunAgainUnlessAskedFor) {
  std::mutex mu;
  Ids ran;
  std::atomic<bool> failing{true};
  std::atomic<bool> holding{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  YfsxNsStorageForgetting forgetting([&](const std::string& id) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ran.push_back(id);
    }
    if (id == "c" && !holding.exchange(true)) released.wait();
    return id != "b" || !failing;
  });
  forgetting.start();
  Heard first;
  forgetting.forget({"a", "b"}, first.done());
  EXPECT_EQ(first.get(), Ids{"b"});

  failing = false;
  Heard held, again;
  forgetting.forget({"c"}, held.done());
  ASSERT_TRUE(waitFor([&] { return holding.load(); }));
  forgetting.forget({}, again.done(), {"a", "b", "c"});
  release.set_value();
  EXPECT_EQ(held.get(), Ids{});
  EXPECT_EQ(again.get(), Ids{});

  // Asked for outright, an id forgotten well runs again.
  Heard outright;
  forgetting.forget({"a"}, outright.done(), {"a", "b", "c"});
  EXPECT_EQ(outright.get(), Ids{});
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(ran, (Ids{"a", "b", "c", "b", "c", "a"}));
}

}  // namespace
