#include "storage/details/sts_cache_fills.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "common/handle_ctx.h"
#include "common/logging.h"

namespace {

// The kinds of YfsxStsCacheFills::Claim::StoreCall.
constexpr size_t kStoreCallKinds = 4;

}  // namespace

struct YfsxStsCacheFills::Command {
  explicit Command(std::string k) : key(std::move(k)) {}

  // Aborts the writer a fill that no longer holds the command left open.
  void abortLeftWriter() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (!open || openBy == holder.load()) return;
    LOG(WARNING) << "Abort the writer of a replaced attempt of cache " << key;
    auto ctx = std::make_shared<YcomHandleCtx>();
    open->abort(ctx);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to abort the writer of a replaced attempt of cache " << key << ": "
                   << ctx->getErrCode();
    }
    open->close();
    open.reset();
  }

  const std::string key;
  // The serial of the claim holding the command (0: none); written under
  // the map's lock.
  std::atomic<uint64_t> holder{0};
  // Under the map's lock: the holding claim, the attempt it answers for,
  // its under-storage calls that returned (and that count when it was
  // claimed or last answered for a new attempt), the claims alive and
  // those of them in an under-storage call begun while they held it.
  Claim* holderClaim = nullptr;
  int64_t attempt = 0;
  uint64_t progress = 0;
  uint64_t progressSeen = 0;
  int32_t claims = 0;
  std::vector<Claim*> waiting;
  YcomMutex mu;
  // The writer the claim `openBy` last left, until it is aborted.
  std::shared_ptr<YcsBlockletOutputWriter> open ABSL_GUARDED_BY(mu);
  uint64_t openBy ABSL_GUARDED_BY(mu) = 0;
};

struct YfsxStsCacheFills::Place {
  explicit Place(const YfsxStorePlace& place) : key(place.key), name(place.name) {}

  const std::string key;
  const std::string name;
  // Under the map's lock: the claims alive at the place, those started and
  // neither let go of nor ended, their threads let go of, and the fills
  // waiting for their turn (with the turns kept for replacing claims).
  int32_t claims = 0;
  int32_t inPool = 0;
  int32_t letGo = 0;
  std::list<Queued> queue;
  // The claims started here and not ended (in the pool or let go of).
  absl::flat_hash_set<Claim*> running;
  // The turn its last fill started at (0: none yet).
  uint64_t lastTurn = 0;
  // Whether an under-storage call of it ever returned, and by kind of call
  // the order number of the latest begun of those that returned.
  bool everReturned = false;
  std::array<uint64_t, kStoreCallKinds> lastReturnedSeq{};
};

namespace {

int64_t secondsBetween(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// " at <place>" in log lines; nothing for a place without a name.
std::string atPlace(const std::string& place) { return place.empty() ? place : " at " + place; }

}  // namespace

// The time, read once when first needed.
class YfsxStsCacheFills::LazyNow {
 public:
  explicit LazyNow(const YfsxStsCacheFills& fills) : fills_(fills) {}
  std::chrono::steady_clock::time_point get() {
    if (!at_) at_ = fills_.now();
    return *at_;
  }

 private:
  const YfsxStsCacheFills& fills_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

std::chrono::seconds YfsxStsCacheFills::quietAfter() const {
  return std::min<std::chrono::seconds>(options_.neededAfter, options_.stuckAfter);
}

YfsxStsCacheFills::TimePoint YfsxStsCacheFills::quietSinceLocked(const Claim& claim,
                                                                LazyNow& at) const {
  // Notes are counted without a lock or a clock; a new count is dated when
  // first seen here (a timer looks often).
  const uint64_t notes = claim.notes_.load(std::memory_order_relaxed);
  if (notes != claim.notesSeen_) {
    claim.notesSeen_ = notes;
    claim.heardAt_ = at.get();
  }
  return std::max(claim.storeSince_, claim.heardAt_);
}

bool YfsxStsCacheFills::aloneLocked(const Claim& claim) const {
  const Place& place = *claim.place_;
  return place.everReturned &&
         place.lastReturnedSeq[static_cast<size_t>(claim.storeCall_)] > claim.storeSeq_;
}

bool YfsxStsCacheFills::hungLocked(const Claim& claim, LazyNow& at) const {
  if (!claim.letGo_ || !claim.inStore_) return false;
  const TimePoint quiet = quietSinceLocked(claim, at);
  // The call it was let go in, until it shows progress, or a later one
  // stuck as long as any.
  if (claim.storeCalls_ == claim.letGoCall_ && quiet <= claim.letGoAt_) return true;
  return at.get() - quiet >= options_.stuckAfter;
}

bool YfsxStsCacheFills::hangsLocked(const Claim& claim, LazyNow& at) const {
  if (!claim.inStore_) return false;
  if (hungLocked(claim, at)) return true;
  return options_.hungAfter.count() > 0 &&
         at.get() - quietSinceLocked(claim, at) >= options_.hungAfter;
}

int32_t YfsxStsCacheFills::hungAtLocked(const Place* place, LazyNow& at) const {
  int32_t hung = 0;
  for (const Claim* claim : waiting_) {
    if (place && (claim->place_.get() != place || aloneLocked(*claim))) continue;
    if (hungLocked(*claim, at)) ++hung;
  }
  return hung;
}

bool YfsxStsCacheFills::answersLocked(const Place& place, LazyNow& at) const {
  if (!place.everReturned) return false;
  // Not while a call has been quiet a few seconds and none begun after it
  // returned.
  for (const Claim* claim : waiting_) {
    if (claim->place_.get() != &place || aloneLocked(*claim)) continue;
    if (at.get() - quietSinceLocked(*claim, at) >= quietAfter()) return false;
  }
  return true;
}

bool YfsxStsCacheFills::guardedLocked(const Place& place, LazyNow& at) const {
  return hungAtLocked(&place, at) > 0 || !answersLocked(place, at);
}

bool YfsxStsCacheFills::silentLocked(const Place& place, LazyNow& at) const {
  if (options_.hungAfter.count() <= 0) return false;
  for (const Claim* claim : waiting_) {
    if (claim->place_.get() != &place || aloneLocked(*claim)) continue;
    if (at.get() - quietSinceLocked(*claim, at) >= options_.hungAfter) return true;
  }
  return false;
}

bool YfsxStsCacheFills::probingLocked(const Place& place, LazyNow& at) const {
  for (const Claim* claim : place.running) {
    if (!claim->inStore_ || !hangsLocked(*claim, at)) return true;
  }
  return false;
}

bool YfsxStsCacheFills::mayLetGoLocked(const Place& place) const {
  return (options_.letGoPerPlace <= 0 || place.letGo < options_.letGoPerPlace) &&
         (options_.letGoMax <= 0 || letGo_ < options_.letGoMax);
}

int32_t YfsxStsCacheFills::guardedInPoolLocked(LazyNow& at) const {
  int32_t n = 0;
  for (const auto& [key, place] : places_) {
    if (place->inPool > 0 && guardedLocked(*place, at)) n += place->inPool;
  }
  return n;
}

int32_t YfsxStsCacheFills::probesLocked() const {
  int32_t n = 0;
  for (const auto& [key, place] : places_) {
    if (!place->everReturned) n += place->inPool;
  }
  return n;
}

YfsxStsCacheFills::YfsxStsCacheFills() : YfsxStsCacheFills(Options()) {}
YfsxStsCacheFills::YfsxStsCacheFills(Options options) : options_(std::move(options)) {}

YfsxStsCacheFills::TimePoint YfsxStsCacheFills::now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

bool YfsxStsCacheFills::letGoLocked(Claim& claim, LetGo why) {
  if (claim.letGo_) return true;
  if (!claim.lease_) return false;
  Place& place = *claim.place_;
  if (why == LetGo::kWithinBounds) {
    if (!mayLetGoLocked(place)) return false;
    if (!claim.lease_->letGo(false)) return false;
  } else if (!claim.lease_->letGoForStop()) {
    return false;
  }
  LazyNow at(*this);
  // Progress noted before it was let go is no progress after it.
  (void)quietSinceLocked(claim, at);
  claim.letGo_ = true;
  claim.letGoAt_ = at.get();
  claim.letGoCall_ = claim.storeCalls_;
  if (claim.started_) {
    --place.inPool;
    --inPool_;
  }
  ++place.letGo;
  ++letGo_;
  return true;
}

bool YfsxStsCacheFills::refusesLocked(const Place& place, Grant* grant) const {
  LazyNow at(*this);
  // Every pool thread the place may hold is in a call quiet past hungAfter
  // and none may leave the pool: nothing can run there.
  if (options_.hungAfter.count() > 0 && options_.threadsPerPlace > 0 &&
      place.inPool >= options_.threadsPerPlace && !mayLetGoLocked(place)) {
    int32_t quiet = 0;
    int64_t youngest = 0;
    for (const Claim* claim : waiting_) {
      if (claim->place_.get() != &place || claim->letGo_ || !claim->started_) continue;
      const TimePoint since = quietSinceLocked(*claim, at);
      if (at.get() - since < options_.hungAfter) continue;
      const int64_t seconds = secondsBetween(since, at.get());
      youngest = quiet == 0 ? seconds : std::min(youngest, seconds);
      ++quiet;
    }
    if (quiet >= place.inPool) {
      if (grant) {
        // Calls that hang alone fill it: the place answers, its bound is
        // spent.
        grant->refusal =
            silentLocked(place, at) ? Refusal::kPlaceNotAnswering : Refusal::kPlaceHung;
        grant->place = place.name;
        grant->hung = quiet;
        grant->waitedSeconds = youngest;
      }
      return true;
    }
  }
  // Only threads let go of whose calls have not returned count, and of
  // those only the ones that do not hang alone: one that returned and reads
  // on is no hung read, and one beside which a later call returned costs
  // only itself.
  const int32_t hung = place.letGo > 0 ? hungAtLocked(&place, at) : 0;
  if (hung == 0) return false;
  const bool full = options_.letGoPerPlace > 0 && hung >= options_.letGoPerPlace;
  const bool capped = options_.letGoMax > 0 && hungAtLocked(nullptr, at) >= options_.letGoMax;
  if (!full && !capped) return false;
  // Its hung reads may each hang alone (pipes' opens) while nothing there
  // has shown it yet: while its latest calls hang, one fill at a time sees
  // whether the place answers, the others waiting for it, as at any silent
  // place (admitsLocked, dispatchLocked; the first test above bounds the
  // pool threads it may hold).
  if (!capped && silentLocked(place, at)) return false;
  if (grant) {
    grant->refusal = full ? Refusal::kPlaceHung : Refusal::kTooManyHung;
    grant->place = place.name;
    grant->hung = hung;
    bool any = false;
    int64_t youngest = 0;
    for (const Claim* claim : waiting_) {
      if (claim->place_.get() != &place || aloneLocked(*claim) || !hungLocked(*claim, at)) continue;
      const int64_t waited = secondsBetween(quietSinceLocked(*claim, at), at.get());
      youngest = any ? std::min(youngest, waited) : waited;
      any = true;
    }
    grant->waitedSeconds = youngest;
  }
  return true;
}

bool YfsxStsCacheFills::admitsLocked(const Place& place) const {
  if (options_.threadsPerPlace > 0 && place.inPool >= options_.threadsPerPlace) return false;
  LazyNow at(*this);
  // Its latest calls hang: one fill at a time sees whether it answers.
  const bool silent = silentLocked(place, at);
  if (silent && probingLocked(place, at)) return false;
  if (!guardedLocked(place, at)) return true;
  // Reads hang here, or the place has not shown yet that it answers: a
  // fill starts only while it, too, could leave the pool should its reads
  // hang (the threads of every such place counted).
  const int32_t guardedInPool = guardedInPoolLocked(at);
  const bool mayLeave =
      (options_.letGoPerPlace <= 0 || place.inPool + place.letGo < options_.letGoPerPlace) &&
      (options_.letGoMax <= 0 || letGo_ + guardedInPool < options_.letGoMax);
  if (mayLeave) return true;
  // None could: a place never heard from may still try one fill, and a
  // silent one its one fill that sees whether it answers, while such tries
  // leave a thread of the pool to the places that answer.
  if (!place.everReturned && place.letGo == 0 && place.inPool == 0 &&
      (options_.poolThreads <= 0 || probesLocked() < options_.poolThreads - 1)) {
    return true;
  }
  return silent && (options_.poolThreads <= 0 || guardedInPool < options_.poolThreads - 1);
}

bool YfsxStsCacheFills::threadFreeLocked() const {
  return options_.poolThreads <= 0 || inPool_ < options_.poolThreads;
}

void YfsxStsCacheFills::letGoForQueueLocked(Place& place, LazyNow& at, Actions& actions) {
  if (options_.hungAfter.count() <= 0 || options_.threadsPerPlace <= 0 ||
      place.inPool < options_.threadsPerPlace) {
    return;
  }
  if (std::none_of(place.queue.begin(), place.queue.end(),
                   [](const Queued& q) { return q.claim != nullptr; })) {
    return;
  }
  std::vector<Claim*> quiet;
  for (Claim* claim : waiting_) {
    if (claim->place_.get() != &place || claim->letGo_ || !claim->started_) continue;
    if (at.get() - quietSinceLocked(*claim, at) >= options_.hungAfter) quiet.push_back(claim);
  }
  std::sort(quiet.begin(), quiet.end(), [&](const Claim* a, const Claim* b) {
    return quietSinceLocked(*a, at) < quietSinceLocked(*b, at);
  });
  // One that does not hang alone goes only so that a fill sees whether the
  // place answers.
  bool forProbe = silentLocked(place, at) && !probingLocked(place, at);
  for (Claim* claim : quiet) {
    const bool alone = aloneLocked(*claim);
    if (!alone && !forProbe) continue;
    if (!letGoLocked(*claim, LetGo::kWithinBounds)) continue;
    ++actions.letGo;
    const int64_t waited = secondsBetween(quietSinceLocked(*claim, at), at.get());
    if (alone) {
      LOG(WARNING) << "Cache " << claim->command_->key << " has waited " << waited
                   << " s on the under-storage" << atPlace(place.name)
                   << ", where a call begun after it returned: it hangs alone, its thread leaves "
                      "the pool";
    } else {
      forProbe = false;
      LOG(WARNING) << "Cache " << claim->command_->key << " has waited " << waited
                   << " s on the under-storage" << atPlace(place.name)
                   << ", where nothing begun since returned: its thread leaves the pool, and a "
                      "fill there sees whether the place answers";
    }
  }
}

void YfsxStsCacheFills::refuseRunningLocked(Claim& claim, const Grant& grant, Actions& actions) {
  Command& command = *claim.command_;
  if (command.holder.load() != claim.serial_ || !claim.refuse_) return;
  command.holder.store(0);
  command.holderClaim = nullptr;
  LOG(WARNING) << "Cache " << command.key << " attempt " << command.attempt
               << " has waited " << grant.waitedSeconds << " s on the under-storage"
               << atPlace(grant.place)
               << ", which answers nothing else either: its command is refused, and the fill "
                  "ends without a result";
  actions.run.push_back([refuse = std::move(claim.refuse_), grant] { refuse(grant); });
}

void YfsxStsCacheFills::dispatchLocked(Actions& actions) {
  // What waits at a place that refuses is refused, all of it, and so is
  // what waited at a silent place while the fill that was to show whether
  // it answers hung too; the others start a fill each in turn, the one
  // served longest ago first, while the pool has a thread for it.
  LazyNow at(*this);
  std::vector<Place*> serving;
  for (auto& [key, slot] : places_) {
    Place& place = *slot;
    // A fill that was to show whether its place answers and hangs is judged
    // once, also while nothing waits there: its own command is refused at
    // once (it would only wait out its time-out; the fill ends without a
    // result should its call return), and so is what is queued; what is
    // queued after that tries again.
    const bool queued = !place.queue.empty();
    Grant judged;
    std::vector<Claim*> probes;
    if (!place.running.empty() && silentLocked(place, at) && !probingLocked(place, at)) {
      for (Claim* claim : waiting_) {
        if (claim->place_.get() != &place || aloneLocked(*claim) || !hangsLocked(*claim, at))
          continue;
        const int64_t waited = secondsBetween(quietSinceLocked(*claim, at), at.get());
        judged.waitedSeconds = judged.hung == 0 ? waited : std::min(judged.waitedSeconds, waited);
        ++judged.hung;
        if (claim->probe_ && !claim->probeJudged_) {
          claim->probeJudged_ = true;
          probes.push_back(claim);
        }
      }
      judged.refusal = Refusal::kPlaceNotAnswering;
      judged.place = place.name;
      for (Claim* probe : probes) refuseRunningLocked(*probe, judged, actions);
    }
    Grant refusal;
    bool refuse = queued && refusesLocked(place, &refusal);
    if (!refuse && queued && !probes.empty()) {
      refuse = true;
      refusal = judged;
    }
    if (!queued) continue;
    if (!refuse) {
      letGoForQueueLocked(place, at, actions);
      serving.push_back(&place);
      continue;
    }
    for (auto it = place.queue.begin(); it != place.queue.end();) {
      Claim* claim = it->claim;
      if (!claim) {
        ++it;
        continue;
      }
      unqueueLocked(*claim, &refusal);
      actions.run.push_back([start = std::move(it->start), refusal] {
        if (start.refuse) start.refuse(refusal);
      });
      it = place.queue.erase(it);
    }
  }
  std::sort(serving.begin(), serving.end(),
            [](const Place* a, const Place* b) { return a->lastTurn < b->lastTurn; });
  for (bool started = true; started;) {
    started = false;
    for (Place* place : serving) {
      if (!threadFreeLocked()) return;
      if (!admitsLocked(*place)) continue;
      // A turn kept for a replacing claim waits for it; the fills behind go.
      auto it = std::find_if(place->queue.begin(), place->queue.end(),
                             [](const Queued& queued) { return queued.claim != nullptr; });
      if (it == place->queue.end()) continue;
      startLocked(*place, it, actions);
      started = true;
    }
  }
}

void YfsxStsCacheFills::startLocked(Place& place, std::list<Queued>::iterator queued,
                                    Actions& actions) {
  Claim* claim = queued->claim;
  LazyNow at(*this);
  claim->probe_ = silentLocked(place, at);
  claim->isQueued_ = false;
  claim->started_ = true;
  place.running.insert(claim);
  ++place.inPool;
  ++inPool_;
  place.lastTurn = ++turns_;
  if (claim->moving_) {
    // It waits in moveTo on a thread out of the pool, and counts in the
    // pool again: the pool runs one fill fewer while it reads.
    claim->moving_ = false;
    claim->letGo_ = false;
    --place.letGo;
    --letGo_;
    moved_.notify_all();
  } else {
    // Kept: should it be judged hung as the fill that shows whether its
    // place answers, its command is refused while it waits.
    claim->refuse_ = std::move(queued->start.refuse);
    actions.run.push_back([start = std::move(queued->start)] {
      if (start.run) start.run();
    });
  }
  place.queue.erase(queued);
}

void YfsxStsCacheFills::unqueueLocked(Claim& claim, const Grant* refusal) {
  claim.isQueued_ = false;
  if (!claim.moving_) return;
  claim.moving_ = false;
  if (refusal) claim.moveRefusal_ = *refusal;
  moved_.notify_all();
}

void YfsxStsCacheFills::letGoNeededLocked(Actions& actions) {
  if (options_.poolThreads <= 0) return;
  LazyNow at(*this);
  const auto after = std::min<std::chrono::seconds>(options_.neededAfter, options_.stuckAfter);
  while (!threadFreeLocked()) {
    // The place a free thread would go to (see dispatchLocked).
    const Place* wants = nullptr;
    for (const auto& [key, slot] : places_) {
      const Place& place = *slot;
      const bool queued = std::any_of(place.queue.begin(), place.queue.end(),
                                      [](const Queued& q) { return q.claim != nullptr; });
      if (queued && !refusesLocked(place, nullptr) && admitsLocked(place) &&
          (!wants || place.lastTurn < wants->lastTurn)) {
        wants = &place;
      }
    }
    if (!wants) return;
    std::vector<Claim*> longest;
    for (Claim* claim : waiting_) {
      if (claim->letGo_ || !claim->started_ || claim->place_.get() == wants) continue;
      if (at.get() - quietSinceLocked(*claim, at) >= after) longest.push_back(claim);
    }
    std::sort(longest.begin(), longest.end(), [&](const Claim* a, const Claim* b) {
      return quietSinceLocked(*a, at) < quietSinceLocked(*b, at);
    });
    Claim* letGo = nullptr;
    for (Claim* claim : longest) {
      if (letGoLocked(*claim, LetGo::kWithinBounds)) {
        letGo = claim;
        break;
      }
    }
    if (!letGo) return;
    ++actions.letGo;
    LOG(WARNING) << "Cache " << letGo->command_->key << " has waited "
                 << secondsBetween(quietSinceLocked(*letGo, at), at.get())
                 << " s on the under-storage" << atPlace(letGo->place_->name)
                 << " while every thread of the pool is taken and "
                 << "fills" << atPlace(wants->name) << " wait: its thread leaves the pool";
    dispatchLocked(actions);
  }
}

void YfsxStsCacheFills::forgetLocked(const std::shared_ptr<Place>& place) {
  if (place->claims > 0 || !place->queue.empty()) return;
  auto it = places_.find(place->key);
  if (it != places_.end() && it->second == place) places_.erase(it);
}

void YfsxStsCacheFills::run(Actions& actions) {
  for (auto& action : actions.run) action();
  // What they held (the calls and their claims) goes now, outside the lock.
  actions.run.clear();
  actions.dropped.clear();
  if (options_.onLetGo) {
    for (int32_t i = 0; i < actions.letGo; ++i) options_.onLetGo();
  }
}

YfsxStsCacheFills::Grant YfsxStsCacheFills::claim(const std::string& key, int64_t attempt,
                                                  const YfsxStorePlace& asked,
                                                  const YfsxStorePlace* fallback) {
  Grant grant;
  Actions actions;
  std::shared_ptr<Command> replaced;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return grant;
    std::shared_ptr<Command>& slot = commands_[key];
    if (!slot) slot = std::make_shared<Command>(key);
    Command& command = *slot;
    const bool known = command.claims > 0;
    if (known && command.attempt == attempt) return grant;
    if (command.holderClaim && command.progress != command.progressSeen) {
      LOG(INFO) << "Cache " << key << " attempt " << command.attempt
                << " reads on: it answers for attempt " << attempt;
      command.attempt = attempt;
      command.progressSeen = command.progress;
      return grant;
    }
    // A learned place that does not answer is not trusted: the fill starts
    // where its path lies and moves itself should the path still lead there.
    const YfsxStorePlace* chosen = &asked;
    if (fallback && fallback->key != asked.key) {
      auto learned = places_.find(asked.key);
      LazyNow at(*this);
      if (learned != places_.end() &&
          (refusesLocked(*learned->second, nullptr) ||
           (silentLocked(*learned->second, at) && probingLocked(*learned->second, at)))) {
        LOG(INFO) << "Cache " << key << ": the under-storage" << atPlace(asked.name)
                  << " does not answer; claimed" << atPlace(fallback->name)
                  << ", where its path lies";
        chosen = fallback;
      }
    }
    const YfsxStorePlace& at = *chosen;
    std::shared_ptr<Place>& placeSlot = places_[at.key];
    if (!placeSlot) placeSlot = std::make_shared<Place>(at);
    const std::shared_ptr<Place> place = placeSlot;
    bool noRoom = false;
    // The turn of a replaced fill that never started.
    std::list<Queued>::iterator turn;
    bool hasTurn = false;
    if (Claim* holder = command.holderClaim) {
      LOG(WARNING) << "Cache " << key << " attempt " << attempt << " replaces attempt "
                   << command.attempt << ", which read nothing since";
      command.holder.store(0);
      command.holderClaim = nullptr;
      replaced = slot;
      if (holder->isQueued_) {
        unqueueLocked(*holder, nullptr);
        actions.dropped.push_back(std::move(holder->queued_->start));
        holder->queued_->claim = nullptr;
        turn = holder->queued_;
        hasTurn = true;
      } else if (holder->hasTurn_) {
        holder->hasTurn_ = false;
        turn = holder->turn_;
        hasTurn = true;
      } else if (holder->inStore_ && !holder->letGo_) {
        const bool letGo = letGoLocked(*holder, LetGo::kWithinBounds);
        noRoom = !letGo;
        if (letGo) {
          ++actions.letGo;
          LOG(WARNING) << "Cache " << key << " attempt " << command.attempt
                       << " waits on the under-storage: its thread leaves the pool";
        }
      }
      if (hasTurn) turn->heir = nullptr;
      // A turn kept at another place (the mounts changed) is not this one's.
      if (hasTurn && holder->place_ != place) {
        holder->place_->queue.erase(turn);
        forgetLocked(holder->place_);
        hasTurn = false;
      }
    }
    command.attempt = attempt;
    // Every claim in an under-storage call that counts now is a replaced one.
    if (command.waiting.size() >= 2 || noRoom) {
      LazyNow at(*this);
      const auto oldest = std::min_element(
          command.waiting.begin(), command.waiting.end(), [&](const Claim* a, const Claim* b) {
            return quietSinceLocked(*a, at) < quietSinceLocked(*b, at);
          });
      grant.refusal = noRoom ? Refusal::kTooManyHung : Refusal::kBesideHungReads;
      grant.waitedSeconds = oldest == command.waiting.end()
                                ? 0
                                : secondsBetween(quietSinceLocked(**oldest, at), at.get());
      grant.place = place->name;
      if (noRoom) grant.hung = hungAtLocked(place.get(), at);
    } else if (!refusesLocked(*place, &grant)) {
      const uint64_t serial = ++lastSerial_;
      command.holder.store(serial);
      command.progressSeen = command.progress;
      ++command.claims;
      ++place->claims;
      grant.claim = std::make_shared<Claim>(shared_from_this(), slot, place, serial);
      command.holderClaim = grant.claim.get();
      if (hasTurn) {
        grant.claim->hasTurn_ = true;
        grant.claim->turn_ = turn;
        turn->heir = grant.claim.get();
        hasTurn = false;
      }
    }
    if (hasTurn) place->queue.erase(turn);
    if (!grant.claim) {
      // Refused: nothing of a command or place no claim holds is kept.
      forgetLocked(place);
      if (command.claims == 0) commands_.erase(key);
    }
    if (actions.letGo > 0) dispatchLocked(actions);
  }
  if (replaced) {
    YcomMutexLock lock(replaced->mu);
    replaced->abortLeftWriter();
  }
  run(actions);
  return grant;
}

void YfsxStsCacheFills::start(const ClaimPtr& claim, Start start) {
  Actions actions;
  {
    YcomMutexLock lock(mu_);
    Claim& c = *claim;
    if (stopped_ || c.command_->holder.load() != c.serial_ || c.started_ || c.isQueued_) {
      actions.dropped.push_back(std::move(start));
    } else {
      Place& place = *c.place_;
      if (c.hasTurn_) {
        c.hasTurn_ = false;
        c.turn_->claim = &c;
        c.turn_->heir = nullptr;
        c.turn_->start = std::move(start);
        c.queued_ = c.turn_;
      } else {
        place.queue.push_back({&c, nullptr, std::move(start)});
        c.queued_ = std::prev(place.queue.end());
      }
      c.isQueued_ = true;
      dispatchLocked(actions);
    }
  }
  run(actions);
}

void YfsxStsCacheFills::letGoStuck() {
  Actions actions;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return;
    LazyNow at(*this);
    for (Claim* claim : waiting_) {
      if (claim->letGo_) continue;
      const TimePoint since = quietSinceLocked(*claim, at);
      if (at.get() - since < options_.stuckAfter) continue;
      const int64_t waited = secondsBetween(since, at.get());
      if (letGoLocked(*claim, LetGo::kWithinBounds)) {
        ++actions.letGo;
        LOG(WARNING) << "Cache " << claim->command_->key << " has waited " << waited
                     << " s on the under-storage" << atPlace(claim->place_->name)
                     << ": its thread leaves the pool";
      } else if (!claim->noRoomLogged_) {
        claim->noRoomLogged_ = true;
        LOG(WARNING) << "Cache " << claim->command_->key << " has waited " << waited
                     << " s on the under-storage" << atPlace(claim->place_->name)
                     << "; no more threads may leave the pool, it keeps its own";
      }
    }
    // Also with none let go: what waits at a place that stopped answering
    // meanwhile is refused.
    dispatchLocked(actions);
    letGoNeededLocked(actions);
  }
  run(actions);
}

void YfsxStsCacheFills::stop() {
  std::vector<std::shared_ptr<Command>> commands;
  Actions actions;
  int32_t left = 0;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [key, command] : commands_) {
      command->holder.store(0);
      command->holderClaim = nullptr;
      commands.push_back(command);
    }
    // What waits for its turn never starts.
    for (auto& [key, place] : places_) {
      for (Queued& queued : place->queue) {
        if (queued.claim) unqueueLocked(*queued.claim, nullptr);
        if (queued.heir) queued.heir->hasTurn_ = false;
        actions.dropped.push_back(std::move(queued.start));
      }
      place->queue.clear();
    }
    for (Claim* claim : waiting_) {
      if (!claim->letGo_ && letGoLocked(*claim, LetGo::kForStop)) ++left;
    }
  }
  if (left > 0)
    LOG(WARNING) << left << " cache fills waiting on the under-storage are left behind by the stop";
  for (const auto& command : commands) {
    YcomMutexLock lock(command->mu);
    command->abortLeftWriter();
  }
  actions.letGo = left;
  run(actions);
}

size_t YfsxStsCacheFills::waitingFills() const {
  YcomMutexLock lock(mu_);
  return waiting_.size();
}

YfsxStsCacheFills::PlaceCounts YfsxStsCacheFills::placeCounts(const std::string& key) const {
  YcomMutexLock lock(mu_);
  PlaceCounts counts;
  auto it = places_.find(key);
  if (it == places_.end()) return counts;
  counts.inPool = it->second->inPool;
  counts.letGo = it->second->letGo;
  for (const Queued& queued : it->second->queue) {
    if (queued.claim) ++counts.queued;
  }
  return counts;
}

void YfsxStsCacheFills::release(Claim& claim) {
  Actions actions;
  {
    YcomMutexLock lock(mu_);
    Command& command = *claim.command_;
    Place& place = *claim.place_;
    if (claim.inStore_) {
      waiting_.erase(&claim);
      if (claim.countsForCommand_) std::erase(command.waiting, &claim);
    }
    if (command.holderClaim == &claim) {
      command.holderClaim = nullptr;
      command.holder.store(0);
    }
    if (claim.letGo_) {
      --place.letGo;
      --letGo_;
    } else if (claim.started_) {
      --place.inPool;
      --inPool_;
    }
    if (claim.isQueued_) {
      actions.dropped.push_back(std::move(claim.queued_->start));
      place.queue.erase(claim.queued_);
    }
    if (claim.hasTurn_) place.queue.erase(claim.turn_);
    place.running.erase(&claim);
    --place.claims;
    forgetLocked(claim.place_);
    if (!stopped_) dispatchLocked(actions);
    if (--command.claims <= 0) {
      auto it = commands_.find(command.key);
      if (it != commands_.end() && it->second.get() == &command) commands_.erase(it);
    }
  }
  run(actions);
}

YfsxStsCacheFills::Claim::Claim(std::shared_ptr<YfsxStsCacheFills> fills,
                                std::shared_ptr<Command> command, std::shared_ptr<Place> place,
                                uint64_t serial)
    : fills_(std::move(fills)),
      command_(std::move(command)),
      place_(std::move(place)),
      serial_(serial) {}

YfsxStsCacheFills::Claim::~Claim() { fills_->release(*this); }

bool YfsxStsCacheFills::Claim::run(std::shared_ptr<YcsBlockletOutputWriter>& writer,
                                   const std::function<void()>& step) {
  YcomMutexLock lock(command_->mu);
  command_->abortLeftWriter();
  if (command_->holder.load() != serial_) return false;
  step();
  command_->open = writer;
  command_->openBy = serial_;
  return true;
}

void YfsxStsCacheFills::Claim::noteOf(void* claim) {
  static_cast<Claim*>(claim)->notes_.fetch_add(1, std::memory_order_relaxed);
}

bool YfsxStsCacheFills::Claim::enterStore(StoreCall call) {
  {
    YcomMutexLock lock(fills_->mu_);
    const bool holds = !fills_->stopped_ && command_->holder.load() == serial_;
    if (call != StoreCall::kClose && !holds) return false;
    if (!leaseTaken_) {
      leaseTaken_ = true;
      lease_ = YcomCallExecutor::currentLease();
    }
    // A close once replaced is no read of the command that has not returned.
    beginCallLocked(call, holds);
    // A close after the stop must not keep the pool's stop waiting; a fill
    // off an executor's threads (no lease) keeps a thread nobody joins.
    if (fills_->stopped_ && !fills_->letGoLocked(*this, LetGo::kForStop)) {
      LOG(WARNING) << "Cache " << command_->key
                   << " closes its input after the stop on a thread it cannot let go";
    }
  }
  // What this thread notes until leaveStore is this call's progress.
  watch_ = std::make_unique<YcomProgress::Watch>(&Claim::noteOf, this);
  return true;
}

void YfsxStsCacheFills::Claim::beginCallLocked(StoreCall call, bool holds) {
  YfsxStsCacheFills& fills = *fills_;
  inStore_ = true;
  ++storeCalls_;
  storeSeq_ = ++fills.storeCalls_;
  storeCall_ = call;
  storeSince_ = fills.now();
  // Notes of earlier calls are not this one's.
  notesSeen_ = notes_.load(std::memory_order_relaxed);
  heardAt_ = storeSince_;
  fills.waiting_.insert(this);
  countsForCommand_ = holds;
  if (holds) command_->waiting.push_back(this);
}

void YfsxStsCacheFills::Claim::suspendCallLocked() {
  if (!inStore_) return;
  inStore_ = false;
  fills_->waiting_.erase(this);
  if (countsForCommand_) std::erase(command_->waiting, this);
  countsForCommand_ = false;
}

void YfsxStsCacheFills::Claim::leaveStore() {
  watch_.reset();
  YcomMutexLock lock(fills_->mu_);
  if (!inStore_) return;
  suspendCallLocked();
  if ((storeCall_ == StoreCall::kRead || storeCall_ == StoreCall::kOpen) &&
      command_->holder.load() == serial_) {
    ++command_->progress;
  }
  // The place answers: what hangs there of this kind begun before this call
  // hangs alone.
  Place& place = *place_;
  uint64_t& seq = place.lastReturnedSeq[static_cast<size_t>(storeCall_)];
  seq = std::max(seq, storeSeq_);
  place.everReturned = true;
}

bool YfsxStsCacheFills::Claim::moveTo(const YfsxStorePlace& at, Grant* refused) {
  YfsxStsCacheFills& fills = *fills_;
  Actions actions;
  // Whether it waits for its turn there, and the call it was in.
  bool wait = false;
  bool inStore = false;
  StoreCall call = StoreCall::kRead;
  {
    YcomMutexLock lock(fills.mu_);
    // Only a fill that runs moves (a queued one keeps its turn).
    if (place_->key == at.key || !started_ || isQueued_ || hasTurn_) return true;
    // Nothing is called there once replaced or stopped.
    if (fills.stopped_ || command_->holder.load() != serial_) return false;
    std::shared_ptr<Place>& slot = fills.places_[at.key];
    if (!slot) slot = std::make_shared<Place>(at);
    const std::shared_ptr<Place> to = slot;
    // Not into a place that refuses, nor beside the one fill that shows
    // whether a silent place answers: it may be that one itself.
    Grant grant;
    LazyNow now(fills);
    bool refuse = fills.refusesLocked(*to, &grant);
    const bool silent = !refuse && fills.silentLocked(*to, now);
    if (silent && fills.probingLocked(*to, now)) {
      refuse = true;
      grant.refusal = Refusal::kPlaceNotAnswering;
      grant.place = to->name;
      for (const Claim* claim : fills.waiting_) {
        if (claim->place_ != to || fills.aloneLocked(*claim) || !fills.hangsLocked(*claim, now))
          continue;
        const int64_t waited =
            secondsBetween(fills.quietSinceLocked(*claim, now), now.get());
        grant.waitedSeconds = grant.hung == 0 ? waited : std::min(grant.waitedSeconds, waited);
        ++grant.hung;
      }
    }
    // Where no fill may start now it waits for its turn, out of the pool
    // (a thread let go of already takes none of the pool's).
    wait = !refuse && !letGo_ && !fills.admitsLocked(*to);
    if (wait && !(fills.mayLetGoLocked(*to) && lease_ && lease_->letGo(false))) {
      refuse = true;
      grant.refusal = Refusal::kPlaceFull;
      grant.place = to->name;
      grant.hung = to->letGo;
    }
    if (refuse) {
      fills.forgetLocked(to);
      if (refused) *refused = grant;
      return false;
    }
    const std::shared_ptr<Place> from = std::exchange(place_, to);
    inStore = inStore_;
    call = storeCall_;
    suspendCallLocked();
    if (letGo_) {
      --from->letGo;
      ++to->letGo;
    } else if (wait) {
      --from->inPool;
      --fills.inPool_;
      ++to->letGo;
      ++fills.letGo_;
      letGo_ = true;
      letGoAt_ = now.get();
      letGoCall_ = storeCalls_;
    } else {
      --from->inPool;
      ++to->inPool;
    }
    --from->claims;
    ++to->claims;
    from->running.erase(this);
    if (wait) {
      LOG(INFO) << "Cache " << command_->key << " waits for its turn" << atPlace(to->name)
                << ", where its path leads; its thread leaves the pool meanwhile";
      moving_ = true;
      moveRefusal_ = Grant();
      to->queue.push_back({this, nullptr, Start()});
      queued_ = std::prev(to->queue.end());
      isQueued_ = true;
    } else {
      to->running.insert(this);
      probe_ = silent;
      probeJudged_ = false;
      if (inStore) beginCallLocked(call, true);
      LOG(INFO) << "Cache " << command_->key << " reads" << atPlace(to->name)
                << ", where its path leads";
    }
    fills.forgetLocked(from);
    if (!fills.stopped_) fills.dispatchLocked(actions);
  }
  fills.run(actions);
  if (!wait) return true;
  YcomMutexLock lock(fills.mu_);
  while (isQueued_) fills.moved_.wait(lock.native());
  if (fills.stopped_ || command_->holder.load() != serial_) return false;
  if (moveRefusal_.refusal != Refusal::kNone) {
    if (refused) *refused = moveRefusal_;
    return false;
  }
  if (inStore) beginCallLocked(call, true);
  LOG(INFO) << "Cache " << command_->key << " reads" << atPlace(place_->name)
            << ", where its path leads, its turn come";
  return true;
}

bool YfsxStsCacheFills::Claim::stopping() const {
  YcomMutexLock lock(fills_->mu_);
  return fills_->stopped_;
}
