// Bounded calls of the under-storage. A call to the under-storage (a stat,
// a listing, an open, a read, a real-path check) may never return: a hard
// NFS mount whose server is gone, or a FUSE file system whose daemon hangs,
// blocks every call on the mount, in the kernel, past any signal. So no
// thread that serves anything else makes such a call itself: it hands the
// call to the gate, which runs it on a thread of its own at the call's place
// (YfsxStorePlace: a local file system, an object store's bucket, an HDFS
// name service), and waits for it within a bound.
//
//   YcomHandleCtx ctx;
//   auto found = std::make_shared<Result>();
//   YfsxStoreGate::Call call{place, "Status of " + url};
//   call.work = [found, path] { found->... = stat(path) ...; };
//   if (!gate->run(ctx, std::move(call))) return fail(ctx);  // 13018, names the place
//   use(*found);
//
// The work owns what it touches (it may outlive the caller's wait): it
// captures its inputs by value and writes its results into shared state,
// which the caller reads only once run() returned true.
//
// Quiet calls and hung places. A call is quiet while it neither returned
// nor noted progress (noteProgress(), from inside long calls: a listing's
// pages, a read's chunks). A caller gives its call up once the call has
// been quiet for `hungAfter`: run() then returns false with 13018 ("<what>:
// the under-storage at <place> has not answered for <n> s"), and the call
// goes on alone; once it returns, its `late` runs (to close what it
// opened) and its results are dropped. A place is hung while one of its
// calls has been quiet for `hungAfter` and nothing else there returned or
// progressed for as long: every call there is then refused at once with
// 13018, those still queued too, until one of its calls returns or
// progresses; but one call at a time runs there to see whether it does
// (the hung calls may hang alone, as a FIFO's open does, while the rest of
// the file system answers); once a probe of one path (a call with a `key`)
// has itself been quiet for `hungAfter`, it may hang alone too, and the
// next call may probe again. While anything else at a place
// returns, only its calls that hang are charged: each holds its own thread,
// within the bounds below. A call with a `key` (an open of one path) is
// also refused at once while an earlier call of that key is quiet past the
// bound.
//
// Queues and bounds. At most `callsPerPlace` calls of one place run at once,
// and at most `maxCalls` in all; the rest wait in their place's queue, in
// order, and a call that has waited there for `hungAfter` is refused with
// 13018 too, so no caller waits past the bound. A call counts as held once
// it has been quiet for `heldAfter` (a second) at a place that was not
// heard from as long, or for `hungAfter` anywhere. Once `maxQuietThreads`
// calls are held in all, a place with a held call, or one never heard
// from that already runs a call, refuses new calls at once ("... calls of
// the under-storage hang on this service already"), so that many places
// hanging together hold a bounded number of threads (never more than
// `maxCalls`). Threads are made as calls need them and end after `idleFor`
// without work.
//
// Where a call waits. A call starts at the place its caller names (a local
// path's file system by text). A call that learns it waits somewhere else
// (a real-path walk that follows a link into another file system) moves
// there (moveTo): from then on it counts, and is judged, at that place,
// within that place's share: a move into a place that runs its share waits
// there in order, as a new call does, within the bound; a move into a
// place that refuses calls, or that waited past the bound, ends the call's
// work at once with that place's refusal.
//
// Calls that hang alone. A call quiet for `hungAfter` leaves its place's
// share (its caller has given it up; one like it, an open of a FIFO, may
// hang alone while the rest of the file system answers): it still holds
// its thread, within `maxCalls`, and counts as held wherever it is.
//
// On the caller's own thread. runHere() runs the work on the calling
// thread instead, registered at its place like any other call, so that a
// call that does not hang costs no hand-off; a watcher thread (`ufs_watch`)
// lets the caller's thread go once it waited `letGoAfter` (leaseHere) and
// answers its caller through `onGiveUp` once the call was quiet for
// `giveUpAfter`. A call refused, or never begun, runs nothing and answers
// as run() does. A caller whose thread must not wait (an executor's) gives
// `away`: its call runs on its thread only where that costs nothing (see
// runHere), and otherwise on a gate thread while the caller's thread goes
// on; `away` then answers it once, from another thread, and the watcher,
// not a waiting thread, bounds the call's wait in its queue and its
// silence.
//
// The caller's thread. A caller of run() that waits longer than
// `letGoAfter` calls `onLongWait` once, on its own thread (the programs let
// the thread go out of its executor there, so that the pool keeps its size
// for other calls; YcomCallExecutor::Lease).
//
// Stop. stop() refuses every call from then on and answers every caller
// with the stop code (run() returns false; runHere's onGiveUp, and `away`,
// run with it); a call that had not begun never runs, and none reads as
// done (a call posted that had not begun runs on a thread of its own, as
// a post after the stop does); the threads in calls that do not return
// are left behind (detached), never joined; the others are joined. A call
// that never began, or was refused, never counts as its place answering.
//
// Locks: the gate's lock is the innermost; no work, late, onLongWait,
// leaseHere's function, letGo, onGiveUp or away runs under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/handle_ctx.h"
#include "filestore/store_places.h"

class YfsxStoreGate {
 public:
  struct Options {
    // How long a call may be quiet before its caller gives it up, and its
    // place, when nothing else there is heard from, is hung.
    std::chrono::milliseconds hungAfter{std::chrono::seconds(10)};
    // The most calls of one place running at once.
    int32_t callsPerPlace = 32;
    // The most calls held (quiet for `heldAfter` at a place not heard from
    // as long, or for `hungAfter`), in all, before places with such calls
    // refuse at once.
    int32_t maxQuietThreads = 128;
    // The most calls running at once in all; 0: twice maxQuietThreads.
    int32_t maxCalls = 0;
    // How long a quiet call of a place not heard from as long counts as
    // held; at most hungAfter.
    std::chrono::milliseconds heldAfter{std::chrono::seconds(1)};
    // After this long a waiting caller calls onLongWait (once).
    std::chrono::milliseconds letGoAfter{std::chrono::seconds(1)};
    std::function<void()> onLongWait;
    // runHere() without `away`: called on the caller's thread as its call
    // begins; the function it gives (empty: none) lets that thread go, from
    // any thread, once the call waited letGoAfter.
    std::function<std::function<void()>()> leaseHere;
    // How long an idle thread waits for work before it ends.
    std::chrono::milliseconds idleFor{std::chrono::seconds(30)};
    // The threads' name (at most 15 characters).
    std::string threadName = "ufs_call";
    // The code and message of calls the stopped gate refuses.
    int32_t stopCode = 13000;
    std::string stopMessage = "the service is stopping";
  };

  struct Call {
    YfsxStorePlace place;
    // What the call does, as messages name it: "Status of local:///a/f".
    std::string what;
    // Calls of one key (an open of one path) run one at a time while one
    // hangs: empty for none.
    std::string key;
    std::function<void()> work;
    // Runs on the call's thread once `work` returned, only when its caller
    // was answered before that (it gave the call up, or the stop answered
    // it): run() and post() close what the work opened with it; runHere()
    // keeps what the work found with it (a path check's answer), and not
    // after a move refused the work.
    std::function<void()> late;
    // runHere(): lets the caller's thread go once it waited letGoAfter
    // (from another thread); empty: what Options::leaseHere gives, or, with
    // `away`, that the caller's thread may not be let go.
    std::function<void()> letGo;
    // How long the call may be quiet, or wait for its turn, before its
    // caller is answered (run() returns 13018; runHere() answers through
    // onGiveUp or away, or kRefused from the queue); 0: hungAfter. A caller
    // with an answer of its own to fall back on (what a path check found
    // last, a record) waits less. At most hungAfter.
    std::chrono::milliseconds giveUpAfter{0};
    // Refused at once while its place is quiet (isQuiet), for a caller with
    // an answer of its own.
    bool refuseWhileQuiet = false;
  };

  // How a call its caller did not wait out itself ended for that caller
  // (runHere): `ctx` clean once its work returned, else the refusal, the
  // give-up or the stop; `place` the key of the place that refused the
  // call or gave it up (the one a move led it to, too), empty for the stop
  // and once the work returned.
  struct Outcome {
    YcomHandleCtx ctx;
    std::string place;
  };
  using Answer = std::function<void(const Outcome&)>;

  // What the gate holds now, for metrics and tests.
  struct Counts {
    // Calls running now, and those quiet past the bound.
    int32_t running = 0;
    int32_t quiet = 0;
    // Calls waiting in a place's queue.
    int32_t queued = 0;
    // Calls held (see above).
    int32_t held = 0;
    // Places hung now.
    int32_t hungPlaces = 0;
    // Threads alive (busy or idle), and those left behind by a stop.
    int32_t threads = 0;
  };

  explicit YfsxStoreGate(Options options);
  ~YfsxStoreGate();
  YfsxStoreGate(const YfsxStoreGate&) = delete;
  YfsxStoreGate& operator=(const YfsxStoreGate&) = delete;

  // Runs `call.work` at its place and waits for it. True once it returned;
  // false with ctx set (13018 naming the place, or the stop code) when it
  // was refused (it never runs) or given up (it may still run, and
  // call.late after it). Any thread; never under a lock a call's work takes.
  [[nodiscard]] bool run(YcomHandleCtx& ctx, Call call);
  // How runHere() ended.
  enum class Here {
    // The work ran and returned: its results are the caller's.
    kDone,
    // Refused (`out` set): the work never ran, or a move into a place that
    // refuses calls ended it (moveTo).
    kRefused,
    // Given up while it ran: onGiveUp ran (or runs) with the outcome,
    // which the caller gets too; the caller must answer nothing more. The
    // work has returned (call.late ran when it returned whole).
    kGivenUp,
    // Handed to a gate thread: `away` runs once, on another thread, maybe
    // before runHere returned; the caller must touch nothing `away` uses.
    kAway,
  };
  // Runs `call.work` on the calling thread (see above). `onGiveUp` runs at
  // most once, on another thread, never after runHere returned kDone or
  // kRefused. With `away`, the work runs here only where that costs
  // nothing: its place runs it at once (a free slot of its share, nothing
  // queued, no probe of a hung place), was heard from within heldAfter,
  // and `call.letGo` is set (a let-go held for this thread, so that a call
  // that waits after all leaves its thread within letGoAfter); otherwise it
  // runs on a gate thread and runHere returns kAway: `away` then runs once,
  // on the gate thread as the work returned (with its refusal when a move
  // refused it), or on the watcher's once it waited in its place's queue,
  // or was quiet, for `giveUpAfter` (call.late then runs as the work
  // returns), or on the stopping thread.
  [[nodiscard]] Here runHere(Outcome& out, Call call, Answer onGiveUp, Answer away = nullptr);
  // Runs `call.work` at its place without waiting for it (a close nobody
  // waits for); also after the stop, on a thread of its own then.
  void post(Call call);

  // From inside a call's work (on the thread that runs it, run() or
  // runHere()): the call waits on `place` from now on, within its share:
  // it may wait here for its turn there (within the call's bound). False
  // when `place` refuses calls now (it is hung), or its turn did not come
  // within the bound: the work should return at once, and its caller gets
  // that refusal (13018 naming `place`). True, nothing done, on a thread
  // that runs no call.
  [[nodiscard]] static bool moveTo(const YfsxStorePlace& place);

  // From inside a call's work: the call is making progress (not quiet);
  // nothing on any other thread. Clients below the file stores note theirs
  // through YcomProgress (common/progress_note.h), which this is.
  static void noteProgress();
  // From inside a call's work: what notes its progress from threads the
  // work starts (and joins before it returns); nothing outside a call.
  static std::function<void()> progressNoter();
  // Whether the place keyed `key` is hung now; its message in `message`.
  bool isHung(const std::string& key, std::string* message = nullptr) const;
  // Whether the place keyed `key` may be hung: one of its calls has been
  // quiet for heldAfter and nothing there was heard from as long (hung
  // places too).
  bool isQuiet(const std::string& key) const;
  Counts counts() const;
  const Options& options() const;

  // See above. Once; also run by the destructor.
  void stop();

  // Internal; shared with the gate's threads, which may outlive the gate.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The message a refusal or a give-up of `what` at `place` carries, after
// `quietFor` of silence there.
std::string yfsxStoreGateMessage(const std::string& what, const std::string& place,
                                 std::chrono::milliseconds quietFor);
