// A mount that hangs whole (every call on it, stat and readdir included, as
// a hard-mounted NFS export whose server stops answering hangs it), with
// both real programs: status, cache and slicelet calls on it and jobs over
// it cost only themselves. Calls on another file system, 1010, cached
// reads and jobs over other folders are answered at their usual pace; a
// call that needs the hung mount is answered within the bound with 13018
// naming it; a job over it gives its files up naming it; SIGTERM ends each
// service whatever waits on the mount; once the mount answers again its
// files cache. Two slow mounts with the shipped settings cache every file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/hang_fs.h"
#include "e2e/job_helpers.h"
#include "filestore/store_places.h"
#include "storage/sts_call_base.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace e2e {
namespace {

constexpr int kTries = 3;
// yelvofsx.ufs.hung.seconds and namespace.tasklet.timeout of the runs that
// do not use the shipped ones: a fill on the hung mount is given up (naming
// it) before its command times out.
constexpr int64_t kHungSeconds = 8;
constexpr int64_t kTaskTimeout = 15;
// The client time-out of the calls that wait on the hung mount.
constexpr int64_t kShortMs = 3000;
// The client time-out of calls that must be answered at their usual pace:
// below the hung bound, so that one waiting on a call of the hung mount
// (behind a lock, in a queue) fails too.
constexpr int64_t kPromptMs = 4000;
// The client time-out of a call on the hung mount that must be answered
// within the bound.
constexpr int64_t kBoundMs = (kHungSeconds + 30) * 1000;
// How long a service may take to stop after SIGTERM.
constexpr int64_t kStopMs = 30000;

// The files of the test file system: folder s of status and read targets,
// folders j and k of jobs.
constexpr int kTargets = 64;
constexpr int64_t kTargetSize = 4096;
constexpr int kJobFiles = 6;

// `count` calls side by side, each on a connection of its own, until each
// has its answer or gave up; what they answer does not matter (they are what
// waits on the hung mount).
void sideBySide(int count, const std::function<void(int)>& call) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&call, i] { call(i); });
  for (auto& t : threads) t.join();
}

YdoStringPtr statusRecord(const std::string& uri) {
  YfsxNssFileletStatusRequestProto r;
  r.setRequestHeaderData(NsClient::header());
  r.setPath(S(uri));
  return r.encode();
}

YdoStringPtr summaryRecord() {
  YfsxNssReportSummaryRequestProto r;
  r.setRequestHeaderData(NsClient::header());
  return r.encode();
}

// One namespace call on a connection of its own within `ms`.
NsReply nsCall(int port, int method, const YdoStringPtr& record, int64_t ms) {
  NsClient client({port});
  client.setTimeoutMs(ms);
  return client.call(method, record);
}

NsReply cacheCall(int port, const std::string& uri, int64_t ms) {
  NsClient client({port});
  client.setTimeoutMs(ms);
  return client.cache(uri);
}

// A slicelet read (transfer method 8) of `size` bytes of `uri` from 0 on a
// connection of its own within `ms`.
RpcOutcome readSlicelet(int port, const std::string& uri, int64_t size, int64_t ms,
                        uint64_t callId = 1) {
  YfsxStsGetSliceletRequestProto r;
  r.setPath(S(uri));
  r.setEtag(S("e1"));
  r.setOffset(0);
  r.setSize(size);
  yrpc::Channel channel;
  if (!connectLoopback(channel, port)) return {-1, "no channel", ""};
  return transferCall(channel, yelvofsxrpc::TransferMethod::getSliceletRequestId, callId,
                      *r.encode(), ms);
}

class HungWholeMountE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.path()).string();
    std::filesystem::create_directories(root_ + "/h");
    std::filesystem::create_directories(root_ + "/n");
    writePatternFile(root_ + "/n/probe", "probe", kTargetSize);
    writeFolder(backing_, "s", kTargets, kTargetSize);
    writeFolder(backing_, "j", kJobFiles, kMiB);
    writeFolder(backing_, "k", kJobFiles, kMiB);
    if (!fs_.start(backing_.path(), root_ + "/h")) GTEST_SKIP() << fs_.why();
    place_ = YfsxStorePlaces().placeOf("local://" + fs_.sub("s")).name;
  }

  // Files `dir`/f<i> of pattern bytes named by their path below the backing.
  static void writeFolder(const ScopedTempDir& backing, const std::string& dir, int count,
                          int64_t size) {
    std::filesystem::create_directories(backing.sub(dir));
    for (int i = 0; i < count; ++i) {
      const std::string name = dir + "/f" + std::to_string(i);
      writePatternFile(backing.sub(name), name, size);
    }
  }

  // The URI of `name` (a path below the backing) on the mount `fs`.
  static std::string onMount(const HangFs& fs, const std::string& name) {
    return "local://" + fs.sub(name);
  }
  std::string onH(const std::string& name) const { return onMount(fs_, name); }

  // Both services, their local roots the test's folder (the mount and n
  // below it), a mount point /m over it for the storage service's reads;
  // with `shipped` the shipped command time-out and hung bound, else the
  // tests' shorter ones.
  void startServices(bool shipped = false) {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, root_);
    ns_->setCommonKey("yelvofsx.local.roots", root_);
    ns_->setKey("namespace.tasklet.file.max-tries", std::to_string(kTries));
    ns_->setKey("namespace.storage.offline.second", "600");
    if (!shipped) {
      ns_->setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
      ns_->setKey("namespace.tasklet.timeout", std::to_string(kTaskTimeout));
    }
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    client_->setTimeoutMs(kPromptMs);
    YfsxNssMountRequestProto mount;
    // The service's own user may mount.
    mount.setRequestHeaderData(make_request_header_data());
    mount.setMountPath(S("/m"));
    mount.setUnderPath(S("local://" + root_));
    NsReply mounted = client_->call(3033, mount.encode());
    ASSERT_EQ(mounted.code, 0) << mounted.text;

    sts_ = makeStorage(stsDir_, ns_->address());
    sts_->setKey("storage.heartbeat.interval.millisecond", "500");
    sts_->setCommonKey("yelvofsx.local.roots", root_);
    if (!shipped) sts_->setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  // A job over folder `dir` of the mount that the namespace takes up (its
  // tasks appended, the storage service held stopped meanwhile) before
  // the mount hangs; the URIs of its files.
  std::vector<std::string> startJobThenHang(const std::string& dir) {
    std::vector<std::string> uris;
    for (int i = 0; i < kJobFiles; ++i) uris.push_back(onH(dir + "/f" + std::to_string(i)));
    const size_t before = appendedTasks(ns_->ownLog());
    {
      Stopped stopped(*sts_);
      NsReply started = client_->cache(onH(dir));
      EXPECT_EQ(started.code, 0) << started.text;
      EXPECT_TRUE(waitFor(
          [&] { return appendedTasks(ns_->ownLog()) >= before + static_cast<size_t>(kJobFiles); },
          kCallMs, 50))
          << ns_->ownLog();
      EXPECT_TRUE(fs_.hang());
    }
    EXPECT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
    return uris;
  }

  // 1010 and a status call of a file on another file system, each on
  // connections of their own (the namespace's I/O threads serve
  // connections in turn), answered within kPromptMs.
  void expectNamespaceServes(const std::string& after) {
    SCOPED_TRACE("after " + after);
    const std::string probe = "local://" + root_ + "/n/probe";
    for (int i = 0; i < 4; ++i) {
      const NsReply summary = nsCall(ns_->port(), 1010, summaryRecord(), kPromptMs);
      EXPECT_EQ(summary.code, 0) << "1010: " << summary.text;
      const NsReply status = nsCall(ns_->port(), 3009, statusRecord(probe), kPromptMs);
      EXPECT_EQ(status.code, 0) << probe << ": " << status.text;
    }
  }

  // A failure that names the hung mount as the place that did not answer.
  ::testing::AssertionResult namesTheMount(int code, const std::string& text) const {
    if (code == 13018 && text.find("the under-storage at " + place_) != std::string::npos)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << code << " \"" << text << "\", not 13018 naming " << place_;
  }

  // Every file of `uris` (`size` bytes each) cached whole (WARM) with its
  // pattern bytes (named by its path below the mount `fs`'s backing).
  void expectCached(NsClient& client, const HangFs& fs, const std::vector<std::string>& uris,
                    int64_t size = kMiB) {
    for (const auto& uri : uris) {
      auto status = client.status(uri);
      ASSERT_TRUE(status) << uri;
      EXPECT_STREQ(EnumNameYfsxCacheStatus(status->getCacheStatus()), "WARM") << uri;
      EXPECT_FALSE(status->hasCacheFailure()) << uri << ": " << status->getCacheErrCode() << " "
                                              << YdoStrUtil::toPrint(status->getCacheErrMsg());
      Download got = downloadFile(client, {sts_.get()}, uri, size);
      EXPECT_EQ(got.code, 0) << uri << ": " << got.text;
      const std::string name = uri.substr(onMount(fs, "").size());
      EXPECT_TRUE(got.bytes == patternText(name, size)) << uri;
    }
  }

  // SIGTERM of both services while the mount hangs: within kStopMs each has
  // exited, or runs nothing but threads that wait on the mount (a call sent
  // to it ends only with its answer, not even SIGKILL ends it); once the
  // mount answers again, each exits 16.
  void expectBothStopWhileHung() {
    struct Stop {
      const char* name;
      ServiceProcess* p;
      pid_t pid;
      std::vector<ProcThread> left;
    };
    std::vector<Stop> stops{{"namespace service", ns_.get(), ns_->pid(), {}},
                            {"storage service", sts_.get(), sts_->pid(), {}}};
    for (auto& s : stops) s.p->signal(SIGTERM);
    waitFor(
        [&] {
          bool all = true;
          for (auto& s : stops) {
            s.left = threadsBesidesMount(s.pid);
            all = all && s.left.empty();
          }
          return all;
        },
        kStopMs, 100);
    for (auto& s : stops) {
      std::vector<ProcThread> shown(s.left.begin(),
                                    s.left.begin() + std::min<size_t>(s.left.size(), 20));
      EXPECT_TRUE(s.left.empty()) << "the " << s.name << " still runs " << s.left.size()
                                  << " threads besides those on the mount " << kStopMs / 1000
                                  << " s after SIGTERM, such as:\n"
                                  << describeThreads(shown);
    }
    EXPECT_TRUE(fs_.release());
    for (auto& s : stops) EXPECT_EQ(s.p->wait(std::chrono::seconds(30)), 16) << s.name;
  }

  ScopedTempDir dir_;
  ScopedTempDir backing_;
  HangFs fs_;
  // A second mount, for the runs over two.
  ScopedTempDir backing2_;
  HangFs fs2_;
  std::string root_;
  // How messages name the mount as a place.
  std::string place_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<StsProcess> sts_;
  // Every call within kPromptMs.
  std::unique_ptr<NsClient> client_;
};

// 8 status calls on files of the hung mount, each given up by its client
// after 3 s, and a cache call over the mount, then 40 more status calls:
// the namespace answers 1010 and status calls on another file system at
// once, caches jobs over it byte-exact, and answers a status and a cache
// call on the mount within the bound, with 13018 naming the mount. Then
// SIGTERM.
TEST_F(HungWholeMountE2e, StatusAndCacheCallsOnTheHungMountLeaveTheNamespaceServing) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_TRUE(fs_.hang());
  int next = 0;
  auto statusCalls = [&](int count) {
    const int from = next;
    next += count;
    sideBySide(count, [&](int i) {
      (void)nsCall(ns_->port(), 3009, statusRecord(onH("s/f" + std::to_string(from + i))),
                   kShortMs);
    });
  };
  statusCalls(8);
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
  (void)cacheCall(ns_->port(), "local://" + fs_.mountPoint(), kShortMs);
  expectNamespaceServes("8 status calls and a cache call");
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/a", 6).empty());

  statusCalls(40);
  expectNamespaceServes("40 more status calls");
  const NsReply status =
      nsCall(ns_->port(), 3009, statusRecord(onH("s/f" + std::to_string(next))), kBoundMs);
  EXPECT_TRUE(namesTheMount(status.code, status.text));
  const NsReply cache = cacheCall(ns_->port(), onH("k"), kBoundMs);
  EXPECT_TRUE(namesTheMount(cache.code, cache.text));
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/b", 2).empty());

  expectBothStopWhileHung();
}

// A job over a folder of the mount that hangs once the namespace took the
// job up, beside a job over another file system: that one caches, 1010 and
// a cache call over it are answered at once, and the hung job gives every
// file up within its tries' bound, with a reason naming the mount. Once
// the mount answers again a job over the folder caches every file
// byte-exact and nothing of the mount stays open. Then another such job,
// and SIGTERM.
TEST_F(HungWholeMountE2e, AJobOverTheHungMountEndsBesideAJobOverAnotherFileSystem) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::vector<std::string> hung = startJobThenHang("j");
  expectNamespaceServes("a job over the mount");
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/a", 6).empty());

  // A try fails once the store gate gives the fill's call up (kHungSeconds),
  // at worst at the command's time-out; the next tries at once, or so.
  // While the mount hangs every call naming a path on it is refused (its
  // path check needs the mount): the namespace's log tells each file given
  // up as it records it.
  const int64_t boundMs = (kTries + 2) * kTaskTimeout * 1000 + kCallMs;
  std::vector<std::string> left;
  const bool ended = waitFor(
      [&] {
        const std::string log = ns_->ownLog();
        left.clear();
        for (const auto& uri : hung) {
          if (log.find(" gave up on " + uri + ": ") == std::string::npos) left.push_back(uri);
        }
        return left.empty();
      },
      boundMs, 200);
  EXPECT_TRUE(ended) << left.size() << " files not given up within " << boundMs / 1000
                     << " s, such as " << (left.empty() ? "" : left.front());
  ASSERT_TRUE(fs_.release());
  for (const auto& uri : hung) {
    const auto given = client_->status(uri);
    ASSERT_TRUE(given) << uri;
    EXPECT_STRNE(EnumNameYfsxCacheStatus(given->getCacheStatus()), "WARM") << uri;
    const std::string why = YdoStrUtil::toPrint(given->getCacheErrMsg());
    EXPECT_TRUE(given->hasCacheFailure() &&
                why.find("under-storage at " + place_) != std::string::npos)
        << uri << ": " << given->getCacheErrCode() << " \"" << why << "\", not naming " << place_;
  }

  NsReply recached;
  EXPECT_TRUE(
      waitFor([&] { return (recached = client_->cache(onH("j"))).code == 0; }, kCallMs, 200))
      << recached.code << " " << recached.text;
  EXPECT_TRUE(
      waitFor([&] { return client_->cacheStatus(onH("j")) == YfsxCacheStatus_WARM; }, kCallMs, 200))
      << EnumNameYfsxCacheStatus(client_->cacheStatus(onH("j")));
  expectCached(*client_, fs_, hung);
  std::vector<std::string> open;
  EXPECT_TRUE(waitFor(
      [&] {
        open = openFilesUnder(*sts_, fs_.mountPoint());
        return open.empty();
      },
      kCallMs, 100))
      << open.size() << " files of the mount open, " << (open.empty() ? "" : open.front());

  (void)startJobThenHang("k");
  expectBothStopWhileHung();
}

// 40 slicelet reads of files of the hung mount, each given up by its
// client after 3 s: the same storage service serves a cached blocklet of a
// file on another file system and a slicelet read of one at once, and
// answers a slicelet read of the mount within the bound, with 13018 naming
// the mount. Then SIGTERM.
TEST_F(HungWholeMountE2e, SliceletReadsOfTheHungMountLeaveCachedReadsServed) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::string dir = root_ + "/n/a";
  ASSERT_FALSE(cacheHealthyFolder(*client_, *sts_, dir, 2).empty());
  const auto cached = client_->status("local://" + dir + "/g0");
  ASSERT_TRUE(cached);
  const std::string id = YdoStrUtil::toPrint(cached->getId());

  ASSERT_TRUE(fs_.hang());
  sideBySide(40, [&](int i) {
    (void)readSlicelet(sts_->port(), onH("s/f" + std::to_string(i)), kTargetSize, kShortMs,
                       static_cast<uint64_t>(i) + 1);
  });
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();

  const Download read = StsClient(sts_->port(), kPromptMs).read(id + "-0", 0, kMiB);
  EXPECT_EQ(read.code, 0) << read.text;
  EXPECT_TRUE(read.bytes == patternText("g0", kMiB)) << read.bytes.size() << " bytes";
  const RpcOutcome other =
      readSlicelet(sts_->port(), "local://" + dir + "/g1", kTargetSize, kPromptMs);
  EXPECT_EQ(other.code, 0) << other.text;
  EXPECT_TRUE(other.attachment == patternText("g1", kMiB).substr(0, kTargetSize))
      << other.attachment.size() << " bytes";
  const RpcOutcome hung = readSlicelet(sts_->port(), onH("s/f40"), kTargetSize, kBoundMs);
  EXPECT_TRUE(namesTheMount(hung.code, hung.text));

  expectBothStopWhileHung();
}

// Two mounts whose every read takes seconds (a piece of 1 MiB that a fill
// reads takes two reads: 6 s; a file of 4 MiB 24 s), with the shipped
// command time-out and hung bound: jobs over both at once cache every file
// byte-exact, and no try of any fails (none is refused as hung), also while
// every fill thread is taken and the other mount's fills wait.
TEST_F(HungWholeMountE2e, JobsOverTwoSlowMountsCacheEveryFile) {
  constexpr int64_t kSlowMs = 3000;
  constexpr int kFiles = 6;
  constexpr int64_t kSize = 4 * kMiB;
  std::filesystem::create_directories(root_ + "/h2");
  writeFolder(backing_, "w", kFiles, kSize);
  writeFolder(backing2_, "w", kFiles, kSize);
  ASSERT_TRUE(fs2_.start(backing2_.path(), root_ + "/h2")) << fs2_.why();
  ASSERT_NO_FATAL_FAILURE(startServices(true));
  client_->setTimeoutMs(kCallMs);
  ASSERT_TRUE(fs_.slow(kSlowMs));
  ASSERT_TRUE(fs2_.slow(kSlowMs));

  const HangFs* mounts[] = {&fs_, &fs2_};
  std::vector<std::vector<std::string>> uris(2);
  for (size_t m = 0; m < 2; ++m) {
    NsReply started = client_->cache(onMount(*mounts[m], "w"));
    EXPECT_EQ(started.code, 0) << started.text;
    for (int i = 0; i < kFiles; ++i)
      uris[m].push_back(onMount(*mounts[m], "w/f" + std::to_string(i)));
  }
  // Until every file is cached or given up.
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& own : uris) {
          for (const auto& uri : own) {
            auto status = client_->status(uri);
            if (!status ||
                (status->getCacheStatus() != YfsxCacheStatus_WARM && !status->hasCacheFailure()))
              return false;
          }
        }
        return true;
      },
      kJobMs, 500));
  ASSERT_TRUE(fs_.normal());
  ASSERT_TRUE(fs2_.normal());
  for (size_t m = 0; m < 2; ++m) expectCached(*client_, *mounts[m], uris[m], kSize);
  const std::string log = ns_->ownLog();
  const size_t failed = log.find(" did not cache ");
  EXPECT_EQ(failed, std::string::npos) << log.substr(failed == std::string::npos ? 0 : failed, 400);
}

}  // namespace
}  // namespace e2e
