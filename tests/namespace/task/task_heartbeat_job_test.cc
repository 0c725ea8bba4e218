// A cache job end to end through the real RPC endpoint: two storage
// services played by test clients connect, heartbeat, take the job's cache
// commands from the replies and report results on their next heartbeat,
// while the housekeeping timer runs the task scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_wait.h"
#include "common/thread_waits.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/ns_rpc_test_util.h"
#include "namespace/rpc/heartbeat_work_calls.h"
#include "namespace/task/task_service.h"
#include "namespace/timer/timer_service.h"
#include "service/record_util.h"
#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_records.h"

namespace {

namespace raw = yrpc::test::raw;
using nodes_test::NsLink;
using nodes_test::P;
using Timer = YfsxNsTimerService;

constexpr int64_t kMiB = 1048576;

Timer::Settings shortSettings() {
  Timer::Settings s;
  s.tickMs = 10;
  s.firstDelayMs = 0;
  return s;
}

// One storage service: its node record and its own connection.
struct Storage {
  std::shared_ptr<YfsxNode> node;
  std::unique_ptr<NsLink> link;
  std::string id;
  std::vector<std::shared_ptr<YfsxCacheCmdlet>> taken;  // cache commands not yet reported
};

class TaskHeartbeatJobTest : public nodes_test::NsLinkRpcTest {
 protected:
  void SetUp() override { startWithScanInterval(1); }
  void startWithScanInterval(int ticks, const std::string& more = "") {
    start("", "namespace.cache.sync.load-type = never\nnamespace.tasklet.scan.interval.second = " +
                  std::to_string(ticks) + "\n" + more);
    // The root's timer ticks once a second; a short one replaces it.
    root_->getTimerService()->stop();
    std::string addr = service_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override {
    if (timer_) timer_->stop();
    timer_.reset();
    stop();
  }

  std::unique_ptr<Timer> makeTimer(const std::shared_ptr<YfsxNsOfferService>& root) {
    auto timer = std::make_unique<Timer>(root, shortSettings());
    std::weak_ptr<YfsxNsTaskService> tasks = root_->getTaskService();
    timer->setTaskScan(
        [tasks](const YfsxNsHandleCtxPtr& ctx) {
          if (auto service = tasks.lock()) service->prepareFilelets(ctx);
        },
        [tasks] {
          auto service = tasks.lock();
          return service && service->takeTaskScanRequest();
        });
    return timer;
  }

  std::string file(const std::string& uri, int64_t size) {
    YfsxResolvedPathInfo path(uri);
    auto svc = root_->getFileletService();
    NsYcomGuardLock guard(svc.get(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr inode = std::make_shared<YfsxInodeInfo>();
    inode->setOwner(P("bob"));
    inode->setOwnerGroup(P("users"));
    inode->setPermission(0644);
    inode->setSize(size);
    inode->setState(YfsxFileState_FINALIZED);
    svc->protectedCreate(ctx, path, inode, false, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    return YdoStrUtil::toStrAllowingEmtpy(inode->getId());
  }

  // The entry and the cache status a client reads with 3009.
  YfsxInodeInfoPtr statusOf(const std::string& path) {
    raw::Reply r = link_->call(3009, P(filelet_rpc::statusRecord(path)));
    EXPECT_EQ(r.error_code, 0) << path << ": " << r.error_text;
    return filelet_rpc::inodeOfReply(r.attachment);
  }
  YfsxCacheStatus cacheStatus(const std::string& path) {
    auto inode = statusOf(path);
    return inode ? inode->getCacheStatus() : YfsxCacheStatus_UNKNOWN;
  }

  std::vector<std::shared_ptr<YfsxTaskInfoProto>> tasks() {
    YdoStringListPtr values;
    EXPECT_EQ(root_->getFileletService()->getTasks(P("Task_"), P(std::string("Task_") + '\xff'), values), 0);
    std::vector<std::shared_ptr<YfsxTaskInfoProto>> out;
    if (values) {
      for (const auto& v : *values) out.push_back(YfsxTaskInfoProto::fromData(v));
    }
    return out;
  }

  // One heartbeat: reports every command taken before, keeps the cache
  // commands of the reply. `deletedFilelet`: the heartbeat also reports
  // that filelet dropped from partition 1 after those commands ran.
  void heartbeat(Storage& s, const std::string& deletedFilelet = "") {
    YfsxNssHeartbeatRequestProto request;
    request.setNodeData(s.node->toNodeletInfoFbString());
    if (!deletedFilelet.empty()) {
      YfsxBlockletsDeleteListProto deletes;
      auto e = std::make_shared<YfsxBlockletsDeleteInfoProto>();
      e->setIsFilelet(true);
      e->setId(P(deletedFilelet));
      e->setDeleteLocaton(1);
      e->setPartitionIds(P("1"));
      deletes.addBlocklet(e);
      request.setDeleteListData(deletes.encode());
    }
    if (!s.taken.empty()) {
      YfsxCmdletResultListProto results;
      for (const auto& c : s.taken) {
        YfsxCacheCmdletResult r;
        r.setNodeAddress(c->getNodeAddress());
        r.setStartBlockletId(c->getStartBlockletId());
        r.setFullPath(c->getFullPath());
        r.setFileId(c->getFileId());
        r.setSize(c->getSize());
        // As a storage service does: the command's policy, in-memory
        // blocklets in the RAM partition.
        r.setPin(c->getPin());
        r.setLoadMemory(c->getLoadMemory());
        r.setBlockletIdx(0);
        r.setPartitionId(c->getLoadMemory() ? 0 : 1);
        results.addResult(YfsxCmdletResultProto::fromData(r.encode()->encode()));
      }
      request.setCmdletResultListData(results.encode());
      s.taken.clear();
    }
    auto reply = nodes_test::decodeReply<YfsxNssHeartbeatReplyProto>(s.link->heartbeat(request));
    ASSERT_TRUE(reply);
    if (!reply->getBatchTaskList() || !reply->getBatchTaskList()->getBatchTasks()) return;
    for (const auto& record : *reply->getBatchTaskList()->getBatchTasks()) {
      auto c = std::make_shared<YfsxCacheCmdlet>();
      ASSERT_TRUE(c->decode(record));
      EXPECT_EQ(std::string(YdoStrUtil::toPrint(c->getNodeAddress())),
                std::string(YdoStrUtil::toPrint(s.node->getTransferAddress())));
      commands_[*c->getStartBlockletId()] = s.id;
      s.taken.push_back(c);
    }
  }

  // Stores a cache job on `path` and heartbeats `s` under the task scan
  // until it holds `commands` cache commands; the scan stops then.
  void takeJobCommands(Storage& s, const std::string& path, size_t commands, bool loadMemory = false,
                       bool pin = false) {
    YfsxNssFileletCacheRequestProto cache;
    cache.setRequestHeaderData(filelet_rpc::header());
    cache.setPath(P(path));
    cache.setLoadMemory(loadMemory);
    cache.setShouldPin(pin);
    raw::Reply r = link_->call(3012, cache.encode());
    ASSERT_EQ(r.error_code, 0) << r.error_text;
    timer_ = makeTimer(root_);
    timer_->start();
    ASSERT_TRUE(waitFor([&] {
      heartbeat(s);
      return s.taken.size() == commands;
    })) << s.taken.size();
    timer_->stop();
  }

  Storage connect(int32_t port) {
    Storage s;
    s.node = nodes_test::makeNode(nullptr, "127.0.0.1", port);
    s.link = std::make_unique<NsLink>(port_);
    EXPECT_TRUE(s.link->connected());
    s.id = s.link->connectId(s.node);
    EXPECT_FALSE(s.id.empty());
    return s;
  }

  int port_ = 0;
  std::unique_ptr<Timer> timer_;
  std::map<std::string, std::string> commands_;  // start blocklet id -> storage id
};

TEST_F(TaskHeartbeatJobTest, CacheJobRunsThroughHeartbeatsToWarmAndIsRemoved) {
  const std::string d = "nimbo://bkt/job";
  std::vector<std::string> files = {d + "/sub/a", d + "/sub/b", d + "/sub/c", d + "/top"};
  std::map<std::string, std::string> ids;
  for (const auto& f : files) ids[f] = file(f, 8 * kMiB);
  Storage first = connect(6101);
  Storage second = connect(6102);
  ASSERT_NE(first.id, second.id);

  YfsxNssFileletCacheRequestProto cache;
  cache.setRequestHeaderData(filelet_rpc::header());
  cache.setPath(P(d));
  raw::Reply r = link_->call(3012, cache.encode());
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks()[0]->getState(), YfsxTaskState_INITIALIZED);

  timer_ = makeTimer(root_);
  timer_->start();
  // Every file's command reaches one of the two storage services.
  ASSERT_TRUE(waitFor([&] {
    heartbeat(first);
    heartbeat(second);
    return commands_.size() == files.size();
  })) << commands_.size();
  for (const auto& f : files) EXPECT_EQ(commands_.count(ids[f] + "-0"), 1u) << f;
  EXPECT_EQ(tasks().at(0)->getState(), YfsxTaskState_PROGRESSING);
  EXPECT_NE(cacheStatus(d), YfsxCacheStatus_WARM);

  // The next heartbeats bring the results; the timer is held meanwhile so
  // that its later ticks are the ones below.
  timer_->stop();
  heartbeat(first);
  heartbeat(second);
  // Results are applied off the heartbeat's reply path, each storage's on
  // its own: wait until every file and both folders are WARM.
  const auto allWarm = [&] {
    for (const auto& f : files) {
      if (cacheStatus(f) != YfsxCacheStatus_WARM) return false;
    }
    return cacheStatus(d + "/sub") == YfsxCacheStatus_WARM && cacheStatus(d) == YfsxCacheStatus_WARM;
  };
  EXPECT_TRUE(waitFor(allWarm));
  for (const auto& f : files) EXPECT_EQ(cacheStatus(f), YfsxCacheStatus_WARM) << f;
  EXPECT_EQ(cacheStatus(d), YfsxCacheStatus_WARM);

  // A later tick marks the job FINISHED (unless a reload comes first) and
  // a reload removes the record; it never falls back to another state.
  for (int i = 0; i < 4 && !tasks().empty(); ++i) {
    timer_->schedule();
    auto now = tasks();
    if (!now.empty()) {
      EXPECT_EQ(now[0]->getState(), YfsxTaskState_FINISHED) << "tick " << i;
    }
  }
  EXPECT_TRUE(tasks().empty());
  EXPECT_TRUE(first.taken.empty() && second.taken.empty());
}

// A pin is kept until an uncache: a job of the same tier without the pin
// over pinned files finds them done, sends nothing and leaves them pinned.
TEST_F(TaskHeartbeatJobTest, AJobWithoutThePinOverPinnedFilesLeavesThemPinned) {
  struct Case {
    std::string dir;
    bool loadMemory;
    YfsxCacheStatus pinned;
  };
  Storage s = connect(6101);
  for (const Case& c : {Case{"nimbo://bkt/pin-disk", false, YfsxCacheStatus_WARM_PIN},
                        Case{"nimbo://bkt/pin-mem", true, YfsxCacheStatus_HOT_PIN}}) {
    SCOPED_TRACE(c.dir);
    const std::vector<std::string> paths = {c.dir, c.dir + "/a", c.dir + "/b"};
    for (size_t i = 1; i < paths.size(); ++i) file(paths[i], 8 * kMiB);
    ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, c.dir, 2, c.loadMemory, true));
    for (const auto& command : s.taken) EXPECT_TRUE(command->getPin());
    heartbeat(s);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(c.dir) == c.pinned; }))
        << EnumNameYfsxCacheStatus(cacheStatus(c.dir));
    ASSERT_TRUE(waitFor([&] {
      timer_->schedule();
      return tasks().empty();
    }));
    // On the folder, then on one file of it.
    for (const std::string& path : {paths[0], paths[1]}) {
      YfsxNssFileletCacheRequestProto plain;
      plain.setRequestHeaderData(filelet_rpc::header());
      plain.setPath(P(path));
      plain.setLoadMemory(c.loadMemory);
      raw::Reply r = link_->call(3012, plain.encode());
      ASSERT_EQ(r.error_code, 0) << path << ": " << r.error_text;
      EXPECT_TRUE(waitFor([&] {
        timer_->schedule();
        heartbeat(s);
        return tasks().empty();
      })) << path;
      EXPECT_TRUE(s.taken.empty()) << path << ": " << s.taken.size() << " commands";
      s.taken.clear();
      for (const auto& p : paths) EXPECT_EQ(cacheStatus(p), c.pinned) << p;
    }
  }
}

// A storage service killed with commands in hand registers again with its
// storage id: its next heartbeat gets those commands again (no scan sends
// them: they are still out), and the job finishes.
TEST_F(TaskHeartbeatJobTest, ARestartedStorageGetsTheCommandsItHeldAtOnce) {
  const std::string d = "nimbo://bkt/restart";
  const std::vector<std::string> files = {d + "/a", d + "/b"};
  for (const auto& f : files) file(f, 8 * kMiB);
  Storage s = connect(6101);
  ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, d, files.size()));

  // Killed: what it held is lost. It comes back under the same id.
  s.taken.clear();
  s.node->setStorageId(P(s.id));
  s.link = std::make_unique<NsLink>(port_);
  ASSERT_EQ(s.link->connectId(s.node), s.id);
  heartbeat(s);
  EXPECT_EQ(s.taken.size(), files.size());
  heartbeat(s);
  EXPECT_TRUE(waitFor([&] { return cacheStatus(d) == YfsxCacheStatus_WARM; }));
  for (const auto& f : files) EXPECT_EQ(cacheStatus(f), YfsxCacheStatus_WARM) << f;
}

// Storage services count as away after a second without a heartbeat, and a
// command not answered in a second is given up.
class TaskAwayStorageTest : public TaskHeartbeatJobTest {
 protected:
  void SetUp() override {
    offline_ = YfsxRecordUtil::storageOfflineSeconds();
    startWithScanInterval(1, kAwayConf);
  }
  void TearDown() override {
    TaskHeartbeatJobTest::TearDown();
    YfsxRecordUtil::setStorageOfflineSeconds(offline_);
  }
  static constexpr const char* kAwayConf =
      "namespace.storage.offline.second = 1\nnamespace.tasklet.timeout = 1\n";

  // Caches `f` (of id `id`) on `s`, lets `s` go away and uncaches `f`: the
  // uncache gives up waiting for `s` and the file reads COLD with no
  // location left.
  void uncacheWhileAway(Storage& s, const std::string& f, const std::string& id) {
    ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, f, 1));
    heartbeat(s);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(f) == YfsxCacheStatus_WARM; }));
    auto nodes = root_->getYfsxNsSystemManager();
    ASSERT_TRUE(waitFor([&] { return !nodes->isOnline(P(s.id)); }));
    YfsxNssFileletUncacheRequestProto uncache;
    uncache.setRequestHeaderData(filelet_rpc::header());
    uncache.setPath(P(f));
    raw::Reply r = link_->call(3013, uncache.encode());
    ASSERT_EQ(r.error_code, 0) << r.error_text;
    timer_ = makeTimer(root_);
    timer_->start();
    ASSERT_TRUE(waitFor([&] { return cacheStatus(f) == YfsxCacheStatus_COLD; }, 30000))
        << EnumNameYfsxCacheStatus(cacheStatus(f));
    timer_->stop();
    YfsxNsHandleCtx ctx;
    auto records = root_->getBlockletService()->getBlockletsStateOfFilelet(ctx, P(id));
    for (const auto& b : records ? *records : YfsxNsBlockletService::RecordList()) {
      EXPECT_TRUE(YdoStrUtil::isEmpty(b->getLocations())) << YdoStrUtil::toPrint(b->getLocations());
    }
  }

  // `s` registers again under its id (not restarted: it still holds its
  // copies); the uncache commands of its first heartbeat, as
  // "<blocklet>#<partition>".
  std::vector<std::string> uncachesAtReturn(Storage& s) {
    s.node->setStorageId(P(s.id));
    s.link = std::make_unique<NsLink>(port_);
    EXPECT_EQ(s.link->connectId(s.node), s.id);
    YfsxNssHeartbeatRequestProto request;
    request.setNodeData(s.node->toNodeletInfoFbString());
    auto reply = nodes_test::decodeReply<YfsxNssHeartbeatReplyProto>(s.link->heartbeat(request));
    EXPECT_TRUE(reply);
    std::vector<std::string> uncaches;
    auto batch = reply ? reply->getBatchTaskList() : nullptr;
    for (const auto& record : batch && batch->getBatchTasks() ? *batch->getBatchTasks()
                                                              : std::vector<std::shared_ptr<YfsxBatchTaskProto>>()) {
      YfsxUncacheCmdlet c;
      if (record->getCmd() == YfsxCmdletType_Uncache && c.decode(record)) {
        uncaches.push_back(std::string(YdoStrUtil::toPrint(c.getId())) + "#" + std::to_string(c.getPartitionId()));
      }
    }
    return uncaches;
  }

  // A new namespace service on the same metadata, past its first scan (which
  // lets heartbeats take commands).
  void restartNamespace() {
    timer_.reset();
    stop();
    ASSERT_NO_FATAL_FAILURE(startWithScanInterval(1, kAwayConf));
    root_->getTaskService()->prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
  }

  // A heartbeat of `s` reporting each of `uncaches` ("<blocklet>#<partition>")
  // of the file at `path` done.
  void reportUncaches(Storage& s, const std::string& path, const std::vector<std::string>& uncaches) {
    YfsxNssHeartbeatRequestProto request;
    request.setNodeData(s.node->toNodeletInfoFbString());
    YfsxCmdletResultListProto results;
    for (const auto& u : uncaches) {
      const auto hash = u.rfind('#');
      YfsxUncacheCmdletResult r;
      r.setNodeAddress(s.node->getTransferAddress());
      r.setBlockletId(P(u.substr(0, hash)));
      r.setFullPath(P(path));
      r.setFileId(P(u.substr(0, u.rfind('-'))));
      r.setPartitionId(std::stoi(u.substr(hash + 1)));
      results.addResult(YfsxCmdletResultProto::fromData(r.encode()->encode()));
    }
    request.setCmdletResultListData(results.encode());
    ASSERT_TRUE(nodes_test::decodeReply<YfsxNssHeartbeatReplyProto>(s.link->heartbeat(request)));
  }
  int64_t offline_ = 0;
};

// An uncache does not wait longer than a time-out for a storage service
// that is away. The copy it still holds is not forgotten: when it registers
// again, its first heartbeat tells it to drop it; also when the namespace
// service restarted (or a new leader took over) in between.
TEST_F(TaskAwayStorageTest, AnAwayStorageIsToldAtItsReturnWhatAnEndedUncacheFreed) {
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "namespace restarted" : "same namespace");
    const std::string f = std::string("nimbo://bkt/away/") + (restarted ? "r" : "a");
    const std::string id = file(f, 8 * kMiB);
    Storage s = connect(6101 + (restarted ? 1 : 0));
    ASSERT_NO_FATAL_FAILURE(uncacheWhileAway(s, f, id));
    if (restarted) {
      ASSERT_NO_FATAL_FAILURE(restartNamespace());
    }
    EXPECT_EQ(uncachesAtReturn(s), std::vector<std::string>{id + "-0#1"});
    if (!restarted) continue;
    // Reported gone: a later restart sends it no more.
    ASSERT_NO_FATAL_FAILURE(reportUncaches(s, f, {id + "-0#1"}));
    ASSERT_NO_FATAL_FAILURE(restartNamespace());
    EXPECT_TRUE(uncachesAtReturn(s).empty());
  }
}

// The uncache commands kept for a storage service that was away go with
// its storage id: when it is taken out of service (3037), or when a new
// storage id registers at its address (it came back with an empty disk).
TEST_F(TaskAwayStorageTest, StoredUncachesGoWithTheirStorageId) {
  auto stored = [&](const std::string& storageId) {
    YdoStringListPtr values;
    EXPECT_EQ(root_->getFileletService()->getTasks(P("TaskUncache_" + storageId + "#"), nullptr, values), 0);
    return values ? values->size() : 0u;
  };
  for (bool decommissioned : {true, false}) {
    SCOPED_TRACE(decommissioned ? "decommissioned" : "new id at its address");
    const std::string f = std::string("nimbo://bkt/gone/") + (decommissioned ? "d" : "n");
    const std::string id = file(f, 8 * kMiB);
    const int32_t port = 6101 + (decommissioned ? 0 : 1);
    Storage s = connect(port);
    ASSERT_NO_FATAL_FAILURE(uncacheWhileAway(s, f, id));
    ASSERT_EQ(stored(s.id), 1u);
    if (decommissioned) {
      YfsxNssDecommissionRequestProto r;
      r.setRequestHeaderData(filelet_rpc::header("hadoop"));
      r.addHost(P("127.0.0.1:" + std::to_string(port)));
      raw::Reply done = link_->call(3037, r.encode());
      ASSERT_EQ(done.error_code, 0) << done.error_text;
    } else {
      Storage wiped = connect(port);
      EXPECT_NE(wiped.id, s.id);
      EXPECT_FALSE(root_->getYfsxNsSystemManager()->isValidStorage(P(s.id)));
    }
    // A retired id's commands go on the forgetting thread.
    EXPECT_TRUE(waitFor([&] { return stored(s.id) == 0u; })) << stored(s.id);
    EXPECT_TRUE(
        waitFor([&] { return root_->getTaskService()->getCommandQueues()->size(s.id) == 0u; }));
  }
}

// Holds a thread of the executor it is posted to until released.
class HoldingCall : public YfsxNsRpcCallBase {
 public:
  HoldingCall(YfsxNsRpcCallContextPtr context, std::shared_future<void> release)
      : YfsxNsRpcCallBase(std::move(context)), release_(std::move(release)) {}
  void execute() override {}
  void doHandle(const YfsxNsHandleCtxPtr&) override {
    release_.wait();
    finish();
  }

 private:
  std::shared_future<void> release_;
};

// One blocklet executor thread, which a held call keeps busy.
class TaskHeartbeatAppliedTest : public TaskHeartbeatJobTest {
 protected:
  void SetUp() override { startWithScanInterval(1, "namespace.blocklet.threads = 1\n"); }
};

// A storage service drops the results a heartbeat reply confirms: the reply
// comes only once they are applied (also while the blocklet executor is
// busy), and results sent again change nothing.
TEST_F(TaskHeartbeatAppliedTest, AHeartbeatIsAnsweredOnceItsResultsAreApplied) {
  const std::string d = "nimbo://bkt/applied";
  const std::vector<std::string> files = {d + "/a", d + "/b", d + "/c"};
  for (const auto& f : files) file(f, 8 * kMiB);
  Storage s = connect(6101);
  ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, d, files.size()));
  const auto taken = s.taken;
  std::promise<void> release;
  root_->getBlockletService()->asyncHandle(std::make_shared<HoldingCall>(
      yfsxNsInternalCallContext(root_), release.get_future().share()));
  heartbeat(s);
  std::vector<YfsxCacheStatus> seen;
  for (const auto& f : files) seen.push_back(cacheStatus(f));
  release.set_value();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(seen[i], YfsxCacheStatus_WARM) << files[i];
  s.taken = taken;
  heartbeat(s);
  for (const auto& f : files) EXPECT_EQ(cacheStatus(f), YfsxCacheStatus_WARM) << f;
  EXPECT_TRUE(s.taken.empty());
}

// A heartbeat's deletes are applied before its results, and a result names
// only what the storage service holds when it sends it: a filelet dropped
// and cached again since the last heartbeat reads cached, its blocklet
// recorded where it is.
TEST_F(TaskHeartbeatJobTest, ADeletionAndAResultInOneHeartbeatLeaveWhatTheStorageHolds) {
  const std::string f = "nimbo://bkt/evicted/a";
  const std::string id = file(f, 8 * kMiB);
  Storage s = connect(6101);
  ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, f, 1));
  heartbeat(s, id);
  EXPECT_TRUE(waitFor([&] { return cacheStatus(f) == YfsxCacheStatus_WARM; }))
      << EnumNameYfsxCacheStatus(cacheStatus(f));
  YfsxNsHandleCtx ctx;
  auto records = root_->getBlockletService()->getBlockletsStateOfFilelet(ctx, P(id));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(records->front()->getLocations())), s.id + "#1");
}

// The caches hold less than the job's data: the storage service evicts a
// file after every cache while the job still runs. Each loss counts as a
// failed try, so the file is given up after the bound and the job ends;
// the file that stays cached stays WARM.
TEST_F(TaskHeartbeatJobTest, AFileEvictedAfterEveryCacheIsGivenUpAndTheJobEnds) {
  const std::string d = "nimbo://bkt/churn";
  const std::string lost = d + "/lost";
  const std::string kept = d + "/kept";
  const std::string lostId = file(lost, 8 * kMiB);
  const std::string keptId = file(kept, 8 * kMiB);
  Storage s = connect(6101);
  ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, d, 2));
  // The kept file's command is reported last: the job runs until then.
  auto keptAt = std::find_if(s.taken.begin(), s.taken.end(), [&](const auto& c) {
    return YdoStrUtil::toPrint(c->getFileId()) == keptId;
  });
  ASSERT_NE(keptAt, s.taken.end());
  const auto held = *keptAt;
  s.taken.erase(keptAt);

  const int32_t tries = root_->getTaskService()->getFileMaxTries();
  ASSERT_EQ(tries, 3);
  for (int32_t round = 1;; ++round) {
    heartbeat(s);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(lost) == YfsxCacheStatus_WARM; }))
        << "round " << round;
    heartbeat(s, lostId);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(lost) == YfsxCacheStatus_COLD; }))
        << "round " << round;
    if (round == tries) break;
    auto inode = statusOf(lost);
    ASSERT_TRUE(inode);
    EXPECT_FALSE(inode->hasCacheFailure()) << "round " << round;
    // Not given up yet: a scan takes the file again.
    ASSERT_TRUE(waitFor([&] {
      timer_->schedule();
      heartbeat(s);
      return s.taken.size() == 1;
    })) << "round "
        << round;
  }
  auto given = statusOf(lost);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(given->getCacheErrCode(), 13013);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(given->getCacheErrMsg())),
            "Gave up after 3 tries: Removed by the storage service after it was cached");
  // No scan takes it again.
  const uint64_t scans = timer_->runs(Timer::kTaskScan);
  ASSERT_TRUE(waitFor([&] {
    timer_->schedule();
    heartbeat(s);
    return timer_->runs(Timer::kTaskScan) >= scans + 2;
  }));
  EXPECT_TRUE(s.taken.empty());

  s.taken.push_back(held);
  heartbeat(s);
  ASSERT_TRUE(waitFor([&] { return cacheStatus(kept) == YfsxCacheStatus_WARM; }));
  ASSERT_TRUE(waitFor([&] {
    timer_->schedule();
    return tasks().empty();
  }));
  EXPECT_EQ(cacheStatus(kept), YfsxCacheStatus_WARM);
  auto dir = statusOf(d);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(dir->getCacheErrCode(), 13013);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(dir->getCacheErrMsg())),
            "1 file not cached, first " + lost +
                ": Gave up after 3 tries: Removed by the storage service after it was cached");
  EXPECT_EQ(cacheStatus(lost), YfsxCacheStatus_COLD);
}

// A job whose path read its end is over, whether a scan came between the
// end and the loss of a file's copies or not, and also for a new tracker (a
// restarted namespace, a new leader) that took over before any scan: the
// end is stored with the status that made it. The loss lowers the statuses
// but counts no try in the ended job, the job is not walked again, and a
// new job over the path is taken at once and caches the file again.
// An uncache of a file that the job running above it caches, while the
// file's result lands between the uncache's read of the file and its write
// (the uncache waits for the job records a scan holds): the file still
// reads as being uncached, not WARM, and its directory does not settle
// cached over it.
TEST_F(TaskHeartbeatJobTest, AnUncacheMarksAFileWhoseResultLandedWhileItWaited) {
  const std::string d = "nimbo://bkt/um";
  file(d + "/f", 8 * kMiB);
  file(d + "/g", 8 * kMiB);
  Storage s = connect(6101);
  ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, d, 2));
  ASSERT_EQ(cacheStatus(d + "/f"), YfsxCacheStatus_ToWarm);
  // Only f's result comes in the next heartbeat.
  std::vector<std::shared_ptr<YfsxCacheCmdlet>> rest;
  for (const auto& c : s.taken) {
    if (*c->getFullPath() != d + "/f") rest.push_back(c);
  }
  std::erase_if(s.taken, [&](const auto& c) { return *c->getFullPath() != d + "/f"; });
  ASSERT_EQ(s.taken.size(), 1u);

  auto& records = root_->getTaskService()->recordsMutex();
  std::optional<YcomMutexLock> scan;
  scan.emplace(records);
  raw::Reply uncached;
  std::thread uncacher([&] {
    NsLink other(port_);
    YfsxNssFileletUncacheRequestProto uncache;
    uncache.setRequestHeaderData(filelet_rpc::header());
    uncache.setPath(P(d + "/f"));
    uncached = other.call(3013, uncache.encode());
  });
  const bool waits = waitFor([&] { return someThreadWaitsOnFutexAt(&records.native()); });
  if (waits) {
    heartbeat(s);
    EXPECT_TRUE(waitFor([&] { return cacheStatus(d + "/f") == YfsxCacheStatus_WARM; }));
  }
  scan.reset();
  uncacher.join();
  ASSERT_TRUE(waits);
  ASSERT_EQ(uncached.error_code, 0) << uncached.error_text;
  EXPECT_STREQ(EnumNameYfsxCacheStatus(cacheStatus(d + "/f")),
               EnumNameYfsxCacheStatus(YfsxCacheStatus_ToCold));
  s.taken = rest;
  heartbeat(s);
  ASSERT_TRUE(waitFor([&] { return cacheStatus(d + "/g") == YfsxCacheStatus_WARM; }));
  EXPECT_NE(cacheStatus(d), YfsxCacheStatus_WARM);
}

TEST_F(TaskHeartbeatJobTest, AJobWhosePathReadItsEndStaysOverWhenItsCopiesGo) {
  Storage s = connect(6101);
  struct Case {
    const char* name;
    bool scannedFirst;
    bool newTracker;
  };
  for (const Case& c : {Case{"soon", false, false}, Case{"late", true, false}, Case{"taken-over", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string d = std::string("nimbo://bkt/over-") + c.name;
    const std::string lostId = file(d + "/a", 8 * kMiB);
    file(d + "/b", 8 * kMiB);
    ASSERT_NO_FATAL_FAILURE(takeJobCommands(s, d, 2));
    heartbeat(s);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(d) == YfsxCacheStatus_WARM; }));
    // Its record reads FINISHED from the write that ended it on.
    auto records = tasks();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getState(), YfsxTaskState_FINISHED);
    if (c.scannedFirst) {
      ASSERT_TRUE(waitFor([&] {
        timer_->schedule();
        return tasks().empty();
      }));
    }
    if (c.newTracker) {
      ASSERT_EQ(root_->getTaskService()->prepareTransitionToActive(), 0);
    }

    heartbeat(s, lostId);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(d + "/a") == YfsxCacheStatus_COLD; }));
    EXPECT_NE(cacheStatus(d), YfsxCacheStatus_WARM);
    EXPECT_EQ(root_->getTaskService()->fileTries(P(lostId)), 0);
    // Not walked again: a scan sends nothing and leaves the file COLD.
    const uint64_t scans = timer_->runs(Timer::kTaskScan);
    ASSERT_TRUE(waitFor([&] {
      timer_->schedule();
      return timer_->runs(Timer::kTaskScan) >= scans + 2;
    }));
    heartbeat(s);
    EXPECT_TRUE(s.taken.empty());
    EXPECT_EQ(cacheStatus(d + "/a"), YfsxCacheStatus_COLD);

    YfsxNssFileletCacheRequestProto cache;
    cache.setRequestHeaderData(filelet_rpc::header());
    cache.setPath(P(d));
    raw::Reply r = link_->call(3012, cache.encode());
    ASSERT_EQ(r.error_code, 0) << r.error_text;
    ASSERT_TRUE(waitFor([&] {
      timer_->schedule();
      heartbeat(s);
      return s.taken.size() == 1;
    }));
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(s.taken.front()->getFileId())), lostId);
    heartbeat(s);
    ASSERT_TRUE(waitFor([&] { return cacheStatus(d) == YfsxCacheStatus_WARM; }));
    ASSERT_TRUE(waitFor([&] {
      timer_->schedule();
      return tasks().empty();
    }));
  }
}

// Scans that wait for the interval never come here: a stored job is scanned
// at the next tick, and its last result has the tick after it retire the
// record.
class TaskScanRequestTest : public TaskHeartbeatJobTest {
 protected:
  void SetUp() override { startWithScanInterval(100000); }
};

TEST_F(TaskScanRequestTest, StoredJobIsScannedAtTheNextTickAndRetiredAfterItsLastResult) {
  const std::string d = "nimbo://bkt/soon";
  file(d + "/f", 8 * kMiB);
  Storage s = connect(6101);
  timer_ = makeTimer(root_);
  timer_->schedule();
  EXPECT_EQ(timer_->runs(Timer::kTaskScan), 0u);

  YfsxNssFileletCacheRequestProto cache;
  cache.setRequestHeaderData(filelet_rpc::header());
  cache.setPath(P(d));
  ASSERT_EQ(link_->call(3012, cache.encode()).error_code, 0);
  timer_->schedule();
  EXPECT_EQ(timer_->runs(Timer::kTaskScan), 1u);
  EXPECT_EQ(tasks().at(0)->getState(), YfsxTaskState_PROGRESSING);
  heartbeat(s);
  ASSERT_EQ(s.taken.size(), 1u);
  // The request was served: the next tick waits for the interval again.
  timer_->schedule();
  EXPECT_EQ(timer_->runs(Timer::kTaskScan), 1u);

  heartbeat(s);
  ASSERT_TRUE(waitFor([&] { return cacheStatus(d) == YfsxCacheStatus_WARM; }));
  // Results are applied off the reply path; the request follows the status.
  ASSERT_TRUE(waitFor([&] {
    timer_->schedule();
    return tasks().empty();
  }));
  EXPECT_EQ(timer_->runs(Timer::kTaskScan), 2u);
}

TEST_F(TaskHeartbeatJobTest, StandbyTimerRunsNoScan) {
  const std::string d = "nimbo://bkt/standby";
  file(d + "/f", 8 * kMiB);
  Storage s = connect(6101);
  YfsxNssFileletCacheRequestProto cache;
  cache.setRequestHeaderData(filelet_rpc::header());
  cache.setPath(P(d));
  ASSERT_EQ(link_->call(3012, cache.encode()).error_code, 0);

  // A root that was not started, standing by: only the role matters.
  auto standbyRoot = std::make_shared<YfsxNsOfferService>(root_->getNsOptions());
  auto ha = std::make_shared<NsTestHaService>(Standby);
  standbyRoot->setHaService(ha);
  timer_ = makeTimer(standbyRoot);
  for (int i = 0; i < 5; ++i) timer_->schedule();
  EXPECT_EQ(timer_->runs(Timer::kTaskScan), 0u);
  EXPECT_EQ(tasks().at(0)->getState(), YfsxTaskState_INITIALIZED);
  heartbeat(s);
  EXPECT_TRUE(s.taken.empty());

  ha->set(Active);
  timer_->schedule();
  EXPECT_EQ(timer_->runs(Timer::kTaskScan), 1u);
  EXPECT_EQ(tasks().at(0)->getState(), YfsxTaskState_PROGRESSING);
  heartbeat(s);
  EXPECT_EQ(s.taken.size(), 1u);
}

}  // namespace
