/*
 * Turns the settings of S3 requests into x-amz headers and XML bodies. The setters write their
 * headers at once, some after passing the value to the generic base class, while the
 * prepareRequest overrides build what depends on several settings, such as the copy source or the
 * delete body. Those settings must therefore be complete before prepareRequest runs.
 */
#include "objectstore/s3_requests.h"

#include "objectstore/obj_constants.h"
#include "objectstore/obj_utils.h"
#include "objectstore/s3_utils.h"

namespace {

YdoStringPtr copySource(const YdoStringPtr& bucket, const YdoStringPtr& key, const YdoStringPtr& versionId) {
  // Each segment encoded, "/" kept: S3 takes either form, other S3-style
  // stores only this one.
  std::string source = "/" + YdoStrUtil::toStrAllowingEmtpy(bucket) + "/" + *YobjS3Utils::urlEncode(key, false);
  // The version id is encoded with its slashes, unlike the key: bucket b, key dir/k and version
  // v/1 give "/b/dir/k?versionId=v%2F1".
  if (!YdoStrUtil::isEmpty(versionId)) source += "?versionId=" + *YobjS3Utils::encodeCopySource(versionId);
  return YdoStrUtil::moveToPtr(std::move(source));
}

}  // namespace

void YobjS3CopyObjectRequest::setStorageClass(const YdoStringPtr& c) {
  if (!YdoStrUtil::isEmpty(c)) setHeader(*S3_STORAGE_CLASS_KEY, c);
}

void YobjS3CopyObjectRequest::prepareRequest() {
  setHeader(copySourceKey_, copySource(getSrcBucket(), getSrcObject(), getVersionId()));
}

void YobjS3CreateMultipartUploadRequest::setChecksum(const YdoStringPtr& c) {
  // Null becomes an empty text, so the header is set in every case.
  setHeader(*S3_CHECKSUM_CRC32_KEY, c != nullptr ? c : YdoStrUtil::toPtr());
}

void YobjS3CreateMultipartUploadRequest::setStorageClass(const YdoStringPtr& c) {
  YobjInitiateMultipartUploadRequest::setStorageClass(c);
  if (!YdoStrUtil::isEmpty(c)) setHeader(*S3_STORAGE_CLASS_KEY, c);
}

void YobjS3DeleteObjectsRequest::prepareRequest() {
  const YdoStringPtr body = YobjUtils::buildDeleteMultipleObjectsXml(getDeleteObjects(), isDeleteVersions(),
                                                                     YdoStrUtil::toPtr(isQuiet() ? "true" : "false"));
  // The digest is taken from the same text that becomes the body; changing the body afterwards
  // would break the match.
  setHeader(contentMd5Key_, YobjS3Utils::contentMd5(body));
  setBody(body);
}

void YobjS3PutObjectRequest::setChecksum(const YdoStringPtr& c) {
  YobjPutObjectRequest::setChecksum(c);
  if (!YdoStrUtil::isEmpty(c)) setHeader(*S3_CHECKSUM_CRC32_KEY, c);
}

void YobjS3PutObjectRequest::setStorageClass(const YdoStringPtr& c) {
  YobjPutObjectRequest::setStorageClass(c);
  if (!YdoStrUtil::isEmpty(c)) setHeader(*S3_STORAGE_CLASS_KEY, c);
}

void YobjS3RestoreObjectRequest::prepareRequest() { setBody(YobjS3Utils::buildRestoreObjectXml(getDays())); }

void YobjS3UploadPartCopyRequest::setRange(int64_t first, int64_t end) {
  YobjUploadPartCopyRequest::setRange(first, end);
  // HTTP ranges include their last byte, hence end - 1: setRange(0, 1024) gives "bytes=0-1023".
  setHeader(copySourceRangeKey_, YdoStrUtil::toPtr("bytes=" + std::to_string(first) + "-" + std::to_string(end - 1)));
}

void YobjS3UploadPartCopyRequest::prepareRequest() {
  setHeader(copySourceKey_, copySource(getSrcBucket(), getSrcObject(), getVersionId()));
}
