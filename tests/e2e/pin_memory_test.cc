// Pinned and in-memory cache jobs with both real programs: pinned blocklets
// outlive the eviction of a full cache and of a full RAM cache, an
// in-memory job is served from the RAM cache (or ends with the reason where
// there is none), an uncache ends either kind of job while it runs and takes
// every copy under its path whatever the path reads, and a pinned job larger
// than the room ends at once with what holds the room.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "e2e/e2e_cluster.h"
#include "namespace/ns_error_codes.h"

namespace e2e {
namespace {

struct TestFile {
  std::string name;
  int64_t size;
};

const std::vector<TestFile> kPinned = {{"p0", 64 * kMiB}, {"p1", 64 * kMiB}};
const std::vector<TestFile> kPlain = {
    {"q0", 32 * kMiB}, {"q1", 32 * kMiB}, {"q2", 32 * kMiB}, {"q3", 32 * kMiB}};
const std::vector<TestFile> kMem = {{"m0", 5 * kMiB}, {"m1", kBlocklet + 1}, {"m2", 20 * kMiB}};
// Fit a 32 MiB RAM cache together.
const std::vector<TestFile> kFits = {{"f0", 12 * kMiB}, {"f1", 12 * kMiB}};
// Together more than a 32 MiB RAM cache; "big" alone is more than it.
const std::vector<TestFile> kOverRam = {
    {"o0", 12 * kMiB}, {"o1", 12 * kMiB}, {"o2", 12 * kMiB}, {"o3", 12 * kMiB}, {"big", 40 * kMiB}};
// After 24 MiB pinned in a 32 MiB RAM cache: "a0" fits the room left,
// "a1" does not.
const std::vector<TestFile> kAfterPin = {{"a0", 6 * kMiB}, {"a1", 20 * kMiB}};
const std::vector<TestFile> kRunning = {
    {"r0", 24 * kMiB}, {"r1", 24 * kMiB}, {"r2", 24 * kMiB}, {"r3", 24 * kMiB}};

int64_t blocklets(int64_t size) { return (size + kBlocklet - 1) / kBlocklet; }

class PinMemoryE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ufs_ = new ScopedTempDir();
    for (const auto& [dir, files] :
         {std::pair{"pinned", &kPinned}, std::pair{"plain", &kPlain}, std::pair{"mem", &kMem},
          std::pair{"fits", &kFits}, std::pair{"over-ram", &kOverRam}, std::pair{"after-pin", &kAfterPin},
          std::pair{"running-pin", &kRunning}, std::pair{"running-mem", &kRunning}}) {
      std::filesystem::create_directories(ufs_->sub(dir));
      for (const auto& f : *files)
        writePatternFile(ufs_->sub(std::string(dir) + "/" + f.name), f.name, f.size);
    }
  }
  static void TearDownTestSuite() {
    delete ufs_;
    ufs_ = nullptr;
  }

  static std::string uri(const std::string& rel) { return "local://" + ufs_->path() + "/" + rel; }

  // A namespace service and one storage service with one cache directory of
  // 1 GiB, a RAM cache of `ram` ("0": none) and the given eviction settings.
  void startCluster(const std::string& ram, const std::string& checkInterval,
                    const std::string& scanBatch = "2000", const std::string& highWatermark = "0.8",
                    const std::string& lowWatermark = "0.6", const std::string& heartbeatMs = "") {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_->path());
    ns_->setKey("namespace.tasklet.batch.size", scanBatch);
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    sts_ = std::make_unique<StsProcess>(stsDir_, ns_->address());
    sts_->setKey("storage.data-dirs", stsDir_.sub("d1"));
    sts_->setKey("storage.data-dirs.capacities", "1g");
    sts_->setKey("storage.watermark.high.ratio", highWatermark);
    sts_->setKey("storage.watermark.low.ratio", lowWatermark);
    sts_->setKey("storage.ram.cache.size", ram);
    sts_->setKey("storage.watermark.check.interval", checkInterval);
    if (!heartbeatMs.empty()) sts_->setKey("storage.heartbeat.interval.millisecond", heartbeatMs);
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  // Waits until `dir` and its files read `status`.
  ::testing::AssertionResult waitStatus(const std::string& dir, const std::vector<TestFile>& files,
                                        YfsxCacheStatus status) {
    const bool reached = waitFor(
        [&] {
          if (client_->cacheStatus(uri(dir)) != status) return false;
          for (const auto& f : files) {
            if (client_->cacheStatus(uri(dir + "/" + f.name)) != status) return false;
          }
          return true;
        },
        kJobMs, 200);
    if (reached) return ::testing::AssertionSuccess();
    auto out = ::testing::AssertionFailure()
               << dir << " not " << EnumNameYfsxCacheStatus(status) << ": "
               << EnumNameYfsxCacheStatus(client_->cacheStatus(uri(dir)));
    for (const auto& f : files) {
      out << " " << f.name << "="
          << EnumNameYfsxCacheStatus(client_->cacheStatus(uri(dir + "/" + f.name)));
    }
    return out;
  }

  // A cache job on `rel`, asked again while one still retiring there
  // conflicts (14113).
  NsReply startJob(const std::string& rel, bool loadMemory) {
    NsReply got;
    (void)waitFor(
        [&] {
          got = client_->cache(uri(rel), loadMemory, false);
          return got.code != YfsxNsErrorCode::kCacheConflict;
        },
        kJobMs, 200);
    return got;
  }

  std::string idOf(const std::string& rel) {
    auto inode = client_->status(uri(rel));
    return inode ? YdoStrUtil::toPrint(inode->getId()) : std::string();
  }

  // Reads every blocklet of `dir`'s files from `partition` and compares it
  // with the under-storage bytes.
  void expectServed(const std::string& dir, const std::vector<TestFile>& files, int32_t partition) {
    StsClient reader(sts_->port());
    for (const auto& f : files) {
      const std::string rel = dir + "/" + f.name;
      const std::string id = idOf(rel);
      for (int64_t index = 0; index < blocklets(f.size); ++index) {
        const int64_t start = index * kBlocklet;
        const int64_t length = std::min(kBlocklet, f.size - start);
        Download got = reader.read(id + "-" + std::to_string(index), 0, length, 0, partition);
        ASSERT_EQ(got.code, 0) << rel << " blocklet " << index << ": " << got.text;
        ASSERT_TRUE(got.bytes == readRange(ufs_->sub(rel), start, length))
            << rel << " blocklet " << index;
      }
    }
  }

  // Whether every blocklet of the file at `rel` is served from `partition`.
  bool allServed(const std::string& rel, int64_t size, int32_t partition) {
    StsClient reader(sts_->port());
    const std::string id = idOf(rel);
    for (int64_t index = 0; index < blocklets(size); ++index) {
      const int64_t length = std::min(kBlocklet, size - index * kBlocklet);
      if (reader.read(id + "-" + std::to_string(index), 0, length, 0, partition).code != 0)
        return false;
    }
    return true;
  }

  // Writes `files` into a new folder `dir` of the under-storage.
  static void writeFolder(const std::string& dir, const std::vector<TestFile>& files) {
    std::filesystem::create_directories(ufs_->sub(dir));
    for (const auto& f : files) writePatternFile(ufs_->sub(dir + "/" + f.name), f.name, f.size);
  }

  // Bytes the storage service's cache folder takes on disk.
  int64_t cacheFolderBytes() { return YcomFileUtil::directoryDiskUsage(stsDir_.sub("d1").c_str()); }

  // Whether any blocklet of `dir`'s files (ids given) is still served.
  bool anyServed(const std::vector<TestFile>& files, const std::vector<std::string>& ids) {
    StsClient reader(sts_->port());
    for (size_t i = 0; i < files.size(); ++i) {
      for (int64_t index = 0; index < blocklets(files[i].size); ++index) {
        for (int32_t partition : {-1, 0}) {
          if (reader.read(ids[i] + "-" + std::to_string(index), 0, 1, 0, partition).code == 0)
            return true;
        }
      }
    }
    return false;
  }

  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;

  static inline ScopedTempDir* ufs_ = nullptr;
};

TEST_F(PinMemoryE2e, PinnedBlockletsOutliveTheEvictionOfAFullCache) {
  // Watermarks of 307 and 205 MiB: the pinned 128 MiB stay below the
  // eviction mark, the plain 128 MiB take the cache past it, and eviction
  // has only the plain files to take.
  ASSERT_NO_FATAL_FAILURE(startCluster("0", "1", "2000", "0.3", "0.2"));
  NsReply pinned = client_->cache(uri("pinned"), false, true);
  ASSERT_EQ(pinned.code, 0) << pinned.text;
  ASSERT_TRUE(waitStatus("pinned", kPinned, YfsxCacheStatus_WARM_PIN));
  std::vector<std::string> pinnedIds;
  for (const auto& f : kPinned) pinnedIds.push_back(idOf("pinned/" + f.name));

  NsReply plain = client_->cache(uri("plain"));
  ASSERT_EQ(plain.code, 0) << plain.text;
  ASSERT_TRUE(waitFor(
      [&] { return sts_->ownLog().find("Successfully delete filelet ") != std::string::npos; },
      kJobMs, 200))
      << sts_->ownLog();
  const std::string log = sts_->ownLog();
  for (const auto& id : pinnedIds)
    EXPECT_EQ(log.find("Successfully delete filelet " + id), std::string::npos) << id;
  for (const auto& f : kPinned)
    EXPECT_EQ(client_->cacheStatus(uri("pinned/" + f.name)), YfsxCacheStatus_WARM_PIN);
  expectServed("pinned", kPinned, -1);
}

TEST_F(PinMemoryE2e, InMemoryJobEndsHotAndIsServedFromRam) {
  ASSERT_NO_FATAL_FAILURE(startCluster("256m", "60"));
  NsReply started = client_->cache(uri("mem"), true, false);
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitStatus("mem", kMem, YfsxCacheStatus_HOT));
  expectServed("mem", kMem, 0);
  int64_t total = 0;
  for (const auto& f : kMem) total += f.size;
  // The storage heartbeat carries the RAM usage to the cluster report.
  std::shared_ptr<YfsxNssReportSummaryReplyProto> report;
  EXPECT_TRUE(waitFor(
      [&] {
        report = client_->summary();
        return report && report->getUsedMemCapacity() >= total;
      },
      kJobMs, 200))
      << (report ? report->getUsedMemCapacity() : -1);
}

TEST_F(PinMemoryE2e, ARestartedStorageServiceLosesItsRamCacheAndANewJobFillsItAgain) {
  ASSERT_NO_FATAL_FAILURE(startCluster("256m", "60"));
  NsReply first = client_->cache(uri("mem"), true, false);
  ASSERT_EQ(first.code, 0) << first.text;
  ASSERT_TRUE(waitStatus("mem", kMem, YfsxCacheStatus_HOT));
  const std::string ram = sts_->address() + "#0";
  // Whether some file reads HOT or some blocklet location names the RAM
  // partition of the storage service.
  auto ramNamed = [&] {
    for (const auto& f : kMem) {
      if (client_->cacheStatus(uri("mem/" + f.name)) == YfsxCacheStatus_HOT) return true;
    }
    for (const auto& [file, hosts] : client_->progress(uri("mem"))) {
      for (const auto& joined : hosts) {
        if ((joined + ",").find(ram + ",") != std::string::npos) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(ramNamed());
  killHard(*sts_);
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(ns_->waitLog(" registered again: ")) << ns_->ownLog();
  EXPECT_TRUE(waitFor([&] { return !ramNamed(); }, kCallMs, 200)) << "still HOT or at " << ram;

  // Job by job on the files; a job still retiring on their directory
  // conflicts (14113) until its record goes.
  for (const auto& f : kMem) {
    NsReply again;
    ASSERT_TRUE(waitFor(
        [&] {
          again = client_->cache(uri("mem/" + f.name), true, false);
          return again.code != YfsxNsErrorCode::kCacheConflict;
        },
        kJobMs, 200));
    ASSERT_EQ(again.code, 0) << f.name << ": " << again.text;
  }
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& f : kMem) {
          if (client_->cacheStatus(uri("mem/" + f.name)) != YfsxCacheStatus_HOT) return false;
        }
        return true;
      },
      kJobMs, 200));
  expectServed("mem", kMem, 0);
}

TEST_F(PinMemoryE2e, InMemoryJobLargerThanTheRamCacheEndsWithWhatRamHolds) {
  ASSERT_NO_FATAL_FAILURE(startCluster("32m", "60"));
  // Disk copies first: what the RAM cache drops stays WARM. "fits" is in
  // memory whole until the later job takes the RAM cache.
  NsReply fitsDisk = client_->cache(uri("fits"));
  ASSERT_EQ(fitsDisk.code, 0) << fitsDisk.text;
  ASSERT_TRUE(waitStatus("fits", kFits, YfsxCacheStatus_WARM));
  NsReply fitsMem = startJob("fits", true);
  ASSERT_EQ(fitsMem.code, 0) << fitsMem.text;
  ASSERT_TRUE(waitStatus("fits", kFits, YfsxCacheStatus_HOT));
  expectServed("fits", kFits, 0);

  NsReply disk = client_->cache(uri("over-ram"));
  ASSERT_EQ(disk.code, 0) << disk.text;
  ASSERT_TRUE(waitStatus("over-ram", kOverRam, YfsxCacheStatus_WARM));
  // Each job ends with its directory's final status written; the disk
  // job's write is in the log before the in-memory job goes in.
  auto directoryEnds = [&] {
    const std::string log = ns_->ownLog();
    const std::string mark = uri("over-ram") + ", dur";
    size_t n = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return directoryEnds() == 1; }, kCallMs, 200)) << directoryEnds();
  NsReply started = startJob("over-ram", true);
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor([&] { return directoryEnds() >= 2; }, kJobMs, 200));
  auto settled = [&](const std::string& rel) {
    const YfsxCacheStatus s = client_->cacheStatus(uri(rel));
    return s == YfsxCacheStatus_COLD || s == YfsxCacheStatus_WARM || s == YfsxCacheStatus_HOT;
  };
  for (const auto& f : kOverRam) EXPECT_TRUE(settled("over-ram/" + f.name)) << f.name;

  // The file the RAM cache cannot hold fails the policy and keeps its disk
  // copy.
  auto big = client_->status(uri("over-ram/big"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(big->getCacheErrCode(), 13012);
  EXPECT_NE(std::string(YdoStrUtil::toPrint(big->getCacheErrMsg())).find("storage.ram.cache.size"),
            std::string::npos)
      << YdoStrUtil::toPrint(big->getCacheErrMsg());
  EXPECT_NE(client_->cacheStatus(uri("over-ram")), YfsxCacheStatus_HOT);

  // Evictions reach the namespace with the heartbeats: every file reads
  // HOT only with each blocklet in RAM, and WARM with each on disk.
  std::string why;
  auto truthful = [&] {
    why.clear();
    int hot = 0;
    for (const auto& f : kOverRam) {
      const std::string rel = "over-ram/" + f.name;
      const YfsxCacheStatus s = client_->cacheStatus(uri(rel));
      if (s == YfsxCacheStatus_HOT) {
        ++hot;
        if (!allServed(rel, f.size, 0)) why += " " + f.name + " HOT, not in RAM;";
      } else if (s == YfsxCacheStatus_WARM) {
        if (!allServed(rel, f.size, -1)) why += " " + f.name + " WARM, not on disk;";
      } else if (s != YfsxCacheStatus_COLD) {
        why += " " + f.name + " " + EnumNameYfsxCacheStatus(s) + ";";
      }
    }
    if (hot > 2) why += " " + std::to_string(hot) + " files HOT in a 32 MiB RAM cache;";
    // The later job's 48 MiB took the RAM cache from "fits".
    for (const auto& f : kFits) {
      const YfsxCacheStatus s = client_->cacheStatus(uri("fits/" + f.name));
      if (s != YfsxCacheStatus_WARM)
        why += " fits/" + f.name + " " + EnumNameYfsxCacheStatus(s) + ";";
    }
    if (client_->cacheStatus(uri("fits")) != YfsxCacheStatus_WARM) {
      why +=
          std::string(" fits ") + EnumNameYfsxCacheStatus(client_->cacheStatus(uri("fits"))) + ";";
    }
    return why.empty();
  };
  EXPECT_TRUE(waitFor(truthful, kCallMs, 200)) << why;
  expectServed("fits", kFits, -1);
  auto report = client_->summary();
  ASSERT_TRUE(report);
  EXPECT_LE(report->getUsedMemCapacity(), 32 * kMiB);
}

TEST_F(PinMemoryE2e, PinnedRamBlockletsStayAndALaterInMemoryJobTakesOnlyTheRoomLeft) {
  ASSERT_NO_FATAL_FAILURE(startCluster("32m", "60"));
  NsReply pinned = client_->cache(uri("fits"), true, true);
  ASSERT_EQ(pinned.code, 0) << pinned.text;
  ASSERT_TRUE(waitStatus("fits", kFits, YfsxCacheStatus_HOT_PIN));
  expectServed("fits", kFits, 0);

  NsReply later = client_->cache(uri("after-pin"), true, false);
  ASSERT_EQ(later.code, 0) << later.text;
  ASSERT_TRUE(waitFor(
      [&] {
        // Either way the file ends: failed, or cached over the pinned ones.
        auto big = client_->status(uri("after-pin/a1"));
        return big && (big->hasCacheFailure() || big->getCacheStatus() == YfsxCacheStatus_HOT) &&
               client_->cacheStatus(uri("after-pin/a0")) == YfsxCacheStatus_HOT;
      },
      kJobMs, 200));
  auto big = client_->status(uri("after-pin/a1"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->getCacheStatus(), YfsxCacheStatus_COLD);
  EXPECT_EQ(big->getCacheErrCode(), 13012);
  EXPECT_NE(std::string(YdoStrUtil::toPrint(big->getCacheErrMsg())).find("that pinned blocklets leave"),
            std::string::npos)
      << YdoStrUtil::toPrint(big->getCacheErrMsg());
  expectServed("after-pin", {kAfterPin[0]}, 0);
  for (const auto& f : kFits)
    EXPECT_EQ(client_->cacheStatus(uri("fits/" + f.name)), YfsxCacheStatus_HOT_PIN) << f.name;
  expectServed("fits", kFits, 0);

  // An uncache takes pinned blocklets out of RAM, and the room is free again.
  NsReply uncache = client_->uncache(uri("fits"));
  ASSERT_EQ(uncache.code, 0) << uncache.text;
  ASSERT_TRUE(waitStatus("fits", kFits, YfsxCacheStatus_COLD));
  NsReply again = startJob("after-pin/a1", true);
  ASSERT_EQ(again.code, 0) << again.text;
  EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(uri("after-pin/a1")) == YfsxCacheStatus_HOT; },
                      kJobMs, 200))
      << EnumNameYfsxCacheStatus(client_->cacheStatus(uri("after-pin/a1")));
  expectServed("after-pin", {kAfterPin[1]}, 0);
}

TEST_F(PinMemoryE2e, InMemoryJobWithoutRamCacheEndsWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(startCluster("0", "60"));
  NsReply started = client_->cache(uri("mem"), true, false);
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& f : kMem) {
          auto inode = client_->status(uri("mem/" + f.name));
          if (!inode || !inode->hasCacheFailure()) return false;
        }
        return true;
      },
      kJobMs, 200));
  for (const auto& f : kMem) {
    auto inode = client_->status(uri("mem/" + f.name));
    ASSERT_TRUE(inode) << f.name;
    EXPECT_EQ(inode->getCacheStatus(), YfsxCacheStatus_COLD) << f.name;
    EXPECT_EQ(inode->getCacheErrCode(), 13012) << f.name;
    EXPECT_NE(
        std::string(YdoStrUtil::toPrint(inode->getCacheErrMsg())).find("storage.ram.cache.size"),
        std::string::npos)
        << YdoStrUtil::toPrint(inode->getCacheErrMsg());
  }
  // The path is free for a job this storage service can do.
  NsReply disk = client_->cache(uri("mem"));
  ASSERT_EQ(disk.code, 0) << disk.text;
  ASSERT_TRUE(waitStatus("mem", kMem, YfsxCacheStatus_WARM));
}

TEST_F(PinMemoryE2e, UncacheEndsARunningPinnedOrInMemoryJob) {
  // One file per scan: the jobs run for several scans.
  ASSERT_NO_FATAL_FAILURE(startCluster("256m", "60", "1"));
  struct Case {
    const char* dir;
    bool loadMemory;
    bool pin;
    YfsxCacheStatus final;
  };
  for (const Case& c : {Case{"running-pin", false, true, YfsxCacheStatus_WARM_PIN},
                        Case{"running-mem", true, false, YfsxCacheStatus_HOT}}) {
    SCOPED_TRACE(c.dir);
    ASSERT_EQ(client_->list(uri(c.dir), false).size(), kRunning.size());
    std::vector<std::string> ids;
    for (const auto& f : kRunning) ids.push_back(idOf(std::string(c.dir) + "/" + f.name));
    NsReply started = client_->cache(uri(c.dir), c.loadMemory, c.pin);
    ASSERT_EQ(started.code, 0) << started.text;
    // Some file is done and the job is not.
    ASSERT_TRUE(waitFor(
        [&] {
          for (const auto& f : kRunning) {
            if (client_->cacheStatus(uri(std::string(c.dir) + "/" + f.name)) == c.final)
              return true;
          }
          return false;
        },
        kJobMs, 50));
    NsReply uncache = client_->uncache(uri(c.dir));
    ASSERT_EQ(uncache.code, 0) << uncache.text;
    ASSERT_TRUE(waitStatus(c.dir, kRunning, YfsxCacheStatus_COLD));
    EXPECT_TRUE(waitFor(
        [&] {
          for (const auto& [file, hosts] : client_->progress(uri(c.dir))) {
            if (!hosts.empty()) return false;
          }
          return !anyServed(kRunning, ids);
        },
        kJobMs, 200));
  }
}

TEST_F(PinMemoryE2e, AnUncacheOfAFolderThatReadsColdTakesEveryCopyUnderIt) {
  ASSERT_NO_FATAL_FAILURE(startCluster("0", "60"));
  struct Case {
    const char* dir;
    bool pin;
    YfsxCacheStatus cached;
  };
  const std::vector<Case> cases = {{"cold-pin", true, YfsxCacheStatus_WARM_PIN},
                                   {"cold-plain", false, YfsxCacheStatus_WARM}};
  // "cut" is listed at two blocklets, then cut to one and a little behind
  // the namespace: its first blocklet caches, its second never does, and it
  // is given up (COLD, with its first blocklet on disk).
  const std::vector<TestFile> files = {{"kept", 2 * kBlocklet}, {"cut", 2 * kBlocklet}};
  for (const Case& c : cases) {
    writeFolder(c.dir, files);
    ASSERT_EQ(client_->list(uri(c.dir), false).size(), files.size()) << c.dir;
    std::filesystem::resize_file(ufs_->sub(std::string(c.dir) + "/cut"), kBlocklet + 10);
    NsReply started = client_->cache(uri(c.dir), false, c.pin);
    ASSERT_EQ(started.code, 0) << c.dir << ": " << started.text;
  }
  for (const Case& c : cases) {
    const std::string dir = c.dir;
    ASSERT_TRUE(waitFor(
        [&] {
          auto cut = client_->status(uri(dir + "/cut"));
          auto over = client_->status(uri(dir));
          return cut && cut->hasCacheFailure() && over && over->hasCacheFailure() &&
                 client_->cacheStatus(uri(dir + "/kept")) == c.cached;
        },
        kJobMs, 200))
        << dir << "\n"
        << sts_->ownLog();
    EXPECT_EQ(client_->cacheStatus(uri(dir)), YfsxCacheStatus_COLD) << dir;
    EXPECT_EQ(client_->cacheStatus(uri(dir + "/cut")), YfsxCacheStatus_COLD) << dir;
  }
  // Every file holds a copy: "kept" whole, "cut" its first blocklet.
  std::map<std::string, std::vector<std::string>> ids;
  StsClient reader(sts_->port());
  for (const Case& c : cases) {
    for (const auto& f : files) ids[c.dir].push_back(idOf(std::string(c.dir) + "/" + f.name));
    ASSERT_TRUE(allServed(std::string(c.dir) + "/kept", files[0].size, -1)) << c.dir;
    ASSERT_EQ(reader.read(ids[c.dir][1] + "-0", 0, 1).code, 0) << c.dir;
  }
  const int64_t before = cacheFolderBytes();
  const int64_t copies = static_cast<int64_t>(cases.size()) * 3 * kBlocklet;
  ASSERT_GE(before, copies);

  for (const Case& c : cases) {
    NsReply uncache = client_->uncache(uri(c.dir));
    ASSERT_EQ(uncache.code, 0) << c.dir << ": " << uncache.text;
  }
  for (const Case& c : cases) {
    const std::string dir = c.dir;
    std::string left;
    EXPECT_TRUE(waitFor(
        [&] {
          left.clear();
          for (const auto& f : files) {
            const YfsxCacheStatus s = client_->cacheStatus(uri(dir + "/" + f.name));
            if (s != YfsxCacheStatus_COLD)
              left += " " + f.name + " " + EnumNameYfsxCacheStatus(s) + ";";
          }
          for (const auto& [file, hosts] : client_->progress(uri(dir))) {
            if (!hosts.empty()) left += " " + file + " located;";
          }
          if (anyServed(files, ids[dir])) left += " a blocklet downloads;";
          return left.empty();
        },
        kCallMs, 200))
        << dir << ":" << left;
    EXPECT_EQ(client_->cacheStatus(uri(dir)), YfsxCacheStatus_COLD) << dir;
  }
  EXPECT_TRUE(waitFor([&] { return cacheFolderBytes() <= before - copies; }, kCallMs, 200))
      << before << " bytes before, " << cacheFolderBytes() << " after";
  // Nothing left to take away: still 0.
  NsReply again = client_->uncache(uri(cases[0].dir));
  EXPECT_EQ(again.code, 0) << again.text;
}

TEST_F(PinMemoryE2e, APinnedJobLargerThanTheRoomEndsAtOnceWithWhatHoldsTheRoom) {
  // 307 MiB of the 1 GiB cache folder below its high watermark, one file a
  // scan: three pinned files leave less than a temp container's 128 MiB,
  // and nothing but an uncache frees it for the fourth.
  ASSERT_NO_FATAL_FAILURE(startCluster("0", "60", "1", "0.3", "0.2"));
  const std::vector<TestFile> files = {
      {"n0", 64 * kMiB}, {"n1", 64 * kMiB}, {"n2", 64 * kMiB}, {"n3", 64 * kMiB}};
  writeFolder("over-room", files);
  NsReply started = client_->cache(uri("over-room"), false, true);
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor(
      [&] {
        auto over = client_->status(uri("over-room"));
        return over && over->hasCacheFailure();
      },
      kJobMs, 200))
      << sts_->ownLog();
  const std::string room = "No room for 134217728 bytes in " + stsDir_.sub("d1") + ": " +
                           std::to_string(3 * 64 * kMiB) + " of " +
                           std::to_string(static_cast<int64_t>(1073741824 * 0.3)) + " bytes pinned";
  int pinned = 0;
  const std::string log = ns_->ownLog();
  for (const auto& f : files) {
    const std::string rel = "over-room/" + f.name;
    auto inode = client_->status(uri(rel));
    ASSERT_TRUE(inode) << rel;
    if (inode->getCacheStatus() == YfsxCacheStatus_WARM_PIN) {
      ++pinned;
      continue;
    }
    EXPECT_EQ(inode->getCacheStatus(), YfsxCacheStatus_COLD) << rel;
    EXPECT_EQ(inode->getCacheErrCode(), 13016) << rel;
    const std::string why = YdoStrUtil::toPrint(inode->getCacheErrMsg());
    EXPECT_NE(why.find(room), std::string::npos) << rel << ": " << why;
    // Given up at its first try.
    EXPECT_EQ(why.find("Gave up after"), std::string::npos) << rel << ": " << why;
    EXPECT_EQ(log.find("did not cache " + uri(rel)), std::string::npos) << rel;
  }
  EXPECT_EQ(pinned, 3);
}

// One storage service, three 12 MiB files on its disks and an in-memory job
// over their folder, with a RAM cache that holds all of them or only some.
struct RamCase {
  const char* ram;
  bool holdsAll;
};
void PrintTo(const RamCase& c, std::ostream* out) { *out << "RAM cache " << c.ram; }

class PinMemoryRamE2e : public PinMemoryE2e, public ::testing::WithParamInterface<RamCase> {
 protected:
  // The folders this suite writes itself.
  static void SetUpTestSuite() { ufs_ = new ScopedTempDir(); }
};

INSTANTIATE_TEST_SUITE_P(Ram, PinMemoryRamE2e,
                         ::testing::Values(RamCase{"32m", false}, RamCase{"128m", true}),
                         [](const auto& info) { return std::string("Ram") + info.param.ram; });

// Files that leave the RAM cache to the job's later files are loaded
// again, each loss a try; what the RAM cache cannot hold ends as a file
// that does not fit: WARM with 13012, served from disk. Read as a client
// reads the end of a job (docs/clients.md), the job ends, and the folder
// reads HOT only with every file HOT, and WARM with the failure over files
// that are all on disk at least.
TEST_P(PinMemoryRamE2e, AnInMemoryJobOverFilesOnDiskEnds) {
  const RamCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCluster(c.ram, "60"));
  const std::string dir = std::string("on-disk-") + c.ram;
  const std::vector<TestFile> files = {{"f1", 12 * kMiB}, {"f2", 12 * kMiB}, {"f3", 12 * kMiB}};
  writeFolder(dir, files);
  ASSERT_EQ(client_->list(uri(dir), false).size(), files.size());
  NsReply disk = client_->cache(uri(dir));
  ASSERT_EQ(disk.code, 0) << disk.text;
  ASSERT_TRUE(waitStatus(dir, files, YfsxCacheStatus_WARM));

  // The job each file's failure came from before 3012.
  std::map<std::string, std::string> before;
  for (const auto& f : files) {
    auto inode = client_->status(uri(dir + "/" + f.name));
    ASSERT_TRUE(inode) << f.name;
    before[f.name] = inode->hasCacheFailure() ? YdoStrUtil::toPrint(inode->getCacheErrJob()) : "";
  }
  NsReply started = startJob(dir, true);
  ASSERT_EQ(started.code, 0) << started.text;

  auto transient = [](YfsxCacheStatus s) {
    return s == YfsxCacheStatus_ToWarm || s == YfsxCacheStatus_ToWarmPin ||
           s == YfsxCacheStatus_ToHot || s == YfsxCacheStatus_ToHotPin ||
           s == YfsxCacheStatus_ToCold;
  };
  std::map<std::string, YfsxInodeInfoPtr> seen;
  YfsxCacheStatus folder = YfsxCacheStatus_UNKNOWN;
  std::string state;
  auto read = [&] {
    seen.clear();
    folder = client_->cacheStatus(uri(dir));
    state = std::string("folder ") + EnumNameYfsxCacheStatus(folder);
    for (const auto& f : files) {
      auto inode = client_->status(uri(dir + "/" + f.name));
      seen[f.name] = inode;
      state += " " + f.name + "=" +
               (inode ? std::string(EnumNameYfsxCacheStatus(inode->getCacheStatus())) + "/" +
                            std::to_string(inode->getCacheErrCode())
                      : std::string("?"));
    }
  };
  // Failed in this job: no To... state and a failure of another job than
  // before.
  auto failedHere = [&](const std::string& name) {
    const auto& inode = seen[name];
    return inode && !transient(inode->getCacheStatus()) && inode->hasCacheFailure() &&
           YdoStrUtil::toPrint(inode->getCacheErrJob()) != before[name];
  };
  auto fileEnded = [&](const std::string& name) {
    const auto& inode = seen[name];
    if (!inode) return false;
    const YfsxCacheStatus s = inode->getCacheStatus();
    if (s == YfsxCacheStatus_HOT) return true;
    return failedHere(name) && (s == YfsxCacheStatus_COLD ||
                                (s == YfsxCacheStatus_WARM && inode->getCacheErrCode() == 13012));
  };
  auto jobEnded = [&] {
    bool anyFailed = false;
    for (const auto& f : files) {
      if (!fileEnded(f.name)) return false;
      anyFailed = anyFailed || failedHere(f.name);
    }
    return folder == YfsxCacheStatus_HOT || anyFailed;
  };
  // A folder that reads HOT over a file that does not is never undone by
  // the job: the client would wait for good.
  auto hotOverColder = [&] {
    if (folder != YfsxCacheStatus_HOT) return false;
    for (const auto& f : files) {
      const auto& inode = seen[f.name];
      if (inode && inode->getCacheStatus() != YfsxCacheStatus_HOT &&
          !transient(inode->getCacheStatus()))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        read();
        return jobEnded() || hotOverColder();
      },
      kJobMs, 200))
      << state;
  ASSERT_TRUE(jobEnded()) << state;
  EXPECT_FALSE(hotOverColder()) << state;

  int hot = 0;
  for (const auto& f : files) {
    const std::string rel = dir + "/" + f.name;
    const auto& inode = seen[f.name];
    if (inode->getCacheStatus() == YfsxCacheStatus_HOT) {
      ++hot;
      EXPECT_TRUE(allServed(rel, f.size, 0)) << f.name << " HOT, not in RAM";
      continue;
    }
    EXPECT_EQ(inode->getCacheStatus(), YfsxCacheStatus_WARM) << state;
    EXPECT_NE(
        std::string(YdoStrUtil::toPrint(inode->getCacheErrMsg())).find("storage.ram.cache.size"),
        std::string::npos)
        << YdoStrUtil::toPrint(inode->getCacheErrMsg());
    EXPECT_TRUE(allServed(rel, f.size, -1)) << f.name << " WARM, not on disk";
  }
  auto over = client_->status(uri(dir));
  ASSERT_TRUE(over);
  if (c.holdsAll) {
    EXPECT_EQ(hot, 3) << state;
    EXPECT_EQ(folder, YfsxCacheStatus_HOT) << state;
    EXPECT_FALSE(over->hasCacheFailure()) << state;
  } else {
    EXPECT_LT(hot, 3) << state;
    // Written after the failure of the file that ended the job.
    EXPECT_TRUE(waitFor(
        [&] {
          read();
          return folder == YfsxCacheStatus_WARM;
        },
        kCallMs, 200))
        << state;
    over = client_->status(uri(dir));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->getCacheErrCode(), 13012) << state;
  }
  // The job no longer holds its path: a new job there is not refused.
  NsReply next;
  EXPECT_TRUE(waitFor(
      [&] {
        next = client_->cache(uri(dir));
        return next.code != YfsxNsErrorCode::kCacheConflict;
      },
      kCallMs, 200));
  EXPECT_EQ(next.code, 0) << next.text;
}

// The storage service is stopped (SIGTERM) or killed and started again on
// its data folders while an in-memory job over files on its disks runs,
// with room in RAM for all of them: the restart takes what its RAM cache
// held, the job loads those files again, and every file ends HOT with no
// failure, the folder HOT.
class PinMemoryRestartE2e : public PinMemoryE2e, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() { ufs_ = new ScopedTempDir(); }
};

INSTANTIATE_TEST_SUITE_P(Signal, PinMemoryRestartE2e, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Stopped" : "Killed");
                         });

TEST_P(PinMemoryRestartE2e, AStorageServiceRestartedUnderAnInMemoryJobLeavesItsFilesHot) {
  ASSERT_NO_FATAL_FAILURE(startCluster("512m", "60", "2", "0.8", "0.6", "1000"));
  const std::string dir = GetParam() == SIGTERM ? "restart-stopped" : "restart-killed";
  std::vector<TestFile> files;
  for (int i = 0; i < 12; ++i) files.push_back({"f" + std::to_string(i), 8 * kMiB});
  writeFolder(dir, files);
  ASSERT_EQ(client_->list(uri(dir), false).size(), files.size());
  NsReply disk = client_->cache(uri(dir));
  ASSERT_EQ(disk.code, 0) << disk.text;
  ASSERT_TRUE(waitStatus(dir, files, YfsxCacheStatus_WARM));
  NsReply started = startJob(dir, true);
  ASSERT_EQ(started.code, 0) << started.text;

  auto hot = [&] {
    size_t n = 0;
    for (const auto& f : files) n += client_->cacheStatus(uri(dir + "/" + f.name)) == YfsxCacheStatus_HOT;
    return n;
  };
  size_t hotAtRestart = 0;
  ASSERT_TRUE(waitFor([&] { return (hotAtRestart = hot()) >= 2; }, kJobMs, 50));
  sts_->signal(GetParam());
  (void)sts_->wait();
  // The job was still running: the files caught HOT lost their RAM copies.
  ASSERT_LT(hotAtRestart, files.size());
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(ns_->waitLog(" registered again: ")) << ns_->ownLog();

  ASSERT_TRUE(waitStatus(dir, files, YfsxCacheStatus_HOT));
  for (const auto& f : files) {
    auto inode = client_->status(uri(dir + "/" + f.name));
    ASSERT_TRUE(inode) << f.name;
    EXPECT_FALSE(inode->hasCacheFailure())
        << f.name << ": " << inode->getCacheErrCode() << " " << YdoStrUtil::toPrint(inode->getCacheErrMsg());
  }
  auto folder = client_->status(uri(dir));
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->hasCacheFailure()) << YdoStrUtil::toPrint(folder->getCacheErrMsg());
  EXPECT_EQ(ns_->ownLog().find(" gave up on "), std::string::npos);
  expectServed(dir, files, 0);
}

}  // namespace
}  // namespace e2e
