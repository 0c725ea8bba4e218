// Storage services that stop answering (SIGSTOP) and a store that answers
// nothing, with both real programs: a file whose commands never come back
// is given up with the time-out as its reason and its job ends, and so is
// one no live storage service can take; the
// commands of a hung storage service are cached by the other one; a
// restarted storage service registers while a scan waits on the store; the
// tries of a file outlive kills of the namespace service and a change of
// Raft leader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/hang_fs.h"
#include "e2e/job_helpers.h"
#include "e2e/lake_store.h"
#include "e2e/raft_group.h"
#include "metrics/http_get.h"
#include "filestore/store_places.h"
#include "storage/sts_call_base.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace e2e {
namespace {

constexpr int kTries = 3;

class HungStorageE2e : public ::testing::Test {
 protected:
  using Configure = std::function<void(ServiceProcess&)>;

  // The namespace service with `keys` besides the run's own.
  void startNamespace(const std::vector<std::pair<std::string, std::string>>& keys,
                      const Configure& configure = nullptr) {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    ns_->setKey("namespace.tasklet.file.max-tries", std::to_string(kTries));
    for (const auto& [key, value] : keys) ns_->setKey(key, value);
    if (configure) configure(*ns_);
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
  }
  // One more storage service, registered; heartbeats every 500 ms.
  StsProcess* addStorage(const Configure& configure = nullptr) {
    dirs_.push_back(std::make_unique<ScopedTempDir>());
    sts_.push_back(makeStorage(*dirs_.back(), ns_->address()));
    StsProcess* sts = sts_.back().get();
    sts->setKey("storage.heartbeat.interval.millisecond", "500");
    if (configure) configure(*sts);
    EXPECT_TRUE(startAndWait(*sts));
    EXPECT_TRUE(sts->waitLog(" initialized with partition id ")) << sts->ownLog();
    return sts;
  }
  // A local file of pattern bytes; its URI.
  std::string file(const std::string& name, int64_t size) {
    writePatternFile(ufs_.sub(name), name, size);
    return "local://" + ufs_.path() + "/" + name;
  }

  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::vector<std::unique_ptr<ScopedTempDir>> dirs_;
  std::vector<std::unique_ptr<StsProcess>> sts_;

  // The status of `uri` once its job gave it up; null if that takes longer
  // than `ms`.
  YfsxInodeInfoPtr waitGivenUp(const std::string& uri, int64_t ms) {
    YfsxInodeInfoPtr given;
    const bool done = waitFor(
        [&] {
          given = client_->status(uri);
          return given && given->hasCacheFailure();
        },
        ms, 200);
    return done ? given : nullptr;
  }
};

TEST_F(HungStorageE2e, AFileWhoseCommandsNeverComeBackIsGivenUpWithTheTimeOut) {
  constexpr int64_t kTimeout = 15;
  // Heartbeats are never missed long enough to count: every try ends by
  // the time-out.
  ASSERT_NO_FATAL_FAILURE(startNamespace({{"namespace.tasklet.timeout", std::to_string(kTimeout)},
                                          {"namespace.storage.offline.second", "600"}}));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(addStorage());
  const std::string uri = file("f", kMiB);
  Stopped first(*sts_[0]);
  Stopped second(*sts_[1]);
  NsReply started = client_->cache(uri);
  ASSERT_EQ(started.code, 0) << started.text;

  const YfsxInodeInfoPtr given = waitGivenUp(uri, (kTries + 1) * kTimeout * 1000);
  ASSERT_TRUE(given) << "status " << client_->cacheStatus(uri);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  const std::string why = YdoStrUtil::toPrint(given->getCacheErrMsg());
  EXPECT_EQ(why.rfind("Gave up after 3 tries: Timed out after 15 s on 127.0.0.1:", 0), 0u) << why;
  // The job ended: a new one on the file is no conflict.
  EXPECT_TRUE(waitFor([&] { return client_->cache(uri).code == 0; }, kCallMs, 200));
}

TEST_F(HungStorageE2e, AFileWithNoLiveStorageServiceIsGivenUpAfterTheTries) {
  constexpr int64_t kTimeout = 10;
  ASSERT_NO_FATAL_FAILURE(startNamespace(
      {{"namespace.tasklet.timeout", std::to_string(kTimeout)}, {"namespace.storage.offline.second", "3"}}));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(addStorage());
  const std::string uri = file("f", kMiB);
  Stopped first(*sts_[0]);
  Stopped second(*sts_[1]);
  // A command sent before their heartbeats are missed is lost after 3 s;
  // every try after that waits for a live storage service.
  NsReply started = client_->cache(uri);
  ASSERT_EQ(started.code, 0) << started.text;

  // A try ends at the first scan after its time-out: one more for those.
  const YfsxInodeInfoPtr given = waitGivenUp(uri, (kTries + 2) * kTimeout * 1000);
  ASSERT_TRUE(given) << "status " << client_->cacheStatus(uri);
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(given->getCacheErrCode(), 13014);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(given->getCacheErrMsg())),
            "Gave up after 3 tries: No live storage service for 10 s");
  EXPECT_TRUE(waitFor([&] { return client_->cache(uri).code == 0; }, kCallMs, 200));
}

// The namespace service killed (-9) and started again on its metadata
// after each try of a file no storage service can take: every start counts
// on from the tries stored before it, and the job still gives the file up
// after the bound.
TEST_F(HungStorageE2e, TriesCountOnAcrossKillsOfTheNamespace) {
  constexpr int64_t kTimeout = 3;
  ASSERT_NO_FATAL_FAILURE(startNamespace({{"namespace.tasklet.timeout", std::to_string(kTimeout)},
                                          {"namespace.storage.offline.second", "3"}}));
  StsProcess* sts = addStorage();
  ASSERT_TRUE(sts);
  killHard(*sts);
  const std::string uri = file("f", kMiB);
  NsReply started = client_->cache(uri);
  ASSERT_EQ(started.code, 0) << started.text;
  for (int run = 1; run < kTries; ++run) {
    ASSERT_TRUE(ns_->waitLog(" did not cache ")) << ns_->ownLog();
    const std::string log = ns_->ownLog();
    EXPECT_EQ(occurrences(log, " did not cache "), 1u) << log;
    EXPECT_NE(log.find("Try " + std::to_string(run) + " of 3 did not cache " + uri),
              std::string::npos)
        << log;
    killHard(*ns_);
    ASSERT_TRUE(startAndWait(*ns_));
  }
  const YfsxInodeInfoPtr given = waitGivenUp(uri, (kTries + 2) * kTimeout * 1000 + kCallMs);
  ASSERT_TRUE(given) << "status " << client_->cacheStatus(uri) << ns_->ownLog();
  EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
  const std::string why = YdoStrUtil::toPrint(given->getCacheErrMsg());
  EXPECT_EQ(why.rfind("Gave up after 3 tries: ", 0), 0u) << why;
  EXPECT_EQ(occurrences(ns_->ownLog(), " did not cache "), 0u) << ns_->ownLog();
  // The job ended: a new one on the file is no conflict.
  EXPECT_TRUE(waitFor([&] { return client_->cache(uri).code == 0; }, kCallMs, 200));
}

// The same across a change of Raft leader: the new leader reads the tries
// its predecessor stored.
TEST_F(HungStorageE2e, TriesCountOnAcrossAChangeOfRaftLeader) {
  constexpr int64_t kTimeout = 3;
  RaftNamespace raft(ufs_.path(), [](E2eNsProcess& m) {
    m.setKey("namespace.tasklet.file.max-tries", std::to_string(kTries));
    m.setKey("namespace.tasklet.timeout", std::to_string(kTimeout));
  });
  ASSERT_TRUE(raft.start());
  client_ = std::make_unique<NsClient>(raft.ports());
  const int first = raft.waitLeader();
  ASSERT_GE(first, 0);
  const std::string uri = file("f", kMiB);
  // The leader serves once it has taken over the metadata.
  NsReply started;
  ASSERT_TRUE(waitFor([&] { return (started = client_->cache(uri)).code == 0; }, kCallMs, 200))
      << started.text;
  ASSERT_TRUE(raft.member(first).waitLog("Try 1 of 3 did not cache " + uri))
      << raft.member(first).ownLog();
  killHard(raft.member(first));
  const int second = raft.waitLeader(first);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(raft.member(second).waitLog(" did not cache ")) << raft.member(second).ownLog();
  const std::string log = raft.member(second).ownLog();
  EXPECT_NE(log.find("Try 2 of 3 did not cache " + uri), std::string::npos) << log;
  EXPECT_EQ(log.find("Try 1 of 3 did not cache "), std::string::npos) << log;
  const YfsxInodeInfoPtr given = waitGivenUp(uri, (kTries + 2) * kTimeout * 1000 + kCallMs);
  ASSERT_TRUE(given) << "status " << client_->cacheStatus(uri) << raft.member(second).ownLog();
  EXPECT_EQ(
      std::string(YdoStrUtil::toPrint(given->getCacheErrMsg())).rfind("Gave up after 3 tries: ", 0),
      0u);
}

// A fill stuck on the under-storage (its open of the file never returns:
// the file is a pipe nobody writes) outlasts the time-out on the only
// storage service: the namespace's next attempt, sent to that one again,
// is carried out there beside the stuck one and caches the file (the
// store serves it again); the stuck fill, once it returns, reports nothing.
TEST_F(HungStorageE2e, AFillStuckOnTheStoreGetsAFreshAttemptAfterTheTimeOut) {
  constexpr int64_t kTimeout = 5;
  ASSERT_NO_FATAL_FAILURE(startNamespace({{"namespace.tasklet.timeout", std::to_string(kTimeout)},
                                          {"namespace.storage.offline.second", "600"}}));
  StsProcess* sts = addStorage();
  ASSERT_TRUE(sts);
  const std::string uri = file("f", kMiB);
  const std::string path = ufs_.sub("f");
  const std::string pipe = ufs_.sub("f.pipe");
  const std::string data = ufs_.sub("f.data");
  // Lets a stuck open of the pipe return, at the end whatever happened.
  struct Unstick {
    std::string pipe;
    ~Unstick() {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } unstick{pipe};
  {
    // The namespace read the file's status; the storage service finds a
    // pipe in its place.
    Stopped stopped(*sts);
    NsReply started = client_->cache(uri);
    ASSERT_EQ(started.code, 0) << started.text;
    ASSERT_TRUE(ns_->waitLog("Append tasks 1")) << ns_->ownLog();
    std::filesystem::rename(path, data);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
  ASSERT_TRUE(sts->waitLog("Receive cache Blocklet ")) << sts->ownLog();
  // The file is back once the fill waits in the pipe's open (it stays
  // there): the next attempt, whenever it comes, finds the file.
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& t : threadsOf(sts->pid())) {
          if (t.wchan == "wait_for_partner") return true;
        }
        return false;
      },
      kCallMs, 20))
      << describeThreads(threadsOf(sts->pid()));
  std::filesystem::rename(path, pipe);
  std::filesystem::rename(data, path);
  ASSERT_TRUE(ns_->waitLog("Try 1 of 3 did not cache " + uri)) << ns_->ownLog();
  EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(uri) == YfsxCacheStatus_WARM; },
                      kTries * kTimeout * 1000 + kCallMs, 200))
      << "status " << client_->cacheStatus(uri) << "\n"
      << sts->ownLog();
  Download got = downloadFile(*client_, {sts}, uri, kMiB);
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == patternText("f", kMiB));
  EXPECT_NE(sts->ownLog().find(" replaces attempt "), std::string::npos) << sts->ownLog();
  // The stuck fill returns (its read of the pipe fails) and ends quietly.
  const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << "the stuck open no longer waits";
  ::close(fd);
  EXPECT_TRUE(sts->waitLog(" was replaced by a new attempt: it ends without a result"))
      << sts->ownLog();
  EXPECT_EQ(client_->cacheStatus(uri), YfsxCacheStatus_WARM);
}

// Files of a job that become pipes nobody writes once the namespace read
// their status: every fill of them blocks in its open on the storage
// service. Opening each pipe for writing lets those opens return.
class HungFiles {
 public:
  ~HungFiles() { release(); }
  // Turns `path` (a file the namespace read) into such a pipe.
  void hang(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    pipes_.push_back(path);
  }
  // The opens waiting on the pipes return; the reads that follow find no
  // data.
  void release() {
    for (const auto& pipe : pipes_) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  // The pipes leave their paths first (later fills find no file there),
  // then the opens waiting on them return.
  void releaseAndRemove() {
    for (auto& pipe : pipes_) {
      const std::string gone = pipe + ".gone";
      std::filesystem::rename(pipe, gone);
      pipe = gone;
    }
    release();
  }

 private:
  std::vector<std::string> pipes_;
};

// The value of a storage service's metric; -1 when it does not show.
int64_t metricOf(const StsProcess& sts, const std::string& name) {
  const std::string body = httpGet(sts.port(), "/yelvo_metrics/json").body;
  const std::string key = "\"" + name + "\":";
  const size_t at = body.find(key);
  return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + key.size());
}

// Files in the temporary directories of the cache partitions under `dir`:
// writers left open.
size_t tempFiles(const ScopedTempDir& dir) {
  size_t n = 0;
  for (const auto& data : {dir.sub("d1"), dir.sub("d2")}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data, ec)) {
      if (e.is_regular_file() && e.path().parent_path().filename() == "tmp") ++n;
    }
  }
  return n;
}

class HungReadsE2e : public HungStorageE2e {
 protected:
  static constexpr int64_t kTimeout = 5;
  static constexpr int kMaxStuck = 16;  // storage.tasklet.stuck.threads.max as shipped

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServices()); }
  // The namespace (`timeout` for a command, `keys` besides) and one storage
  // service with the shipped fill threads (`stsKeys` besides).
  void startServices(int64_t timeout = kTimeout,
                     std::vector<std::pair<std::string, std::string>> keys = {},
                     std::vector<std::pair<std::string, std::string>> stsKeys = {}) {
    keys.emplace_back("namespace.tasklet.timeout", std::to_string(timeout));
    keys.emplace_back("namespace.storage.offline.second", "600");
    ASSERT_NO_FATAL_FAILURE(startNamespace(keys));
    sts_ = addStorage([&stsKeys](ServiceProcess& p) {
      p.setCommonKey("metric.report.on", "true");
      for (const auto& [key, value] : stsKeys) p.setKey(key, value);
    });
    ASSERT_TRUE(sts_);
  }
  // A job over folder `dir` of `count` files of 1 MiB whose reads all hang;
  // their URIs.
  std::vector<std::string> startHungJob(const std::string& dir, int count) {
    std::filesystem::create_directories(ufs_.sub(dir));
    std::vector<std::string> uris;
    for (int i = 0; i < count; ++i) uris.push_back(file(dir + "/f" + std::to_string(i), kMiB));
    Stopped stopped(*sts_);
    NsReply started = client_->cache("local://" + ufs_.sub(dir));
    EXPECT_EQ(started.code, 0) << started.text;
    EXPECT_TRUE(waitFor([&] { return appendedTasks(ns_->ownLog()) >= static_cast<size_t>(count); },
                        kCallMs, 50))
        << ns_->ownLog();
    for (int i = 0; i < count; ++i) hung_.hang(ufs_.sub(dir + "/f" + std::to_string(i)));
    return uris;
  }

  StsProcess* sts_ = nullptr;
  HungFiles hung_;
};

class HungReadsPoolE2e : public HungReadsE2e, public ::testing::WithParamInterface<int> {};

// With as many hung files as half the pool, the whole pool or three times
// it (more than their file system may hold stuck): once their tries are
// spent (each gave up after its tries, a try refused at once while two
// earlier ones still wait), a job over healthy files on the same file
// system and storage service caches every one within a minute. The threads the hung
// reads hold are out of the pool, at most two a file and within the cap;
// once the reads return, each stuck fill ends without a result and nothing
// stays open or reserved.
TEST_P(HungReadsPoolE2e, AJobOverHealthyFilesCachesBesideThem) {
  const int count = GetParam();
  const std::vector<std::string> hung = startHungJob("h", count);
  for (const auto& uri : hung) {
    const YfsxInodeInfoPtr given = waitGivenUp(uri, (kTries + 2) * kTimeout * 1000 + kCallMs);
    ASSERT_TRUE(given) << uri << " status " << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
    EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
    const std::string why = YdoStrUtil::toPrint(given->getCacheErrMsg());
    EXPECT_EQ(why.rfind("Gave up after 3 tries: ", 0), 0u) << why;
    // Refused at once beside two hung tries (13017), or timed out.
    EXPECT_TRUE(given->getCacheErrCode() == 13017 || given->getCacheErrCode() == 13011) << why;
  }
  const int64_t stuck = metricOf(*sts_, "yelvofsx_sts_tasklet_stuck_threads");
  EXPECT_GT(stuck, 0);
  EXPECT_LE(stuck, std::min<int64_t>(2 * count, kMaxStuck));

  std::filesystem::create_directories(ufs_.sub("n"));
  std::vector<std::string> healthy;
  for (int i = 0; i < 6; ++i) healthy.push_back(file("n/g" + std::to_string(i), kMiB));
  NsReply started = client_->cache("local://" + ufs_.sub("n"));
  ASSERT_EQ(started.code, 0) << started.text;
  EXPECT_TRUE(waitFor(
      [&] { return client_->cacheStatus("local://" + ufs_.sub("n")) == YfsxCacheStatus_WARM; },
      kCallMs, 200))
      << "folder " << EnumNameYfsxCacheStatus(client_->cacheStatus("local://" + ufs_.sub("n")));
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(EnumNameYfsxCacheStatus(client_->cacheStatus(healthy[i])), "WARM") << healthy[i];
    Download got = downloadFile(*client_, {sts_}, healthy[i], kMiB);
    EXPECT_EQ(got.code, 0) << got.text;
    EXPECT_TRUE(got.bytes == patternText("n/g" + std::to_string(i), kMiB)) << healthy[i];
  }

  hung_.release();
  EXPECT_TRUE(waitFor([&] { return metricOf(*sts_, "yelvofsx_sts_tasklet_stuck_threads") == 0; },
                      kCallMs, 100))
      << sts_->ownLog();
  EXPECT_GE(occurrences(sts_->ownLog(), " was replaced by a new attempt: it ends without a result"),
            static_cast<size_t>(stuck))
      << sts_->ownLog();
  EXPECT_EQ(openFilesUnder(*sts_, ufs_.path()), std::vector<std::string>{});
  EXPECT_EQ(tempFiles(*dirs_.back()), 0u);
  for (const auto& uri : hung)
    EXPECT_STREQ(EnumNameYfsxCacheStatus(client_->cacheStatus(uri)), "COLD") << uri;
  EXPECT_STREQ(EnumNameYfsxCacheStatus(client_->cacheStatus("local://" + ufs_.sub("n"))), "WARM");
}

INSTANTIATE_TEST_SUITE_P(Pool, HungReadsPoolE2e, ::testing::Values(2, 4, 12),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Hung" + std::to_string(info.param);
                         });

// SIGTERM while fills wait on reads that never return: the storage service
// stops (exit 16) without waiting for them, and logs no error of its own.
TEST_F(HungReadsE2e, AStorageServiceStopsWhileReadsHang) {
  const std::vector<std::string> hung = startHungJob("h", 2);
  ASSERT_TRUE(ns_->waitLog("Try 1 of 3 did not cache ")) << ns_->ownLog();
  sts_->signal(SIGTERM);
  EXPECT_EQ(sts_->wait(std::chrono::seconds(30)), 16);
  const std::string log = sts_->log();
  EXPECT_NE(log.find(" left behind by the stop"), std::string::npos) << log;
  EXPECT_EQ(errorLinesBesides(log, kSignalStopErrors), std::vector<std::string>{});
}

// A temporary folder on another file system than `than`'s: under /dev/shm
// (a tmpfs on Linux) when that is one, else on a tmpfs mounted for it
// (root only); ok() false when neither can be had.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::string& than) {
    const dev_t device = deviceOf(than);
    if (deviceOf("/dev/shm") != device && deviceOf("/dev/shm") != 0) {
      dir_ = std::make_unique<ScopedTempDir>("/dev/shm");
      ok_ = deviceOf(dir_->path()) != device;
      if (ok_) return;
    }
    dir_ = std::make_unique<ScopedTempDir>();
    mounted_ = ::mount("tmpfs", dir_->path().c_str(), "tmpfs", 0, "size=64m") == 0;
    ok_ = mounted_ && deviceOf(dir_->path()) != device;
  }
  ~OtherFileSystem() {
    if (mounted_) ::umount2(dir_->path().c_str(), MNT_DETACH);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return dir_->path(); }
  std::string sub(const std::string& name) const { return dir_->sub(name); }

 private:
  static dev_t deviceOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
  }

  std::unique_ptr<ScopedTempDir> dir_;
  bool mounted_ = false;
  bool ok_ = false;
};

// The namespace's command time-out: the tests' own, or as shipped.
struct NsTimeOut {
  const char* name;
  int64_t seconds;
};

void PrintTo(const NsTimeOut& t, std::ostream* os) { *os << t.name; }

class HungMountE2e : public HungReadsE2e, public ::testing::WithParamInterface<NsTimeOut> {
 protected:
  void SetUp() override {}
};

// A job over a folder of 30 files whose reads all hang (a mount that hangs
// every read through it), on the shipped fill threads, and a job over
// healthy files on another file system: started once the hung files' tries
// are spent (the tests' command time-out), or while their first fills hold
// the threads their place may take (as shipped, no attempt is replaced for
// 10 minutes). The healthy job caches every file within a minute. The
// stuck threads stay within the hung place's share.
TEST_P(HungMountE2e, HealthyFilesOnAnotherFileSystemCacheBesideAFolderOfHungReads) {
  OtherFileSystem other(ufs_.path());
  if (!other.ok()) GTEST_SKIP() << "no second file system for this run";
  ASSERT_NO_FATAL_FAILURE(startServices(
      GetParam().seconds, {{"namespace.mount.local.roots", ufs_.path() + "," + other.path()}}));
  const std::vector<std::string> hung = startHungJob("h", 30);
  if (GetParam().seconds <= kTimeout) {
    for (const auto& uri : hung) {
      const YfsxInodeInfoPtr given = waitGivenUp(uri, (kTries + 2) * kTimeout * 1000 + kCallMs);
      ASSERT_TRUE(given) << uri << " status " << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
      EXPECT_EQ(given->getCacheStatus(), YfsxCacheStatus_COLD);
    }
  } else {
    // As many hung fills as one place may run (storage.tasklet.threads).
    ASSERT_TRUE(
        waitFor([&] { return occurrences(sts_->ownLog(), "Receive cache Blocklet ") >= 4; },
                kCallMs, 100))
        << sts_->ownLog();
  }
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, other.sub("n"), 6).empty()) << sts_->ownLog();
  // storage.tasklet.stuck.threads.max less the pool's 5 threads.
  EXPECT_LE(metricOf(*sts_, "yelvofsx_sts_tasklet_stuck_threads"), kMaxStuck - 5);
}

INSTANTIATE_TEST_SUITE_P(TimeOut, HungMountE2e,
                         ::testing::Values(NsTimeOut{"Tests", 5}, NsTimeOut{"Shipped", 600}),
                         [](const ::testing::TestParamInfo<NsTimeOut>& info) {
                           return std::string(info.param.name);
                         });

class HungPlaceE2e : public HungReadsE2e {
 protected:
  void SetUp() override {}
};

// Reads that hang past storage.tasklet.stuck.seconds (1 s here) leave the
// pool until those of their file system hold all it may (16 less the
// pool's 5 threads); then every other file of it is refused at once with
// the file system named. Each refusal counts a try, and the file is tried
// again only at the pace of its command's time-out (10 minutes here): none
// is given up meanwhile, while a job on another file system caches. Once
// the hung reads return, the file system is served again.
TEST_F(HungPlaceE2e, AFileSystemWhoseHungReadsHoldAllItMayIsRefusedNamedUntilTheyReturn) {
  OtherFileSystem other(ufs_.path());
  if (!other.ok()) GTEST_SKIP() << "no second file system for this run";
  ASSERT_NO_FATAL_FAILURE(
      startServices(600, {{"namespace.mount.local.roots", ufs_.path() + "," + other.path()}},
                    {{"storage.tasklet.stuck.seconds", "1"}}));
  const std::string place = YfsxStorePlaces().placeOf("local://" + ufs_.path()).name;
  const std::vector<std::string> hung = startHungJob("h", 30);
  const std::string reason = "Reads from the under-storage at " + place + " have not returned for ";
  constexpr size_t kShare = kMaxStuck - 5;
  std::vector<std::string> refused;
  const bool all = waitFor(
      [&] {
        const std::string log = ns_->ownLog();
        refused.clear();
        for (const auto& uri : hung) {
          if (log.find("Try 1 of " + std::to_string(kTries) + " did not cache " + uri + ": " + reason) !=
              std::string::npos) {
            refused.push_back(uri);
          }
        }
        return refused.size() >= hung.size() - kShare;
      },
      kCallMs, 200);
  EXPECT_TRUE(all) << refused.size() << " refused\n" << sts_->ownLog();
  EXPECT_EQ(refused.size(), hung.size() - kShare);
  for (const auto& uri : refused) {
    auto status = client_->status(uri);
    ASSERT_TRUE(status) << uri;
    EXPECT_FALSE(status->hasCacheFailure()) << uri << ": " << YdoStrUtil::toPrint(status->cacheFailureText());
  }
  EXPECT_EQ(ns_->ownLog().find("Try 2 of "), std::string::npos);
  EXPECT_EQ(metricOf(*sts_, "yelvofsx_sts_tasklet_stuck_threads"), static_cast<int64_t>(kShare));
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, other.sub("n"), 6).empty()) << sts_->ownLog();

  hung_.releaseAndRemove();
  EXPECT_TRUE(waitFor([&] { return metricOf(*sts_, "yelvofsx_sts_tasklet_stuck_threads") == 0; },
                      kCallMs, 100))
      << sts_->ownLog();
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, ufs_.sub("m"), 6).empty()) << sts_->ownLog();
  EXPECT_EQ(openFilesUnder(*sts_, ufs_.path()), std::vector<std::string>{});
  EXPECT_EQ(tempFiles(*dirs_.back()), 0u);
}

// The threads of a storage service waiting in `syscall` whose name is
// `thread`.
size_t threadsIn(const StsProcess& sts, const std::string& thread, long syscall) {
  size_t n = 0;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(sts.pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream call(task.path() / "syscall");
    long number = -1;
    if (name == thread && (call >> number) && number == syscall) ++n;
  }
  return n;
}

// Reads of the under-storage outside the cache fills: a dynamic cache
// request (2015) and a batch cache task (2014).
struct OwnRead {
  const char* name;
  // The thread the read's open waits on: the under-storage gate's.
  const char* thread;
  bool batch;
};

void PrintTo(const OwnRead& r, std::ostream* os) { *os << r.name; }

class HungOwnReadE2e : public HungStorageE2e, public ::testing::WithParamInterface<OwnRead> {};

// SIGTERM while such a read waits in its open of a pipe nobody writes: the
// storage service exits (16) within its stop time, logging no error.
TEST_P(HungOwnReadE2e, AStorageServiceStopsWhileItsReadHangs) {
  ASSERT_NO_FATAL_FAILURE(startNamespace({}));
  std::filesystem::create_directories(ufs_.sub("d"));
  YfsxNssMountRequestProto mount;
  mount.setRequestHeaderData(make_request_header_data());
  mount.setMountPath(S("/m/d"));
  mount.setUnderPath(S("local://" + ufs_.sub("d")));
  NsReply mounted = client_->call(3033, mount.encode());
  ASSERT_EQ(mounted.code, 0) << mounted.text;
  StsProcess* sts = addStorage([this](ServiceProcess& p) {
    p.setCommonKey("yelvofsx.local.roots", ufs_.path());
  });
  ASSERT_TRUE(sts);
  const std::string uri = file("d/f", kMiB);
  const auto status = client_->status(uri);
  ASSERT_TRUE(status);
  const std::string id = YdoStrUtil::toPrint(status->getId());
  HungFiles hung;
  hung.hang(ufs_.sub("d/f"));

  if (GetParam().batch) {
    EXPECT_EQ(callStorage(sts->port(), yelvofsxrpc::stsBatchCacheFileletRequestId,
                          batchCacheAddRequest(NsClient::header(), uri, id, kMiB))
                  .code,
              0);
  } else {
    YfsxStsDynamicCacheRequestProto request;
    request.setRequestHeaderData(NsClient::header());
    request.setPath(S(uri));
    request.setBlobId(S(id));
    auto entry = std::make_shared<YfsxDynamicCacheBlockletProto>();
    entry->setBlockletIdx(0);
    entry->setSize(static_cast<int32_t>(kMiB));
    request.addBlocklet(entry);
    EXPECT_EQ(
        callStorage(sts->port(), yelvofsxrpc::stsDynamicCacheRequestId, request.encode()).code, 0);
  }
  ASSERT_TRUE(waitFor([&] { return threadsIn(*sts, GetParam().thread, SYS_openat) == 1; },
                      kCallMs, 50))
      << sts->ownLog();
  sts->signal(SIGTERM);
  EXPECT_EQ(sts->wait(std::chrono::seconds(30)), 16);
  const std::string log = sts->log();
  EXPECT_NE(log.find("ufs_call: 1 calls of the under-storage are left behind by the stop"),
            std::string::npos)
      << log;
  EXPECT_EQ(errorLinesBesides(log, kSignalStopErrors), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Reads, HungOwnReadE2e,
                         ::testing::Values(OwnRead{"DynamicCache", "ufs_call", false},
                                           OwnRead{"BatchCache", "ufs_call", true}),
                         [](const ::testing::TestParamInfo<OwnRead>& info) {
                           return std::string(info.param.name);
                         });

// The bound that sends a hung storage service's command on: its heartbeats'
// end, or the command's time-out; the job's flags and the status it ends in.
struct Resend {
  const char* name;
  int64_t timeout;
  int64_t offline;
  bool loadMemory = false;
  bool pin = false;
  YfsxCacheStatus final = YfsxCacheStatus_WARM;
};

void PrintTo(const Resend& c, std::ostream* os) { *os << c.name; }

class HungStorageResendE2e : public HungStorageE2e, public ::testing::WithParamInterface<Resend> {};

TEST_P(HungStorageResendE2e, TheOtherStorageServiceCachesTheFile) {
  const Resend c = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      startNamespace({{"namespace.tasklet.timeout", std::to_string(c.timeout)},
                      {"namespace.storage.offline.second", std::to_string(c.offline)}}));
  auto ram = [](ServiceProcess& p) { p.setKey("storage.ram.cache.size", "64m"); };
  StsProcess* hung = addStorage(ram);
  ASSERT_TRUE(hung);
  const int64_t size = 3 * kBlocklet + 5;
  const std::string uri = file("g", size);
  Stopped stopped(*hung);
  NsReply started = client_->cache(uri, c.loadMemory, c.pin);
  ASSERT_EQ(started.code, 0) << started.text;
  // The command is out at the hung one (the only one) before the other joins.
  ASSERT_TRUE(ns_->waitLog("Append tasks 1")) << ns_->ownLog();
  StsProcess* other = addStorage(ram);
  ASSERT_TRUE(other);
  const int64_t boundMs = (std::min(c.timeout, c.offline) + 30) * 1000;
  EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(uri) == c.final; }, boundMs, 200))
      << "status " << client_->cacheStatus(uri);
  Download got = downloadFile(*client_, {other}, uri, size, c.loadMemory ? 0 : -1);
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == patternText("g", size));
}

INSTANTIATE_TEST_SUITE_P(Bounds, HungStorageResendE2e,
                         ::testing::Values(
                             Resend{"HeartbeatsStop", 600, 15}, Resend{"TimeOut", 8, 600},
                             Resend{"HeartbeatsStopPin", 600, 15, false, true,
                                    YfsxCacheStatus_WARM_PIN},
                             Resend{"TimeOutPin", 8, 600, false, true, YfsxCacheStatus_WARM_PIN},
                             Resend{"HeartbeatsStopMem", 600, 15, true, false, YfsxCacheStatus_HOT},
                             Resend{"TimeOutMem", 8, 600, true, false, YfsxCacheStatus_HOT}),
                         [](const ::testing::TestParamInfo<Resend>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HungStorageE2e, AnUncacheInsideARunningFolderJobLeavesThatPartOut) {
  ASSERT_NO_FATAL_FAILURE(startNamespace(
      {{"namespace.tasklet.timeout", "600"}, {"namespace.storage.offline.second", "600"}}));
  StsProcess* sts = addStorage();
  ASSERT_TRUE(sts);
  std::filesystem::create_directories(ufs_.sub("job/sub"));
  const std::string dir = "local://" + ufs_.path() + "/job";
  const std::string kept = file("job/a", kMiB);
  const std::string loose = file("job/d", kMiB);
  const std::vector<std::string> below = {file("job/sub/b", kMiB), file("job/sub/c", kMiB)};
  {
    // Nothing is cached while the uncache calls come.
    Stopped stopped(*sts);
    NsReply started = client_->cache(dir);
    ASSERT_EQ(started.code, 0) << started.text;
    ASSERT_TRUE(waitFor(
        [&] {
          return client_->cacheStatus(below[0]) == YfsxCacheStatus_ToWarm &&
                 client_->cacheStatus(loose) == YfsxCacheStatus_ToWarm;
        },
        kCallMs, 50));
    for (const std::string& path : {dir + "/sub", loose}) {
      NsReply uncache = client_->uncache(path);
      ASSERT_EQ(uncache.code, 0) << path << ": " << uncache.text;
    }
  }
  std::vector<std::string> uncached = below;
  uncached.push_back(dir + "/sub");
  uncached.push_back(loose);
  auto allCold = [&] {
    for (const auto& path : uncached) {
      if (client_->cacheStatus(path) != YfsxCacheStatus_COLD) return false;
    }
    return true;
  };
  EXPECT_TRUE(waitFor(
      [&] { return client_->cacheStatus(kept) == YfsxCacheStatus_WARM && allCold(); }, kJobMs, 200))
      << "job " << client_->cacheStatus(dir) << ", kept " << client_->cacheStatus(kept) << ", sub "
      << client_->cacheStatus(dir + "/sub") << ", file " << client_->cacheStatus(loose);
  // The folder's job ends: a job on a file below it is no conflict then.
  EXPECT_TRUE(waitFor([&] { return client_->cache(kept).code == 0; }, kJobMs, 200))
      << "job " << client_->cacheStatus(dir);
  EXPECT_TRUE(allCold());
  EXPECT_STREQ(EnumNameYfsxCacheStatus(client_->cacheStatus(dir)), "COLD");
  for (const std::string& part : {dir + "/sub", loose}) {
    for (const auto& [path, hosts] : client_->progress(part)) EXPECT_TRUE(hosts.empty()) << path;
  }
}

TEST_F(HungStorageE2e, AStorageServiceRegistersWhileAScanWaitsOnTheStore) {
  LakeStore lake;
  ASSERT_TRUE(lake.ok());
  lake.addDir("/slow");
  lake.put("/slow/f", patternText("f", kMiB));
  // Every status is read from the store again; a call to it waits long.
  auto configure = [&](ServiceProcess& p) {
    lake.configure(p);
    p.setCommonKey("yelvofsx.nimbo.timeout.millisecond", "600000");
  };
  ASSERT_NO_FATAL_FAILURE(
      startNamespace({{"namespace.cache.sync.interval.second", "0"}}, configure));
  StsProcess* sts = addStorage(configure);
  ASSERT_TRUE(sts);
  killHard(*sts);
  NsReply started = client_->cache(lake.uri("/slow"));
  ASSERT_EQ(started.code, 0) << started.text;

  lake.pause();
  // A scan that starts now waits on the store.
  const size_t scans = occurrences(ns_->ownLog(), "Prepare filelet tasks for");
  ASSERT_TRUE(
      waitFor([&] { return occurrences(ns_->ownLog(), "Prepare filelet tasks for") > scans; },
              kCallMs, 50));
  sts->start();
  // Registered again (its commands queued) and serving long before the
  // store could answer.
  EXPECT_TRUE(ns_->waitLog(" registered again: ")) << ns_->ownLog();
  EXPECT_TRUE(sts->waitRunning()) << sts->ownLog();
}

}  // namespace
}  // namespace e2e
