// Results of object-store listing, copying, deleting, uploading and of the
// directory-wide archive/restore operations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"

// A path that failed inside a directory-wide operation.
class YdoOpErrorPath {
 public:
  YdoOpErrorPath() : message_(YdoStrUtil::toPtr()), path_(YdoStrUtil::toPtr()) {}
  YdoOpErrorPath(int32_t code, const YdoStringPtr& message, const YdoStringPtr& path)
      : code_(code), message_(message), path_(path) {}

  int32_t getCode() const { return code_; }
  const YdoStringPtr& getMessage() const { return message_; }
  const YdoStringPtr& getPath() const { return path_; }

 private:
  int32_t code_ = 0;
  YdoStringPtr message_;
  YdoStringPtr path_;
};

// Restore states of an archived object.
constexpr int32_t YDO_RESTORE_STATUS_UNKNOWN = 0;
constexpr int32_t YDO_RESTORE_STATUS_RESTORING = 1;
constexpr int32_t YDO_RESTORE_STATUS_COMPLETED = 2;

// One entry of an object listing.
class YdoObjectSummary {
 public:
  YdoObjectSummary() = default;

  const YdoStringPtr& getKey() const { return key_; }
  void setKey(const YdoStringPtr& v) { key_ = v; }
  const YdoStringPtr& getEtag() const { return etag_; }
  void setEtag(const YdoStringPtr& v) { etag_ = v; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  void setStorageClass(const YdoStringPtr& v) { storageClass_ = v; }
  const YdoStringPtr& getVersionId() const { return versionId_; }
  void setVersionId(const YdoStringPtr& v) { versionId_ = v; }
  int32_t getRestoreStatus() const { return restoreStatus_; }
  void setRestoreStatus(int32_t v) { restoreStatus_ = v; }
  int64_t getSize() const { return size_; }
  void setSize(int64_t v) { size_ = v; }
  int64_t getLastModified() const { return lastModified_; }
  void setLastModified(int64_t v) { lastModified_ = v; }
  bool isLatest() const { return latest_; }
  void setIsLatest(bool v) { latest_ = v; }
  bool isDeleteMarker() const { return deleteMarker_; }
  void setIsDeleteMarker(bool v) { deleteMarker_ = v; }
  const YdoStringPtr& getType() const { return type_; }
  void setType(const YdoStringPtr& v) { type_ = v; }
  const YdoStringPtr& getOwnerId() const { return ownerId_; }
  void setOwnerId(const YdoStringPtr& v) { ownerId_ = v; }
  const YdoStringPtr& getOwnerDisplayName() const { return ownerDisplayName_; }
  void setOwnerDisplayName(const YdoStringPtr& v) { ownerDisplayName_ = v; }

  // A non-empty key ending with "/" and size 0.
  bool isDir() const {
    return key_ && !key_->empty() && size_ == 0 && key_->back() == '/';
  }
  bool isRestoreStarted() const { return restoreStatus_ != YDO_RESTORE_STATUS_UNKNOWN; }
  bool isRestoring() const { return restoreStatus_ == YDO_RESTORE_STATUS_RESTORING; }
  bool isRestoreCompleted() const { return restoreStatus_ == YDO_RESTORE_STATUS_COMPLETED; }

 private:
  YdoStringPtr key_;
  YdoStringPtr etag_;
  YdoStringPtr storageClass_;
  YdoStringPtr versionId_;
  int32_t restoreStatus_ = 0;
  int64_t size_ = 0;
  int64_t lastModified_ = 0;
  bool latest_ = true;
  bool deleteMarker_ = false;
  YdoStringPtr type_;
  YdoStringPtr ownerId_;
  YdoStringPtr ownerDisplayName_;
};

// One entry of a multipart-upload listing; texts as the listing gives them.
class YdoObjectListUploadInfo {
 public:
  YdoObjectListUploadInfo() = default;
  virtual ~YdoObjectListUploadInfo() = default;

  const YdoStringPtr& getUploadId() const { return uploadId_; }
  void setUploadId(const YdoStringPtr& v) { uploadId_ = v; }
  const YdoStringPtr& getKey() const { return key_; }
  void setKey(const YdoStringPtr& v) { key_ = v; }
  // The listing's text, unconverted.
  const YdoStringPtr& getInitiated() const { return initiated_; }
  void setInitiated(const YdoStringPtr& v) { initiated_ = v; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  void setStorageClass(const YdoStringPtr& v) { storageClass_ = v; }

 private:
  YdoStringPtr uploadId_;
  YdoStringPtr key_;
  YdoStringPtr initiated_;
  YdoStringPtr storageClass_;
};

// Result of one object in a batch copy. Copies share the strings.
class YdoObjectBatchCopySummary {
 public:
  YdoObjectBatchCopySummary() = default;

  const YdoStringPtr& getSourceKey() const { return sourceKey_; }
  const YdoStringPtr& getTargetKey() const { return targetKey_; }
  const YdoStringPtr& getETag() const { return etag_; }
  const YdoStringPtr& getErrorStatus() const { return errorStatus_; }
  void setSourceKey(const YdoStringPtr& v) { sourceKey_ = v; }
  void setTargetKey(const YdoStringPtr& v) { targetKey_ = v; }
  void setETag(const YdoStringPtr& v) { etag_ = v; }
  void setErrorStatus(const YdoStringPtr& v) { errorStatus_ = v; }

 private:
  YdoStringPtr sourceKey_;
  YdoStringPtr targetKey_;
  YdoStringPtr etag_;
  YdoStringPtr errorStatus_;
};

// Result for one key of a multi-object delete.
class YdoObjectDeleteResult {
 public:
  YdoObjectDeleteResult() = default;

  const YdoStringPtr& getKey() const { return key_; }
  void setKey(const YdoStringPtr& v) { key_ = v; }
  const YdoStringPtr& getDeleteMarkerVersionId() const { return deleteMarkerVersionId_; }
  void setDeleteMarkerVersionId(const YdoStringPtr& v) { deleteMarkerVersionId_ = v; }
  bool isDeleteMarker() const { return deleteMarker_; }
  void setDeleteMarker(bool v) { deleteMarker_ = v; }

 private:
  YdoStringPtr key_;
  YdoStringPtr deleteMarkerVersionId_;
  bool deleteMarker_ = false;
};

// One uploaded part of a multipart upload.
class YdoObjectPartInfo {
 public:
  YdoObjectPartInfo() = default;
  YdoObjectPartInfo(int32_t partNum, int64_t partSize, const YdoStringPtr& partEtag)
      : partNum_(partNum), partSize_(partSize), partEtag_(partEtag) {}

  int32_t getPartNum() const { return partNum_; }
  void setPartNum(int32_t v) { partNum_ = v; }
  int64_t getPartSize() const { return partSize_; }
  void setPartSize(int64_t v) { partSize_ = v; }
  const YdoStringPtr& getPartEtag() const { return partEtag_; }
  void setPartEtag(const YdoStringPtr& v) { partEtag_ = v; }

 private:
  int32_t partNum_ = 0;
  int64_t partSize_ = 0;
  YdoStringPtr partEtag_;
};

// What an object writer reports when it is closed.
class YdoObjectWriterFinalizeResult {
 public:
  using PartList = std::vector<std::shared_ptr<YdoObjectPartInfo>>;

  YdoStringPtr requestId;
  YdoStringPtr etag;
  YdoStringPtr versionId;
  // CRC-64 the object store reported, as text.
  YdoStringPtr checksumCrc64;
  // CRC-64 the writer computed, as decimal text; null when not computed.
  YdoStringPtr localCrc64;
  // Null for a single-request upload.
  YdoStringPtr uploadId;
  std::shared_ptr<PartList> parts;
};
