// The store variants of the object-store responses: the Nimbo and the S3
// reading of each operation's reply into the fields of its generic
// response (generic_responses.h). The call creates the variant of its
// options' object type and runs the parse operations after a successful
// exchange; header names match exactly, else ignoring case.
#pragma once

#include <memory>
#include <string>

#include "objectstore/generic_responses.h"

// Object reads: size, ETag and version id (Nimbo also the CRC-64) from the
// headers; parseBody keeps the body when it is as long as "Content-Length"
// says (or that is below 1), else fails the status with 1001.
class YobjNimboGetObjectResponse : public YobjGetObjectResponse {
 public:
  ~YobjNimboGetObjectResponse() override = default;
  void parseXml(YcomHttpHeaderMap& headers) override;
  void parseBody(const std::shared_ptr<yrpc::IOBuf>& body) override { acceptBody(body, "Nimbo"); }
};

class YobjS3GetObjectResponse : public YobjGetObjectResponse {
 public:
  ~YobjS3GetObjectResponse() override = default;
  void parseXml(YcomHttpHeaderMap& headers) override;
  void parseBody(const std::shared_ptr<yrpc::IOBuf>& body) override { acceptBody(body, "S3"); }
};

// Object heads. Nimbo: every field, the storage class "Standard" when
// absent, the object type from "x-nimbo-object-type" and the file metadata
// from its header (defaults, and an error line, when it does not decode).
class YobjNimboHeadObjectResponse : public YobjHeadObjectResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

// S3: size, ETag, time, restore state, storage class ("STANDARD" when
// absent) and CRC-32. Restore bits: 1 running, 2 done; archive is
// "GLACIER".
class YobjS3HeadObjectResponse : public YobjHeadObjectResponse {
 public:
  bool isRestoreCompleted() override { return (restoreState_ & YDO_RESTORE_STATUS_COMPLETED) != 0; }
  bool isRestoring() override { return (restoreState_ & YDO_RESTORE_STATUS_RESTORING) != 0; }
  bool isRestoreStarted() override { return restoreState_ != YDO_RESTORE_STATUS_UNKNOWN; }
  bool isArchive() override;
  void parseXml(YcomHttpHeaderMap& headers) override;
};

// Completion: Nimbo reads version id and CRC-64 from the headers and
// Bucket, Key, ETag (quotes stripped) and Location from the body; S3 reads
// Bucket, Key and ETag (unchanged) only. A 200 reply with an <Error>
// document fails the status.
class YobjNimboCompleteMultipartUploadResponse : public YobjCompleteMultipartUploadResponse {
 public:
  ~YobjNimboCompleteMultipartUploadResponse() override = default;
  void parseXml(YcomHttpHeaderMap& headers) override;
  void parseXml(std::string& body) override { parseCompleteBody(body, true, true); }
};

class YobjS3CompleteMultipartUploadResponse : public YobjCompleteMultipartUploadResponse {
 public:
  ~YobjS3CompleteMultipartUploadResponse() override = default;
  using YobjCompleteMultipartUploadResponse::parseXml;
  void parseXml(std::string& body) override { parseCompleteBody(body, false, false); }
};

class YobjNimboCopyObjectResponse : public YobjCopyObjectResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

class YobjS3CopyObjectResponse : public YobjCopyObjectResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

class YobjNimboPutObjectResponse : public YobjPutObjectResponse {
 public:
  ~YobjNimboPutObjectResponse() override = default;
  void parseXml(YcomHttpHeaderMap& headers) override;
};

class YobjS3PutObjectResponse : public YobjPutObjectResponse {
 public:
  ~YobjS3PutObjectResponse() override = default;
  void parseXml(YcomHttpHeaderMap& headers) override;
};

class YobjNimboUploadPartResponse : public YobjUploadPartResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

class YobjS3UploadPartResponse : public YobjUploadPartResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

// Part copy: LastModified and ETag (Nimbo strips its quotes); a 200 reply
// with an <Error> document fails the status.
class YobjNimboUploadPartCopyResponse : public YobjUploadPartCopyResponse {
 public:
  void parseXml(std::string& body) override { parsePartCopyBody(body, true); }
};

class YobjS3UploadPartCopyResponse : public YobjUploadPartCopyResponse {
 public:
  void parseXml(std::string& body) override { parsePartCopyBody(body, false); }
};

class YobjNimboDeleteObjectResponse : public YobjDeleteObjectResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

class YobjS3DeleteObjectResponse : public YobjDeleteObjectResponse {
 public:
  void parseXml(YcomHttpHeaderMap& headers) override;
};

// The variants that add nothing to their generic response.
class YobjNimboDeleteMultipleObjectsResponse : public YobjDeleteMultipleObjectsResponse {};
class YobjS3DeleteObjectsResponse : public YobjDeleteMultipleObjectsResponse {};
class YobjNimboAbortMultipartUploadResponse : public YobjAbortMultipartUploadResponse {};
class YobjS3AbortMultipartUploadResponse : public YobjAbortMultipartUploadResponse {};
class YobjNimboInitiateMultipartUploadResponse : public YobjInitiateMultipartUploadResponse {};
class YobjS3CreateMultipartUploadResponse : public YobjInitiateMultipartUploadResponse {};
class YobjNimboListObjectsResponse : public YobjListObjectsResponse {};
class YobjS3ListObjectsResponse : public YobjListObjectsResponse {};
class YobjNimboListObjectVersionsResponse : public YobjListObjectsVersionsResponse {};
class YobjS3ListObjectVersionsResponse : public YobjListObjectsVersionsResponse {};
class YobjNimboRestoreObjectResponse : public YobjRestoreObjectResponse {};
class YobjS3RestoreObjectResponse : public YobjRestoreObjectResponse {};

// Tagging writes: the reply has no fields.
class YobjNimboPutObjectTaggingResponse : public YobjAbstractHttpResponse {
 public:
  void parseXml(YcomHttpHeaderMap&) {}
};

class YobjNimboPutDirTaggingResponse : public YobjAbstractHttpResponse {
 public:
  void parseXml(YcomHttpHeaderMap&) {}
};
