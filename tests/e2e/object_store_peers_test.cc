// Both real programs against an S3 bucket behind the proxy that refuses
// what AWS S3 refuses, in front of s3rver and of moto, over plain HTTP and
// over TLS (the proxy serving a certificate the test makes, trusted through
// SSL_CERT_FILE), with each http.impl: list, status, a cache job read back
// byte for byte, a rename and a delete of cached files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "e2e/s3_bucket_util.h"
#include "objectstore/strict_s3_peer.h"

namespace e2e {
namespace {

struct PeerCase {
  const char* peer;  // "s3rver" or "moto"
  const char* impl;  // http.impl
  bool tls;
};

std::string caseName(const ::testing::TestParamInfo<PeerCase>& info) {
  return std::string(info.param.peer) + (std::string(info.param.impl) == "curl" ? "Curl" : "Brpc") +
         (info.param.tls ? "Tls" : "Plain");
}

struct TestObject {
  std::string key;
  int64_t size;
};

const std::vector<TestObject> kObjects = {
    {"data/empty", 0}, {"data/one", 1}, {"data/a/above", kBlocklet + 1}};

std::string patternOf(const std::string& name, int64_t size) {
  const uint64_t seed = std::hash<std::string>{}(name);
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = patternByte(seed, i);
  return out;
}

class ObjectStorePeersE2e : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    const bool moto = std::string(GetParam().peer) == "moto";
    bool fatal = false;
    if (const std::string why = StrictS3Peer::missing(moto, &fatal); !why.empty()) {
      ASSERT_FALSE(fatal) << why;
      GTEST_SKIP() << why;
    }
    // With TLS the programs inherit the trust in the proxy's certificate.
    peer_ = std::make_unique<StrictS3Peer>(moto, GetParam().tls, std::vector<std::string>{"bk1"},
                                           kS3rverKey, kS3rverKey);
    ASSERT_TRUE(peer_->ready()) << peer_->log();
  }

  std::string uri(const std::string& key) const {
    return "s3://bk1." + peer_->endpoint() + "/" + key;
  }

  void configure(ServiceProcess& p) const {
    configureS3(p, peer_->endpoint());
    p.setCommonKey("yelvofsx.s3.https.enable", GetParam().tls ? "true" : "false");
    p.setCommonKey("yelvofsx.s3.http.impl", GetParam().impl);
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
  uint64_t callId_ = 700;
};

TEST_P(ObjectStorePeersE2e, ListStatusCacheRenameDelete) {
  for (const auto& o : kObjects) {
    const std::string data = patternOf(o.key, o.size);
    ASSERT_TRUE(s3Upload(peer_->endpoint(), uri(o.key), data.data(), data.size(), GetParam().tls))
        << peer_->log();
  }
  ASSERT_NO_FATAL_FAILURE(startCluster());

  int code = -1;
  EXPECT_EQ(client_->list(uri("data"), false, &code),
            (std::vector<std::string>{uri("data/a"), uri("data/empty"), uri("data/one")}))
      << code << logs();
  for (const auto& o : kObjects) {
    auto inode = client_->status(uri(o.key), &code);
    ASSERT_TRUE(inode) << o.key << " " << code << logs();
    EXPECT_EQ(inode->getSize(), o.size) << o.key;
  }

  NsReply started = client_->cache(uri("data"));
  ASSERT_EQ(started.code, 0) << started.text;
  const bool warm = waitFor(
      [&] {
        return std::all_of(kObjects.begin(), kObjects.end(), [&](const TestObject& o) {
          return client_->cacheStatus(uri(o.key)) == YfsxCacheStatus_WARM;
        });
      },
      kJobMs, 200);
  ASSERT_TRUE(warm) << logs();
  StsClient reader(sts_->port());
  for (const auto& o : kObjects) {
    auto inode = client_->status(uri(o.key));
    ASSERT_TRUE(inode) << o.key;
    Download got = reader.file(YdoStrUtil::toPrint(inode->getId()), o.size, ++callId_);
    ASSERT_EQ(got.code, 0) << o.key << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternOf(o.key, o.size)) << o.key << " differs";
  }

  // A cached file renamed keeps its cached bytes; a deleted one leaves the
  // cache (the object itself stays in the store, read again from there).
  NsReply moved = client_->rename(uri("data/one"), uri("data/moved"));
  ASSERT_EQ(moved.code, 0) << moved.text << logs();
  auto inode = client_->status(uri("data/moved"), &code);
  ASSERT_TRUE(inode) << code << logs();
  EXPECT_EQ(inode->getSize(), 1);
  Download got = reader.file(YdoStrUtil::toPrint(inode->getId()), 1, ++callId_);
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == patternOf("data/one", 1));
  NsReply removed = client_->remove(uri("data/a/above"));
  ASSERT_EQ(removed.code, 0) << removed.text << logs();
  inode = client_->status(uri("data/a/above"), &code);
  ASSERT_TRUE(inode) << code << logs();
  EXPECT_NE(inode->getCacheStatus(), YfsxCacheStatus_WARM);
  EXPECT_EQ(inode->getSize(), kBlocklet + 1);
  EXPECT_EQ(client_->list(uri("data"), false, &code),
            (std::vector<std::string>{uri("data/a"), uri("data/empty"), uri("data/moved")}))
      << code << logs();
  // Nothing the proxy refused on the way.
  EXPECT_EQ(std::string::npos, peer_->log().find("refused")) << peer_->log();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ObjectStorePeersE2e,
    ::testing::Values(PeerCase{"s3rver", "brpc", false}, PeerCase{"s3rver", "curl", false},
                      PeerCase{"s3rver", "brpc", true}, PeerCase{"s3rver", "curl", true},
                      PeerCase{"moto", "brpc", false}, PeerCase{"moto", "curl", false},
                      PeerCase{"moto", "brpc", true}, PeerCase{"moto", "curl", true}),
    caseName);

}  // namespace
}  // namespace e2e
