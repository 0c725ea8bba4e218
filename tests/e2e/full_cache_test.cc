// A storage service with one 1 GiB cache and the shipped watermarks and
// check interval: a second job into the cache that the first one filled
// makes room by evicting the first job's data and caches all its files, and
// a file whose blocklets were evicted stops reading WARM once the eviction
// is reported. The same in a smaller room with the writes in flight taking
// much of it, and after the storage service was stopped or killed between
// the two jobs.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"

namespace e2e {
namespace {

class FullCacheE2e : public ::testing::Test {
 protected:
  // Ten files a job: one job fits the cache below its low watermark (0.6
  // of 1 GiB), two do not fit below its high watermark.
  void SetUp() override { start(10, 10, 7 * kBlocklet, {{"storage.data-dirs.capacities", "1g"}}); }

  // Jobs "a" and "b" of `filesA` and `filesB` files of `fileSize` bytes,
  // and both programs, the storage service with `keys` and one cache
  // directory.
  void start(int filesA, int filesB, int64_t fileSize,
             const std::vector<std::pair<std::string, std::string>>& keys) {
    files_ = {{"a", filesA}, {"b", filesB}};
    fileSize_ = fileSize;
    for (const char* job : {"a", "b"}) {
      std::filesystem::create_directories(ufs_.sub(job));
      for (const auto& name : names(job)) writePatternFile(ufs_.sub(name), name, fileSize_);
    }
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    sts_ = std::make_unique<StsProcess>(stsDir_, ns_->address());
    sts_->setKey("storage.data-dirs", stsDir_.sub("d1"));
    for (const auto& [key, value] : keys) sts_->setKey(key, value);
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  std::vector<std::string> names(const std::string& job) const {
    std::vector<std::string> out;
    for (int i = 0; i < files_.at(job); ++i) out.push_back(job + "/f" + std::to_string(i));
    return out;
  }
  std::string uri(const std::string& rel) const { return "local://" + ufs_.path() + "/" + rel; }

  // Caches the job's folder and waits until each of its files reads WARM or
  // was given up. The files not WARM then, with their status and reason.
  std::string cacheJob(const std::string& job) {
    NsReply started = client_->cache(uri(job));
    EXPECT_EQ(started.code, 0) << started.text;
    std::string notWarm;
    const bool ended = waitFor(
        [&] {
          notWarm.clear();
          for (const auto& name : names(job)) {
            auto inode = client_->status(uri(name));
            if (inode && inode->getCacheStatus() == YfsxCacheStatus_WARM) continue;
            if (!inode || !inode->hasCacheFailure()) return false;
            notWarm += " " + name + "=" + std::to_string(inode->getCacheStatus()) + " (" +
                       YdoStrUtil::toPrint(inode->getCacheErrMsg()) + ")";
          }
          return true;
        },
        kJobMs, 200);
    return ended ? notWarm : " job did not end";
  }

  // The bytes of the file as the namespace locates them, or the reason.
  std::string downloadAll(const std::string& name, std::string& bytes) {
    Download got = downloadFile(*client_, {sts_.get()}, uri(name), fileSize_);
    bytes = std::move(got.bytes);
    return got.code == 0 ? "" : std::to_string(got.code) + " " + got.text;
  }

  // Every file of the job downloads whole, byte for byte.
  void expectDownloads(const std::string& job) {
    for (const auto& name : names(job)) {
      std::string bytes;
      ASSERT_EQ(downloadAll(name, bytes), "") << name;
      EXPECT_TRUE(bytes == readRange(ufs_.sub(name), 0, fileSize_)) << name;
    }
  }

  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;
  std::map<std::string, int> files_;
  int64_t fileSize_ = 0;
};

TEST_F(FullCacheE2e, ASecondJobEvictsTheFirstAndEvictedFilesStopReadingWarm) {
  ASSERT_EQ(cacheJob("a"), "") << sts_->ownLog();
  // Eviction makes room for every file of the second job.
  ASSERT_EQ(cacheJob("b"), "") << sts_->ownLog();
  ASSERT_NO_FATAL_FAILURE(expectDownloads("b"));
  EXPECT_TRUE(sts_->waitLog("Watermark reached")) << sts_->ownLog();
  // Whatever still reads WARM, in 3009 or in 3018, downloads whole; the
  // eviction reaches the namespace with the storage service's next
  // heartbeat.
  std::string stale;
  const bool settled = waitFor(
      [&] {
        stale.clear();
        auto progress = client_->progressEntries(uri("a"));
        for (const auto& name : names("a")) {
          auto listed = progress[uri(name)];
          const bool warm = client_->cacheStatus(uri(name)) == YfsxCacheStatus_WARM ||
                            (listed && listed->getCacheStatus() == YfsxCacheStatus_WARM);
          std::string bytes;
          if (!warm) continue;
          if (const std::string why = downloadAll(name, bytes); !why.empty()) stale += " " + name + ": " + why;
        }
        return stale.empty();
      },
      kCallMs * 2, 500);
  EXPECT_TRUE(settled) << "reading WARM without their blocklets:" << stale;
  int cold = 0;
  for (const auto& name : names("a")) cold += client_->cacheStatus(uri(name)) == YfsxCacheStatus_COLD ? 1 : 0;
  EXPECT_GT(cold, 0);
}

// Jobs of four 40 MiB files in 307 MiB below the high watermark (1 GiB at
// 0.3; low watermark 0.2, 205 MiB): one job fits below the low watermark,
// two do not fit below the high one, and beside the first job a temp
// container's 128 MiB fit only while little is in flight. The storage
// service writes the four files of a job at once (storage.cmdlet.threads);
// no tick evicts.
class SmallFullCacheE2e : public FullCacheE2e {
 protected:
  void SetUp() override {
    start(4, 4, 5 * kBlocklet,
          {{"storage.data-dirs.capacities", "1g"},
           {"storage.watermark.high.ratio", "0.3"},
           {"storage.watermark.low.ratio", "0.2"},
           {"storage.watermark.check.interval", "600"}});
  }
};

// The writes in flight count when eviction decides what to free: the second
// job evicts the first one's data and caches every file at its first try.
TEST_F(SmallFullCacheE2e, WritesInFlightMakeTheRoomTheyNeed) {
  ASSERT_EQ(cacheJob("a"), "") << sts_->ownLog();
  ASSERT_EQ(cacheJob("b"), "") << sts_->ownLog();
  ASSERT_NO_FATAL_FAILURE(expectDownloads("b"));
  EXPECT_EQ(ns_->ownLog().find(" did not cache "), std::string::npos) << ns_->ownLog();
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& name : names("a")) {
          if (client_->cacheStatus(uri(name)) == YfsxCacheStatus_COLD) return true;
        }
        return false;
      },
      kCallMs, 200));
}

// How the storage service ends between the two jobs.
struct Restart {
  const char* name;
  int signal;
};

void PrintTo(const Restart& r, std::ostream* os) { *os << r.name; }

class RestartedFullCacheE2e : public FullCacheE2e, public ::testing::WithParamInterface<Restart> {
 protected:
  // Files of 40 MiB, four for "a" and two for "b", in 1 GiB with
  // watermarks 0.3 and 0.12: eviction starts past 179 MiB (128 MiB below
  // the high watermark), with "b" on top of "a", and goes down to 123 MiB,
  // never more than "a" holds. Before the restart no tick writes the
  // access times.
  void SetUp() override {
    start(4, 2, 5 * kBlocklet,
          {{"storage.data-dirs.capacities", "1g"},
           {"storage.watermark.high.ratio", "0.3"},
           {"storage.watermark.low.ratio", "0.12"},
           {"storage.watermark.check.interval", "600"}});
  }
};

// What the storage service held when it stopped can be evicted as soon as
// it runs again: the second job takes the first one's room, and none of
// its own files is evicted for it.
TEST_P(RestartedFullCacheE2e, TheNextJobEvictsWhatTheRestartedStorageServiceHeld) {
  ASSERT_EQ(cacheJob("a"), "") << sts_->ownLog();
  sts_->signal(GetParam().signal);
  (void)sts_->wait();
  sts_->setKey("storage.watermark.check.interval", "1");
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(ns_->waitLog(" registered again: ")) << ns_->ownLog();
  ASSERT_EQ(cacheJob("b"), "") << sts_->ownLog();
  ASSERT_NO_FATAL_FAILURE(expectDownloads("b"));
  EXPECT_TRUE(sts_->waitLog("Watermark reached")) << sts_->ownLog();
  EXPECT_EQ(ns_->ownLog().find(" did not cache "), std::string::npos) << ns_->ownLog();
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& name : names("a")) {
          if (client_->cacheStatus(uri(name)) == YfsxCacheStatus_COLD) return true;
        }
        return false;
      },
      kCallMs, 200));
}

INSTANTIATE_TEST_SUITE_P(Restarts, RestartedFullCacheE2e,
                         ::testing::Values(Restart{"SIGTERM", SIGTERM},
                                           Restart{"SIGKILL", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
