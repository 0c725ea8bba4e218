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
    // Where it counts now (moveTo changes it; under the lock).
    std::shared_ptr<Place> place;
    enum class Phase { kQueued, kReady, kRunning, kDone } phase = Phase::kQueued;
    // Whether a caller of run() waits for it (false once given up, or
    // posted), and whether it was posted (run whether or not anyone waits).
    bool waited = true;
    bool posted = false;
    // Runs on its caller's thread (runHere), or on a gate thread with its
    // caller answered through `answer` (runHere's away).
    bool here = false;
    bool away = false;
    // In a place's queue while its work waits to move there (moveTo).
    bool moving = false;
    // Its work never began (its caller gave it up first, or the stop).
    bool skipped = false;
    // Why a move refused it ("" when none did), with what code, and the key
    // of the place that refused it.
    std::string refusal;
    int32_t refusalCode = YfsxFileStoreErrorCode::kPlaceNotAnswering;
    std::string refusedAt;
    TimePoint queuedAt;
    // Since when it has been quiet: written by its thread, read by anyone.
    std::atomic<int64_t> quietSince{0};
    std::condition_variable changed;
    // runHere: what lets the caller's thread go, once.
    std::function<void()> letGo;
    bool letGoDue = true;
    // runHere: what answers its caller from elsewhere (onGiveUp, or away),
    // whether that caller was answered, or may be no more, and with what.
    Answer answer;
    bool answered = false;
    Outcome answeredWith;
    TimePoint begunAt;
    // runHere: how long it may be quiet, or wait its turn, before its
    // caller is answered.
    std::chrono::milliseconds giveUpAfter{0};
  };
  using JobPtr = std::shared_ptr<Job>;

  struct Place {
    Place(std::string k, std::string n, TimePoint now) : key(std::move(k)), name(std::move(n)) {
      heardAt.store(ticksOf(now));
    }
    const std::string key;
    const std::string name;
    std::deque<JobPtr> queue;
    std::vector<JobPtr> running;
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
    options.heldAfter = std::clamp(options.heldAfter, std::chrono::milliseconds(1),
                                   options.hungAfter);
    options.callsPerPlace = std::max(1, options.callsPerPlace);
    options.maxQuietThreads = std::max(1, options.maxQuietThreads);
    if (options.maxCalls <= 0) options.maxCalls = 2 * options.maxQuietThreads;
    options.maxCalls = std::max(options.maxCalls, options.callsPerPlace);
    // The watcher's tick: a give-up comes at most this late.
    tick = std::clamp(options.hungAfter / 20, std::chrono::milliseconds(1),
                      std::chrono::milliseconds(100));
    // How often a queued call looks whether its place hung meanwhile.
    poll = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(1), options.hungAfter / 8);
  }

  // Lets queued calls of `place` start while its share and the gate may
  // run more (only its probe while it is hung).
  void admitLocked(Place& place) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Starts `job`, just taken out of the queue of `place`.
  void startLocked(Place& place, JobPtr job, TimePoint now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // The same for every place with queued calls.
  void admitAllLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // The calls of `place` in its share: those running but not quiet past
  // the bound (those hang alone).
  int32_t shareLocked(const Place& place, TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether a new call at `place` starts at once: a free slot of its share,
  // nothing queued before it, and room in all.
  bool freeLocked(const Place& place, TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether `place` is hung at `now`; how long it has been quiet then.
  bool hungLocked(const Place& place, TimePoint now, std::chrono::milliseconds* quiet) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether a call of `key` at `place` has been quiet past the bound.
  bool keyHungLocked(const Place& place, const std::string& key, TimePoint now,
                     std::chrono::milliseconds* quiet) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Calls quiet past the bound, and held calls, in all.
  int32_t quietLocked(TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  int32_t heldLocked(TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether `job` at `place` is held at `now`.
  bool heldLocked(const Place& place, const Job& job, TimePoint now) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Whether `place` may be hung: a call quiet for heldAfter, nothing heard
  // from as long (isQuiet).
  bool quietPlaceLocked(const Place& place, TimePoint now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Why a new call at `place` is refused at once ("" when it is not).
  // `probe` is set when the call may run as the place's probe.
  std::string refusalLocked(Place& place, const Call& call, TimePoint now, bool* probe)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  std::shared_ptr<Place> placeLocked(const YfsxStorePlace& at, TimePoint now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void forgetLocked(const std::shared_ptr<Place>& place) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void removeQueuedLocked(const JobPtr& job) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void removeRunningLocked(const JobPtr& job) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // A running call returned (or, `answered` false, ended without touching
  // its place): its place is heard from, and its slot goes to the next.
  void endLocked(const JobPtr& job, bool answered) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Adds `job` to the queue of `place`, which did not refuse it, and admits
  // what may start.
  void queueLocked(const JobPtr& job, const std::shared_ptr<Place>& place, bool probe,
                   TimePoint now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // refusalLocked, then queueLocked; false with `refusal` when it is
  // refused at once.
  bool enqueueLocked(const JobPtr& job, TimePoint now, std::string* refusal)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Why the queued `job` is refused now ("" while it may wait on).
  std::string queuedRefusalLocked(const JobPtr& job, TimePoint now,
                                  std::chrono::milliseconds bound)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Answers the caller of a runHere call once: false when it was answered
  // (or may be no more) already. The answer itself runs outside the lock.
  bool answerLocked(Job& job, int32_t code, const std::string& message, const std::string& place)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // The give-up of `job`, quiet since `quietSince` at its place.
  std::string giveUpLocked(Job& job, TimePoint now, TimePoint quietSince)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  std::string stopMessageOf(const Call& call) const {
    return call.what + ": " + options.stopMessage;
  }
  void spawnLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void loop(const std::shared_ptr<Worker>& self);
  std::vector<std::shared_ptr<Worker>> takeEndedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void logHungLocked(Place& place, TimePoint now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void startWatcherLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void watch();
  // Moves the calling thread's call to `to`; see YfsxStoreGate::moveTo.
  bool moveLocked(YcomMutexLock& lock, const JobPtr& job, const YfsxStorePlace& to)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Runs `work` on a thread of its own, which nobody joins (after the stop).
  void runAlone(Call call);

  Options options;
  std::chrono::milliseconds tick{1};
  std::chrono::milliseconds poll{1};
  mutable YcomMutex mu;
  std::condition_variable work;
  absl::flat_hash_map<std::string, std::shared_ptr<Place>> places ABSL_GUARDED_BY(mu);
  std::deque<JobPtr> ready ABSL_GUARDED_BY(mu);
  std::vector<std::shared_ptr<Worker>> workers ABSL_GUARDED_BY(mu);
  int32_t idle ABSL_GUARDED_BY(mu) = 0;
  int32_t leftBehind ABSL_GUARDED_BY(mu) = 0;
  // Calls running (or ready to) in all, and queued in all.
  int32_t runningAll ABSL_GUARDED_BY(mu) = 0;
  int32_t queuedAll ABSL_GUARDED_BY(mu) = 0;
  // Calls the watcher watches: those running on their callers' threads,
  // and those handed off whose callers are not answered yet.
  int32_t watchedAll ABSL_GUARDED_BY(mu) = 0;
  std::thread watcher ABSL_GUARDED_BY(mu);
  // Whether the watcher sleeps until a call needs it (only then is it woken).
  bool watcherIdle ABSL_GUARDED_BY(mu) = false;
  std::condition_variable watcherWake;
  bool stopped ABSL_GUARDED_BY(mu) = false;
};

namespace {

// The call the calling thread runs (a gate thread's, or a runHere
// caller's), for moveTo.
thread_local YfsxStoreGate::State* tCurrentState = nullptr;
thread_local std::shared_ptr<YfsxStoreGate::State::Job>* tCurrentJob = nullptr;

// Sets the calling thread's call for its life.
class CurrentCall {
 public:
  CurrentCall(YfsxStoreGate::State* state, std::shared_ptr<YfsxStoreGate::State::Job>* job)
      : state_(tCurrentState), job_(tCurrentJob) {
    tCurrentState = state;
    tCurrentJob = job;
  }
  ~CurrentCall() {
    tCurrentState = state_;
    tCurrentJob = job_;
  }
  CurrentCall(const CurrentCall&) = delete;
  CurrentCall& operator=(const CurrentCall&) = delete;

 private:
  YfsxStoreGate::State* state_;
  std::shared_ptr<YfsxStoreGate::State::Job>* job_;
};

// A call's progress: it is not quiet, and its place is heard from. The
// place is read without the lock: a move changes it only on this thread.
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

bool YfsxStoreGate::State::hungLocked(const Place& place, TimePoint now,
                                      std::chrono::milliseconds* quiet) const {
  // Heard from within the bound: not hung, whatever hangs there.
  const auto heard = since(now, pointOf(place.heardAt.load()));
  if (heard < options.hungAfter) return false;
  const bool quietCall = std::any_of(place.running.begin(), place.running.end(), [&](const JobPtr& job) {
    return now - pointOf(job->quietSince.load()) >= options.hungAfter;
  });
  if (!quietCall) return false;
  if (quiet) *quiet = heard;
  return true;
}

bool YfsxStoreGate::State::quietPlaceLocked(const Place& place, TimePoint now) const {
  if (now - pointOf(place.heardAt.load()) < options.heldAfter) return false;
  return std::any_of(place.running.begin(), place.running.end(), [&](const JobPtr& job) {
    return now - pointOf(job->quietSince.load()) >= options.heldAfter;
  });
}

int32_t YfsxStoreGate::State::shareLocked(const Place& place, TimePoint now) const {
  return static_cast<int32_t>(
      std::count_if(place.running.begin(), place.running.end(), [&](const JobPtr& job) {
        return now - pointOf(job->quietSince.load()) < options.hungAfter;
      }));
}

bool YfsxStoreGate::State::freeLocked(const Place& place, TimePoint now) const {
  return place.queue.empty() && runningAll < options.maxCalls &&
         shareLocked(place, now) < options.callsPerPlace;
}

bool YfsxStoreGate::State::keyHungLocked(const Place& place, const std::string& key, TimePoint now,
                                         std::chrono::milliseconds* quiet) const {
  if (key.empty()) return false;
  for (const JobPtr& job : place.running) {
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
    for (const JobPtr& job : place->running) {
      if (now - pointOf(job->quietSince.load()) >= options.hungAfter) ++quiet;
    }
  }
  return quiet;
}

bool YfsxStoreGate::State::heldLocked(const Place& place, const Job& job, TimePoint now) const {
  const auto quiet = now - pointOf(job.quietSince.load());
  // One that hangs alone holds its thread wherever it is.
  if (quiet >= options.hungAfter) return true;
  return quiet >= options.heldAfter && now - pointOf(place.heardAt.load()) >= options.heldAfter;
}

int32_t YfsxStoreGate::State::heldLocked(TimePoint now) const {
  int32_t held = 0;
  for (const auto& [key, place] : places) {
    for (const JobPtr& job : place->running) {
      if (heldLocked(*place, *job, now)) ++held;
    }
  }
  return held;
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
  if (hungLocked(place, now, &quiet)) {
    logHungLocked(place, now);
    // One call at a time sees whether the place answers again (its hung
    // calls may hang alone, as a FIFO's open does), within the bounds. A
    // probe of one path (an open) that hangs too may hang alone as well:
    // past the bound it is one of the hung calls, and another call probes.
    const auto probeQuiet = [&] {
      for (const JobPtr& job : place.running) {
        if (job.get() == place.probe) {
          return !job->call.key.empty() &&
                 now - pointOf(job->quietSince.load()) >= options.hungAfter;
        }
      }
      return true;
    };
    if ((!place.probe || probeQuiet()) && shareLocked(place, now) < options.callsPerPlace &&
        runningAll < options.maxCalls && heldLocked(now) < options.maxQuietThreads) {
      *probe = true;
      return {};
    }
    return yfsxStoreGateMessage(call.what, place.name, quiet);
  }
  // A place heard from lately with nothing hanging alone holds no held
  // call: the count is not needed.
  const bool hangsAlone = shareLocked(place, now) < static_cast<int32_t>(place.running.size());
  const bool suspect =
      quietPlaceLocked(place, now) || hangsAlone || (!place.everReturned && !place.running.empty());
  if (suspect) {
    const int32_t held = heldLocked(now);
    if (held >= options.maxQuietThreads) {
      return call.what + ": " + std::to_string(held) +
             " calls of the under-storage hang on this service already; the under-storage at " +
             place.name + " is not called while they do";
    }
  }
  return {};
}

void YfsxStoreGate::State::startLocked(Place& place, JobPtr job, TimePoint now) {
  --queuedAll;
  ++runningAll;
  place.running.push_back(job);
  job->quietSince.store(ticksOf(now));
  if (job->moving) {
    // Its work goes on where it moved.
    job->moving = false;
    job->changed.notify_all();
    return;
  }
  job->phase = Job::Phase::kReady;
  if (job->here) {
    // Its caller runs it.
    job->changed.notify_all();
    return;
  }
  ready.push_back(std::move(job));
  // An idle thread for each ready call, else a new one.
  if (idle >= static_cast<int32_t>(ready.size())) {
    work.notify_one();
  } else {
    spawnLocked();
  }
}

void YfsxStoreGate::State::admitLocked(Place& place) {
  if (place.queue.empty() || runningAll >= options.maxCalls) return;
  const auto now = Clock::now();
  int32_t share = shareLocked(place, now);
  if (hungLocked(place, now, nullptr)) {
    // A hung place runs its probe alone; the rest of its queue is refused,
    // or waits until it answers (a close nobody waits for).
    auto it = std::find_if(place.queue.begin(), place.queue.end(),
                           [&](const JobPtr& job) { return job.get() == place.probe; });
    if (it == place.queue.end() || share >= options.callsPerPlace) return;
    JobPtr probe = std::move(*it);
    place.queue.erase(it);
    startLocked(place, std::move(probe), now);
    return;
  }
  for (; !place.queue.empty() && share < options.callsPerPlace && runningAll < options.maxCalls;
       ++share) {
    JobPtr job = std::move(place.queue.front());
    place.queue.pop_front();
    startLocked(place, std::move(job), now);
  }
}

void YfsxStoreGate::State::admitAllLocked() {
  if (queuedAll == 0 || runningAll >= options.maxCalls) return;
  for (auto& [key, place] : places) {
    if (!place->queue.empty()) admitLocked(*place);
    if (queuedAll == 0 || runningAll >= options.maxCalls) return;
  }
}

void YfsxStoreGate::State::removeQueuedLocked(const JobPtr& job) {
  auto& queue = job->place->queue;
  const auto before = queue.size();
  queue.erase(std::remove(queue.begin(), queue.end(), job), queue.end());
  queuedAll -= static_cast<int32_t>(before - queue.size());
}

void YfsxStoreGate::State::removeRunningLocked(const JobPtr& job) {
  auto& running = job->place->running;
  const auto before = running.size();
  running.erase(std::remove(running.begin(), running.end(), job), running.end());
  runningAll -= static_cast<int32_t>(before - running.size());
  if (job->place->probe == job.get()) job->place->probe = nullptr;
}

void YfsxStoreGate::State::endLocked(const JobPtr& job, bool answered) {
  Place& place = *job->place;
  removeRunningLocked(job);
  if (answered) {
    place.heardAt.store(ticksOf(Clock::now()));
    place.everReturned = true;
    if (place.loggedHung) {
      place.loggedHung = false;
      LOG(WARNING) << "The under-storage at " << place.name << " answers again";
    }
  }
  job->phase = Job::Phase::kDone;
  job->changed.notify_all();
  admitLocked(place);
  admitAllLocked();
  forgetLocked(job->place);
}

void YfsxStoreGate::State::queueLocked(const JobPtr& job, const std::shared_ptr<Place>& place,
                                       bool probe, TimePoint now) {
  job->place = place;
  job->queuedAt = now;
  if (probe) place->probe = job.get();
  place->queue.push_back(job);
  ++queuedAll;
  admitLocked(*place);
}

bool YfsxStoreGate::State::enqueueLocked(const JobPtr& job, TimePoint now, std::string* refusal) {
  auto place = placeLocked(job->call.place, now);
  bool probe = false;
  *refusal = refusalLocked(*place, job->call, now, &probe);
  if (!refusal->empty()) {
    forgetLocked(place);
    return false;
  }
  queueLocked(job, place, probe, now);
  return true;
}

std::string YfsxStoreGate::State::queuedRefusalLocked(const JobPtr& job, TimePoint now,
                                                      std::chrono::milliseconds bound) {
  Place& place = *job->place;
  std::chrono::milliseconds quiet{0};
  if (hungLocked(place, now, &quiet)) {
    logHungLocked(place, now);
    return yfsxStoreGateMessage(job->call.what, place.name, quiet);
  }
  const auto waited = since(now, job->queuedAt);
  if (waited >= bound) {
    return job->call.what + ": waited " + std::to_string(secondsOf(waited)) +
           " s for one of the " + std::to_string(place.running.size()) +
           " calls running at the under-storage at " + place.name + " to end";
  }
  return {};
}

bool YfsxStoreGate::State::answerLocked(Job& job, int32_t code, const std::string& message,
                                        const std::string& place) {
  if (job.answered) return false;
  job.answered = true;
  if (code != 0) job.answeredWith.ctx.setErr(code, message);
  job.answeredWith.place = place;
  // A call handed off is watched until its caller is answered.
  if (job.away) --watchedAll;
  return true;
}

std::string YfsxStoreGate::State::giveUpLocked(Job& job, TimePoint now, TimePoint quietSince) {
  Place& place = *job.place;
  if (hungLocked(place, now, nullptr)) logHungLocked(place, now);
  const std::string message =
      yfsxStoreGateMessage(job.call.what, place.name, since(now, quietSince));
  // A caller with an answer of its own gives up early, and often.
  if ((job.here || job.away) && job.giveUpAfter < options.hungAfter) {
    VLOG(1) << message << ": given up early, it goes on alone";
  } else {
    LOG(WARNING) << message << ": given up, it goes on alone";
  }
  return message;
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
    JobPtr job;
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
      skip = job->away ? job->answered : !job->waited && !job->posted;
      job->skipped = skip;
    }
    std::function<void()> workFn = std::move(job->call.work);
    if (skip) workFn = nullptr;
    try {
      CurrentCall current(this, &job);
      YcomProgress::Watch watch(&noteProgressOf, job.get());
      if (workFn) workFn();
    } catch (const std::exception& e) {
      LOG(WARNING) << job->call.what << " threw: " << e.what();
    } catch (...) {
      LOG(WARNING) << job->call.what << " threw";
    }
    workFn = nullptr;
    std::function<void()> lateFn;
    Answer answer;
    {
      YcomMutexLock lock(mu);
      if (!skip && job->away) {
        // Its caller hears now, or heard before (a give-up): then the work's
        // results are kept, unless a move refused it.
        if (answerLocked(*job, job->refusal.empty() ? 0 : job->refusalCode, job->refusal,
                         job->refusedAt)) {
          answer = std::move(job->answer);
        } else if (job->refusal.empty()) {
          lateFn = std::move(job->call.late);
        }
      } else if (!skip && !job->waited) {
        lateFn = std::move(job->call.late);
      }
      // A call that never began, or that a move refused, did not hear its
      // place answer.
      endLocked(job, !skip && job->refusal.empty());
    }
    if (answer) answer(job->answeredWith);
    answer = nullptr;
    if (lateFn) {
      try {
        lateFn();
      } catch (...) {
        LOG(WARNING) << "After " << job->call.what << " threw";
      }
    }
    lateFn = nullptr;
    job.reset();
  }
}

bool YfsxStoreGate::State::moveLocked(YcomMutexLock& lock, const JobPtr& job,
                                      const YfsxStorePlace& to) {
  if (job->place->key == to.key || !job->refusal.empty()) return job->refusal.empty();
  const auto refuse = [&](std::string why, int32_t code, const std::string& at) {
    job->refusal = std::move(why);
    job->refusalCode = code;
    job->refusedAt = at;
    return false;
  };
  if (stopped) return refuse(stopMessageOf(job->call), options.stopCode, "");
  const auto now = Clock::now();
  // What it did at its old place returned.
  job->place->heardAt.store(ticksOf(now));
  job->place->everReturned = true;
  job->quietSince.store(ticksOf(now));
  auto place = placeLocked(to, now);
  bool probe = false;
  std::string refusal = refusalLocked(*place, job->call, now, &probe);
  if (!refusal.empty()) {
    // It stays where it was: it returns from there at once.
    forgetLocked(place);
    return refuse(std::move(refusal), YfsxFileStoreErrorCode::kPlaceNotAnswering, place->key);
  }
  auto old = job->place;
  removeRunningLocked(job);
  if (probe || freeLocked(*place, now)) {
    job->place = place;
    place->running.push_back(job);
    ++runningAll;
    if (probe) place->probe = job.get();
  } else {
    // Its turn at its share there, within its bound, as a new call's.
    job->moving = true;
    queueLocked(job, place, false, now);
  }
  admitLocked(*old);
  forgetLocked(old);
  // The work's own bound: its caller may hear sooner (giveUpAfter).
  const auto bound = options.hungAfter;
  while (job->moving) {
    const auto at = Clock::now();
    const std::string why =
        stopped ? stopMessageOf(job->call) : queuedRefusalLocked(job, at, bound);
    if (!why.empty()) {
      removeQueuedLocked(job);
      job->moving = false;
      forgetLocked(place);
      return refuse(why, stopped ? options.stopCode : YfsxFileStoreErrorCode::kPlaceNotAnswering,
                    stopped ? std::string() : place->key);
    }
    // A slot left by a call that hangs alone there.
    admitLocked(*place);
    if (!job->moving) break;
    job->changed.wait_until(lock.native(), std::min(at + poll, job->queuedAt + bound));
  }
  return true;
}

void YfsxStoreGate::State::startWatcherLocked() {
  if (watcher.joinable()) {
    if (watcherIdle) watcherWake.notify_one();
    return;
  }
  try {
    watcher = std::thread([self = shared_from_this()] { self->watch(); });
  } catch (const std::system_error& e) {
    LOG(WARNING) << "ufs_watch: no thread to watch calls of the under-storage: " << e.what();
  }
}

void YfsxStoreGate::State::watch() {
  YcomUtil::setThreadName("ufs_watch");
  for (;;) {
    std::vector<std::function<void()>> letGo;
    std::vector<JobPtr> answered;
    {
      YcomMutexLock lock(mu);
      if (stopped) return;
      if (watchedAll == 0) {
        watcherIdle = true;
        watcherWake.wait(lock.native(), [&] { return stopped || watchedAll > 0; });
        watcherIdle = false;
        continue;
      }
      const auto now = Clock::now();
      // A caller's thread is let go once its call waited letGoAfter, and
      // the caller is answered once it was quiet for its bound, also while
      // it waits to move (its work goes on alone within hungAfter).
      const auto watchCall = [&](const JobPtr& job, Place& place) {
        if (job->here && job->letGoDue && now - job->begunAt >= options.letGoAfter) {
          job->letGoDue = false;
          if (job->letGo) letGo.push_back(std::move(job->letGo));
        }
        if (job->answered || !(job->here || job->away)) return;
        // One that waits to move is refused within hungAfter by its thread.
        if (job->moving && job->giveUpAfter >= options.hungAfter) return;
        const auto quietSince = pointOf(job->quietSince.load());
        if (now - quietSince < job->giveUpAfter) return;
        const std::string message = giveUpLocked(*job, now, quietSince);
        answerLocked(*job, YfsxFileStoreErrorCode::kPlaceNotAnswering, message, place.key);
        answered.push_back(job);
      };
      std::vector<std::shared_ptr<Place>> emptied;
      for (auto& [key, place] : places) {
        // Calls handed off wait in the queue within their bound.
        if (!place->queue.empty()) {
          admitLocked(*place);
          for (auto it = place->queue.begin(); it != place->queue.end();) {
            const JobPtr job = *it;
            if (job->moving) watchCall(job, *place);
            const std::string why = job->away && !job->moving
                                        ? queuedRefusalLocked(job, now, job->giveUpAfter)
                                        : std::string();
            if (why.empty()) {
              ++it;
              continue;
            }
            answerLocked(*job, YfsxFileStoreErrorCode::kPlaceNotAnswering, why, place->key);
            answered.push_back(job);
            it = place->queue.erase(it);
            --queuedAll;
          }
          if (place->queue.empty() && place->running.empty()) emptied.push_back(place);
        }
        for (const JobPtr& job : place->running) {
          // A caller's thread goes on waiting even once its caller heard.
          if (!job->here || job->phase == Job::Phase::kRunning) watchCall(job, *place);
        }
      }
      for (const auto& place : emptied) forgetLocked(place);
    }
    for (auto& fn : letGo) fn();
    for (auto& job : answered) {
      if (job->answer) job->answer(job->answeredWith);
      job->answer = nullptr;
    }
    letGo.clear();
    answered.clear();
    YcomMutexLock lock(mu);
    if (stopped) return;
    watcherWake.wait_for(lock.native(), tick, [&] { return stopped; });
  }
}

void YfsxStoreGate::State::runAlone(Call call) {
  // A close may wait on a hung place, and dropping it would run its
  // stream's destructor, the same close, on the stopping thread. Detached:
  // after the stop nobody waits for it, and a call stuck in the kernel on
  // a hung mount could not be joined (counted in `leftBehind` as such).
  try {
    std::thread([work = std::move(call.work), name = options.threadName] {
      YcomUtil::setThreadName(name);
      if (work) work();
    }).detach();
  } catch (const std::system_error& e) {
    LOG(WARNING) << call.what << " after the stop: no thread for it: " << e.what();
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
  job->call = std::move(call);
  // The caller's own bound of its wait (see Call::giveUpAfter).
  job->giveUpAfter = job->call.giveUpAfter > std::chrono::milliseconds(0)
                         ? std::min(job->call.giveUpAfter, s.options.hungAfter)
                         : s.options.hungAfter;
  const auto hungAfter = job->giveUpAfter;
  bool longWait = !s.options.onLongWait;
  bool queued = false;
  for (;;) {
    bool callLongWait = false;
    {
      YcomMutexLock lock(s.mu);
      // Queued and waited for under one lock.
      if (!queued) {
        queued = true;
        if (s.stopped) {
          ctx.setErr(s.options.stopCode, s.stopMessageOf(job->call));
          return false;
        }
        if (job->call.refuseWhileQuiet) {
          auto place = s.placeLocked(job->call.place, begin);
          if (s.quietPlaceLocked(*place, begin)) {
            ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering,
                       yfsxStoreGateMessage(job->call.what, place->name,
                                            since(begin, pointOf(place->heardAt.load()))));
            return false;
          }
        }
        std::string refusal;
        if (!s.enqueueLocked(job, begin, &refusal)) {
          ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering, refusal);
          return false;
        }
      }
      for (;;) {
        if (job->phase == State::Job::Phase::kDone) {
          // The stop took it before it began.
          if (job->skipped) {
            ctx.setErr(s.options.stopCode, s.stopMessageOf(job->call));
            return false;
          }
          if (job->refusal.empty()) return true;
          ctx.setErr(job->refusalCode, job->refusal);
          return false;
        }
        const auto now = Clock::now();
        if (s.stopped) {
          job->waited = false;
          if (job->phase == State::Job::Phase::kQueued) s.removeQueuedLocked(job);
          ctx.setErr(s.options.stopCode, s.stopMessageOf(job->call));
          return false;
        }
        auto deadline = now + s.poll;
        if (job->phase == State::Job::Phase::kQueued) {
          const std::string refusal = s.queuedRefusalLocked(job, now, hungAfter);
          if (!refusal.empty()) {
            s.removeQueuedLocked(job);
            job->waited = false;
            s.forgetLocked(job->place);
            ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering, refusal);
            return false;
          }
          // A slot left by a call that hangs alone.
          s.admitLocked(*job->place);
          if (job->phase != State::Job::Phase::kQueued) continue;
          deadline = std::min(deadline, job->queuedAt + hungAfter);
        } else if (!job->moving) {
          // (A call that waits to move is refused by its own thread within
          // the bound, naming where it waits.)
          const auto quietSince = pointOf(job->quietSince.load());
          if (now - quietSince >= hungAfter) {
            job->waited = false;
            ctx.setErr(YfsxFileStoreErrorCode::kPlaceNotAnswering,
                       s.giveUpLocked(*job, now, quietSince));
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

YfsxStoreGate::Here YfsxStoreGate::runHere(Outcome& out, Call call, Answer onGiveUp, Answer away) {
  State& s = *state_;
  const auto begin = Clock::now();
  auto job = std::make_shared<State::Job>();
  job->call = std::move(call);
  job->begunAt = begin;
  job->giveUpAfter = job->call.giveUpAfter > std::chrono::milliseconds(0)
                         ? std::min(job->call.giveUpAfter, s.options.hungAfter)
                         : s.options.hungAfter;
  // Taken here, on the caller's thread; used by the watcher. A caller that
  // would rather hand its call off gives its own, or none.
  if (job->call.letGo) {
    job->letGo = std::move(job->call.letGo);
  } else if (!away && s.options.leaseHere) {
    job->letGo = s.options.leaseHere();
  }
  const auto refused = [&](int32_t code, std::string why, std::string at) {
    out.ctx.setErr(code, why);
    out.place = std::move(at);
    return Here::kRefused;
  };
  {
    YcomMutexLock lock(s.mu);
    if (s.stopped) return refused(s.options.stopCode, s.stopMessageOf(job->call), "");
    auto place = s.placeLocked(job->call.place, begin);
    if (job->call.refuseWhileQuiet && s.quietPlaceLocked(*place, begin)) {
      return refused(YfsxFileStoreErrorCode::kPlaceNotAnswering,
                     yfsxStoreGateMessage(job->call.what, place->name,
                                          since(begin, pointOf(place->heardAt.load()))),
                     place->key);
    }
    bool probe = false;
    std::string refusal = s.refusalLocked(*place, job->call, begin, &probe);
    if (!refusal.empty()) {
      s.forgetLocked(place);
      return refused(YfsxFileStoreErrorCode::kPlaceNotAnswering, std::move(refusal), place->key);
    }
    const bool here = !away || (job->letGo && !probe && s.freeLocked(*place, begin) &&
                                since(begin, pointOf(place->heardAt.load())) < s.options.heldAfter);
    if (!here) {
      // To a gate thread; the watcher bounds its wait and its silence.
      job->away = true;
      job->letGo = nullptr;
      job->answer = std::move(away);
      ++s.watchedAll;
      s.queueLocked(job, place, probe, begin);
      s.startWatcherLocked();
      return Here::kAway;
    }
    job->here = true;
    job->answer = std::move(onGiveUp);
    s.queueLocked(job, place, probe, begin);
    // Its turn in the queue, within the bound.
    while (job->phase == State::Job::Phase::kQueued) {
      const auto now = Clock::now();
      const std::string why = s.stopped ? s.stopMessageOf(job->call)
                                        : s.queuedRefusalLocked(job, now, job->giveUpAfter);
      if (!why.empty()) {
        s.removeQueuedLocked(job);
        s.forgetLocked(job->place);
        return refused(s.stopped ? s.options.stopCode : YfsxFileStoreErrorCode::kPlaceNotAnswering,
                       why, s.stopped ? std::string() : job->place->key);
      }
      s.admitLocked(*job->place);
      if (job->phase != State::Job::Phase::kQueued) break;
      job->changed.wait_until(lock.native(),
                              std::min(now + s.poll, job->queuedAt + job->giveUpAfter));
    }
    if (s.stopped) {
      s.endLocked(job, false);
      return refused(s.options.stopCode, s.stopMessageOf(job->call), "");
    }
    job->phase = State::Job::Phase::kRunning;
    job->begunAt = Clock::now();
    job->quietSince.store(ticksOf(job->begunAt));
    ++s.watchedAll;
    s.startWatcherLocked();
  }
  try {
    CurrentCall current(&s, &job);
    YcomProgress::Watch watch(&noteProgressOf, job.get());
    if (job->call.work) job->call.work();
  } catch (const std::exception& e) {
    LOG(WARNING) << job->call.what << " threw: " << e.what();
  } catch (...) {
    LOG(WARNING) << job->call.what << " threw";
  }
  job->call.work = nullptr;
  std::function<void()> letGo;
  Answer answer;
  std::function<void()> lateFn;
  Here how = Here::kDone;
  {
    YcomMutexLock lock(s.mu);
    --s.watchedAll;
    s.endLocked(job, job->refusal.empty());
    letGo = std::move(job->letGo);
    if (job->answered) {
      out = job->answeredWith;
      // Its caller heard already: what the work found is kept.
      if (job->refusal.empty()) lateFn = std::move(job->call.late);
      how = Here::kGivenUp;
    } else {
      // No give-up from now on.
      job->answered = true;
      answer = std::move(job->answer);
      if (!job->refusal.empty()) {
        out.ctx.setErr(job->refusalCode, job->refusal);
        out.place = job->refusedAt;
        how = Here::kRefused;
      }
    }
  }
  if (lateFn) lateFn();
  return how;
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
      s.queueLocked(job, s.placeLocked(job->call.place, Clock::now()), false, Clock::now());
      return;
    }
    ++s.leftBehind;
  }
  // After the stop: on a thread of its own, which nobody joins.
  s.runAlone(std::move(call));
}

bool YfsxStoreGate::moveTo(const YfsxStorePlace& place) {
  State* s = tCurrentState;
  if (!s || !tCurrentJob || !*tCurrentJob) return true;
  // Its place and refusal change only on this thread: no lock to see that
  // it stays.
  const State::Job& job = **tCurrentJob;
  if (job.place->key == place.key) return job.refusal.empty();
  YcomMutexLock lock(s->mu);
  return s->moveLocked(lock, *tCurrentJob, place);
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

bool YfsxStoreGate::isQuiet(const std::string& key) const {
  State& s = *state_;
  YcomMutexLock lock(s.mu);
  auto it = s.places.find(key);
  return it != s.places.end() && s.quietPlaceLocked(*it->second, Clock::now());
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
  c.held = s.heldLocked(now);
  c.threads = static_cast<int32_t>(s.workers.size()) + s.leftBehind;
  return c;
}

void YfsxStoreGate::stop() {
  State& s = *state_;
  std::vector<std::shared_ptr<State::Worker>> workers;
  // Callers answered with the stop, and posted calls that had not begun.
  std::vector<State::JobPtr> answered;
  std::vector<State::JobPtr> alone;
  std::thread watcher;
  {
    YcomMutexLock lock(s.mu);
    if (s.stopped) return;
    s.stopped = true;
    const auto answerStop = [&](const State::JobPtr& job) {
      if (s.answerLocked(*job, s.options.stopCode, s.stopMessageOf(job->call), "")) {
        answered.push_back(job);
      }
    };
    for (auto& [key, place] : s.places) {
      for (auto& job : place->queue) {
        job->changed.notify_all();
        // Callers of run() and runHere() waiting in the queue are answered
        // on their own threads; a moving call's work ends where it waits.
        if (job->away || (job->here && job->moving)) {
          answerStop(job);
        } else if (job->posted) {
          alone.push_back(job);
        }
      }
      place->queue.clear();
      for (const auto& job : place->running) {
        job->changed.notify_all();
        // Callers running their own calls, and those that handed them off,
        // are answered now.
        if (job->away || (job->here && job->phase == State::Job::Phase::kRunning)) {
          job->waited = false;
          answerStop(job);
        }
      }
    }
    s.queuedAll = 0;
    // Ready calls wait for a thread: none takes them now, and they never
    // began at their place. Their callers hear the stop, not that they ran.
    for (auto& job : s.ready) {
      job->skipped = true;
      s.removeRunningLocked(job);
      job->phase = State::Job::Phase::kDone;
      job->changed.notify_all();
      if (job->posted) alone.push_back(std::move(job));
    }
    s.ready.clear();
    s.leftBehind += static_cast<int32_t>(alone.size());
    s.work.notify_all();
    s.watcherWake.notify_all();
    workers.swap(s.workers);
    watcher = std::move(s.watcher);
  }
  for (auto& job : answered) {
    if (job->answer) job->answer(job->answeredWith);
    job->answer = nullptr;
  }
  for (auto& job : alone) s.runAlone(std::move(job->call));
  // The watcher calls nothing of the under-storage: it ends at once.
  if (watcher.joinable()) watcher.join();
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
