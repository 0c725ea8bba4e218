// Cached files of a hung mount, with both real programs, across what a run
// of the services meets: the namespace stopped and started again, a new
// Raft leader, a storage service started again. Each time, status (3009),
// block locations (3011) and the cached bytes of every file are served
// without the mount: the namespace holds each file's entry, which its
// path was checked to make.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/hung_mount_fixture.h"
#include "e2e/raft_group.h"

namespace e2e {
namespace {

class HungRestartE2e : public HungMountFixture {
 protected:
  static constexpr int kFiles = 32;
  static int64_t sizeOf(int i) { return 256 * 1024 + 4096 * int64_t{i}; }
  static std::string nameOf(int i) { return "c/f" + std::to_string(i); }

  // The files c/f<i> of the mount, their URIs in `uris_`.
  void writeFiles() {
    std::filesystem::create_directories(backing_.sub("c"));
    for (int i = 0; i < kFiles; ++i) {
      writePatternFile(backing_.sub(nameOf(i)), nameOf(i), sizeOf(i));
      uris_.push_back(onH(nameOf(i)));
    }
  }

  // Caches folder c through `client` until it reads WARM.
  void cacheFiles(NsClient& client) {
    NsReply started = client.cache(onH("c"));
    ASSERT_EQ(started.code, 0) << started.text;
    ASSERT_TRUE(
        waitFor([&] { return client.cacheStatus(onH("c")) == YfsxCacheStatus_WARM; }, kCallMs, 200))
        << EnumNameYfsxCacheStatus(client.cacheStatus(onH("c")));
  }

  // Through a client of the namespace `ports` whose calls each give up after
  // kPromptMs (below the hung bound): the status of every file, WARM with its
  // size, its one block location, and its bytes from the storage service.
  void expectServed(const std::vector<int>& ports, const std::string& after) {
    SCOPED_TRACE("after " + after);
    NsClient prompt(ports);
    prompt.setTimeoutMs(kPromptMs);
    for (int i = 0; i < kFiles; ++i) {
      const std::string& uri = uris_[static_cast<size_t>(i)];
      int code = 0;
      const auto status = prompt.status(uri, &code);
      ASSERT_TRUE(status) << uri << ": " << code;
      EXPECT_EQ(status->getSize(), sizeOf(i)) << uri;
      EXPECT_STREQ(EnumNameYfsxCacheStatus(status->getCacheStatus()), "WARM") << uri;
      const auto groups = prompt.blockLocations(uri, 0, sizeOf(i), &code);
      EXPECT_EQ(groups.size(), 1u) << uri << ": " << code;
      const Download got = downloadFile(prompt, {sts_.get()}, uri, sizeOf(i));
      EXPECT_EQ(got.code, 0) << uri << ": " << got.text;
      EXPECT_TRUE(got.bytes == patternText(nameOf(i), sizeOf(i))) << uri;
    }
  }

  // Until the namespace `ports` serve counts the storage service live and
  // healthy (1010).
  static ::testing::AssertionResult storageLive(const std::vector<int>& ports) {
    NsClient client(ports);
    int live = -1;
    if (waitFor(
            [&] {
              auto report = client.summary();
              live = report ? std::min(report->getLiveNodes(), report->getHealthyNodes()) : -1;
              return live >= 1;
            },
            kCallMs, 200)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "live storage services: " << live;
  }

  // How often the log `text` holds `part`.
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::vector<std::string> uris_;
};

// The namespace stopped (SIGTERM) while the mount hangs and started again
// over its metadata: once the storage service has registered with it,
// every cached file is served.
TEST_F(HungRestartE2e, CachedFilesOfTheHungMountAreServedByARestartedNamespace) {
  writeFiles();
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_NO_FATAL_FAILURE(cacheFiles(*client_));
  ASSERT_TRUE(fs_.hang());
  ns_->signal(SIGTERM);
  ASSERT_EQ(ns_->wait(std::chrono::seconds(kStopMs / 1000)), 16);
  ASSERT_TRUE(startAndWait(*ns_));
  ASSERT_TRUE(storageLive({ns_->port()}));
  expectServed({ns_->port()}, "the namespace's restart");
}

// Records that expire at every call (the sync interval 0 the shipped
// configuration sets for its local folder): while the mount hangs, each
// file's record answers for it as last seen, and after the namespace's
// restart too.
TEST_F(HungRestartE2e, CachedFilesOfTheHungMountAreServedWhenTheirRecordsExpireAtEveryCall) {
  writeFiles();
  Settings settings;
  settings.nsKeys = {{"namespace.cache.sync.interval.second", "0"}};
  ASSERT_NO_FATAL_FAILURE(startServices(settings));
  ASSERT_NO_FATAL_FAILURE(cacheFiles(*client_));
  ASSERT_TRUE(fs_.hang());
  expectServed({ns_->port()}, "the mount hung");
  // Calls it gave up still wait on the mount: the process ends once they
  // return (as every stop while hung does), and the mount hangs again.
  ns_->signal(SIGTERM);
  ASSERT_TRUE(fs_.release());
  ASSERT_EQ(ns_->wait(std::chrono::seconds(kStopMs / 1000)), 16);
  ASSERT_TRUE(fs_.hang());
  ASSERT_TRUE(startAndWait(*ns_));
  ASSERT_TRUE(storageLive({ns_->port()}));
  expectServed({ns_->port()}, "the namespace's restart");
}

// A storage service stopped (SIGTERM) while the mount hangs and started
// again over its cache folder: once it has registered again, every cached
// file is served.
TEST_F(HungRestartE2e, CachedFilesOfTheHungMountAreServedAfterAStorageRestart) {
  writeFiles();
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_NO_FATAL_FAILURE(cacheFiles(*client_));
  ASSERT_TRUE(fs_.hang());
  const size_t before = count(ns_->ownLog(), " registered again: ");
  sts_->signal(SIGTERM);
  ASSERT_EQ(sts_->wait(std::chrono::seconds(kStopMs / 1000)), 16);
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(
      waitFor([&] { return count(ns_->ownLog(), " registered again: ") > before; }, kCallMs, 100))
      << ns_->ownLog();
  expectServed({ns_->port()}, "the storage service's restart");
}

// Three members: the leader serves the cached files of the hung mount, then
// it is killed; the new leader, which never checked them, serves them too.
TEST_F(HungRestartE2e, CachedFilesOfTheHungMountAreServedByANewLeader) {
  writeFiles();
  RaftNamespace raft(root_, [&](E2eNsProcess& m) {
    m.setCommonKey("yelvofsx.local.roots", root_);
    m.setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
    m.setKey("namespace.tasklet.timeout", std::to_string(kTaskTimeout));
    m.setKey("namespace.tasklet.file.max-tries", std::to_string(kTries));
    m.setKey("namespace.storage.offline.second", "600");
  });
  ASSERT_TRUE(raft.start());
  sts_ = makeStorage(stsDir_, raft.addresses());
  sts_->setKey("storage.heartbeat.interval.millisecond", "500");
  sts_->setCommonKey("yelvofsx.local.roots", root_);
  sts_->setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  const int first = raft.waitLeader();
  ASSERT_GE(first, 0);
  NsClient all(raft.ports());
  ASSERT_NO_FATAL_FAILURE(cacheFiles(all));
  ASSERT_TRUE(fs_.hang());
  expectServed({raft.member(static_cast<size_t>(first)).port()}, "the mount hung");

  // The kill lets the mount's calls go (kill_guards.h): hung again after.
  killHard(raft.member(static_cast<size_t>(first)));
  ASSERT_TRUE(fs_.hang());
  const int next = raft.waitLeader(first);
  ASSERT_GE(next, 0);
  std::vector<int> others;
  for (size_t i = 0; i < raft.size(); ++i) {
    if (static_cast<int>(i) != first) others.push_back(raft.member(i).port());
  }
  ASSERT_TRUE(storageLive(others));
  expectServed(others, "the leader's kill");
}

}  // namespace
}  // namespace e2e
