// The blocklet service over a real cache store in temp directories: its
// pools, the dynamic-cache limit, and the clients' sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/test_partition_ids.h"
#include "common/log_capture.h"
#include "common/test_wait.h"
#include "storage/blocklet_service.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_options.h"
#include "storage/sts_test_util.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Where a test call's answer lands.
class RecordingTarget : public YfsxStsReplyTarget {
 public:
  void onResult(int32_t code, const YdoStringPtr& bytes) override {
    std::lock_guard<std::mutex> l(mu);
    codes.push_back(code);
    texts.push_back(YdoStrUtil::toStrAllowingEmtpy(bytes));
  }
  std::mutex mu;
  std::vector<int32_t> codes;
  std::vector<std::string> texts;
};

// A gate that holds calls in handle() until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  int entered = 0;
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    ++entered;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [this] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return entered >= n; });
  }
};

class TestCall : public YfsxStsCallBase {
 public:
  TestCall(std::shared_ptr<YfsxStsCallContext> ctx, Gate* gate) : YfsxStsCallBase(std::move(ctx)), gate_(gate) {}
  void execute() override {}
  void handle() override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    thread = name;
    if (gate_) gate_->wait();
    handled = true;
  }
  std::atomic<bool> handled{false};
  std::string thread;

 private:
  Gate* gate_;
};

// A session of the client at |peer| under call id |id|.
YfsxStsSessionKey key(uint64_t id, const std::string& peer = "127.0.0.1:40001") {
  return YfsxStsSessionKey{peer, id};
}

class BlockletServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<YfsxStsBlockletService> make(std::map<std::string, std::string> extra = {},
                                              std::map<std::string, std::string> common = {}) {
    auto conf = minimalStorageConf(dir_);
    conf["storage.data-dirs.capacities"] = "2g,2g";
    conf["storage.handler.threads"] = "2";
    conf["storage.dynamic.cache.threads"] = "1";
    for (const auto& [k, v] : extra) conf[k] = v;
    bool ok = false;
    options_ = loadStsOptions(dir_, conf, {}, &ok, common);
    EXPECT_TRUE(ok) << options_->error;
    auto service = std::make_shared<YfsxStsBlockletService>(nullptr, options_, nullptr);
    // The namespace service's answer: ids 21..51.
    service->setPartitionIdRequester([this](int32_t count) {
      requestedIds_.push_back(count);
      return partitionIdReply(21, 51);
    });
    return service;
  }

  std::shared_ptr<TestCall> call(Gate* gate = nullptr) {
    auto ctx = std::make_shared<YfsxStsCallContext>();
    ctx->serverCall = &target_;
    return std::make_shared<TestCall>(ctx, gate);
  }

  size_t tempFiles() {
    size_t n = 0;
    for (const char* d : {"d1", "d2"}) {
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(dir_.sub(d) + "/tmp", ec);
           !ec && it != std::filesystem::directory_iterator(); ++it) {
        ++n;
      }
    }
    return n;
  }

  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  RecordingTarget target_;
  std::vector<int32_t> requestedIds_;
};

TEST_F(BlockletServiceTest, WaitingPartitionsAskForIdsOnce) {
  auto service = make();
  // Partitions waiting for ids ask once, for all of them; a restart asks
  // for none.
  ASSERT_EQ(service->init(), 0);
  service->start();
  EXPECT_EQ(requestedIds_, std::vector<int32_t>{2});
  service->stop();
  service.reset();
  requestedIds_.clear();
  auto again = make();
  ASSERT_EQ(again->init(), 0);
  again->start();
  EXPECT_TRUE(requestedIds_.empty());
  again->stop();
}

TEST_F(BlockletServiceTest, DispatchesRunOnTheirPoolsAndStoppedPoolsAnswer) {
  auto service = make();
  // Before start no pool runs: the call is answered, not lost.
  auto early = call();
  service->handleCall(early);
  ASSERT_EQ(target_.codes.size(), 1u);
  EXPECT_EQ(target_.codes[0], YfsxStsErrorCode::kFailed);
  EXPECT_EQ(target_.texts[0], YfsxStsBlockletService::kStoppedMessage);

  ASSERT_EQ(service->init(), 0);
  service->start();
  std::vector<std::shared_ptr<TestCall>> calls;
  for (auto dispatch : {&YfsxStsBlockletService::handleCall, &YfsxStsBlockletService::handleTransferCall,
                        &YfsxStsBlockletService::handleSimpleCmdlet, &YfsxStsBlockletService::deleteLocalBlocklet,
                        &YfsxStsBlockletService::handleAsyncTask}) {
    calls.push_back(call());
    (service.get()->*dispatch)(calls.back());
  }
  for (auto& c : calls) {
    for (int i = 0; i < 2000 && !c->handled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(c->handled);
    EXPECT_EQ(c->thread.rfind("StsCallHandler", 0), 0u) << c->thread;
  }

  // No tracking pool by default: answered 13005 on the calling thread.
  auto tracking = call();
  service->handleTrackingTask(tracking);
  EXPECT_FALSE(tracking->handled);
  EXPECT_EQ(target_.codes.back(), YfsxStsErrorCode::kFailed);
  EXPECT_EQ(target_.texts.back(), "Tracking task pool not initialized.");

  // Calls queued behind a busy local-delete thread are answered at stop.
  Gate gate;
  gate.open = false;
  auto busy = call(&gate);
  service->deleteLocalBlocklet(busy);
  ASSERT_TRUE(gate.waitEntered(1));
  auto queued = call();
  service->deleteLocalBlocklet(queued);
  const size_t before = target_.codes.size();
  std::thread stopper([&] { service->stop(); });
  // Once the local-delete pool has begun to stop it answers a new call at
  // once; the pool stays in place until its busy call ends. Probes posted
  // before that queue up behind the busy call as well.
  RecordingTarget probed;
  std::vector<std::shared_ptr<TestCall>> probes;
  EXPECT_TRUE(waitFor(
      [&] {
        auto ctx = std::make_shared<YfsxStsCallContext>();
        ctx->serverCall = &probed;
        probes.push_back(std::make_shared<TestCall>(ctx, nullptr));
        service->deleteLocalBlocklet(probes.back());
        std::lock_guard<std::mutex> l(probed.mu);
        return !probed.codes.empty();
      },
      20000, 1));
  gate.release();
  stopper.join();
  EXPECT_TRUE(busy->handled);
  EXPECT_FALSE(queued->handled);
  for (const auto& p : probes) EXPECT_FALSE(p->handled);
  EXPECT_EQ(probed.codes,
            std::vector<int32_t>(probes.size(), static_cast<int32_t>(YfsxStsErrorCode::kFailed)));
  ASSERT_EQ(target_.codes.size(), before + 1);
  EXPECT_EQ(target_.codes.back(), YfsxStsErrorCode::kFailed);
  service->stop();
  service->destroy();
  EXPECT_EQ(service->getCacheStore(), nullptr);
}

TEST_F(BlockletServiceTest, TrackingPoolRunsWhenConfigured) {
  auto service = make({}, {{"yelvofsx.p2p.tracker.thread.number", "1"}});
  ASSERT_EQ(service->init(), 0);
  service->start();
  auto c = call();
  service->handleTrackingTask(c);
  for (int i = 0; i < 2000 && !c->handled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(c->handled);
  service->stop();
}

TEST_F(BlockletServiceTest, DynamicCacheDropsOnlyAboveTheMaximum) {
  auto service = make({{"storage.dynamic.cache.max.count", "2"}});
  ASSERT_EQ(service->init(), 0);
  service->start();
  Gate gate;
  gate.open = false;
  auto first = call(&gate);
  service->handleDynamicCache(first);
  ASSERT_TRUE(gate.waitEntered(1));
  // Waiting: 0, 1, 2 -> each accepted; with 3 waiting the next is dropped.
  std::vector<std::shared_ptr<TestCall>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(call(&gate));
    service->handleDynamicCache(waiting.back());
  }
  EXPECT_EQ(service->getDroppedDynamicCacheCount(), 0);
  LogCapture logs;
  auto dropped = call(&gate);
  service->handleDynamicCache(dropped);
  EXPECT_EQ(service->getDroppedDynamicCacheCount(), 1);
  EXPECT_TRUE(logs.contains("Total async cache task number 3 exceeds max number, will ignore this task"));
  gate.release();
  ASSERT_TRUE(gate.waitEntered(4));
  service->stop();
  EXPECT_FALSE(dropped->handled);
  // The dynamic-cache calls answer from execute; the pool never does.
  EXPECT_TRUE(target_.codes.empty());
}

TEST_F(BlockletServiceTest, SessionsAreSharedPerCallIdAndRemovedOnce) {
  auto service = make();
  ASSERT_EQ(service->init(), 0);
  service->start();
  LogCapture logs;
  auto r1 = service->getLocalInputStream(key(5));
  auto r2 = service->getLocalInputStream(key(5));
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(logs.count("Create a new local input stream for call id 5"), 1u);
  auto w = service->getBlockletOutputStream(key(5));
  EXPECT_NE(w, nullptr);
  service->statusReport();
  EXPECT_TRUE(logs.contains("Sessions status report: ReadingSessions = 1; WritingSessions = 1"));
  EXPECT_EQ(service->removeLocalInputStream(key(5)), r1);
  EXPECT_EQ(service->removeLocalInputStream(key(5)), nullptr);
  EXPECT_EQ(logs.count("Close and remove local input stream for call id 5"), 1u);
  EXPECT_NE(service->getLocalInputStream(key(5)), r1);
  EXPECT_EQ(logs.count("Create a new local input stream for call id 5"), 2u);
  EXPECT_EQ(service->removeBlockletOutputStream(key(6)), nullptr);
  r1.reset();
  r2.reset();
  w.reset();
  service->stop();
}

// The call id is the client's choice (0 unless it sets one): clients on
// other connections that choose the same one get sessions of their own.
TEST_F(BlockletServiceTest, SameCallIdOnTwoConnectionsNamesTwoSessions) {
  auto service = make();
  ASSERT_EQ(service->init(), 0);
  service->start();
  auto a = service->getLocalInputStream(key(0, "127.0.0.1:40001"));
  auto b = service->getLocalInputStream(key(0, "127.0.0.1:40002"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(service->getLocalInputStream(key(0, "127.0.0.1:40001")), a);
  EXPECT_NE(service->getBlockletOutputStream(key(0, "127.0.0.1:40001")),
            service->getBlockletOutputStream(key(0, "127.0.0.1:40002")));
  // One client's close leaves the other's session.
  EXPECT_EQ(service->removeLocalInputStream(key(0, "127.0.0.1:40002")), b);
  EXPECT_EQ(service->readingSessionCount(), 1u);
  EXPECT_EQ(service->getLocalInputStream(key(0, "127.0.0.1:40001")), a);
  service->stop();
}

// At most storage.transfer.session.max.count sessions of each kind: a new
// one past it is refused (logged) while the open ones keep working; a
// close or an expiry makes room again.
TEST_F(BlockletServiceTest, SessionsAreCappedPerKindAndFreedWhenTheyEnd) {
  auto service = make({{"storage.transfer.session.max.count", "2"}});
  ASSERT_EQ(service->init(), 0);
  service->start();
  std::atomic<int64_t> now{1000000};
  service->setSessionClock([&now] { return now.load(); });
  auto r1 = service->getLocalInputStream(key(1));
  auto r2 = service->getLocalInputStream(key(2, "127.0.0.1:40002"));
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  LogCapture logs;
  EXPECT_EQ(service->getLocalInputStream(key(3)), nullptr);
  EXPECT_TRUE(logs.contains("Refused a new reading session for call id 3 from 127.0.0.1:40001: 2 are open"))
      << logs.text();
  EXPECT_EQ(service->getLocalInputStream(key(1)), r1);
  // Writers are counted apart from readers.
  EXPECT_NE(service->getBlockletOutputStream(key(3)), nullptr);
  EXPECT_NE(service->getBlockletOutputStream(key(4)), nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(5)), nullptr);
  EXPECT_EQ(service->readingSessionCount(), 2u);
  EXPECT_EQ(service->writingSessionCount(), 2u);

  // A close makes room for one.
  EXPECT_EQ(service->removeLocalInputStream(key(1)), r1);
  EXPECT_EQ(service->removeLocalInputStream(key(1)), nullptr);
  auto r3 = service->getLocalInputStream(key(3));
  EXPECT_NE(r3, nullptr);
  EXPECT_EQ(service->getLocalInputStream(key(4)), nullptr);
  // Expiry makes room for all of them.
  now += YfsxStsBlockletService::kSessionTimeoutSeconds + 1;
  service->scanExpiredSessions();
  EXPECT_EQ(service->readingSessionCount(), 0u);
  EXPECT_EQ(service->writingSessionCount(), 0u);
  EXPECT_NE(service->getLocalInputStream(key(4)), nullptr);
  EXPECT_NE(service->getLocalInputStream(key(5)), nullptr);
  EXPECT_NE(service->getBlockletOutputStream(key(5)), nullptr);
  EXPECT_NE(service->getBlockletOutputStream(key(6)), nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(7)), nullptr);
  service->stop();
}

// One connection holds at most storage.transfer.session.max.count.per.connection
// sessions of each kind: one more is refused with the message naming that
// setting while other connections (and calls not over RPC) open theirs; a
// close, an expiry or the connection's end gives its room back.
TEST_F(BlockletServiceTest, OneConnectionHoldsAtMostItsShareOfSessions) {
  auto service = make({{"storage.transfer.session.max.count", "5"},
                       {"storage.transfer.session.max.count.per.connection", "2"}});
  ASSERT_EQ(service->init(), 0);
  service->start();
  std::atomic<int64_t> now{1000000};
  service->setSessionClock([&now] { return now.load(); });
  const std::string a = "127.0.0.1:40001";
  const std::string b = "127.0.0.1:40002";
  const char* why = nullptr;
  auto r1 = service->getLocalInputStream(key(1, a));
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(service->getLocalInputStream(key(2, a)), nullptr);
  LogCapture logs;
  EXPECT_EQ(service->getLocalInputStream(key(3, a), &why), nullptr);
  EXPECT_STREQ(why, YfsxStsBlockletService::kTooManyConnectionReadersMessage);
  EXPECT_TRUE(logs.contains(
      "Refused a new reading session for call id 3 from 127.0.0.1:40001: 2 are open on "
      "its connection"))
      << logs.text();
  EXPECT_EQ(service->getLocalInputStream(key(1, a)), r1);
  EXPECT_NE(service->getLocalInputStream(key(1, b)), nullptr);
  EXPECT_NE(service->getLocalInputStream(key(2, b)), nullptr);
  EXPECT_NE(service->getLocalInputStream(key(1, "")), nullptr);
  // The whole maximum still holds, and is the one named.
  EXPECT_EQ(service->getLocalInputStream(key(2, ""), &why), nullptr);
  EXPECT_STREQ(why, YfsxStsBlockletService::kTooManyReadersMessage);
  // Writers have a share of their own.
  ASSERT_NE(service->getBlockletOutputStream(key(1, a)), nullptr);
  ASSERT_NE(service->getBlockletOutputStream(key(2, a)), nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(3, a), &why), nullptr);
  EXPECT_STREQ(why, YfsxStsBlockletService::kTooManyConnectionWritersMessage);
  EXPECT_NE(service->getBlockletOutputStream(key(3, b)), nullptr);

  // A close gives the connection one back, and only one.
  EXPECT_EQ(service->removeLocalInputStream(key(1, a)), r1);
  EXPECT_NE(service->getLocalInputStream(key(3, a)), nullptr);
  EXPECT_EQ(service->getLocalInputStream(key(4, a)), nullptr);
  // So does the connection's end.
  EXPECT_EQ(service->dropSessionsOf(a), 4);
  EXPECT_NE(service->getBlockletOutputStream(key(4, a)), nullptr);
  EXPECT_NE(service->getBlockletOutputStream(key(5, a)), nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(6, a)), nullptr);
  // And an expiry.
  now += YfsxStsBlockletService::kSessionTimeoutSeconds + 1;
  service->scanExpiredSessions();
  EXPECT_EQ(service->writingSessionCount(), 0u);
  EXPECT_NE(service->getBlockletOutputStream(key(6, a)), nullptr);
  EXPECT_NE(service->getBlockletOutputStream(key(7, a)), nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(8, a)), nullptr);
  service->stop();
}

// A closed connection's sessions go, of both kinds and every call id, and
// only those: other ports of the same host and calls that did not come over
// RPC ("") keep theirs. A holder still using a dropped stream keeps it.
TEST_F(BlockletServiceTest, DroppingAConnectionsSessionsLeavesTheOthersAndFreesItsSlots) {
  auto service = make({{"storage.transfer.session.max.count", "3"}});
  ASSERT_EQ(service->init(), 0);
  service->start();
  const std::string gone = "127.0.0.1:40001";
  auto held = service->getBlockletOutputStream(key(1, gone));
  ASSERT_NE(held, nullptr);
  ASSERT_NE(service->getBlockletOutputStream(key(2, gone)), nullptr);
  ASSERT_NE(service->getLocalInputStream(key(1, gone)), nullptr);
  auto other = service->getBlockletOutputStream(key(1, "127.0.0.1:4000"));
  auto local = service->getLocalInputStream(key(1, ""));
  ASSERT_NE(other, nullptr);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(3)), nullptr);

  EXPECT_EQ(service->dropSessionsOf(""), 0);
  EXPECT_EQ(service->dropSessionsOf("127.0.0.1:400"), 0);
  EXPECT_EQ(service->dropSessionsOf(gone), 3);
  EXPECT_EQ(service->dropSessionsOf(gone), 0);
  EXPECT_EQ(service->writingSessionCount(), 1u);
  EXPECT_EQ(service->readingSessionCount(), 1u);
  EXPECT_EQ(service->getBlockletOutputStream(key(1, "127.0.0.1:4000")), other);
  EXPECT_EQ(service->getLocalInputStream(key(1, "")), local);
  EXPECT_EQ(service->removeBlockletOutputStream(key(1, gone)), nullptr);
  // Two writing slots are free again; the same key names a new session.
  auto fresh = service->getBlockletOutputStream(key(1, gone));
  EXPECT_NE(fresh, nullptr);
  EXPECT_NE(fresh, held);
  EXPECT_NE(service->getBlockletOutputStream(key(5, gone)), nullptr);
  EXPECT_EQ(service->getBlockletOutputStream(key(6, gone)), nullptr);
  held.reset();
  service->stop();
}

TEST_F(BlockletServiceTest, DoneResultsDrainInOrderAndAnEmptyDrainEncodes) {
  auto service = make();
  auto empty = service->getDoneAsyncTasks();
  ASSERT_NE(empty, nullptr);
  auto decoded = YfsxCmdletResultListProto::fromData(empty->encode());
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(!decoded->getResults() || decoded->getResults()->empty());
  for (const char* p : {"a", "b", "c"}) {
    auto r = std::make_shared<YfsxCmdletResultProto>();
    r->setNodeAddress(YdoStrUtil::toPtr(p));
    service->DoneAsyncTask(r);
  }
  auto list = service->getDoneAsyncTasks();
  ASSERT_EQ(list->getResults()->size(), 3u);
  EXPECT_EQ(*(*list->getResults())[0]->getNodeAddress(), "a");
  EXPECT_EQ(*(*list->getResults())[2]->getNodeAddress(), "c");
  EXPECT_TRUE(service->getDoneAsyncTasks()->getResults()->empty());
}

TEST_F(BlockletServiceTest, ExpiredWriterIsAbortedWhenItsLastHolderLetsGo) {
  auto service = make();
  ASSERT_EQ(service->init(), 0);
  service->start();
  std::atomic<int64_t> now{1000000};
  service->setSessionClock([&now] { return now.load(); });

  std::string bytes(1 << 20, 'x');
  auto piece = std::make_shared<YcsBlockletWriteContext>();
  piece->blockletId = YdoStrUtil::toPtr("f1-0");
  piece->buffer = bytes.data();
  piece->length = static_cast<int64_t>(bytes.size());
  piece->endOfBlocklet = false;
  {
    auto writer = service->getBlockletOutputStream(key(9));
    auto ctx = std::make_shared<YcomHandleCtx>();
    std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
    ASSERT_EQ(writer->writeBlocklet(ctx, piece, locations), 0) << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
  (void)service->getLocalInputStream(key(10));
  EXPECT_EQ(tempFiles(), 1u);

  // The writer idle exactly its timeout: kept, and the reader too.
  now += YfsxStsOptions::kDefaultWriteSessionTimeoutSeconds;
  service->scanExpiredSessions();
  EXPECT_EQ(service->writingSessionCount(), 1u);
  EXPECT_EQ(service->readingSessionCount(), 1u);

  // A call still holding the writer finishes with it.
  auto held = service->getBlockletOutputStream(key(9));
  now += 1801;
  LogCapture logs;
  service->scanExpiredSessions();
  EXPECT_TRUE(logs.contains("Remove 1 expired entries from local output streams"));
  EXPECT_TRUE(logs.contains("Remove 1 expired entries from local input streams"));
  EXPECT_EQ(service->writingSessionCount(), 0u);
  EXPECT_EQ(service->readingSessionCount(), 0u);
  EXPECT_EQ(tempFiles(), 1u);
  held.reset();
  EXPECT_EQ(tempFiles(), 0u);
  // The next request under that call id starts a new session.
  EXPECT_NE(service->getBlockletOutputStream(key(9)), nullptr);
  service->stop();
}

}  // namespace
