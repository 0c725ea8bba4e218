/*
 * Runs a walk's slow steps on pool threads while the scan waits a bounded time for each. The
 * step's mutex settles whether the scan saw the end or left early, and only a step that was left
 * triggers onEnd_. The set of jobs under way enforces the limits before anything reaches the pool.
 */
#include "namespace/task/details/walk_steps.h"

#include <chrono>
#include <utility>

bool YfsxNsWalkStep::done() const {
  YcomMutexLock lock(mu_);
  return done_;
}

bool YfsxNsWalkStep::waitDone(int64_t ms) {
  // A fixed deadline keeps spurious wake-ups from lengthening the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  YcomMutexLock lock(mu_);
  while (!done_ && cv_.wait_until(lock.native(), until) != std::cv_status::timeout) {
  }
  // Set under the lock that guards done_, so either this call sees the end or finish() sees the
  // step as left.
  if (!done_) left_ = true;
  return done_;
}

void YfsxNsWalkStep::runHere() {
  began_ = true;
  work();
  (void)finish();  // nobody waits on a step run here
}

void YfsxNsWalkStep::work() {
  // Moved to a local so that what the work captured is released before the step is marked done.
  auto work = std::move(work_);
  work_ = nullptr;
  if (work) work();
}

bool YfsxNsWalkStep::finish() {
  bool left = false;
  {
    YcomMutexLock lock(mu_);
    done_ = true;
    left = left_;
  }
  cv_.notify_all();
  return left;
}

class YfsxNsWalkSteps::Task : public YcomRunnable {
 public:
  Task(YfsxNsWalkSteps& steps, std::string job, std::shared_ptr<YfsxNsWalkStep> step)
      : steps_(steps), job_(std::move(job)), step_(std::move(step)) {}

 protected:
  void doRun() override {
    step_->work();
    // Before it reads done: the walk's next step may begin at once.
    steps_.ended(job_);
    if (step_->finish() && steps_.onEnd_) steps_.onEnd_();
  }

 private:
  YfsxNsWalkSteps& steps_;
  const std::string job_;
  const std::shared_ptr<YfsxNsWalkStep> step_;
};

YfsxNsWalkSteps::YfsxNsWalkSteps(std::function<void()> onEnd)
    : onEnd_(std::move(onEnd)),
      pool_(std::make_shared<std::string>("ns_walk_step"), kMaxSteps, kMaxSteps) {}

YfsxNsWalkSteps::~YfsxNsWalkSteps() { stop(); }

void YfsxNsWalkSteps::start() {
  YcomMutexLock lock(mu_);
  if (running_ || stopped_) return;
  pool_.start();
  running_ = true;
}

void YfsxNsWalkSteps::stop() {
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    if (!running_) return;
    running_ = false;
  }
  // Called without mu_: the threads being joined still need it in ended().
  pool_.stop();
}

YfsxNsWalkSteps::Begun YfsxNsWalkSteps::begin(const std::string& job,
                                              const std::shared_ptr<YfsxNsWalkStep>& step) {
  {
    YcomMutexLock lock(mu_);
    if (!running_) return Begun::kNotRunning;
    if (jobs_.contains(job) || static_cast<int32_t>(jobs_.size()) >= kMaxSteps) return Begun::kBusy;
    // Registered before the submit, since the task may end, and remove the job, before trySubmit
    // returns.
    jobs_.insert(job);
  }
  step->began_ = true;
  if (pool_.trySubmit(std::make_shared<Task>(*this, job, step))) return Begun::kBegun;
  // Stopped meanwhile.
  step->began_ = false;
  // Gives the job's place back, so the caller can run the step itself.
  ended(job);
  return Begun::kNotRunning;
}

int32_t YfsxNsWalkSteps::underWay() const {
  YcomMutexLock lock(mu_);
  return static_cast<int32_t>(jobs_.size());
}

void YfsxNsWalkSteps::ended(const std::string& job) {
  YcomMutexLock lock(mu_);
  jobs_.erase(job);
}
