// The generic tier of the object-store requests: one class per operation,
// fixing the HTTP method and the operation's query parameters and headers;
// the store variants derive from them and add the store's headers and
// bodies. Five Nimbo-only operations (append, batch copy, bucket
// information, object metadata, prefix link) are complete here.
//
// Use: construct, set parameters (a setter that adds a query parameter or
// header does so at once), call prepareRequest once, hand the request to
// the object HTTP client. Requests keep the texts and lists they are given
// (shared, not copied) unless a setter says otherwise, and never change a
// caller's list.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "common/file_status.h"
#include "common/object_results.h"
#include "common/str_util.h"
#include "objectstore/nimbo_utils.h"
#include "objectstore/object_request.h"

using YobjRange = std::pair<int64_t, int64_t>;

class YobjAbortMultipartUploadRequest : public YobjAbstractHttpRequest {
 public:
  YobjAbortMultipartUploadRequest();
  // Stores a copy (null: empty).
  void setUploadId(const YdoStringPtr& id) { uploadId_ = YdoStrUtil::toPtr(id); }
  const YdoStringPtr& getUploadId() const { return uploadId_; }
  // Query "uploadId" (also when empty).
  void prepareRequest();

 private:
  YdoStringPtr uploadId_ = YdoStrUtil::toPtr();
};

class YobjCompleteMultipartUploadRequest : public YobjAbstractHttpRequest {
 public:
  YobjCompleteMultipartUploadRequest();
  void setUploadId(const YdoStringPtr& id) { uploadId_ = id; }
  const YdoStringPtr& getUploadId() const { return uploadId_; }
  void setParts(const YobjPartListPtr& parts) { parts_ = parts; }
  // Query "uploadId" and the CompleteMultipartUpload body of the parts, in
  // list order.
  void prepareRequest();

 private:
  YdoStringPtr uploadId_ = YdoStrUtil::toPtr();
  YobjPartListPtr parts_;
};

class YobjCopyObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjCopyObjectRequest();
  void setSrcBucket(const YdoStringPtr& b) { srcBucket_ = b; }
  const YdoStringPtr& getSrcBucket() const { return srcBucket_; }
  void setSrcObject(const YdoStringPtr& k) { srcObject_ = k; }
  const YdoStringPtr& getSrcObject() const { return srcObject_; }
  void setDstBucket(const YdoStringPtr& b) { setBucket(b); }
  const YdoStringPtr& getDstBucket() const { return getBucket(); }
  void setDstObject(const YdoStringPtr& k) { setObject(k); }
  const YdoStringPtr& getDstObject() const { return getObject(); }
  virtual void setStorageClass(const YdoStringPtr& c) { storageClass_ = c; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  // Stored; when not empty also query "versionId".
  void setVersionId(const YdoStringPtr& v);
  const YdoStringPtr& getVersionId() const { return versionId_; }
  void setForbidOverwrite(bool on) { forbidOverwrite_ = on; }
  bool isForbidOverwrite() const { return forbidOverwrite_; }
  // Header NIMBO_META_YELVO_KEY = the encoded record (not kept).
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta);
  // When not empty, header NIMBO_CHECKSUM_CRC32_KEY.
  void setChecksum(const YdoStringPtr& checksum);
  // Nothing at this tier.
  virtual void prepareRequest() {}

 private:
  YdoStringPtr srcBucket_ = YdoStrUtil::toPtr();
  YdoStringPtr srcObject_ = YdoStrUtil::toPtr();
  YdoStringPtr storageClass_ = YdoStrUtil::toPtr();
  YdoStringPtr versionId_ = YdoStrUtil::toPtr();
  bool forbidOverwrite_ = false;
};

class YobjDeleteMultipleObjectsRequest : public YobjAbstractHttpRequest {
 public:
  YobjDeleteMultipleObjectsRequest();
  // Both keep the caller's list, which stays the caller's: the request
  // never empties it.
  void setObjects(const YobjSummaryListPtr& objects) { objects_ = objects; }
  void setDeleteObjects(const YobjSummaryListPtr& objects) { objects_ = objects; }
  const YobjSummaryListPtr& getDeleteObjects() const { return objects_; }
  void setDeleteVersions(bool on) { deleteVersions_ = on; }
  bool isDeleteVersions() const { return deleteVersions_; }
  void setQuiet(bool on) { quiet_ = on; }
  bool isQuiet() const { return quiet_; }
  // Nothing at this tier; the store variants build body and Content-MD5.
  virtual void prepareRequest() {}

 protected:
  const YdoStringPtr contentMd5Key_ = YdoStrUtil::toPtr("Content-MD5");
  const YdoStringPtr contentTypeKey_ = YdoStrUtil::toPtr("Content-Type");
  const YdoStringPtr deleteKey_ = YdoStrUtil::toPtr("delete");
  const YdoStringPtr contentType_ = YdoStrUtil::toPtr("application/x-www-form-urlencoded");

 private:
  YobjSummaryListPtr objects_;
  bool deleteVersions_ = false;
  bool quiet_ = true;
};

// When not empty, query "versionId" of request (delete, head, object meta).
void yobjAddVersionId(YobjAbstractHttpRequest& request, const YdoStringPtr& versionId);

class YobjDeleteObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjDeleteObjectRequest();
  // When not empty, query "versionId"; not kept.
  void setVersionId(const YdoStringPtr& v) { yobjAddVersionId(*this, v); }
  void prepareRequest() {}
};

class YobjHeadObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjHeadObjectRequest();
  void setVersionId(const YdoStringPtr& v) { yobjAddVersionId(*this, v); }
  void prepareRequest() {}
};

class YobjNimboGetObjectMetaRequest : public YobjAbstractHttpRequest {
 public:
  YobjNimboGetObjectMetaRequest();
  void setVersionId(const YdoStringPtr& v) { yobjAddVersionId(*this, v); }
  void prepareRequest() {}
};

class YobjGetObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjGetObjectRequest();
  // Header "Range" = "bytes=first-last" ("bytes=first-" for last -1).
  void setRange(int64_t first, int64_t last);
  bool hasRange() const { return hasRange_; }
  const YobjRange& getRange() const { return range_; }
  void prepareRequest() {}

 private:
  bool hasRange_ = false;
  YobjRange range_{0, 0};
};

class YobjInitiateMultipartUploadRequest : public YobjAbstractHttpRequest {
 public:
  YobjInitiateMultipartUploadRequest();
  virtual void setStorageClass(const YdoStringPtr& c) { storageClass_ = c; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  // No effect at this tier.
  virtual void setChecksum(const YdoStringPtr&) {}
  virtual void setEncodingType(const YdoStringPtr&) {}
  virtual void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>&) {}
  void prepareRequest() {}

 private:
  YdoStringPtr storageClass_ = YdoStrUtil::toPtr();
};

class YobjListObjectsRequest : public YobjAbstractHttpRequest {
 public:
  YobjListObjectsRequest();
  // Stored; when not empty also query "prefix", "delimiter", "marker".
  void setPrefix(const YdoStringPtr& p);
  void setDelimter(const YdoStringPtr& d);
  void setMarker(const YdoStringPtr& m);
  const YdoStringPtr& getPrefix() const { return prefix_; }
  const YdoStringPtr& getDelimiter() const { return delimiter_; }
  const YdoStringPtr& getMarker() const { return marker_; }
  // Query "max-keys"; none is sent before this is called.
  void setMaxKeys(int32_t n);
  int32_t getMaxKeys() const { return maxKeys_; }
  // Query "versions" with an empty value.
  void setVersions();
  void prepareRequest() {}

 private:
  YdoStringPtr prefix_ = YdoStrUtil::toPtr();
  YdoStringPtr delimiter_ = YdoStrUtil::toPtr();
  YdoStringPtr marker_ = YdoStrUtil::toPtr();
  int32_t maxKeys_ = 1000;
};

class YobjListObjectsVersionsRequest : public YobjAbstractHttpRequest {
 public:
  YobjListObjectsVersionsRequest();
  // Query "prefix", also when empty.
  void setPrefix(const YdoStringPtr& p);
  // When not empty also query "delimiter", "key-marker", "version-id-marker".
  void setDelimiter(const YdoStringPtr& d);
  void setKeyMarker(const YdoStringPtr& m);
  void setVersionIdMarker(const YdoStringPtr& m);
  const YdoStringPtr& getPrefix() const { return prefix_; }
  const YdoStringPtr& getDelimiter() const { return delimiter_; }
  const YdoStringPtr& getKeyMarker() const { return keyMarker_; }
  const YdoStringPtr& getVersionIdMarker() const { return versionIdMarker_; }
  void setMaxKeys(int32_t n);
  int32_t getMaxKeys() const { return maxKeys_; }
  void setVersions();
  void prepareRequest() {}

 private:
  YdoStringPtr prefix_ = YdoStrUtil::toPtr();
  YdoStringPtr delimiter_ = YdoStrUtil::toPtr();
  YdoStringPtr keyMarker_ = YdoStrUtil::toPtr();
  YdoStringPtr versionIdMarker_ = YdoStrUtil::toPtr();
  int32_t maxKeys_ = 100;
};

class YobjNimboAppendObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjNimboAppendObjectRequest();
  void setPosition(const YdoStringPtr& p) { position_ = p; }
  const YdoStringPtr& getPosition() const { return position_; }
  // Stored; when not empty also the header of that value.
  void setChecksum(const YdoStringPtr& c);
  void setStorageClass(const YdoStringPtr& c);
  // Query "position" = the position text ("0" by default).
  void prepareRequest();

 private:
  YdoStringPtr position_ = YdoStrUtil::toPtr("0");
  YdoStringPtr checksum_ = YdoStrUtil::toPtr();
  YdoStringPtr storageClass_ = YdoStrUtil::toPtr();
};

class YobjNimboBatchCopyRequest : public YobjAbstractHttpRequest {
 public:
  YobjNimboBatchCopyRequest();
  void setBatchCopyObjects(const YobjCopyMapPtr& pairs) { pairs_ = pairs; }
  const YobjCopyMapPtr& getObjectPair() const { return pairs_; }
  // The Copy body and its Content-MD5 (the map must be set).
  virtual void prepareRequest();

 private:
  YobjCopyMapPtr pairs_;
};

class YobjNimboGetBucketInfoRequest : public YobjAbstractHttpRequest {
 public:
  YobjNimboGetBucketInfoRequest();
  void prepareRequest() {}
};

class YobjNimboPrefixLinkRequest : public YobjAbstractHttpRequest {
 public:
  YobjNimboPrefixLinkRequest();
  // One bucket: source and destination are the request's bucket.
  void setSrcBucket(const YdoStringPtr& b) { setBucket(b); }
  void setDstBucket(const YdoStringPtr& b) { setBucket(b); }
  const YdoStringPtr& getSrcBucket() const { return getBucket(); }
  const YdoStringPtr& getDstBucket() const { return getBucket(); }
  // The link target key.
  void setSrcObject(const YdoStringPtr& k) { srcObject_ = k; }
  const YdoStringPtr& getSrcObject() const { return srcObject_; }
  // The link object's own key.
  void setDstObject(const YdoStringPtr& k) { setObject(k); }
  const YdoStringPtr& getDstObject() const { return getObject(); }
  // Header "x-nimbo-symlink-target" = the encoded target key.
  void prepareRequest();

 private:
  YdoStringPtr srcObject_ = YdoStrUtil::toPtr();
};

class YobjPutObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjPutObjectRequest();
  virtual void setChecksum(const YdoStringPtr& c) { checksum_ = c; }
  const YdoStringPtr& getChecksum() const { return checksum_; }
  virtual void setStorageClass(const YdoStringPtr& c) { storageClass_ = c; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  // No effect at this tier.
  virtual void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>&) {}
  void prepareRequest() {}

 private:
  YdoStringPtr checksum_ = YdoStrUtil::toPtr();
  YdoStringPtr storageClass_ = YdoStrUtil::toPtr();
};

class YobjRestoreObjectRequest : public YobjAbstractHttpRequest {
 public:
  YobjRestoreObjectRequest();
  void setDays(int32_t d) { days_ = d; }
  int32_t getDays() const { return days_; }
  virtual void prepareRequest() {}

 private:
  int32_t days_ = 0;
};

class YobjUploadPartCopyRequest : public YobjAbstractHttpRequest {
 public:
  YobjUploadPartCopyRequest();
  void setSrcBucket(const YdoStringPtr& b) { srcBucket_ = b; }
  const YdoStringPtr& getSrcBucket() const { return srcBucket_; }
  void setSrcObject(const YdoStringPtr& k) { srcObject_ = k; }
  const YdoStringPtr& getSrcObject() const { return srcObject_; }
  virtual void setRange(int64_t first, int64_t last) { range_ = {first, last}; }
  const YobjRange& getRange() const { return range_; }
  // Query "partNumber".
  void setPartNumber(int32_t n);
  int32_t getPartNumber() const { return partNumber_; }
  // Query "uploadId", also when empty.
  void setUploadId(const YdoStringPtr& id);
  const YdoStringPtr& getUploadId() const { return uploadId_; }
  // Stored only; the store variants put it into the copy source.
  void setVersionId(const YdoStringPtr& v) { versionId_ = v; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  // No effect at this tier.
  virtual void setMatch(const YdoStringPtr&) {}
  virtual void setNoneMatch(const YdoStringPtr&) {}
  virtual void setUnmodifiedSince(const YdoStringPtr&) {}
  virtual void setModifiedSince(const YdoStringPtr&) {}
  virtual void prepareRequest() {}

 private:
  YdoStringPtr srcBucket_ = YdoStrUtil::toPtr();
  YdoStringPtr srcObject_ = YdoStrUtil::toPtr();
  YobjRange range_{0, 0};
  int32_t partNumber_ = 0;
  YdoStringPtr uploadId_ = YdoStrUtil::toPtr();
  YdoStringPtr versionId_ = YdoStrUtil::toPtr();
};

class YobjUploadPartRequest : public YobjAbstractHttpRequest {
 public:
  YobjUploadPartRequest();
  // Stores a copy (null: empty); query "uploadId" = that copy.
  void setUploadId(const YdoStringPtr& id);
  const YdoStringPtr& getUploadId() const { return uploadId_; }
  // Query "partNumber".
  void setPartNum(int32_t n);
  int32_t getPartNum() const { return partNum_; }
  // No effect at this tier.
  virtual void setEncodingType(const YdoStringPtr&) {}
  void prepareRequest() {}

 private:
  int32_t partNum_ = 0;
  YdoStringPtr uploadId_ = YdoStrUtil::toPtr();
};
