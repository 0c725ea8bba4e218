// An S3 bucket as under-storage of both real programs: s3rver on loopback
// behind the signature-checking proxy, objects of the blocklet-edge sizes
// under nested prefixes listed through the namespace (loaded lazily),
// cached by a cache job and downloaded byte-exact from the storage service.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "common/credential_info.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"
#include "objfilestore/s3_file_store.h"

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

  YfsxFileStoreOpContextPtr context() const {
    auto c = std::make_shared<YfsxFileStoreOpContext>(
        std::make_shared<YdoCredentialInfo>(S("S3RVER"), S("S3RVER"), S("")));
    c->setEndpoint(S(proxy_.endpoint()));
    c->setRegion(S("us-east-1"));
    c->setUseSLD(true);
    return c;
  }

  void upload(const std::string& key, const std::string& data) {
    auto store = std::make_shared<YfsxS3FileStore>();
    YcomHandleCtxPtr ctx;
    std::shared_ptr<YfsxFileStoreConf> conf;
    store->init(ctx, conf);
    auto o = std::make_shared<PutOptions>();
    o->data = data.data();
    o->length = data.size();
    o->opContext = context();
    store->put(ctx, std::make_shared<YfsxPath>(S(uri(key))), o);
    ASSERT_TRUE(ctx->isOk()) << key << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }

  // The bucket's settings, the same for both programs.
  void configure(ServiceProcess& p) const {
    p.setCommonKey("yelvofsx.s3.endpoint", proxy_.endpoint());
    p.setCommonKey("yelvofsx.s3.accessKeyId", "S3RVER");
    p.setCommonKey("yelvofsx.s3.accessKeySecret", "S3RVER");
    p.setCommonKey("yelvofsx.s3.region", "us-east-1");
    p.setCommonKey("yelvofsx.s3.second.level.domain.enable", "true");
  }

  S3rverPeer peer_{{"b1"}};
  VerifyingProxy proxy_{peer_.port(), "S3RVER", "S3RVER"};
  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
};

TEST_F(ObjectStorePathE2e, BucketListedCachedAndReadBack) {
  for (const auto& o : kObjects) ASSERT_NO_FATAL_FAILURE(upload(o.key, patternOf(o.key, o.size)));

  E2eNsProcess ns(nsDir_, ufs_.path());
  configure(ns);
  ASSERT_TRUE(startAndWait(ns));
  auto sts = makeStorage(stsDir_, ns.address());
  configure(*sts);
  ASSERT_TRUE(startAndWait(*sts));
  ASSERT_TRUE(sts->waitLog(" initialized with partition id ")) << sts->ownLog();
  NsClient client({ns.port()});

  // Lazy listing of the nested prefixes.
  int code = -1;
  EXPECT_EQ(client.list(uri("data"), false, &code),
            (std::vector<std::string>{uri("data/a"), uri("data/empty"), uri("data/one")}))
      << code << ns.ownLog();
  EXPECT_EQ(client.list(uri("data/a"), false),
            (std::vector<std::string>{uri("data/a/b"), uri("data/a/below"), uri("data/a/exact")}));
  EXPECT_EQ(client.list(uri("data/a/b"), false),
            (std::vector<std::string>{uri("data/a/b/above"), uri("data/a/b/large")}));
  for (const auto& o : kObjects) {
    auto inode = client.status(uri(o.key));
    ASSERT_TRUE(inode) << o.key;
    EXPECT_EQ(inode->getSize(), o.size) << o.key;
  }

  NsReply started = client.cache(uri("data"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& o : kObjects) {
          if (client.cacheStatus(uri(o.key)) != YfsxCacheStatus_WARM) return false;
        }
        return true;
      },
      kJobMs, 200))
      << sts->ownLog();

  uint64_t callId = 500;
  StsClient reader(sts->port());
  for (const auto& o : kObjects) {
    auto inode = client.status(uri(o.key));
    ASSERT_TRUE(inode) << o.key;
    const std::string id = YdoStrUtil::toPrint(inode->getId());
    const std::string expected = patternOf(o.key, o.size);
    std::string got;
    for (int64_t index = 0; index < blocklets(o.size); ++index) {
      const int64_t start = index * kBlocklet;
      const int64_t length = std::min(kBlocklet, o.size - start);
      Download part = reader.read(id + "-" + std::to_string(index), 0, length, ++callId);
      ASSERT_EQ(part.code, 0) << o.key << " blocklet " << index << ": " << part.text;
      got += part.bytes;
      EXPECT_EQ(reader.close(callId).code, 0);
    }
    EXPECT_TRUE(got == expected) << o.key << " differs";
  }
}

}  // namespace
}  // namespace e2e
