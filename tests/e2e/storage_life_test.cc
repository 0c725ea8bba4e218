// A storage service's changes of life with both real programs: one back on
// its address with an emptied data folder draws a new storage id and the
// old one is retired (its files read COLD, 1010 counts one service, a new
// job caches again); one taken out of service (3037), stopped or left
// running, takes its locations with it, so an uncache over its files ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/raft_group.h"
#include "wire/yfsx_blocklet_exchange_proto.h"

namespace e2e {
namespace {

constexpr int64_t kTimeout = 10;
constexpr int64_t kFileSize = 9 * kMiB;  // two blocklets

class StorageLifeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    ns_->setKey("namespace.tasklet.timeout", std::to_string(kTimeout));
    ns_->setKey("namespace.storage.offline.second", "5");
    // 3037 is for the super user.
    ns_->setKey("namespace.permission.superuser", "alice");
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
  }

  // One more storage service, registered; heartbeats every 500 ms.
  StsProcess* addStorage() {
    dirs_.push_back(std::make_unique<ScopedTempDir>());
    sts_.push_back(makeStorage(*dirs_.back(), ns_->address()));
    StsProcess* sts = sts_.back().get();
    sts->setKey("storage.heartbeat.interval.millisecond", "500");
    EXPECT_TRUE(startAndWait(*sts));
    EXPECT_TRUE(sts->waitLog(" initialized with partition id ")) << sts->ownLog();
    return sts;
  }

  // Files of pattern bytes under the folder `name`; the folder's URI.
  std::string folder(const std::string& name, const std::vector<std::string>& files) {
    std::filesystem::create_directories(ufs_.sub(name));
    for (const auto& f : files) writePatternFile(ufs_.sub(name + "/" + f), f, kFileSize);
    return "local://" + ufs_.path() + "/" + name;
  }

  bool waitStatus(const std::string& uri, YfsxCacheStatus status, int64_t ms = kJobMs) {
    return waitFor([&] { return client_->cacheStatus(uri) == status; }, ms, 200);
  }

  // Every file reads the same as its under-storage bytes, from where 3011
  // says.
  void expectByteExact(const std::string& uri, const std::vector<std::string>& files) {
    std::vector<StsProcess*> all;
    for (auto& s : sts_) all.push_back(s.get());
    for (const auto& f : files) {
      Download got = downloadFile(*client_, all, uri + "/" + f, kFileSize);
      EXPECT_EQ(got.code, 0) << f << ": " << got.text;
      EXPECT_TRUE(got.bytes == patternText(f, kFileSize)) << f;
    }
  }

  // The addresses 3011 names for any blocklet of the folder's files (for
  // one not cached, where it would be read through).
  std::vector<std::string> namedAddresses(const std::string& uri, const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
      for (const auto& g : client_->blockLocations(uri + "/" + f, 0, kFileSize)) {
        auto list = g->getLocations();
        auto strings = list ? list->getStrings() : nullptr;
        for (const auto& s : strings ? *strings : YdoStringList()) {
          if (s) out.push_back(s->substr(0, s->find('#')));
        }
      }
    }
    return out;
  }

  int32_t liveNodes() {
    auto report = client_->summary();
    return report ? report->getLiveNodes() : -1;
  }

  NsReply decommission(const std::string& host) {
    YfsxNssDecommissionRequestProto r;
    r.setRequestHeaderData(NsClient::header());
    r.addHost(S(host));
    return client_->call(3037, r.encode());
  }

  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::vector<std::unique_ptr<ScopedTempDir>> dirs_;
  std::vector<std::unique_ptr<StsProcess>> sts_;
};

// The service goes in the poll in which the folder reads WARM (its job may
// still wait for the scan that retires it), or once the scan retired the
// job, or with the namespace, killed in that same poll and started again
// first: either way that job is over, and its files' loss is not its own.
enum class Gone { kAtOnce, kAfterRetire, kWithTheNamespace };

class EmptiedDataFolderE2e : public StorageLifeE2e, public ::testing::WithParamInterface<Gone> {};

TEST_P(EmptiedDataFolderE2e, AServiceBackWithAnEmptiedDataFolderRetiresItsOldId) {
  const Gone gone = GetParam();
  StsProcess* sts = addStorage();
  ASSERT_TRUE(sts);
  const std::vector<std::string> files = {"a", "b", "c"};
  const std::string uri = folder("d", files);
  ASSERT_EQ(client_->cache(uri).code, 0);
  ASSERT_TRUE(waitStatus(uri, YfsxCacheStatus_WARM)) << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
  if (gone == Gone::kWithTheNamespace) {
    killHard(*ns_);
  } else {
    ASSERT_EQ(liveNodes(), 1);
  }
  if (gone == Gone::kAfterRetire) {
    ASSERT_TRUE(ns_->waitLog("Finished tasks Task_")) << ns_->ownLog();
  }

  // A wiped disk: the same address, no stored id, no copies.
  killHard(*sts);
  if (gone == Gone::kWithTheNamespace) {
    ASSERT_TRUE(startAndWait(*ns_));
  }
  for (const char* d : {"d1", "d2"}) {
    std::filesystem::remove_all(dirs_[0]->sub(d));
    std::filesystem::create_directories(dirs_[0]->sub(d));
  }
  ASSERT_TRUE(startAndWait(*sts));
  ASSERT_TRUE(sts->waitLog("Get storage ID from namespace")) << sts->ownLog();

  // No file reads cached without its bytes, and one service is counted.
  for (const auto& f : files) {
    EXPECT_TRUE(waitStatus(uri + "/" + f, YfsxCacheStatus_COLD, kCallMs))
        << f << ": " << EnumNameYfsxCacheStatus(client_->cacheStatus(uri + "/" + f));
  }
  EXPECT_EQ(liveNodes(), 1);

  // A new job caches again, byte-exact; an uncache ends.
  ASSERT_EQ(client_->cache(uri).code, 0);
  ASSERT_TRUE(waitStatus(uri, YfsxCacheStatus_WARM)) << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
  expectByteExact(uri, files);
  ASSERT_EQ(client_->uncache(uri).code, 0);
  EXPECT_TRUE(waitStatus(uri, YfsxCacheStatus_COLD, 4 * kTimeout * 1000 + kCallMs))
      << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
  for (const auto& f : files) EXPECT_EQ(client_->cacheStatus(uri + "/" + f), YfsxCacheStatus_COLD) << f;
}

INSTANTIATE_TEST_SUITE_P(AtOnceAfterTheJobIsRetiredOrWithTheNamespace, EmptiedDataFolderE2e,
                         ::testing::Values(Gone::kAtOnce, Gone::kAfterRetire, Gone::kWithTheNamespace),
                         [](const ::testing::TestParamInfo<Gone>& info) {
                           switch (info.param) {
                             case Gone::kAtOnce: return std::string("AtOnce");
                             case Gone::kAfterRetire: return std::string("AfterRetire");
                             case Gone::kWithTheNamespace: return std::string("WithTheNamespace");
                           }
                           return std::string();
                         });

// The service to be taken out of service caches a folder alone; the other
// joins after. 3037 names it, stopped first or left running: its files
// read COLD at once and 3011 no longer names it, an uncache over the folder
// ends within its bound, and a new job caches the folder on the other
// service. A service left running registers again.
class DecommissionE2e : public StorageLifeE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(DecommissionE2e, TheServiceTakesItsLocationsAndAnUncacheEnds) {
  const bool stopped = GetParam();
  const std::string name = "d";
  StsProcess* leaving = addStorage();
  ASSERT_TRUE(leaving);
  const std::vector<std::string> files = {"a", "b", "c"};
  const std::string uri = folder(name, files);
  ASSERT_EQ(client_->cache(uri).code, 0);
  ASSERT_TRUE(waitStatus(uri, YfsxCacheStatus_WARM)) << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
  ASSERT_TRUE(addStorage());
  const std::string address = leaving->address();
  if (stopped) killHard(*leaving);

  NsReply done = decommission(address);
  ASSERT_EQ(done.code, 0) << done.text;
  for (const auto& f : files) {
    EXPECT_TRUE(waitStatus(uri + "/" + f, YfsxCacheStatus_COLD, kCallMs))
        << f << ": " << EnumNameYfsxCacheStatus(client_->cacheStatus(uri + "/" + f));
  }
  for (const auto& named : namedAddresses(uri, files)) EXPECT_NE(named, address);

  ASSERT_EQ(client_->uncache(uri).code, 0);
  EXPECT_TRUE(waitStatus(uri, YfsxCacheStatus_COLD, 4 * kTimeout * 1000 + kCallMs))
      << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));

  if (stopped) {
    // Only the other one is left: the folder caches there.
    EXPECT_EQ(liveNodes(), 1);
    ASSERT_EQ(client_->cache(uri).code, 0);
    ASSERT_TRUE(waitStatus(uri, YfsxCacheStatus_WARM)) << EnumNameYfsxCacheStatus(client_->cacheStatus(uri));
    expectByteExact(uri, files);
    for (const auto& named : namedAddresses(uri, files)) EXPECT_NE(named, address);
  } else {
    // Its next heartbeat is refused and it connects again.
    EXPECT_TRUE(waitFor([&] { return liveNodes() == 2; }, kCallMs, 200)) << liveNodes();
  }
}

INSTANTIATE_TEST_SUITE_P(StoppedOrLeftRunning, DecommissionE2e, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Stopped") : std::string("LeftRunning");
                         });

// The same through a change of Raft leader: the leader is killed with the
// storage service in the poll in which the folder reads WARM, and the
// service comes back with an emptied data folder under the new leader,
// which keeps the job's end. The scans a job asks for are its only ones:
// the new leader reads the jobs only after the service is back.
class EmptiedDataFolderRaftE2e : public ::testing::Test {
 protected:
  ScopedTempDir ufs_;
  ScopedTempDir stsDir_;
};

TEST_F(EmptiedDataFolderRaftE2e, ANewLeaderKeepsTheEndOfAJobWhosePathReadIt) {
  RaftNamespace raft(ufs_.path(), [](E2eNsProcess& m) {
    m.setKey("namespace.storage.offline.second", "5");
    m.setKey("namespace.tasklet.scan.interval.second", "3600");
  });
  ASSERT_TRUE(raft.start());
  NsClient client(raft.ports());
  auto sts = makeStorage(stsDir_, raft.addresses());
  sts->setKey("storage.heartbeat.interval.millisecond", "500");
  ASSERT_TRUE(startAndWait(*sts));
  ASSERT_TRUE(sts->waitLog(" initialized with partition id ")) << sts->ownLog();
  const std::vector<std::string> files = {"a", "b", "c"};
  std::filesystem::create_directories(ufs_.sub("q"));
  for (const auto& f : files) writePatternFile(ufs_.sub("q/" + f), f, kFileSize);
  const std::string uri = "local://" + ufs_.path() + "/q";
  ASSERT_EQ(client.list(uri, false).size(), files.size());
  const int leader = raft.waitLeader();
  ASSERT_GE(leader, 0);

  NsReply started = client.cache(uri);
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor([&] { return client.cacheStatus(uri) == YfsxCacheStatus_WARM; }, kJobMs, 200))
      << EnumNameYfsxCacheStatus(client.cacheStatus(uri));
  killHard(raft.member(static_cast<size_t>(leader)));
  killHard(*sts);
  ASSERT_GE(raft.waitLeader(leader), 0);
  for (const char* d : {"d1", "d2"}) {
    std::filesystem::remove_all(stsDir_.sub(d));
    std::filesystem::create_directories(stsDir_.sub(d));
  }
  ASSERT_TRUE(startAndWait(*sts));
  ASSERT_TRUE(sts->waitLog("Get storage ID from namespace")) << sts->ownLog();
  for (const auto& f : files) {
    EXPECT_TRUE(waitFor([&] { return client.cacheStatus(uri + "/" + f) == YfsxCacheStatus_COLD; }, kCallMs, 200))
        << f << ": " << EnumNameYfsxCacheStatus(client.cacheStatus(uri + "/" + f));
  }

  // A new job is taken at once and caches again, byte-exact.
  NsReply again = client.cache(uri);
  ASSERT_EQ(again.code, 0) << again.text;
  ASSERT_TRUE(waitFor([&] { return client.cacheStatus(uri) == YfsxCacheStatus_WARM; }, kJobMs, 200))
      << EnumNameYfsxCacheStatus(client.cacheStatus(uri));
  for (const auto& f : files) {
    Download got = downloadFile(client, {sts.get()}, uri + "/" + f, kFileSize);
    EXPECT_EQ(got.code, 0) << f << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternText(f, kFileSize)) << f;
  }
}

}  // namespace
}  // namespace e2e
