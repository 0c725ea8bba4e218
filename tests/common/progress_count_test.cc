// Notes taken on threads that work for a watched call reach the watched
// thread's watcher: straight on from threads it joins, through the waiting
// thread from work that may outlive the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/progress_count.h"

namespace {

using std::chrono::milliseconds;

TEST(ProgressCountTest, NotesOfAJoinedThreadGoStraightOnToTheWatcher) {
  YcomProgressCount watcher;
  YcomProgressCount::Scope watched(watcher);

  YcomProgressCount relay(YcomProgress::noter());
  std::thread helper([&] {
    YcomProgressCount::Scope noted(relay);
    YcomProgress::note();
    YcomProgress::note();
  });
  helper.join();
  EXPECT_EQ(2u, relay.notes());
  EXPECT_EQ(2u, watcher.notes());

  // A thread that holds no scope notes for nobody.
  std::thread(YcomProgress::note).join();
  EXPECT_EQ(2u, watcher.notes());
}

TEST(ProgressCountTest, AWaiterPassesNotesOnAndGivesUpOnlyAfterQuiet) {
  YcomProgressCount watcher;
  YcomProgressCount::Scope watched(watcher);
  auto sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };

  // Work that takes longer than the quiet bound but notes all along.
  YcomProgressCount work;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    YcomProgressCount::Scope noted(work);
    for (int i = 0; i < 15; ++i) {
      YcomProgress::note();
      std::this_thread::sleep_for(milliseconds(100));
    }
    done = true;
  });
  EXPECT_TRUE(work.awaitWhileNoted(
      milliseconds(1000), [&] { return done.load(); }, sleep));
  worker.join();
  EXPECT_GT(watcher.notes(), 1u);

  // Nothing noted: given up after the bound.
  const uint64_t before = watcher.notes();
  YcomProgressCount quiet;
  EXPECT_FALSE(quiet.awaitWhileNoted(
      milliseconds(100), [] { return false; }, sleep));
  EXPECT_EQ(before, watcher.notes());
}

}  // namespace
