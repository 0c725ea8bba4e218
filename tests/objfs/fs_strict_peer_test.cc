// The write paths of the object-store library against the proxy that
// refuses what AWS S3 refuses, in front of s3rver and of moto, through both
// HTTP back ends, over plain HTTP and TLS: directory markers, zero-byte
// objects, multipart uploads (with a part copy where the server has one),
// multi-delete of a key holding CR, copies, and keys too long to send.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objcalls/copy_calls.h"
#include "objcalls/delete_calls.h"
#include "objcalls/multipart_calls.h"
#include "objcalls/read_calls.h"
#include "objectstore/strict_s3_peer.h"
#include "objfs/create_dir_call.h"
#include "objfs/fs_peers.h"

namespace {

struct PeerCase {
  const char* peer;  // "s3rver" or "moto"
  HttpLib lib;
  bool tls;
};

std::string caseName(const ::testing::TestParamInfo<PeerCase>& info) {
  return std::string(info.param.peer) + (info.param.lib == HTTP_LIB_CURL ? "Curl" : "Brpc") +
         (info.param.tls ? "Tls" : "Plain");
}

class StrictPeerTest : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    const bool moto = std::string(GetParam().peer) == "moto";
    bool fatal = false;
    if (const std::string why = StrictS3Peer::missing(moto, &fatal); !why.empty()) {
      ASSERT_FALSE(fatal) << why;
      GTEST_SKIP() << why;
    }
    peer_ = std::make_unique<StrictS3Peer>(moto, GetParam().tls, std::vector<std::string>{"bk1"},
                                           "S3RVER", "S3RVER");
    ASSERT_TRUE(peer_->ready()) << peer_->log();
  }

  bool partCopy() const { return peer_->moto(); }  // s3rver answers 501

  YobjRequestOptionsPtr options() const {
    auto o = callOptions(peer_->endpoint(), OBJECT_STORE_S3, "S3RVER", "S3RVER");
    o->setHttpLib(GetParam().lib);
    o->setEnableHttps(GetParam().tls);
    return o;
  }
  YobjContextPtr put(const std::string& key, const std::string& data) const {
    YobjPutObjectCall call(options());
    call.setBucket(S("bk1"));
    call.setObject(S(key));
    call.setBody(S(data));
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }
  // The object's bytes, or "<code>" when it cannot be read.
  std::string get(const std::string& key) const {
    YobjHeadObjectCall head(options());
    head.setBucket(S("bk1"));
    head.setObject(S(key));
    auto ctx = newCtx();
    head.execute(ctx);
    if (!ctx->isOk()) return "<" + std::to_string(ctxCode(ctx)) + ">";
    if (head.getResponse()->getSize() == 0) return "";
    YobjGetObjectCall call(options());
    call.setBucket(S("bk1"));
    call.setObject(S(key));
    ctx = newCtx();
    call.execute(ctx);
    if (!ctx->isOk()) return "<" + std::to_string(ctxCode(ctx)) + ">";
    return call.getResponse()->getObjectData()->to_string();
  }
  std::string log() const { return peer_->log(); }

  std::unique_ptr<StrictS3Peer> peer_;
};

TEST_P(StrictPeerTest, WritePathsAreAccepted) {
  // Directory markers and a zero-byte object: PUTs of empty bodies.
  YobjCreateDirInnerCall mkdir(options());
  mkdir.setBucket(S("bk1"));
  mkdir.setPath(S("d/e"));
  mkdir.setCreateParent(true);
  auto ctx = newCtx();
  mkdir.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  EXPECT_EQ("", get("d/e/"));
  ASSERT_TRUE(put("d/zero", "")->isOk()) << log();
  EXPECT_EQ("", get("d/zero"));

  // Multipart: an empty-bodied initiate, a part, a part copy, the complete.
  ASSERT_TRUE(put("src", "copied-bytes")->isOk()) << log();
  YobjInitiateMultipartUploadCall init(options());
  init.setBucket(S("bk1"));
  init.setObject(S("big"));
  ctx = newCtx();
  init.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  const YdoStringPtr uploadId = init.getResponse()->getUploadId();
  const std::string first(5 << 20, 'p');  // the smallest part that may be followed by another
  YobjUploadPartCall part(options());
  part.setBucket(S("bk1"));
  part.setObject(S("big"));
  part.setUploadId(uploadId);
  part.setPartNum(1);
  part.setBody(first.data(), first.size());
  ctx = newCtx();
  part.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  auto parts = std::make_shared<YobjPartList>();
  parts->push_back(
      std::make_shared<YdoObjectPartInfo>(1, first.size(), part.getResponse()->getEtag()));
  std::string expected = first;
  if (partCopy()) {
    YobjUploadPartCopyCall copyPart(options());
    copyPart.setBucket(S("bk1"));
    copyPart.setObject(S("big"));
    copyPart.setSrcBucket(S("bk1"));
    copyPart.setSrcObject(S("src"));
    copyPart.setUploadId(uploadId);
    copyPart.setPartNum(2);
    copyPart.setRange(0, 6);
    ctx = newCtx();
    copyPart.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
    parts->push_back(std::make_shared<YdoObjectPartInfo>(2, 6, copyPart.getResponse()->getEtag()));
    expected += "copied";
  }
  YobjCompleteMultipartUploadCall complete(options());
  complete.setBucket(S("bk1"));
  complete.setObject(S("big"));
  complete.setUploadId(uploadId);
  complete.setParts(parts);
  ctx = newCtx();
  complete.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  EXPECT_TRUE(get("big") == expected);

  // A copy: an empty-bodied PUT with its source header.
  YobjCopyObjectCall copy(options());
  copy.setSrcBucket(S("bk1"));
  copy.setSrcObject(S("src"));
  copy.setDstBucket(S("bk1"));
  copy.setDstObject(S("dst"));
  ctx = newCtx();
  copy.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  EXPECT_EQ("copied-bytes", get("dst"));

  // Multi-delete of keys the XML body must carry exactly (a CR among them,
  // which moto's router does not take in a path).
  const std::string cr = peer_->moto() ? "cr&key" : "cr\rkey";
  const std::string lf = peer_->moto() ? "cr&amp;key" : "cr\nkey";
  for (const std::string& k : {cr, lf}) {
    auto putCtx = put(k, "x");
    ASSERT_TRUE(putCtx->isOk()) << ctxMsg(putCtx) << log();
  }
  YobjDeleteMultipleObjectsCall many(options());
  many.setBucket(S("bk1"));
  many.setObjects(summaries({cr, "d/zero"}));
  many.setQuiet(false);
  ctx = newCtx();
  many.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  EXPECT_EQ("<3001>", get(cr));
  EXPECT_EQ("<3001>", get("d/zero"));
  EXPECT_EQ("x", get(lf));
}

TEST_P(StrictPeerTest, KeysOverTheLimitAreRefusedBeforeSending) {
  // 1,024 bytes in components a file-system-backed server can store.
  std::string longest;
  while (longest.size() < 1024)
    longest += longest.size() + 200 < 1024 ? std::string(199, 'k') + "/" : "k";
  ASSERT_TRUE(put(longest, "x")->isOk()) << log();
  EXPECT_EQ("x", get(longest));
  auto ctx = put(longest + "k", "x");
  EXPECT_EQ(4112, ctxCode(ctx)) << ctxMsg(ctx);
  EXPECT_NE(std::string::npos, ctxMsg(ctx).find("1025 bytes")) << ctxMsg(ctx);
  EXPECT_EQ(std::string::npos, log().find("KeyTooLongError")) << log();
}

// Signature Version 2 covers Content-Type: a POST goes out with exactly the
// headers that were signed.
TEST_P(StrictPeerTest, SignatureV2PostsAreAccepted) {
  // s3rver's own check of Signature V2 leaves the Date out (the proxy checks
  // these requests as AWS does).
  if (!peer_->moto()) GTEST_SKIP() << "s3rver cannot check Signature V2 headers";
  auto v2 = options();
  v2->setAuthType(YobjAwsAuthType::kV2);
  YobjInitiateMultipartUploadCall init(v2);
  init.setBucket(S("bk1"));
  init.setObject(S("v2"));
  auto ctx = newCtx();
  init.execute(ctx);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  ASSERT_TRUE(put("gone", "x")->isOk()) << log();
  YobjDeleteMultipleObjectsCall many(v2);
  many.setBucket(S("bk1"));
  many.setObjects(summaries({"gone"}));
  many.setQuiet(false);
  ctx = newCtx();
  many.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << log();
  EXPECT_EQ("<3001>", get("gone"));
}

// A certificate the client does not trust fails the call, saying why; no
// request reaches the store.
TEST_P(StrictPeerTest, UntrustedCertificateFailsTheCall) {
  if (!GetParam().tls) GTEST_SKIP() << "plain HTTP";
  peer_->distrust();
  auto ctx = put("k", "x");
  EXPECT_EQ(2000, ctxCode(ctx)) << ctxMsg(ctx);
  EXPECT_NE(std::string::npos, ctxMsg(ctx).find("certificate")) << ctxMsg(ctx);
  peer_->trust();
  EXPECT_EQ("<3001>", get("k"));
}

INSTANTIATE_TEST_SUITE_P(Peers, StrictPeerTest,
                         ::testing::Values(PeerCase{"s3rver", HTTP_LIB_BRPC, false},
                                           PeerCase{"s3rver", HTTP_LIB_CURL, false},
                                           PeerCase{"s3rver", HTTP_LIB_CURL, true},
                                           PeerCase{"moto", HTTP_LIB_BRPC, false},
                                           PeerCase{"moto", HTTP_LIB_CURL, false},
                                           PeerCase{"moto", HTTP_LIB_CURL, true}),
                         caseName);

}  // namespace
