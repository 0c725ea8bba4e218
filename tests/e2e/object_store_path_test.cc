// An S3 bucket as under-storage of both real programs: s3rver on loopback
// behind the signature-checking proxy, objects of the blocklet-edge sizes
// under nested prefixes listed through the namespace (loaded lazily),
// cached by a cache job and downloaded byte-exact from the storage service.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/reference_tools.h"
#include "common/test_files.h"
#include "e2e/cli_runner.h"
#include "e2e/e2e_cluster.h"
#include "e2e/s3_bucket_util.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"

namespace e2e {
namespace {

struct TestObject {
  std::string key;
  int64_t size;
};

const std::vector<TestObject> kObjects = {{"data/empty", 0},          {"data/one", 1},
                                          {"data/a/below", kBlocklet - 1}, {"data/a/exact", kBlocklet},
                                          {"data/a/b/above", kBlocklet + 1}, {"data/a/b/large", 40 * kMiB}};

std::string patternOf(const std::string& name, int64_t size) {
  const uint64_t seed = std::hash<std::string>{}(name);
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = patternByte(seed, i);
  return out;
}

int64_t blocklets(int64_t size) { return (size + kBlocklet - 1) / kBlocklet; }

class ObjectStorePathE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(S3rverPeer::script().empty()) << "s3rver missing: run scripts/install-deps.sh --test";
    if (!VerifyingProxy::available()) GTEST_SKIP() << "botocore missing: run scripts/install-deps.sh --test";
    ASSERT_TRUE(peer_.ready());
    ASSERT_TRUE(proxy_.ready());
  }

  std::string uri(const std::string& key) const { return "s3://b1." + proxy_.endpoint() + "/" + key; }

  void upload(const std::string& key, const std::string& data) {
    ASSERT_TRUE(s3Upload(proxy_.endpoint(), uri(key), data.data(), data.size()));
  }

  void configure(ServiceProcess& p) const { configureS3(p, proxy_.endpoint()); }

  S3rverPeer peer_{{"b1"}};
  VerifyingProxy proxy_{peer_.port(), kS3rverKey, kS3rverKey};
  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;

  // Both programs on the bucket's settings.
  // `commonKeys` go to both programs.
  void startCluster(const std::vector<std::pair<std::string, std::string>>& nsKeys = {},
                    const std::vector<std::pair<std::string, std::string>>& commonKeys = {}) {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    configure(*ns_);
    for (const auto& [k, v] : nsKeys) ns_->setKey(k, v);
    for (const auto& [k, v] : commonKeys) ns_->setCommonKey(k, v);
    ASSERT_TRUE(startAndWait(*ns_));
    sts_ = makeStorage(stsDir_, ns_->address());
    configure(*sts_);
    for (const auto& [k, v] : commonKeys) sts_->setCommonKey(k, v);
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
  }

  ::testing::AssertionResult waitWarm(const std::vector<TestObject>& objects) {
    const bool warm = waitFor(
        [&] {
          for (const auto& o : objects) {
            if (client_->cacheStatus(uri(o.key)) != YfsxCacheStatus_WARM) return false;
          }
          return true;
        },
        kJobMs, 200);
    if (warm) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not warm: " << sts_->ownLog();
  }

  // Every byte of the object from the storage service, blocklet by blocklet.
  void expectDownload(const std::string& key, const std::string& expected) {
    expectDownloadOf(uri(key), expected);
  }
  void expectDownloadOf(const std::string& path, const std::string& expected) {
    auto inode = client_->status(path);
    ASSERT_TRUE(inode) << path;
    const std::string id = YdoStrUtil::toPrint(inode->getId());
    const auto size = static_cast<int64_t>(expected.size());
    StsClient reader(sts_->port());
    std::string got;
    for (int64_t index = 0; index < blocklets(size); ++index) {
      const int64_t start = index * kBlocklet;
      const int64_t length = std::min(kBlocklet, size - start);
      Download part = reader.read(id + "-" + std::to_string(index), 0, length, ++callId_);
      ASSERT_EQ(part.code, 0) << path << " blocklet " << index << ": " << part.text;
      got += part.bytes;
      EXPECT_EQ(reader.close(callId_).code, 0);
    }
    EXPECT_TRUE(got == expected) << path << " differs";
  }

  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<StsProcess> sts_;
  std::unique_ptr<NsClient> client_;
  uint64_t callId_ = 500;
};

TEST_F(ObjectStorePathE2e, BucketListedCachedAndReadBack) {
  for (const auto& o : kObjects) ASSERT_NO_FATAL_FAILURE(upload(o.key, patternOf(o.key, o.size)));
  ASSERT_NO_FATAL_FAILURE(startCluster());

  // Lazy listing of the nested prefixes.
  int code = -1;
  EXPECT_EQ(client_->list(uri("data"), false, &code),
            (std::vector<std::string>{uri("data/a"), uri("data/empty"), uri("data/one")}))
      << code << ns_->ownLog();
  EXPECT_EQ(client_->list(uri("data/a"), false),
            (std::vector<std::string>{uri("data/a/b"), uri("data/a/below"), uri("data/a/exact")}));
  EXPECT_EQ(client_->list(uri("data/a/b"), false),
            (std::vector<std::string>{uri("data/a/b/above"), uri("data/a/b/large")}));
  for (const auto& o : kObjects) {
    auto inode = client_->status(uri(o.key));
    ASSERT_TRUE(inode) << o.key;
    EXPECT_EQ(inode->getSize(), o.size) << o.key;
  }

  NsReply started = client_->cache(uri("data"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitWarm(kObjects));
  for (const auto& o : kObjects) expectDownload(o.key, patternOf(o.key, o.size));
}

// Keys with blanks and URL marks are listed, cached through signed
// requests and read back; the job ends, so a new one is accepted.
TEST_F(ObjectStorePathE2e, KeysWithBlanksAndMarksAreCachedAndReadBack) {
  const std::vector<TestObject> objects = {{"odd/a b", kBlocklet + 1}, {"odd/c?d e", 5},  {"odd/f#g", 7},
                                           {"odd/h+i", 9},             {"odd/j%20k", 11}, {"odd/l \xc3\xbc", 13}};
  for (const auto& o : objects) ASSERT_NO_FATAL_FAILURE(upload(o.key, patternOf(o.key, o.size)));
  ASSERT_NO_FATAL_FAILURE(startCluster());
  std::vector<std::string> expected;
  for (const auto& o : objects) expected.push_back(uri(o.key));
  std::sort(expected.begin(), expected.end());
  int code = -1;
  EXPECT_EQ(client_->list(uri("odd"), false, &code), expected) << code << ns_->ownLog();
  NsReply started = client_->cache(uri("odd"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitWarm(objects)) << ns_->ownLog();
  for (const auto& o : objects) expectDownload(o.key, patternOf(o.key, o.size));
  EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(uri("odd")) == YfsxCacheStatus_WARM; }, kJobMs, 200));
  started = client_->cache(uri("odd"));
  EXPECT_EQ(started.code, 0) << started.text;
}

// An object rewritten after caching with bytes of the same size: only its
// ETag tells it changed. The namespace, syncing on every lookup, sees the new
// ETag under a new id that is no longer cached.
TEST_F(ObjectStorePathE2e, ObjectChangedAfterCachingIsSeenAsChanged) {
  const std::string key = "chg/f";
  const int64_t size = kBlocklet + 3;
  const std::string before = patternOf(key, size);
  const std::string after = patternOf(key + "#2", size);
  ASSERT_NE(before, after);
  ASSERT_NO_FATAL_FAILURE(upload(key, before));
  ASSERT_NO_FATAL_FAILURE(startCluster({{"namespace.cache.sync.interval.second", "0"}}));
  ASSERT_EQ(client_->list(uri("chg"), false), (std::vector<std::string>{uri(key)}));
  NsReply started = client_->cache(uri(key));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitWarm({{key, size}}));
  ASSERT_NO_FATAL_FAILURE(expectDownload(key, before));
  auto cached = client_->status(uri(key));
  ASSERT_TRUE(cached);

  ASSERT_NO_FATAL_FAILURE(upload(key, after));
  auto changed = client_->status(uri(key));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->getSize(), size);
  EXPECT_FALSE(YdoStrUtil::isEmpty(changed->getEtag()));
  EXPECT_FALSE(YdoStrUtil::equals(changed->getEtag(), cached->getEtag()));
  EXPECT_FALSE(YdoStrUtil::equals(changed->getId(), cached->getId()));
  EXPECT_NE(changed->getCacheStatus(), YfsxCacheStatus_WARM);
  ASSERT_EQ(client_->list(uri("chg"), false), (std::vector<std::string>{uri(key)}));
  // Nothing of the old bytes is served under the new id.
  const std::string newId = YdoStrUtil::toPrint(changed->getId());
  StsClient reader(sts_->port());
  for (int64_t index = 0; index < blocklets(size); ++index) {
    EXPECT_NE(reader.read(newId + "-" + std::to_string(index), 0, 1, ++callId_).code, 0) << "blocklet " << index;
  }

  // The first job ended with the old content: a new job of the changed
  // object is accepted at once and brings back the new bytes.
  started = client_->cache(uri(key));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitWarm({{key, size}}));
  auto recached = client_->status(uri(key));
  ASSERT_TRUE(recached);
  EXPECT_EQ(YdoStrUtil::toPrint(recached->getId()), newId);
  ASSERT_NO_FATAL_FAILURE(expectDownload(key, after));
}

// The command-line client (the README's worked example): `cache` on a
// folder waits for the job and prints each file cached, again at once once
// it is cached; a path outside the configured stores is refused with the
// system's code.
TEST_F(ObjectStorePathE2e, CliCachesAFolderAndReportsARefusedPath) {
  const std::vector<TestObject> objects = {
      {"cli/f0", 9}, {"cli/f1", kBlocklet + 1}, {"cli/sub/f2", 0}};
  for (const auto& o : objects) ASSERT_NO_FATAL_FAILURE(upload(o.key, patternOf(o.key, o.size)));
  ASSERT_NO_FATAL_FAILURE(startCluster());
  auto cli = [&](const std::string& path, int* status) {
    return runCli(ns_->address(), "cache '" + path + "'", status);
  };

  int status = -1;
  std::string got = cli(uri("cli"), &status);
  EXPECT_EQ(status, 0) << got << ns_->ownLog();
  for (const auto& o : objects) {
    EXPECT_NE(got.find(uri(o.key) + "\tWARM\n"), std::string::npos) << o.key << ":\n" << got;
    EXPECT_EQ(client_->cacheStatus(uri(o.key)), YfsxCacheStatus_WARM) << o.key;
  }
  EXPECT_NE(got.find("\n3 of 3 files cached\n"), std::string::npos) << got;
  expectDownload("cli/f1", patternOf("cli/f1", kBlocklet + 1));
  // Cached already: a new job ends at once with every file cached.
  got = cli(uri("cli"), &status);
  EXPECT_EQ(status, 0) << got;
  EXPECT_NE(got.find("\n3 of 3 files cached\n"), std::string::npos) << got;

  got = cli("s3://b1.127.0.0.1:1/cli", &status);
  EXPECT_NE(status, 0) << got;
  EXPECT_NE(got.find("--- stderr:\nyelvofsx-cli: cache s3://b1.127.0.0.1:1/cli: 14112 "),
            std::string::npos)
      << got;
}

// Two stores holding one bucket name, the second on the endpoint allowlist:
// each keeps its own entry, id and cached bytes. The bare bucket reaches no
// store; it names the entries of the bucket's configured endpoint.
TEST_F(ObjectStorePathE2e, OneBucketNameOnTwoStoresKeepsTwoEntries) {
  S3rverPeer otherPeer{{"b1"}};
  VerifyingProxy otherProxy{otherPeer.port(), kS3rverKey, kS3rverKey};
  ASSERT_TRUE(otherPeer.ready());
  ASSERT_TRUE(otherProxy.ready());
  const std::string key = "two/f";
  const int64_t size = kBlocklet + 5;
  const std::string here = patternOf(key, size);
  const std::string there = patternOf(key + "#other", size);
  ASSERT_NE(here, there);
  ASSERT_NO_FATAL_FAILURE(upload(key, here));
  const std::string other = "s3://b1." + otherProxy.endpoint() + "/";
  ASSERT_TRUE(s3Upload(otherProxy.endpoint(), other + key, there.data(), there.size()));
  ASSERT_NO_FATAL_FAILURE(startCluster({}, {{"yelvofsx.s3.endpoint.allowlist", otherProxy.endpoint()}}));

  for (const std::string& dir : {uri("two"), other + "two"}) {
    NsReply started = client_->cache(dir);
    ASSERT_EQ(started.code, 0) << dir << ": " << started.text;
    ASSERT_TRUE(waitFor([&] { return client_->cacheStatus(dir + "/f") == YfsxCacheStatus_WARM; }, kJobMs, 200))
        << dir << sts_->ownLog();
  }
  auto mine = client_->status(uri(key));
  auto theirs = client_->status(other + key);
  ASSERT_TRUE(mine && theirs);
  EXPECT_FALSE(YdoStrUtil::equals(mine->getId(), theirs->getId()));
  ASSERT_NO_FATAL_FAILURE(expectDownloadOf(uri(key), here));
  ASSERT_NO_FATAL_FAILURE(expectDownloadOf(other + key, there));
  EXPECT_EQ(client_->list(other + "two", false), (std::vector<std::string>{other + key}));

  // The bare bucket answers what the cache holds of the configured store
  // and refuses whatever would reach a store.
  int code = -1;
  auto bare = client_->status("s3://b1/" + key, &code);
  ASSERT_TRUE(bare) << code;
  EXPECT_TRUE(YdoStrUtil::equals(bare->getId(), mine->getId()));
  EXPECT_FALSE(client_->status("s3://b1/two/none", &code));
  EXPECT_EQ(code, 14112);
  NsReply bareJob = client_->cache("s3://b1/two/none");
  EXPECT_EQ(bareJob.code, 14112) << bareJob.text;
  EXPECT_EQ(bareJob.text, "Not a valid path, lack of endpoint.");
}

TEST_F(ObjectStorePathE2e, StorageKilledMidJobFinishesAfterRestart) {
  const std::vector<TestObject> objects = {{"job/x", 3 * kBlocklet + 5}, {"job/y", 2 * kBlocklet}};
  for (const auto& o : objects) ASSERT_NO_FATAL_FAILURE(upload(o.key, patternOf(o.key, o.size)));
  ASSERT_NO_FATAL_FAILURE(startCluster());
  ASSERT_EQ(client_->list(uri("job"), false).size(), objects.size());
  NsReply started = client_->cache(uri("job"));
  ASSERT_EQ(started.code, 0) << started.text;
  // Killed holding the job's first commands (not before a scan sent any),
  // and taken in again with them queued once more.
  ASSERT_TRUE(sts_->waitLog("Receive cache ")) << sts_->ownLog();
  killHard(*sts_);
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(ns_->waitLog(" registered again: ")) << ns_->ownLog();
  ASSERT_TRUE(waitWarm(objects));
  for (const auto& o : objects) expectDownload(o.key, patternOf(o.key, o.size));
}

}  // namespace
}  // namespace e2e
