/*
 * Sleeps for the given number of microseconds, or calls a process-wide replacement when one is
 * installed.
 */
#include "tablestore/details/tvo_pause.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace nubora::tavlo::details {
namespace {

std::mutex gPauseMutex;
PauseFunction gPause;

}  // namespace

void Pause(int64_t micros) {
  PauseFunction fn;
  {
    std::lock_guard<std::mutex> lock(gPauseMutex);
    // Copied so that it runs outside the lock; a long pause would otherwise block other threads'
    // pauses.
    fn = gPause;
  }
  if (fn) {
    fn(micros);
  } else if (micros > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
}

PauseFunction SetPauseFunction(PauseFunction fn) {
  std::lock_guard<std::mutex> lock(gPauseMutex);
  PauseFunction previous = std::move(gPause);
  gPause = std::move(fn);
  return previous;
}

}  // namespace nubora::tavlo::details
