/*
 * Copies the HTTP reply headers of each operation into the fields its response class inherits.
 * Despite their name, the parseXml overloads here read no XML; they take the header map, and the
 * overloads for bodies sit in the class definitions. The Nimbo variants read through
 * YobjNimboUtils and the S3 variants through YobjS3Utils, and the S3 ones generally fill fewer
 * fields. A field that a variant does not assign keeps the value it had before the call.
 */
#include "objectstore/vendor_responses.h"

#include "common/logging.h"
#include "objectstore/obj_constants.h"
#include "objectstore/obj_status.h"
#include "objectstore/s3_utils.h"

namespace {

constexpr const char* kContentLength = "Content-Length";
constexpr const char* kEtag = "ETag";
constexpr const char* kLastModified = "Last-Modified";
// The version id has a different header name in each store, so a Nimbo parser must not use the S3
// constant or the reverse; the three names above serve both.
constexpr const char* kNimboVersionId = "x-nimbo-version-id";
constexpr const char* kNimboCrc64 = "x-nimbo-hash-crc64ecma";
constexpr const char* kS3VersionId = "x-amz-version-id";

// Fallback for text headers that have no default of their own; the metadata step of the Nimbo head
// tests for it with isEmpty.
YdoStringPtr empty() { return YdoStrUtil::toPtr(); }

}  // namespace

// Has to run before parseBody, which receives only the body and checks its length against the
// "Content-Length" read here.
void YobjNimboGetObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjNimboUtils::getHeaderInt64(headers, kContentLength);
  etag_ = YobjNimboUtils::getHeaderStr(headers, kEtag, empty());
  versionId_ = YobjNimboUtils::getHeaderStr(headers, kNimboVersionId, empty());
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, kNimboCrc64, empty());
}

// checksumCrc64_ is not assigned, so a reader of S3 objects cannot count on a CRC-64 from the
// reply.
void YobjS3GetObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjS3Utils::getHeaderInt64(headers, kContentLength);
  etag_ = YobjS3Utils::getHeaderStr(headers, kEtag, empty());
  versionId_ = YobjS3Utils::getHeaderStr(headers, kS3VersionId, empty());
}

void YobjNimboHeadObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjNimboUtils::getHeaderInt64(headers, kContentLength);
  etag_ = YobjNimboUtils::getHeaderStr(headers, kEtag, empty());
  lastModifyTime_ = YobjNimboUtils::getHeaderTimeStamp(headers, kLastModified);
  readRestoreState(headers, "x-nimbo-restore");
  // The position is kept as text, and an absent header reads as "0".
  nextPosition_ = YobjNimboUtils::getHeaderStr(headers, "x-nimbo-next-append-position", YdoStrUtil::toPtr("0"));
  storageClass_ = YobjNimboUtils::getHeaderStr(headers, *NIMBO_STORAGE_CLASS_KEY, STORAGE_CLASS_STANDARD);
  checksumCrc32_ = YobjNimboUtils::getHeaderStr(headers, *NIMBO_CHECKSUM_CRC32_KEY, empty());
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, kNimboCrc64, empty());
  versionId_ = YobjNimboUtils::getHeaderStr(headers, kNimboVersionId, empty());
  expires_ = YobjNimboUtils::getHeaderStr(headers, "Expires", empty());

  // An absent header counts as "Normal". That and any unrecognised type end as 0, so 0 does not
  // prove that the store sent "Normal".
  const YdoStringPtr type = YobjNimboUtils::getHeaderStr(headers, "x-nimbo-object-type", YdoStrUtil::toPtr("Normal"));
  if (YdoStrUtil::equals(type, "Appendable")) {
    objectType_ = 1;
  } else if (YdoStrUtil::equals(type, "Multipart")) {
    objectType_ = 2;
  } else {
    objectType_ = 0;
  }

  const YdoStringPtr meta = YobjNimboUtils::getHeaderStr(headers, *NIMBO_META_YELVO_KEY, empty());
  // Objects without the metadata header leave here, so a field that every head needs must be read
  // above this line.
  if (YdoStrUtil::isEmpty(meta)) return;
  // The local context keeps a decoding failure away from the caller: it is logged, and the head
  // itself is not failed by it.
  auto ctx = std::make_shared<YobjContext>();
  metaInfo_ = YobjNimboUtils::fileMetaInfoFromJsonString(ctx, meta);
  if (!ctx->isOk()) LOG(ERROR) << "Failed to parse json std::string: " << *meta;
}

// Meaningful only after parseXml has set storageClass_. One class name is compared, so every other
// class answers false, including the default for an absent header.
bool YobjS3HeadObjectResponse::isArchive() { return YdoStrUtil::equals(storageClass_, S3_STORAGE_CLASS_ARCHIVE); }

// Version id, CRC-64, object type, append position, expiry and file metadata are not assigned
// here, so code serving both stores must not expect them from an S3 head.
void YobjS3HeadObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjS3Utils::getHeaderInt64(headers, kContentLength);
  etag_ = YobjS3Utils::getHeaderStr(headers, kEtag, empty());
  lastModifyTime_ = YobjS3Utils::getHeaderTimeStamp(headers, kLastModified);
  readRestoreState(headers, "x-amz-restore");
  storageClass_ = YobjS3Utils::getHeaderStr(headers, *S3_STORAGE_CLASS_KEY, S3_STORAGE_CLASS_STANDARD);
  checksumCrc32_ = YobjS3Utils::getHeaderStr(headers, *S3_CHECKSUM_CRC32_KEY, empty());
}

// Covers only the header half of the reply; the ETag comes from the body through the other
// overload, so both have to run for a full result.
void YobjNimboCompleteMultipartUploadResponse::parseXml(YcomHttpHeaderMap& headers) {
  versionId_ = YobjNimboUtils::getHeaderStr(headers, kNimboVersionId, empty());
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, kNimboCrc64, empty());
}

void YobjNimboCopyObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjNimboUtils::getHeaderInt64(headers, kContentLength);
  etag_ = YobjNimboUtils::getHeaderStr(headers, kEtag, empty());
  checksumCrc32_ = YobjNimboUtils::getHeaderStr(headers, *NIMBO_CHECKSUM_CRC32_KEY, empty());
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, kNimboCrc64, empty());
  lastModified_ = YobjNimboUtils::getHeaderTimeStamp(headers, kLastModified);
  versionId_ = YobjNimboUtils::getHeaderStr(headers, kNimboVersionId, empty());
}

// Unlike the Nimbo copy, this sets no CRC-64, modification time or version id.
void YobjS3CopyObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjS3Utils::getHeaderInt64(headers, kContentLength);
  etag_ = YobjS3Utils::getHeaderStr(headers, kEtag, empty());
  checksumCrc32_ = YobjS3Utils::getHeaderStr(headers, *S3_CHECKSUM_CRC32_KEY, empty());
}

void YobjNimboPutObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  etag_ = YobjNimboUtils::getHeaderStr(headers, kEtag, empty());
  versionId_ = YobjNimboUtils::getHeaderStr(headers, kNimboVersionId, empty());
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, kNimboCrc64, empty());
}

// Only the ETag is taken, so an unset versionId_ does not show that the bucket is unversioned.
void YobjS3PutObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  etag_ = YobjS3Utils::getHeaderStr(headers, kEtag, empty());
}

void YobjNimboUploadPartResponse::parseXml(YcomHttpHeaderMap& headers) {
  etag_ = YobjNimboUtils::getHeaderStr(headers, kEtag, empty());
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, kNimboCrc64, empty());
}

// Completing an S3 multipart upload requires the ETag of each part, so this value must be kept
// until then.
void YobjS3UploadPartResponse::parseXml(YcomHttpHeaderMap& headers) {
  etag_ = YobjS3Utils::getHeaderStr(headers, kEtag, empty());
}

void YobjNimboDeleteObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  deleteMarker_ = YobjNimboUtils::getHeaderBool(headers, "x-nimbo-delete-marker");
  versionId_ = YobjNimboUtils::getHeaderStr(headers, kNimboVersionId, empty());
}

// In a versioned S3 bucket a delete without a version id adds a delete marker, and the version id
// returned is then the marker's own.
void YobjS3DeleteObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  deleteMarker_ = YobjS3Utils::getHeaderBool(headers, "x-amz-delete-marker");
  versionId_ = YobjS3Utils::getHeaderStr(headers, kS3VersionId, empty());
}
