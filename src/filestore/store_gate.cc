#include "filestore/store_gate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "common/logging.h"
#include "common/mutex.h"
#include "common/process_util.h"
#include "common/progress_note.h"
#include "filestore/file_store_errors.h"

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

int64_t ticksOf(TimePoint at) { return at.time_since_epoch().count(); }
TimePoint pointOf(int64_t ticks) { return TimePoint(Clock::duration(ticks)); }

std::chrono::milliseconds since(TimePoint now, TimePoint then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then);
}

int64_t secondsOf(std::chrono::milliseconds quiet) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(quiet).count());
}

}  // namespace

std::string yfsxStoreGateMessage(const std::string& what, const std::string& place,
                                 std::chrono::milliseconds quietFor) {
  return what + ": the under-storage at " + place + " has not answered for " +
         std::to_string(secondsOf(quietFor)) + " s";
}

struct YfsxStoreGate::State : std::enable_shared_from_this<State> {
  struct Place;

  struct Job {
    Call call;
    std::shared_ptr<Place> place;
    enum class Phase { kQueued, kReady, kRunning, kDone } phase = Phase::kQueued;
    // Whether a caller waits for it (false once given up, or posted), and
    // whether it was posted (run whether or not anyone waits).
    bool waited = true;
    bool posted = false;
    // Since when it has been quiet: written by its thread, read by anyone.
    std::atomic<int64_t> quietSince{0};
    std::condition_variable changed;
  };

  struct Place {
    Place(std::string k, std::string n, TimePoint now) : key(std::move(k)), name(std::move(n)) {
      heardAt.store(ticksOf(now));
    }
    const std::string key;
    const std::string name;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<Job*> running;
    // When a call of it last returned or progressed (or when it was made).
    std::atomic<int64_t> heardAt{0};
    bool everReturned = false;
    bool loggedHung = false;
    // The one call a hung place runs to see whether it answers again.
    const Job* probe = nullptr;
  };

  struct Worker {
    std::thread thread;
    bool busy = false;
    bool ended = false;
  };

  explicit State(Options o) : options(std::move(o)) {
    if (options.hungAfter <= std::chrono::milliseconds(0))
      options.hungAfter = std::chrono::milliseconds(1);
    options.callsPerPlace = std::max(1, options.callsPerPlace);
    options.maxQuietThreads = std::max(1, options.maxQuietThreads);
  }

  // Lets queued calls of `place` start while it may run more.
  void admitLocked(Place& place) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether `place` is hung at `now`; how long it has been quiet then.
  bool hungLocked(const Place& place, TimePoint now, std::chrono::milliseconds* quiet) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether a call of `key` at `place` has been quiet past the bound.
  bool keyHungLocked(const Place& place, const std::string& key, TimePoint now,
                     std::chrono::milliseconds* quiet) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  int32_t quietLocked(TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  bool placeQuietLocked(const Place& place, TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Why a new call at `place` is refused at once ("" when it is not).
  // `probe` is set when the call may run as the place's probe.
  std::string refusalLocked(Place& place, const Call& call, TimePoint now, bool* probe)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  std::shared_ptr<Place> placeLocked(const YfsxStorePlace& at, TimePoint now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void forgetLocked(const std::shared_ptr<Place>& place) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void removeQueuedLocked(const std::shared_ptr<Job>& job) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void spawnLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void loop(const std::shared_ptr<Worker>& self);
  std::vector<std::shared_ptr<Worker>> takeEndedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void logHungLocked(Place& place, TimePoint now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);

  Options options;
  mutable YcomMutex mu;
  std::condition_variable work;
  absl::flat_hash_map<std::string, std::shared_ptr<Place>> places ABSL_GUARDED_BY(mu);
  std::deque<std::shared_ptr<Job>> ready ABSL_GUARDED_BY(mu);
  std::vector<std::shared_ptr<Worker>> workers ABSL_GUARDED_BY(mu);
  int32_t idle ABSL_GUARDED_BY(mu) = 0;
  int32_t leftBehind ABSL_GUARDED_BY(mu) = 0;
  bool stopped ABSL_GUARDED_BY(mu) = false;
};

namespace {

// A call's progress: it is not quiet, and its place is heard from.
void noteProgressOf(void* arg) {
  auto* job = static_cast<YfsxStoreGate::State::Job*>(arg);
  const int64_t now = ticksOf(Clock::now());
  job->quietSince.store(now);
  job->place->heardAt.store(now);
}

}  // namespace

std::shared_ptr<YfsxStoreGate::State::Place> YfsxStoreGate::State::placeLocked(
    const YfsxStorePlace& at, TimePoint now) {
  auto& slot = places[at.key];
  if (!slot) slot = std::make_shared<Place>(at.key, at.name.empty() ? at.key : at.name, now);
  return slot;
}

void YfsxStoreGate::State::forgetLocked(const std::shared_ptr<Place>& place) {
  if (!place->queue.empty() || !place->running.empty()) return;
  auto it = places.find(place->key);
  if (it != places.end() && it->second == place) places.erase(it);
}

bool YfsxStoreGate::State::placeQuietLocked(const Place& place, TimePoint now) const {
  return std::any_of(place.running.begin(), place.running.end(), [&](const Job* job) {
    return now - pointOf(job->quietSince.load()) >= options.hungAfter;
  });
}

bool YfsxStoreGate::State::hungLocked(const Place& place, TimePoint now,
                                      std::chrono::milliseconds* quiet) const {
  if (!placeQuietLocked(place, now)) return false;
  const auto heard = since(now, pointOf(place.heardAt.load()));
  if (heard < options.hungAfter) return false;
  if (quiet) *quiet = heard;
  return true;
}

bool YfsxStoreGate::State::keyHungLocked(const Place& place, const std::string& key, TimePoint now,
                                         std::chrono::milliseconds* quiet) const {
  if (key.empty()) return false;
  for (const Job* job : place.running) {
    if (job->call.key != key) continue;
    const auto q = since(now, pointOf(job->quietSince.load()));
    if (q < options.hungAfter) continue;
    if (quiet) *quiet = q;
    return true;
  }
  return false;
}

int32_t YfsxStoreGate::State::quietLocked(TimePoint now) const {
  int32_t quiet = 0;
  for (const auto& [key, place] : places) {
    for (const Job* job : place->running) {
      if (now - pointOf(job->quietSince.load()) >= options.hungAfter) ++quiet;
    }
  }
  return quiet;
}

void YfsxStoreGate::State::logHungLocked(Place& place, TimePoint now) {
  if (place.loggedHung) return;
  place.loggedHung = true;
  LOG(WARNING) << "The under-storage at " << place.name << " has not answered for "
               << secondsOf(since(now, pointOf(place.heardAt.load())))
               << " s: its calls are refused until it does (one at a time sees whether it does)";
}

std::string YfsxStoreGate::State::refusalLocked(Place& place, const Call& call, TimePoint now,
                                                bool* probe) {
  *probe = false;
  std::chrono::milliseconds quiet{0};
  if (keyHungLocked(place, call.key, now, &quiet)) {
    return call.what + ": an earlier call of it at the under-storage at " + place.name +
           " has not returned for " + std::to_string(secondsOf(quiet)) + " s";
  }
  const int32_t quietAll = quietLocked(now);
  if (hungLocked(place, now, &quiet)) {
    logHungLocked(place, now);
    // One call at a time sees whether the place answers again (its hung
    // calls may hang alone, as a FIFO's open does), within the bounds.
    if (!place.probe && static_cast<int32_t>(place.running.size()) < options.callsPerPlace &&
        quietAll < options.maxQuietThreads) {
      *probe = true;
      return {};
    }
    return yfsxStoreGateMessage(call.what, place.name, quiet);
  }
  if (quietAll >= options.maxQuietThreads &&
      (placeQuietLocked(place, now) || (!place.everReturned && !place.running.empty()))) {
    return call.what + ": " + std::to_string(quietAll) +
           " calls of the under-storage hang on this service already; the under-storage at " +
           place.name + " is not called while they do";
  }
  return {};
}

void YfsxStoreGate::State::admitLocked(Place& place) {
  while (!place.queue.empty() &&
         static_cast<int32_t>(place.running.size()) < options.callsPerPlace) {
    auto job = std::move(place.queue.front());
    place.queue.pop_front();
    job->phase = Job::Phase::kReady;
    place.running.push_back(job.get());
    job->quietSince.store(ticksOf(Clock::now()));
    ready.push_back(std::move(job));
    // An idle thread for each ready call, else a new one.
    if (idle >= static_cast<int32_t>(ready.size())) {
      work.notify_one();
    } else {
      spawnLocked();
    }
  }
}

void YfsxStoreGate::State::removeQueuedLocked(const std::shared_ptr<Job>& job) {
  auto& queue = job->place->queue;
  queue.erase(std::remove(queue.begin(), queue.end(), job), queue.end());
}

void YfsxStoreGate::State::spawnLocked() {
  // Threads that ended idle have returned from their loop (or are about
  // to): joined here, briefly.
  for (auto& ended : takeEndedLocked()) ended->thread.join();
  auto worker = std::make_shared<Worker>();
  worker->busy = true;
  try {
    worker->thread = std::thread([self = shared_from_this(), worker] { self->loop(worker); });
  } catch (const std::system_error& e) {
    // The ready call waits for a thread that ends its call or goes idle.
    LOG(WARNING) << options.threadName
                 << ": no thread for a call of the under-storage: " << e.what();
    return;
  }
  workers.push_back(std::move(worker));
}

std::vector<std::shared_ptr<YfsxStoreGate::State::Worker>> YfsxStoreGate::State::takeEndedLocked() {
  std::vector<std::shared_ptr<Worker>> ended;
  std::erase_if(workers, [&ended](const std::shared_ptr<Worker>& w) {
    if (!w->ended) return false;
    ended.push_back(w);
    return true;
  });
  return ended;
}

void YfsxStoreGate::State::loop(const std::shared_ptr<Worker>& self) {
  YcomUtil::setThreadName(options.threadName);
  for (;;) {
    std::shared_ptr<Job> job;
    bool skip = false;
    {
      YcomMutexLock lock(mu);
      self->busy = false;
      ++idle;
      const bool taken =
          work.wait_for(lock.native(), options.idleFor, [&] { return stopped || !ready.empty(); });
      --idle;
      if (!taken || ready.empty()) {
        self->ended = true;
        return;
      }
      job = std::move(ready.front());
      ready.pop_front();
      self->busy = true;
      job->phase = Job::Phase::kRunning;
      job->quietSince.store(ticksOf(Clock::now()));
      // A call its caller gave up before it began is not made.
      skip = !job->waited && !job->posted;
    }
    Place& place = *job->place;
    std::function<void()> workFn = std::move(job->call.work);
    if (skip) workFn = nullptr;
    try {
      YcomProgress::Watch watch(&noteProgressOf, job.get());
      if (workFn) workFn();
    } catch (const std::exception& e) {
      LOG(WARNING) << job->call.what << " at " << place.name << " threw: " << e.what();
    } catch (...) {
      LOG(WARNING) << job->call.what << " at " << place.name << " threw";
    }
    workFn = nullptr;
    std::function<void()> lateFn;
    {
      YcomMutexLock lock(mu);
      const auto now = Clock::now();
      place.running.erase(std::remove(place.running.begin(), place.running.end(), job.get()),
                          place.running.end());
      place.heardAt.store(ticksOf(now));
      place.everReturned = true;
      if (place.probe == job.get()) place.probe = nullptr;
      if (place.loggedHung) {
        place.loggedHung = false;
        LOG(WARNING) << "The under-storage at " << place.name << " answers again";
      }
      job->phase = Job::Phase::kDone;
      if (!job->waited && !skip) lateFn = std::move(job->call.late);
      job->changed.notify_all();
      admitLocked(place);
      forgetLocked(job->place);
    }
    if (lateFn) {
      try {
        lateFn();
      } catch (...) {
        LOG(WARNING) << "Closing what " << job->call.what << " opened threw";
      }
    }
    lateFn = nullptr;
    job.reset();
    YcomMutexLock lock(mu);
    self->busy = false;
  }
}

YfsxStoreGate::YfsxStoreGate(Options options)
    : state_(std::make_shared<State>(std::move(options))) {}

YfsxStoreGate::~YfsxStoreGate() { stop(); }

const YfsxStoreGate::Options& YfsxStoreGate::options() const { return state_->options; }

bool YfsxStoreGate::run(YcomHandleCtx& ctx, Call call) {
  State& s = *state_;
  const auto begin = Clock::now();
  auto job = std::make_shared<State::Job>();
  {
    YcomMutexLock lock(s.mu);
    if (s.stopped) {
      ctx.setErr(s.options.stopCode, call.what + ": " + s.options.stopMessage);
      return false;
    }
    auto place = s.placeLocked(call.place, begin);
    bool probe = false;
    const std::string refusal = s.refusalLocked(*place, call, begin, &probe);
    if (!refusal.empty()) {
      s.forgetLocked(place);
      ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering, refusal);
      return false;
    }
    job->call = std::move(call);
    job->place = place;
    if (probe) place->probe = job.get();
    place->queue.push_back(job);
    s.admitLocked(*place);
  }
  const std::string& what = job->call.what;
  const auto& hungAfter = s.options.hungAfter;
  bool longWait = !s.options.onLongWait;
  // How often a queued call looks whether its place hung meanwhile.
  const auto poll =
      std::max<std::chrono::milliseconds>(std::chrono::milliseconds(1), hungAfter / 8);
  for (;;) {
    bool callLongWait = false;
    {
      YcomMutexLock lock(s.mu);
      for (;;) {
        if (job->phase == State::Job::Phase::kDone) return true;
        const auto now = Clock::now();
        State::Place& place = *job->place;
        if (s.stopped) {
          job->waited = false;
          if (job->phase == State::Job::Phase::kQueued) s.removeQueuedLocked(job);
          ctx.setErr(s.options.stopCode, what + ": " + s.options.stopMessage);
          return false;
        }
        std::chrono::milliseconds quiet{0};
        if (job->phase == State::Job::Phase::kQueued && s.hungLocked(place, now, &quiet)) {
          s.logHungLocked(place, now);
          s.removeQueuedLocked(job);
          job->waited = false;
          s.forgetLocked(job->place);
          ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering,
                     yfsxStoreGateMessage(what, place.name, quiet));
          return false;
        }
        auto deadline = now + poll;
        if (job->phase != State::Job::Phase::kQueued) {
          const auto quietSince = pointOf(job->quietSince.load());
          if (now - quietSince >= hungAfter) {
            job->waited = false;
            if (s.hungLocked(place, now, nullptr)) s.logHungLocked(place, now);
            LOG(WARNING) << yfsxStoreGateMessage(what, place.name, since(now, quietSince))
                         << ": given up, it goes on alone";
            ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering,
                       yfsxStoreGateMessage(what, place.name, since(now, quietSince)));
            return false;
          }
          deadline = quietSince + hungAfter;
        }
        if (!longWait) {
          if (now - begin >= s.options.letGoAfter) {
            callLongWait = true;
            break;
          }
          deadline = std::min(deadline, begin + s.options.letGoAfter);
        }
        job->changed.wait_until(lock.native(), deadline);
      }
    }
    if (callLongWait) {
      longWait = true;
      s.options.onLongWait();
    }
  }
}

void YfsxStoreGate::post(Call call) {
  State& s = *state_;
  {
    YcomMutexLock lock(s.mu);
    if (!s.stopped) {
      auto job = std::make_shared<State::Job>();
      job->waited = false;
      job->posted = true;
      job->call = std::move(call);
      job->call.late = nullptr;
      job->place = s.placeLocked(job->call.place, Clock::now());
      job->place->queue.push_back(job);
      s.admitLocked(*job->place);
      return;
    }
    ++s.leftBehind;
  }
  // After the stop: on a thread of its own, which nobody joins. The work
  // (a close) may wait on a hung place, and dropping it would run its
  // stream's destructor, the same close, on the stopping thread.
  try {
    std::thread([work = std::move(call.work), name = s.options.threadName] {
      YcomUtil::setThreadName(name);
      if (work) work();
    }).detach();
  } catch (const std::system_error& e) {
    LOG(WARNING) << call.what << " after the stop: no thread for it: " << e.what();
  }
}

void YfsxStoreGate::noteProgress() { YcomProgress::note(); }

std::function<void()> YfsxStoreGate::progressNoter() { return YcomProgress::noter(); }

bool YfsxStoreGate::isHung(const std::string& key, std::string* message) const {
  State& s = *state_;
  YcomMutexLock lock(s.mu);
  auto it = s.places.find(key);
  if (it == s.places.end()) return false;
  std::chrono::milliseconds quiet{0};
  if (!s.hungLocked(*it->second, Clock::now(), &quiet)) return false;
  if (message) {
    *message = "the under-storage at " + it->second->name + " has not answered for " +
               std::to_string(secondsOf(quiet)) + " s";
  }
  return true;
}

YfsxStoreGate::Counts YfsxStoreGate::counts() const {
  State& s = *state_;
  YcomMutexLock lock(s.mu);
  const auto now = Clock::now();
  Counts c;
  for (const auto& [key, place] : s.places) {
    c.running += static_cast<int32_t>(place->running.size());
    c.queued += static_cast<int32_t>(place->queue.size());
    if (s.hungLocked(*place, now, nullptr)) ++c.hungPlaces;
  }
  c.quiet = s.quietLocked(now);
  c.threads = static_cast<int32_t>(s.workers.size()) + s.leftBehind;
  return c;
}

void YfsxStoreGate::stop() {
  State& s = *state_;
  std::vector<std::shared_ptr<State::Worker>> workers;
  std::vector<std::shared_ptr<State::Job>> dropped;
  {
    YcomMutexLock lock(s.mu);
    if (s.stopped) return;
    s.stopped = true;
    for (auto& [key, place] : s.places) {
      for (auto& job : place->queue) {
        job->changed.notify_all();
        dropped.push_back(std::move(job));
      }
      place->queue.clear();
      for (State::Job* job : place->running) job->changed.notify_all();
    }
    // Ready calls wait for a thread: none takes them now.
    for (auto& job : s.ready) dropped.push_back(std::move(job));
    s.ready.clear();
    s.work.notify_all();
    workers.swap(s.workers);
  }
  int32_t left = 0;
  for (auto& w : workers) {
    bool busy = false;
    {
      YcomMutexLock lock(s.mu);
      busy = w->busy && !w->ended;
      if (busy) ++s.leftBehind;
    }
    if (busy) {
      // In a call that may never return: joining could keep the process
      // from ever stopping.
      w->thread.detach();
      ++left;
    } else {
      w->thread.join();
    }
  }
  if (left > 0) {
    LOG(WARNING) << s.options.threadName << ": " << left
                 << " calls of the under-storage are left behind by the stop";
  }
}
