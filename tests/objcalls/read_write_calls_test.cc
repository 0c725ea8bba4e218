// Reads and writes: put, append, get (whole, ranged, empty range), head and
// object metadata, against the scripted store and against s3rver.
#include <gtest/gtest.h>

#include "common/crc64.h"
#include "common/log_capture.h"
#include "objcalls/read_calls.h"
#include "objcalls/write_calls.h"
#include "objcalls/call_peers.h"

namespace {

using ReadWriteScriptedTest = ScriptedStore;

// Null options leave the call without an HTTP client, and execute() has to report that through the
// context instead of crashing.
TEST_F(ReadWriteScriptedTest, NoClientFailsBeforeSending) {
  YobjGetObjectCall call(nullptr);
  call.setBucket(S("b"));
  call.setObject(S("k"));
  // Taken before execute() to show that a failed call keeps the same response object, so a pointer
  // fetched early stays valid.
  auto response = call.getResponse();
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(1001, ctxCode(ctx));
  EXPECT_EQ("Failed to get YobjHttpClient, please check your configuration.", ctxMsg(ctx));
  EXPECT_EQ(response, call.getResponse());
  EXPECT_TRUE(requests().empty());
  // Equal options share one client.
  YobjHeadObjectCall a(options());
  YobjPutObjectCall b(options());
  // Neither call has been executed, so the client is available without a request.
  ASSERT_NE(nullptr, a.getHttpClient());
  EXPECT_EQ(a.getHttpClient(), b.getHttpClient());
}

TEST_F(ReadWriteScriptedTest, RangedGetSendsRangeAndLogs) {
  // The reply is 10 bytes although 50 are requested below. A short ranged reply is accepted, and
  // the log shows both numbers.
  route(R"({"/b/k": {"status": 206, "body": "0123456789"}})");
  // The verbose level and the capture must be in place before execute(), which writes the messages
  // checked at the end.
  VerboseLevel v(3);
  LogCapture log;
  YobjGetObjectCall call(options());
  call.setBucket(S("b"));
  call.setObject(S("k"));
  call.setOffset(100, 50);
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ("0123456789", call.getResponse()->getObjectData()->to_string());
  auto r = requests();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("GET", r[0].get<std::string>("method"));
  // Offset 100 and length 50 give the inclusive end 149.
  EXPECT_EQ("bytes=100-149", header(r[0], "Range"));
  // The two spaces after "offset =" belong to the message; the match is exact.
  EXPECT_TRUE(log.contains("GetObject k from bucket b, offset =  100, length = 50")) << log.text();
  EXPECT_TRUE(log.contains("Successfully GetObject k from bucket b range 100~50 buffer len 10")) << log.text();
}

// (0, 0) is the whole object; (o > 0, 0) reads nothing and sends nothing;
// negative values are refused before sending.
TEST_F(ReadWriteScriptedTest, ZeroAndNegativeLengths) {
  route(R"({"/b/k": {"status": 200, "body": "whole"}})");
  // requests is what this case alone sends, not a total. A null data means no buffer at all, while
  // "" means a buffer that exists and is empty.
  struct Case {
    int64_t offset, length;
    int32_t code;
    size_t requests;
    const char* data;
  };
  // In order: the whole object with one request; an empty read at 100 that succeeds without a
  // request; then a negative length and a negative offset, both refused with -1.
  const Case cases[] = {{0, 0, 0, 1, "whole"}, {100, 0, 0, 0, ""}, {0, -1, -1, 0, nullptr}, {-5, 10, -1, 0, nullptr}};
  // Running total, because requests() keeps those of earlier cases: it is 1 after the first case
  // and stays 1 for the other three.
  size_t sent = 0;
  for (const Case& c : cases) {
    YobjGetObjectCall call(options());
    call.setBucket(S("b"));
    call.setObject(S("k"));
    call.setOffset(c.offset, c.length);
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.offset << "," << c.length << " " << ctxMsg(ctx);
    sent += c.requests;
    auto r = requests();
    ASSERT_EQ(sent, r.size()) << c.offset << "," << c.length;
    if (c.requests == 1) {
      // Even the whole-object form sends a Range header, with an open end.
      EXPECT_EQ("bytes=0-", header(r.back(), "Range"));
    }
    if (c.data != nullptr) {
      // A successful empty read must hand out a buffer, so that callers can use it without a null
      // check.
      ASSERT_NE(nullptr, call.getResponse()->getObjectData());
      EXPECT_EQ(c.data, call.getResponse()->getObjectData()->to_string());
    } else {
      EXPECT_EQ(nullptr, call.getResponse()->getObjectData());
    }
  }
}

TEST_F(ReadWriteScriptedTest, WholeGetChecksCrc64AndLength) {
  const std::string data = "checksummed bytes";
  // The checksum is computed from the same bytes that are scripted as the body, starting from 0,
  // and travels as decimal text.
  const std::string crc = std::to_string(YcomCrc64::CalcCrc(0, data.data(), data.size()));
  route(R"({"/b/good": {"status": 200, "body": ")" + data + R"(", "headers": {"x-nimbo-hash-crc64ecma": ")" + crc +
        R"("}}, "/b/nocrc": {"status": 200, "body": "x"}, "/b/gone": {"status": 404}})");
  auto opts = options();
  // Without this switch the missing checksum of /b/nocrc would have nothing to fail against.
  opts->setEnableCrc64(true);
  // Hands back the call as well as the context, since the data is checked after the lambda has
  // ended.
  auto get = [&](const char* key) {
    auto call = std::make_shared<YobjGetObjectCall>(opts);
    call->setBucket(S("b"));
    call->setObject(S(key));
    auto ctx = newCtx();
    call->execute(ctx);
    return std::make_pair(call, ctx);
  };
  auto [good, goodCtx] = get("good");
  EXPECT_TRUE(goodCtx->isOk()) << ctxMsg(goodCtx);
  EXPECT_EQ(data, good->getResponse()->getObjectData()->to_string());
  auto [nocrc, nocrcCtx] = get("nocrc");
  // With checking on, a reply without the checksum header counts as a mismatch, not as unchecked.
  // The message then ends right after "[ServerChecksum]: ".
  EXPECT_EQ(1005, ctxCode(nocrcCtx));
  EXPECT_EQ("GetObject crc64 mismatch, [ClientChecksum]: " +
                std::to_string(YcomCrc64::CalcCrc(0, "x", 1)) + ", [ServerChecksum]: ",
            ctxMsg(nocrcCtx));
  // The data is still there after a mismatch, so a caller has to look at the context and cannot
  // take a filled buffer as success.
  EXPECT_NE(nullptr, nocrc->getResponse()->getObjectData());
  auto [gone, goneCtx] = get("gone");
  // For a get, 404 becomes 3001, the code that isFileNotFound() recognises.
  EXPECT_EQ(3001, ctxCode(goneCtx));
  EXPECT_TRUE(goneCtx->isFileNotFound());
}

TEST_F(ReadWriteScriptedTest, HeadAndMetaMapMissingAndBadRequest) {
  route(R"({"/b/gone": {"status": 404, "headers": {"x-nimbo-request-id": "r1"}}, "/b/bad": {"status": 400},
            "/b/k": {"status": 200, "headers": {"x-nimbo-restore": "ongoing-request=\"true\"",
              "x-nimbo-object-type": "Appendable", "Last-Modified": "Xyz, 15 Nov 1994 08:12:31 GMT",
              "ETag": "\"e1\"", "x-nimbo-version-id": "v7"}}})");
  // The call is local to the lambda; the returned response pointer has to outlive it.
  auto head = [&](const char* key) {
    YobjHeadObjectCall call(options());
    call.setBucket(S("b"));
    call.setObject(S(key));
    auto ctx = newCtx();
    call.execute(ctx);
    return std::make_pair(call.getResponse(), ctx);
  };
  auto [gone, goneCtx] = head("gone");
  EXPECT_EQ(3001, ctxCode(goneCtx));
  // The code is stored twice, in the context and in the response status, and the two must agree.
  EXPECT_EQ(3001, gone->getStatus()->getErrCode());
  // rfind(text, 0) == 0 is a starts-with test; it leaves the request id that follows open.
  EXPECT_EQ(0u, ctxMsg(goneCtx).rfind("NoSuchKey. The specified key does not exist. [RequestId]: ", 0))
      << ctxMsg(goneCtx);
  auto [ok, okCtx] = head("k");
  ASSERT_TRUE(okCtx->isOk());
  EXPECT_TRUE(ok->isRestoring());
  // "Appendable" in the object type header maps to 1.
  EXPECT_EQ(1, ok->getObjectType());
  // The reply names no storage class, so this value is the default.
  EXPECT_EQ("Standard", *ok->getStorageClass());
  // Milliseconds since the epoch for 15 Nov 1994 08:12:31 GMT. The weekday "Xyz" in the scripted
  // date shows that the parser does not check it.
  EXPECT_EQ(784887151000, ok->getLastModifyTime());

  auto meta = [&](const char* key, ObjectType type) {
    YobjNimboGetObjectMetaCall call(options(type));
    call.setBucket(S("b"));
    call.setObject(S(key));
    auto ctx = newCtx();
    call.execute(ctx);
    return std::make_pair(call.getResponse(), ctx);
  };
  auto [m404, m404Ctx] = meta("gone", OBJECT_STORE_NIMBO);
  EXPECT_EQ(3001, ctxCode(m404Ctx));
  EXPECT_EQ(0u, ctxMsg(m404Ctx).rfind("NoSuchKey. The specified key does not exist. [RequestId]: ", 0));
  auto [m400, m400Ctx] = meta("bad", OBJECT_STORE_NIMBO);
  // 404 has a code of its own, 3001, while 400 takes the general form 6000 + 400 and a message
  // that names the original status.
  EXPECT_EQ(6400, ctxCode(m400Ctx));
  EXPECT_EQ(0u, ctxMsg(m400Ctx).rfind("Original ErrorCode is 400.", 0)) << ctxMsg(m400Ctx);
  // An S3-kind option set still sends the store's own request.
  auto [m, mCtx] = meta("k", OBJECT_STORE_S3);
  ASSERT_TRUE(mCtx->isOk()) << ctxMsg(mCtx);
  EXPECT_EQ("e1", *m->getEtag());
  EXPECT_EQ("v7", *m->getVersionId());
  EXPECT_EQ("objectMeta", requests().back().get<std::string>("query"));
}

TEST_F(ReadWriteScriptedTest, PutAndAppendHeaders) {
  // /b/k serves both the put and the append, so its reply carries the headers of both. /b/q
  // answers with an ETag that is nothing but two quotes.
  route(R"({"/b/k": {"status": 200, "headers": {"ETag": "\"abc\"", "x-nimbo-next-append-position": "47"}},
            "/b/q": {"status": 200, "headers": {"ETag": "\"\""}}, "/b/gone": {"status": 404}})");
  VerboseLevel v(3);
  LogCapture log;
  YobjPutObjectCall put(options());
  put.setBucket(S("b"));
  put.setObject(S("k"));
  put.setBody("hello", 5);
  put.setStorageClass(S("IA"));
  put.setChecksum(S("123"));
  auto ctx = newCtx();
  put.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ("abc", *put.getResponse()->getEtag());
  auto r = requests().back();
  EXPECT_EQ("PUT", r.get<std::string>("method"));
  EXPECT_EQ("hello", r.get<std::string>("body"));
  // No content type was set on the call, so text/plain is its default for this put.
  EXPECT_EQ("text/plain", header(r, "Content-Type"));
  EXPECT_EQ("IA", header(r, "x-nimbo-storage-class"));
  // The checksum is sent as a metadata header and passed through as text; "123" is not compared
  // with the body.
  EXPECT_EQ("123", header(r, "x-nimbo-meta-hash-crc32ecma"));
  EXPECT_TRUE(log.contains("PutObject k to bucket b with 5(storageClass IA checksum 123) isSLD1")) << log.text();

  YobjPutObjectCall bare(options());
  bare.setBucket(S("b"));
  bare.setObject(S("q"));
  // An empty storage class and null metadata must leave their headers out entirely, not send them
  // empty. This put has no body either and still succeeds.
  bare.setStorageClass(S(""));
  bare.setMetaInfo(nullptr);
  auto bareCtx = newCtx();
  bare.execute(bareCtx);
  ASSERT_TRUE(bareCtx->isOk());
  // An ETag with nothing between its quotes is returned unchanged, whereas "abc" above lost them.
  EXPECT_EQ("\"\"", *bare.getResponse()->getEtag());
  r = requests().back();
  EXPECT_EQ("<none>", header(r, "x-nimbo-storage-class"));
  EXPECT_EQ("<none>", header(r, "x-nimbo-meta-hash-crc32ecma"));

  YobjPutObjectCall gone(options());
  gone.setBucket(S("b"));
  gone.setObject(S("gone"));
  auto goneCtx = newCtx();
  gone.execute(goneCtx);
  EXPECT_EQ(3001, ctxCode(goneCtx));

  // The append goes out in Nimbo's form even with options of the S3 kind.
  YobjNimboAppendObjectCall append(options(OBJECT_STORE_S3));
  append.setBucket(S("b"));
  append.setObject(S("k"));
  append.setBody(S("more"));
  append.setPosition(S("5"));
  // A second position replaces the first; the query below must hold 42 alone.
  append.setPosition(S("42"));
  auto appendCtx = newCtx();
  append.execute(appendCtx);
  ASSERT_TRUE(appendCtx->isOk()) << ctxMsg(appendCtx);
  // The next position is read from the reply and not calculated: 42 plus the 4 bytes of "more"
  // would be 46, but the scripted header says 47.
  EXPECT_EQ("47", *append.getResponse()->getNextPosition());
  r = requests().back();
  EXPECT_EQ("POST", r.get<std::string>("method"));
  EXPECT_EQ("append&position=42", r.get<std::string>("query"));

  YobjNimboAppendObjectCall appendGone(options());
  appendGone.setBucket(S("b"));
  appendGone.setObject(S("gone"));
  auto appendGoneCtx = newCtx();
  appendGone.execute(appendGoneCtx);
  // A missing key gives 6404 for append, where put gives 3001. Code that tests for "not found"
  // cannot treat the two calls alike.
  EXPECT_EQ(6404, ctxCode(appendGoneCtx));
  // Without setPosition() the append starts at 0.
  EXPECT_EQ("append&position=0", requests().back().get<std::string>("query"));
}

TEST_F(ReadWriteScriptedTest, ServerErrorIsRetriedThenReported) {
  // One more 503 than the call uses up, so a further attempt would also get a 503 and show in the
  // request count.
  route(R"({"/b/k": [{"status": 503}, {"status": 503}, {"status": 503}]})");
  YobjHeadObjectCall call(options());
  call.setBucket(S("b"));
  call.setObject(S("k"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(6503, ctxCode(ctx));
  // Two requests are the first attempt and one retry; after that the last status is reported as
  // 6000 + 503.
  EXPECT_EQ(2u, requests().size());
}

// File metadata travels in the store's own header only; a null bucket
// prints as "<null>" and nothing is sent; a ranged or S3 read compares no CRC-64.
TEST_F(ReadWriteScriptedTest, MetadataHeaderNullKeyAndCrcScope) {
  // Neither reply has a checksum header. For /b/k that is what makes the last loop of this test
  // meaningful.
  route(R"({"/b/m": {"status": 200}, "/b/k": {"status": 200, "body": "abc"}})");
  auto meta = std::make_shared<YdoFileMetaInfo>();
  meta->setOwner(S("alice"));
  meta->setMtime(1000);
  for (ObjectType type : {OBJECT_STORE_NIMBO, OBJECT_STORE_S3}) {
    YobjPutObjectCall put(options(type));
    put.setBucket(S("b"));
    put.setObject(S("m"));
    put.setMetaInfo(meta);
    auto ctx = newCtx();
    put.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    const std::string value = header(requests().back(), "x-nimbo-meta-yelvo");
    if (type == OBJECT_STORE_NIMBO) {
      // Checks just that the header is there with some content; how the metadata is encoded is
      // left open.
      EXPECT_NE("<none>", value);
      EXPECT_FALSE(value.empty());
    } else {
      EXPECT_EQ("<none>", value);
    }
  }
  {
    VerboseLevel v(3);
    LogCapture log;
    YobjHeadObjectCall head(options());
    head.setBucket(nullptr);
    head.setObject(S("k"));
    auto ctx = newCtx();
    head.execute(ctx);
    // The message is written although the call is then refused, so building it has to cope with a
    // null bucket.
    EXPECT_TRUE(log.contains("HeadObject k from bucket <null>")) << log.text();
    EXPECT_EQ(-1, ctxCode(ctx));
  }
  auto crcOptions = [&](ObjectType type) {
    auto o = options(type);
    o->setEnableCrc64(true);
    return o;
  };
  struct Case {
    ObjectType type;
    bool ranged;
  };
  // A whole Nimbo read with checking on fails with 1005 when the checksum header is absent, as
  // WholeGetChecksCrc64AndLength shows. Success here therefore means that no comparison took
  // place.
  for (const Case& c : {Case{OBJECT_STORE_NIMBO, true}, Case{OBJECT_STORE_S3, false}}) {
    YobjGetObjectCall get(crcOptions(c.type));
    get.setBucket(S("b"));
    get.setObject(S("k"));
    // (0, 0) still reads the whole object, but having called setOffset() makes it a ranged read
    // for the checksum.
    if (c.ranged) get.setOffset(0, 0);
    auto ctx = newCtx();
    get.execute(ctx);
    EXPECT_TRUE(ctx->isOk()) << c.type << " " << ctxMsg(ctx);
  }
}

TEST_F(ReadWriteScriptedTest, S3RegionOfTheOptionsSigns) {
  route(R"({"/b/k": {"status": 200}})");
  // Runs one head request with the given region and endpoint and returns the Authorization header
  // that the server received.
  auto regionOf = [&](const char* region, const char* endpoint) {
    auto o = options(OBJECT_STORE_S3);
    o->setRegion(S(region));
    o->setEndpoint(S(endpoint));
    YobjHeadObjectCall head(o);
    head.setBucket(S("b"));
    head.setObject(S("k"));
    // The region is in the signature's credential scope.
    auto ctx = newCtx();
    head.execute(ctx);
    return header(requests().back(), "Authorization");
  };
  // The endpoint has to be the scripted server, or no request would be recorded. A loopback
  // address contains no region, so eu-west-3 can come from the options alone.
  const std::string local = "127.0.0.1:" + std::to_string(server_.port());
  // The credential scope reads date/region/service, so the slashes make sure that the region fills
  // its whole field.
  EXPECT_NE(std::string::npos, regionOf("eu-west-3", local.c_str()).find("/eu-west-3/s3/"));
}

using ReadWriteS3Test = S3Store;

TEST_F(ReadWriteS3Test, PutHeadGetRoundTrip) {
  YobjPutObjectCall put(options());
  put.setBucket(S("b1"));
  // The slash and the space make the key depend on URL encoding: the path that is signed and the
  // path that is sent must agree, and all three calls must name the same object.
  put.setObject(S("dir/a b.txt"));
  put.setBody(S("s3 bytes here"));
  auto meta = std::make_shared<YdoFileMetaInfo>();
  put.setMetaInfo(meta);
  auto ctx = newCtx();
  put.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << proxy_.log();
  EXPECT_FALSE(YdoStrUtil::isEmpty(put.getResponse()->getEtag()));
  // Values that the server did not send are null here, not empty strings, so they need a check
  // before use.
  EXPECT_EQ(nullptr, put.getResponse()->getVersionId());
  EXPECT_EQ(nullptr, put.getResponse()->getChecksumCrc64());

  YobjHeadObjectCall head(options());
  head.setBucket(S("b1"));
  head.setObject(S("dir/a b.txt"));
  auto headCtx = newCtx();
  head.execute(headCtx);
  ASSERT_TRUE(headCtx->isOk()) << ctxMsg(headCtx);
  // "s3 bytes here" has 13 bytes.
  EXPECT_EQ(13, head.getResponse()->getSize());
  // Upper case, as the S3 side spells it; the Nimbo head above defaults to "Standard". Comparisons
  // of storage classes have to allow for both.
  EXPECT_EQ("STANDARD", *head.getResponse()->getStorageClass());

  YobjGetObjectCall get(options());
  get.setBucket(S("b1"));
  get.setObject(S("dir/a b.txt"));
  // Five bytes from offset 3 skip "s3 " and stop before the next space.
  get.setOffset(3, 5);
  auto getCtx = newCtx();
  get.execute(getCtx);
  ASSERT_TRUE(getCtx->isOk()) << ctxMsg(getCtx);
  EXPECT_EQ("bytes", get.getResponse()->getObjectData()->to_string());

  YobjGetObjectCall missing(options());
  missing.setBucket(S("b1"));
  missing.setObject(S("nope"));
  auto missingCtx = newCtx();
  missing.execute(missingCtx);
  EXPECT_EQ(3001, ctxCode(missingCtx));
  YobjHeadObjectCall missingHead(options());
  missingHead.setBucket(S("b1"));
  missingHead.setObject(S("nope"));
  auto missingHeadCtx = newCtx();
  missingHead.execute(missingHeadCtx);
  // A HEAD reply has no body in HTTP, so the missing key must be recognised from the status, yet
  // give the same 3001 as the get.
  EXPECT_EQ(3001, ctxCode(missingHeadCtx));
}

}  // namespace
