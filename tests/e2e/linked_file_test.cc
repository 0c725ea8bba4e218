// Symbolic links of the local under-storage with both real programs: a link
// inside the roots is the file it leads to, whichever call makes its entry
// first (a status, a job over the link itself): its bytes are cached and
// downloadable by the file's id, and a changed target is cached again. A
// link that leads to nothing or out of the roots is never cached: a job over
// it is refused, and one over its folder gives it up saying why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "namespace/ns_error_codes.h"
#include "wire/cache_policy.h"

namespace e2e {
namespace {

constexpr int64_t kSmall = 64 * 1024;
constexpr int64_t kBig = 9 * kMiB + 5;

class LinkedFileE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(ufs_.sub("t"));
    std::filesystem::create_directories(ufs_.sub("e"));
    writePatternFile(ufs_.sub("t/a.bin"), "a", kSmall);
    writePatternFile(ufs_.sub("t/big.bin"), "big", kBig);
    // One relative link, one absolute.
    ASSERT_EQ(symlink("../t/a.bin", ufs_.sub("e/a.bin").c_str()), 0);
    ASSERT_EQ(symlink(ufs_.sub("t/big.bin").c_str(), ufs_.sub("e/big.bin").c_str()), 0);
  }

  // One namespace service (with `keys`) and one storage service.
  void startCluster(const std::map<std::string, std::string>& keys = {}) {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    for (const auto& [key, value] : keys) ns_->setKey(key, value);
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    sts_ = makeStorage(stsDir_, ns_->address());
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  std::string uri(const std::string& rel) const { return "local://" + ufs_.sub(rel); }

  // Caches `rel` with a job and waits until it reads WARM.
  void cacheAndWait(const std::string& rel) {
    NsReply started;
    // A job that ended may still hold its record for a scan: sent again.
    ASSERT_TRUE(
        waitFor([&] { return (started = client_->cache(uri(rel))).code != 14113; }, kJobMs, 200));
    ASSERT_EQ(started.code, 0) << started.text;
    ASSERT_TRUE(waitFor([&] { return client_->cacheStatus(uri(rel)) == YfsxCacheStatus_WARM; },
                        kJobMs, 200))
        << rel << " reads " << client_->cacheStatus(uri(rel));
  }
  // The bytes cached for the link `rel` are those of `target`.
  void expectCachedAs(const std::string& rel, const std::string& target, int64_t size) {
    auto entry = client_->status(uri(rel));
    ASSERT_TRUE(entry) << rel;
    EXPECT_EQ(entry->getSize(), size) << rel;
    Download got = downloadFile(*client_, {sts_.get()}, uri(rel), size);
    ASSERT_EQ(got.code, 0) << rel << ": " << got.text;
    EXPECT_TRUE(got.bytes == readRange(ufs_.sub(target), 0, size)) << rel;
  }

  ScopedTempDir ufs_;
  ScopedTempDir outside_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;
};

// The link beyond a blocklet is read first by a status call, the other
// first by a job over it, before anything listed their folder: each is the
// file it leads to, cached byte for byte.
TEST_F(LinkedFileE2e, ALinkReadFirstByAStatusOrAJobIsCachedAsItsTarget) {
  ASSERT_NO_FATAL_FAILURE(startCluster());
  auto big = client_->status(uri("e/big.bin"));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->isFile());
  EXPECT_EQ(big->getSize(), kBig);
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("e/big.bin"));
  ASSERT_NO_FATAL_FAILURE(expectCachedAs("e/big.bin", "t/big.bin", kBig));
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("e/a.bin"));
  ASSERT_NO_FATAL_FAILURE(expectCachedAs("e/a.bin", "t/a.bin", kSmall));
}

// A link to nothing and one out of the roots: a job over either is refused
// (not found; outside the local roots); a job over their folder caches the
// good link and gives those two up, the folder saying why; neither reads
// cached.
TEST_F(LinkedFileE2e, LinksToNothingOrOutOfTheRootsAreNeverCached) {
  writePatternFile(outside_.sub("secret"), "secret", kSmall);
  std::filesystem::create_directories(ufs_.sub("j"));
  ASSERT_EQ(symlink("../t/a.bin", ufs_.sub("j/good").c_str()), 0);
  ASSERT_EQ(symlink("../t/gone", ufs_.sub("j/dangling").c_str()), 0);
  ASSERT_EQ(symlink(outside_.sub("secret").c_str(), ufs_.sub("j/out").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startCluster());
  EXPECT_EQ(client_->cache(uri("j/dangling")).code, YfsxNsErrorCode::kNotFound);
  EXPECT_EQ(client_->cache(uri("j/out")).code, YfsxNsErrorCode::kInvalidPath);

  NsReply started = client_->cache(uri("j"));
  ASSERT_EQ(started.code, 0) << started.text;
  YfsxInodeInfoPtr dir;
  // Until the job ends: COLD with the failures, or (wrongly) cached.
  ASSERT_TRUE(waitFor(
      [&] {
        dir = client_->status(uri("j"));
        return dir && (yfsxIsCachedStatus(dir->getCacheStatus()) ||
                       (dir->getCacheStatus() == YfsxCacheStatus_COLD && dir->hasCacheFailure()));
      },
      kJobMs, 200));
  EXPECT_EQ(dir->getCacheStatus(), YfsxCacheStatus_COLD);
  const std::string why = YdoStrUtil::toPrint(dir->cacheFailureText());
  EXPECT_EQ(why.rfind("2 files not cached, first ", 0), 0u) << why;
  EXPECT_TRUE(dir->getCacheErrCode() == YfsxNsErrorCode::kNotFound ||
              dir->getCacheErrCode() == YfsxNsErrorCode::kInvalidPath)
      << dir->getCacheErrCode() << " " << why;
  EXPECT_EQ(client_->cacheStatus(uri("j/good")), YfsxCacheStatus_WARM);
  ASSERT_NO_FATAL_FAILURE(expectCachedAs("j/good", "t/a.bin", kSmall));
  for (const auto& [rel, code] : {std::pair{"j/dangling", YfsxNsErrorCode::kNotFound},
                                  std::pair{"j/out", YfsxNsErrorCode::kInvalidPath}}) {
    int got = 0;
    auto entry = client_->status(uri(rel), &got);
    EXPECT_EQ(got, code) << rel;
    EXPECT_FALSE(entry && (yfsxIsCachedStatus(entry->getCacheStatus()))) << rel;
  }
  for (const auto& [path, entry] : client_->listEntries(uri("j"), false)) {
    if (path == uri("j/good")) continue;
    EXPECT_FALSE(yfsxIsCachedStatus(entry->getCacheStatus())) << path;
  }
}

// A target rewritten after its link was cached (the same size, other bytes
// and times) is cached again by the next job over the link, which the
// namespace reads again at each lookup here.
TEST_F(LinkedFileE2e, ATargetChangedAfterCachingIsCachedAgain) {
  ASSERT_NO_FATAL_FAILURE(startCluster({{"namespace.cache.sync.interval.second", "0"}}));
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("e/a.bin"));
  ASSERT_NO_FATAL_FAILURE(expectCachedAs("e/a.bin", "t/a.bin", kSmall));
  const std::string before = YdoStrUtil::toPrint(client_->status(uri("e/a.bin"))->getId());
  writePatternFile(ufs_.sub("t/a.bin"), "changed", kSmall);
  const struct timespec later[2] = {{UTIME_NOW, 0}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, ufs_.sub("t/a.bin").c_str(), later, 0), 0);
  auto changed = client_->status(uri("e/a.bin"));
  ASSERT_TRUE(changed);
  EXPECT_NE(YdoStrUtil::toPrint(changed->getId()), before);
  EXPECT_FALSE(yfsxIsCachedStatus(changed->getCacheStatus()));
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("e/a.bin"));
  ASSERT_NO_FATAL_FAILURE(expectCachedAs("e/a.bin", "t/a.bin", kSmall));
}

}  // namespace
}  // namespace e2e
