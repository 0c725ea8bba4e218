#include "objectstore/generic_responses.h"

#include <string>

#include <rapidxml/rapidxml.hpp>

#include "common/logging.h"
#include "common/xml_depth.h"
#include "objectstore/obj_constants.h"
#include "objectstore/objectstore_error_codes.h"

namespace {

constexpr const char* kParseXml = "parseXml";
constexpr const char* kParseVersionsXml = "parseVersionsXml";
// Times of the XML replies (UTC, fractional seconds allowed).
constexpr const char* kXmlTimeFormat = "%Y-%m-%dT%H:%M:%E*SZ";

}  // namespace

YdoStringPtr yobjStripEtagQuotes(const YdoStringPtr& etag) {
  if (etag != nullptr && etag->size() >= 3 && (*etag)[0] == '"') {
    return YdoStrUtil::toPtr(etag->substr(1, etag->size() - 2));
  }
  return YdoStrUtil::toPtr(etag);
}

void YobjCompleteMultipartUploadResponse::parseCompleteBody(std::string& body, bool stripEtag, bool withLocation) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseResultBody(doc, body, kParseXml);
  if (root == nullptr) return;
  bucket_ = YobjUtils::getXmlNodeValue(root, "Bucket");
  object_ = YobjUtils::getXmlNodeValue(root, "Key");
  etag_ = YobjUtils::getXmlNodeValue(root, "ETag");
  if (stripEtag) etag_ = yobjStripEtagQuotes(etag_);
  if (withLocation) location_ = YobjUtils::getXmlNodeValue(root, "Location");
}

void YobjCopyObjectResponse::parseErrorBody(std::string& body) {
  rapidxml::xml_document<char> doc;
  if (ycomXmlTooDeep(body)) return;
  try {
    doc.parse<0>(body.data());
  } catch (const rapidxml::parse_error&) {
    return;
  }
  failOnErrorDocument(doc.first_node());
}

void YobjDeleteMultipleObjectsResponse::parseXml(std::string& body) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, kParseXml);
  if (root == nullptr) return;
  YobjUtils::getDeleteResult(root, deleteResults_);
  YobjUtils::getDeleteErrors(root, deleteErrors_);
}

void YobjGetObjectResponse::acceptBody(const std::shared_ptr<yrpc::IOBuf>& body, const char* vendor) {
  const std::shared_ptr<yrpc::IOBuf> data = body != nullptr ? body : std::make_shared<yrpc::IOBuf>();
  const auto n = static_cast<int64_t>(data->size());
  if (size_ < 1 || size_ == n) {
    objectData_ = data;
    size_ = n;
    getStatus()->setLength(n);
    return;
  }
  std::string msg = std::string(vendor) + " response length " + std::to_string(n) +
                    " does not equal to request length " + std::to_string(size_);
  LOG(WARNING) << msg;
  setStatus(YobjErrorCode::kInvalidArgument, YdoStrUtil::moveToPtr(std::move(msg)));
}

bool YobjHeadObjectResponse::isArchive() { return YdoStrUtil::equals(storageClass_, STORAGE_CLASS_ARCHIVE); }

bool YobjHeadObjectResponse::isColdArchive() {
  return YdoStrUtil::equals(storageClass_, STORAGE_CLASS_COLD_ARCHIVE);
}

void YobjHeadObjectResponse::readRestoreState(YcomHttpHeaderMap& headers, const std::string& name) {
  const YdoStringPtr value = YobjNimboUtils::getHeaderStr(headers, name, nullptr);
  if (value == nullptr) {
    restoreState_ = YDO_RESTORE_STATUS_UNKNOWN;
  } else if (value->find("true") != std::string::npos) {
    restoreState_ = YDO_RESTORE_STATUS_RESTORING;
  } else if (value->find("false") != std::string::npos) {
    restoreState_ = YDO_RESTORE_STATUS_COMPLETED;
  }
}

void YobjInitiateMultipartUploadResponse::parseXml(std::string& body) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, kParseXml);
  if (root == nullptr) return;
  bucket_ = YobjUtils::getXmlNodeValue(root, "Bucket");
  object_ = YobjUtils::getXmlNodeValue(root, "Key");
  uploadId_ = YobjUtils::getXmlNodeValue(root, "UploadId");
}

void YobjListObjectsResponse::parseXml(std::string& body) { parseListing(body, kParseXml, false); }

void YobjListObjectsResponse::parseVersionsXml(std::string& body) { parseListing(body, kParseVersionsXml, true); }

void YobjListObjectsResponse::parseListing(std::string& body, const char* what, bool versions) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, what);
  if (root == nullptr) return;
  bucket_ = YobjUtils::getXmlNodeValue(root, "Name");
  prefix_ = YobjUtils::getXmlNodeValue(root, "Prefix");
  marker_ = YobjUtils::getXmlNodeValue(root, "Marker");
  maxKeys_ = 0;
  if (!YdoStrUtil::stoll(YobjUtils::getXmlNodeValue(root, "MaxKeys"), maxKeys_)) {
    LOG(INFO) << what << " cannot parse maxKeys";
    maxKeys_ = 0;
  }
  delimiter_ = YobjUtils::getXmlNodeValue(root, "Delimiter");
  encodingType_ = YobjUtils::getXmlNodeValue(root, "EncodingType");
  truncated_ = YobjUtils::getTruncatedFromXml(root);
  nextMarker_ = YobjUtils::getXmlNodeValue(root, "NextMarker");
  if (versions) {
    YobjUtils::getObjectListWithVersion(root, objectList_);
    YobjUtils::getObjectListWithDeleteMarker(root, objectList_);
  } else {
    YobjUtils::getObjectList(root, objectList_);
  }
  YobjUtils::getCommonPrefix(root, commonPrefix_);
}

void YobjListObjectsResponse::clear() {
  objectList_->clear();
  commonPrefix_->clear();
  nextMarker_ = YdoStrUtil::toPtr();
}

void YobjListObjectsVersionsResponse::parseXml(std::string& body) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, kParseXml);
  if (root == nullptr) return;
  truncated_ = YobjUtils::getTruncatedFromXml(root);
  nextVersionIdMarker_ = YobjUtils::getXmlNodeValue(root, "NextVersionIdMarker");
  nextKeyMarker_ = YobjUtils::getXmlNodeValue(root, "NextKeyMarker");
  YobjUtils::getObjectListWithVersion(root, objectList_);
  YobjUtils::getObjectListWithDeleteMarker(root, objectList_);
  YobjUtils::getCommonPrefix(root, commonPrefix_);
}

void YobjListObjectsVersionsResponse::clear() {
  objectList_->clear();
  commonPrefix_->clear();
  nextKeyMarker_ = YdoStrUtil::toPtr();
  nextVersionIdMarker_ = YdoStrUtil::toPtr();
}

void YobjNimboAppendObjectResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjNimboUtils::getHeaderInt64(headers, "Content-Length");
  etag_ = YobjNimboUtils::getHeaderStr(headers, "ETag", YdoStrUtil::toPtr());
  nextPosition_ = YobjNimboUtils::getHeaderStr(headers, "x-nimbo-next-append-position", YdoStrUtil::toPtr("0"));
  checksumCrc64_ = YobjNimboUtils::getHeaderStr(headers, "x-nimbo-hash-crc64ecma", YdoStrUtil::toPtr());
}

void YobjNimboBatchCopyResponse::parseXml(std::string& body) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, kParseXml);
  if (root == nullptr) return;
  YobjUtils::getBatchCopySuccessList(root, copied_);
  YobjUtils::getBatchCopyFailedList(root, failed_);
}

void YobjNimboGetBucketInfoResponse::parseXml(std::string& body) {
  rapidxml::xml_document<char> doc;
  if (parseReplyBody(doc, body, kParseXml) == nullptr) return;
  rapidxml::xml_node<char>* info = doc.first_node("BucketInfo");
  rapidxml::xml_node<char>* bucket = info != nullptr ? info->first_node("Bucket") : nullptr;
  if (bucket == nullptr) return;
  const YdoStringPtr created = YobjNimboUtils::getXmlNodeValue(bucket, "CreationDate");
  if (!created->empty()) createTime_ = YobjNimboUtils::convertGMTtoTimeStamp(*created, kXmlTimeFormat) * 1000;
  versioning_ = YobjNimboUtils::getXmlNodeValue(bucket, "Versioning");
  exEndpoint_ = YobjNimboUtils::getXmlNodeValue(bucket, "ExtranetEndpoint");
  inEndpoint_ = YobjNimboUtils::getXmlNodeValue(bucket, "IntranetEndpoint");
  lkvService_ = YobjNimboUtils::getXmlNodeValue(bucket, "LkvService");
  location_ = YobjNimboUtils::getXmlNodeValue(bucket, "Location");
  storageClass_ = YobjNimboUtils::getXmlNodeValue(bucket, "StorageClass");
  sseAlgorithm_ = YobjNimboUtils::getXmlNodeValue(bucket->first_node("ServerSideEncryptionRule"), "SSEAlgorithm");
}

void YobjNimboGetObjectMetaResponse::parseXml(YcomHttpHeaderMap& headers) {
  size_ = YobjNimboUtils::getHeaderInt64(headers, "Content-Length");
  etag_ = YobjNimboUtils::getHeaderStr(headers, "ETag", YdoStrUtil::toPtr());
  versionId_ = YobjNimboUtils::getHeaderStr(headers, "x-nimbo-version-id", YdoStrUtil::toPtr());
  modifyTime_ = YobjNimboUtils::getHeaderTimeStamp(headers, "Last-Modified");
  storageClass_ = YobjNimboUtils::getHeaderStr(headers, *NIMBO_STORAGE_CLASS_KEY, STORAGE_CLASS_STANDARD);
}

void YobjNimboGetObjectTaggingResponse::parseXml(std::string& body) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, kParseXml);
  if (root == nullptr) return;
  YobjUtils::getObjectTaggingList(root, tags_);
}

void YobjUploadPartCopyResponse::parsePartCopyBody(std::string& body, bool stripEtag) {
  rapidxml::xml_document<char> doc;
  rapidxml::xml_node<char>* root = parseResultBody(doc, body, kParseXml);
  if (root == nullptr) return;
  const YdoStringPtr modified = YobjUtils::getXmlNodeValue(root, "LastModified");
  if (!modified->empty()) lastModifyTime_ = YobjUtils::convertGMTtoTimeStamp(*modified, kXmlTimeFormat) * 1000;
  etag_ = YobjUtils::getXmlNodeValue(root, "ETag");
  if (stripEtag) etag_ = yobjStripEtagQuotes(etag_);
}

void YobjUploadPartResponse::parseXml(YcomHttpHeaderMap& headers) {
  etag_ = YobjUtils::getHeaderStr(headers, "ETag", YdoStrUtil::toPtr());
}
