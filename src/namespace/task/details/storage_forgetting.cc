/*
 * Queues one run per storage id and works them off on a single thread, while requests wait for the
 * runs they joined. forget() links a request to its runs, loop() executes them, settle() counts
 * them down, and answer() calls back once none is left. The shared state is guarded by mu_, but
 * neither the forgetting itself nor a callback runs under it. start() must come before forget(),
 * or the ids are answered as kept.
 */
#include "namespace/task/details/storage_forgetting.h"

#include <algorithm>
#include <utility>

#include "common/logging.h"
#include "common/process_util.h"

YfsxNsStorageForgetting::YfsxNsStorageForgetting(Forget forget) : forget_(std::move(forget)) {}

YfsxNsStorageForgetting::~YfsxNsStorageForgetting() { stop(); }

void YfsxNsStorageForgetting::start() {
  YcomMutexLock lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  thread_ = std::thread([this] {
    YcomUtil::setThreadName("ns_forget");
    loop();
  });
}

void YfsxNsStorageForgetting::stop() {
  std::vector<std::shared_ptr<Request>> ready;
  {
    YcomMutexLock lock(mu_);
    stopping_ = true;
    // A request that also waits for the run under way is not ready yet; loop() answers it when
    // that run ends, before the join below returns.
    for (const auto& run : waiting_) settle(*run, false, ready);
    waiting_.clear();
    waitingById_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (const auto& request : ready) answer(request);
}

void YfsxNsStorageForgetting::forget(const std::vector<std::string>& ids, Done done,
                                     const std::vector<std::string>& unlessDone) {
  auto request = std::make_shared<Request>();
  // Drops empty and repeated ids, so that each id counts once in `left`.
  auto add = [&request](const std::string& id) {
    if (!id.empty() &&
        std::find(request->ids.begin(), request->ids.end(), id) == request->ids.end()) {
      request->ids.push_back(id);
    }
  };
  request->done = std::move(done);
  bool now = false;
  {
    YcomMutexLock lock(mu_);
    for (const auto& id : ids) add(id);
    for (const auto& id : unlessDone) {
      if (forgotten_.count(id) == 0 || waitingById_.count(id) != 0 || running_ == id) add(id);
    }
    now = request->ids.empty() || !started_ || stopping_;
    if (now) {
      request->kept = request->ids;
    } else {
      // Set under the same lock that queues the runs, so the thread cannot count the request down
      // before it is complete.
      request->left = request->ids.size();
      for (const auto& id : request->ids) {
        auto it = waitingById_.find(id);
        if (it == waitingById_.end()) {
          if (running_ == id) {
            LOG(INFO) << "Storage " << id
                      << " is being forgotten: it is forgotten once more after that";
          }
          auto run = std::make_shared<Run>();
          run->id = id;
          waiting_.push_back(run);
          it = waitingById_.emplace(id, std::move(run)).first;
        }
        it->second->askers.push_back(request);
      }
    }
  }
  if (now) return answer(request);
  cv_.notify_one();
}

void YfsxNsStorageForgetting::loop() {
  while (true) {
    std::shared_ptr<Run> run;
    {
      YcomMutexLock lock(mu_);
      while (!stopping_ && waiting_.empty()) cv_.wait(lock.native());
      if (stopping_) return;
      run = waiting_.front();
      waiting_.pop_front();
      // From here on a new request for this id finds no waiting run and queues another.
      waitingById_.erase(run->id);
      running_ = run->id;
    }
    // Runs without the mutex, so forget() can queue more meanwhile. A null `forget_` counts as a
    // failure.
    const bool ok = forget_ && forget_(run->id);
    std::vector<std::shared_ptr<Request>> ready;
    {
      YcomMutexLock lock(mu_);
      // Cleared under the same lock that records the outcome, so `unlessDone` sees the id either
      // as running or with its result.
      running_.clear();
      if (ok) {
        forgotten_.insert(run->id);
      } else {
        forgotten_.erase(run->id);
      }
      settle(*run, ok, ready);
    }
    for (const auto& request : ready) answer(request);
  }
}

void YfsxNsStorageForgetting::settle(const Run& run, bool ok,
                                     std::vector<std::shared_ptr<Request>>& ready) {
  for (const auto& request : run.askers) {
    if (!ok) request->kept.push_back(run.id);
    // A request for A and B starts with `left` 2. If A fails, it is noted in `kept` and 1 is left;
    // when B ends, 0 is reached and the request is ready.
    if (--request->left == 0) ready.push_back(request);
  }
}

void YfsxNsStorageForgetting::answer(const std::shared_ptr<Request>& request) {
  if (!request->done) return;
  // In the request's order, whatever order the runs ended in.
  std::vector<std::string> kept;
  // `kept` is in the order the runs ended. If B was already queued when A and B were asked for and
  // both fail, it holds B, A, and the answer is A, B. No run counts down this request any more, so
  // it is read without the mutex.
  for (const auto& id : request->ids) {
    if (std::find(request->kept.begin(), request->kept.end(), id) != request->kept.end()) {
      kept.push_back(id);
    }
  }
  request->done(std::move(kept));
}
