// The steps of the task scan's walks that may wait on the under-storage (a
// job path's status, a listing, another look at an entry), run beside the
// scan. The scan begins a step on YfsxNsWalkSteps' threads ("ns_walk_step")
// and waits for it only for what is left of the job's slice; a step that
// takes longer goes on alone while the scan looks at the other jobs, and
// the scan takes up its result at the job's next turn. A step left that way
// calls `onEnd` when it ends (the task service asks for a scan).
//
// Bounds: at most one step per job under way, and kMaxSteps in all. A step
// that cannot begin now is not queued: its walk asks again at its job's next
// turn (a step under way ends, and asks for a scan, first).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "common/thread_pool.h"

// One step. `work` owns what it touches and writes its results into shared
// state: it may outlive the walk it belongs to, and the walk reads those
// results only once done() holds.
class YfsxNsWalkStep {
 public:
  // What the walk may do with a step it asked for: go on with what it read,
  // stop (what the walk stood on changed while it ran: nothing it read is
  // used), or come back to it later (under way, or not begun yet).
  enum class Outcome { kDone, kStopped, kPending };

  explicit YfsxNsWalkStep(std::function<void()> work) : work_(std::move(work)) {}
  YfsxNsWalkStep(const YfsxNsWalkStep&) = delete;
  YfsxNsWalkStep& operator=(const YfsxNsWalkStep&) = delete;

  // Whether it began (on a thread of the steps, or here).
  bool began() const { return began_; }
  bool done() const;
  // Waits until it is done, `ms` at most; whether it is. One that is not is
  // left: its end calls the steps' onEnd.
  bool waitDone(int64_t ms);
  // Runs it on this thread.
  void runHere();

 private:
  friend class YfsxNsWalkSteps;
  // Runs the work and lets go of it.
  void work();
  // Marks it done; whether it was left.
  bool finish();

  std::function<void()> work_;
  bool began_ = false;
  mutable YcomMutex mu_;
  std::condition_variable cv_;
  bool done_ ABSL_GUARDED_BY(mu_) = false;
  bool left_ ABSL_GUARDED_BY(mu_) = false;
};

class YfsxNsWalkSteps {
 public:
  static constexpr int32_t kMaxSteps = 8;
  enum class Begun {
    kBegun,
    // A step of the job, or kMaxSteps, under way.
    kBusy,
    // Not started, or stopped: the caller runs the step itself.
    kNotRunning,
  };

  explicit YfsxNsWalkSteps(std::function<void()> onEnd);
  // Stops first.
  ~YfsxNsWalkSteps();
  YfsxNsWalkSteps(const YfsxNsWalkSteps&) = delete;
  YfsxNsWalkSteps& operator=(const YfsxNsWalkSteps&) = delete;

  // Starts the threads; once.
  void start();
  // Refuses new steps and joins the threads once the steps under way ended
  // (their calls of the under-storage are bounded, and refused at once once
  // the store gate stopped). Safe more than once.
  void stop();

  // Begins `step` of the walk of `job` (a step that has not begun).
  Begun begin(const std::string& job, const std::shared_ptr<YfsxNsWalkStep>& step);
  // Steps under way.
  int32_t underWay() const;

 private:
  class Task;
  void ended(const std::string& job);

  const std::function<void()> onEnd_;
  YcomFixedThreadPool pool_;
  mutable YcomMutex mu_;
  bool running_ ABSL_GUARDED_BY(mu_) = false;
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
  // The jobs whose steps are under way.
  absl::flat_hash_set<std::string> jobs_ ABSL_GUARDED_BY(mu_);
};
