// Signed requests against a real S3 server behind a verifying proxy that
// recomputes every Signature Version 4 with botocore and refuses mismatches:
// put, head, ranged get, listing, multipart upload, copy and multi-object
// delete, path style, through both HTTP back ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>

#include <filesystem>
#include <fstream>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "common/test_wait.h"
#include "objectstore/obj_utils.h"
#include "objectstore/object_http_client.h"
#include "objectstore/s3_requests.h"
#include "objectstore/s3_utils.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"
#include "objectstore/vendor_responses.h"

namespace {

// s3rver's own credentials; it checks them too.
const char* const kKeyId = "S3RVER";
// Both the client and the proxy get this pair, so the proxy can recompute the signature that the
// client made.
const char* const kSecret = "S3RVER";

// A request whose signature (or body) is changed after signing.
class TamperedRequest : public YobjAbstractHttpRequest {
 public:
  // Both switches are off by default, so the same class also serves as the ordinary signed request
  // of the fixture.
  bool tamperSignature = false;
  bool tamperBody = false;
  void internalPrepareRequest() override {
    // The base step must come first because it writes the Authorization header. A change made
    // before it would be signed along with the rest and would not count as tampering.
    YobjAbstractHttpRequest::internalPrepareRequest();
    if (tamperSignature) {
      std::string auth = *getHeader("Authorization");
      // The signature is the last field of the header, so its final digit is swapped: "0" becomes
      // "1" and anything else becomes "0". The value therefore differs in every case but keeps its
      // length and form.
      auth.back() = auth.back() == '0' ? '1' : '0';
      setHeader("Authorization", S(auth));
    }
    // The signature already covers the hash of the earlier body, so these bytes no longer match
    // it.
    if (tamperBody) setBody(S("other bytes"));
  }
};

// Runs three parties in a chain: the client signs and sends to the proxy, the proxy checks the
// signature and passes the request to the server. Requests come either from request(), which fills
// the base class by hand, or from variant(), which fills one of the S3 classes. Replies are read
// raw through send() and sendAny(), or through a typed response with exchange().
class S3SignedPeerTest : public ::testing::Test {
 protected:
  // A missing server script fails the test, while missing botocore only skips it. The server is
  // checked before the proxy that stands in front of it, so a failure points at the right process.
  void SetUp() override {
    ASSERT_FALSE(S3rverPeer::script().empty()) << "s3rver missing: run scripts/install-deps.sh --test";
    if (!VerifyingProxy::available()) {
      GTEST_SKIP() << "botocore missing: run scripts/install-deps.sh --test";
    }
    ASSERT_TRUE(peer_.ready());
    ASSERT_TRUE(proxy_.ready());
    ASSERT_TRUE(client_.init()->isOk());
  }

  // The base class serves any store, so the S3 type and the method have to be set here. The
  // endpoint is the proxy and not the server, otherwise no signature would be checked by botocore.
  std::shared_ptr<TamperedRequest> request(HTTP_METHOD method, const std::string& key) {
    auto r = std::make_shared<TamperedRequest>();
    r->setObjectType(OBJECT_STORE_S3);
    r->setEndpoint(S(proxy_.endpoint()));
    // Puts the bucket into the path, as in "/b1/key", so that the local endpoint needs no host
    // name for each bucket.
    r->setSecondLevelDomain(true);
    r->setBucket(S("b1"));
    r->setRegion(S("us-east-1"));
    r->setMethod(method);
    r->setObject(S(key));
    return r;
  }
  std::shared_ptr<YobjAbstractHttpResponse> send(const std::shared_ptr<TamperedRequest>& r) {
    auto resp = std::make_shared<YobjAbstractHttpResponse>();
    client_.sendObjectRequest(r, resp);
    return resp;
  }
  // A store variant addressed like request() addresses the base.
  template <class R>
  std::shared_ptr<R> variant(const std::string& key) {
    // Sets neither store type nor method, as the S3 classes bring their own. The request is
    // returned unprepared: a caller that sets fields for a body or a copy source calls
    // prepareRequest() after the last of them.
    auto r = std::make_shared<R>();
    r->setEndpoint(S(proxy_.endpoint()));
    r->setSecondLevelDomain(true);
    r->setBucket(S("b1"));
    r->setRegion(S("us-east-1"));
    r->setObject(S(key));
    return r;
  }
  // The exchange of r, read by the S3 response R as the calls read it.
  template <class R>
  std::shared_ptr<R> exchange(const std::shared_ptr<YobjAbstractHttpRequest>& r) {
    // Only performs the exchange. The fields of R are filled when the test calls parseXml() or
    // parseBody(), so reading them earlier would show nothing of the reply.
    auto resp = std::make_shared<R>();
    client_.sendObjectRequest(r, resp);
    return resp;
  }
  // Fills in the keys alone, which is what a delete request without versions needs to name its
  // objects.
  static YobjSummaryListPtr summaries(std::initializer_list<const char*> keys) {
    auto list = std::make_shared<YobjSummaryList>();
    for (const char* k : keys) {
      list->push_back(std::make_shared<YdoObjectSummary>());
      list->back()->setKey(S(k));
    }
    return list;
  }
  static std::string bodyOf(YobjAbstractHttpResponse& r) { return r.getRespBody()->to_string(); }
  std::shared_ptr<YobjAbstractHttpResponse> sendAny(const std::shared_ptr<YobjAbstractHttpRequest>& r) {
    auto resp = std::make_shared<YobjAbstractHttpResponse>();
    client_.sendObjectRequest(r, resp);
    return resp;
  }
  static std::string body(const std::shared_ptr<YobjAbstractHttpResponse>& r) {
    return r->getYelvoHttpResponse()->getRespBody()->to_string();
  }
  static std::string msg(const std::shared_ptr<YobjAbstractHttpResponse>& r) {
    // Gives a plain string, so the message can be streamed into a failure text or searched with
    // find().
    return YdoStrUtil::toStrAllowingEmtpy(r->getStatus()->getErrMsg());
  }

  // The order of these members matters: the proxy takes the server's port in its initializer, so
  // the server must be built first. Destruction runs in reverse and ends the proxy before the
  // server.
  S3rverPeer peer_{{"b1"}};
  VerifyingProxy proxy_{peer_.port(), kKeyId, kSecret};
  YobjHttpClient client_{std::make_shared<YobjRequestOptions>(
      S("unused"), std::make_shared<YdoCredentialInfo>(S(kKeyId), S(kSecret), S("")), 10, 2, 10, 20000, 3000)};
};

TEST_F(S3SignedPeerTest, ObjectRoundTrip) {
  // The space and the plus sign make the path encoding count: the client must sign the same
  // encoded path that it sends, or the proxy refuses the request.
  const std::string key = "dir/a b+c.txt";
  const std::string data = "hello signed s3 \xff\x00 bytes";
  auto put = request(HTTP_PUT, key);
  put->setOperation(PUT_OBJECT);
  put->setBody(S(data));
  put->setHeader("Content-Type", S("application/octet-stream"));
  // Signature Version 4 trims the outer spaces of a header value before signing. The head below
  // must then read "blue" without them.
  put->setHeader("x-amz-meta-color", S("  blue  "));
  auto putResp = send(put);
  ASSERT_TRUE(putResp->getStatus()->isOk()) << msg(putResp) << proxy_.log();

  auto head = send(request(HTTP_HEAD, key));
  ASSERT_TRUE(head->getStatus()->isOk()) << msg(head) << proxy_.log();
  auto& h = head->getYelvoHttpResponse()->getHeaders();
  EXPECT_EQ(static_cast<int64_t>(data.size()), YobjS3Utils::getHeaderInt64(h, "Content-Length"));
  EXPECT_EQ("blue", *YobjS3Utils::getHeaderStr(h, "x-amz-meta-color", S("")));

  auto ranged = request(HTTP_GET, key);
  // HTTP ranges include both ends, so 6-11 is six bytes, the word "signed", which equals substr(6,
  // 6).
  ranged->setHeader("Range", S("bytes=6-11"));
  auto get = send(ranged);
  ASSERT_TRUE(get->getStatus()->isOk()) << msg(get) << proxy_.log();
  EXPECT_EQ(data.substr(6, 6), body(get));

  // A local-file body goes through libcurl, hashed from the file.
  ScopedTempDir dir;
  const std::string fileData(300000, 'f');
  testfiles::writeFile(dir.sub("f"), fileData);
  auto filePut = request(HTTP_PUT, "dir/file");
  // The size is passed along with the path and must match the file, since it tells how much body
  // to expect.
  filePut->setBodyWithLocalFile(S(dir.sub("f")), static_cast<int64_t>(fileData.size()));
  filePut->setHttpLib(HTTP_LIB_CURL);
  auto filePutResp = send(filePut);
  ASSERT_TRUE(filePutResp->getStatus()->isOk()) << msg(filePutResp) << proxy_.log();
  auto fileGet = send(request(HTTP_GET, "dir/file"));
  EXPECT_EQ(fileData, body(fileGet));

  // Listing with prefix and delimiter.
  auto list = request(HTTP_GET, "");
  list->setQueryParas("prefix", S("dir/"));
  list->setQueryParas("delimiter", S("/"));
  // Stored before the list request is sent. With the delimiter, this key is folded into the common
  // prefix "dir/sub/", which leaves two plain objects under "dir/": the first key and "dir/file".
  auto sub = request(HTTP_PUT, "dir/sub/x");
  sub->setBody(S("x"));
  ASSERT_TRUE(send(sub)->getStatus()->isOk());
  auto listResp = send(list);
  ASSERT_TRUE(listResp->getStatus()->isOk()) << msg(listResp) << proxy_.log();
  std::string xml = body(listResp);
  rapidxml::xml_document<> doc;
  // Parsing happens inside xml, whose text the nodes go on using, so xml may not change while doc
  // is still read.
  doc.parse<0>(xml.data());
  auto objects = std::make_shared<YobjSummaryList>();
  auto prefixes = std::make_shared<YdoStringList>();
  YobjUtils::getObjectList(doc.first_node(), objects);
  YobjUtils::getCommonPrefix(doc.first_node(), prefixes);
  ASSERT_EQ(2u, objects->size()) << xml;
  // S3 lists keys in byte order, so "dir/a b+c.txt" comes before "dir/file".
  EXPECT_EQ(key, *(*objects)[0]->getKey());
  EXPECT_EQ(static_cast<int64_t>(data.size()), (*objects)[0]->getSize());
  EXPECT_GT((*objects)[0]->getLastModified(), 0);
  ASSERT_EQ(1u, prefixes->size());
  EXPECT_EQ("dir/sub/", *(*prefixes)[0]);
  EXPECT_FALSE(YobjUtils::getTruncatedFromXml(doc.first_node()));

  // Copy, then delete both in one request. (The server decodes no "%2F" in
  // a copy source, so the source here has no "/".)
  auto src = request(HTTP_PUT, "src a~(1).txt");
  src->setBody(S(data));
  ASSERT_TRUE(send(src)->getStatus()->isOk());
  auto copy = request(HTTP_PUT, "copy/of it");
  // The slash after the bucket is written by hand and only the key is encoded, so the server can
  // still split bucket from key.
  copy->setHeader("x-amz-copy-source", S("/b1/" + *YobjS3Utils::encodeCopySource(S("src a~(1).txt"))));
  auto copyResp = send(copy);
  ASSERT_TRUE(copyResp->getStatus()->isOk()) << msg(copyResp) << proxy_.log();
  EXPECT_EQ(data, body(send(request(HTTP_GET, "copy/of it"))));

  auto del = request(HTTP_POST, "");
  // A query parameter with an empty value selects the multi-object delete. It is part of the
  // signed query, so it must be signed and sent alike.
  del->setQueryParas("delete", S(""));
  auto victims = std::make_shared<YobjSummaryList>();
  for (const std::string& k : {key, std::string("copy/of it")}) {
    victims->push_back(std::make_shared<YdoObjectSummary>());
    victims->back()->setKey(S(k));
  }
  // Asks for the full reply: in quiet mode S3 reports only the failures, and the count of two
  // results below could not be reached.
  const YdoStringPtr delBody = YobjUtils::buildDeleteMultipleObjectsXml(victims, false, S("false"));
  del->setBody(delBody);
  // Computed from the very string that is sent as the body; any change to the body after this
  // would make the digest wrong.
  del->setHeader("Content-MD5", YobjUtils::contentMd5(delBody));
  auto delResp = send(del);
  ASSERT_TRUE(delResp->getStatus()->isOk()) << msg(delResp) << proxy_.log();
  std::string delXml = body(delResp);
  rapidxml::xml_document<> delDoc;
  delDoc.parse<0>(delXml.data());
  auto deleted = std::make_shared<YobjDeleteResultList>();
  YobjUtils::getDeleteResult(delDoc.first_node(), deleted);
  EXPECT_EQ(2u, deleted->size()) << delXml;
  // Compares the requested keys with the reported ones; an empty result means that none is left
  // without a successful delete.
  EXPECT_TRUE(YobjUtils::getFailedDeleteResult(victims, deleted, false)->empty()) << delXml;
  // A read of the deleted key confirms the effect on the store itself, beyond what the delete
  // reply claims.
  EXPECT_EQ(6404, send(request(HTTP_GET, key))->getStatus()->getErrCode());
}

// Goes through the three steps of a multipart upload in their fixed order: start it to get an
// upload id, store each part under that id, then complete it with the list of part numbers and
// tags. The object is readable only after the last step.
TEST_F(S3SignedPeerTest, MultipartUpload) {
  const std::string key = "big/object";
  auto init = request(HTTP_POST, key);
  init->setQueryParas("uploads", S(""));
  auto initResp = send(init);
  ASSERT_TRUE(initResp->getStatus()->isOk()) << msg(initResp) << proxy_.log();
  std::string xml = body(initResp);
  rapidxml::xml_document<> doc;
  doc.parse<0>(xml.data());
  const YdoStringPtr uploadId = YobjUtils::getXmlNodeValue(doc.first_node(), "UploadId");
  ASSERT_FALSE(uploadId->empty()) << xml;

  // S3 wants at least 5 MiB in every part but the last: 5 << 20 is 5242880 bytes, and the short
  // second part is allowed because it ends the object.
  const std::string part1(5 << 20, 'a'), part2 = "tail";
  auto parts = std::make_shared<YobjPartList>();
  // Part numbers start at 1 in S3, not at 0, and set the order in which the parts are joined.
  int number = 1;
  for (const std::string* p : {&part1, &part2}) {
    auto up = request(HTTP_PUT, key);
    up->setOperation(UPLOAD_PART);
    up->setQueryParas("partNumber", YdoStrUtil::toPtr(number));
    up->setQueryParas("uploadId", uploadId);
    up->setBody(S(*p));
    auto upResp = send(up);
    ASSERT_TRUE(upResp->getStatus()->isOk()) << msg(upResp) << proxy_.log();
    // The tag from each reply is kept because the completing request must repeat it beside the
    // part number.
    parts->push_back(std::make_shared<YdoObjectPartInfo>(
        number, static_cast<int64_t>(p->size()),
        YobjS3Utils::getHeaderStr(upResp->getYelvoHttpResponse()->getHeaders(), "ETag", S(""))));
    ++number;
  }
  auto complete = request(HTTP_POST, key);
  // Carries the upload id without a part number, which marks the request as the completion of that
  // upload.
  complete->setQueryParas("uploadId", uploadId);
  complete->setBody(YobjUtils::buildMultipartsObjectsXml(parts));
  auto completeResp = send(complete);
  ASSERT_TRUE(completeResp->getStatus()->isOk()) << msg(completeResp) << proxy_.log();
  EXPECT_EQ(part1 + part2, body(send(request(HTTP_GET, key))));
}

// Shows that the proxy really checks: without refusals here, the successes of the other tests
// would prove nothing about signing.
TEST_F(S3SignedPeerTest, ProxyRefusesTamperedRequests) {
  auto good = request(HTTP_PUT, "t");
  good->setBody(S("bytes"));
  // Stores the object first, so that the later requests are refused for their signature and there
  // is known content to compare with.
  ASSERT_TRUE(send(good)->getStatus()->isOk()) << proxy_.log();

  auto badSignature = request(HTTP_GET, "t");
  badSignature->tamperSignature = true;
  auto r1 = send(badSignature);
  EXPECT_FALSE(r1->getStatus()->isOk());
  EXPECT_NE(std::string::npos, msg(r1).find("SignatureDoesNotMatch")) << msg(r1);

  auto badBody = request(HTTP_PUT, "t");
  badBody->setBody(S("bytes"));
  badBody->tamperBody = true;
  auto r2 = send(badBody);
  EXPECT_NE(std::string::npos, msg(r2).find("SignatureDoesNotMatch")) << msg(r2);
  // The refused put must not have reached the store, so the object still holds the bytes of the
  // first one.
  EXPECT_EQ("bytes", body(send(request(HTTP_GET, "t"))));

  // A key with dot segments is sent verbatim by both back ends: the proxy
  // checks the signature over the path it received, which is the signed
  // "/b1/x/../t" only when nothing folded the segments on the way.
  for (HttpLib lib : {HTTP_LIB_BRPC, HTTP_LIB_CURL}) {
    auto dots = request(HTTP_PUT, "x/../t");
    dots->setBody(S("dots"));
    dots->setHttpLib(lib);
    auto r3 = send(dots);
    EXPECT_TRUE(r3->getStatus()->isOk()) << lib << msg(r3) << proxy_.log();
  }
}

TEST_F(S3SignedPeerTest, StoreVariantsRoundTrip) {
  auto put = variant<YobjS3PutObjectRequest>("v/one two");
  put->setBody(S("0123456789"));
  put->setChecksum(S("777"));
  put->prepareRequest();
  auto putResp = sendAny(put);
  ASSERT_TRUE(putResp->getStatus()->isOk()) << msg(putResp) << proxy_.log();

  auto head = variant<YobjS3HeadObjectRequest>("v/one two");
  auto headResp = sendAny(head);
  ASSERT_TRUE(headResp->getStatus()->isOk()) << msg(headResp);
  EXPECT_EQ("777", *YobjS3Utils::getHeaderStr(headResp->getYelvoHttpResponse()->getHeaders(),
                                              "x-amz-meta-hash-crc32ecma", S("")));

  auto get = variant<YobjS3GetObjectRequest>("v/one two");
  // Both ends are included here: 2 and 4 give the three bytes "234" of the ten digits.
  get->setRange(2, 4);
  auto getResp = sendAny(get);
  ASSERT_TRUE(getResp->getStatus()->isOk()) << msg(getResp);
  EXPECT_EQ("234", body(getResp));

  auto copy = variant<YobjS3CopyObjectRequest>("v/copy");
  copy->setSrcBucket(S("b1"));
  copy->setSrcObject(S("v/one two"));
  // Has to run before the header is replaced below, because preparing writes the copy source from
  // the bucket and object set above and would undo the replacement.
  copy->prepareRequest();
  // s3rver decodes no "%2F" in a copy source; real stores do. Send it the
  // form it reads, keeping everything else of the variant.
  copy->setHeader("x-amz-copy-source", S("/b1/v/one%20two"));
  auto copyResp = sendAny(copy);
  ASSERT_TRUE(copyResp->getStatus()->isOk()) << msg(copyResp) << proxy_.log();

  auto list = variant<YobjS3ListObjectsRequest>("");
  list->setPrefix(S("v/"));
  // Two objects lie under "v/" by now, the original and its copy, so a page of one key must come
  // back marked as truncated.
  list->setMaxKeys(1);
  auto listResp = sendAny(list);
  ASSERT_TRUE(listResp->getStatus()->isOk()) << msg(listResp);
  std::string xml = body(listResp);
  rapidxml::xml_document<> doc;
  doc.parse<0>(xml.data());
  auto objects = std::make_shared<YobjSummaryList>();
  YobjUtils::getObjectList(doc.first_node(), objects);
  ASSERT_EQ(1u, objects->size()) << xml;
  EXPECT_TRUE(YobjUtils::getTruncatedFromXml(doc.first_node())) << xml;

  auto victims = summaries({"v/one two", "v/copy"});
  auto del = variant<YobjS3DeleteObjectsRequest>("");
  del->setObjects(victims);
  // Overrides the quiet default of the delete request, so the reply reports each key. It must be
  // set before the body is prepared.
  del->setQuiet(false);
  del->prepareRequest();
  auto delResp = sendAny(del);
  ASSERT_TRUE(delResp->getStatus()->isOk()) << msg(delResp) << proxy_.log();
  EXPECT_EQ(2u, victims->size());
  EXPECT_EQ(6404, sendAny(variant<YobjS3GetObjectRequest>("v/copy"))->getStatus()->getErrCode());
}

// The S3 responses over real replies: put, head, ranged get, listing,
// multipart upload, copy and multi-object delete.
TEST_F(S3SignedPeerTest, VendorResponsesReadRealReplies) {
  const std::string data = "0123456789";
  auto put = variant<YobjS3PutObjectRequest>("r/a");
  put->setOperation(PUT_OBJECT);
  put->setBody(S(data));
  put->setChecksum(S("31"));
  put->prepareRequest();
  auto putResp = exchange<YobjS3PutObjectResponse>(put);
  ASSERT_TRUE(putResp->isOk()) << msg(putResp) << proxy_.log();
  // The overload that takes headers reads the tag from them, as a put reply has its result there
  // and not in a body.
  putResp->parseXml(putResp->getHeaders());
  EXPECT_EQ(32u, putResp->getEtag()->size()) << *putResp->getEtag();

  auto headResp = exchange<YobjS3HeadObjectResponse>(variant<YobjS3HeadObjectRequest>("r/a"));
  ASSERT_TRUE(headResp->isOk()) << msg(headResp);
  headResp->parseXml(headResp->getHeaders());
  EXPECT_EQ(10, headResp->getSize());
  // Put and head must agree on the tag, since nothing has written the object in between.
  EXPECT_EQ(*putResp->getEtag(), *headResp->getEtag());
  EXPECT_EQ("STANDARD", *headResp->getStorageClass());
  // The checksum is only stored as metadata and handed back: "31" is not computed from the data,
  // and the test passes because nothing here compares the two.
  EXPECT_EQ("31", *headResp->getChecksumCrc32());
  EXPECT_GT(headResp->getLastModifyTime(), 0);

  auto get = variant<YobjS3GetObjectRequest>("r/a");
  get->setRange(5, 7);
  auto getResp = exchange<YobjS3GetObjectResponse>(get);
  ASSERT_TRUE(getResp->isOk()) << msg(getResp);
  getResp->parseXml(getResp->getHeaders());
  // Headers and payload are read in separate steps. The status is tested again afterwards, so that
  // a failure found while reading the body is noticed too.
  getResp->parseBody(getResp->getRespBody());
  ASSERT_TRUE(getResp->isOk()) << msg(getResp);
  EXPECT_EQ("567", getResp->getObjectData()->to_string());

  auto init = variant<YobjS3CreateMultipartUploadRequest>("r/big");
  auto initResp = exchange<YobjS3CreateMultipartUploadResponse>(init);
  ASSERT_TRUE(initResp->isOk()) << msg(initResp) << proxy_.log();
  std::string xml = bodyOf(*initResp);
  // The overload that takes a string reads the XML body; the upload id comes from there, so it has
  // to be parsed before the parts are sent.
  initResp->parseXml(xml);
  ASSERT_TRUE(initResp->isOk());
  ASSERT_FALSE(initResp->getUploadId()->empty());
  EXPECT_EQ("r/big", *initResp->getObject());

  const std::string part1(5 << 20, 'p'), part2 = "end";
  auto parts = std::make_shared<YobjPartList>();
  for (const std::string* p : {&part1, &part2}) {
    auto up = variant<YobjS3UploadPartRequest>("r/big");
    up->setOperation(UPLOAD_PART);
    up->setUploadId(initResp->getUploadId());
    // Derives the number from the parts already recorded: none gives 1, one gives 2. This holds
    // because each part is appended only after its upload succeeded.
    up->setPartNum(static_cast<int32_t>(parts->size() + 1));
    up->setBody(S(*p));
    auto upResp = exchange<YobjS3UploadPartResponse>(up);
    ASSERT_TRUE(upResp->isOk()) << msg(upResp) << proxy_.log();
    upResp->parseXml(upResp->getHeaders());
    parts->push_back(std::make_shared<YdoObjectPartInfo>(up->getPartNum(), static_cast<int64_t>(p->size()),
                                                         upResp->getEtag()));
  }
  auto complete = variant<YobjS3CompleteMultipartUploadRequest>("r/big");
  complete->setUploadId(initResp->getUploadId());
  complete->setParts(parts);
  // Turns the recorded parts into the request body, so it must follow both setters and the loop
  // that fills the list.
  complete->prepareRequest();
  auto completeResp = exchange<YobjS3CompleteMultipartUploadResponse>(complete);
  ASSERT_TRUE(completeResp->isOk()) << msg(completeResp) << proxy_.log();
  completeResp->parseXml(completeResp->getHeaders());
  xml = bodyOf(*completeResp);
  // The body is read after the headers, and the status is tested once more: S3 may answer a
  // completion with status 200 and still report an error in the body.
  completeResp->parseXml(xml);
  ASSERT_TRUE(completeResp->isOk()) << msg(completeResp) << xml;
  EXPECT_EQ("r/big", *completeResp->getObject());
  EXPECT_FALSE(completeResp->getEtag()->empty()) << xml;
  EXPECT_EQ(part1 + part2, body(send(request(HTTP_GET, "r/big"))));

  auto copy = variant<YobjS3CopyObjectRequest>("r/sub/c");
  copy->setSrcBucket(S("b1"));
  copy->setSrcObject(S("r/a"));
  copy->prepareRequest();
  copy->setHeader("x-amz-copy-source", S("/b1/r/a"));  // s3rver reads no "%2F" there
  auto copyResp = exchange<YobjS3CopyObjectResponse>(copy);
  ASSERT_TRUE(copyResp->isOk()) << msg(copyResp) << proxy_.log();
  copyResp->parseXml(copyResp->getHeaders());
  ASSERT_NE(nullptr, copyResp->getEtag());

  auto list = variant<YobjS3ListObjectsRequest>("");
  list->setPrefix(S("r/"));
  // With prefix "r/" this folds "r/sub/c" into "r/sub/", leaving "r/a" and "r/big" as the two
  // objects expected below.
  list->setDelimter(S("/"));
  auto listResp = exchange<YobjS3ListObjectsResponse>(list);
  ASSERT_TRUE(listResp->isOk()) << msg(listResp);
  xml = bodyOf(*listResp);
  listResp->parseXml(xml);
  ASSERT_TRUE(listResp->isOk()) << xml;
  // The typed response also echoes the query, so bucket and prefix show that the reply belongs to
  // this request.
  EXPECT_EQ("b1", *listResp->getBucket());
  EXPECT_EQ("r/", *listResp->getPrefix());
  EXPECT_FALSE(listResp->isTruncated());
  ASSERT_EQ(2u, listResp->getObjectList()->size()) << xml;
  EXPECT_EQ("r/a", *listResp->getObjectList()->at(0)->getKey());
  EXPECT_EQ(10, listResp->getObjectList()->at(0)->getSize());
  EXPECT_EQ("r/big", *listResp->getObjectList()->at(1)->getKey());
  ASSERT_EQ(1u, listResp->getCommonPrefix()->size()) << xml;
  EXPECT_EQ("r/sub/", *listResp->getCommonPrefix()->at(0));

  // Names the key below "r/sub/" in full, because a delete takes keys and not prefixes. Three keys
  // must give three results.
  auto victims = summaries({"r/a", "r/big", "r/sub/c"});
  auto del = variant<YobjS3DeleteObjectsRequest>("");
  del->setObjects(victims);
  del->setQuiet(false);
  del->prepareRequest();
  auto delResp = exchange<YobjS3DeleteObjectsResponse>(del);
  ASSERT_TRUE(delResp->isOk()) << msg(delResp) << proxy_.log();
  xml = bodyOf(*delResp);
  delResp->parseXml(xml);
  ASSERT_TRUE(delResp->isOk()) << xml;
  EXPECT_EQ(3u, delResp->getDeleteResults()->size()) << xml;
  EXPECT_TRUE(YobjUtils::getFailedDeleteResult(victims, delResp->getDeleteResults(), false)->empty());
}

}  // namespace
