// Calls of the namespace whose path checks, or syncs, wait on a mount that
// is slow or begins to hang, with both real programs: such waits hold no
// executor thread, so calls on another file system keep their pace; a check
// that returns late still counts; a stop never turns a call that did not
// run into a record.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hung_mount_fixture.h"

namespace e2e {
namespace {

class SlowChecksE2e : public HungMountFixture {};

// `count` calls side by side on a thread of their own, each on a connection
// of its own; `sent` counts those on their way.
std::thread burstOf(int count, std::atomic<int>& sent, std::function<void(int)> call) {
  return std::thread([count, &sent, call = std::move(call)] {
    sideBySide(count, [&](int i) {
      ++sent;
      call(i);
    });
  });
}

YdoStringPtr progressRecord(const std::string& uri) {
  YfsxNssCheckProgressRequestProto r;
  r.setRequestHeaderData(NsClient::header());
  r.setPath(S(uri));
  return r.encode();
}

// A mount whose every call takes a second more (slow, never hung) and 260
// status calls of its 60 files at once, with the shipped settings: once
// every call of the burst is sent and the mount serves it, status calls of
// files on another file system and a cache call there are answered at
// their pace.
TEST_F(SlowChecksE2e, StatusCallsOfASlowMountLeaveAnotherFileSystemServed) {
  constexpr int kBurst = 260;
  constexpr int kFiles = 60;
  writeFolder(root_, "n/c", 2, kTargetSize);
  ASSERT_NO_FATAL_FAILURE(startServices(true));
  ASSERT_TRUE(fs_.slowAll(1000));
  std::atomic<int> sent{0};
  std::thread burst = burstOf(kBurst, sent, [&](int i) {
    (void)nsCall(ns_->port(), 3009, statusRecord(onH("s/f" + std::to_string(i % kFiles))),
                 kBoundMs);
  });
  EXPECT_TRUE(waitFor(
      [&] {
        const auto status = fs_.status();
        return sent.load() == kBurst && status && status->delayed > 0;
      },
      kCallMs, 20))
      << fs_.statusLine();
  expectNamespaceServes("a burst of status calls of the slow mount");
  const NsReply cache = cacheCall(ns_->port(), onRoot("n/c"), kPromptMs);
  EXPECT_EQ(cache.code, 0) << cache.text;
  burst.join();
  ASSERT_TRUE(fs_.normal());
}

// Two mounts that begin to hang, and waves of calls of new paths on each
// (20 progress calls, 3018, and 50 status calls a mount, each given up by
// its client after 3 s): in each wave, once all its calls are sent, a
// progress call of a job on another file system is answered at its pace.
TEST_F(SlowChecksE2e, ProgressCallsOfTwoHangingMountsLeaveAJobElsewhereServed) {
  constexpr int kWaves = 3;
  constexpr int kProgress = 20;
  constexpr int kStatus = 50;
  std::filesystem::create_directories(root_ + "/h2");
  ASSERT_TRUE(fs2_.start(backing2_.path(), root_ + "/h2")) << fs2_.why();
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::string job = cacheHealthyFolder(*client_, *sts_, root_ + "/n/a", 2);
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(fs_.hang());
  ASSERT_TRUE(fs2_.hang());
  HangFs* mounts[] = {&fs_, &fs2_};
  constexpr int kWave = 2 * (kProgress + kStatus);
  for (int wave = 0; wave < kWaves; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    std::atomic<int> sent{0};
    std::thread calls = burstOf(kWave, sent, [&](int i) {
      const int k = i / 2;
      const std::string uri =
          onMount(*mounts[i % 2], "new/w" + std::to_string(wave) + "f" + std::to_string(k));
      (void)nsCall(ns_->port(), k < kProgress ? 3018 : 3009,
                   k < kProgress ? progressRecord(uri) : statusRecord(uri), kShortMs);
    });
    EXPECT_TRUE(waitFor([&] { return sent.load() == kWave; }, kCallMs, 5));
    const NsReply progress = nsCall(ns_->port(), 3018, progressRecord(job), kPromptMs);
    EXPECT_EQ(progress.code, 0) << progress.text;
    calls.join();
  }
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
  ASSERT_TRUE(fs2_.waitBlocked(1)) << fs2_.statusLine();
  EXPECT_TRUE(fs_.release());
  EXPECT_TRUE(fs2_.release());
}

// A path found inside whose every check takes longer than the second a call
// with that record waits: each such call goes on as last checked, and the
// check's answer still counts once it comes. Once the path leads out of the
// roots (a link now), a later status call of it is refused.
TEST_F(SlowChecksE2e, APathWhoseChecksAreSlowIsJudgedAgain) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::string uri = onH("s/f0");
  int code = -1;
  ASSERT_TRUE(client_->status(uri, &code)) << code;
  const std::string outside = backing2_.sub("outside");
  writePatternFile(outside, "outside", kTargetSize);
  std::filesystem::remove(backing_.sub("s/f0"));
  std::filesystem::create_symlink(outside, backing_.sub("s/f0"));
  // A component a call and a half.
  ASSERT_TRUE(fs_.slowAll(1500));
  const NsReply asBefore = nsCall(ns_->port(), 3009, statusRecord(uri), kBoundMs);
  EXPECT_EQ(asBefore.code, 0) << asBefore.text;
  NsReply judged;
  EXPECT_TRUE(waitFor(
      [&] {
        judged = nsCall(ns_->port(), 3009, statusRecord(uri), kBoundMs);
        return judged.code != 0;
      },
      kCallMs, 100));
  EXPECT_EQ(judged.code, 14112) << judged.text;
  ASSERT_TRUE(fs_.normal());
}

class SlowSyncStopE2e : public HungMountFixture {};

// Cached files, and a namespace that syncs an entry with the under-storage
// on each status call of it (sync interval 0): SIGTERM while status calls of
// those files from many clients sync, several times. After each restart
// every file's record is as it was, its size, its id and its cache state: a
// sync whose call of the under-storage did not run writes nothing.
TEST_F(SlowSyncStopE2e, ANamespaceStoppedWithSyncsInFlightKeepsEveryRecord) {
  constexpr int kFiles = 16;
  constexpr int kClients = 64;
  constexpr int kRounds = 8;
  std::vector<std::string> uris;
  std::filesystem::create_directories(root_ + "/c");
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "c/f" + std::to_string(i);
    writePatternFile(root_ + "/" + name, name, kTargetSize * (i + 1));
    uris.push_back(onRoot(name));
  }
  Settings settings;
  settings.nsKeys = {{"namespace.cache.sync.interval.second", "0"}};
  ASSERT_NO_FATAL_FAILURE(startServices(settings));
  NsClient patient({ns_->port()});
  patient.setTimeoutMs(kCallMs);
  NsReply started = patient.cache(onRoot("c"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor(
      [&] { return patient.cacheStatus(onRoot("c")) == YfsxCacheStatus_WARM; }, kCallMs, 200));
  struct Record {
    int64_t size = -1;
    std::string id;
    std::string cache;
    bool operator==(const Record&) const = default;
  };
  const auto records = [&](NsClient& client) {
    std::vector<Record> out;
    for (const auto& uri : uris) {
      const auto status = client.status(uri);
      out.push_back(status ? Record{status->getSize(), YdoStrUtil::toPrint(status->getId()),
                                    EnumNameYfsxCacheStatus(status->getCacheStatus())}
                           : Record{});
    }
    return out;
  };
  const std::vector<Record> before = records(patient);
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(before[i].size, kTargetSize * static_cast<int64_t>(i + 1)) << uris[i];
    ASSERT_EQ(before[i].cache, "WARM") << uris[i];
  }

  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        NsClient client({ns_->port()});
        client.setTimeoutMs(kShortMs);
        for (int i = c; !stop; ++i) {
          if (client.status(uris[static_cast<size_t>(i % kFiles)])) ++answered;
        }
      });
    }
    // Syncs in flight on every client.
    EXPECT_TRUE(waitFor([&] { return answered.load() >= 4 * kClients; }, kCallMs, 1));
    ns_->signal(SIGTERM);
    EXPECT_EQ(ns_->wait(std::chrono::seconds(60)), 16);
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_TRUE(startAndWait(*ns_));
    NsClient after({ns_->port()});
    after.setTimeoutMs(kCallMs);
    const std::vector<Record> now = records(after);
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_TRUE(now[i] == before[i])
          << uris[i] << ": " << now[i].size << " bytes, id " << now[i].id << ", " << now[i].cache
          << "; was " << before[i].size << ", " << before[i].id << ", " << before[i].cache;
    }
  }
}

}  // namespace
}  // namespace e2e
