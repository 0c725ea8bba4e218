// Copies, batch copies and prefix links: the headers each vendor sends, the
// batch reply lists, 200 replies that carry an <Error> document, and a copy
// between buckets on s3rver.
#include <gtest/gtest.h>

#include "objcalls/call_peers.h"
#include "objcalls/copy_calls.h"
#include "objcalls/read_calls.h"

namespace {

using CopyScriptedTest = ScriptedStore;

TEST_F(CopyScriptedTest, CopySourceAndForbidOverwritePerVendor) {
  route(R"({"/b/t": {"status": 200, "headers": {"ETag": "\"e\""}}})");
  // The same call is made for both store kinds, so a difference in the headers below comes from
  // the options' type alone.
  for (ObjectType type : {OBJECT_STORE_NIMBO, OBJECT_STORE_S3}) {
    YobjCopyObjectCall call(options(type));
    call.setSrcBucket(S("b"));
    // The slash and the space tell the two encodings apart: the Nimbo kind sends dir%2Fa%20b, the
    // S3 kind keeps the slash and sends dir/a%20b.
    call.setSrcObject(S("dir/a b"));
    call.setDstBucket(S("b"));
    call.setDstObject(S("t"));
    call.setForbidOverwrite(true);
    call.setChecksum(S(""));
    auto ctx = newCtx();
    call.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << type << " " << ctxMsg(ctx);
    auto r = requests().back();
    EXPECT_EQ("PUT", r.get<std::string>("method"));
    if (type == OBJECT_STORE_NIMBO) {
      EXPECT_EQ("/b/dir%2Fa%20b", header(r, "x-nimbo-copy-source"));
      EXPECT_EQ("true", header(r, "x-nimbo-forbid-overwrite"));
    } else {
      EXPECT_EQ("/b/dir/a%20b", header(r, "x-amz-copy-source"));
      // The S3 kind drops the forbid-overwrite flag and still succeeds, so a caller that sets it
      // cannot count on this header to protect an existing target there.
      EXPECT_EQ("<none>", header(r, "x-nimbo-forbid-overwrite"));
    }
    EXPECT_EQ("<none>", header(r, "x-nimbo-meta-hash-crc32ecma"));
  }
  // A long source key is encoded whole.
  YobjCopyObjectCall longKey(options());
  // With "/x" added the key has 3002 characters, and 3004 once the slash has become %2F; the
  // comparison of the full header below would show a cut at either end.
  const std::string key(3000, 'k');
  longKey.setSrcBucket(S("b"));
  longKey.setSrcObject(S(key + "/x"));
  longKey.setDstBucket(S("b"));
  longKey.setDstObject(S("t"));
  auto ctx = newCtx();
  longKey.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ("/b/" + key + "%2Fx", header(requests().back(), "x-nimbo-copy-source"));
}

TEST_F(CopyScriptedTest, ErrorDocumentUnder200FailsTheCopy) {
  route(R"({"/b/t": {"status": 200, "body": "<Error><Code>InternalError</Code><Message>try again</Message></Error>"},
            "/b/gone": {"status": 404}})");
  YobjCopyObjectCall call(options(OBJECT_STORE_S3));
  call.setSrcBucket(S("b"));
  call.setSrcObject(S("s"));
  call.setDstBucket(S("b"));
  call.setDstObject(S("t"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_FALSE(ctx->isOk());
  // The HTTP status alone does not decide a copy: the <Error> root in the body turns the 200 into
  // a failure, and both its code and its message must reach the context for the caller to see the
  // cause.
  EXPECT_EQ(50200, ctxCode(ctx));
  EXPECT_NE(std::string::npos, ctxMsg(ctx).find("InternalError")) << ctxMsg(ctx);
  EXPECT_NE(std::string::npos, ctxMsg(ctx).find("try again")) << ctxMsg(ctx);

  // The copy request goes to the target's path, so the 404 is routed under the target key "gone"
  // and not under the source.
  YobjCopyObjectCall missing(options());
  missing.setSrcBucket(S("b"));
  missing.setSrcObject(S("s"));
  missing.setDstBucket(S("b"));
  missing.setDstObject(S("gone"));
  auto missingCtx = newCtx();
  missing.execute(missingCtx);
  EXPECT_EQ(6404, ctxCode(missingCtx));
}

TEST_F(CopyScriptedTest, BatchCopyListsAndUnreadableReply) {
  route(R"({"/b/": [{"status": 200, "body": "<CopyResult><Success><Object><SourceKey>a</SourceKey><TargetKey>x/a</TargetKey><ETag>\"e1\"</ETag></Object></Success><Failed><Object><SourceKey>b</SourceKey><TargetKey>x/b</TargetKey><ErrorStatus>AccessDenied</ErrorStatus></Object></Failed></CopyResult>"},
                    {"status": 200, "body": "not xml"}]})");
  auto pairs = std::make_shared<YobjCopyMap>();
  (*pairs)[S("a")] = S("x/a");
  (*pairs)[S("b")] = S("x/b");
  YobjNimboBatchCopyCall call(options(OBJECT_STORE_S3));
  call.setBucket(S("b"));
  call.setBatchCopyObjects(pairs);
  auto ctx = newCtx();
  call.execute(ctx);
  // The context is ok although one of the two pairs failed. A caller has to read the failed list
  // as well, or it would take b as copied.
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  ASSERT_EQ(1u, call.getResponse()->getCopySuccessResult().size());
  // The reply holds the ETag in quotes and the response gives it without them: "e1" is read as e1.
  EXPECT_EQ("e1", *call.getResponse()->getCopySuccessResult()[0].getETag());
  ASSERT_EQ(1u, call.getResponse()->getCopyFailedResult().size());
  EXPECT_EQ("AccessDenied", *call.getResponse()->getCopyFailedResult()[0].getErrorStatus());
  auto r = requests().back();
  EXPECT_EQ("POST", r.get<std::string>("method"));
  EXPECT_EQ("copy", r.get<std::string>("query"));
  // The form content type is sent here even with options of the S3 kind, unlike the multi-delete,
  // which sends that kind no Content-Type.
  EXPECT_EQ("application/x-www-form-urlencoded", header(r, "Content-Type"));
  EXPECT_NE("<none>", header(r, "Content-MD5"));

  // A reply that cannot be read is no success: nothing says what was copied.
  YobjNimboBatchCopyCall garbled(options());
  garbled.setBucket(S("b"));
  garbled.setBatchCopyObjects(pairs);
  auto garbledCtx = newCtx();
  garbled.execute(garbledCtx);
  // 4131 is the code for a body that does not parse, the same one the bucket information,
  // multi-delete and listing tests expect.
  EXPECT_EQ(4131, ctxCode(garbledCtx));
}

TEST_F(CopyScriptedTest, PrefixLinkTargetAndBucket) {
  // Just the path in b1 is routed: the link is made in the source bucket, and the b2 set as target
  // bucket below does not appear in the request path.
  route(R"({"/b1/link": {"status": 200}})");
  YobjNimboPrefixLinkCall call(options(OBJECT_STORE_S3));
  call.setDstBucket(S("b2"));
  call.setSrcBucket(S("b1"));
  call.setSrcObject(S("src/dir/"));
  call.setDstObject(S("link"));
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  auto r = requests().back();
  EXPECT_EQ("PUT", r.get<std::string>("method"));
  EXPECT_EQ("/b1/link", r.get<std::string>("path"));
  EXPECT_EQ("symlink", r.get<std::string>("query"));
  // The slashes of the target are encoded even though the options are of the S3 kind, which keeps
  // them in a copy source.
  EXPECT_EQ("src%2Fdir%2F", header(r, "x-nimbo-symlink-target"));
}

using CopyS3Test = S3Store;

TEST_F(CopyS3Test, CopyBetweenBucketsAndMissingSource) {
  ASSERT_TRUE(put("b1", "a b", "copied")->isOk());

  YobjCopyObjectCall copy(options());
  copy.setSrcBucket(S("b1"));
  // The space has to survive both the encoding of the copy source and the request signature, since
  // s3rver looks up the decoded name.
  copy.setSrcObject(S("a b"));
  copy.setDstBucket(S("b2"));
  copy.setDstObject(S("c/d"));
  auto copyCtx = newCtx();
  copy.execute(copyCtx);
  ASSERT_TRUE(copyCtx->isOk()) << ctxMsg(copyCtx) << proxy_.log();

  YobjGetObjectCall get(options());
  get.setBucket(S("b2"));
  get.setObject(S("c/d"));
  auto getCtx = newCtx();
  get.execute(getCtx);
  ASSERT_TRUE(getCtx->isOk()) << ctxMsg(getCtx);
  // Reading the object back from b2 shows that the bytes arrived under the new name, which the
  // copy's own ok context would not prove.
  EXPECT_EQ("copied", get.getResponse()->getObjectData()->to_string());

  YobjCopyObjectCall missing(options());
  missing.setSrcBucket(S("b1"));
  missing.setSrcObject(S("nope"));
  missing.setDstBucket(S("b2"));
  missing.setDstObject(S("x"));
  auto missingCtx = newCtx();
  missing.execute(missingCtx);
  // Here it is the source that is missing, and the code is the same 6404 as for a 404 routed under
  // the target in the scripted test.
  EXPECT_EQ(6404, ctxCode(missingCtx)) << ctxMsg(missingCtx);
}

}  // namespace
