#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "objectstore/generic_responses.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/vendor_responses.h"

namespace {

YcomHttpResponsePtr reply(int32_t code, const char* msg, std::vector<std::pair<std::string, std::string>> headers) {
  auto r = std::make_shared<YcomHttpResponse>();
  if (code != 0) r->setStatus(code, S(msg));
  for (auto& [name, value] : headers) r->setHeader(name, S(value));
  return r;
}

TEST(ResponseBaseTest, ExchangeOutcomeReachesTheStatus) {
  YobjAbstractHttpResponse failed;
  failed.setYelvoHttpResponse(reply(6404, "Not Found", {{"x-nimbo-request-id", "R1"}}));
  EXPECT_EQ(6404, failed.getStatus()->getErrCode());
  EXPECT_EQ("Not Found [RequestId]: R1", *failed.getStatus()->getRawErrMsg());
  EXPECT_EQ("R1", *failed.getStatus()->getRequestId());

  YobjAbstractHttpResponse ok;
  ok.setYelvoHttpResponse(reply(0, nullptr, {{"X-Nimbo-Request-Id", "R2"}, {"x-nimbo-server-time", "7"}}));
  EXPECT_TRUE(ok.isOk());
  EXPECT_EQ("", *ok.getStatus()->getRawErrMsg());
  // Header names are case-insensitive.
  EXPECT_EQ("R2", *ok.getRequestId());
  EXPECT_EQ("7", *ok.getServerTime());
  EXPECT_EQ("", *ok.getHeader("absent"));

  YobjAbstractHttpResponse untouched;
  untouched.setStatus(23005, S("no endpoint"));
  untouched.setYelvoHttpResponse(nullptr);
  EXPECT_EQ(23005, untouched.getStatus()->getErrCode());
  EXPECT_EQ("", *untouched.getRequestId());
  EXPECT_TRUE(untouched.getHeaders().empty());
  untouched.reset();
  EXPECT_TRUE(untouched.isOk());
}

TEST(ResponseBaseTest, DestructionNeverTurnsTheSharedExchangeIntoSuccess) {
  auto exchange = reply(6503, "Slow Down", {});
  { YobjAbstractHttpResponse r; r.setYelvoHttpResponse(exchange); }
  EXPECT_EQ(6503, exchange->getStatus()->code());
}

// A listing page as s3rver answers it.
const char* kListPage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
    "<Name>b1</Name><Prefix>dir/</Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>"
    "<Delimiter>/</Delimiter><IsTruncated>true</IsTruncated><NextMarker>dir/b</NextMarker>"
    "<Contents><Key>dir/a</Key><LastModified>2023-01-02T03:04:05.000Z</LastModified>"
    "<ETag>&quot;abc&quot;</ETag><Size>8</Size><StorageClass>STANDARD</StorageClass></Contents>"
    "<Contents><Key>dir/b</Key><Size>0</Size></Contents>"
    "<CommonPrefixes><Prefix>dir/sub/</Prefix></CommonPrefixes>"
    "</ListBucketResult>";

TEST(ListObjectsResponseTest, PageFieldsEntriesAndAppending) {
  YobjS3ListObjectsResponse r;
  std::string body = kListPage;
  r.parseXml(body);
  ASSERT_TRUE(r.isOk());
  EXPECT_EQ("b1", *r.getBucket());
  EXPECT_EQ("dir/", *r.getPrefix());
  EXPECT_EQ("", *r.getMarker());
  EXPECT_EQ(1000, r.getMaxKeys());
  EXPECT_EQ("/", *r.getDelimiter());
  EXPECT_EQ("", *r.getEncodingType());
  EXPECT_TRUE(r.isTruncated());
  EXPECT_EQ("dir/b", *r.getNextMarker());
  ASSERT_EQ(2u, r.getObjectList()->size());
  EXPECT_EQ("dir/a", *r.getObjectList()->at(0)->getKey());
  EXPECT_EQ("abc", *r.getObjectList()->at(0)->getEtag());
  EXPECT_EQ(1672628645000, r.getObjectList()->at(0)->getLastModified());
  ASSERT_EQ(1u, r.getCommonPrefix()->size());
  EXPECT_EQ(3u, r.getSize());

  body = kListPage;
  r.parseXml(body);
  EXPECT_EQ(6u, r.getSize());
  r.clear();
  EXPECT_EQ(0u, r.getSize());
  EXPECT_EQ("", *r.getNextMarker());
  EXPECT_EQ("b1", *r.getBucket());
}

// A hostile store's deeply nested reply is refused before the recursive
// parser could exhaust the stack, also when text the parser skips (an
// attribute value, character data, a comment, CDATA, a processing
// instruction) holds "/>" or "</"; real nesting depths parse.
TEST(ListObjectsResponseTest, NestingDeeperThanTheLimitIsRefused) {
  for (const std::string open :
       {"<a>", "<a x=\"/>\">", "<a y='</'>", "<a>/>", "<a><!--</-->", "<a><![CDATA[</]]>", "<a><?p </?>"}) {
    SCOPED_TRACE(open);
    auto nested = [&open](size_t depth) {
      std::string opens;
      std::string closes;
      for (size_t i = 1; i < depth; ++i) {
        opens += open;
        closes += "</a>";
      }
      return "<ListBucketResult>" + opens + closes + "<Name>b</Name></ListBucketResult>";
    };
    YobjS3ListObjectsResponse fine;
    std::string body = nested(256);
    fine.parseXml(body);
    EXPECT_TRUE(fine.isOk()) << *fine.getStatus()->getErrMsg();
    EXPECT_EQ("b", YdoStrUtil::toStrAllowingEmtpy(fine.getBucket()));
    for (size_t depth : {size_t{257}, size_t{1000000}}) {
      YobjS3ListObjectsResponse r;
      body = nested(depth);
      r.parseXml(body);
      EXPECT_EQ(YobjErrorCode::kReplyNotParsed, r.getStatus()->getErrCode()) << depth;
    }
  }
}

TEST(ListObjectsResponseTest, MaxKeysThatIsNoNumberReadsAsZero) {
  for (const char* maxKeys : {"<MaxKeys>abc</MaxKeys>", ""}) {
    SCOPED_TRACE(maxKeys);
    LogCapture log;
    YobjNimboListObjectsResponse r;
    std::string body = std::string("<ListBucketResult><Name>b</Name>") + maxKeys + "</ListBucketResult>";
    r.parseXml(body);
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(0, r.getMaxKeys());
    EXPECT_EQ(1u, log.count("parseXml cannot parse maxKeys"));
  }
}

// A 2xx body that must be read but is cut or empty is a failure, not an
// empty listing.
TEST(ListObjectsResponseTest, BodyThatDoesNotParseFailsTheStatus) {
  for (const char* bad : {"<ListBucketResult><Name>b</Name><Contents><Key>a", "", "   ", "not xml", "<a></b>"}) {
    SCOPED_TRACE(bad);
    LogCapture log;
    YobjS3ListObjectsResponse r;
    std::string body = bad;
    r.parseXml(body);
    EXPECT_EQ(YobjErrorCode::kReplyNotParsed, r.getStatus()->getErrCode());
    EXPECT_EQ("parseXml cannot parse list result", *r.getStatus()->getRawErrMsg());
    EXPECT_EQ(1u, log.count("info parseXml cannot parse list result"));
    EXPECT_EQ(nullptr, r.getBucket());
    EXPECT_FALSE(r.isTruncated());
    EXPECT_EQ(0u, r.getSize());
  }
  // An exchange that failed already keeps its own outcome.
  YobjS3ListObjectsResponse failed;
  failed.setStatus(6403, S("Forbidden"));
  std::string body = "<cut";
  failed.parseVersionsXml(body);
  EXPECT_EQ(6403, failed.getStatus()->getErrCode());
}

const char* kVersionsPage =
    "<ListVersionsResult><Name>b</Name><IsTruncated>false</IsTruncated>"
    "<NextKeyMarker>k2</NextKeyMarker><NextVersionIdMarker>v9</NextVersionIdMarker>"
    "<DeleteMarker><Key>gone</Key><VersionId>d1</VersionId><IsLatest>true</IsLatest></DeleteMarker>"
    "<Version><Key>k1</Key><VersionId>v1</VersionId><Size>3</Size></Version>"
    "<Version><Key>k2</Key><VersionId>v2</VersionId><Size>4</Size></Version>"
    "<CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListVersionsResult>";

TEST(ListObjectsVersionsResponseTest, VersionsPrecedeDeleteMarkers) {
  YobjS3ListObjectVersionsResponse r;
  std::string body = kVersionsPage;
  r.parseXml(body);
  ASSERT_TRUE(r.isOk());
  EXPECT_FALSE(r.getIsTruncated());
  EXPECT_EQ("k2", *r.getNextKeyMarker());
  EXPECT_EQ("v9", *r.getNextVersionIdMarker());
  ASSERT_EQ(3u, r.getObjectList()->size());
  EXPECT_EQ("k1", *r.getObjectList()->at(0)->getKey());
  EXPECT_EQ("k2", *r.getObjectList()->at(1)->getKey());
  EXPECT_EQ("gone", *r.getObjectList()->at(2)->getKey());
  EXPECT_TRUE(r.getObjectList()->at(2)->isDeleteMarker());
  EXPECT_EQ(4u, r.getSize());

  YobjNimboListObjectsResponse asPage;
  body = kVersionsPage;
  asPage.parseVersionsXml(body);
  ASSERT_EQ(3u, asPage.getObjectList()->size());
  EXPECT_EQ("gone", *asPage.getObjectList()->at(2)->getKey());
}

TEST(ListObjectsVersionsResponseTest, ListingOutlivesTheResponse) {
  YobjSummaryListPtr kept;
  YdoStringListPtr prefixes;
  {
    auto r = std::make_shared<YobjNimboListObjectVersionsResponse>();
    std::string body = kVersionsPage;
    r->parseXml(body);
    kept = r->getObjectList();
    prefixes = r->getCommonPrefix();
  }
  EXPECT_EQ(3u, kept->size());
  EXPECT_EQ(1u, prefixes->size());
}

TEST(MultipartResponsesTest, InitiateReadsTheUploadId) {
  YobjS3CreateMultipartUploadResponse r;
  std::string body =
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u1</UploadId>"
      "</InitiateMultipartUploadResult>";
  r.parseXml(body);
  EXPECT_TRUE(r.isOk());
  EXPECT_EQ("b", *r.getBucket());
  EXPECT_EQ("k", *r.getObject());
  EXPECT_EQ("u1", *r.getUploadId());

  YobjNimboInitiateMultipartUploadResponse cut;
  body = "<InitiateMultipartUploadResult><UploadId>u1";
  cut.parseXml(body);
  EXPECT_EQ(YobjErrorCode::kReplyNotParsed, cut.getStatus()->getErrCode());
  EXPECT_EQ("", *cut.getUploadId());
}

TEST(MultipartResponsesTest, CompleteReadsEachVendorsFields) {
  const std::string result =
      "<CompleteMultipartUploadResult><Location>http://b/k</Location><Bucket>b</Bucket><Key>k</Key>"
      "<ETag>\"e-2\"</ETag></CompleteMultipartUploadResult>";
  YobjNimboCompleteMultipartUploadResponse nimbo;
  auto exchange = reply(0, nullptr, {{"x-nimbo-version-id", "v1"}, {"X-Nimbo-Hash-Crc64ecma", "123"}});
  nimbo.setYelvoHttpResponse(exchange);
  nimbo.parseXml(nimbo.getHeaders());
  std::string body = result;
  nimbo.parseXml(body);
  ASSERT_TRUE(nimbo.isOk());
  EXPECT_EQ("v1", *nimbo.getVersionId());
  EXPECT_EQ("123", *nimbo.getChecksumCrc64());
  EXPECT_EQ("b", *nimbo.getBucket());
  EXPECT_EQ("k", *nimbo.getObject());
  EXPECT_EQ("e-2", *nimbo.getEtag());
  EXPECT_EQ("http://b/k", *nimbo.getLocation());

  YobjS3CompleteMultipartUploadResponse s3;
  s3.setYelvoHttpResponse(exchange);
  YobjCompleteMultipartUploadResponse& generic = s3;
  generic.parseXml(s3.getHeaders());
  body = result;
  generic.parseXml(body);
  EXPECT_EQ("\"e-2\"", *s3.getEtag());
  EXPECT_EQ("", *s3.getVersionId());
  EXPECT_EQ("", *s3.getChecksumCrc64());
  EXPECT_EQ("", *s3.getLocation());

  // Too short to hold quotes and a text: unchanged.
  YobjNimboCompleteMultipartUploadResponse shortTag;
  body = "<R><ETag>\"\"</ETag></R>";
  shortTag.parseXml(body);
  EXPECT_EQ("\"\"", *shortTag.getEtag());
}

// S3-compatible stores may answer 200 with an <Error> document.
TEST(MultipartResponsesTest, ErrorDocumentUnder200IsAFailure) {
  const std::string error =
      "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>We encountered an internal error."
      "</Message><RequestId>x</RequestId></Error>";
  YobjS3CompleteMultipartUploadResponse complete;
  complete.setYelvoHttpResponse(reply(0, nullptr, {{"x-nimbo-request-id", "R7"}}));
  std::string body = error;
  complete.parseXml(body);
  EXPECT_EQ(YobjErrorCode::kErrorDocumentReply, complete.getStatus()->getErrCode());
  EXPECT_EQ(50200, complete.getStatus()->getErrCode());
  EXPECT_EQ("InternalError. We encountered an internal error. [RequestId]: R7",
            *complete.getStatus()->getRawErrMsg());
  EXPECT_EQ("", *complete.getEtag());

  YobjNimboUploadPartCopyResponse partCopy;
  body = error;
  partCopy.parseXml(body);
  EXPECT_EQ(YobjErrorCode::kErrorDocumentReply, partCopy.getStatus()->getErrCode());
  EXPECT_EQ("", *partCopy.getEtag());

  YobjS3CopyObjectResponse copy;
  body = error;
  copy.parseErrorBody(body);
  EXPECT_EQ(YobjErrorCode::kErrorDocumentReply, copy.getStatus()->getErrCode());
  // A copy result, an empty or a cut body is no failure.
  for (const char* fine : {"<CopyObjectResult><ETag>e</ETag></CopyObjectResult>", "", "<Err"}) {
    YobjNimboCopyObjectResponse r;
    body = fine;
    r.parseErrorBody(body);
    EXPECT_TRUE(r.isOk()) << fine;
  }
}

TEST(MultipartResponsesTest, PartCopyTimeAndEtag) {
  const std::string result =
      "<CopyPartResult><LastModified>2023-01-02T03:04:05.789Z</LastModified><ETag>\"p1\"</ETag>"
      "</CopyPartResult>";
  YobjNimboUploadPartCopyResponse nimbo;
  std::string body = result;
  nimbo.parseXml(body);
  EXPECT_EQ(1672628645000, nimbo.getLastModifyTime());
  EXPECT_EQ("p1", *nimbo.getEtag());

  YobjS3UploadPartCopyResponse s3;
  body = result;
  s3.parseXml(body);
  EXPECT_EQ("\"p1\"", *s3.getEtag());

  for (const char* noTime : {"<CopyPartResult><ETag>e</ETag></CopyPartResult>",
                             "<CopyPartResult><LastModified></LastModified></CopyPartResult>"}) {
    YobjS3UploadPartCopyResponse r;
    body = noTime;
    r.parseXml(body);
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(0, r.getLastModifyTime()) << noTime;
  }
}

TEST(BodyResponsesTest, DeleteResultsAppend) {
  YobjS3DeleteObjectsResponse r;
  std::string body =
      "<DeleteResult><Deleted><Key>a&amp;b</Key></Deleted><Deleted><Key>c</Key><DeleteMarker>true"
      "</DeleteMarker><DeleteMarkerVersionId>m1</DeleteMarkerVersionId></Deleted>"
      "<Error><Key>d</Key><Code>AccessDenied</Code></Error></DeleteResult>";
  r.parseXml(body);
  ASSERT_TRUE(r.isOk());
  ASSERT_EQ(2u, r.getDeleteResults()->size());
  EXPECT_EQ("a&b", *r.getDeleteResults()->at(0)->getKey());
  EXPECT_TRUE(r.getDeleteResults()->at(1)->isDeleteMarker());
  body = "<DeleteResult/>";
  r.parseXml(body);
  EXPECT_EQ(2u, r.getDeleteResults()->size());
  body = "<DeleteResult><Deleted>";
  r.parseXml(body);
  EXPECT_EQ(YobjErrorCode::kReplyNotParsed, r.getStatus()->getErrCode());
}

TEST(BodyResponsesTest, BatchCopyAndTagging) {
  YobjNimboBatchCopyResponse copy;
  std::string body =
      "<CopyResult><Success><Object><SourceKey>a</SourceKey><TargetKey>b</TargetKey><ETag>e</ETag></Object>"
      "</Success><Failed><Object><SourceKey>c</SourceKey><TargetKey>d</TargetKey>"
      "<ErrorStatus>NoSuchKey</ErrorStatus></Object></Failed></CopyResult>";
  copy.parseXml(body);
  ASSERT_EQ(1u, copy.getCopySuccessResult().size());
  EXPECT_EQ("b", *copy.getCopySuccessResult()[0].getTargetKey());
  ASSERT_EQ(1u, copy.getCopyFailedResult().size());
  EXPECT_EQ("c", *copy.getCopyFailedResult()[0].getSourceKey());

  YobjNimboGetObjectTaggingResponse tags;
  body = "<Tagging><TagSet><Tag><Key>k</Key><Value>v</Value></Tag></TagSet></Tagging>";
  tags.parseXml(body);
  ASSERT_EQ(1u, tags.getTagPair()->size());
  EXPECT_EQ("v", *tags.getTagPair()->at(S("k")));
}

TEST(BodyResponsesTest, BucketInfo) {
  YobjNimboGetBucketInfoResponse r;
  std::string body =
      "<BucketInfo><Bucket><CreationDate>2023-01-02T03:04:05.000Z</CreationDate>"
      "<ExtranetEndpoint>ex</ExtranetEndpoint><IntranetEndpoint>in</IntranetEndpoint>"
      "<Location>loc</Location><StorageClass>IA</StorageClass><Versioning>Enabled</Versioning>"
      "<LkvService>Enabled</LkvService><ServerSideEncryptionRule><SSEAlgorithm>KMS</SSEAlgorithm>"
      "</ServerSideEncryptionRule></Bucket></BucketInfo>";
  r.parseXml(body);
  EXPECT_EQ(1672628645000, r.getCreateTime());
  EXPECT_EQ("ex", *r.getExEndpoint());
  EXPECT_EQ("in", *r.getInEndpoint());
  EXPECT_EQ("loc", *r.getLocation());
  EXPECT_EQ("IA", *r.getStorageClass());
  EXPECT_EQ("Enabled", *r.getVersioning());
  EXPECT_EQ("Enabled", *r.getLkvService());
  EXPECT_EQ("KMS", *r.getSSEAlgorithm());

  YobjNimboGetBucketInfoResponse other;
  body = "<Other><Bucket><CreationDate>2023-01-02T03:04:05.000Z</CreationDate></Bucket></Other>";
  other.parseXml(body);
  EXPECT_EQ(-1, other.getCreateTime());
  EXPECT_EQ("", *other.getLocation());

  YobjNimboGetBucketInfoResponse badDate;
  body = "<BucketInfo><Bucket><CreationDate>yesterday</CreationDate></Bucket></BucketInfo>";
  badDate.parseXml(body);
  EXPECT_EQ(0, badDate.getCreateTime());
  EXPECT_EQ("", *badDate.getSSEAlgorithm());
}

YcomHttpHeaderMap headers(std::vector<std::pair<std::string, std::string>> list) {
  YcomHttpHeaderMap m;
  for (auto& [name, value] : list) m[name] = S(value);
  return m;
}

TEST(HeaderResponsesTest, WritesCopiesDeletesAndParts) {
  // Go servers and HTTP/2 write other letter cases.
  auto h = headers({{"Content-Length", "42"},
                    {"Etag", "\"abc\""},
                    {"x-nimbo-version-id", "v1"},
                    {"x-nimbo-hash-crc64ecma", "99"},
                    {"x-nimbo-meta-hash-crc32ecma", "7"},
                    {"X-Amz-Meta-Hash-Crc32ecma", "8"},
                    {"X-Amz-Version-Id", "s3v"},
                    {"last-modified", "Xyz, 15 Nov 1994 08:12:31 GMT"},
                    {"x-nimbo-delete-marker", "true"},
                    {"x-amz-delete-marker", "TRUE"}});

  YobjNimboPutObjectResponse nimboPut;
  nimboPut.parseXml(h);
  EXPECT_EQ("abc", *nimboPut.getEtag());
  EXPECT_EQ("v1", *nimboPut.getVersionId());
  EXPECT_EQ("99", *nimboPut.getChecksumCrc64());
  YobjS3PutObjectResponse s3Put;
  YobjPutObjectResponse& put = s3Put;
  put.parseXml(h);
  EXPECT_EQ("abc", *s3Put.getEtag());
  EXPECT_EQ(nullptr, s3Put.getVersionId());
  EXPECT_EQ(nullptr, s3Put.getChecksumCrc64());

  YobjNimboCopyObjectResponse nimboCopy;
  nimboCopy.parseXml(h);
  EXPECT_EQ(42, nimboCopy.getSize());
  EXPECT_EQ("7", *nimboCopy.getChecksumCrc32());
  EXPECT_EQ("99", *nimboCopy.getChecksumCrc64());
  EXPECT_EQ(784887151000, nimboCopy.getLastModified());
  EXPECT_EQ("v1", *nimboCopy.getVersionId());
  YobjS3CopyObjectResponse s3Copy;
  s3Copy.parseXml(h);
  EXPECT_EQ("8", *s3Copy.getChecksumCrc32());
  EXPECT_EQ(nullptr, s3Copy.getVersionId());

  YobjNimboDeleteObjectResponse nimboDelete;
  nimboDelete.parseXml(h);
  EXPECT_TRUE(nimboDelete.getDeleteMarker());
  EXPECT_EQ("v1", *nimboDelete.getVersionId());
  YobjS3DeleteObjectResponse s3Delete;
  s3Delete.parseXml(h);
  EXPECT_FALSE(s3Delete.getDeleteMarker());  // only the lower-case word counts
  EXPECT_EQ("s3v", *s3Delete.getVersionId());

  YobjNimboUploadPartResponse nimboPart;
  nimboPart.parseXml(h);
  EXPECT_EQ("abc", *nimboPart.getEtag());
  EXPECT_EQ("99", *nimboPart.getChecksumCrc64());
  YobjS3UploadPartResponse s3Part;
  s3Part.parseXml(h);
  EXPECT_EQ("", *s3Part.getChecksumCrc64());
  YobjUploadPartResponse genericPart;
  genericPart.parseXml(h);
  EXPECT_EQ("abc", *genericPart.getEtag());
}

TEST(HeaderResponsesTest, AbsentOrBadHeadersGiveDefaults) {
  LogCapture log;
  auto h = headers({{"Content-Length", "many"}});
  YobjNimboCopyObjectResponse copy;
  copy.parseXml(h);
  EXPECT_EQ(0, copy.getSize());
  EXPECT_EQ("", *copy.getEtag());
  EXPECT_EQ(0, copy.getLastModified());
  EXPECT_EQ(1u, log.count("parse header value failed many"));

  auto none = headers({});
  YobjNimboAppendObjectResponse append;
  append.parseXml(none);
  EXPECT_EQ("0", *append.getNextPosition());
  EXPECT_EQ("", *append.getEtag());
  YobjNimboGetObjectMetaResponse meta;
  meta.parseXml(none);
  EXPECT_EQ("Standard", *meta.getStorageClass());
  EXPECT_EQ(0, meta.getModifyTime());

  auto some = headers({{"x-nimbo-next-append-position", "17"}, {"X-Nimbo-Storage-Class", "IA"}, {"ETag", "\"m\""}});
  append.parseXml(some);
  EXPECT_EQ("17", *append.getNextPosition());
  meta.parseXml(some);
  EXPECT_EQ("IA", *meta.getStorageClass());
  EXPECT_EQ("m", *meta.getEtag());
}

TEST(GetObjectResponseTest, BodyIsKeptOnlyWhenItsLengthIsTheAnnouncedOne) {
  struct Case {
    const char* contentLength;
    std::string body;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{nullptr, "", true},
                                         {nullptr, "abc", true},
                                         {"0", "abc", true},
                                         {"3", "abc", true},
                                         {"4", "abc", false},
                                         {"2", "abc", false}}) {
    SCOPED_TRACE(c.body + "/" + (c.contentLength ? c.contentLength : "-"));
    YobjNimboGetObjectResponse r;
    if (c.contentLength != nullptr) r.setHeader("Content-Length", S(c.contentLength));
    r.parseXml(r.getHeaders());
    auto buf = std::make_shared<yrpc::IOBuf>();
    buf->append(c.body);
    r.parseBody(buf);
    if (c.accepted) {
      EXPECT_TRUE(r.isOk());
      EXPECT_EQ(buf, r.getObjectData());  // the same buffer, not a copy
      EXPECT_EQ(static_cast<int64_t>(c.body.size()), r.getSize());
      EXPECT_EQ(static_cast<int64_t>(c.body.size()), r.getStatus()->getLength());
    } else {
      EXPECT_EQ(1001, r.getStatus()->getErrCode());
      EXPECT_EQ("Nimbo response length 3 does not equal to request length " + std::string(c.contentLength),
                *r.getStatus()->getRawErrMsg());
      EXPECT_EQ(nullptr, r.getObjectData());
    }
  }
  YobjS3GetObjectResponse s3;
  s3.setHeader("content-length", S("9"));
  s3.setHeader("x-amz-version-id", S("v"));
  s3.parseXml(s3.getHeaders());
  EXPECT_EQ("v", *s3.getVersionId());
  EXPECT_EQ(nullptr, s3.getChecksumCrc64());
  s3.parseBody(std::make_shared<yrpc::IOBuf>());
  EXPECT_EQ("S3 response length 0 does not equal to request length 9", *s3.getStatus()->getRawErrMsg());
}

TEST(HeadObjectResponseTest, NimboHeadFields) {
  struct Case {
    const char* restore;
    int32_t state;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 0},
                                         {"ongoing-request=\"true\"", 1},
                                         {"ongoing-request=\"false\", expiry-date=\"x\"", 2},
                                         {"unknown", 0}}) {
    YobjNimboHeadObjectResponse r;
    auto h = headers({});
    if (c.restore != nullptr) h["x-nimbo-restore"] = S(c.restore);
    YobjHeadObjectResponse& head = r;
    head.parseXml(h);
    EXPECT_EQ(c.state, r.getRestoreState()) << (c.restore ? c.restore : "-");
    EXPECT_EQ(c.state == 1, head.isRestoring());
    EXPECT_EQ(c.state == 2, head.isRestoreCompleted());
    EXPECT_EQ(c.state != 0, head.isRestoreStarted());
  }

  YobjNimboHeadObjectResponse bare;
  auto none = headers({});
  bare.parseXml(none);
  EXPECT_EQ("Standard", *bare.getStorageClass());
  EXPECT_EQ("0", *bare.getNextPosition());
  EXPECT_EQ(0, bare.getObjectType());
  EXPECT_EQ(nullptr, bare.getMetaInfo());
  EXPECT_FALSE(bare.isArchive());

  auto full = headers({{"Content-Length", "5"},
                       {"ETag", "\"e\"\""},
                       {"Last-Modified", "Xyz, 15 Nov 1994 08:12:31 GMT"},
                       {"x-nimbo-storage-class", "Archive"},
                       {"x-nimbo-object-type", "Appendable"},
                       {"x-nimbo-next-append-position", "5"},
                       {"Expires", "never"},
                       {"x-nimbo-hash-crc64ecma", "64"},
                       {"x-nimbo-meta-hash-crc32ecma", "32"}});
  YobjNimboHeadObjectResponse r;
  r.parseXml(full);
  EXPECT_EQ(5, r.getSize());
  EXPECT_EQ("e\"", *r.getEtag());
  EXPECT_EQ(784887151000, r.getLastModifyTime());
  EXPECT_TRUE(r.isArchive());
  EXPECT_FALSE(r.isColdArchive());
  EXPECT_EQ(1, r.getObjectType());
  EXPECT_EQ("5", *r.getNextPosition());
  EXPECT_EQ("never", *r.getExpires());
  EXPECT_EQ("64", *r.getChecksumCrc64());
  EXPECT_EQ("32", *r.getChecksumCrc32());
  for (auto [word, type] : std::vector<std::pair<const char*, int32_t>>{
           {"Multipart", 2}, {"Normal", 0}, {"appendable", 0}}) {
    auto t = headers({{"x-nimbo-object-type", word}});
    r.parseXml(t);
    EXPECT_EQ(type, r.getObjectType()) << word;
  }
  auto lower = headers({{"x-nimbo-storage-class", "archive"}});
  r.parseXml(lower);
  EXPECT_FALSE(r.isArchive());
}

TEST(HeadObjectResponseTest, NimboHeadDecodesTheFileMetadata) {
  auto meta = std::make_shared<YdoFileMetaInfo>();
  meta->setOwner(S("alice"));
  meta->setMtime(77);
  const YdoStringPtr value = YobjNimboUtils::fileMetaInfoToJsonString(nullptr, meta);
  auto h = headers({{"x-nimbo-meta-yelvo", *value}});
  YobjNimboHeadObjectResponse r;
  r.parseXml(h);
  ASSERT_NE(nullptr, r.getMetaInfo());
  EXPECT_EQ("alice", *r.getMetaInfo()->getOwner());
  EXPECT_EQ(77, r.getMetaInfo()->getMtime());
  EXPECT_EQ(nullptr, r.getMetaInfo()->getPermission());

  LogCapture log;
  auto plain = headers({{"x-nimbo-meta-yelvo", "{\"owner\":\"mallory\"}"}});
  YobjNimboHeadObjectResponse bad;
  bad.parseXml(plain);
  EXPECT_TRUE(bad.isOk());
  ASSERT_NE(nullptr, bad.getMetaInfo());
  EXPECT_EQ(nullptr, bad.getMetaInfo()->getOwner());
  EXPECT_EQ(-1, bad.getMetaInfo()->getAtime());
  EXPECT_EQ(1u, log.count("Failed to parse json std::string: {\"owner\":\"mallory\"}"));
}

TEST(HeadObjectResponseTest, S3HeadFields) {
  auto h = headers({{"content-length", "3"},
                    {"x-amz-storage-class", "GLACIER"},
                    {"x-amz-restore", "ongoing-request=\"false\", expiry-date=\"Fri, 23 Dec 2012 00:00:00 GMT\""},
                    {"x-amz-meta-hash-crc32ecma", "5"},
                    {"x-nimbo-version-id", "ignored"}});
  YobjS3HeadObjectResponse r;
  YobjHeadObjectResponse& head = r;
  head.parseXml(h);
  EXPECT_EQ(3, r.getSize());
  EXPECT_TRUE(head.isArchive());
  EXPECT_TRUE(head.isRestoreCompleted());
  EXPECT_FALSE(head.isRestoring());
  EXPECT_EQ("5", *r.getChecksumCrc32());
  EXPECT_EQ(nullptr, r.getVersionId());
  EXPECT_EQ(nullptr, r.getNextPosition());
  // Both restore bits: running and done.
  r.setRestoreState(3);
  EXPECT_TRUE(head.isRestoring());
  EXPECT_TRUE(head.isRestoreCompleted());

  YobjS3HeadObjectResponse bare;
  auto none = headers({});
  bare.parseXml(none);
  EXPECT_EQ("STANDARD", *bare.getStorageClass());
  EXPECT_FALSE(bare.isArchive());
  bare.setStorageClass(S("Archive"));
  EXPECT_FALSE(bare.isArchive());
}

}  // namespace
