// A place of the under-storage whose calls take long costs the others
// nothing. The task scan waits for it without the job records: cache,
// uncache and rename calls and heartbeats go on while its walk waits, and
// what it read is used only while the task list still stands. A job whose
// walk waited its slice in a scan lets the next jobs have their turn and goes
// on from there at its own next turn; a step still under way then goes on
// beside the scan. Two local roots on two file systems (a temp directory
// and one in /dev/shm); a host where both are one file system skips.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_wait.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/rpc/rpc_service.h"
#include "task_calls_util.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"

namespace {

namespace raw = yrpc::test::raw;

void writeFile(const std::string& path, size_t bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << std::string(bytes, 'a');
}

class TaskScanSlowPlaceTest : public ::testing::Test {
 protected:
  static YfsxNsTaskService::Settings clockAt(std::atomic<int64_t>* ms) {
    YfsxNsTaskService::Settings settings;
    settings.tracker.waitClockMs = [ms] { return ms->load(); };
    return settings;
  }

  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    manager_ = std::make_shared<YfsxFileStoreManager>("server");
    // One call at a time per place, none given up while the test holds one.
    YfsxStoreGate::Options bounds;
    bounds.hungAfter = std::chrono::minutes(10);
    bounds.callsPerPlace = 1;
    manager_->setGate(std::make_shared<YfsxStoreGate>(bounds));
    env_.filelets().root()->setFileStoreManager(manager_);
    slowPlace_ = manager_->placeOf(uri(slow_, ""));
    if (slowPlace_.key == manager_->placeOf(uri(ok_, "")).key) {
      GTEST_SKIP() << "/dev/shm and " << ok_.path() << " are one file system here";
    }
    env_.filelets().svc().start();
    node_ = env_.addNode("ha");
    rpc_ = std::make_unique<YfsxNsRpcService>(env_.filelets().root(), TS("127.0.0.1:0"));
    ASSERT_TRUE(rpc_->start());
    const std::string addr = rpc_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override {
    release();
    if (held_.valid()) held_.wait();
    if (scan_.valid()) scan_.wait();
    if (rpc_) rpc_->stop();
  }

  static std::string uri(const ScopedTempDir& root, const std::string& rel) {
    return "local://" + root.path() + (rel.empty() ? "" : "/" + rel);
  }
  void store(const std::string& path) {
    YfsxNsHandleCtx ctx;
    env_.svc().storeTask(ctx, TS(path), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk()) << path << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  YfsxStoreGate& gate() { return *manager_->gate(); }

  // The slow place's one call does not return until release(): the next
  // call there waits behind it.
  void hold() {
    YfsxStoreGate::Call call;
    call.place = slowPlace_;
    call.what = "A held call";
    call.work = [released = released_] { released.wait(); };
    held_ = std::async(std::launch::async, [this, call = std::move(call)]() mutable {
      YcomHandleCtx ctx;
      (void)gate().run(ctx, std::move(call));
    });
    ASSERT_TRUE(waitFor([&] { return gate().counts().running == 1; }));
  }
  void release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }
  // A task scan on a thread of its own, as the housekeeping timer runs it;
  // true once it waits in the slow place's queue.
  bool scanWaitingOnTheSlowPlace() {
    scanLater();
    return waitFor([&] { return gate().counts().queued == 1; });
  }
  void scanLater() {
    scan_ = std::async(std::launch::async,
                       [this] { env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>()); });
  }
  bool scanEnds() {
    return waitFor(
        [&] { return scan_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }

  std::future<raw::Reply> callLater(int method, std::string record) {
    return std::async(std::launch::async, [this, method, record = std::move(record)] {
      raw::Socket s(port_);
      EXPECT_TRUE(s.connected());
      return filelet_rpc::sendCall(s, ++callId_, method, record);
    });
  }
  // The paths of the cache commands a heartbeat gets now.
  std::set<std::string> handedOut() {
    auto commands = env_.svc().handOutTasks(TS(node_), replyId_, {}, replyId_);
    std::set<std::string> paths;
    for (const auto& c : commands ? *commands : YfsxNsCommandQueues::CommandList()) {
      YfsxCacheCmdlet cache;
      if (cache.decode(c)) paths.insert(YdoStrUtil::toPrint(cache.getFullPath()));
    }
    return paths;
  }

  ScopedTempDir ok_;
  ScopedTempDir slow_{"/dev/shm"};
  std::atomic<int64_t> nowMs_{0};
  TaskServiceEnv env_{"namespace.mount.local.roots = " + slow_.path() + "," + ok_.path() + "\n",
                      "once", clockAt(&nowMs_)};
  std::shared_ptr<YfsxFileStoreManager> manager_;
  YfsxStorePlace slowPlace_;
  std::unique_ptr<YfsxNsRpcService> rpc_;
  int port_ = 0;
  std::atomic<uint64_t> callId_{0};
  std::string node_;
  // The last reply a heartbeat took in.
  int64_t replyId_ = 0;
  std::promise<void> release_;
  std::shared_future<void> released_{release_.get_future().share()};
  std::atomic<bool> releasedOnce_{false};
  std::future<void> held_;
  std::future<void> scan_;
};

// While the scan's walk of a job waits for its place's listing, a cache job
// (3012), an uncache (3013) and a rename (3003) on the other place are
// answered, and a heartbeat gets the commands queued before; once the
// listing returns, the walk goes on with it.
TEST_F(TaskScanSlowPlaceTest, CallsAndHeartbeatsGoOnWhileTheWalkWaits) {
  writeFile(slow_.sub("job/f"), 100);
  for (const char* rel : {"queued/x", "g", "h", "k"}) writeFile(ok_.sub(rel), 100);
  store(uri(ok_, "queued"));
  env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  // Not handed out yet: the heartbeat below takes it.
  store(uri(slow_, "job"));
  for (const char* rel : {"g", "h", "k"}) ASSERT_TRUE(env_.status(uri(ok_, rel))) << rel;

  ASSERT_NO_FATAL_FAILURE(hold());
  ASSERT_TRUE(scanWaitingOnTheSlowPlace());
  auto cached = callLater(3012, cacheRecord(uri(ok_, "g").c_str()));
  auto uncached = callLater(3013, uncacheRecord(uri(ok_, "h")));
  auto renamed =
      callLater(3003, filelet_rpc::renameRecord(uri(ok_, "k").c_str(), uri(ok_, "k2").c_str()));
  const auto answered = [](auto& reply) {
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  EXPECT_TRUE(waitFor([&] { return answered(cached) && answered(uncached) && answered(renamed); }));
  EXPECT_EQ(handedOut(), std::set<std::string>{uri(ok_, "queued/x")});
  EXPECT_EQ(gate().counts().queued, 1) << "the walk no longer waits: the test shows nothing";
  release();
  scan_.get();
  for (auto* reply : {&cached, &uncached, &renamed}) {
    const raw::Reply r = reply->get();
    EXPECT_EQ(r.error_code, 0) << r.error_text;
  }
  EXPECT_TRUE(env_.status(uri(ok_, "k2")));
  // The walk went on with what the listing read, in that scan or, once the
  // scan stopped waiting for it, in the one its end asked for.
  std::set<std::string> slow = handedOut();
  if (slow.empty() && waitFor([&] { return env_.svc().takeTaskScanRequest(); })) {
    env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
    slow = handedOut();
  }
  EXPECT_EQ(slow, std::set<std::string>{uri(slow_, "job/f")});
}

// A scan whose walk of a job at the slow place waited its slice goes on to
// the next job before it lists more there (and asks for the next scan); the
// job's walk goes on from where it stopped at its next turn.
TEST_F(TaskScanSlowPlaceTest, AWalkThatWaitedItsSliceLetsTheNextJobsGoFirst) {
  writeFile(slow_.sub("tree/a/f"), 100);
  writeFile(slow_.sub("tree/b/f"), 100);
  writeFile(ok_.sub("other/f"), 100);
  store(uri(slow_, "tree"));
  store(uri(ok_, "other"));
  (void)env_.svc().takeTaskScanRequest();
  ASSERT_NO_FATAL_FAILURE(hold());
  ASSERT_TRUE(scanWaitingOnTheSlowPlace());
  nowMs_ += YfsxNsTaskTracker::kWalkSliceMs;
  release();
  scan_.get();
  EXPECT_TRUE(env_.svc().takeTaskScanRequest());
  EXPECT_EQ(handedOut(), std::set<std::string>{uri(ok_, "other/f")});

  std::set<std::string> slow;
  for (int scan = 0; scan < 4 && slow.size() < 2; ++scan) {
    env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
    for (const auto& path : handedOut()) slow.insert(path);
  }
  EXPECT_EQ(slow, (std::set<std::string>{uri(slow_, "tree/a/f"), uri(slow_, "tree/b/f")}));
}

// A step of a job's walk that waits on its place past the slice goes on
// beside the scan: the scan ends, the other job's files handed out, while
// the step still waits; a scan meanwhile neither waits for it nor begins
// another step of that job. Once the step ends it asks for a scan, which
// goes on with what it read. The step: the listing of the job's folder, or
// (the folder listed before) another look at an empty file in it.
TEST_F(TaskScanSlowPlaceTest, AStepThatWaitsPastItsSliceGoesOnBesideTheScan) {
  struct Case {
    const char* step;
    bool listedBefore;
  };
  for (const Case c : {Case{"a listing", false}, Case{"another look", true}}) {
    SCOPED_TRACE(c.step);
    const std::string dir = c.listedBefore ? "looked" : "listed";
    writeFile(slow_.sub(dir + "/e"), 0);
    writeFile(slow_.sub(dir + "/f"), 100);
    writeFile(ok_.sub(dir + "/other/f"), 100);
    if (c.listedBefore) {
      YfsxNsHandleCtx ctx;
      YfsxInodeInfoListPtr children;
      env_.filelets().svc().listStatus(ctx, TS(uri(slow_, dir)), false, children, false);
      ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    }
    store(uri(slow_, dir));
    store(uri(ok_, dir + "/other"));
    (void)env_.svc().takeTaskScanRequest();
    ASSERT_NO_FATAL_FAILURE(hold());

    scanLater();
    ASSERT_TRUE(scanEnds()) << "the scan waits on the slow place";
    scan_.get();
    EXPECT_EQ(gate().counts().queued, 1) << "the step no longer waits: the test shows nothing";
    EXPECT_EQ(handedOut(), std::set<std::string>{uri(ok_, dir + "/other/f")});
    EXPECT_FALSE(env_.svc().takeTaskScanRequest());
    scanLater();
    ASSERT_TRUE(scanEnds()) << "a scan waits on the step under way";
    scan_.get();
    EXPECT_EQ(gate().counts().queued, 1);

    release();
    held_.get();
    EXPECT_TRUE(waitFor([&] { return env_.svc().takeTaskScanRequest(); }));
    env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
    EXPECT_EQ(handedOut(), std::set<std::string>{uri(slow_, dir + "/f")});
    // The next case holds the place again.
    release_ = std::promise<void>();
    released_ = release_.get_future().share();
    releasedOnce_ = false;
  }
}

}  // namespace
