// Both real programs over a folder of the test's that holds the test file
// system (hang_fs.h) at h and plain folders beside it (n, and whatever a
// test adds) on the file system the folder lies on: what the runs with a
// mount that hangs or is slow share. Calls on their own connections, each
// with its client time-out; the stop of both services while the mount
// hangs.
#pragma once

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
#include <utility>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/hang_fs.h"
#include "e2e/job_helpers.h"
#include "filestore/store_places.h"
#include "storage/sts_call_base.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace e2e {

// `count` calls side by side, each on a connection of its own, until each
// has its answer or gave up.
inline void sideBySide(int count, const std::function<void(int)>& call) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&call, i] { call(i); });
  for (auto& t : threads) t.join();
}

inline YdoStringPtr statusRecord(const std::string& uri) {
  YfsxNssFileletStatusRequestProto r;
  r.setRequestHeaderData(NsClient::header());
  r.setPath(S(uri));
  return r.encode();
}

inline YdoStringPtr summaryRecord() {
  YfsxNssReportSummaryRequestProto r;
  r.setRequestHeaderData(NsClient::header());
  return r.encode();
}

// One namespace call on a connection of its own within `ms`.
inline NsReply nsCall(int port, int method, const YdoStringPtr& record, int64_t ms) {
  NsClient client({port});
  client.setTimeoutMs(ms);
  return client.call(method, record);
}

inline NsReply cacheCall(int port, const std::string& uri, int64_t ms) {
  NsClient client({port});
  client.setTimeoutMs(ms);
  return client.cache(uri);
}

// A slicelet read (transfer method 8) of `size` bytes of `uri` from 0 on a
// connection of its own within `ms`.
inline RpcOutcome readSlicelet(int port, const std::string& uri, int64_t size, int64_t ms,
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

// Files `dir`/f<i> of pattern bytes named by their path below `backing`.
inline void writeFolder(const std::string& backing, const std::string& dir, int count,
                        int64_t size) {
  std::filesystem::create_directories(backing + "/" + dir);
  for (int i = 0; i < count; ++i) {
    const std::string name = dir + "/f" + std::to_string(i);
    writePatternFile(backing + "/" + name, name, size);
  }
}

// A sanitizer's report, a crash or a failed check in a program's standard
// error: its first line, empty when there is none.
inline std::string crashReport(const std::string& err) {
  for (const char* mark : {"Sanitizer", "runtime error", "Tracer caught", "Check failed",
                           "terminate called", "Segmentation fault", "*** SIG"}) {
    const size_t at = err.find(mark);
    if (at == std::string::npos) continue;
    const size_t from = err.rfind('\n', at);
    const size_t begin = from == std::string::npos ? 0 : from + 1;
    return err.substr(begin, err.find('\n', at) - begin);
  }
  return "";
}

class HungMountFixture : public ::testing::Test {
 protected:
  static constexpr int kTries = 3;
  // yelvofsx.ufs.hung.seconds and namespace.tasklet.timeout of the runs that
  // do not use the shipped ones: a fill on the hung mount is given up
  // (naming it) before its command times out.
  static constexpr int64_t kHungSeconds = 8;
  static constexpr int64_t kTaskTimeout = 15;
  // The client time-out of the calls that wait on the hung mount.
  static constexpr int64_t kShortMs = 3000;
  // The client time-out of calls that must be answered at their usual
  // pace: below the hung bound, so that one waiting on a call of the hung
  // mount (behind a lock, in a queue) fails too.
  static constexpr int64_t kPromptMs = 4000;
  // The client time-out of a call on the hung mount that must be answered
  // within the bound (the shipped one or the tests').
  static constexpr int64_t kBoundMs = (10 + 30) * 1000;
  // How long a service may take to stop after SIGTERM.
  static constexpr int64_t kStopMs = 30000;

  // The files of the test file system: folder s of status and read
  // targets, folders j and k of jobs.
  static constexpr int kTargets = 64;
  static constexpr int64_t kTargetSize = 4096;
  static constexpr int kJobFiles = 6;

  // How the services are started.
  struct Settings {
    // The shipped command time-out and hung bound, else the tests' shorter
    // ones.
    bool shipped = false;
    // The local roots of both services, in their order; none: the test's
    // folder. A mount point /m over the test's folder (for the storage
    // service's reads) only with that one.
    std::vector<std::string> roots;
    // Keys of the namespace's own section besides the fixture's.
    std::vector<std::pair<std::string, std::string>> nsKeys;
  };

  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.path()).string();
    std::filesystem::create_directories(root_ + "/h");
    std::filesystem::create_directories(root_ + "/n");
    writePatternFile(root_ + "/n/probe", "probe", kTargetSize);
    writeFolder(backing_.path(), "s", kTargets, kTargetSize);
    writeFolder(backing_.path(), "j", kJobFiles, kMiB);
    writeFolder(backing_.path(), "k", kJobFiles, kMiB);
    YELVO_START_HANGFS(fs_, backing_.path(), root_ + "/h", maxRead_);
    place_ = placeOf(fs_);
  }

  // How messages name the mount `fs` as a place.
  static std::string placeOf(const HangFs& fs) {
    return YfsxStorePlaces().placeOf("local://" + fs.sub("s")).name;
  }

  // The URI of `name` (a path below the backing) on the mount `fs`.
  static std::string onMount(const HangFs& fs, const std::string& name) {
    return "local://" + fs.sub(name);
  }
  std::string onH(const std::string& name) const { return onMount(fs_, name); }
  // The URI of `name` below the test's folder.
  std::string onRoot(const std::string& name) const { return "local://" + root_ + "/" + name; }

  void startServices() { startServices(Settings()); }
  void startServices(const Settings& settings) {
    std::string roots;
    for (const auto& r : settings.roots) roots += (roots.empty() ? "" : ",") + r;
    if (roots.empty()) roots = root_;
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, roots);
    ns_->setCommonKey("yelvofsx.local.roots", roots);
    ns_->setKey("namespace.tasklet.file.max-tries", std::to_string(kTries));
    ns_->setKey("namespace.storage.offline.second", "600");
    if (!settings.shipped) {
      ns_->setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
      ns_->setKey("namespace.tasklet.timeout", std::to_string(kTaskTimeout));
    }
    for (const auto& [key, value] : settings.nsKeys) ns_->setKey(key, value);
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    client_->setTimeoutMs(kPromptMs);
    if (settings.roots.empty()) {
      YfsxNssMountRequestProto mount;
      // The service's own user may mount.
      mount.setRequestHeaderData(make_request_header_data());
      mount.setMountPath(S("/m"));
      mount.setUnderPath(S("local://" + root_));
      NsReply mounted = client_->call(3033, mount.encode());
      ASSERT_EQ(mounted.code, 0) << mounted.text;
    }

    sts_ = makeStorage(stsDir_, ns_->address());
    sts_->setKey("storage.heartbeat.interval.millisecond", "500");
    sts_->setCommonKey("yelvofsx.local.roots", roots);
    if (!settings.shipped)
      sts_->setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }
  void startServices(bool shipped) {
    Settings settings;
    settings.shipped = shipped;
    startServices(settings);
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
    const std::string probe = onRoot("n/probe");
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

  // Until every file of `uris` is cached or given up (false after kJobMs).
  bool waitSettled(const std::vector<std::string>& uris, int64_t ms = kJobMs) {
    NsClient client({ns_->port()});
    return waitFor(
        [&] {
          for (const auto& uri : uris) {
            auto status = client.status(uri);
            if (!status ||
                (status->getCacheStatus() != YfsxCacheStatus_WARM && !status->hasCacheFailure()))
              return false;
          }
          return true;
        },
        ms, 500);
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
  // mount answers again, each exits 16 with no sanitizer's report, crash or
  // failed check on its standard error.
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
    for (auto& s : stops) {
      EXPECT_EQ(s.p->wait(std::chrono::seconds(30)), 16) << s.name;
      EXPECT_EQ(crashReport(s.p->err()), "") << s.name;
    }
  }

  // The largest read request of the mount h (HangFs::start), set before
  // SetUp.
  int64_t maxRead_ = 0;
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

}  // namespace e2e
