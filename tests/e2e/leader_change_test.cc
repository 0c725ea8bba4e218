// A Raft leader killed (-9) or stopped (SIGSTOP) while a cache job's
// results are being applied and while an uncache runs, with two storage
// services: afterwards every copy a storage service serves is named by a
// location record, 3011 names only storage services that serve the bytes,
// and an uncache leaves no copy. A stopped leader holds no storage service
// and no command-line client: they pass it over for the new leader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_runner.h"
#include "e2e/e2e_cluster.h"
#include "e2e/raft_group.h"
#include "namespace/ns_error_codes.h"

namespace e2e {
namespace {

constexpr int kFileCount = 10;
constexpr int64_t kFileSize = 3 * kBlocklet;
constexpr int64_t kBlockletsPerFile = kFileSize / kBlocklet;
// How long a storage service may take to get and run what a new leader
// tells it.
constexpr int64_t kSettleMs = 60000;
// How long a job may take over every file.
constexpr int64_t kAllMs = 120000;

class LeaderChangeClusterE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ufs_ = new ScopedTempDir();
    std::filesystem::create_directories(ufs_->sub("lc"));
    for (int i = 0; i < kFileCount; ++i)
      writePatternFile(ufs_->sub("lc/" + name(i)), name(i), kFileSize);
  }
  static void TearDownTestSuite() {
    delete ufs_;
    ufs_ = nullptr;
  }

  static std::string name(int i) { return "f" + std::to_string(i); }
  static std::string uri(const std::string& rel) { return "local://" + ufs_->path() + "/" + rel; }
  static std::string fileUri(int i) { return uri("lc/" + name(i)); }

  // Three members and two storage services that know all three.
  void start() {
    raft_ = std::make_unique<RaftNamespace>(ufs_->path());
    ASSERT_TRUE(raft_->start());
    client_ = std::make_unique<NsClient>(raft_->ports());
    for (int i = 0; i < 2; ++i) {
      stsDirs_.push_back(std::make_unique<ScopedTempDir>());
      sts_.push_back(makeStorage(*stsDirs_.back(), raft_->addresses()));
      sts_.back()->setKey("storage.heartbeat.interval.millisecond", "1000");
      ASSERT_TRUE(startAndWait(*sts_.back()));
      ASSERT_TRUE(sts_.back()->waitLog(" initialized with partition id ")) << sts_.back()->ownLog();
    }
    ASSERT_EQ(client_->list(uri("lc"), false).size(), static_cast<size_t>(kFileCount));
    for (int i = 0; i < kFileCount; ++i) {
      auto inode = client_->status(fileUri(i));
      ASSERT_TRUE(inode) << name(i);
      ids_.push_back(YdoStrUtil::toPrint(inode->getId()));
    }
  }

  int countStatus(YfsxCacheStatus status) {
    int n = 0;
    for (int i = 0; i < kFileCount; ++i) n += client_->cacheStatus(fileUri(i)) == status ? 1 : 0;
    return n;
  }

  // The storage services that serve blocklet `index` of file `i`.
  std::set<std::string> holders(int i, int64_t index) {
    std::set<std::string> out;
    for (auto& sts : sts_) {
      if (StsClient(sts->port())
              .read(ids_[static_cast<size_t>(i)] + "-" + std::to_string(index), 0, 1)
              .code == 0) {
        out.insert(sts->address());
      }
    }
    return out;
  }

  // The storage services 3011 names for file `i` ("localhost:6101" stands
  // for none).
  std::set<std::string> named(int i) {
    std::set<std::string> out;
    for (const auto& g : client_->blockLocations(fileUri(i), 0, kFileSize)) {
      auto list = g->getLocations();
      for (const auto& s : list && list->getStrings() ? *list->getStrings() : YdoStringList()) {
        if (s && *s != "localhost:6101") out.insert(s->substr(0, s->find('#')));
      }
    }
    return out;
  }

  // Empty when the copies the storage services serve are the ones the
  // location records (3018) name, 3011 names the storage services that
  // serve each file, and (with `none`) no copy is left; otherwise what
  // differs.
  std::string mismatches(bool none) {
    std::ostringstream out;
    auto progress = client_->progress(uri("lc"));
    for (int i = 0; i < kFileCount; ++i) {
      std::set<std::string> served;
      size_t copies = 0;
      for (int64_t index = 0; index < kBlockletsPerFile; ++index) {
        const auto at = holders(i, index);
        served.insert(at.begin(), at.end());
        copies += at.size();
      }
      std::set<std::string> recordedAt;
      size_t recorded = 0;
      // One blocklet's hosts are ";"-joined locations ("address#partition").
      for (auto hosts : progress[fileUri(i)]) {
        std::replace(hosts.begin(), hosts.end(), ';', ',');
        std::stringstream list(hosts);
        for (std::string location; std::getline(list, location, ',');) {
          if (location.empty()) continue;
          recordedAt.insert(location.substr(0, location.find('#')));
          ++recorded;
        }
      }
      const auto names = named(i);
      if (served != names || served != recordedAt || copies != recorded || (none && copies > 0)) {
        out << " " << name(i) << ": " << copies << " copies on {";
        for (const auto& s : served) out << s << " ";
        out << "}, " << recorded << " recorded on {";
        for (const auto& s : recordedAt) out << s << " ";
        out << "}, 3011 names {";
        for (const auto& s : names) out << s << " ";
        out << "}";
      }
    }
    return out.str();
  }

  void expectSettled(bool none) {
    std::string last;
    EXPECT_TRUE(waitFor([&] { return (last = mismatches(none)).empty(); }, kSettleMs, 500)) << last;
  }

  // Uncaches the directory once the finished cache job's record is retired.
  void uncache() {
    NsReply r;
    ASSERT_TRUE(waitFor(
        [&] {
          r = client_->uncache(uri("lc"));
          return r.code != YfsxNsErrorCode::kCacheConflict;
        },
        kJobMs, 200));
    ASSERT_EQ(r.code, 0) << r.text;
  }

  ::testing::AssertionResult waitAll(YfsxCacheStatus status) {
    if (waitFor([&] { return countStatus(status) == kFileCount; }, kAllMs, 200)) {
      return ::testing::AssertionSuccess();
    }
    auto out = ::testing::AssertionFailure()
               << "not all " << EnumNameYfsxCacheStatus(status) << ":";
    for (int i = 0; i < kFileCount; ++i) {
      out << " " << name(i) << "=" << EnumNameYfsxCacheStatus(client_->cacheStatus(fileUri(i)));
    }
    return out;
  }

  // Kills the leader as soon as `killWhen` holds; waits for the next one.
  void killLeaderWhen(const std::function<bool()>& killWhen) {
    const int first = raft_->waitLeader();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(waitFor(killWhen, kJobMs, 5));
    killHard(raft_->member(static_cast<size_t>(first)));
    ASSERT_GE(raft_->waitLeader(first), 0);
  }

  // Stops the leader as soon as `stopWhen` holds and waits for the next
  // one: the client then calls the other two members only. Until `stopped`
  // is reset the old leader stays stopped.
  void stopLeaderWhen(const std::function<bool()>& stopWhen) {
    old_ = raft_->waitLeader();
    ASSERT_GE(old_, 0);
    ASSERT_TRUE(waitFor(stopWhen, kJobMs, 5));
    stopped_ = std::make_unique<Stopped>(raft_->member(static_cast<size_t>(old_)));
    stoppedAt_ = std::chrono::steady_clock::now();
    std::vector<int> others;
    for (size_t i = 0; i < raft_->size(); ++i) {
      if (static_cast<int>(i) != old_) others.push_back(raft_->member(i).port());
    }
    client_ = std::make_unique<NsClient>(others);
    ASSERT_GE(raft_->waitLeader(old_), 0);
  }

  // The storage services the leader counts live and healthy (1010); -1
  // without an answer.
  int liveOnTheLeader() {
    auto report = client_->summary();
    return report ? std::min(report->getLiveNodes(), report->getHealthyNodes()) : -1;
  }

  // Both storage services are live on the new leader (1010) within a few
  // heartbeats.
  ::testing::AssertionResult bothLiveOnTheNewLeader() {
    int live = -1;
    if (waitFor(
            [&] {
              live = liveOnTheLeader();
              return live == 2;
            },
            kLiveMs, 200)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "live storage services on the new leader: " << live;
  }

  // Every member, the stopped one first, given to yelvofsx-cli: `status`
  // answers within its --timeout.
  void expectCliAnswers() {
    std::string members = raft_->member(static_cast<size_t>(old_)).address();
    for (size_t i = 0; i < raft_->size(); ++i) {
      if (static_cast<int>(i) != old_) members += "," + raft_->member(i).address();
    }
    int status = -1;
    const std::string out = runCli(members, "--timeout=60 status '" + fileUri(0) + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(fileUri(0)), std::string::npos) << out;
  }

  // Wakes the old leader: it refuses (27002 or 27003), it does not answer
  // from what it knew.
  void wakeAndExpectRefusal() {
    stopped_.reset();
    NsClient old({raft_->member(static_cast<size_t>(old_)).port()});
    int code = 0;
    EXPECT_FALSE(old.status(fileUri(0), &code));
    EXPECT_TRUE(code == 27002 || code == 27003) << code;
  }

  // Stopped past the namespace's offline time.
  bool stoppedPastTheOfflineTime() const {
    return std::chrono::steady_clock::now() - stoppedAt_ > std::chrono::seconds(kOfflineSeconds + 5);
  }

  // How long the storage services may take to be live on a new leader: an
  // election and a few heartbeats (each waiting on the stopped member at
  // most storage.namespace.member.timeout.millisecond), generous for the
  // sanitizers; well below storage.rpc.timeout.millisecond.
  static constexpr int64_t kLiveMs = 60000;
  // namespace.storage.offline.second as the members have it (the default).
  static constexpr int64_t kOfflineSeconds = 20;

  std::unique_ptr<RaftNamespace> raft_;
  std::unique_ptr<NsClient> client_;
  int old_ = -1;
  std::unique_ptr<Stopped> stopped_;
  std::chrono::steady_clock::time_point stoppedAt_;
  std::vector<std::unique_ptr<ScopedTempDir>> stsDirs_;
  std::vector<std::unique_ptr<StsProcess>> sts_;
  std::vector<std::string> ids_;

  static inline ScopedTempDir* ufs_ = nullptr;
};

TEST_F(LeaderChangeClusterE2e, ResultsInFlightWhenTheLeaderDiesAreKeptAndLeaveNoUnnamedCopy) {
  ASSERT_NO_FATAL_FAILURE(start());
  NsReply started = client_->cache(uri("lc"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_NO_FATAL_FAILURE(killLeaderWhen([&] { return countStatus(YfsxCacheStatus_WARM) > 0; }));
  ASSERT_TRUE(waitAll(YfsxCacheStatus_WARM));
  expectSettled(false);
  ASSERT_NO_FATAL_FAILURE(uncache());
  ASSERT_TRUE(waitAll(YfsxCacheStatus_COLD));
  expectSettled(true);
}

TEST_F(LeaderChangeClusterE2e, UncacheTheNewLeaderTakesOverFreesEveryCopy) {
  ASSERT_NO_FATAL_FAILURE(start());
  NsReply started = client_->cache(uri("lc"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitAll(YfsxCacheStatus_WARM));
  ASSERT_NO_FATAL_FAILURE(uncache());
  ASSERT_NO_FATAL_FAILURE(killLeaderWhen([&] { return countStatus(YfsxCacheStatus_COLD) > 0; }));
  ASSERT_TRUE(waitAll(YfsxCacheStatus_COLD));
  // COLD only once no location is recorded: 3011 names nothing at once.
  for (int i = 0; i < kFileCount; ++i) EXPECT_TRUE(named(i).empty()) << name(i);
  expectSettled(true);
}

// The leader stopped as the first file reads WARM and woken well past the
// offline time: both storage services are live on the new leader, which
// caches every file; the command-line client given every member answers.
TEST_F(LeaderChangeClusterE2e, AStoppedLeaderHoldsNoStorageServiceDuringACacheJob) {
  ASSERT_NO_FATAL_FAILURE(start());
  NsReply started = client_->cache(uri("lc"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_NO_FATAL_FAILURE(stopLeaderWhen([&] { return countStatus(YfsxCacheStatus_WARM) > 0; }));
  ASSERT_TRUE(bothLiveOnTheNewLeader());
  ASSERT_NO_FATAL_FAILURE(expectCliAnswers());
  int fewest = 2;
  ASSERT_TRUE(waitFor(
      [&] {
        if (const int live = liveOnTheLeader(); live >= 0) fewest = std::min(fewest, live);
        return countStatus(YfsxCacheStatus_WARM) == kFileCount && stoppedPastTheOfflineTime();
      },
      kAllMs, 500))
      << waitAll(YfsxCacheStatus_WARM).message();
  EXPECT_EQ(fewest, 2);
  for (int i = 0; i < kFileCount; ++i) {
    auto inode = client_->status(fileUri(i));
    ASSERT_TRUE(inode);
    EXPECT_FALSE(inode->hasCacheFailure()) << name(i) << " " << YdoStrUtil::toPrint(inode->getCacheErrMsg());
  }
  expectSettled(false);
  wakeAndExpectRefusal();
}

// The leader stopped as the first file of an uncache reads COLD: the new
// leader's commands free every copy while the old leader is still stopped;
// it is woken well past the offline time.
TEST_F(LeaderChangeClusterE2e, AStoppedLeaderDuringAnUncacheTheNewLeaderFreesEveryCopy) {
  ASSERT_NO_FATAL_FAILURE(start());
  NsReply started = client_->cache(uri("lc"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitAll(YfsxCacheStatus_WARM));
  ASSERT_NO_FATAL_FAILURE(uncache());
  ASSERT_NO_FATAL_FAILURE(stopLeaderWhen([&] { return countStatus(YfsxCacheStatus_COLD) > 0; }));
  ASSERT_TRUE(bothLiveOnTheNewLeader());
  ASSERT_TRUE(waitAll(YfsxCacheStatus_COLD));
  expectSettled(true);
  ASSERT_TRUE(waitFor([&] { return stoppedPastTheOfflineTime(); }, kAllMs, 200));
  wakeAndExpectRefusal();
}

}  // namespace
}  // namespace e2e
