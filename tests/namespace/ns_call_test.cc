// The call base, the call executor, request admission and the server
// settings of the namespace RPC endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/held_place.h"
#include "common/log_capture.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "inode/path_form.h"
#include "namespace/ns_rpc_test_util.h"
#include "namespace/ns_test_util.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/rpc_service.h"
#include "namespace/system_manager.h"
#include "rpc/controller.h"
#include "wire/reply_framing.h"

namespace {

using Work = NsTestCall::Work;

// A composition root that was not started, over options read from |conf|.
struct NsRoot {
  // `extra` is appended after the meta-dir line, so its keys land in the same section; each one
  // needs its own line break.
  explicit NsRoot(const std::string& extra = "") {
    options = loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir.sub("meta") +
                                     "\n" + extra);
    root = std::make_shared<YfsxNsOfferService>(options);
  }
  // Declared first so that it is destroyed last, after the options and the root that use its
  // folder.
  NsTempDir dir;
  std::shared_ptr<YfsxNsOptions> options;
  std::shared_ptr<YfsxNsOfferService> root;
};

// One exchange over a real controller, completed into |done|.
struct NsExchange {
  // The server call keeps pointers to the controller, both messages and `done`, all members of
  // this struct. A test therefore waits on `done` before the exchange goes out of scope.
  explicit NsExchange(const std::shared_ptr<YfsxNsOfferService>& root) {
    request.set_method(yelvofsxrpc::nssMetricsSummaryRequestId);
    exchange = new YfsxNsRpcServerCall(root, &cntl, &request, &reply, &done,
                                       &YfsxNsCallTable::standard());
  }
  // Wraps the exchange's context in a test call, so finishing that call completes this controller.
  // Without an executor the call is run directly by the test, through handle() or execute().
  std::shared_ptr<NsTestCall> call(Work work = nullptr,
                                   std::shared_ptr<YfsxNsCallExecutor> executor = nullptr) {
    return std::make_shared<NsTestCall>(exchange->getCallContext(), std::move(executor),
                                        std::move(work));
  }
  yrpc::Controller cntl;
  yelvofsxrpc::NamespaceRequest request;
  yelvofsxrpc::NamespaceReply reply;
  NsTestDone done;
  YfsxNsRpcServerCall* exchange;
};

// A call over an empty context, with no controller behind it: its outcome is read from the call
// itself, through waitFinished() and lastCode.
std::shared_ptr<NsTestCall> detachedCall(Work work, std::shared_ptr<YfsxNsCallExecutor> executor) {
  return std::make_shared<NsTestCall>(std::make_shared<YfsxNsRpcCallContext>(), std::move(executor),
                                      std::move(work));
}

// Every block takes a new exchange, since one exchange can be answered a single time. Together
// they fix the precedence: a failed handle context first, then the call's own error, then the
// response, and an empty success if none was set.
TEST(NsCallBase, FinishingCompletesTheExchangeWithTheCallsResult) {
  NsRoot r;
  {
    // A clean handle context leaves the call's own error in place.
    NsExchange x(r.root);
    auto call = x.call();
    call->setErrCode(13000);
    call->setErrMessage("boom");
    call->finishWith(std::make_shared<YfsxNsHandleCtx>());
    ASSERT_TRUE(x.done.wait());
    EXPECT_EQ(x.cntl.ErrorCode(), 13000);
    EXPECT_EQ(x.cntl.ErrorText(), "boom");
    EXPECT_TRUE(x.cntl.response_attachment().empty());
  }
  {
    // The handle context's failure wins over the call's.
    NsExchange x(r.root);
    auto call = x.call();
    call->setErrCode(13000);
    call->finishWith(std::make_shared<YfsxNsHandleCtx>(13001, YdoStrUtil::toPtr("not found")));
    ASSERT_TRUE(x.done.wait());
    EXPECT_EQ(x.cntl.ErrorCode(), 13001);
    EXPECT_EQ(x.cntl.ErrorText(), "not found");
  }
  {
    // A failure without a message has an empty text.
    NsExchange x(r.root);
    x.call()->finishWith(15102, YdoStringPtr());
    ASSERT_TRUE(x.done.wait());
    EXPECT_EQ(x.cntl.ErrorCode(), 15102);
    EXPECT_EQ(x.cntl.ErrorText(), "");
  }
  {
    NsExchange x(r.root);
    auto call = x.call();
    call->setResponse(YdoStrUtil::toPtr("reply-bytes"));
    call->finish();
    ASSERT_TRUE(x.done.wait());
    EXPECT_FALSE(x.cntl.Failed());
    EXPECT_EQ(x.cntl.response_attachment().to_string(), "reply-bytes");
    // A second finish sends nothing more.
    call->finish();
    // Counts how often the completion ran; a second run would answer the same request twice.
    EXPECT_EQ(x.done.runs(), 1);
  }
  {
    NsExchange x(r.root);
    // Neither an error nor a response was set: this is a success with an empty body, not a
    // failure.
    x.call()->finish();
    ASSERT_TRUE(x.done.wait());
    EXPECT_FALSE(x.cntl.Failed());
    EXPECT_TRUE(x.cntl.response_attachment().empty());
  }
  {
    // A reply already in a buffer is shared into the attachment.
    NsExchange x(r.root);
    auto buffer = std::make_shared<yrpc::IOBuf>();
    buffer->append("buffered");
    // Goes to the exchange directly, past the call, because this path takes an IOBuf and not a
    // string.
    x.exchange->onResult(buffer);
    ASSERT_TRUE(x.done.wait());
    EXPECT_FALSE(x.cntl.Failed());
    EXPECT_EQ(x.cntl.response_attachment().to_string(), "buffered");
  }
}

// The limit itself still goes out as it is: 2097152 bytes are sent raw, and one byte more is
// framed and compressed.
TEST(NsCallBase, RepliesOver2MiBAreCompressedWithTheTail) {
  NsRoot r;
  for (size_t size : {size_t{2097152}, size_t{2097153}}) {
    NsExchange x(r.root);
    // One different letter in the middle makes the comparison after unframing sensitive to where
    // bytes land, while the rest stays highly compressible.
    auto reply = std::make_shared<std::string>(size, 'r');
    (*reply)[size / 2] = 'x';
    auto call = x.call();
    call->setResponse(reply);
    call->finish();
    ASSERT_TRUE(x.done.wait());
    std::string attachment = x.cntl.response_attachment().to_string();
    if (size == 2097152) {
      EXPECT_EQ(attachment, *reply);
    } else {
      ASSERT_TRUE(yfsxIsFramedReply(attachment));
      // A run of one repeated letter shrinks far below a tenth; a larger attachment would mean
      // that the data was framed but not really compressed.
      EXPECT_LT(attachment.size(), size / 10);
      YdoStringPtr record;
      ASSERT_EQ(yfsxUnframeReply(std::make_shared<std::string>(attachment), size, &record), 0);
      EXPECT_EQ(*record, *reply);
    }
  }
}

// The check sits in front of the work: for Standby and Init the exchange is completed with the
// refusal and the work never runs. Active lets it through, and the user name set on the call must
// reach the work.
TEST(NsCallBase, HandleChecksTheHaStateBeforeTheWork) {
  NsRoot r;
  auto ha = std::make_shared<NsTestHaService>(Standby);
  r.root->setHaService(ha);
  struct Case {
    HaServiceStatus status;
    int32_t code;
    const char* text;
  } cases[] = {
      {Standby, 27002, "NamespaceService is under standby status, this operation is not support."},
      {Init, 27001, "NamespaceService is under init progress, please wait for a while."},
      {Active, 0, ""},
  };
  for (const Case& c : cases) {
    // The root holds this same object across the cases, so changing it here changes what the next
    // call sees.
    ha->set(c.status);
    NsExchange x(r.root);
    auto call = x.call();
    call->setUserName(YdoStrUtil::toPtr("alice"));
    call->setRequestName("YfsxNssMetricsSummaryRequest");
    call->execute();
    ASSERT_TRUE(x.done.wait());
    EXPECT_EQ(x.cntl.ErrorCode(), c.code);
    EXPECT_EQ(x.cntl.ErrorText(), c.text);
    EXPECT_EQ(call->handled.load(), c.status == Active);
    if (c.status == Active) {
      EXPECT_EQ(YdoStrUtil::toPrint(call->handledUser), std::string("alice"));
    }
  }
}

// A call's work that blocks until open() (or the gate's end).
struct BlockingWork {
  // Opens the gate even when an assertion leaves the test early, so that an executor thread is not
  // left waiting in the work.
  ~BlockingWork() { open(); }
  // The returned work refers to this object, which must outlive the call that runs it. If open()
  // came first, the predicate is already true and the work does not block.
  Work work() {
    return [this](NsTestCall*, const YfsxNsHandleCtxPtr&) {
      blocking = true;
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [this] { return released; });
    };
  }
  // Returns once a thread is inside the work. Tests need this before they count queued calls or
  // rely on a thread being occupied.
  void waitBlocking() const {
    while (!blocking) std::this_thread::yield();
  }
  // May be called repeatedly; the destructor calls it again after a test did. The flag is set
  // under the mutex so that a worker between testing the predicate and going to sleep cannot miss
  // the notification.
  void open() {
    {
      std::lock_guard<std::mutex> l(mu);
      released = true;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Atomic because waitBlocking() reads it without taking the mutex.
  std::atomic<bool> blocking{false};
};

// The RPC thread checks a local path by its text alone: the real path
// (links followed) is read on the executor thread before the work, where
// one that leads out of the roots is refused as before, and one the work
// itself accepts is checked at once.
TEST(NsCallBase, ALocalPathsRealPathIsCheckedBeforeTheWorkNotOnTheRpcThread) {
  NsTempDir under;
  NsTempDir outside;
  std::filesystem::create_directories(under.sub("in"));
  // The link's own path lies below the root and its target does not, so the text alone looks fine
  // and only following the link shows the escape.
  std::filesystem::create_symlink(outside.path(), under.sub("out"));
  NsRoot r("namespace.mount.local.roots = " + under.path() + "\n");
  const std::string out = "local://" + under.path() + "/out/secret";
  // The doubled slash is there to be normalised: acceptPath() rewrites the pointer it is given,
  // and the last check of the loop expects /in/f.
  const std::string in = "local://" + under.path() + "/in//f";
  struct Case {
    std::string path;
    int32_t code;
  } cases[] = {{out, 14112}, {in, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NsExchange x(r.root);
    auto call = x.call();
    YdoStringPtr path = YdoStrUtil::toPtr(c.path);
    // Accepts both paths, the one through the link included, because at this point just the text
    // has been looked at. The call must not be finished yet either.
    ASSERT_TRUE(call->acceptPath(path));
    EXPECT_EQ(call->finishes, 0);
    call->handle();
    ASSERT_TRUE(x.done.wait());
    EXPECT_EQ(x.cntl.ErrorCode(), c.code) << x.cntl.ErrorText();
    // The refusal comes before the work, so the work never sees a path that leads outside.
    EXPECT_EQ(call->handled.load(), c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(x.cntl.ErrorText(), YfsxPathForm::refusalMessage(c.path, "outside the local roots"));
    } else {
      EXPECT_EQ(*path, "local://" + under.path() + "/in/f");
    }
  }
  // From the work, both checks at once.
  NsExchange x(r.root);
  // Starts as true, so that false afterwards proves the work ran and was itself told of the
  // refusal.
  bool accepted = true;
  auto call = x.call([&](NsTestCall* self, const YfsxNsHandleCtxPtr&) {
    YdoStringPtr path = YdoStrUtil::toPtr(out);
    accepted = self->acceptPath(path);
  });
  call->handle();
  ASSERT_TRUE(x.done.wait());
  EXPECT_FALSE(accepted);
  EXPECT_EQ(x.cntl.ErrorCode(), 14112);
}

// A real-path check whose place cannot run it at once (its one slot taken
// by a call that goes on) holds no executor thread while it waits: the
// executor's one thread serves another call meanwhile, and the call goes
// on on the executor once its check ran.
TEST(NsCallBase, ARealPathCheckThatWaitsHoldsNoExecutorThread) {
  NsTempDir under;
  std::filesystem::create_directories(under.sub("in"));
  NsRoot r("namespace.mount.local.roots = " + under.path() + "\n");
  const auto& manager = r.root->getFileStoreManager();
  YfsxStoreGate::Options o;
  // One slot per place: the busy call below fills it, and the next check for that place has to
  // queue.
  o.callsPerPlace = 1;
  // Far longer than the test takes, so the busy call is not taken for a hung one, which would
  // change how the waiting check is treated.
  o.hungAfter = std::chrono::seconds(60);
  auto gate = std::make_shared<YfsxStoreGate>(o);
  manager->setGate(gate);
  std::atomic<bool> release{false};
  YfsxStoreGate::Call busy;
  // The same place the checked path belongs to; a call at another place would not take the slot it
  // needs.
  busy.place = manager->placeOf("local://" + under.path());
  busy.what = "A busy call";
  busy.work = [&release] {
    while (!release) {
      YfsxStoreGate::noteProgress();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // run() returns when the work has ended, so it needs a thread of its own while the test goes on.
  auto busyRun = std::async(std::launch::async, [&] {
    YcomHandleCtx ctx;
    return gate->run(ctx, std::move(busy));
  });
  // The slot must be taken before the checked call starts, or its check would run at once and
  // nothing would wait.
  ASSERT_TRUE(waitFor([&] { return gate->counts().running == 1; }));

  auto executor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("CheckTest"), 1, 1);
  executor->start();
  NsExchange checked(r.root);
  auto call = checked.call(nullptr, executor);
  YdoStringPtr path = YdoStrUtil::toPtr("local://" + under.path() + "/in/f");
  ASSERT_TRUE(call->acceptPath(path));
  call->execute();
  // Seeing the check queued in the gate comes first; the second call then shows whether the
  // executor's single thread was given back.
  ASSERT_TRUE(waitFor([&] { return gate->counts().queued == 1; }));
  NsExchange other(r.root);
  auto plain = other.call(nullptr, executor);
  plain->execute();
  // The slot is still occupied here, so this call can finish only if the waiting check does not
  // hold the thread.
  EXPECT_TRUE(other.done.wait());
  EXPECT_TRUE(plain->handled.load());
  EXPECT_FALSE(call->handled.load());
  // Frees the slot: the busy work returns, the queued check runs, and the call then continues to
  // its work and succeeds.
  release = true;
  EXPECT_TRUE(busyRun.get());
  ASSERT_TRUE(checked.done.wait());
  EXPECT_EQ(checked.cntl.ErrorCode(), 0) << checked.cntl.ErrorText();
  EXPECT_TRUE(call->handled.load());
  executor->stop();
}

// A path found inside when last checked is taken as it was only while its
// own place does not answer: not when a place a link on its way leads to
// refuses the check (the link may lead elsewhere now), nor when the check
// is refused for the stop.
TEST(NsCallBase, OnlyThePathsOwnPlaceNotAnsweringLeavesItAsLastChecked) {
  NsTempDir under;
  std::filesystem::create_directories(under.sub("in"));
  // A folder below a second root, on a file system of its own.
  struct Shm {
    // The process id in the name keeps test programs running side by side out of each other's
    // folder.
    std::string path = "/dev/shm/yelvo-check-" + std::to_string(::getpid());
    ~Shm() {
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } shm;
  std::filesystem::create_directories(shm.path + "/d");
  // This path is below the first root by its text, while its target lies on the second root's
  // place.
  std::filesystem::create_directory_symlink(shm.path + "/d", under.sub("lnk"));
  NsRoot r("namespace.mount.local.roots = " + under.path() + "," + shm.path + "\n");
  const auto& manager = r.root->getFileStoreManager();
  const YfsxStorePlace shmPlace = manager->placeOf("local://" + shm.path);
  // Places are told apart by key. With both roots on one file system, holding the second would
  // hold the first as well, and the cases below could not be distinguished.
  if (shmPlace.key == manager->placeOf("local://" + under.path()).key)
    GTEST_SKIP() << shm.path << " is on the test folder's file system";
  YfsxStoreGate::Options o;
  // Short, so that a held place is soon treated as not answering.
  o.hungAfter = std::chrono::milliseconds(200);
  auto gate = std::make_shared<YfsxStoreGate>(o);
  manager->setGate(gate);
  YfsxHeldPlace held(gate, shmPlace);
  ASSERT_TRUE(held.hold());

  // Records the path as found inside earlier, then runs a call on it. Returns the error code and
  // whether the work ran: (0, true) means the earlier finding was used or the check passed.
  const auto check = [&](const std::string& local) {
    manager->admittedPaths().admit(local);
    NsExchange x(r.root);
    auto call = x.call();
    YdoStringPtr path = YdoStrUtil::toPtr("local://" + local);
    EXPECT_TRUE(call->acceptPath(path));
    call->handle();
    EXPECT_TRUE(x.done.wait());
    return std::make_pair(x.cntl.ErrorCode(), call->handled.load());
  };
  // The path's own place is the held one, so the earlier finding stands and the work runs.
  EXPECT_EQ(check(shm.path + "/d/f"), std::make_pair(0, true));
  // Here the path's own place answers and the link's target does not. The earlier finding says
  // nothing about where the link leads now, so the call is refused.
  EXPECT_EQ(check(under.path() + "/lnk/f"), std::make_pair(13018, false));
  // Released before the stop, so the last case is refused for the stop and not for a held place.
  held.release();
  gate->stop();
  EXPECT_EQ(check(under.path() + "/in/f"), std::make_pair(13000, false));
}

// Two threads, one of them blocked: all six later calls have to be served by the other. A fixed
// share per thread would strand half of them.
TEST(NsCallExecutor, NoCallWaitsBehindABlockedOneWhileAThreadIsIdle) {
  auto executor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Test"), 2);
  executor->start();
  BlockingWork gate;
  auto blocked = detachedCall(gate.work(), executor);
  blocked->execute();
  gate.waitBlocking();
  // Each of these would have had every other turn on the blocked thread.
  std::vector<std::shared_ptr<NsTestCall>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(detachedCall(nullptr, executor));
    calls.back()->execute();
  }
  std::vector<bool> finished;
  // Results are gathered before the gate opens and asserted after. Opening first would let a
  // stranded call finish and hide the fault; asserting first could leave the blocked call waiting.
  for (auto& c : calls) finished.push_back(c->waitFinished(5000));
  gate.open();
  ASSERT_TRUE(blocked->waitFinished());
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(finished[i]) << "call " << i << " waited behind the blocked one";
    EXPECT_EQ(calls[i]->lastCode.load(), 0);
    // Compares the threads the work ran on; both are known by now, as both calls have finished.
    EXPECT_NE(calls[i]->handledOn, blocked->handledOn);
  }
  executor->stop();
}

// With a single thread the executor acts as a lock: no two calls overlap, and they run in the
// order of execute().
TEST(NsCallExecutor, OneThreadRunsCallsOneAfterAnotherInOrder) {
  auto executor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("LockHandler"), 1);
  executor->start();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;
  std::mutex orderMu;
  std::vector<std::shared_ptr<NsTestCall>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(detachedCall(
        [&, i](NsTestCall*, const YfsxNsHandleCtxPtr&) {
          // fetch_add returns the value before the addition, so anything but 0 means another call
          // is inside. The sleep after it widens the window in which an overlap would show.
          if (inside.fetch_add(1) != 0) overlapped = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          {
            // The order list has its own mutex, so that an overlap shows up as a failed
            // expectation and not as a data race on the vector.
            std::lock_guard<std::mutex> l(orderMu);
            order.push_back(i);
          }
          inside.fetch_sub(1);
        },
        executor));
  }
  for (auto& c : calls) c->execute();
  for (auto& c : calls) ASSERT_TRUE(c->waitFinished());
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  executor->stop();
}

TEST(NsCallExecutor, NoCallIsDroppedBeforeStartOrAfterStop) {
  auto executor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Test"), 2);
  auto early = detachedCall(nullptr, executor);
  early->execute();
  // A time-out of 0 means the answer is already there when execute() returns: a pool that is not
  // running refuses on the calling thread instead of queueing.
  ASSERT_TRUE(early->waitFinished(0));
  EXPECT_EQ(early->lastCode.load(), 13000);
  EXPECT_EQ(YdoStrUtil::toPrint(early->lastMessage), std::string("service is stopped"));
  EXPECT_FALSE(early->handled.load());

  executor->start();
  executor->stop();
  // After a start and a stop the refusal is the same as before the first start.
  auto late = detachedCall(nullptr, executor);
  late->execute();
  ASSERT_TRUE(late->waitFinished(0));
  EXPECT_EQ(late->lastCode.load(), 13000);
  EXPECT_FALSE(late->handled.load());
  // A null call is only logged.
  LogCapture log;
  executor->asyncHandle(nullptr);
  EXPECT_TRUE(log.contains("Call is nullptr")) << log.text();
  EXPECT_EQ(executor->pendingCalls(), 0u);
}

// The one thread is blocked with ten calls behind it when the stop arrives. The running call ends
// normally; the queued ones are answered with an error, exactly once, and their work never runs.
TEST(NsCallExecutor, StopAnswersTheQueuedCalls) {
  auto executor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Test"), 1);
  executor->start();
  BlockingWork gate;
  auto first = detachedCall(gate.work(), executor);
  first->execute();
  std::vector<std::shared_ptr<NsTestCall>> queued;
  for (int i = 0; i < 10; ++i) {
    queued.push_back(detachedCall(nullptr, executor));
    queued.back()->execute();
  }
  // The first call must have left the queue before it is counted, otherwise the count could be 11
  // instead of 10.
  gate.waitBlocking();
  EXPECT_EQ(executor->pendingCalls(), 10u);
  // Stopped through the base class, as a generic owner of executors would.
  YcomExecutorService* base = executor.get();
  // The stop runs on its own thread because the running call cannot end until this thread opens
  // the gate.
  std::thread stopper([&] { base->stop(); });
  while (!executor->isStopped()) std::this_thread::yield();
  // Opened only after the stop is visible. Earlier, the freed thread could have taken queued calls
  // and run them.
  gate.open();
  stopper.join();
  ASSERT_TRUE(first->waitFinished());
  EXPECT_EQ(first->lastCode.load(), 0);
  for (auto& c : queued) {
    // No waiting is allowed here: when stop() has returned, each queued call already has its
    // answer.
    ASSERT_TRUE(c->waitFinished(0));
    EXPECT_EQ(c->finishes.load(), 1);
    EXPECT_EQ(c->lastCode.load(), 13000);
    EXPECT_FALSE(c->handled.load());
  }
  EXPECT_EQ(executor->pendingCalls(), 0u);
}

// The number after `prefix` in the captured log, or -1.
int64_t loggedMicros(LogCapture& log, const std::string& prefix) {
  const std::string text = log.text();
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  // strtoll stops at the first character that is no digit, so whatever follows the number in the
  // log line does not matter.
  return std::strtoll(text.c_str() + at + prefix.size(), nullptr, 10);
}

TEST(NsCallBase, SlowWaitsAndWorkAreLoggedWithTheRequestName) {
  EXPECT_EQ(YfsxNsCallBase::kDefaultSlowCallMicros, 2000000);
  LogCapture log;
  auto executor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Test"), 1);
  executor->start();
  // With a 50 ms threshold: the first call works for 150 ms; the second
  // waits that long behind it.
  constexpr int64_t kThreshold = 50000;
  // The waiting and the working time are measured and logged separately; this call exceeds the
  // threshold in its work, the next one in the queue.
  auto slow = detachedCall(
      [](NsTestCall*, const YfsxNsHandleCtxPtr&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      },
      executor);
  slow->setRequestName("SlowRequest");
  slow->setSlowCallMicros(kThreshold);
  auto waiting = detachedCall(nullptr, executor);
  waiting->setRequestName("WaitingRequest");
  waiting->setSlowCallMicros(kThreshold);
  slow->execute();
  waiting->execute();
  ASSERT_TRUE(slow->waitFinished());
  ASSERT_TRUE(waiting->waitFinished());
  executor->stop();
  // The work sleeps for 150 ms, so 150000 microseconds is a lower bound.
  EXPECT_GE(loggedMicros(log, "doHandle() for SlowRequest is slow, costs "), 150000) << log.text();
  // Compared with the threshold and not with 150000, because this call is queued a little after
  // the first one began and so may wait slightly less than its full sleep.
  EXPECT_GT(loggedMicros(log, "WaitingRequest is in queue before handle() for "), kThreshold) << log.text();
  // The other halves stayed below 50 ms and must not be logged.
  EXPECT_FALSE(log.contains("SlowRequest is in queue")) << log.text();
  EXPECT_FALSE(log.contains("doHandle() for WaitingRequest")) << log.text();
}

TEST(NsCallExecutor, SystemManagerRunsCallsOnlyWhileItsPoolRuns) {
  NsRoot r;
  auto backend = openRocksBackend(r.dir.sub("meta"));
  ASSERT_TRUE(backend);
  auto manager = std::make_shared<YfsxNsSystemManager>(r.options, backend);
  // Has no executor of its own; it is handed to the manager, whose pool has to run it.
  auto early = detachedCall(nullptr, nullptr);
  manager->asyncHandle(early);
  // Read without waiting, because the refusal is given inside asyncHandle().
  EXPECT_EQ(early->lastCode.load(), 13000);

  ASSERT_TRUE(manager->init());
  manager->start();
  auto running = detachedCall(nullptr, nullptr);
  manager->asyncHandle(running);
  ASSERT_TRUE(running->waitFinished());
  EXPECT_TRUE(running->handled.load());
  EXPECT_EQ(running->lastCode.load(), 0);

  manager->stop();
  auto late = detachedCall(nullptr, nullptr);
  manager->asyncHandle(late);
  ASSERT_TRUE(late->waitFinished(0));
  EXPECT_EQ(late->lastCode.load(), 13000);
  EXPECT_FALSE(late->handled.load());
  // The manager uses the backend, so it is stopped first.
  backend->stop(std::make_shared<YdoMetaBackendHandleCtx>());
}

// Without an HA service the root with the default index admits the request. With one, the state
// decides: Standby refuses with 27002 except for the cache-destroy request, Init refuses the three
// methods tried, and Active admits.
TEST(NsRpcAdmission, RefusesByHaStateOrHostId) {
  NsRoot r;
  std::string msg;
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 3009, &msg), 0);

  auto ha = std::make_shared<NsTestHaService>(Standby);
  r.root->setHaService(ha);
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 3009, &msg), 27002);
  EXPECT_EQ(msg, "operation is not supported in state standby.");
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, yelvofsxrpc::nssCacheDestroyRequestId, &msg), 0);
  ha->set(Init);
  for (int32_t method : {3009, 1011, 1001}) {
    EXPECT_EQ(yfsxNsAdmitRequest(*r.root, method, &msg), 27001);
    EXPECT_EQ(msg, "server status is `init`, please wait for a while.");
  }
  ha->set(Active);
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 1011, &msg), 0);

  // No HA service is set here; the index alone makes this host count as a standby.
  NsRoot second("namespace.index = 2\n");
  EXPECT_EQ(yfsxNsAdmitRequest(*second.root, 3009, &msg), 27002);
  EXPECT_EQ(msg, "Backend is rocksdb, operation is not supported in state standby.");
}

// A standby names the leader's RPC address when it knows it; a member that
// hears from no majority of its group refuses everything with the lost
// quorum, except while it still starts (and the cache-destroy exception).
TEST(NsRpcAdmission, StandbyNamesTheLeaderAndNoQuorumIsItsOwnRefusal) {
  // The leader's address is appended to whichever refusal text applies, and that text differs
  // between receipt and handling.
  NsRoot r;
  auto ha = std::make_shared<NsTestHaService>(Standby);
  r.root->setHaService(ha);
  std::string msg;
  ha->setLeader("127.0.0.1:8112");
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 3009, &msg), 27002);
  EXPECT_EQ(msg, "operation is not supported in state standby.; leader is 127.0.0.1:8112");
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 3009, &msg, YfsxNsAdmission::kHandle), 27002);
  EXPECT_EQ(msg,
            "NamespaceService is under standby status, this operation is not support.; leader is "
            "127.0.0.1:8112");

  ha->setQuorum(false);
  // The lost quorum outranks the role: even an Active member answers 27003, at receipt and at
  // handling alike.
  for (HaServiceStatus state : {Standby, Active}) {
    ha->set(state);
    for (auto when : {YfsxNsAdmission::kReceipt, YfsxNsAdmission::kHandle}) {
      EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 3012, &msg, when), 27003) << state;
      // rfind with position 0 tests for a prefix, leaving the rest of the message open.
      EXPECT_EQ(msg.rfind("no quorum: ", 0), 0u) << msg;
    }
  }
  ha->set(Standby);
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, yelvofsxrpc::nssCacheDestroyRequestId, &msg), 0);
  // The quorum is still lost here, yet Init is reported, so the starting state is tested before
  // the quorum.
  ha->set(Init);
  EXPECT_EQ(yfsxNsAdmitRequest(*r.root, 3012, &msg), 27001);
}

TEST(NsRpcAdmission, WhenHandledOnlyTheHaStateCounts) {
  constexpr auto kHandle = YfsxNsAdmission::kHandle;
  NsRoot second("namespace.index = 2\n");
  std::string msg;
  // The same index is refused with 27002 at receipt; at handling it plays no part, and with no HA
  // service set nothing else can refuse.
  EXPECT_EQ(yfsxNsAdmitRequest(*second.root, 3009, &msg, kHandle), 0);
  auto ha = std::make_shared<NsTestHaService>(Standby);
  second.root->setHaService(ha);
  // No exception for cache-destroy once the call is being handled.
  EXPECT_EQ(yfsxNsAdmitRequest(*second.root, yelvofsxrpc::nssCacheDestroyRequestId, &msg, kHandle),
            27002);
  EXPECT_EQ(msg, "NamespaceService is under standby status, this operation is not support.");
  ha->set(Init);
  EXPECT_EQ(yfsxNsAdmitRequest(*second.root, 3009, &msg, kHandle), 27001);
  EXPECT_EQ(msg, "NamespaceService is under init progress, please wait for a while.");
  ha->set(Active);
  EXPECT_EQ(yfsxNsAdmitRequest(*second.root, 3009, &msg, kHandle), 0);
}

TEST(NsRpcOptions, WorkerThreadsOnlyFromTheAllowedRange) {
  // Both ends of the range are tried from either side: 3 and 1000 are taken over, while 2, 1001
  // and a negative number leave num_threads at -1.
  struct Case {
    const char* value;
    int threads;
  } cases[] = {{"2", -1}, {"3", 3}, {"1000", 1000}, {"1001", -1}, {"-1", -1}};
  for (const Case& c : cases) {
    NsRoot r(std::string("namespace.rpc.bthread.concurrency = ") + c.value + "\n");
    yrpc::ServerOptions o = yfsxNsRpcServerOptions(*r.options);
    EXPECT_EQ(o.num_threads, c.threads) << c.value;
    // These two are fixed and do not depend on the thread setting.
    EXPECT_EQ(o.idle_timeout_sec, -1);
    EXPECT_EQ(o.max_concurrency, 0);
  }
}

TEST(NsRpcOptions, PoolAndBodySettingsGoToTheServerNotTheFlags) {
  NsRoot r(
      "namespace.rpc.use-pthread = 1\nnamespace.rpc.backup.threads = 7\n"
      "namespace.rpc.max-pending-request = 9\nnamespace.rpc.body.size = 1048576\n"
      "namespace.rpc.request.read.timeout.millisecond = 500\nnamespace.rpc.max.connections = 3\n");
  yrpc::ServerOptions o = yfsxNsRpcServerOptions(*r.options);
  // The field is optional, so comparing with a filled optional also proves that it was set and not
  // left to a default.
  EXPECT_EQ(o.usercode_in_pthread, std::optional<bool>(true));
  EXPECT_EQ(o.usercode_backup_threads, 7);
  EXPECT_EQ(o.max_pending_in_each_backup_thread, 9);
  EXPECT_EQ(o.max_body_size, 1048576u);
  EXPECT_EQ(o.request_read_timeout_ms, 500);
  EXPECT_EQ(o.max_connections, 3);
  // With none of the keys given, the read time-out and the connection limit still have finite
  // values.
  NsRoot defaults;
  o = yfsxNsRpcServerOptions(*defaults.options);
  EXPECT_EQ(o.request_read_timeout_ms, 60000);
  EXPECT_EQ(o.max_connections, 10000);
}

}  // namespace
