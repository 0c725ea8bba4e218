/*
 * Runs one fuzz input through one reply parser and aborts the process if the response ends with a
 * status code outside a small accepted set. The first byte, modulo 21, selects the parser, and the
 * remaining bytes become its text, read as an XML body, as header lines, or as both. The response
 * object is created anew per input, so it carries no state from one run to the next. The seed
 * builder repeats the selector numbering, so the switch, the modulus and the seed loop's ranges
 * have to change together.
 */
#include "fuzz/reply_fuzz_target.h"

#include <cstdlib>

#include "objectstore/objectstore_error_codes.h"
#include "objectstore/vendor_responses.h"

namespace {

// A failed parse must say so with one of the parse codes.
void check(const YobjAbstractHttpResponse& r) {
  const int32_t code = r.getStatus()->getErrCode();
  // Code 0 passes whatever the text was: this checks which code a failure carries, not whether a
  // given text ought to have failed.
  if (code != 0 && code != YobjErrorCode::kReplyNotParsed && code != YobjErrorCode::kErrorDocumentReply &&
      code != YobjErrorCode::kInvalidArgument) {
    std::abort();
  }
}

// Taking text by value gives parseXml a private, modifiable string, so nothing it does to the
// buffer reaches the caller's const text.
template <class R>
void body(std::string text) {
  R r;
  r.parseXml(text);
  check(r);
}

// Splits at newlines, then at the first colon of the line: "a: b:c" gives the name "a" and the
// value " b:c", leading space included. A line without a colon is skipped, and a repeated name
// keeps its last value.
void parseHeaders(const std::string& text, YcomHttpHeaderMap& headers) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline; start then becomes text.size() + 1 and the loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      headers[line.substr(0, colon)] = YdoStrUtil::toPtr(line.substr(colon + 1));
    }
    start = end + 1;
  }
}

template <class R>
void heads(const std::string& text) {
  R r;
  YcomHttpHeaderMap headers;
  parseHeaders(text, headers);
  r.parseXml(headers);
  check(r);
}

// Uses the same text twice on one response, first as headers and then as body bytes, so parseBody
// starts from the state the header pass left behind.
template <class R>
void get(const std::string& text) {
  R r;
  YcomHttpHeaderMap headers;
  parseHeaders(text, headers);
  r.parseXml(headers);
  auto buf = std::make_shared<yrpc::IOBuf>();
  buf->append(text);
  r.parseBody(buf);
  check(r);
}

}  // namespace

int yobjReplyFuzzOne(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The byte is unsigned, so the remainder is 0 to 20: byte 21 picks case 0 again, and byte 255
  // picks case 3 (255 = 12 * 21 + 3).
  switch (data[0] % 21) {
    case 0: body<YobjS3ListObjectsResponse>(text); break;
    case 1: {
      YobjNimboListObjectsResponse r;
      std::string t = text;
      r.parseVersionsXml(t);
      check(r);
      break;
    }
    case 2: body<YobjS3ListObjectVersionsResponse>(text); break;
    case 3: body<YobjS3CreateMultipartUploadResponse>(text); break;
    case 4: body<YobjNimboCompleteMultipartUploadResponse>(text); break;
    case 5: body<YobjS3CompleteMultipartUploadResponse>(text); break;
    case 6: body<YobjNimboUploadPartCopyResponse>(text); break;
    case 7: body<YobjS3UploadPartCopyResponse>(text); break;
    case 8: body<YobjS3DeleteObjectsResponse>(text); break;
    case 9: body<YobjNimboBatchCopyResponse>(text); break;
    case 10: body<YobjNimboGetBucketInfoResponse>(text); break;
    case 11: body<YobjNimboGetObjectTaggingResponse>(text); break;
    case 12: heads<YobjNimboHeadObjectResponse>(text); break;
    case 13: heads<YobjS3HeadObjectResponse>(text); break;
    case 14: heads<YobjNimboCopyObjectResponse>(text); break;
    case 15: heads<YobjNimboGetObjectMetaResponse>(text); break;
    case 16: heads<YobjNimboAppendObjectResponse>(text); break;
    case 17: heads<YobjS3DeleteObjectResponse>(text); break;
    case 18: get<YobjNimboGetObjectResponse>(text); break;
    case 19: get<YobjS3GetObjectResponse>(text); break;
    // Reached by remainder 20 alone, the one value without a case of its own.
    default: {
      YobjS3CopyObjectResponse r;
      std::string t = text;
      r.parseErrorBody(t);
      check(r);
      break;
    }
  }
  return 0;
}

std::vector<std::string> yobjReplyFuzzSeeds() {
  const std::vector<std::string> bodies = {
      "<ListBucketResult><Name>b</Name><Prefix>d/</Prefix><MaxKeys>2</MaxKeys><IsTruncated>true</IsTruncated>"
      "<NextMarker>d/b</NextMarker><Contents><Key>d/a</Key><LastModified>2023-01-02T03:04:05.000Z"
      "</LastModified><ETag>\"e\"</ETag><Size>8</Size><StorageClass>STANDARD</StorageClass>"
      "<RestoreInfo>ongoing-request=\"true\"</RestoreInfo></Contents>"
      "<CommonPrefixes><Prefix>d/s/</Prefix></CommonPrefixes></ListBucketResult>",
      "<ListVersionsResult><IsTruncated>false</IsTruncated><NextKeyMarker>k</NextKeyMarker>"
      "<Version><Key>k</Key><VersionId>v</VersionId><IsLatest>true</IsLatest><Size>1</Size></Version>"
      "<DeleteMarker><Key>g</Key><VersionId>d</VersionId></DeleteMarker></ListVersionsResult>",
      "<ListVersionsResult><Version><Key>k</Key></Version></ListVersionsResult>",
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u</UploadId>"
      "</InitiateMultipartUploadResult>",
      "<CompleteMultipartUploadResult><Location>l</Location><Bucket>b</Bucket><Key>k</Key><ETag>\"e\"</ETag>"
      "</CompleteMultipartUploadResult>",
      "<Error><Code>InternalError</Code><Message>m</Message></Error>",
      "<CopyPartResult><LastModified>2023-01-02T03:04:05.5Z</LastModified><ETag>\"p\"</ETag></CopyPartResult>",
      "<CopyPartResult><LastModified>x</LastModified></CopyPartResult>",
      "<DeleteResult><Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker></Deleted>"
      "<Error><Key>b</Key><Code>c</Code></Error></DeleteResult>",
      "<CopyResult><Success><Object><SourceKey>a</SourceKey><TargetKey>b</TargetKey><ETag>e</ETag></Object>"
      "</Success><Failed><Object><SourceKey>c</SourceKey><ErrorStatus>s</ErrorStatus></Object></Failed>"
      "</CopyResult>",
      "<BucketInfo><Bucket><CreationDate>2023-01-02T03:04:05.000Z</CreationDate><Location>l</Location>"
      "<ServerSideEncryptionRule><SSEAlgorithm>a</SSEAlgorithm></ServerSideEncryptionRule></Bucket>"
      "</BucketInfo>",
      "<Tagging><TagSet><Tag><Key>k%20</Key><Value>v</Value></Tag></TagSet></Tagging>",
  };
  // Header names of both stores stand in one block that serves parsers 12 to 19. The last line has
  // no newline, which takes parseHeaders through its end-of-text branch.
  const std::string headers =
      "Content-Length: 12\nETag: \"abc\"\nLast-Modified: Sun, 15 Nov 1994 08:12:31 GMT\n"
      "x-nimbo-restore: ongoing-request=\"false\"\nx-amz-restore: ongoing-request=\"true\"\n"
      "x-nimbo-object-type: Appendable\nx-nimbo-storage-class: Archive\n"
      "x-nimbo-meta-yelvo: eyJvd25lciI6ImEiLCJ4YXR0cnMiOlt7InhhdHRybmFtZSI6Im4iLCJ4YXR0cnZhbHVlIjoidiJ9XX0=\n"
      "x-amz-delete-marker: true\nx-nimbo-next-append-position: 3";
  std::vector<std::string> seeds;
  for (int parser = 0; parser < 21; ++parser) {
    // Mirrors the switch: 12 to 19 read header lines, while 20 parses an error body and so gets
    // the XML documents.
    const bool withHeaders = parser >= 12 && parser < 20;
    // The two branches differ in value category, so the conditional yields a temporary vector;
    // binding it to the const reference keeps it alive through the loop.
    const std::vector<std::string>& inputs = withHeaders ? std::vector<std::string>{headers} : bodies;
    // The 13 body parsers get all 12 documents, including those meant for another parser, and the
    // 8 header readers one block: 13 * 12 + 8 = 164 seeds.
    for (const std::string& input : inputs) seeds.push_back(std::string(1, static_cast<char>(parser)) + input);
  }
  return seeds;
}
