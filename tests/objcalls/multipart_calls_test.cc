// Multipart uploads: the request of each step per vendor, the upload id
// guard, part-copy ranges, 200 replies with an <Error> document, and a
// whole upload on s3rver (which has neither part copy nor abort).
#include <gtest/gtest.h>

#include "objcalls/call_peers.h"
#include "objcalls/multipart_calls.h"
#include "objcalls/read_calls.h"

namespace {

using MultipartScriptedTest = ScriptedStore;

// A 200 reply is not enough for initiate: the call has to find an <UploadId> in the body, since
// the later steps are addressed by that id.
TEST_F(MultipartScriptedTest, InitiateNeedsAnUploadId) {
  // Replies listed for one path are used up in order, so the first execute() gets u1 and the
  // second gets a document with no <UploadId>. Swapping them would break both halves of the test.
  route(R"({"/b/k": [{"status": 200, "body": "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u1</UploadId></InitiateMultipartUploadResult>"},
                     {"status": 200, "body": "<InitiateMultipartUploadResult><Bucket>b</Bucket></InitiateMultipartUploadResult>"}]})");
  YobjInitiateMultipartUploadCall call(options(OBJECT_STORE_S3));
  call.setBucket(S("b"));
  call.setObject(S("k"));
  call.setStorageClass(S("IA"));
  // An empty checksum must not make the call fail.
  call.setChecksum(S(""));
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ("u1", *call.getResponse()->getUploadId());
  auto r = requests().back();
  EXPECT_EQ("POST", r.get<std::string>("method"));
  EXPECT_EQ("uploads", r.get<std::string>("query"));
  EXPECT_EQ("IA", header(r, "x-amz-storage-class"));

  YobjInitiateMultipartUploadCall noId(options());
  noId.setBucket(S("b"));
  noId.setObject(S("k"));
  auto noIdCtx = newCtx();
  noId.execute(noIdCtx);
  // The HTTP exchange itself succeeded here; 1001 comes from the missing id in the parsed body.
  EXPECT_EQ(1001, ctxCode(noIdCtx));
  EXPECT_EQ("Failed to get upload id", ctxMsg(noIdCtx));
}

// No step after initiate is sent with an empty upload id.
TEST_F(MultipartScriptedTest, EmptyUploadIdIsRefusedBeforeSending) {
  // Generic so that it takes the four call types, which need no shared base for this, just the
  // same setters. Bucket and key are filled in, so a refusal cannot be blamed on them.
  auto check = [&](auto& call, const char* what) {
    call.setBucket(S("b"));
    call.setObject(S("k"));
    call.setUploadId(S(""));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(-1, ctxCode(ctx)) << what;
  };
  YobjUploadPartCall part(options());
  part.setPartNum(1);
  part.setBody(S("data"));
  check(part, "part");
  YobjUploadPartCopyCall partCopy(options());
  partCopy.setSrcBucket(S("b"));
  partCopy.setSrcObject(S("s"));
  check(partCopy, "part copy");
  YobjCompleteMultipartUploadCall complete(options());
  complete.setParts(std::make_shared<YobjPartList>());
  check(complete, "complete");
  YobjAbortMultipartUploadCall abort(options());
  check(abort, "abort");
  // One look at the end covers all four calls, because the request list keeps growing through a
  // test.
  EXPECT_TRUE(requests().empty());
}

TEST_F(MultipartScriptedTest, PartQueryEncodingAndCopyRanges) {
  // A single reply object, unlike a list, answers every request to the path. It carries two
  // different ETags so the test can tell where a call reads its own: the part upload must report
  // p7 from the header, the part copy c1 from the body.
  route(R"({"/b/k": {"status": 200, "headers": {"ETag": "\"p7\""},
            "body": "<CopyPartResult><LastModified>2023-01-02T03:04:05.000Z</LastModified><ETag>\"c1\"</ETag></CopyPartResult>"}})");
  for (ObjectType type : {OBJECT_STORE_NIMBO, OBJECT_STORE_S3}) {
    YobjUploadPartCall part(options(type));
    part.setBucket(S("b"));
    part.setObject(S("k"));
    part.setUploadId(S("u1"));
    part.setPartNum(7);
    part.setBody("bytes", 5);
    part.setEncodingType(S("url"));
    auto ctx = newCtx();
    part.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    // The scripted header value is "p7" with its quotes; for both vendors the part upload strips
    // them.
    EXPECT_EQ("p7", *part.getResponse()->getEtag());
    auto r = requests().back();
    EXPECT_EQ("PUT", r.get<std::string>("method"));
    const std::string query = r.get<std::string>("query");
    // Searching for the pairs leaves their order in the query open.
    EXPECT_NE(std::string::npos, query.find("partNumber=7")) << query;
    EXPECT_NE(std::string::npos, query.find("uploadId=u1")) << query;
    EXPECT_EQ(type == OBJECT_STORE_NIMBO ? "url" : "<none>", header(r, "encoding-type"));

    // (first, length) on both vendors.
    YobjUploadPartCopyCall copy(options(type));
    copy.setBucket(S("b"));
    copy.setObject(S("k"));
    copy.setSrcBucket(S("b"));
    copy.setSrcObject(S("s"));
    copy.setUploadId(S("u1"));
    copy.setPartNum(2);
    // The end of an HTTP byte range is inclusive: 50 bytes from 100 end at 100 + 50 - 1 = 149.
    copy.setRange(100, 50);
    auto copyCtx = newCtx();
    copy.execute(copyCtx);
    ASSERT_TRUE(copyCtx->isOk()) << ctxMsg(copyCtx);
    r = requests().back();
    EXPECT_EQ("bytes=100-149",
              header(r, type == OBJECT_STORE_NIMBO ? "x-nimbo-copy-source-range" : "x-amz-copy-source-range"));
    // The copy result is not treated alike: Nimbo's ETag loses its quotes, S3's keeps them. Code
    // that compares part ETags across vendors has to allow for this.
    EXPECT_EQ(type == OBJECT_STORE_NIMBO ? "c1" : "\"c1\"", *copy.getResponse()->getEtag());
  }
  const size_t sent = requests().size();
  // Zero length, negative length and negative start. With an inclusive end, (100, 0) would turn
  // into 100-99, a range that ends before it starts.
  for (auto [first, length] : {std::pair<int64_t, int64_t>{100, 0}, {5, -1}, {-1, 10}}) {
    YobjUploadPartCopyCall copy(options());
    copy.setBucket(S("b"));
    copy.setObject(S("k"));
    copy.setUploadId(S("u1"));
    copy.setRange(first, length);
    auto ctx = newCtx();
    copy.execute(ctx);
    EXPECT_EQ(-1, ctxCode(ctx)) << first << "," << length;
  }
  // Compared with the count taken before the loop, since the successful calls above are still in
  // the list.
  EXPECT_EQ(sent, requests().size());
}

TEST_F(MultipartScriptedTest, CompleteBodyErrorDocumentAndAbort) {
  // Three replies for three runs of complete() below, in this order: success, an <Error> document
  // under status 200, and a plain 503.
  route(R"({"/b/k": [{"status": 200, "headers": {"x-nimbo-version-id": "v1"},
                      "body": "<CompleteMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><ETag>\"whole\"</ETag></CompleteMultipartUploadResult>"},
                     {"status": 200, "body": "<Error><Code>InternalError</Code><Message>later</Message></Error>"},
                     {"status": 503}]})");
  auto parts = std::make_shared<YobjPartList>();
  parts->push_back(std::make_shared<YdoObjectPartInfo>(1, 5, S("e1")));
  // The list holds a null entry and a part with an empty ETag on purpose of the body check below:
  // the null is skipped, while part 2 is still listed, without an <ETag> element. The part size of
  // 5 does not appear in the body.
  parts->push_back(nullptr);
  parts->push_back(std::make_shared<YdoObjectPartInfo>(2, 5, S("")));
  parts->push_back(std::make_shared<YdoObjectPartInfo>(3, 5, S("e3")));
  // Returns the call together with its context, so the response can still be read after the lambda
  // ends.
  auto complete = [&] {
    auto call = std::make_shared<YobjCompleteMultipartUploadCall>(options());
    call->setBucket(S("b"));
    call->setObject(S("k"));
    call->setUploadId(S("u1"));
    call->setParts(parts);
    auto ctx = newCtx();
    call->execute(ctx);
    return std::make_pair(call, ctx);
  };
  auto [ok, okCtx] = complete();
  ASSERT_TRUE(okCtx->isOk()) << ctxMsg(okCtx);
  EXPECT_EQ("whole", *ok->getResponse()->getEtag());
  // The version id is taken from the reply header; the body has none.
  EXPECT_EQ("v1", *ok->getResponse()->getVersionId());
  auto r = requests().back();
  EXPECT_EQ("POST", r.get<std::string>("method"));
  EXPECT_EQ("uploadId=u1", r.get<std::string>("query"));
  EXPECT_EQ(
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>e1</ETag></Part><Part><PartNumber>2</PartNumber>"
      "</Part><Part><PartNumber>3</PartNumber><ETag>e3</ETag></Part></CompleteMultipartUpload>",
      r.get<std::string>("body"));
  auto [errorDoc, errorDocCtx] = complete();
  // Status 200 does not mean the upload was completed. An <Error> document is reported as 50200,
  // and its <Code> must reach the message.
  EXPECT_EQ(50200, ctxCode(errorDocCtx));
  EXPECT_NE(std::string::npos, ctxMsg(errorDocCtx).find("InternalError")) << ctxMsg(errorDocCtx);
  auto [busy, busyCtx] = complete();
  // A failing status is reported as 6000 plus the status, here 6000 + 503.
  EXPECT_EQ(6503, ctxCode(busyCtx));

  // Routes are set anew, so /b/k now answers 204 in place of the replies above.
  route(R"({"/b/k": {"status": 204}, "/b/gone": {"status": 404}})");
  for (const char* key : {"k", "gone"}) {
    YobjAbortMultipartUploadCall abort(options(OBJECT_STORE_S3));
    abort.setBucket(S("b"));
    abort.setObject(S(key));
    abort.setUploadId(S("u1"));
    auto ctx = newCtx();
    abort.execute(ctx);
    // 204 counts as success. A 404 stays an error, and as 6404, not the 3001 that a get or head
    // gives for a missing key.
    EXPECT_EQ(std::string(key) == "k" ? 0 : 6404, ctxCode(ctx)) << key;
    r = requests().back();
    EXPECT_EQ("DELETE", r.get<std::string>("method"));
    EXPECT_EQ("uploadId=u1", r.get<std::string>("query"));
  }
}

using MultipartS3Test = S3Store;

// The steps depend on each other: initiate yields the upload id, the parts need it and yield
// ETags, and complete needs the id plus the ETags under the same part numbers.
TEST_F(MultipartS3Test, UploadAndComplete) {
  YobjInitiateMultipartUploadCall init(options());
  init.setBucket(S("b1"));
  init.setObject(S("dir/big"));
  auto ctx = newCtx();
  init.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << proxy_.log();
  const YdoStringPtr uploadId = init.getResponse()->getUploadId();

  auto parts = std::make_shared<YobjPartList>();
  YobjUploadPartCall part(options());
  part.setBucket(S("b1"));
  part.setObject(S("dir/big"));
  part.setUploadId(uploadId);
  part.setPartNum(1);
  // Nine bytes are enough for s3rver. Amazon S3 wants at least 5 MiB in each part but the last, so
  // this flow cannot be pointed there with such small parts.
  part.setBody("part-one|", 9);
  auto partCtx = newCtx();
  part.execute(partCtx);
  ASSERT_TRUE(partCtx->isOk()) << ctxMsg(partCtx) << proxy_.log();
  // Number and size must match what was uploaded: part 1, 9 bytes. The ETag is passed on exactly
  // as the response gave it.
  parts->push_back(std::make_shared<YdoObjectPartInfo>(1, 9, part.getResponse()->getEtag()));

  // s3rver has no part copy (it answers 501), so the second part is
  // uploaded too.
  YobjUploadPartCall part2(options());
  part2.setBucket(S("b1"));
  part2.setObject(S("dir/big"));
  part2.setUploadId(uploadId);
  part2.setPartNum(2);
  part2.setBody(S("23456"));
  auto part2Ctx = newCtx();
  part2.execute(part2Ctx);
  ASSERT_TRUE(part2Ctx->isOk()) << ctxMsg(part2Ctx);
  parts->push_back(std::make_shared<YdoObjectPartInfo>(2, 5, part2.getResponse()->getEtag()));

  YobjCompleteMultipartUploadCall complete(options());
  complete.setBucket(S("b1"));
  complete.setObject(S("dir/big"));
  complete.setUploadId(uploadId);
  complete.setParts(parts);
  auto completeCtx = newCtx();
  complete.execute(completeCtx);
  ASSERT_TRUE(completeCtx->isOk()) << ctxMsg(completeCtx) << proxy_.log();

  YobjGetObjectCall get(options());
  get.setBucket(S("b1"));
  get.setObject(S("dir/big"));
  auto getCtx = newCtx();
  get.execute(getCtx);
  ASSERT_TRUE(getCtx->isOk()) << ctxMsg(getCtx);
  // Reading the object back proves the parts were joined in number order; the "|" ending part 1
  // marks the seam.
  EXPECT_EQ("part-one|23456", get.getResponse()->getObjectData()->to_string());

}

}  // namespace
