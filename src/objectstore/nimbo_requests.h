// The store's own variants of the object requests: the generic request of
// each operation with object type Nimbo (keys unchanged, version 1
// signing), the x-nimbo headers and the XML bodies, and the three tagging
// requests, which have no generic tier.
//
// Part-copy ranges are half-open, [first, end): the header names the bytes
// first to end - 1, as the S3 variant does.
#pragma once

#include "objectstore/generic_requests.h"

class YobjNimboAbortMultipartUploadRequest : public YobjAbortMultipartUploadRequest {
 public:
  YobjNimboAbortMultipartUploadRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboCompleteMultipartUploadRequest : public YobjCompleteMultipartUploadRequest {
 public:
  YobjNimboCompleteMultipartUploadRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboCopyObjectRequest : public YobjCopyObjectRequest {
 public:
  YobjNimboCopyObjectRequest() { setObjectType(OBJECT_STORE_NIMBO); }
  // Header x-nimbo-storage-class when not empty (not stored).
  void setStorageClass(const YdoStringPtr& c) override;
  // x-nimbo-copy-source; x-nimbo-forbid-overwrite "true" when set.
  void prepareRequest() override;

 private:
  const YdoStringPtr copySourceKey_ = YdoStrUtil::toPtr("x-nimbo-copy-source");
  const YdoStringPtr forbidOverwriteKey_ = YdoStrUtil::toPtr("x-nimbo-forbid-overwrite");
};

class YobjNimboDeleteMultipleObjectsRequest : public YobjDeleteMultipleObjectsRequest {
 public:
  YobjNimboDeleteMultipleObjectsRequest();
  // The Delete body and its Content-MD5.
  void prepareRequest() override;
};

class YobjNimboDeleteObjectRequest : public YobjDeleteObjectRequest {
 public:
  YobjNimboDeleteObjectRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboGetObjectRequest : public YobjGetObjectRequest {
 public:
  YobjNimboGetObjectRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboHeadObjectRequest : public YobjHeadObjectRequest {
 public:
  YobjNimboHeadObjectRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboInitiateMultipartUploadRequest : public YobjInitiateMultipartUploadRequest {
 public:
  YobjNimboInitiateMultipartUploadRequest() { setObjectType(OBJECT_STORE_NIMBO); }
  // Each sets its header always (also to an empty value).
  void setChecksum(const YdoStringPtr& c) override;
  void setStorageClass(const YdoStringPtr& c) override;
  void setEncodingType(const YdoStringPtr& e) override;
  // Header x-nimbo-meta-yelvo when the encoded record is not empty.
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) override;
};

class YobjNimboListObjectVersionsRequest : public YobjListObjectsVersionsRequest {
 public:
  YobjNimboListObjectVersionsRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboListObjectsRequest : public YobjListObjectsRequest {
 public:
  YobjNimboListObjectsRequest() { setObjectType(OBJECT_STORE_NIMBO); }
};

class YobjNimboPutObjectRequest : public YobjPutObjectRequest {
 public:
  // "Content-Type: text/plain" and an empty "Expect".
  YobjNimboPutObjectRequest();
  // Stored; the header when not empty.
  void setChecksum(const YdoStringPtr& c) override;
  void setStorageClass(const YdoStringPtr& c) override;
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) override;

 private:
  const YdoStringPtr expectKey_ = YdoStrUtil::toPtr("Expect");
  const YdoStringPtr contentType_ = YdoStrUtil::toPtr("text/plain");
};

class YobjNimboRestoreObjectRequest : public YobjRestoreObjectRequest {
 public:
  YobjNimboRestoreObjectRequest() { setObjectType(OBJECT_STORE_NIMBO); }
  void prepareRequest() override;
};

class YobjNimboUploadPartCopyRequest : public YobjUploadPartCopyRequest {
 public:
  YobjNimboUploadPartCopyRequest() { setObjectType(OBJECT_STORE_NIMBO); }
  // Stored; x-nimbo-copy-source-range = "bytes=first-(end-1)".
  void setRange(int64_t first, int64_t end) override;
  // The copy-condition headers, always.
  void setMatch(const YdoStringPtr& v) override;
  void setNoneMatch(const YdoStringPtr& v) override;
  void setUnmodifiedSince(const YdoStringPtr& v) override;
  void setModifiedSince(const YdoStringPtr& v) override;
  // x-nimbo-copy-source [+ "?versionId=" + version id].
  void prepareRequest() override;
};

class YobjNimboUploadPartRequest : public YobjUploadPartRequest {
 public:
  YobjNimboUploadPartRequest() { setObjectType(OBJECT_STORE_NIMBO); }
  // Header encoding-type, always.
  void setEncodingType(const YdoStringPtr& e) override;
};

class YobjNimboGetObjectTaggingRequest : public YobjAbstractHttpRequest {
 public:
  YobjNimboGetObjectTaggingRequest();
  void prepareRequest() {}
};

// Object and directory tag writes.
class YobjNimboPutObjectTaggingRequest : public YobjAbstractHttpRequest {
 public:
  // Tag keys and values longer than this are left out.
  static constexpr int32_t kMaxTagBytes = 256;

  YobjNimboPutObjectTaggingRequest();
  // Adds the percent-encoded pairs of tags (those with an empty key or
  // value are skipped; a key already present keeps its value). Returns how
  // many pairs were left out for a key or value over kMaxTagBytes (each
  // logged), so the caller can report them.
  int32_t setTagPair(const YobjCopyMapPtr& tags);
  const YobjCopyMapPtr& getTagPair() const { return tags_; }
  // The Tagging body of the tag set.
  void prepareRequest();

 private:
  YobjCopyMapPtr tags_ = std::make_shared<YobjCopyMap>();
};

class YobjNimboPutDirTaggingRequest : public YobjNimboPutObjectTaggingRequest {};
