// Both real programs against a slow S3 bucket whose bytes always flow: the
// signature-checking proxy sends every reply body at 48 KiB/s, so each page
// of a listing of thousands of keys and each MiB a cache fill reads take
// several times yelvofsx.ufs.hung.seconds (3 s here). The listing (3010) is
// answered whole and a cache job over a few 2 MiB objects caches them byte
// for byte: a call that makes progress is never given up for hung, and
// nothing is refused. moto upstream where it is installed, else s3rver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/s3_bucket_util.h"
#include "objectstore/strict_s3_peer.h"

namespace e2e {
namespace {

constexpr int64_t kRate = 48 * 1024;
constexpr int kHungSeconds = 3;
// Three pages of 1,000 (the listing's page size), each some 5 s or more.
constexpr int kKeys = 2500;
constexpr int kObjects = 3;
constexpr int64_t kObjectSize = 2 * kMiB;

std::string keyName(int i) {
  char buf[32];
  snprintf(buf, sizeof(buf), "list/key%05d", i);
  return buf;
}

class SlowBucketE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    bool moto = false;
    bool fatal = false;
    if (const std::string why = StrictS3Peer::missingPreferringMoto(&moto, &fatal); !why.empty()) {
      ASSERT_FALSE(fatal) << why;
      GTEST_SKIP() << why;
    }
    peer_ = std::make_unique<StrictS3Peer>(moto, false, std::vector<std::string>{"slowbk"},
                                           kS3rverKey, kS3rverKey, kRate);
    ASSERT_TRUE(peer_->ready()) << peer_->log();
    ASSERT_NO_FATAL_FAILURE(fill());
  }

  std::string uri(const std::string& key) const {
    return "s3://slowbk." + peer_->endpoint() + "/" + key;
  }

  // The objects, put straight at the server (at full speed).
  void fill() {
    const std::string up = "s3://slowbk." + peer_->upstreamEndpoint() + "/";
    for (int i = 0; i < kObjects; ++i) {
      const std::string name = "cache/obj" + std::to_string(i);
      const std::string data = patternText(name, kObjectSize);
      ASSERT_TRUE(s3Upload(peer_->upstreamEndpoint(), up + name, data.data(), data.size()));
    }
    std::atomic<int> next{0};
    std::atomic<int> failed{-1};
    std::vector<std::thread> putters;
    for (int t = 0; t < 8; ++t) {
      putters.emplace_back([&] {
        for (int i = next++; i < kKeys; i = next++) {
          if (!s3Upload(peer_->upstreamEndpoint(), up + keyName(i), "k", 1)) failed = i;
        }
      });
    }
    for (auto& t : putters) t.join();
    ASSERT_EQ(-1, failed.load()) << keyName(failed.load());
  }

  void configure(ServiceProcess& p) const {
    configureS3(p, peer_->endpoint());
    p.setCommonKey("yelvofsx.ufs.hung.seconds", std::to_string(kHungSeconds));
  }

  void startCluster() {
    startOneOfEach(nsDir_, stsDir_, ufs_.path(), [this](ServiceProcess& p, bool) { configure(p); },
                   &ns_, &sts_, &client_);
  }

  std::string logs() const { return ns_->ownLog() + sts_->ownLog() + peer_->log(); }

  std::unique_ptr<StrictS3Peer> peer_;
  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<StsProcess> sts_;
  std::unique_ptr<NsClient> client_;
};

TEST_F(SlowBucketE2e, ASlowBucketIsListedAndCachedPastTheHungBound) {
  ASSERT_NO_FATAL_FAILURE(startCluster());

  int code = -1;
  const std::vector<std::string> listed = client_->list(uri("list"), false, &code);
  ASSERT_EQ(0, code) << logs();
  ASSERT_EQ(static_cast<size_t>(kKeys), listed.size());
  for (int i = 0; i < kKeys; i += 499) EXPECT_EQ(uri(keyName(i)), listed[static_cast<size_t>(i)]);

  NsReply started = client_->cache(uri("cache"));
  ASSERT_EQ(0, started.code) << started.text << logs();
  auto warm = [&] {
    for (int i = 0; i < kObjects; ++i) {
      if (client_->cacheStatus(uri("cache/obj" + std::to_string(i))) != YfsxCacheStatus_WARM)
        return false;
    }
    return true;
  };
  ASSERT_TRUE(waitFor(warm, kJobMs, 500)) << logs();
  StsClient reader(sts_->port());
  uint64_t callId = 900;
  for (int i = 0; i < kObjects; ++i) {
    const std::string name = "cache/obj" + std::to_string(i);
    auto inode = client_->status(uri(name));
    ASSERT_TRUE(inode) << name;
    Download got = reader.file(YdoStrUtil::toPrint(inode->getId()), kObjectSize, ++callId);
    ASSERT_EQ(0, got.code) << name << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternText(name, kObjectSize)) << name << " differs";
  }
  // No call given up on the way, nothing the proxy refused.
  EXPECT_EQ(std::string::npos, logs().find("has not answered for")) << logs();
  EXPECT_EQ(std::string::npos, peer_->log().find("refused")) << peer_->log();
}

}  // namespace
}  // namespace e2e
