// Progress notes (common/progress_note.h) taken on threads that work for a
// watched call: a thread the call starts, a task group or a pool task it
// waits for, the I/O thread of an HTTP back end. A note there reaches no
// watcher by itself; counted here, it reaches the watched thread's watcher
// one of two ways:
//
//   - passed straight on, when the count holds the watched thread's noter:
//     only for work that ends before the watched call returns (the noter
//     is valid only that long);
//
//       YcomProgressCount progress(YcomProgress::noter());  // watched thread
//       group.run([&] { YcomProgressCount::Scope s(progress); list(dir); });
//       group.wait();
//
//   - passed on by the watched thread itself while it waits for the work
//     (awaitWhileNoted), for work that may outlive the wait (a read-ahead
//     left behind when its reader gives up).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/progress_note.h"

class YcomProgressCount {
 public:
  // Counts notes only.
  YcomProgressCount() = default;
  // Counts notes and passes each straight on to `noter`.
  explicit YcomProgressCount(std::function<void()> noter) : noter_(std::move(noter)) {}
  YcomProgressCount(const YcomProgressCount&) = delete;
  YcomProgressCount& operator=(const YcomProgressCount&) = delete;

  // For its life, notes taken on the calling thread count here (and not for
  // any watcher of that thread).
  class Scope {
   public:
    explicit Scope(YcomProgressCount& count) : watch_(&YcomProgressCount::add, &count) {}

   private:
    YcomProgress::Watch watch_;
  };

  // Notes counted so far; any thread.
  uint64_t notes() const { return notes_.load(std::memory_order_acquire); }

  // On the watched thread, waiting for the counted work: calls wait(slice)
  // (which blocks at most that long) until ended(), and passes each new
  // note on to this thread's watcher (unless the count passes them already).
  // True once ended(); false when `quietFor` went by without a note.
  bool awaitWhileNoted(std::chrono::milliseconds quietFor, const std::function<bool()>& ended,
                       const std::function<void(std::chrono::milliseconds)>& wait) const;

 private:
  static void add(void* arg);

  const std::function<void()> noter_;
  std::atomic<uint64_t> notes_{0};
};
