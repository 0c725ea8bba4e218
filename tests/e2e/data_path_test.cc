// The data path with both real programs: a local under-storage tree listed
// and stated through the namespace, cached by a cache job on the storage
// services, located and downloaded byte-exact; uncache, a joining storage
// service, kill -9 and restarts of either program, and a Raft leader change
// during a job.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/raft_group.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/ns_error_codes.h"

namespace e2e {
namespace {

struct TestFile {
  std::string name;
  int64_t size;
};

// The full set: empty, one byte, and around the blocklet size.
const std::vector<TestFile> kFiles = {{"empty", 0},
                                      {"one", 1},
                                      {"below", kBlocklet - 1},
                                      {"exact", kBlocklet},
                                      {"above", kBlocklet + 1},
                                      {"large", 300 * kMiB}};
// A smaller tree for the scenarios that restart programs.
const std::vector<TestFile> kSmall = {{"a", kBlocklet + 1}, {"b", 1}, {"c", 3 * kBlocklet}, {"d", 5 * kMiB}};

int64_t blocklets(int64_t size) { return (size + kBlocklet - 1) / kBlocklet; }

class DataPathE2e : public ::testing::Test {
 protected:
  // The under-storage tree is written once for the suite.
  static void SetUpTestSuite() {
    ufs_ = new ScopedTempDir();
    for (const auto& [dir, files] : {std::pair{"full", &kFiles}, std::pair{"small", &kSmall}}) {
      std::filesystem::create_directories(ufs_->sub(dir));
      for (const auto& f : *files) writePatternFile(ufs_->sub(std::string(dir) + "/" + f.name), f.name, f.size);
    }
  }
  static void TearDownTestSuite() {
    delete ufs_;
    ufs_ = nullptr;
  }

  static std::string uri(const std::string& rel) { return "local://" + ufs_->path() + "/" + rel; }
  static std::string local(const std::string& rel) { return ufs_->sub(rel); }

  // One namespace service and `storages` storage services, all serving.
  void startCluster(int storages) {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_->path());
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    for (int i = 0; i < storages; ++i) ASSERT_NO_FATAL_FAILURE(addStorage(ns_->address()));
  }
  void addStorage(const std::string& nsAddress) {
    stsDirs_.push_back(std::make_unique<ScopedTempDir>());
    sts_.push_back(makeStorage(*stsDirs_.back(), nsAddress));
    ASSERT_TRUE(startAndWait(*sts_.back()));
    ASSERT_TRUE(sts_.back()->waitLog(" initialized with partition id ")) << sts_.back()->ownLog();
  }

  // Waits until every file of `dir` reads WARM (and the directory too).
  ::testing::AssertionResult waitWarm(const std::string& dir, const std::vector<TestFile>& files) {
    const bool warm = waitFor(
        [&] {
          if (client_->cacheStatus(uri(dir)) != YfsxCacheStatus_WARM) return false;
          for (const auto& f : files) {
            if (client_->cacheStatus(uri(dir + "/" + f.name)) != YfsxCacheStatus_WARM) return false;
          }
          return true;
        },
        kJobMs, 200);
    if (warm) return ::testing::AssertionSuccess();
    auto out = ::testing::AssertionFailure() << dir << " not warm:";
    for (const auto& f : files) out << " " << f.name << "=" << client_->cacheStatus(uri(dir + "/" + f.name));
    return out;
  }

  // Every cached blocklet of every file of `dir` is on one of the storage
  // services, as 3018 and 3011 say.
  void expectLocated(const std::string& dir, const std::vector<TestFile>& files) {
    auto progress = client_->progress(uri(dir));
    for (const auto& f : files) {
      const auto& hosts = progress[uri(dir + "/" + f.name)];
      EXPECT_EQ(static_cast<int64_t>(hosts.size()), blocklets(f.size)) << f.name;
      for (const auto& h : hosts) EXPECT_FALSE(h.empty()) << f.name;
      if (f.size == 0) continue;
      auto groups = client_->blockLocations(uri(dir + "/" + f.name), 0, f.size);
      ASSERT_FALSE(groups.empty()) << f.name;
      for (const auto& g : groups) {
        auto list = g->getLocations();
        auto strings = list ? list->getStrings() : nullptr;
        EXPECT_TRUE(strings && !strings->empty()) << f.name << " at " << g->getStart();
      }
    }
  }

  // The storage service named by a location ("host:port", possibly with
  // more after '#'); null when none of this run's is.
  StsProcess* storageAt(const std::string& location) {
    const std::string address = location.substr(0, location.find('#'));
    for (auto& sts : sts_) {
      if (sts->address() == address) return sts.get();
    }
    return nullptr;
  }

  // Downloads every byte of every file of `dir` from the storage service
  // that 3011 names for its blocklet; byte-exact against the
  // under-storage.
  void expectDownloads(const std::string& dir, const std::vector<TestFile>& files) {
    uint64_t callId = 100;
    for (const auto& f : files) {
      const std::string path = dir + "/" + f.name;
      auto inode = client_->status(uri(path));
      ASSERT_TRUE(inode) << path;
      const std::string id = YdoStrUtil::toPrint(inode->getId());
      for (int64_t index = 0; index < blocklets(f.size); ++index) {
        const int64_t start = index * kBlocklet;
        const int64_t length = std::min(kBlocklet, f.size - start);
        auto groups = client_->blockLocations(uri(path), start, length);
        ASSERT_FALSE(groups.empty()) << path << " blocklet " << index;
        auto strings = groups[0]->getLocations() ? groups[0]->getLocations()->getStrings() : nullptr;
        ASSERT_TRUE(strings && !strings->empty()) << path;
        StsProcess* sts = storageAt(*strings->front());
        ASSERT_NE(sts, nullptr) << path << " blocklet " << index << " at " << *strings->front();
        StsClient reader(sts->port());
        Download got = reader.read(id + "-" + std::to_string(index), 0, length, ++callId);
        ASSERT_EQ(got.code, 0) << path << " blocklet " << index << ": " << got.text;
        ASSERT_TRUE(got.bytes == readRange(local(path), start, length)) << path << " blocklet " << index;
        EXPECT_EQ(reader.close(callId).code, 0);
      }
    }
  }

  // Every storage service refuses every blocklet of `dir`'s files.
  void expectNotCached(const std::vector<TestFile>& files,
                       const std::map<std::string, std::string>& ids) {
    for (const auto& f : files) {
      for (int64_t index = 0; index < blocklets(f.size); ++index) {
        for (auto& sts : sts_) {
          Download got = StsClient(sts->port()).read(ids.at(f.name) + "-" + std::to_string(index), 0, 1);
          EXPECT_NE(got.code, 0) << f.name << " blocklet " << index << " still on " << sts->address();
        }
      }
    }
  }

  std::map<std::string, std::string> inodeIds(const std::string& dir, const std::vector<TestFile>& files) {
    std::map<std::string, std::string> ids;
    for (const auto& f : files) {
      auto inode = client_->status(uri(dir + "/" + f.name));
      EXPECT_TRUE(inode) << f.name;
      if (inode) ids[f.name] = YdoStrUtil::toPrint(inode->getId());
    }
    return ids;
  }

  // Caches `dir` and waits until it is warm and located.
  void cacheAndWait(const std::string& dir, const std::vector<TestFile>& files) {
    ASSERT_EQ(client_->list(uri(dir), false).size(), files.size());
    NsReply started = client_->cache(uri(dir));
    ASSERT_EQ(started.code, 0) << started.text;
    ASSERT_TRUE(waitWarm(dir, files));
    ASSERT_NO_FATAL_FAILURE(expectLocated(dir, files));
  }

  ScopedTempDir nsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::vector<std::unique_ptr<ScopedTempDir>> stsDirs_;
  std::vector<std::unique_ptr<StsProcess>> sts_;

  static inline ScopedTempDir* ufs_ = nullptr;
};

TEST_F(DataPathE2e, ListStatCacheLocateAndDownloadEveryByte) {
  ASSERT_NO_FATAL_FAILURE(startCluster(1));
  // Listing and status load the tree from the under-storage on first use.
  std::vector<std::string> expected;
  for (const auto& f : kFiles) expected.push_back(uri("full/" + f.name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(client_->list(uri("full"), false), expected);
  for (const auto& f : kFiles) {
    auto inode = client_->status(uri("full/" + f.name));
    ASSERT_TRUE(inode) << f.name;
    EXPECT_EQ(inode->getSize(), f.size) << f.name;
    EXPECT_FALSE(inode->isDir());
    EXPECT_NE(inode->getCacheStatus(), YfsxCacheStatus_WARM) << f.name;
  }
  int code = 0;
  EXPECT_FALSE(client_->status(uri("full/missing"), &code));
  EXPECT_NE(code, 0);

  ASSERT_EQ(client_->cache(uri("full")).code, 0);
  ASSERT_TRUE(waitWarm("full", kFiles));
  ASSERT_NO_FATAL_FAILURE(expectLocated("full", kFiles));
  expectDownloads("full", kFiles);
}

TEST_F(DataPathE2e, UncacheRemovesBlockletsAndLocations) {
  ASSERT_NO_FATAL_FAILURE(startCluster(1));
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("small", kSmall));
  const auto ids = inodeIds("small", kSmall);
  // The finished cache job's record conflicts until the housekeeping scan
  // removes it.
  NsReply r;
  EXPECT_TRUE(waitFor(
      [&] {
        r = client_->uncache(uri("small"));
        return r.code != YfsxNsErrorCode::kCacheConflict;
      },
      kJobMs, 200));
  ASSERT_EQ(r.code, 0) << r.text;
  // The namespace forgets the locations, the storage service the bytes.
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& [file, hosts] : client_->progress(uri("small"))) {
          if (!hosts.empty()) return false;
        }
        return true;
      },
      kJobMs, 200));
  for (const auto& f : kSmall) {
    EXPECT_NE(client_->cacheStatus(uri("small/" + f.name)), YfsxCacheStatus_WARM) << f.name;
  }
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& f : kSmall) {
          Download got = StsClient(sts_[0]->port()).read(ids.at(f.name) + "-0", 0, 1);
          if (got.code == 0) return false;
        }
        return true;
      },
      kJobMs, 200));
  expectNotCached(kSmall, ids);
}

TEST_F(DataPathE2e, UncachingOneFileLeavesNoDirectoryAboveItReadingWarm) {
  ASSERT_NO_FATAL_FAILURE(startCluster(1));
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("small", kSmall));
  const std::string one = "small/" + kSmall[0].name;
  NsReply r;
  // The finished cache job's record conflicts until the housekeeping scan
  // removes it.
  EXPECT_TRUE(waitFor(
      [&] {
        r = client_->uncache(uri(one));
        return r.code != YfsxNsErrorCode::kCacheConflict;
      },
      kJobMs, 200));
  ASSERT_EQ(r.code, 0) << r.text;
  ASSERT_TRUE(waitFor([&] { return client_->cacheStatus(uri(one)) == YfsxCacheStatus_COLD; }, kJobMs, 200));
  for (const std::string dir : {"small", ""}) {
    EXPECT_NE(client_->cacheStatus(uri(dir)), YfsxCacheStatus_WARM) << "'" << dir << "' over " << one;
  }
  // A new job on the directory caches the file again.
  EXPECT_TRUE(waitFor([&] { return client_->cache(uri("small")).code == 0; }, kJobMs, 200));
  ASSERT_TRUE(waitWarm("small", kSmall));
  ASSERT_NO_FATAL_FAILURE(expectDownloads("small", kSmall));
}

TEST_F(DataPathE2e, ASecondStorageServiceGetsItsShareOfAJob) {
  ASSERT_NO_FATAL_FAILURE(startCluster(1));
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("small", kSmall));
  ASSERT_NO_FATAL_FAILURE(addStorage(ns_->address()));
  // Enough blocklets that each of the two takes some.
  std::vector<TestFile> share;
  for (int i = 0; i < 16; ++i) share.push_back({"s" + std::to_string(i), 64 * 1024 + i});
  const std::string dir = "share-" + std::to_string(::getpid());
  std::filesystem::create_directories(local(dir));
  for (const auto& f : share) writePatternFile(local(dir + "/" + f.name), f.name, f.size);
  ASSERT_NO_FATAL_FAILURE(cacheAndWait(dir, share));
  std::map<StsProcess*, int> perStorage;
  for (const auto& [file, hosts] : client_->progress(uri(dir))) {
    for (const auto& h : hosts) ++perStorage[storageAt(h)];
  }
  EXPECT_EQ(perStorage.count(nullptr), 0u);
  EXPECT_GT(perStorage[sts_[0].get()], 0);
  EXPECT_GT(perStorage[sts_[1].get()], 0);
  expectDownloads(dir, share);
  std::filesystem::remove_all(local(dir));
}

// A program killed in the poll in which the cached folder reads WARM (the
// finished job's record may still wait for the scan that retires it), or
// once the scan retired it: either way it comes back with what was cached.
class KilledAfterACacheJobE2e : public DataPathE2e, public ::testing::WithParamInterface<bool> {
 protected:
  void cacheThenMaybeRetire() {
    ASSERT_NO_FATAL_FAILURE(cacheAndWait("small", kSmall));
    if (GetParam()) {
      ASSERT_TRUE(ns_->waitLog("Finished tasks Task_")) << ns_->ownLog();
    }
  }
};

TEST_P(KilledAfterACacheJobE2e, StorageKilledAndRestartedKeepsItsCache) {
  ASSERT_NO_FATAL_FAILURE(startCluster(1));
  ASSERT_NO_FATAL_FAILURE(cacheThenMaybeRetire());
  const auto before = client_->progress(uri("small"));
  killHard(*sts_[0]);
  ASSERT_TRUE(startAndWait(*sts_[0]));
  // Compared once the namespace has taken the restarted service in again
  // (which drops what it held in RAM): its disk copies stay named.
  ASSERT_TRUE(ns_->waitLog(" registered again: ")) << ns_->ownLog();
  EXPECT_EQ(client_->progress(uri("small")), before);
  for (const auto& f : kSmall) {
    EXPECT_EQ(client_->cacheStatus(uri("small/" + f.name)), YfsxCacheStatus_WARM) << f.name;
  }
  expectDownloads("small", kSmall);
}

TEST_P(KilledAfterACacheJobE2e, NamespaceKilledAndRestartedKeepsFinishedJobs) {
  ASSERT_NO_FATAL_FAILURE(startCluster(1));
  ASSERT_NO_FATAL_FAILURE(cacheThenMaybeRetire());
  const auto before = client_->progress(uri("small"));
  killHard(*ns_);
  ASSERT_TRUE(startAndWait(*ns_));
  for (const auto& f : kSmall) EXPECT_EQ(client_->cacheStatus(uri("small/" + f.name)), YfsxCacheStatus_WARM);
  EXPECT_EQ(client_->cacheStatus(uri("small")), YfsxCacheStatus_WARM);
  // Locations name the storage service again once it has registered anew
  // (the registry of live storage services is not stored).
  EXPECT_TRUE(waitFor([&] { return client_->progress(uri("small")) == before; }, kJobMs, 200));
  expectDownloads("small", kSmall);
}

INSTANTIATE_TEST_SUITE_P(AtOnceOrAfterTheJobIsRetired, KilledAfterACacheJobE2e, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AfterRetire") : std::string("AtOnce");
                         });

// Two storage services and a file of three logical blocks (157810688 bytes
// each, 18.8 blocklets) cached over both: every blocklet is served by one
// of the locations 3011 gives for its block, tried in order, and no block
// names an address twice.
using BlockLocationsCluster = DataPathE2e;

TEST_F(BlockLocationsCluster, EveryBlockletIsAtOneOfItsBlocksLocations) {
  ASSERT_NO_FATAL_FAILURE(startCluster(2));
  const std::string dir = "blocks-" + std::to_string(::getpid());
  const std::string path = dir + "/f";
  const int64_t size = 40 * kBlocklet - 1000;  // blocklets 0-39, groups 0-2
  ASSERT_GT(size, 2 * YfsxNsBlockletService::kReadBlockSize);
  std::filesystem::create_directories(local(dir));
  writePatternFile(local(path), "f", size);
  const auto at = cacheOverSeveral(*client_, uri(dir), uri(path), blocklets(size));
  ASSERT_FALSE(at.empty()) << "the file stayed on one storage service";
  for (const auto& address : at) ASSERT_NE(storageAt(address), nullptr) << address;

  auto inode = client_->status(uri(path));
  ASSERT_TRUE(inode);
  const std::string id = YdoStrUtil::toPrint(inode->getId());
  const auto blocks = client_->blockLocations(uri(path), 0, size);
  ASSERT_EQ(blocks.size(), 3u);
  for (int64_t index = 0; index < blocklets(size); ++index) {
    const int64_t start = index * kBlocklet;
    const int64_t length = std::min(kBlocklet, size - start);
    const auto& block = blocks[static_cast<size_t>(start / YfsxNsBlockletService::kReadBlockSize)];
    auto strings = block->getLocations() ? block->getLocations()->getStrings() : nullptr;
    ASSERT_TRUE(strings && !strings->empty());
    std::set<std::string> named;
    std::string tried;
    bool served = false;
    for (const auto& location : *strings) {
      EXPECT_TRUE(named.insert(*location).second) << *location << " twice for block " << block->getStart();
      StsProcess* sts = storageAt(*location);
      ASSERT_NE(sts, nullptr) << *location;
      Download got = StsClient(sts->port()).read(id + "-" + std::to_string(index), 0, length);
      tried += " " + *location + ": " + std::to_string(got.code);
      if (got.code != 0) continue;
      ASSERT_TRUE(got.bytes == readRange(local(path), start, length)) << "blocklet " << index;
      served = true;
      break;
    }
    EXPECT_TRUE(served) << "blocklet " << index << " (on " << at[static_cast<size_t>(index)] << ") of block "
                        << block->getStart() << ", tried" << tried;
  }
  std::filesystem::remove_all(local(dir));
}

// Three namespace members replicating over Raft; the storage service knows
// all three.
class RaftDataPathE2e : public DataPathE2e {
 protected:
  void startRaft() {
    raft_ = std::make_unique<RaftNamespace>(ufs_->path());
    ASSERT_TRUE(raft_->start());
    client_ = std::make_unique<NsClient>(raft_->ports());
    ASSERT_NO_FATAL_FAILURE(addStorage(raft_->addresses()));
  }

  std::unique_ptr<RaftNamespace> raft_;
};

TEST_F(RaftDataPathE2e, JobFinishesAfterTheLeaderIsKilledDuringIt) {
  ASSERT_NO_FATAL_FAILURE(startRaft());
  const int first = raft_->waitLeader();
  ASSERT_GE(first, 0);
  ASSERT_EQ(client_->list(uri("full"), false).size(), kFiles.size());
  NsReply started = client_->cache(uri("full"));
  ASSERT_EQ(started.code, 0) << started.text;
  // The storage service has taken the job's first commands.
  ASSERT_TRUE(waitFor([&] { return sts_[0]->ownLog().find("Receive cache ") != std::string::npos; }, kJobMs, 50))
      << sts_[0]->ownLog();
  killHard(raft_->member(static_cast<size_t>(first)));
  ASSERT_GE(raft_->waitLeader(first), 0);
  ASSERT_TRUE(waitWarm("full", kFiles));
  ASSERT_NO_FATAL_FAILURE(expectLocated("full", kFiles));
  expectDownloads("full", kFiles);
}

}  // namespace
}  // namespace e2e
