// The Cache commands being carried out on this storage service, by command
// (all its printed fields) and attempt.
//
// The namespace hands a reply's commands out again when it took the reply
// for lost: a copy of the attempt that holds the command is dropped, and
// that attempt's result answers for both. A new attempt (the namespace gave
// the earlier one up at its time-out) is dropped the same way while the
// fill holding the command reads on (an under-storage call returned since
// it started, or since the last attempt was dropped so); otherwise the
// fill is stuck (or never started) and the new attempt replaces it: the
// replaced one changes the cache store no more, the writer it left open is
// aborted (its pending blocklets and the room they reserved given back),
// and it ends without a result. An attempt 0 (an older namespace) is never
// told from another 0.
//
// Places. Each fill reads at a place (YfsxStorePlace: the file system of a
// local path, an object store's endpoint and bucket, an HDFS name service)
// and waits for it in the place's own queue: at most `threadsPerPlace`
// fills of one place hold or wait for a thread of the pool at once, so the
// fills of one place never take the threads the others need, and a queued
// fill never waits behind another place's.
//
// Quiet calls. A fill marks each call it makes to the under-storage
// (enterStore, leaveStore); between the two, progress its thread notes
// (common/progress_note.h: a piece of a read, a page of a listing, body
// bytes) counts as the call answering. A call is quiet for as long as it
// neither returned nor noted progress: a slow store that shows progress is
// never taken for a hung one, however long its call takes.
//
// Hung reads. A fill replaced while in such a call, or in one quiet for
// `stuckAfter` (letGoStuck), lets its thread go out of its pool (the
// executor's lease): a new thread takes its place, so reads that never
// return do not take the threads other files need. At most `letGoPerPlace`
// threads of one place are out of the pool at once, and at most `letGoMax`
// in all. A thread let go of counts as hung only while it waits in a call
// that has not returned (the one it was let go in, until it shows
// progress, or a later one quiet past `stuckAfter`): one that returned and
// reads on is a slow store, never a hung one.
//
// Calls that hang alone. A call hangs alone once a call of its place and of
// its kind (an open, a read) begun after it returned (a pipe's open that
// waits for a writer while the other files of its file system open and
// read): only that call is charged, its place is not. Such a call, quiet for `hungAfter` in a pool thread its place's
// fills wait for, leaves the pool (within the bounds above), so that it
// holds one thread and never the place's share; the hung threads that
// count against a place (its bounds, its refusals) are those that do not
// hang alone.
//
// A place that has hung threads that count, or that has not shown it
// answers (none of its calls returned yet, or one has been quiet for
// `neededAfter` with no call begun since returning), starts a fill only
// while that fill, too, could leave the pool should it hang: the pool
// threads of all such places and the threads let go of stay within
// `letGoMax`. Once they fill it, a place never heard from may still try one
// fill, while such tries leave one pool thread to the places that answer;
// so hung places, however many, never hold every thread of the pool
// between them.
//
// A place whose latest calls hang (`hungAfter` > 0: a call quiet that long
// that does not hang alone) has not shown whether it hangs whole: one fill at a time runs there to see whether it
// answers (a call of its pool share that hangs leaves the pool for it,
// within the bounds), while the others wait in its queue. Once that one
// too hangs, the place hangs whole: what waits there is refused, and so is
// that fill's own command (the fill ends without a result should its call
// return), and the next fill claimed there tries again. So too at a place
// whose hung reads reach `letGoPerPlace`: they may each hang alone (pipes'
// opens) while no later call has shown it yet. Once one of its calls
// returns, the place is served as any other.
//
// Moves. A fill whose path leads into another place (moveTo) is charged
// there from then on, within that place's bounds: it moves at once where a
// fill would start now; where that place refuses fills, or runs its one
// fill that sees whether it answers, it is refused; otherwise it waits its
// turn in that place's queue as a fill queued there does (given up when a
// new attempt replaces it or the place refuses its queue), its thread out
// of the pool meanwhile (among the place's threads let go of, none of them
// hung), so that the wait costs no other place a thread. It is refused
// when its thread may not leave the pool.
//
// Refusals (the namespace counts the try at once):
// - a new attempt of a command while two of its replaced fills still wait
//   in a call begun before they were replaced, or when the fill it
//   replaces waits in one and may not leave the pool;
// - every fill of a place whose hung threads that count reach
//   `letGoPerPlace` (but the one that sees whether it answers, above), or
//   that has such threads while `letGoMax` hang in all, also those queued
//   there. Once its reads return, the place is served again;
// - every fill of a place whose every pool thread its share may hold waits
//   in a call quiet for `hungAfter`, none of which may leave the pool;
// - every fill queued at a place whose one fill that ran to see whether
//   it answers hangs too (a mount that hangs whole), and that fill's own
//   command: each would only wait out its command's time-out;
// - a move into a place where no fill may start now, when its thread may
//   not leave the pool to wait there (above).
//
// A stop ends every fill at its next step without a result (those queued,
// and the moves waiting for their turn, never start), aborts the writers
// they left open and lets go of the threads of those waiting on the
// under-storage, so that the pool's stop does not wait for them; so does a
// stop that comes while a fill waits in a call it begins later.
//
// Locks: the map's lock, then an executor's; a command's lock, then the
// cache store's. A command's lock is held for one step of one of its
// attempts (a blocklet write, a commit), never across an under-storage
// call. Nothing a fill is started or refused with runs under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "common/progress_note.h"
#include "service/call_executor.h"
#include "filestore/store_places.h"

class YcsBlockletOutputWriter;

class YfsxStsCacheFills : public std::enable_shared_from_this<YfsxStsCacheFills> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    // How long an under-storage call may be quiet before its thread goes.
    std::chrono::seconds stuckAfter{60};
    // The most fills of one place holding or waiting for a pool thread at
    // once; 0: no bound.
    int32_t threadsPerPlace = 0;
    // The most threads of one place let go of at once, and in all (the
    // pool's maximum); 0: no bound here (the pool's own still holds).
    int32_t letGoPerPlace = 0;
    int32_t letGoMax = 0;
    // The pool's threads the fills share; 0: no bound here. A fill starts
    // only while one of them is free, the places taking turns.
    int32_t poolThreads = 0;
    // While every one of those is taken and a fill of another place waits,
    // the under-storage call quiet longest, once quiet this long
    // (stuckAfter at most), lets its thread go (letGoStuck): reads that
    // hang at several places at once never keep the others waiting for
    // stuckAfter.
    std::chrono::seconds neededAfter{5};
    // How long a call may be quiet before it hangs (yelvofsx.ufs.hung.seconds):
    // see "Calls that hang alone" and the places whose latest calls hang
    // above; 0: never (only the threads let go of hang).
    std::chrono::seconds hungAfter{0};
    // Called (outside every lock) each time a fill's thread is let go of
    // (not when it leaves the pool to wait for its turn at a place it moves
    // into).
    std::function<void()> onLetGo;
    // std::chrono::steady_clock::now when empty.
    Clock clock;
  };

  class Claim;
  using ClaimPtr = std::shared_ptr<Claim>;

  enum class Refusal {
    kNone,
    // Two replaced fills of the command still wait on the under-storage.
    kBesideHungReads,
    // The fill it replaces waits there and no more threads may be let go,
    // or reads hang at its place while `letGoMax` threads are let go of.
    kTooManyHung,
    // The reads that hang at its place hold `letGoPerPlace` threads.
    kPlaceHung,
    // Every pool thread its place may hold waits in a call quiet past
    // hungAfter, or the fill run to see whether it answers hangs too.
    kPlaceNotAnswering,
    // A move into a place where no fill may start now, whose thread may
    // not leave the pool to wait for its turn there.
    kPlaceFull,
  };
  // What a command received gets: a claim to carry it out, or a refusal,
  // or neither (dropped: another fill answers for it).
  struct Grant {
    ClaimPtr claim;
    Refusal refusal = Refusal::kNone;
    // kBesideHungReads: how long the longest of those calls has waited;
    // kPlaceHung and kTooManyHung: how long the youngest hung call of the
    // place has (0 when none waits there).
    int64_t waitedSeconds = 0;
    // The place's name (every refusal); kPlaceHung and kTooManyHung: its
    // hung threads; kPlaceFull: its threads let go of.
    std::string place;
    int32_t hung = 0;
  };
  // How a claimed fill is started once its place lets it (run: posts it to
  // the pool), or refused should the reads at its place hang first.
  struct Start {
    std::function<void()> run;
    std::function<void(const Grant&)> refuse;
  };

  YfsxStsCacheFills();
  explicit YfsxStsCacheFills(Options options);

  // The claim on `key` for `attempt` at `place`, held until dropped. With
  // `fallback`, while `place` does not answer (its latest calls hang, or it
  // refuses), the claim is at `fallback` instead: a place learned from a
  // link is not trusted then (the fill moves there itself, moveTo, when its
  // path still leads there).
  Grant claim(const std::string& key, int64_t attempt, const YfsxStorePlace& place = {},
              const YfsxStorePlace* fallback = nullptr);
  // Queues the fill of `claim` at its place and starts it (start.run) as
  // soon as the place lets it, or refuses it (start.refuse); neither once
  // a new attempt replaced it or the fills stopped. Once per claim; a
  // replacing claim takes the queued place of the one it replaced. The
  // functions are dropped (outside every lock) once used or not needed.
  void start(const ClaimPtr& claim, Start start);
  // Lets go of the threads of fills in under-storage calls quiet for
  // `stuckAfter`, of those quiet for `neededAfter` that a fill of another
  // place waits for, and of those quiet for `hungAfter` that their place's
  // fills wait for (see above); refuses what waits at a place that hangs
  // whole. Any thread, often (a timer).
  void letGoStuck();
  // No fill changes anything from now on; see above.
  void stop();
  // Fills in an under-storage call now.
  size_t waitingFills() const;
  // Of the place keyed `key`: fills holding or waiting for a pool thread,
  // threads let go of, and fills queued.
  struct PlaceCounts {
    int32_t inPool = 0;
    int32_t letGo = 0;
    size_t queued = 0;
  };
  PlaceCounts placeCounts(const std::string& key) const;

 private:
  struct Command;
  struct Place;
  // A fill queued at its place. Once a new attempt replaced it (`claim`
  // null), the turn is kept for `heir`, the replacing claim, until it
  // starts.
  struct Queued {
    Claim* claim = nullptr;
    Claim* heir = nullptr;
    Start start;
  };
  // What to run once the lock is let go, and what to drop then.
  struct Actions {
    std::vector<std::function<void()>> run;
    std::vector<Start> dropped;
    int32_t letGo = 0;
  };
  enum class LetGo { kWithinBounds, kForStop };
  using TimePoint = std::chrono::steady_clock::time_point;

  // Forgets the claim, and its command once no claim is left.
  void release(Claim& claim);
  // Lets go of the thread of `claim` (in an under-storage call); false
  // when it cannot be (no lease, or past a bound).
  bool letGoLocked(Claim& claim, LetGo why) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Refuses or starts what waits at every place.
  void dispatchLocked(Actions& actions) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Refuses the command of the running `claim` with `grant` (while it still
  // holds it): the claim holds it no more, as if replaced.
  void refuseRunningLocked(Claim& claim, const Grant& grant, Actions& actions)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  class LazyNow;
  // Whether `place` refuses its fills now; how, in `grant`.
  bool refusesLocked(const Place& place, Grant* grant) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool admitsLocked(const Place& place) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // How long a call waits before its place, when nothing begun since has
  // returned, counts as not answering.
  std::chrono::seconds quietAfter() const;
  // Since when the call `claim` is in has been quiet: its begin, or the
  // last progress it noted (seen now at the latest).
  TimePoint quietSinceLocked(const Claim& claim, LazyNow& at) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether a call of the place of `claim` and of its kind begun after the
  // one `claim` is in returned.
  bool aloneLocked(const Claim& claim) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether the thread of `claim` was let go of and waits in a call that
  // has not returned: the one it was let go in (until it shows progress),
  // or a later one quiet past stuckAfter.
  bool hungLocked(const Claim& claim, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether `claim` is in a call that hangs: hung as above, or quiet for
  // hungAfter.
  bool hangsLocked(const Claim& claim, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Hung threads at `place` that do not hang alone; null: every hung
  // thread.
  int32_t hungAtLocked(const Place* place, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether `place` answers: one of its calls returned, and none has been
  // quiet for quietAfter with no call begun after it returning.
  bool answersLocked(const Place& place, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether a fill of `place` must be able to leave the pool should it
  // hang: the place has hung threads that count, or does not answer.
  bool guardedLocked(const Place& place, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether the latest calls of `place` hang (hungAfter > 0): one that
  // does not hang alone has been quiet for hungAfter.
  bool silentLocked(const Place& place, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether a fill started at `place` may still show whether it answers:
  // one that is in no call that hangs.
  bool probingLocked(const Place& place, LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether one more thread of `place` may leave the pool.
  bool mayLetGoLocked(const Place& place) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Starts the queued `claim` at `place` (its turn came).
  void startLocked(Place& place, std::list<Queued>::iterator queued, Actions& actions)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Takes `claim` out of its place's queue without starting it (refused
  // with `refusal`, or with none: replaced or stopped); a fill that waits
  // in moveTo learns it.
  void unqueueLocked(Claim& claim, const Grant* refusal) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Lets go of the pool threads of `place` that its queued fills need:
  // those in calls that hang alone, or, while the place is silent and no
  // fill shows whether it answers, the one quiet longest.
  void letGoForQueueLocked(Place& place, LazyNow& at, Actions& actions)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The pool threads of the fills of guarded places.
  int32_t guardedInPoolLocked(LazyNow& at) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The pool threads of the fills of places never heard from.
  int32_t probesLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether a fill may start now as far as the pool goes.
  bool threadFreeLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Lets go of threads whose calls have been quiet `neededAfter` while
  // every thread is taken and a place that admits a fill has one waiting.
  void letGoNeededLocked(Actions& actions) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Drops the place once nothing holds it.
  void forgetLocked(const std::shared_ptr<Place>& place) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void run(Actions& actions);
  TimePoint now() const;

  const Options options_;
  mutable YcomMutex mu_;
  // Signalled once a fill waiting in moveTo leaves its queue.
  std::condition_variable moved_;
  absl::flat_hash_map<std::string, std::shared_ptr<Command>> commands_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string, std::shared_ptr<Place>> places_ ABSL_GUARDED_BY(mu_);
  // The claims in an under-storage call.
  absl::flat_hash_set<Claim*> waiting_ ABSL_GUARDED_BY(mu_);
  int32_t letGo_ ABSL_GUARDED_BY(mu_) = 0;
  // The fills of every place holding or waiting for a pool thread.
  int32_t inPool_ ABSL_GUARDED_BY(mu_) = 0;
  // Counts the fills started, for the places' turns.
  uint64_t turns_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t lastSerial_ ABSL_GUARDED_BY(mu_) = 0;
  // Counts the under-storage calls begun, in the order they began.
  uint64_t storeCalls_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
};

class YfsxStsCacheFills::Claim {
 public:
  Claim(std::shared_ptr<YfsxStsCacheFills> fills, std::shared_ptr<Command> command,
        std::shared_ptr<Place> place, uint64_t serial);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Runs `step` under the command's lock while this claim holds the
  // command, and keeps `writer` as `step` left it: the writer aborted
  // should another attempt replace this one. False, `step` not run, once
  // replaced. A writer a replaced attempt left open is aborted first.
  [[nodiscard]] bool run(std::shared_ptr<YcsBlockletOutputWriter>& writer,
                         const std::function<void()>& step);
  // What an under-storage call of the fill does.
  enum class StoreCall {
    // Reads data: its return counts as the fill reading on.
    kRead,
    // Opens the file (and goes to where it reads): as kRead.
    kOpen,
    // Sets the store up.
    kSetUp,
    // Closes what the fill opened: made also once replaced or stopped.
    kClose,
  };
  // On the fill's own thread, before each call to the under-storage: false
  // (nothing may be called) once replaced or stopped, but for a kClose.
  // Every true is followed by leaveStore() on the same thread once the call
  // returned; progress the thread notes meanwhile (YcomProgress) counts for
  // the call.
  [[nodiscard]] bool enterStore(StoreCall call = StoreCall::kRead);
  void leaveStore();
  // The fill reads at `place` from now on (where its path leads: before a
  // walk through a link enters another file system, or once its open
  // found the real path): its thread and its call, begun anew there, count
  // there; it may first wait its turn there (see "Moves" above). True once
  // it reads there (at once when it is no running fill, or reads there
  // already). False, nothing to be called there: refused, how in
  // `*refused` (while `place` refuses fills or its latest calls hang, or
  // see above: the fill reports that refusal), or replaced or stopped
  // (`*refused` untouched).
  [[nodiscard]] bool moveTo(const YfsxStorePlace& place, Grant* refused);
  // Whether the fills stopped (rather than a new attempt replacing this).
  bool stopping() const;

 private:
  friend class YfsxStsCacheFills;
  static void noteOf(void* claim);
  // Its under-storage call begins (again, at its place now), or ends
  // without counting as returned.
  void beginCallLocked(StoreCall call, bool holds) ABSL_EXCLUSIVE_LOCKS_REQUIRED(fills_->mu_);
  void suspendCallLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(fills_->mu_);

  const std::shared_ptr<YfsxStsCacheFills> fills_;
  const std::shared_ptr<Command> command_;
  // Under the map's lock.
  std::shared_ptr<Place> place_;
  const uint64_t serial_;
  // Under the map's lock: the lease of the fill's thread (taken at the
  // first under-storage call), whether that thread was let go of (when,
  // and in which call), whether the fill is in an under-storage call,
  // since when, its place in the order calls began and whether the call
  // counts for its command (begun while the fill held it); whether it was
  // started (and while its place's latest calls hung), is queued (at
  // `queued_`), or takes the turn of the replaced one queued at `turn_`.
  std::shared_ptr<YcomCallExecutor::Lease> lease_;
  bool leaseTaken_ = false;
  bool letGo_ = false;
  TimePoint letGoAt_;
  bool noRoomLogged_ = false;
  bool inStore_ = false;
  // Its under-storage calls begun, and which of them it was let go in.
  uint64_t storeCalls_ = 0;
  uint64_t letGoCall_ = 0;
  uint64_t storeSeq_ = 0;
  bool countsForCommand_ = false;
  StoreCall storeCall_ = StoreCall::kRead;
  TimePoint storeSince_;
  bool started_ = false;
  bool probe_ = false;
  // A probe found hanging, whose place's queue was refused for it.
  bool probeJudged_ = false;
  // How its start refuses it: kept while it runs, for a probe found
  // hanging.
  std::function<void(const Grant&)> refuse_;
  bool isQueued_ = false;
  std::list<Queued>::iterator queued_;
  // Queued at the place it moves into (moveTo waits), its thread out of
  // the pool; how that place refused it.
  bool moving_ = false;
  Grant moveRefusal_;
  bool hasTurn_ = false;
  std::list<Queued>::iterator turn_;
  // Progress notes (any thread, no lock), and under the map's lock those
  // seen and when they were first seen.
  std::atomic<uint64_t> notes_{0};
  mutable uint64_t notesSeen_ = 0;
  mutable TimePoint heardAt_;
  // The fill's thread's watch while in a call (that thread only).
  std::unique_ptr<YcomProgress::Watch> watch_;
};
