// Bounded calls of the under-storage: a call that does not return costs its
// caller the bound and its place's threads, nothing else; a hung place is
// refused at once until it answers; a stop never waits for a hung call.
#include "filestore/store_gate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_gate.h"
#include "common/test_wait.h"
#include "filestore/file_store_errors.h"

namespace {

// While set, no thread can be made in this process, as when it has run out
// of them (pthread_create below).
std::atomic<bool> gNoThreads{false};

}  // namespace

// Every thread of the test binary is made here: none while gNoThreads.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (gNoThreads.load()) return EAGAIN;
  return next(thread, attr, start, arg);
}

namespace {

// No thread can be made for its life.
class NoNewThreads {
 public:
  NoNewThreads() { gNoThreads = true; }
  ~NoNewThreads() { gNoThreads = false; }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
};

using std::chrono::milliseconds;
using Outcome = YfsxStoreGate::Outcome;

constexpr milliseconds kBound{200};

// A call's body that blocks until released, and says when it began.
class Hang {
 public:
  Hang() : released_(release_.get_future().share()) {}
  ~Hang() { release(); }

  std::function<void()> work() {
    return [began = began_, released = released_] {
      began->fetch_add(1);
      released.wait();
    };
  }
  void release() {
    if (!done_.exchange(true)) release_.set_value();
  }
  // Waits for `n` calls to have begun (an event, not a time).
  bool waitBegun(int n) const {
    return waitFor([&] { return began_->load() >= n; });
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> done_{false};
  std::shared_ptr<std::atomic<int>> began_ = std::make_shared<std::atomic<int>>(0);
};

YfsxStoreGate::Options options(int32_t perPlace = 4, int32_t maxQuiet = 16) {
  YfsxStoreGate::Options o;
  o.hungAfter = kBound;
  o.callsPerPlace = perPlace;
  o.maxQuietThreads = maxQuiet;
  o.idleFor = milliseconds(500);
  return o;
}

const YfsxStorePlace kA{"a", "the file system at /a (test a)"};
const YfsxStorePlace kB{"b", "s3://b"};
const YfsxStorePlace kC{"c", "hdfs://c"};

YfsxStoreGate::Call call(const YfsxStorePlace& place, std::function<void()> work,
                         std::string what = "Status of x", std::string key = "") {
  YfsxStoreGate::Call c;
  c.place = place;
  c.what = std::move(what);
  c.key = std::move(key);
  c.work = std::move(work);
  return c;
}

// Runs a call on a thread of its own, as an RPC handler would.
std::future<std::pair<bool, YcomHandleCtx>> runAsync(YfsxStoreGate& gate, YfsxStoreGate::Call c) {
  return std::async(std::launch::async, [&gate, c = std::move(c)]() mutable {
    YcomHandleCtx ctx;
    const bool ok = gate.run(ctx, std::move(c));
    return std::make_pair(ok, ctx);
  });
}

std::string messageOf(const YdoStringPtr& message) { return message ? *message : std::string(); }

std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(StoreGateTest, ACallRunsOnAThreadOfItsPlaceAndItsResultsReachTheCaller) {
  YfsxStoreGate gate(options());
  auto result = std::make_shared<std::string>();
  YcomHandleCtx ctx;
  ASSERT_TRUE(gate.run(ctx, call(kA, [result] { *result = threadName(); })));
  EXPECT_FALSE(ctx.hasErr());
  EXPECT_EQ(*result, "ufs_call");
  EXPECT_EQ(gate.counts().running, 0);
}

// The whole life of a hang at one place: the caller gives up at the bound,
// later calls are refused at once (their work never runs), calls elsewhere
// run on, and once the call returns the place is served again and what the
// given-up call opened is closed.
TEST(StoreGateTest, AHungPlaceCostsItsCallersTheBoundAndIsRefusedUntilItAnswers) {
  YfsxStoreGate gate(options());
  Hang hang;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto first = call(kA, hang.work(), "Status of local:///a/f");
  first.late = [closed] { closed->store(true); };
  auto waiting = runAsync(gate, std::move(first));
  ASSERT_TRUE(hang.waitBegun(1));
  auto [ok, ctx] = waiting.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_EQ(messageOf(ctx.getErrMsg()),
            "Status of local:///a/f: the under-storage at the file system at /a (test a) has not "
            "answered for 0 s");
  std::string why;
  EXPECT_TRUE(gate.isHung("a", &why));

  // One call sees whether the place answers again: on a place that hangs
  // whole it hangs too, and meanwhile every other call is refused at once.
  auto probe = runAsync(gate, call(kA, hang.work(), "Status of local:///a/g"));
  ASSERT_TRUE(hang.waitBegun(2));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  YcomHandleCtx refused;
  EXPECT_FALSE(gate.run(refused, call(
                                     kA, [ran] { ran->store(true); }, "Listing of local:///a")));
  EXPECT_EQ(refused.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_NE(messageOf(refused.getErrMsg())
                .find("Listing of local:///a: the under-storage at "
                      "the file system at /a (test a) has not "
                      "answered for "),
            std::string::npos);
  EXPECT_FALSE(ran->load());

  YcomHandleCtx other;
  EXPECT_TRUE(gate.run(other, call(kB, [ran] { ran->store(true); })));
  EXPECT_TRUE(ran->load());
  EXPECT_FALSE(probe.get().first);
  EXPECT_EQ(gate.counts().quiet, 2);

  EXPECT_FALSE(closed->load());
  hang.release();
  EXPECT_TRUE(waitFor([&] { return closed->load() && !gate.isHung("a"); }));
  EXPECT_TRUE(closed->load());
  EXPECT_FALSE(gate.isHung("a"));
  YcomHandleCtx again;
  EXPECT_TRUE(gate.run(again, call(kA, [] {})));
  EXPECT_EQ(gate.counts().running, 0);
}

// Calls that wait in a place's queue behind its hung ones are refused as
// the place hangs, not left waiting; one place never runs more than its
// share.
TEST(StoreGateTest, CallsQueuedAtAPlaceThatHangsAreRefusedAndAPlaceRunsAtMostItsShare) {
  YfsxStoreGate gate(options(/*perPlace=*/2));
  Hang hang;
  std::vector<std::future<std::pair<bool, YcomHandleCtx>>> calls;
  for (int i = 0; i < 2; ++i) calls.push_back(runAsync(gate, call(kA, hang.work())));
  ASSERT_TRUE(hang.waitBegun(2));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  calls.push_back(runAsync(gate, call(kA, [ran] { ran->store(true); })));
  EXPECT_TRUE(waitFor([&] { return gate.counts().queued >= 1; }, 10000, 1));
  EXPECT_EQ(gate.counts().queued, 1);
  EXPECT_EQ(gate.counts().running, 2);
  for (auto& c : calls) {
    auto [ok, ctx] = c.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  }
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(gate.counts().queued, 0);
}

// One call that hangs (a FIFO's open) while the rest of its file system
// answers: its caller gives it up, the place is not hung, and a call of the
// same key is refused at once instead of hanging beside it.
TEST(StoreGateTest, OneHungCallOfAnAnsweringPlaceCostsOnlyItsOwnKey) {
  YfsxStoreGate gate(options());
  Hang hang;
  auto waiting =
      runAsync(gate, call(kA, hang.work(), "Open of local:///a/fifo", "open local:///a/fifo"));
  ASSERT_TRUE(hang.waitBegun(1));
  // The place goes on answering while the open hangs.
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    while (!stop) {
      YcomHandleCtx ctx;
      // What each answers does not matter: that some return does.
      (void)gate.run(ctx, call(kA, [] {}));
      // Paced: the place answers now and then, as one in use does.
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  auto [ok, ctx] = waiting.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_FALSE(gate.isHung("a"));
  YcomHandleCtx same;
  EXPECT_FALSE(gate.run(same, call(
                                  kA, [] {}, "Open of local:///a/fifo", "open local:///a/fifo")));
  EXPECT_NE(messageOf(same.getErrMsg()).find("Open of local:///a/fifo: an earlier call of it"),
            std::string::npos)
      << messageOf(same.getErrMsg());
  YcomHandleCtx otherFile;
  EXPECT_TRUE(gate.run(otherFile, call(
                                      kA, [] {}, "Open of local:///a/g", "open local:///a/g")));
  stop = true;
  traffic.join();
  // With nothing else called there the place reads hung; the next call is
  // its probe, and its answer serves the place again.
  ASSERT_TRUE(waitFor([&] { return gate.isHung("a"); }));
  YcomHandleCtx probe;
  EXPECT_TRUE(gate.run(probe, call(kA, [] {}, "Status of local:///a/h")));
  EXPECT_FALSE(gate.isHung("a"));
  YcomHandleCtx after;
  EXPECT_TRUE(gate.run(after, call(kA, [] {}, "Status of local:///a/i")));
}

// A long call that notes its progress (a listing's pages) is never given
// up, however long it takes. The gate's bound is a real time, so the call
// takes three of them.
TEST(StoreGateTest, ALongCallThatNotesItsProgressIsNotGivenUp) {
  YfsxStoreGate gate(options());
  YcomHandleCtx ctx;
  EXPECT_TRUE(gate.run(ctx, call(kA, [] {
                         for (int i = 0; i < 12; ++i) {
                           std::this_thread::sleep_for(kBound / 4);
                           YfsxStoreGate::noteProgress();
                         }
                       })));
  EXPECT_FALSE(ctx.hasErr());
}

// Many hung places together hold a bounded number of threads: past the
// most quiet calls, a place with a quiet call, or one never heard from that
// already runs a call, is refused at once; a place that answers is not.
TEST(StoreGateTest, PastTheMostQuietCallsHungAndUnprovenPlacesAreRefused) {
  YfsxStoreGate gate(options(/*perPlace=*/4, /*maxQuiet=*/2));
  YcomHandleCtx warm;
  ASSERT_TRUE(gate.run(warm, call(kC, [] {})));
  Hang hang;
  std::vector<std::future<std::pair<bool, YcomHandleCtx>>> calls;
  calls.push_back(runAsync(gate, call(kA, hang.work())));
  calls.push_back(runAsync(gate, call(kA, hang.work())));
  for (auto& c : calls) EXPECT_FALSE(c.get().first);
  // A new place's first call runs; a second one while it has not returned
  // is refused, as are the hung place's.
  auto unproven = runAsync(gate, call(YfsxStorePlace{"d", "s3://d"}, hang.work()));
  ASSERT_TRUE(hang.waitBegun(3));
  YcomHandleCtx second;
  EXPECT_FALSE(gate.run(second, call(YfsxStorePlace{"d", "s3://d"}, [] {})));
  EXPECT_NE(messageOf(second.getErrMsg())
                .find(" calls of the under-storage hang on this "
                      "service already"),
            std::string::npos)
      << messageOf(second.getErrMsg());
  YcomHandleCtx answering;
  EXPECT_TRUE(gate.run(answering, call(kC, [] {})));
  hang.release();
  EXPECT_TRUE(unproven.get().first);
}

// A caller that waits long lets its thread go once (the programs take it
// out of its executor there), on its own thread.
TEST(StoreGateTest, ACallerThatWaitsLongIsToldOnceOnItsOwnThread) {
  auto o = options();
  o.hungAfter = milliseconds(2000);
  o.letGoAfter = milliseconds(20);
  std::atomic<int> told{0};
  std::thread::id on;
  Hang hang;
  // The call returns once its caller was told.
  o.onLongWait = [&] {
    ++told;
    on = std::this_thread::get_id();
    hang.release();
  };
  YfsxStoreGate gate(o);
  YcomHandleCtx ctx;
  EXPECT_TRUE(gate.run(ctx, call(kA, hang.work())));
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(on, std::this_thread::get_id());
  YcomHandleCtx quick;
  EXPECT_TRUE(gate.run(quick, call(kA, [] {})));
  EXPECT_EQ(told.load(), 1);
}

// A stop wakes every caller with the stop code, refuses calls from then
// on, and leaves a hung call's thread behind instead of joining it; a call
// posted after it still runs.
TEST(StoreGateTest, AStopWakesItsCallersAndLeavesHungCallsBehind) {
  auto o = options();
  o.hungAfter = std::chrono::seconds(60);
  o.stopCode = 13000;
  o.stopMessage = "the service is stopping";
  auto gate = std::make_unique<YfsxStoreGate>(o);
  Hang hang;
  auto waiting = runAsync(*gate, call(kA, hang.work(), "Read of local:///a/f"));
  ASSERT_TRUE(hang.waitBegun(1));
  gate->stop();
  auto [ok, ctx] = waiting.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ctx.getErrCode(), 13000);
  EXPECT_EQ(messageOf(ctx.getErrMsg()), "Read of local:///a/f: the service is stopping");
  YcomHandleCtx after;
  EXPECT_FALSE(gate->run(after, call(kB, [] {})));
  EXPECT_EQ(after.getErrCode(), 13000);
  std::promise<void> posted;
  auto ran = posted.get_future();
  gate->post(call(
      kB, [&posted] { posted.set_value(); }, "Close of s3://b/k"));
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(gate->counts().threads, 1);
  gate.reset();
  hang.release();
}

// A call learns where it waits (a link into another file system) and moves
// there: it counts and is judged there, and a move into a hung place ends
// it with that place's refusal. The place it came from is not charged.
TEST(StoreGateTest, ACallThatMovesCountsWhereItWaitsAndAMoveIntoAHungPlaceIsRefused) {
  YfsxStoreGate gate(options());
  Hang hang;
  auto moved = runAsync(gate, call(kA,
                                   [work = hang.work()] {
                                     if (YfsxStoreGate::moveTo(kB)) work();
                                   },
                                   "Path check of local:///a/lnk/f"));
  ASSERT_TRUE(hang.waitBegun(1));
  auto [ok, ctx] = moved.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(messageOf(ctx.getErrMsg()).rfind("Path check of local:///a/lnk/f: the under-storage at s3://b", 0), 0u)
      << messageOf(ctx.getErrMsg());
  ASSERT_TRUE(waitFor([&] { return gate.isHung("b"); }));
  EXPECT_FALSE(gate.isHung("a"));

  // Through the same link again, while the call there is its probe: refused
  // at once, its work stopped before it touched the hung place.
  auto touched = std::make_shared<std::atomic<bool>>(false);
  auto probe = runAsync(gate, call(kB, hang.work()));
  ASSERT_TRUE(hang.waitBegun(2));
  YcomHandleCtx again;
  EXPECT_FALSE(gate.run(again, call(kA,
                                    [touched] {
                                      if (YfsxStoreGate::moveTo(kB)) touched->store(true);
                                    },
                                    "Path check of local:///a/lnk/g")));
  EXPECT_FALSE(touched->load());
  EXPECT_EQ(again.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_EQ(messageOf(again.getErrMsg()).rfind("Path check of local:///a/lnk/g: the under-storage at s3://b", 0), 0u)
      << messageOf(again.getErrMsg());
  // A refused move never reads as its old place answering for the hung one.
  EXPECT_TRUE(gate.isHung("b"));
  YcomHandleCtx plain;
  EXPECT_TRUE(gate.run(plain, call(kA, [] {}, "Status of local:///a/n/f0")));
  (void)probe.get();
  hang.release();
  EXPECT_TRUE(waitFor([&] { return !gate.isHung("b") && gate.counts().running == 0; }));
}

// A probe of one path (an open) that hangs too does not keep the place
// refused for good: it may hang alone (a FIFO's), so once it is quiet past
// the bound the next call probes, and its answer serves the place again.
TEST(StoreGateTest, AProbeThatHangsLetsTheNextCallProbeAfterTheBound) {
  YfsxStoreGate gate(options());
  Hang hang;
  std::vector<std::future<std::pair<bool, YcomHandleCtx>>> hung;
  hung.push_back(
      runAsync(gate, call(kA, hang.work(), "Open of local:///a/fifo1", "open local:///a/fifo1")));
  ASSERT_TRUE(hang.waitBegun(1));
  EXPECT_FALSE(hung.back().get().first);
  ASSERT_TRUE(gate.isHung("a"));
  hung.push_back(
      runAsync(gate, call(kA, hang.work(), "Open of local:///a/fifo2", "open local:///a/fifo2")));
  ASSERT_TRUE(hang.waitBegun(2));
  EXPECT_FALSE(hung.back().get().first);
  // Both hang alone: the rest of the file system answers.
  YcomHandleCtx ctx;
  EXPECT_TRUE(gate.run(ctx, call(kA, [] {}, "Status of local:///a/n/f0")));
  EXPECT_FALSE(gate.isHung("a"));
  YcomHandleCtx next;
  EXPECT_TRUE(gate.run(next, call(kA, [] {}, "Status of local:///a/n/f1")));
}

// A call that waits in its place's queue is answered within the bound even
// while the calls ahead of it keep the place answering.
TEST(StoreGateTest, ACallQueuedBehindBusyCallsIsAnsweredWithinTheBound) {
  YfsxStoreGate gate(options(/*perPlace=*/1));
  std::atomic<bool> stop{false};
  auto busy = runAsync(gate, call(kA, [&stop] {
                         while (!stop) {
                           YfsxStoreGate::noteProgress();
                           std::this_thread::sleep_for(kBound / 10);
                         }
                       }));
  ASSERT_TRUE(waitFor([&] { return gate.counts().running == 1; }));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto queued = runAsync(gate, call(kA, [ran] { ran->store(true); }, "Listing of local:///a/d"));
  const auto outcome = queued.wait_for(kBound * 25);
  stop = true;
  ASSERT_EQ(outcome, std::future_status::ready);
  auto [ok, ctx] = queued.get();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_EQ(messageOf(ctx.getErrMsg()).rfind("Listing of local:///a/d: waited 0 s for one of the 1 calls running at the under-storage at the file system at /a (test a) to end", 0), 0u)
      << messageOf(ctx.getErrMsg());
  EXPECT_TRUE(busy.get().first);
}

// Places that hang together never hold more than the gate's most calls,
// however many each could run.
TEST(StoreGateTest, PlacesThatHangTogetherHoldAtMostTheMostCalls) {
  auto o = options(/*perPlace=*/4, /*maxQuiet=*/2);
  o.maxCalls = 6;
  YfsxStoreGate gate(o);
  Hang hang;
  std::vector<std::future<std::pair<bool, YcomHandleCtx>>> calls;
  for (const auto& place : {kA, kB, kC}) {
    for (int i = 0; i < 4; ++i) calls.push_back(runAsync(gate, call(place, hang.work())));
  }
  ASSERT_TRUE(hang.waitBegun(6));
  EXPECT_LE(gate.counts().running, 6);
  for (auto& c : calls) EXPECT_FALSE(c.get().first);
  EXPECT_LE(gate.counts().running, 6);
  hang.release();
  EXPECT_TRUE(waitFor([&] { return gate.counts().running == 0; }));
}

// A call on the caller's own thread: no hand-off while it answers; once it
// waits long its thread is let go, and once it is quiet past the bound its
// caller is answered from elsewhere, while the work goes on alone.
TEST(StoreGateTest, ACallOnTheCallersThreadIsLetGoAndGivenUpFromElsewhere) {
  auto o = options();
  o.letGoAfter = milliseconds(20);
  auto letGo = std::make_shared<std::atomic<int>>(0);
  o.leaseHere = [letGo] { return [letGo] { letGo->fetch_add(1); }; };
  YfsxStoreGate gate(o);
  Outcome ctx;
  std::string ranOn;
  EXPECT_EQ(gate.runHere(ctx, call(kA, [&ranOn] { ranOn = threadName(); }), nullptr),
            YfsxStoreGate::Here::kDone);
  EXPECT_EQ(ranOn, threadName());
  EXPECT_EQ(letGo->load(), 0);

  Hang hang;
  std::promise<YcomHandleCtx> answered;
  auto answer = answered.get_future();
  std::thread::id answeredOn;
  auto caller = std::async(std::launch::async, [&] {
    Outcome c;
    const auto how = gate.runHere(c, call(kA, hang.work(), "Path check of local:///a/f"),
                                  [&](const Outcome& why) {
                                    answeredOn = std::this_thread::get_id();
                                    answered.set_value(why.ctx);
                                  });
    return std::make_pair(how, c.ctx);
  });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const YcomHandleCtx why = answer.get();
  EXPECT_EQ(why.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_EQ(messageOf(why.getErrMsg()).rfind("Path check of local:///a/f: the under-storage at the file system at /a (test a) has not answered for", 0), 0u);
  EXPECT_EQ(letGo->load(), 1);
  EXPECT_EQ(caller.wait_for(milliseconds(0)), std::future_status::timeout);
  // The place hangs now: the next call on a caller's thread is refused at
  // once but for its probe.
  auto probe = std::async(std::launch::async, [&] {
    Outcome c;
    return gate.runHere(c, call(kA, hang.work()), [](const Outcome&) {});
  });
  ASSERT_TRUE(hang.waitBegun(2));
  Outcome refused;
  EXPECT_EQ(gate.runHere(refused, call(kA, [] {}), nullptr), YfsxStoreGate::Here::kRefused);
  EXPECT_EQ(refused.ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_EQ(refused.place, "a");
  hang.release();
  auto [how, c] = caller.get();
  EXPECT_EQ(how, YfsxStoreGate::Here::kGivenUp);
  EXPECT_EQ(c.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_NE(answeredOn, std::thread::id());
  (void)probe.get();
}

// A caller with an answer to fall back on waits less: it is answered once
// its call is quiet for its own shorter bound, and the place then reads
// quiet, so that the next such caller need not call it at all.
TEST(StoreGateTest, ACallerWithAnAnswerOfItsOwnWaitsOnlyItsShorterBound) {
  auto o = options();
  o.hungAfter = std::chrono::seconds(60);
  o.heldAfter = milliseconds(50);
  YfsxStoreGate gate(o);
  Hang hang;
  std::promise<void> answered;
  auto answer = answered.get_future();
  auto c = call(kA, hang.work(), "Path check of local:///a/f");
  c.giveUpAfter = milliseconds(100);
  auto caller = std::async(std::launch::async, [&] {
    Outcome ctx;
    return gate.runHere(ctx, std::move(c), [&](const Outcome&) { answered.set_value(); });
  });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(gate.isQuiet("a"));
  EXPECT_FALSE(gate.isHung("a"));
  EXPECT_FALSE(gate.isQuiet("b"));
  hang.release();
  EXPECT_EQ(caller.get(), YfsxStoreGate::Here::kGivenUp);
  EXPECT_FALSE(gate.isQuiet("a"));
}

// The same through run(): a caller with a record to answer from waits its
// shorter bound, and while the place is quiet it is refused at once.
TEST(StoreGateTest, ARunWithAnAnswerOfItsOwnWaitsItsBoundAndNotAtAQuietPlace) {
  auto o = options();
  o.hungAfter = std::chrono::seconds(60);
  o.heldAfter = milliseconds(50);
  YfsxStoreGate gate(o);
  Hang hang;
  auto c = call(kA, hang.work(), "Status of local:///a/f");
  c.giveUpAfter = milliseconds(100);
  auto first = runAsync(gate, std::move(c));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [ok, ctx] = first.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_NE(messageOf(ctx.getErrMsg()).find("Status of local:///a/f: the under-storage at "),
            std::string::npos)
      << messageOf(ctx.getErrMsg());
  ASSERT_TRUE(gate.isQuiet("a"));
  std::atomic<bool> ran{false};
  auto quiet = call(kA, [&] { ran = true; }, "Status of local:///a/g");
  quiet.refuseWhileQuiet = true;
  YcomHandleCtx refused;
  EXPECT_FALSE(gate.run(refused, std::move(quiet)));
  EXPECT_EQ(refused.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_FALSE(ran);
  // Without its own answer a call still runs there.
  YcomHandleCtx plain;
  EXPECT_TRUE(gate.run(plain, call(kA, [&] { ran = true; })));
  EXPECT_TRUE(ran);
  hang.release();
}

// A stop answers callers that run their own calls at once, with the stop
// code, and never waits for those calls.
TEST(StoreGateTest, AStopAnswersTheCallersOfTheirOwnCalls) {
  auto o = options();
  o.hungAfter = std::chrono::seconds(60);
  auto gate = std::make_unique<YfsxStoreGate>(o);
  Hang hang;
  std::promise<YcomHandleCtx> answered;
  auto answer = answered.get_future();
  auto caller = std::async(std::launch::async, [&] {
    Outcome c;
    return gate->runHere(c, call(kA, hang.work(), "Path check of local:///a/f"),
                         [&](const Outcome& why) { answered.set_value(why.ctx); });
  });
  ASSERT_TRUE(hang.waitBegun(1));
  gate->stop();
  ASSERT_EQ(answer.wait_for(milliseconds(0)), std::future_status::ready);
  EXPECT_EQ(messageOf(answer.get().getErrMsg()), "Path check of local:///a/f: the service is stopping");
  hang.release();
  EXPECT_EQ(caller.get(), YfsxStoreGate::Here::kGivenUp);
  Outcome after;
  EXPECT_EQ(gate->runHere(after, call(kA, [] {}), nullptr), YfsxStoreGate::Here::kRefused);
  EXPECT_EQ(after.ctx.getErrCode(), 13000);
}

// A stop answers every call it finds not begun with the stop code, never as
// done: those admitted that wait for a thread (every gate thread is held
// in a call, and none can be made) and those queued at a place that runs
// its share; their work never runs. Posted calls not begun still run, each
// on a thread of its own.
TEST(StoreGateTest, AStopAnswersTheCallsNotBegunWithTheStopCode) {
  auto o = options(/*perPlace=*/1);
  o.hungAfter = std::chrono::seconds(60);
  auto gate = std::make_unique<YfsxStoreGate>(o);
  Hang hang;
  auto heldA = runAsync(*gate, call(kA, hang.work()));
  auto heldB = runAsync(*gate, call(kB, hang.work()));
  ASSERT_TRUE(hang.waitBegun(2));
  // The callers' threads are made before threads can no longer be.
  TestGate go;
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<std::pair<bool, YcomHandleCtx>>> waiting;
  for (const auto& place : {kA, kC, YfsxStorePlace{"d", "s3://d"}}) {
    waiting.push_back(std::async(std::launch::async, [&gate, &go, ran, place] {
      go.wait();
      YcomHandleCtx ctx;
      const bool ok = gate->run(ctx, call(
                                         place, [ran] { ran->fetch_add(1); }, "Status of x"));
      return std::make_pair(ok, ctx);
    }));
  }
  auto posted = std::make_shared<std::atomic<int>>(0);
  {
    NoNewThreads none;
    go.open();
    gate->post(call(
        kA, [posted] { posted->fetch_add(1); }, "Close of a"));
    gate->post(call(
        YfsxStorePlace{"e", "s3://e"}, [posted] { posted->fetch_add(1); }, "Close of e"));
    // a's call and close queued behind its held one; c's, d's and e's
    // admitted, waiting for a thread.
    ASSERT_TRUE(waitFor([&] {
      const auto c = gate->counts();
      return c.queued == 2 && c.running == 5;
    }));
  }
  gate->stop();
  for (auto& w : waiting) {
    auto [ok, ctx] = w.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.getErrCode(), 13000);
    EXPECT_EQ(messageOf(ctx.getErrMsg()), "Status of x: the service is stopping");
  }
  EXPECT_EQ(ran->load(), 0);
  EXPECT_TRUE(waitFor([&] { return posted->load() == 2; })) << posted->load();
  EXPECT_EQ(ran->load(), 0);
  hang.release();
  EXPECT_FALSE(heldA.get().first);
  EXPECT_FALSE(heldB.get().first);
}

// Calls that hang alone (opens of paths of their own) at a place that
// otherwise answers cost their own threads, not the place's share: once
// given up they leave it, so that the place's other calls still run at
// once beside them, and they count as held.
TEST(StoreGateTest, CallsThatHangAloneLeaveTheirPlacesShare) {
  YfsxStoreGate gate(options(/*perPlace=*/2));
  Hang hang;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  // The place answers now and then, as one in use does.
  std::thread traffic([&] {
    while (!stop) {
      YcomHandleCtx ctx;
      if (!gate.run(ctx, call(kA, [] {}))) ++refused;
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  for (int i = 1; i <= 2; ++i) {
    const std::string path = "local:///a/p" + std::to_string(i);
    auto hung = runAsync(gate, call(kA, hang.work(), "Open of " + path, "open " + path));
    EXPECT_TRUE(hang.waitBegun(i));
    EXPECT_FALSE(hung.get().first);
  }
  for (int i = 0; i < 4; ++i) {
    YcomHandleCtx ctx;
    EXPECT_TRUE(gate.run(ctx, call(
                                  kA, [] {}, "Status of local:///a/f" + std::to_string(i))))
        << messageOf(ctx.getErrMsg());
  }
  stop = true;
  traffic.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(gate.counts().held, 2);
  hang.release();
  EXPECT_TRUE(waitFor([&] { return gate.counts().running == 0; }));
}

// A call that moves into a place running its share waits there for its
// turn as a new call does (its work does not go on there before), and goes
// on once a slot is free; one whose turn does not come within the bound is
// refused naming that place.
TEST(StoreGateTest, AMoveIntoAPlaceThatRunsItsShareWaitsItsTurn) {
  YfsxStoreGate gate(options(/*perPlace=*/1));
  std::atomic<bool> stopBusy{false};
  // b's one slot, taken by a call that goes on.
  const auto busyAtB = [&] {
    stopBusy = false;
    return runAsync(gate, call(kB, [&stopBusy] {
                      while (!stopBusy) {
                        YfsxStoreGate::noteProgress();
                        std::this_thread::sleep_for(kBound / 10);
                      }
                    }));
  };
  const auto mover = [](std::shared_ptr<std::atomic<bool>> entered) {
    return [entered] {
      if (YfsxStoreGate::moveTo(kB)) entered->store(true);
    };
  };
  auto busy = busyAtB();
  ASSERT_TRUE(waitFor([&] { return gate.counts().running == 1; }));
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto moved = runAsync(gate, call(kA, mover(entered), "Path check of local:///a/lnk/f"));
  EXPECT_TRUE(waitFor([&] { return gate.counts().queued == 1; }, 10000, 1));
  EXPECT_FALSE(entered->load());
  EXPECT_EQ(gate.counts().running, 1);
  stopBusy = true;
  EXPECT_TRUE(busy.get().first);
  EXPECT_TRUE(moved.get().first);
  EXPECT_TRUE(entered->load());

  busy = busyAtB();
  ASSERT_TRUE(waitFor([&] { return gate.counts().running == 1; }));
  auto never = std::make_shared<std::atomic<bool>>(false);
  auto [ok, ctx] = runAsync(gate, call(kA, mover(never), "Path check of local:///a/lnk/g")).get();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(never->load());
  EXPECT_EQ(messageOf(ctx.getErrMsg())
                .rfind("Path check of local:///a/lnk/g: waited 0 s for one of the 1 calls "
                       "running at the under-storage at s3://b to end",
                       0),
            0u)
      << messageOf(ctx.getErrMsg());
  stopBusy = true;
  EXPECT_TRUE(busy.get().first);
}

// A caller whose thread must not wait (`away`) runs its call on its thread
// only where that costs nothing: a let-go held for it, at a place with a
// free slot that answers. Otherwise runHere returns at once, the call runs
// on a gate thread, and `away` answers from elsewhere: with the work's
// result, or, from the watcher, with a refusal naming the place once the
// call waited in its place's queue or was quiet for its bound; what a work
// given up finds is still kept (late). A place that may be hung refuses a
// caller with an answer of its own at once.
TEST(StoreGateTest, ACallerThatMustNotWaitIsAnsweredFromElsewhere) {
  auto o = options(/*perPlace=*/1);
  o.hungAfter = std::chrono::seconds(60);
  o.heldAfter = milliseconds(50);
  YfsxStoreGate gate(o);
  struct Answered {
    std::promise<Outcome> outcome;
    std::thread::id on;
  };
  const auto answerTo = [](const std::shared_ptr<Answered>& to) -> YfsxStoreGate::Answer {
    return [to](const Outcome& how) {
      to->on = std::this_thread::get_id();
      to->outcome.set_value(how);
    };
  };
  // Hands `c` off (or runs it here); its answer once it came. `pending`:
  // the answer had not come when runHere returned.
  const auto handOff = [&](YfsxStoreGate::Call c, bool letGo, YfsxStoreGate::Here* how,
                           bool* pending = nullptr) {
    if (letGo) c.letGo = [] {};
    auto to = std::make_shared<Answered>();
    auto answer = to->outcome.get_future();
    Outcome out;
    *how = gate.runHere(out, std::move(c), nullptr, answerTo(to));
    if (pending) *pending = answer.wait_for(milliseconds(0)) == std::future_status::timeout;
    if (*how != YfsxStoreGate::Here::kAway) return out;
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(to->on, std::this_thread::get_id());
    return answer.get();
  };
  YfsxStoreGate::Here how{};

  auto ranOn = std::make_shared<std::string>();
  const auto where = [ranOn] { *ranOn = threadName(); };
  Outcome out = handOff(call(kA, where), /*letGo=*/true, &how);
  EXPECT_EQ(how, YfsxStoreGate::Here::kDone);
  EXPECT_EQ(*ranOn, threadName());
  out = handOff(call(kA, where), /*letGo=*/false, &how);
  EXPECT_EQ(how, YfsxStoreGate::Here::kAway);
  EXPECT_FALSE(out.ctx.hasErr());
  EXPECT_EQ(*ranOn, "ufs_call");

  // b's one slot is held: a call there waits in its queue for its bound.
  Hang hang;
  auto held = runAsync(gate, call(kB, hang.work()));
  ASSERT_TRUE(hang.waitBegun(1));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto queued = call(
      kB, [ran] { ran->store(true); }, "Path check of s3://b/k");
  queued.giveUpAfter = milliseconds(100);
  bool pending = false;
  out = handOff(std::move(queued), /*letGo=*/true, &how, &pending);
  EXPECT_EQ(how, YfsxStoreGate::Here::kAway);
  EXPECT_TRUE(pending);
  EXPECT_EQ(out.place, "b");
  EXPECT_EQ(messageOf(out.ctx.getErrMsg())
                .rfind("Path check of s3://b/k: waited 0 s for one of the 1 calls running at "
                       "the under-storage at s3://b to end",
                       0),
            0u)
      << messageOf(out.ctx.getErrMsg());
  EXPECT_FALSE(ran->load());

  // Quiet for its bound on a gate thread: given up; what it found once it
  // returns is kept.
  auto found = std::make_shared<std::atomic<bool>>(false);
  auto kept = std::make_shared<std::atomic<bool>>(false);
  auto quiet = call(
      kC,
      [work = hang.work(), found] {
        work();
        found->store(true);
      },
      "Path check of hdfs://c/k");
  quiet.giveUpAfter = milliseconds(100);
  quiet.late = [found, kept] { kept->store(found->load()); };
  out = handOff(std::move(quiet), /*letGo=*/false, &how, &pending);
  EXPECT_EQ(how, YfsxStoreGate::Here::kAway);
  EXPECT_TRUE(pending);
  EXPECT_EQ(out.place, "c");
  EXPECT_EQ(
      messageOf(out.ctx.getErrMsg())
          .rfind("Path check of hdfs://c/k: the under-storage at hdfs://c has not answered for 0 s",
                 0),
      0u)
      << messageOf(out.ctx.getErrMsg());

  // b may be hung: a caller with an answer of its own is refused at once.
  ASSERT_TRUE(waitFor([&] { return gate.isQuiet("b"); }));
  auto fallback = call(kB, [ran] { ran->store(true); });
  fallback.refuseWhileQuiet = true;
  out = handOff(std::move(fallback), /*letGo=*/true, &how);
  EXPECT_EQ(how, YfsxStoreGate::Here::kRefused);
  EXPECT_EQ(out.place, "b");
  EXPECT_EQ(out.ctx.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
  EXPECT_FALSE(ran->load());

  hang.release();
  EXPECT_TRUE(waitFor([&] { return kept->load(); }));
  EXPECT_TRUE(held.get().first);
  EXPECT_TRUE(waitFor([&] { return gate.counts().running == 0; }));
}

}  // namespace
