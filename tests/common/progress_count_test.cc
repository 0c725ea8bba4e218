// Notes taken on threads that work for a watched call reach the watched
// thread's watcher: straight on from threads it joins, through the waiting
// thread from work that may outlive the wait.
#include <gtest/gtest.h>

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

  // Work that takes longer than the quiet bound but notes all along: a
  // note counted for it during each of the waiter's waits, until it has
  // waited twice the bound.
  YcomProgressCount work;
  int waits = 0;
  const auto noting = [&](milliseconds d) {
    {
      YcomProgressCount::Scope noted(work);
      YcomProgress::note();
    }
    ++waits;
    sleep(d);
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(work.awaitWhileNoted(
      milliseconds(200),
      [&] { return std::chrono::steady_clock::now() - started >= milliseconds(400); }, noting));
  EXPECT_GT(waits, 1);
  EXPECT_GT(watcher.notes(), 1u);

  // Nothing noted: given up after the bound.
  const uint64_t before = watcher.notes();
  YcomProgressCount quiet;
  EXPECT_FALSE(quiet.awaitWhileNoted(
      milliseconds(100), [] { return false; }, sleep));
  EXPECT_EQ(before, watcher.notes());
}

}  // namespace
