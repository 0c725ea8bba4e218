/*
 * Puts the Nimbo form of object-store requests together: headers, query parameters and bodies.
 * Many setters write their header at once, some also handing the value to the generic base class.
 * What depends on several fields, such as a copy source or an XML body, is built in
 * prepareRequest, which therefore has to run after the setters and again after a later change.
 */
#include "objectstore/nimbo_requests.h"

#include "common/logging.h"
#include "objectstore/obj_constants.h"
#include "objectstore/obj_status.h"
#include "objectstore/obj_utils.h"

namespace {

// Header NIMBO_META_YELVO_KEY of request from meta, when it encodes to a
// non-empty value.
void setMetaHeader(YobjAbstractHttpRequest& request, const std::shared_ptr<YdoFileMetaInfo>& meta) {
  // The context is local, so an encoding failure ends here: the header is left unset and the
  // caller gets no signal.
  auto ctx = std::make_shared<YobjContext>();
  const YdoStringPtr text = YobjNimboUtils::fileMetaInfoToJsonString(ctx, meta);
  if (ctx->isOk() && !YdoStrUtil::isEmpty(text)) request.setHeader(*NIMBO_META_YELVO_KEY, text);
}

// Lets a setter send a header with an empty value where the caller passed null.
YdoStringPtr orEmpty(const YdoStringPtr& v) { return v != nullptr ? v : YdoStrUtil::toPtr(); }

}  // namespace

void YobjNimboCopyObjectRequest::setStorageClass(const YdoStringPtr& c) {
  // An empty class is ignored, so it cannot clear a header set earlier.
  if (!YdoStrUtil::isEmpty(c)) setHeader(*NIMBO_STORAGE_CLASS_KEY, c);
}

void YobjNimboCopyObjectRequest::prepareRequest() {
  // Bucket "b" and encoded key "k" give "/b/k"; only the key goes through encodeCopySource.
  setHeader(copySourceKey_, YdoStrUtil::toPtr("/" + YdoStrUtil::toStrAllowingEmtpy(getSrcBucket()) + "/" +
                                              *YobjNimboUtils::encodeCopySource(getSrcObject())));
  // The header is only ever added: preparing again with the flag turned off does not remove it.
  if (isForbidOverwrite()) setHeader(forbidOverwriteKey_, YdoStrUtil::toPtr("true"));
}

YobjNimboDeleteMultipleObjectsRequest::YobjNimboDeleteMultipleObjectsRequest() {
  setObjectType(OBJECT_STORE_NIMBO);
  setHeader(contentTypeKey_, contentType_);
}

void YobjNimboDeleteMultipleObjectsRequest::prepareRequest() {
  const YdoStringPtr body = YobjUtils::buildDeleteMultipleObjectsXml(getDeleteObjects(), isDeleteVersions(),
                                                                     YdoStrUtil::toPtr(isQuiet() ? "true" : "false"));
  // The digest must cover exactly the bytes sent, so both calls use the same body string.
  setHeader(contentMd5Key_, YobjNimboUtils::contentMd5(body));
  setBody(body);
}

void YobjNimboInitiateMultipartUploadRequest::setChecksum(const YdoStringPtr& c) {
  setHeader(*NIMBO_CHECKSUM_CRC32_KEY, orEmpty(c));
}

void YobjNimboInitiateMultipartUploadRequest::setStorageClass(const YdoStringPtr& c) {
  YobjInitiateMultipartUploadRequest::setStorageClass(c);
  setHeader(*NIMBO_STORAGE_CLASS_KEY, orEmpty(c));
}

void YobjNimboInitiateMultipartUploadRequest::setEncodingType(const YdoStringPtr& e) {
  setHeader(*NIMBO_ENCODING_TYPE, orEmpty(e));
}

void YobjNimboInitiateMultipartUploadRequest::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) {
  setMetaHeader(*this, meta);
}

YobjNimboPutObjectRequest::YobjNimboPutObjectRequest() {
  setHeader(nimboContentTypeKey, contentType_);
  setHeader(expectKey_, YdoStrUtil::toPtr());
  setObjectType(OBJECT_STORE_NIMBO);
}

void YobjNimboPutObjectRequest::setChecksum(const YdoStringPtr& c) {
  YobjPutObjectRequest::setChecksum(c);
  // The base class receives an empty checksum too, but the header then keeps its earlier value, if
  // any.
  if (!YdoStrUtil::isEmpty(c)) setHeader(*NIMBO_CHECKSUM_CRC32_KEY, c);
}

void YobjNimboPutObjectRequest::setStorageClass(const YdoStringPtr& c) {
  YobjPutObjectRequest::setStorageClass(c);
  if (!YdoStrUtil::isEmpty(c)) setHeader(*NIMBO_STORAGE_CLASS_KEY, c);
}

void YobjNimboPutObjectRequest::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) { setMetaHeader(*this, meta); }

void YobjNimboRestoreObjectRequest::prepareRequest() { setBody(YobjNimboUtils::buildRestoreObjectXml(getDays())); }

void YobjNimboUploadPartCopyRequest::setRange(int64_t first, int64_t end) {
  YobjUploadPartCopyRequest::setRange(first, end);
  // end is exclusive while an HTTP byte range includes its last byte, hence the minus one: first 0
  // and end 100 give "bytes=0-99". The range must hold at least one byte, as equal bounds would
  // give a last position below the first.
  setHeader("x-nimbo-copy-source-range",
            YdoStrUtil::toPtr("bytes=" + std::to_string(first) + "-" + std::to_string(end - 1)));
}

void YobjNimboUploadPartCopyRequest::setMatch(const YdoStringPtr& v) {
  setHeader("x-nimbo-copy-source-if-match", orEmpty(v));
}

void YobjNimboUploadPartCopyRequest::setNoneMatch(const YdoStringPtr& v) {
  setHeader("x-nimbo-copy-source-if-none-match", orEmpty(v));
}

void YobjNimboUploadPartCopyRequest::setUnmodifiedSince(const YdoStringPtr& v) {
  setHeader("x-nimbo-copy-source-if-unmodified-since", orEmpty(v));
}

void YobjNimboUploadPartCopyRequest::setModifiedSince(const YdoStringPtr& v) {
  setHeader("x-nimbo-copy-source-if-modified-since", orEmpty(v));
}

void YobjNimboUploadPartCopyRequest::prepareRequest() {
  std::string source =
      "/" + YdoStrUtil::toStrAllowingEmtpy(getSrcBucket()) + "/" + *YobjNimboUtils::encodeCopySource(getSrcObject());
  // Appended after the key is encoded, so the question mark stays a separator:
  // "/b/k?versionId=v1". The version id itself is added as it is.
  if (!YdoStrUtil::isEmpty(getVersionId())) source += "?versionId=" + *getVersionId();
  setHeader("x-nimbo-copy-source", YdoStrUtil::moveToPtr(std::move(source)));
}

void YobjNimboUploadPartRequest::setEncodingType(const YdoStringPtr& e) {
  YobjUploadPartRequest::setEncodingType(e);
  setHeader(*NIMBO_ENCODING_TYPE, orEmpty(e));
}

YobjNimboGetObjectTaggingRequest::YobjNimboGetObjectTaggingRequest() {
  setMethod(HTTP_GET);
  setQueryParas(taggingKey, YdoStrUtil::toPtr());
}

YobjNimboPutObjectTaggingRequest::YobjNimboPutObjectTaggingRequest() {
  setMethod(HTTP_PUT);
  setQueryParas(taggingKey, YdoStrUtil::toPtr());
}

// Adds the URL-encoded pairs to those already held and returns how many were dropped because
// urlEncode refused the key or value. Pairs with an empty key or value are passed over without
// being counted, and a null map gives 0. Repeated calls accumulate.
int32_t YobjNimboPutObjectTaggingRequest::setTagPair(const YobjCopyMapPtr& tags) {
  if (tags == nullptr) return 0;
  int32_t skipped = 0;
  // Percent-encoding can turn one byte into three characters, and one more is needed for the
  // closing zero: 2 bytes may take 7. Both buffers are reused for each pair.
  char key[3 * kMaxTagBytes + 1];
  char value[3 * kMaxTagBytes + 1];
  for (const auto& [k, v] : *tags) {
    if (YdoStrUtil::isEmpty(k) || YdoStrUtil::isEmpty(v)) continue;
    if (YobjNimboUtils::urlEncode(key, k->c_str(), kMaxTagBytes) != 0) {
      LOG(WARNING) << "query params args too big, value: " << YdoStrUtil::toPrint(k);
      ++skipped;
      continue;
    }
    // A refused value drops the whole pair, although its key was already encoded.
    if (YobjNimboUtils::urlEncode(value, v->c_str(), kMaxTagBytes) != 0) {
      LOG(WARNING) << "query params args too big, value: " << YdoStrUtil::toPrint(v);
      ++skipped;
      continue;
    }
    // emplace does not overwrite: an entry already held under an equal key stays.
    tags_->emplace(YdoStrUtil::toPtr(key), YdoStrUtil::toPtr(value));
  }
  return skipped;
}

// The body is built from the encoded pairs, so setTagPair has to come first.
void YobjNimboPutObjectTaggingRequest::prepareRequest() { setBody(YobjUtils::buildPutObjectTaggingXml(tags_)); }
