// Bounded calls of the under-storage: a call that does not return costs its
// caller the bound and its place's threads, nothing else; a hung place is
// refused at once until it answers; a stop never waits for a hung call.
#include "filestore/store_gate.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_wait.h"
#include "filestore/file_store_errors.h"

namespace {

using std::chrono::milliseconds;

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

}  // namespace
