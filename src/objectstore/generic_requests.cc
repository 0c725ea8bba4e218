#include "objectstore/generic_requests.h"

#include "common/logging.h"
#include "objectstore/obj_constants.h"
#include "objectstore/obj_status.h"
#include "objectstore/obj_utils.h"

namespace {

// An empty query value: a parameter without "=".
YdoStringPtr empty() { return YdoStrUtil::toPtr(); }

}  // namespace

void yobjAddVersionId(YobjAbstractHttpRequest& request, const YdoStringPtr& versionId) {
  if (!YdoStrUtil::isEmpty(versionId)) request.setQueryParas("versionId", versionId);
}

YobjAbortMultipartUploadRequest::YobjAbortMultipartUploadRequest() { setMethod(HTTP_DELETE); }

void YobjAbortMultipartUploadRequest::prepareRequest() { setQueryParas("uploadId", uploadId_); }

YobjCompleteMultipartUploadRequest::YobjCompleteMultipartUploadRequest() { setMethod(HTTP_POST); }

void YobjCompleteMultipartUploadRequest::prepareRequest() {
  setQueryParas("uploadId", uploadId_ != nullptr ? uploadId_ : empty());
  setBody(YobjUtils::buildMultipartsObjectsXml(parts_));
}

YobjCopyObjectRequest::YobjCopyObjectRequest() { setMethod(HTTP_PUT); }

void YobjCopyObjectRequest::setVersionId(const YdoStringPtr& v) {
  versionId_ = v;
  yobjAddVersionId(*this, v);
}

void YobjCopyObjectRequest::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) {
  auto ctx = std::make_shared<YobjContext>();
  const YdoStringPtr text = YobjNimboUtils::fileMetaInfoToJsonString(ctx, meta);
  if (!ctx->isOk()) {
    LOG(ERROR) << "failed to encode meta info : " << YdoStrUtil::toPrint(ctx->errorMessage);
    return;
  }
  if (!YdoStrUtil::isEmpty(text)) setHeader(*NIMBO_META_YELVO_KEY, text);
}

void YobjCopyObjectRequest::setChecksum(const YdoStringPtr& checksum) {
  if (!YdoStrUtil::isEmpty(checksum)) setHeader(*NIMBO_CHECKSUM_CRC32_KEY, checksum);
}

YobjDeleteMultipleObjectsRequest::YobjDeleteMultipleObjectsRequest() {
  setMethod(HTTP_POST);
  setQueryParas(deleteKey_, empty());
}

YobjDeleteObjectRequest::YobjDeleteObjectRequest() { setMethod(HTTP_DELETE); }

YobjHeadObjectRequest::YobjHeadObjectRequest() { setMethod(HTTP_HEAD); }

YobjNimboGetObjectMetaRequest::YobjNimboGetObjectMetaRequest() {
  setMethod(HTTP_HEAD);
  setQueryParas("objectMeta", empty());
}

YobjGetObjectRequest::YobjGetObjectRequest() { setMethod(HTTP_GET); }

void YobjGetObjectRequest::setRange(int64_t first, int64_t last) {
  hasRange_ = true;
  range_ = {first, last};
  std::string text = "bytes=" + std::to_string(first) + "-";
  if (last != -1) text += std::to_string(last);
  setHeader("Range", YdoStrUtil::moveToPtr(std::move(text)));
}

YobjInitiateMultipartUploadRequest::YobjInitiateMultipartUploadRequest() {
  setMethod(HTTP_POST);
  setQueryParas("uploads", empty());
}

YobjListObjectsRequest::YobjListObjectsRequest() { setMethod(HTTP_GET); }

void YobjListObjectsRequest::setPrefix(const YdoStringPtr& p) {
  prefix_ = p;
  if (!YdoStrUtil::isEmpty(p)) setQueryParas("prefix", p);
}

void YobjListObjectsRequest::setDelimter(const YdoStringPtr& d) {
  delimiter_ = d;
  if (!YdoStrUtil::isEmpty(d)) setQueryParas("delimiter", d);
}

void YobjListObjectsRequest::setMarker(const YdoStringPtr& m) {
  marker_ = m;
  if (!YdoStrUtil::isEmpty(m)) setQueryParas("marker", m);
}

void YobjListObjectsRequest::setMaxKeys(int32_t n) {
  maxKeys_ = n;
  setQueryParas("max-keys", YdoStrUtil::toPtr(n));
}

void YobjListObjectsRequest::setVersions() { setQueryParas("versions", empty()); }

YobjListObjectsVersionsRequest::YobjListObjectsVersionsRequest() { setMethod(HTTP_GET); }

void YobjListObjectsVersionsRequest::setPrefix(const YdoStringPtr& p) {
  prefix_ = p;
  setQueryParas("prefix", p != nullptr ? p : empty());
}

void YobjListObjectsVersionsRequest::setDelimiter(const YdoStringPtr& d) {
  delimiter_ = d;
  if (!YdoStrUtil::isEmpty(d)) setQueryParas("delimiter", d);
}

void YobjListObjectsVersionsRequest::setKeyMarker(const YdoStringPtr& m) {
  keyMarker_ = m;
  if (!YdoStrUtil::isEmpty(m)) setQueryParas("key-marker", m);
}

void YobjListObjectsVersionsRequest::setVersionIdMarker(const YdoStringPtr& m) {
  versionIdMarker_ = m;
  if (!YdoStrUtil::isEmpty(m)) setQueryParas("version-id-marker", m);
}

void YobjListObjectsVersionsRequest::setMaxKeys(int32_t n) {
  maxKeys_ = n;
  setQueryParas("max-keys", YdoStrUtil::toPtr(n));
}

void YobjListObjectsVersionsRequest::setVersions() { setQueryParas("versions", empty()); }

YobjNimboAppendObjectRequest::YobjNimboAppendObjectRequest() {
  setMethod(HTTP_POST);
  setHeader(nimboContentTypeKey, YdoStrUtil::toPtr("text/plain"));
  setQueryParas("append", empty());
}

void YobjNimboAppendObjectRequest::setChecksum(const YdoStringPtr& c) {
  checksum_ = c;
  if (!YdoStrUtil::isEmpty(c)) setHeader(*NIMBO_CHECKSUM_CRC32_KEY, c);
}

void YobjNimboAppendObjectRequest::setStorageClass(const YdoStringPtr& c) {
  storageClass_ = c;
  if (!YdoStrUtil::isEmpty(c)) setHeader(*NIMBO_STORAGE_CLASS_KEY, c);
}

void YobjNimboAppendObjectRequest::prepareRequest() {
  setQueryParas("position", position_ != nullptr ? position_ : empty());
}

YobjNimboBatchCopyRequest::YobjNimboBatchCopyRequest() {
  setMethod(HTTP_POST);
  setQueryParas("copy", empty());
  setHeader(nimboContentTypeKey, YdoStrUtil::toPtr("application/x-www-form-urlencoded"));
  setObjectType(OBJECT_STORE_NIMBO);
}

void YobjNimboBatchCopyRequest::prepareRequest() {
  const YdoStringPtr body =
      YobjNimboUtils::buildBatchCopyObjectsXml(pairs_ != nullptr ? pairs_ : std::make_shared<YobjCopyMap>());
  setHeader(nimboContentMd5Key, YobjNimboUtils::contentMd5(body));
  setBody(body);
}

YobjNimboGetBucketInfoRequest::YobjNimboGetBucketInfoRequest() {
  setMethod(HTTP_GET);
  setQueryParas("bucketInfo", empty());
}

YobjNimboPrefixLinkRequest::YobjNimboPrefixLinkRequest() {
  setMethod(HTTP_PUT);
  setQueryParas("symlink", empty());
  setObjectType(OBJECT_STORE_NIMBO);
}

void YobjNimboPrefixLinkRequest::prepareRequest() {
  setHeader("x-nimbo-symlink-target", YobjNimboUtils::encodeCopySource(srcObject_));
}

YobjPutObjectRequest::YobjPutObjectRequest() { setMethod(HTTP_PUT); }

YobjRestoreObjectRequest::YobjRestoreObjectRequest() {
  setMethod(HTTP_POST);
  setQueryParas("restore", empty());
}

YobjUploadPartCopyRequest::YobjUploadPartCopyRequest() { setMethod(HTTP_PUT); }

void YobjUploadPartCopyRequest::setPartNumber(int32_t n) {
  partNumber_ = n;
  setQueryParas("partNumber", YdoStrUtil::toPtr(n));
}

void YobjUploadPartCopyRequest::setUploadId(const YdoStringPtr& id) {
  uploadId_ = id;
  setQueryParas("uploadId", id != nullptr ? id : empty());
}

YobjUploadPartRequest::YobjUploadPartRequest() { setMethod(HTTP_PUT); }

void YobjUploadPartRequest::setUploadId(const YdoStringPtr& id) {
  uploadId_ = YdoStrUtil::toPtr(id);
  setQueryParas("uploadId", uploadId_);
}

void YobjUploadPartRequest::setPartNum(int32_t n) {
  partNum_ = n;
  setQueryParas("partNumber", YdoStrUtil::toPtr(n));
}
