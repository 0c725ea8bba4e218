/*
 * Counts progress notes in an atomic and lets a waiting thread turn a rising count into notes to
 * its own watcher.
 */
#include "common/progress_count.h"

#include <algorithm>

void YcomProgressCount::add(void* arg) {
  auto* count = static_cast<YcomProgressCount*>(arg);
  count->notes_.fetch_add(1, std::memory_order_acq_rel);
  if (count->noter_) count->noter_();
}

bool YcomProgressCount::awaitWhileNoted(
    std::chrono::milliseconds quietFor, const std::function<bool()>& ended,
    const std::function<void(std::chrono::milliseconds)>& wait) const {
  using Clock = std::chrono::steady_clock;
  // Short slices: a note reaches this thread's watcher well within any
  // bound it keeps.
  const auto slice = std::clamp<std::chrono::milliseconds>(
      quietFor / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(250));
  uint64_t seen = notes();
  Clock::time_point heard = Clock::now();
  while (!ended()) {
    const Clock::time_point now = Clock::now();
    if (now - heard >= quietFor) return false;
    // With quietFor 1000 ms the slice is 250 ms. Near the deadline only the remainder is waited;
    // the extra 1 ms makes up for duration_cast rounding down, which could otherwise give a zero
    // wait and a busy loop.
    wait(std::min<std::chrono::milliseconds>(
        slice, std::chrono::duration_cast<std::chrono::milliseconds>(heard + quietFor - now) +
                   std::chrono::milliseconds(1)));
    const uint64_t n = notes();
    if (n != seen) {
      seen = n;
      heard = Clock::now();
      // With a noter set, add() has already passed the note on.
      if (!noter_) YcomProgress::note();
    }
  }
  return true;
}
