// The S3 variants of the object requests: the generic request of each
// operation with object type S3 (keys percent-encoded with their slashes,
// S3 preparation and signing), the x-amz headers and the XML bodies.
//
// A copy of a given source version names it in the copy source
// ("...?versionId=ID"), where S3 reads it, for object and part copies.
// Part-copy ranges are half-open, [first, end), as for the store's own
// variant.
#pragma once

#include "objectstore/generic_requests.h"

class YobjS3AbortMultipartUploadRequest : public YobjAbortMultipartUploadRequest {
 public:
  YobjS3AbortMultipartUploadRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3CompleteMultipartUploadRequest : public YobjCompleteMultipartUploadRequest {
 public:
  YobjS3CompleteMultipartUploadRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3CopyObjectRequest : public YobjCopyObjectRequest {
 public:
  YobjS3CopyObjectRequest() { setObjectType(OBJECT_STORE_S3); }
  // Header x-amz-storage-class when not empty (not stored).
  void setStorageClass(const YdoStringPtr& c) override;
  // Header x-amz-copy-source = "/" + source bucket + "/" + encoded source
  // key [+ "?versionId=" + version id].
  void prepareRequest() override;

 private:
  const YdoStringPtr copySourceKey_ = YdoStrUtil::toPtr("x-amz-copy-source");
};

class YobjS3CreateMultipartUploadRequest : public YobjInitiateMultipartUploadRequest {
 public:
  YobjS3CreateMultipartUploadRequest() { setObjectType(OBJECT_STORE_S3); }
  // Header x-amz-meta-hash-crc32ecma, also when empty.
  void setChecksum(const YdoStringPtr& c) override;
  // Stored; header x-amz-storage-class when not empty.
  void setStorageClass(const YdoStringPtr& c) override;
};

class YobjS3DeleteObjectRequest : public YobjDeleteObjectRequest {
 public:
  YobjS3DeleteObjectRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3DeleteObjectsRequest : public YobjDeleteMultipleObjectsRequest {
 public:
  YobjS3DeleteObjectsRequest() { setObjectType(OBJECT_STORE_S3); }
  // The Delete body and its Content-MD5 (no Content-Type).
  void prepareRequest() override;
};

class YobjS3GetObjectRequest : public YobjGetObjectRequest {
 public:
  YobjS3GetObjectRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3HeadObjectRequest : public YobjHeadObjectRequest {
 public:
  YobjS3HeadObjectRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3ListObjectVersionsRequest : public YobjListObjectsVersionsRequest {
 public:
  YobjS3ListObjectVersionsRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3ListObjectsRequest : public YobjListObjectsRequest {
 public:
  YobjS3ListObjectsRequest() { setObjectType(OBJECT_STORE_S3); }
};

class YobjS3PutObjectRequest : public YobjPutObjectRequest {
 public:
  YobjS3PutObjectRequest() { setObjectType(OBJECT_STORE_S3); }
  // Stored; the header when not empty.
  void setChecksum(const YdoStringPtr& c) override;
  void setStorageClass(const YdoStringPtr& c) override;
};

class YobjS3RestoreObjectRequest : public YobjRestoreObjectRequest {
 public:
  YobjS3RestoreObjectRequest() { setObjectType(OBJECT_STORE_S3); }
  // The RestoreRequest body of the days.
  void prepareRequest() override;
};

class YobjS3UploadPartCopyRequest : public YobjUploadPartCopyRequest {
 public:
  YobjS3UploadPartCopyRequest() { setObjectType(OBJECT_STORE_S3); }
  // Stored; header x-amz-copy-source-range = "bytes=first-(end-1)".
  void setRange(int64_t first, int64_t end) override;
  // Header x-amz-copy-source, with the source version when one is set.
  void prepareRequest() override;

 private:
  const YdoStringPtr copySourceKey_ = YdoStrUtil::toPtr("x-amz-copy-source");
  const YdoStringPtr copySourceRangeKey_ = YdoStrUtil::toPtr("x-amz-copy-source-range");
};

class YobjS3UploadPartRequest : public YobjUploadPartRequest {
 public:
  YobjS3UploadPartRequest() { setObjectType(OBJECT_STORE_S3); }
};
