// The data path over the data-lake service with both real programs: a
// directory on the data-lake fake (in a child process of the test, on
// loopback) listed and stated through the namespace, cached by a cache
// job, downloaded byte-exact from the storage service, and a file changed
// at the source after caching seen as changed: a new entry whose bytes
// come from the source again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/lake_store.h"

namespace e2e {
namespace {

struct TestFile {
  std::string name;
  int64_t size;
};

const std::vector<TestFile> kFiles = {{"empty", 0},          {"one", 1},
                                      {"below", kBlocklet - 1}, {"exact", kBlocklet},
                                      {"above", kBlocklet + 1}, {"large", 40 * kMiB}};

class LakeDataPathE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lake_.ok());
    lake_.addDir("/data");
    for (const auto& f : kFiles) lake_.put("/data/" + f.name, patternText(f.name, f.size));
  }

  void startCluster() {
    startOneOfEach(
        nsDir_, stsDir_, ufsDir_.path(),
        [this](ServiceProcess& p, bool isNs) {
          lake_.configure(p);
          // Every status is read from the source again, so a change shows.
          if (isNs) p.setKey("namespace.cache.sync.load-type", "always");
        },
        &ns_, &sts_, &client_);
  }

  ::testing::AssertionResult waitWarm(const std::vector<std::string>& paths) {
    std::string last;
    const bool warm = waitFor(
        [&] {
          for (const auto& p : paths) {
            if (client_->cacheStatus(lake_.uri(p)) != YfsxCacheStatus_WARM) {
              last = p;
              return false;
            }
          }
          return true;
        },
        kJobMs, 200);
    if (warm) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last << " not warm: " << client_->cacheStatus(lake_.uri(last));
  }

  LakeStore lake_;
  ScopedTempDir ufsDir_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;
};

TEST_F(LakeDataPathE2e, ListCacheAndDownloadEveryByteThenSeeAChange) {
  ASSERT_NO_FATAL_FAILURE(startCluster());
  std::vector<std::string> expected;
  std::vector<std::string> paths = {"/data"};
  for (const auto& f : kFiles) {
    expected.push_back(lake_.uri("/data/" + f.name));
    paths.push_back("/data/" + f.name);
  }
  std::sort(expected.begin(), expected.end());
  int code = 0;
  // Nothing is loaded before the first listing.
  EXPECT_EQ(lake_.requests("getListing"), 0u);
  EXPECT_EQ(client_->list(lake_.uri("/data"), false, &code), expected) << code;
  EXPECT_GT(lake_.requests("getListing"), 0u);
  // The listing and the statuses after it carry the store's owner, group
  // and permission.
  const auto listed = client_->listEntries(lake_.uri("/data"), false, &code);
  EXPECT_EQ(listed.size(), kFiles.size()) << code;
  for (const auto& f : kFiles) {
    auto inode = client_->status(lake_.uri("/data/" + f.name), &code);
    ASSERT_TRUE(inode) << f.name << " code " << code;
    EXPECT_EQ(inode->getSize(), f.size) << f.name;
    EXPECT_FALSE(inode->isDir());
    auto entry = listed.find(lake_.uri("/data/" + f.name));
    ASSERT_NE(entry, listed.end()) << f.name;
    for (const auto& e : {entry->second, inode}) {
      EXPECT_EQ(YdoStrUtil::toPrint(e->getOwner()), std::string("svc")) << f.name;
      EXPECT_EQ(YdoStrUtil::toPrint(e->getOwnerGroup()), std::string("svc")) << f.name;
      EXPECT_EQ(e->getPermission(), 0755) << f.name;
    }
  }
  EXPECT_FALSE(client_->status(lake_.uri("/data/missing"), &code));
  EXPECT_NE(code, 0);

  NsReply started = client_->cache(lake_.uri("/data"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitWarm(paths));
  for (const auto& f : kFiles) {
    const std::string path = "/data/" + f.name;
    Download got = downloadFile(*client_, {sts_.get()}, lake_.uri(path), f.size);
    ASSERT_EQ(got.code, 0) << path << ": " << got.text;
    ASSERT_TRUE(got.bytes == lake_.content(path)) << path << ": " << got.bytes.size() << " bytes";
  }
  // The blocks came from the fake's objects, every request signed right.
  EXPECT_GT(lake_.requests("GET"), 0u);
  EXPECT_EQ(lake_.badlySigned(), 0u);

  // The source changes after caching: another length and time.
  const std::string changed = "/data/above";
  const int64_t newSize = kBlocklet + 4096;
  auto before = client_->status(lake_.uri(changed));
  ASSERT_TRUE(before);
  lake_.put(changed, patternText("above-changed", newSize), 1800000000000);
  auto after = client_->status(lake_.uri(changed), &code);
  ASSERT_TRUE(after) << code;
  EXPECT_EQ(after->getSize(), newSize);
  EXPECT_EQ(after->getMtime(), 1800000000000);
  EXPECT_NE(YdoStrUtil::toPrint(after->getId()), YdoStrUtil::toPrint(before->getId()));
  EXPECT_NE(after->getCacheStatus(), YfsxCacheStatus_WARM);
  // Nothing of the old bytes is served under the new entry.
  Download stale = downloadFile(*client_, {sts_.get()}, lake_.uri(changed), newSize);
  EXPECT_NE(stale.code, 0) << "served " << stale.bytes.size() << " bytes before caching again";
  // Cached again, the new bytes come back. The first job's task may still
  // be recorded for a while (14113 until it ends).
  ASSERT_TRUE(waitFor([&] {
    started = client_->cache(lake_.uri(changed));
    return started.code != 14113;
  }));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor(
      [&] {
        Download got = downloadFile(*client_, {sts_.get()}, lake_.uri(changed), newSize);
        return got.code == 0 && got.bytes == lake_.content(changed);
      },
      kJobMs, 200));
}

}  // namespace
}  // namespace e2e
