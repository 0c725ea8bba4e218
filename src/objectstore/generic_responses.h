// The generic tier of the object-store responses: one class per operation,
// holding what the reply of that operation tells. The store variants
// (vendor_responses.h) read the vendor's headers and elements into these
// fields; ten operations read their reply here.
//
// Use: the call creates the response, the object HTTP client hands it the
// exchange (setYelvoHttpResponse); after a successful exchange the call
// runs the parse operations (header map, then body text) and reads the
// fields. A body that must be read but is not a document sets the status to
// kReplyNotParsed. Header names match exactly, else ignoring case. Getters
// hand out the held pointers (lists and strings are shared, never copied);
// destruction only drops the response's own references.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file_status.h"
#include "common/object_results.h"
#include "common/str_util.h"
#include "objectstore/http_messages.h"
#include "objectstore/obj_utils.h"

class YobjAbortMultipartUploadResponse : public YobjAbstractHttpResponse {
 public:
  // The abort reply has no fields.
  void parseXml(const std::map<std::string, std::string>&) {}
};

class YobjCompleteMultipartUploadResponse : public YobjAbstractHttpResponse {
 public:
  ~YobjCompleteMultipartUploadResponse() override = default;
  virtual void parseXml(YcomHttpHeaderMap&) {}
  virtual void parseXml(std::string&) {}

  const YdoStringPtr& getLocation() const { return location_; }
  const YdoStringPtr& getBucket() const { return bucket_; }
  const YdoStringPtr& getObject() const { return object_; }
  const YdoStringPtr& getEtag() const { return etag_; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }

 protected:
  // Bucket, Key and ETag (quotes stripped when stripEtag), and Location when
  // withLocation. An <Error> document fails the status with its Code and
  // Message.
  void parseCompleteBody(std::string& body, bool stripEtag, bool withLocation);

  YdoStringPtr location_ = YdoStrUtil::toPtr();
  YdoStringPtr bucket_ = YdoStrUtil::toPtr();
  YdoStringPtr object_ = YdoStrUtil::toPtr();
  YdoStringPtr etag_ = YdoStrUtil::toPtr();
  YdoStringPtr versionId_ = YdoStrUtil::toPtr();
  YdoStringPtr checksumCrc64_ = YdoStrUtil::toPtr();
};

class YobjCopyObjectResponse : public YobjAbstractHttpResponse {
 public:
  virtual void parseXml(YcomHttpHeaderMap&) {}
  // S3-compatible stores may answer a copy with 200 and an <Error>
  // document: that fails the status with its Code and Message. Any other
  // body (also none) changes nothing.
  void parseErrorBody(std::string& body);

  int64_t getSize() const { return size_; }
  const YdoStringPtr& getEtag() const { return etag_; }
  const YdoStringPtr& getChecksumCrc32() const { return checksumCrc32_; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }
  int64_t getLastModified() const { return lastModified_; }
  const YdoStringPtr& getVersionId() const { return versionId_; }

 protected:
  int64_t size_ = 0;
  YdoStringPtr etag_;
  YdoStringPtr checksumCrc32_;
  YdoStringPtr checksumCrc64_;
  int64_t lastModified_ = 0;
  YdoStringPtr versionId_;
};

class YobjDeleteMultipleObjectsResponse : public YobjAbstractHttpResponse {
 public:
  // Appends one result per "Deleted" element of the root and one error per
  // "Error" element (keys the store failed to delete; a quiet reply lists
  // only these). Never clears.
  virtual void parseXml(std::string& body);
  const YobjDeleteResultListPtr& getDeleteResults() const { return deleteResults_; }
  const std::vector<YobjDeleteError>& getDeleteErrors() const { return deleteErrors_; }

 private:
  YobjDeleteResultListPtr deleteResults_ = std::make_shared<YobjDeleteResultList>();
  std::vector<YobjDeleteError> deleteErrors_;
};

class YobjDeleteObjectResponse : public YobjAbstractHttpResponse {
 public:
  virtual void parseXml(YcomHttpHeaderMap&) {}
  bool getDeleteMarker() const { return deleteMarker_; }
  const YdoStringPtr& getVersionId() const { return versionId_; }

 protected:
  bool deleteMarker_ = false;
  YdoStringPtr versionId_;
};

class YobjGetObjectResponse : public YobjAbstractHttpResponse {
 public:
  ~YobjGetObjectResponse() override = default;
  virtual void parseXml(YcomHttpHeaderMap&) {}
  virtual void parseBody(const std::shared_ptr<yrpc::IOBuf>&) {}

  const YdoStringPtr& getEtag() const { return etag_; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }
  int64_t getSize() const { return size_; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  const std::shared_ptr<yrpc::IOBuf>& getObjectData() const { return objectData_; }

 protected:
  // Keeps body (no copy) when the size read from "Content-Length" is below
  // 1 or equals its length; otherwise code 1001 "<vendor> response length n
  // does not equal to request length size" and no data.
  void acceptBody(const std::shared_ptr<yrpc::IOBuf>& body, const char* vendor);

  YdoStringPtr etag_;
  YdoStringPtr checksumCrc64_;
  int64_t size_ = 0;
  YdoStringPtr versionId_;
  std::shared_ptr<yrpc::IOBuf> objectData_;
};

class YobjHeadObjectResponse : public YobjAbstractHttpResponse {
 public:
  // Restore state 2, 1, not 0; storage class exactly "Archive",
  // "ColdArchive" (an absent class is neither).
  virtual bool isRestoreCompleted() { return restoreState_ == YDO_RESTORE_STATUS_COMPLETED; }
  virtual bool isRestoring() { return restoreState_ == YDO_RESTORE_STATUS_RESTORING; }
  virtual bool isRestoreStarted() { return restoreState_ != YDO_RESTORE_STATUS_UNKNOWN; }
  virtual bool isArchive();
  virtual bool isColdArchive();
  virtual void parseXml(YcomHttpHeaderMap&) {}

  int64_t getLastModifyTime() const { return lastModifyTime_; }
  void setLastModifyTime(int64_t v) { lastModifyTime_ = v; }
  int64_t getSize() const { return size_; }
  void setSize(int64_t v) { size_ = v; }
  int32_t getRestoreState() const { return restoreState_; }
  void setRestoreState(int32_t v) { restoreState_ = v; }
  const YdoStringPtr& getEtag() const { return etag_; }
  void setEtag(const YdoStringPtr& v) { etag_ = v; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  void setStorageClass(const YdoStringPtr& v) { storageClass_ = v; }
  const YdoStringPtr& getChecksumCrc32() const { return checksumCrc32_; }
  void setChecksumCrc32(const YdoStringPtr& v) { checksumCrc32_ = v; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }
  void setChecksumCrc64(const YdoStringPtr& v) { checksumCrc64_ = v; }
  const YdoStringPtr& getNextPosition() const { return nextPosition_; }
  void setNextPosition(const YdoStringPtr& v) { nextPosition_ = v; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  void setVersionId(const YdoStringPtr& v) { versionId_ = v; }
  const YdoStringPtr& getExpires() const { return expires_; }
  void setExpires(const YdoStringPtr& v) { expires_ = v; }
  int32_t getObjectType() const { return objectType_; }
  const std::shared_ptr<YdoFileMetaInfo>& getMetaInfo() const { return metaInfo_; }
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& v) { metaInfo_ = v; }

 protected:
  // From a restore header: absent 0; containing "true" 1 (running); else
  // containing "false" 2 (done); else unchanged.
  void readRestoreState(YcomHttpHeaderMap& headers, const std::string& name);

  int64_t lastModifyTime_ = 0;
  int64_t size_ = 0;
  int32_t restoreState_ = YDO_RESTORE_STATUS_UNKNOWN;
  YdoStringPtr etag_;
  YdoStringPtr storageClass_;
  YdoStringPtr checksumCrc32_;
  YdoStringPtr checksumCrc64_;
  YdoStringPtr nextPosition_;
  YdoStringPtr versionId_;
  YdoStringPtr expires_;
  int32_t objectType_ = 0;
  std::shared_ptr<YdoFileMetaInfo> metaInfo_;
};

class YobjInitiateMultipartUploadResponse : public YobjAbstractHttpResponse {
 public:
  // "Bucket", "Key", "UploadId" of the root.
  void parseXml(std::string& body);
  const YdoStringPtr& getBucket() const { return bucket_; }
  const YdoStringPtr& getObject() const { return object_; }
  const YdoStringPtr& getUploadId() const { return uploadId_; }

 private:
  YdoStringPtr bucket_ = YdoStrUtil::toPtr();
  YdoStringPtr object_ = YdoStrUtil::toPtr();
  YdoStringPtr uploadId_ = YdoStrUtil::toPtr();
};

class YobjListObjectsResponse : public YobjAbstractHttpResponse {
 public:
  // One page of a listing: the echoed parameters, truncation, next marker;
  // entries and common prefixes are appended to the lists.
  void parseXml(std::string& body);
  // The same for a version listing: versions, then delete markers.
  void parseVersionsXml(std::string& body);
  // Empties both lists and makes the next marker a new empty string.
  void clear();

  const YobjSummaryListPtr& getObjectList() const { return objectList_; }
  const YdoStringListPtr& getCommonPrefix() const { return commonPrefix_; }
  const YdoStringPtr& getBucket() const { return bucket_; }
  const YdoStringPtr& getNextMarker() const { return nextMarker_; }
  void setNextMarker(const YdoStringPtr& v) { nextMarker_ = v; }
  const YdoStringPtr& getPrefix() const { return prefix_; }
  const YdoStringPtr& getMarker() const { return marker_; }
  int64_t getMaxKeys() const { return maxKeys_; }
  const YdoStringPtr& getDelimiter() const { return delimiter_; }
  const YdoStringPtr& getEncodingType() const { return encodingType_; }
  bool isTruncated() const { return truncated_; }
  // Entries plus common prefixes.
  size_t getSize() const { return objectList_->size() + commonPrefix_->size(); }

 private:
  void parseListing(std::string& body, const char* what, bool versions);

  YobjSummaryListPtr objectList_ = std::make_shared<YobjSummaryList>();
  YdoStringListPtr commonPrefix_ = std::make_shared<YdoStringList>();
  YdoStringPtr bucket_;
  YdoStringPtr nextMarker_;
  YdoStringPtr prefix_;
  YdoStringPtr marker_;
  int64_t maxKeys_ = 0;
  YdoStringPtr delimiter_;
  YdoStringPtr encodingType_;
  bool truncated_ = false;
};

class YobjListObjectsVersionsResponse : public YobjAbstractHttpResponse {
 public:
  // Truncation, both next markers, then versions, delete markers and common
  // prefixes appended.
  void parseXml(std::string& body);
  // Empties both lists and makes both next markers new empty strings.
  void clear();

  const YobjSummaryListPtr& getObjectList() const { return objectList_; }
  const YdoStringListPtr& getCommonPrefix() const { return commonPrefix_; }
  const YdoStringPtr& getNextKeyMarker() const { return nextKeyMarker_; }
  const YdoStringPtr& getNextVersionIdMarker() const { return nextVersionIdMarker_; }
  bool getIsTruncated() const { return truncated_; }
  size_t getSize() const { return objectList_->size() + commonPrefix_->size(); }

 private:
  YobjSummaryListPtr objectList_ = std::make_shared<YobjSummaryList>();
  YdoStringListPtr commonPrefix_ = std::make_shared<YdoStringList>();
  YdoStringPtr nextKeyMarker_;
  YdoStringPtr nextVersionIdMarker_;
  bool truncated_ = false;
};

class YobjNimboAppendObjectResponse : public YobjAbstractHttpResponse {
 public:
  // Size, ETag, next position (default "0") and CRC-64 from the headers.
  void parseXml(YcomHttpHeaderMap& headers);
  const YdoStringPtr& getEtag() const { return etag_; }
  int64_t getSize() const { return size_; }
  const YdoStringPtr& getNextPosition() const { return nextPosition_; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }

 private:
  YdoStringPtr etag_;
  int64_t size_ = 0;
  YdoStringPtr nextPosition_;
  YdoStringPtr checksumCrc64_;
};

class YobjNimboBatchCopyResponse : public YobjAbstractHttpResponse {
 public:
  ~YobjNimboBatchCopyResponse() override = default;
  // Appends the copied, then the failed objects.
  void parseXml(std::string& body);
  const std::vector<YdoObjectBatchCopySummary>& getCopySuccessResult() const { return copied_; }
  const std::vector<YdoObjectBatchCopySummary>& getCopyFailedResult() const { return failed_; }

 private:
  std::vector<YdoObjectBatchCopySummary> copied_;
  std::vector<YdoObjectBatchCopySummary> failed_;
};

class YobjNimboGetBucketInfoResponse : public YobjAbstractHttpResponse {
 public:
  // BucketInfo/Bucket: CreationDate (milliseconds), Versioning, endpoints,
  // LkvService, Location, StorageClass and the SSE algorithm. Another root
  // leaves every field as it is.
  void parseXml(std::string& body);
  int64_t getCreateTime() const { return createTime_; }
  const YdoStringPtr& getVersioning() const { return versioning_; }
  const YdoStringPtr& getLkvService() const { return lkvService_; }
  const YdoStringPtr& getExEndpoint() const { return exEndpoint_; }
  const YdoStringPtr& getInEndpoint() const { return inEndpoint_; }
  const YdoStringPtr& getLocation() const { return location_; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  const YdoStringPtr& getSSEAlgorithm() const { return sseAlgorithm_; }

 private:
  int64_t createTime_ = -1;
  YdoStringPtr versioning_ = YdoStrUtil::toPtr();
  YdoStringPtr lkvService_ = YdoStrUtil::toPtr();
  YdoStringPtr exEndpoint_ = YdoStrUtil::toPtr();
  YdoStringPtr inEndpoint_ = YdoStrUtil::toPtr();
  YdoStringPtr location_ = YdoStrUtil::toPtr();
  YdoStringPtr storageClass_ = YdoStrUtil::toPtr();
  YdoStringPtr sseAlgorithm_ = YdoStrUtil::toPtr();
};

class YobjNimboGetObjectMetaResponse : public YobjAbstractHttpResponse {
 public:
  // Size, ETag, version id, modify time and storage class (default
  // "Standard") from the headers.
  void parseXml(YcomHttpHeaderMap& headers);
  const YdoStringPtr& getEtag() const { return etag_; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  int64_t getModifyTime() const { return modifyTime_; }
  int64_t getSize() const { return size_; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }

 private:
  YdoStringPtr etag_;
  YdoStringPtr versionId_;
  int64_t modifyTime_ = 0;
  int64_t size_ = 0;
  YdoStringPtr storageClass_;
};

class YobjNimboGetObjectTaggingResponse : public YobjAbstractHttpResponse {
 public:
  // The TagSet of the root.
  void parseXml(std::string& body);
  const YobjCopyMapPtr& getTagPair() const { return tags_; }
  void setTagPair(const YobjCopyMapPtr& tags) { tags_ = tags; }

 private:
  YobjCopyMapPtr tags_ = std::make_shared<YobjCopyMap>();
};

class YobjNimboPrefixLinkResponse : public YobjAbstractHttpResponse {
 public:
  void parseXml(YcomHttpHeaderMap&) {}
};

class YobjPutObjectResponse : public YobjAbstractHttpResponse {
 public:
  ~YobjPutObjectResponse() override = default;
  virtual void parseXml(YcomHttpHeaderMap&) {}
  const YdoStringPtr& getEtag() const { return etag_; }
  void setEtag(const YdoStringPtr& v) { etag_ = v; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  void setVersionId(const YdoStringPtr& v) { versionId_ = v; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }
  void setChecksumCrc64(const YdoStringPtr& v) { checksumCrc64_ = v; }

 protected:
  YdoStringPtr etag_;
  YdoStringPtr versionId_;
  YdoStringPtr checksumCrc64_;
};

class YobjRestoreObjectResponse : public YobjAbstractHttpResponse {
 public:
  void parseXml(YcomHttpHeaderMap&) {}
};

class YobjUploadPartCopyResponse : public YobjAbstractHttpResponse {
 public:
  virtual void parseXml(std::string&) {}
  const YdoStringPtr& getEtag() const { return etag_; }
  int64_t getLastModifyTime() const { return lastModifyTime_; }

 protected:
  // LastModified (milliseconds, when not empty) and ETag (quotes stripped
  // when stripEtag). An <Error> document fails the status with its Code and
  // Message.
  void parsePartCopyBody(std::string& body, bool stripEtag);

  YdoStringPtr etag_ = YdoStrUtil::toPtr();
  int64_t lastModifyTime_ = 0;
};

class YobjUploadPartResponse : public YobjAbstractHttpResponse {
 public:
  // "ETag" (default empty); the CRC-64 is not touched.
  virtual void parseXml(YcomHttpHeaderMap& headers);
  const YdoStringPtr& getEtag() const { return etag_; }
  const YdoStringPtr& getChecksumCrc64() const { return checksumCrc64_; }

 protected:
  YdoStringPtr etag_ = YdoStrUtil::toPtr();
  YdoStringPtr checksumCrc64_ = YdoStrUtil::toPtr();
};

// The ETag rule of the replies: a text of at least 3 characters that begins
// with a double quote loses its first and last character; a new string.
YdoStringPtr yobjStripEtagQuotes(const YdoStringPtr& etag);
