#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "rpc/details/runtime.h"

namespace yrpc {
namespace {

using Clock = TimerThread::Clock;
using std::chrono::milliseconds;

// Records which entries ran, in order.
struct Fired {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;

  std::function<void()> mark(int n) {
    return [this, n] {
      std::lock_guard<std::mutex> l(mu);
      order.push_back(n);
      cv.notify_all();
    };
  }
  // Waits (bounded) until |count| entries ran.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return order.size() >= count; });
  }
};

// Each case schedules entries at offsets from now (negative: unscheduled
// right after), and expects the survivors to run in deadline order even when
// the timer thread sleeps towards an earlier, later or withdrawn deadline.
TEST(TimerThreadTest, EntriesRunInDeadlineOrderWhateverTheThreadWaitsFor) {
  struct Case {
    const char* name;
    std::vector<int> offsetsMs;  // entry i is named i
    int withdrawn;               // index unscheduled after all are scheduled, or -1
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"earlier entry behind a later one", {600000, 30}, 0, {1}},
      {"later entry after the first", {30, 60}, -1, {0, 1}},
      {"entry after the only one was withdrawn", {50, 100}, 0, {1}},
      {"entry due already", {600000, 0}, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fired fired;
    std::vector<uint64_t> ids;
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < c.offsetsMs.size(); ++i) {
      ids.push_back(TimerThread::Global().Schedule(fired.mark(static_cast<int>(i)),
                                                   now + milliseconds(c.offsetsMs[i])));
    }
    if (c.withdrawn >= 0) {
      EXPECT_TRUE(TimerThread::Global().Unschedule(ids[c.withdrawn]));
    }
    ASSERT_TRUE(fired.waitFor(c.expected.size()));
    for (uint64_t id : ids) (void)TimerThread::Global().Unschedule(id);
    std::lock_guard<std::mutex> l(fired.mu);
    EXPECT_EQ(fired.order, c.expected);
  }
}

}  // namespace
}  // namespace yrpc
