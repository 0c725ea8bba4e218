// A bucket whose only valid keys are those of its mount point: the
// signature-checking proxy in front of s3rver accepts nothing else, the
// namespace settings hold wrong keys and the storage settings none. The
// bucket is listed, cached and read back through the mount's keys, which
// cross to the storage service sealed; the secret appears in no log, no
// output and no stored file of either program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/credential_info.h"
#include "e2e/e2e_cluster.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"
#include "objfilestore/s3_file_store.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace e2e {
namespace {

// s3rver knows only its own key id; the proxy checks the secret.
constexpr const char* kMountKey = "S3RVER";
// Searched for word for word in logs, output and files at the end of the test, so it has to be a
// string that would not turn up there by chance.
constexpr const char* kMountSecret = "mount-secret-7c1e9a";
// Both services get this same value, each under its own setting name: what the namespace seals
// with it the storage service has to open.
constexpr const char* kCipherKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The bytes depend only on the name and the size, so the test computes the expected content again
// after the download instead of keeping what it uploaded.
std::string patternOf(const std::string& name, int64_t size) {
  const uint64_t seed = std::hash<std::string>{}(name);
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = patternByte(seed, i);
  return out;
}

// Every file below `dir` that holds `text`.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Read whole and in binary, so a match counts wherever it lies, also between zero bytes or
    // across line ends.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

class ObjectStoreMountE2e : public ::testing::Test {
 protected:
  // A missing s3rver fails the test, while a missing botocore skips it; either one returns here,
  // before the peers are asked whether they are ready.
  void SetUp() override {
    ASSERT_FALSE(S3rverPeer::script().empty())
        << "s3rver missing: run scripts/install-deps.sh --test";
    if (!VerifyingProxy::available())
      GTEST_SKIP() << "botocore missing: run scripts/install-deps.sh --test";
    ASSERT_TRUE(peer_.ready());
    ASSERT_TRUE(proxy_.ready());
  }

  // The bucket is part of the host name, which is the form that setUseSLD(true) and the
  // second-level-domain setting below go with.
  std::string uri(const std::string& key) const {
    return "s3://b1." + proxy_.endpoint() + "/" + key;
  }

  YfsxFileStoreOpContextPtr context(const char* key, const char* secret) const {
    auto c = std::make_shared<YfsxFileStoreOpContext>(
        std::make_shared<YdoCredentialInfo>(S(key), S(secret), S("")));
    // Endpoint and region match those in configure(); the region is part of what a version 4
    // signature covers.
    c->setEndpoint(S(proxy_.endpoint()));
    c->setRegion(S("us-east-1"));
    c->setUseSLD(true);
    return c;
  }

  // The outcome of one put with the given keys.
  YcomHandleCtxPtr put(const std::string& key, const std::string& data, const char* id,
                       const char* secret) {
    auto store = std::make_shared<YfsxS3FileStore>();
    // Starts out null and is passed through both store calls; callers dereference the result at
    // once, so those calls have to fill it.
    YcomHandleCtxPtr ctx;
    std::shared_ptr<YfsxFileStoreConf> conf;
    store->init(ctx, conf);
    auto o = std::make_shared<PutOptions>();
    o->data = data.data();
    // The length is passed on its own because the pattern may contain zero bytes.
    o->length = data.size();
    o->opContext = context(id, secret);
    store->put(ctx, std::make_shared<YfsxPath>(S(uri(key))), o);
    return ctx;
  }

  // A failed assertion leaves only this helper, so the caller wraps it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void upload(const std::string& key, const std::string& data) {
    auto ctx = put(key, data, kMountKey, kMountSecret);
    ASSERT_TRUE(ctx->isOk()) << key << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }

  // Sets where the store is and how to address it, but no keys. The storage service gets nothing
  // more about the bucket, so its reads depend on the keys of the mount.
  void configure(ServiceProcess& p) const {
    p.setCommonKey("yelvofsx.s3.endpoint", proxy_.endpoint());
    p.setCommonKey("yelvofsx.s3.region", "us-east-1");
    p.setCommonKey("yelvofsx.s3.second.level.domain.enable", "true");
  }

  // Needs client_, so the namespace must be running. The header is encoded first and travels as a
  // field of the request; the bucket's keys go along in the same message.
  NsReply mount(const std::string& path, const std::string& under) {
    YfsxRequestHeaderProto h;
    h.setUsername(S("hadoop"));
    h.setIp(S("127.0.0.1"));
    YfsxNssMountRequestProto r;
    r.setRequestHeaderData(h.encode());
    r.setMountPath(S(path));
    r.setUnderPath(S(under));
    r.setAccessKey(S(kMountKey));
    r.setAccessSecret(S(kMountSecret));
    return client_->call(3033, r.encode());
  }

  // Reads the file one blocklet at a time under the name "id-index" and joins the parts. An object
  // of kBlocklet + 1 bytes takes two reads, kBlocklet bytes from index 0 and 1 byte from index 1;
  // one of exactly kBlocklet takes a single read.
  void expectDownload(const std::string& key, const std::string& expected) {
    auto inode = client_->status(uri(key));
    ASSERT_TRUE(inode) << key;
    const std::string id = YdoStrUtil::toPrint(inode->getId());
    const auto size = static_cast<int64_t>(expected.size());
    StsClient reader(sts_->port());
    std::string got;
    for (int64_t index = 0; index * kBlocklet < size; ++index) {
      const int64_t length = std::min(kBlocklet, size - index * kBlocklet);
      // Each read takes a fresh call id, and the close below names that same id.
      Download part = reader.read(id + "-" + std::to_string(index), 0, length, ++callId_);
      ASSERT_EQ(part.code, 0) << key << " blocklet " << index << ": " << part.text;
      got += part.bytes;
      EXPECT_EQ(reader.close(callId_).code, 0);
    }
    EXPECT_TRUE(got == expected) << key << " differs";
  }

  // Declared before the proxy, whose initializer takes this peer's port. Members are destroyed in
  // reverse order, so the client and both services go before the folders they work in, and the
  // proxy before the peer.
  S3rverPeer peer_{{"b1"}};
  VerifyingProxy proxy_{peer_.port(), kMountKey, kMountSecret};
  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<StsProcess> sts_;
  std::unique_ptr<NsClient> client_;
  uint64_t callId_ = 700;
};

TEST_F(ObjectStoreMountE2e, MountKeysListCacheAndReadTheBucket) {
  // One byte, exactly one blocklet and one byte more cover the edges of the split; the deeper
  // prefix gives the listing a folder to derive.
  const std::vector<std::pair<std::string, int64_t>> objects = {
      {"data/one", 1}, {"data/a/exact", kBlocklet}, {"data/a/above", kBlocklet + 1}};
  for (const auto& [key, size] : objects)
    ASSERT_NO_FATAL_FAILURE(upload(key, patternOf(key, size)));
  // The bucket refuses the namespace settings' keys.
  EXPECT_FALSE(put("data/refused", "x", kMountKey, "wrong-secret")->isOk());

  ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
  configure(*ns_);
  // The key id is the right one and only the secret differs, so a request signed from these
  // settings fails at the proxy just as the refused put above did.
  ns_->setKey("yelvofsx.s3.accessKeyId", kMountKey);
  ns_->setKey("yelvofsx.s3.accessKeySecret", "wrong-secret");
  ns_->setKey("namespace.mount.secret.key", kCipherKey);
  ASSERT_TRUE(startAndWait(*ns_));
  client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});

  // Mounts the prefix, not the whole bucket. Later calls still use the s3 address of each object,
  // so the keys have to be found from that address and not from the mount path.
  NsReply mounted = mount("/m/b1", uri("data"));
  ASSERT_EQ(mounted.code, 0) << mounted.text << ns_->ownLog();

  sts_ = makeStorage(stsDir_, ns_->address());
  configure(*sts_);
  sts_->setKey("storage.mount.secret.key", kCipherKey);
  ASSERT_TRUE(startAndWait(*sts_));
  ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();

  int code = 0;
  // No object named "data/a" was uploaded: the folder follows from the longer keys, and the
  // listing stops at it.
  EXPECT_EQ(client_->list(uri("data"), false, &code),
            (std::vector<std::string>{uri("data/a"), uri("data/one")}))
      << code << ns_->ownLog();
  EXPECT_EQ(client_->list(uri("data/a"), false),
            (std::vector<std::string>{uri("data/a/above"), uri("data/a/exact")}));

  // Code 0 means only that the job was accepted; the wait below is what shows the files cached.
  NsReply started = client_->cache(uri("data"));
  ASSERT_EQ(started.code, 0) << started.text;
  const bool warm = waitFor(
      [&] {
        for (const auto& o : objects) {
          if (client_->cacheStatus(uri(o.first)) != YfsxCacheStatus_WARM) return false;
        }
        return true;
      },
      kJobMs, 200);
  ASSERT_TRUE(warm) << sts_->ownLog();
  for (const auto& [key, size] : objects) expectDownload(key, patternOf(key, size));

  // Checked last, so that what the mount, the listing, the job and the downloads have written by
  // then is included.
  EXPECT_EQ(ns_->ownLog().find(kMountSecret), std::string::npos);
  EXPECT_EQ(sts_->ownLog().find(kMountSecret), std::string::npos);
  // The two pointers have different types, and a braced list needs one common type, hence the
  // casts to the base.
  for (const ServiceProcess* p : {static_cast<const ServiceProcess*>(ns_.get()),
                                  static_cast<const ServiceProcess*>(sts_.get())}) {
    EXPECT_EQ(p->out().find(kMountSecret), std::string::npos);
    EXPECT_EQ(p->err().find(kMountSecret), std::string::npos);
  }
  // Compared with an empty list instead of testing for emptiness, so a failure prints the paths
  // that hold the secret.
  EXPECT_EQ(filesHolding(nsDir_.path(), kMountSecret), std::vector<std::string>());
  EXPECT_EQ(filesHolding(stsDir_.path(), kMountSecret), std::vector<std::string>());
}

}  // namespace
}  // namespace e2e
