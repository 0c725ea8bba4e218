// Mounts that are slow but never hung, with both real programs and the
// shipped settings (yelvofsx.ufs.hung.seconds 10, the shipped command
// time-out): jobs over them cache every file, however long each call takes,
// as long as each goes on; and a job over a slow mount costs a job and
// calls on another file system nothing, also while its walk waits on one
// long listing there.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hung_mount_fixture.h"

namespace e2e {
namespace {

// The delay of every read request of both mounts and the files of the job
// over each. The mounts serve requests of 512 KiB at most (hang_fs.h): a
// fill's read of 1 MiB is two of them or more, each taking the delay.
struct SlowReads {
  const char* name;
  int64_t readMs;
  int files;
  int64_t size;
};

void PrintTo(const SlowReads& c, std::ostream* os) { *os << c.name; }

class SlowMountE2e : public HungMountFixture {
 protected:
  // The namespace's log from the first try that failed, empty when none.
  std::string failedTries() const {
    const std::string log = ns_->ownLog();
    const size_t failed = log.find(" did not cache ");
    return failed == std::string::npos ? "" : log.substr(log.rfind('\n', failed) + 1, 600);
  }
};

class SlowReadsE2e : public SlowMountE2e, public ::testing::WithParamInterface<SlowReads> {
 protected:
  static constexpr int64_t kMaxRead = 512 * 1024;
  static constexpr int kFillThreads = 4;

  // The mount h too with requests of kMaxRead at most.
  void SetUp() override {
    maxRead_ = kMaxRead;
    SlowMountE2e::SetUp();
  }
};

// Jobs over two mounts whose every read takes seconds, the second started
// once the first one's fills read on every fill thread: every file cached
// byte-exact and no try of any failed (none refused as hung), also while
// every fill thread is taken by one mount and the fills of both wait.
// With requests of 8 s a fill's read of 1 MiB (two requests) takes 16 s,
// longer than the hung bound, each of its requests less.
TEST_P(SlowReadsE2e, JobsOverTwoSlowMountsCacheEveryFile) {
  const SlowReads c = GetParam();
  std::filesystem::create_directories(root_ + "/h2");
  writeFolder(backing_.path(), "w", c.files, c.size);
  writeFolder(backing2_.path(), "w", c.files, c.size);
  ASSERT_TRUE(fs2_.start(backing2_.path(), root_ + "/h2", kMaxRead)) << fs2_.why();
  ASSERT_NO_FATAL_FAILURE(startServices(true));
  client_->setTimeoutMs(kCallMs);
  ASSERT_TRUE(fs_.slow(c.readMs));
  ASSERT_TRUE(fs2_.slow(c.readMs));

  HangFs* mounts[] = {&fs_, &fs2_};
  std::vector<std::string> all;
  std::vector<std::vector<std::string>> uris(2);
  for (size_t m = 0; m < 2; ++m) {
    NsReply started = client_->cache(onMount(*mounts[m], "w"));
    EXPECT_EQ(started.code, 0) << started.text;
    for (int i = 0; i < c.files; ++i) {
      uris[m].push_back(onMount(*mounts[m], "w/f" + std::to_string(i)));
      all.push_back(uris[m].back());
    }
    // The second job once the first one's fills read on every fill thread
    // (storage.tasklet.threads as shipped), more of them waiting.
    if (m == 0) {
      EXPECT_TRUE(waitFor(
          [&] {
            const auto status = fs_.status();
            return status && status->delayed >= kFillThreads;
          },
          kCallMs, 20))
          << fs_.statusLine();
    }
  }
  EXPECT_TRUE(waitSettled(all));
  ASSERT_TRUE(fs_.normal());
  ASSERT_TRUE(fs2_.normal());
  for (size_t m = 0; m < 2; ++m) expectCached(*client_, *mounts[m], uris[m], c.size);
  EXPECT_EQ(failedTries(), "");
}

INSTANTIATE_TEST_SUITE_P(Reads, SlowReadsE2e,
                         ::testing::Values(SlowReads{"Of3sFilesOf4MiB", 3000, 6, 4 * kMiB},
                                           SlowReads{"Of8sFilesOf1MiB", 8000, 10, kMiB}),
                         [](const ::testing::TestParamInfo<SlowReads>& info) {
                           return std::string(info.param.name);
                         });

// A job over a mount whose every call (stat, listing, open, read) takes a
// second more, over a folder of 20 entries (a listing of 20 seconds, twice
// the hung bound, each entry's status answering within it): 16 files and 4
// folders of one file each (each folder's listing some 20 calls of this
// mount, which caches nothing). Beside it a job over 6 files on
// another file system and cache calls there are answered at their pace
// (each call within kPromptMs, the job cached meanwhile), and the slow job
// caches every file of its own, no try failed.
TEST_F(SlowMountE2e, AJobOverAMountWhoseEveryCallIsSlowCachesBesideAnotherJob) {
  constexpr int kFolders = 4;
  constexpr int kFiles = 16;
  constexpr int64_t kSize = 64 * 1024;
  std::vector<std::string> slow;
  for (int i = 0; i < kFolders; ++i) {
    const std::string dir = "t/d" + std::to_string(i);
    writeFolder(backing_.path(), dir, 1, kSize);
    slow.push_back(onH(dir + "/f0"));
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "t/f" + std::to_string(i);
    writePatternFile(backing_.sub(name), name, kSize);
    slow.push_back(onH(name));
  }
  ASSERT_NO_FATAL_FAILURE(startServices(true));
  ASSERT_TRUE(fs_.slowAll(1000));
  // The cache call over the slow mount takes as long as the mount makes it.
  NsReply started;
  std::thread slowCall([&] { started = cacheCall(ns_->port(), onH("t"), kJobMs); });
  // It is under way on the mount.
  EXPECT_TRUE(waitFor([&] { return fs_.status() && fs_.status()->delayed > 0; }, kCallMs, 20))
      << fs_.statusLine();

  writeFolder(root_, "n/b", kJobFiles, kTargetSize);
  for (int i = 0; i < kJobFiles; ++i) {
    const std::string uri = onRoot("n/b/f" + std::to_string(i));
    const NsReply cache = cacheCall(ns_->port(), uri, kPromptMs);
    EXPECT_EQ(cache.code, 0) << uri << ": " << cache.text;
  }
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/a", kJobFiles).empty());
  for (int i = 0; i < kJobFiles; ++i) {
    const std::string uri = onRoot("n/b/f" + std::to_string(i));
    EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(uri) == YfsxCacheStatus_WARM; },
                        kCallMs, 200))
        << uri;
  }
  expectNamespaceServes("a job over the slow mount");

  slowCall.join();
  ASSERT_EQ(started.code, 0) << started.text;
  EXPECT_TRUE(waitSettled(slow));
  ASSERT_TRUE(fs_.normal());
  NsClient client({ns_->port()});
  expectCached(client, fs_, slow, kSize);
  EXPECT_EQ(failedTries(), "");
}

// A job over a folder of kFiles files on a mount whose every call takes
// kDelayMs more, longer than the walk's slice: the walk's first listing
// there (a readdir and a status of each entry) takes over half a minute,
// each call answering within the hung bound. A job over a folder on another
// file system, stored once that listing is under way, reads WARM within
// kOtherMs, far less than the listing takes: the scan walks it while the
// listing goes on beside it. The slow job goes on at its mount's pace:
// every file cached, no try failed.
TEST_F(SlowMountE2e, AJobIsCachedWhileAnotherJobsWalkWaitsOnALongListing) {
  constexpr int kFiles = 8;
  constexpr int64_t kDelayMs = 1500;
  constexpr int64_t kOtherMs = 20000;
  constexpr int64_t kSize = 64 * 1024;
  writeFolder(backing_.path(), "l", kFiles, kSize);
  std::vector<std::string> slow;
  for (int i = 0; i < kFiles; ++i) slow.push_back(onH("l/f" + std::to_string(i)));
  ASSERT_NO_FATAL_FAILURE(startServices(true));
  ASSERT_TRUE(fs_.slowAll(kDelayMs));
  const NsReply started = cacheCall(ns_->port(), onH("l"), kJobMs);
  ASSERT_EQ(started.code, 0) << started.text;
  // The scan's walk of the job is under way, in calls of the mount.
  EXPECT_TRUE(ns_->waitLog("Start process task InodeIterator{task " + onH("l") + ","))
      << ns_->ownLog();
  EXPECT_TRUE(waitFor([&] { return fs_.status() && fs_.status()->delayed > 0; }, kCallMs, 20))
      << fs_.statusLine();

  writeFolder(root_, "n/c", kJobFiles, kTargetSize);
  const NsReply other = cacheCall(ns_->port(), onRoot("n/c"), kPromptMs);
  ASSERT_EQ(other.code, 0) << other.text;
  EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(onRoot("n/c")) == YfsxCacheStatus_WARM; },
                      kOtherMs, 200))
      << "the job beside reads " << EnumNameYfsxCacheStatus(client_->cacheStatus(onRoot("n/c")));
  for (int i = 0; i < kJobFiles; ++i) {
    const std::string uri = onRoot("n/c/f" + std::to_string(i));
    EXPECT_STREQ(EnumNameYfsxCacheStatus(client_->cacheStatus(uri)), "WARM") << uri;
  }

  EXPECT_TRUE(waitSettled(slow));
  ASSERT_TRUE(fs_.normal());
  NsClient client({ns_->port()});
  expectCached(client, fs_, slow, kSize);
  EXPECT_EQ(failedTries(), "");
}

}  // namespace
}  // namespace e2e
