/*
 * Keeps one process-wide flag that raise() sets and clear() lowers, with a condition variable so
 * that pause() can sleep yet end early.
 */
#include "common/stop_signal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "common/mutex.h"

namespace {

struct State {
  YcomMutex mu;
  std::condition_variable cv;
  std::atomic<bool> raised{false};
};

// Never destroyed: pauses may run on threads that outlive static
// destruction.
State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

void YcomStopSignal::raise() {
  State& s = state();
  {
    // Storing under the mutex keeps the flag from changing between a pause's check and its sleep,
    // which would lose the wake-up.
    YcomMutexLock l(s.mu);
    s.raised.store(true);
  }
  s.cv.notify_all();
}

void YcomStopSignal::clear() { state().raised.store(false); }

bool YcomStopSignal::raised() { return state().raised.load(); }

bool YcomStopSignal::pause(int64_t ms) {
  State& s = state();
  if (ms <= 0) return s.raised.load();
  YcomMutexLock l(s.mu);
  return s.cv.wait_for(l.native(), std::chrono::milliseconds(ms), [&s] { return s.raised.load(); });
}
