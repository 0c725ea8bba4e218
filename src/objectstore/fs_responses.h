// Result holders of the file-system level calls of the object store:
// Yobj<Operation>Response, which the outer call hands to its caller, and
// Yobj<Operation>InnerResponse, which its inner call fills. Plain records
// without parsing; every list and map starts empty (never absent) and every
// text as a new empty string. Getters hand out the held pointers, so a list
// filled through a getter is the holder's (and that of every holder given
// the same pointer); setters replace the pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/file_status.h"
#include "common/object_results.h"
#include "common/str_util.h"
#include "objectstore/holder_fields.h"
#include "objectstore/http_messages.h"
#include "objectstore/nimbo_utils.h"

using YobjOpErrorPathList = std::vector<std::shared_ptr<YdoOpErrorPath>>;
using YobjOpErrorPathListPtr = std::shared_ptr<YobjOpErrorPathList>;

#define YOBJ_SKIP_LIST_FIELD                                                                  \
  YOBJ_SHARED_FIELD(YobjOpErrorPathListPtr, getSkipResultList, setSkipResultList, skipResults_, \
                    std::make_shared<YobjOpErrorPathList>())
#define YOBJ_STRING_LIST_FIELD(getter, setter, member) \
  YOBJ_SHARED_FIELD(YdoStringListPtr, getter, setter, member, std::make_shared<YdoStringList>())

// The paths an operation over a directory was applied to, and those it
// skipped (code, message and path each).
#define YOBJ_RESULT_LIST_HOLDER(Name, getter, setter) \
  class Name {                                        \
    YOBJ_STRING_LIST_FIELD(getter, setter, results_)  \
    YOBJ_SKIP_LIST_FIELD                              \
  };
YOBJ_RESULT_LIST_HOLDER(YobjArchiveDirResponse, getArchiveResultList, setArchiveResultList)
YOBJ_RESULT_LIST_HOLDER(YobjArchiveDirInnerResponse, getArchiveResultList, setArchiveResultList)
YOBJ_RESULT_LIST_HOLDER(YobjRestoreDirResponse, getRestoreResultList, setRestoreResultList)
YOBJ_RESULT_LIST_HOLDER(YobjRestoreDirInnerResponse, getRestoreResultList, setRestoreResultList)
YOBJ_RESULT_LIST_HOLDER(YobjUnarchiveDirResponse, getUnarchiveResultList, setUnarchiveResultList)
YOBJ_RESULT_LIST_HOLDER(YobjUnarchiveDirInnerResponse, getUnarchiveResultList, setUnarchiveResultList)

// The path an operation over one file was applied to, or its refusal
// (code 0 and empty texts when there was none).
#define YOBJ_SINGLE_RESULT_HOLDER(Name, getter, setter)                                         \
  class Name {                                                                                  \
    YOBJ_TEXT_FIELD(getter, setter, result_)                                                    \
    YOBJ_SHARED_FIELD(std::shared_ptr<YdoOpErrorPath>, getSkipResult, setSkipResult, skipResult_, \
                      std::make_shared<YdoOpErrorPath>())                                       \
  };
YOBJ_SINGLE_RESULT_HOLDER(YobjArchiveFileResponse, getArchiveResult, setArchiveResult)
YOBJ_SINGLE_RESULT_HOLDER(YobjArchiveFileInnerResponse, getArchiveResult, setArchiveResult)
YOBJ_SINGLE_RESULT_HOLDER(YobjUnarchiveFileResponse, getUnarchiveResult, setUnarchiveResult)
YOBJ_SINGLE_RESULT_HOLDER(YobjUnarchiveFileInnerResponse, getUnarchiveResult, setUnarchiveResult)

// Source key -> the destination key it was copied to.
#define YOBJ_COPY_RESULT_HOLDER(Name)                                         \
  class Name {                                                                \
   public:                                                                    \
    const YobjCopyMapPtr& getCopyResultList() const { return copyResults_; } \
                                                                              \
   private:                                                                   \
    YobjCopyMapPtr copyResults_ = std::make_shared<YobjCopyMap>();            \
  };
YOBJ_COPY_RESULT_HOLDER(YobjCopyDirResponse)
YOBJ_COPY_RESULT_HOLDER(YobjCopyDirInnerResponse)

#define YOBJ_ETAG_HOLDER(Name)                  \
  class Name {                                  \
    YOBJ_TEXT_FIELD(getEtag, setEtag, etag_)    \
  };
YOBJ_ETAG_HOLDER(YobjCreateDirResponse)
YOBJ_ETAG_HOLDER(YobjCreateDirInnerResponse)
YOBJ_ETAG_HOLDER(YobjDeletePathResponse)
YOBJ_ETAG_HOLDER(YobjDeletePathInnerResponse)
YOBJ_ETAG_HOLDER(YobjDeleteDirInnerResponse)
YOBJ_ETAG_HOLDER(YobjDeleteFilesWithPrefixResponse)
YOBJ_ETAG_HOLDER(YobjDeleteFilesInnerResponse)

// What a status probe learnt of a path: modify time (milliseconds) and size
// stay -1 and the texts empty where it learnt nothing; restore status 0
// none, 1 running, 2 restored; object type 0 normal, 1 appendable, 2
// multipart.
#define YOBJ_FILE_STATUS_HOLDER(Name)                                                                   \
  class Name {                                                                                          \
    YOBJ_VALUE_FIELD(bool, getIsFolder, setIsFolder, folder_, false)                                    \
    YOBJ_TEXT_FIELD(getName, setName, name_)                                                            \
    YOBJ_TEXT_FIELD(getEtag, setEtag, etag_)                                                            \
    YOBJ_TEXT_FIELD(getVersionId, setVersionId, versionId_)                                             \
    YOBJ_VALUE_FIELD(int64_t, getModifyTime, setModifyTime, modifyTime_, -1)                            \
    YOBJ_VALUE_FIELD(int64_t, getSize, setSize, size_, -1)                                              \
    YOBJ_TEXT_FIELD(getStorageClass, setStorageClass, storageClass_)                                    \
    YOBJ_TEXT_FIELD(getChecksumCrc32, setChecksumCrc32, checksumCrc32_)                                 \
    YOBJ_TEXT_FIELD(getChecksumCrc64, setChecksumCrc64, checksumCrc64_)                                 \
    YOBJ_TEXT_FIELD(getRequestId, setRequestId, requestId_)                                             \
    YOBJ_VALUE_FIELD(int32_t, getRestoreStatus, setRestoreStatus, restoreStatus_, 0)                    \
    YOBJ_VALUE_FIELD(int32_t, getObjectType, setObjectType, objectType_, 0)                             \
    YOBJ_SHARED_FIELD(std::shared_ptr<YdoFileMetaInfo>, getMetaInfo, setMetaInfo, metaInfo_, nullptr) \
  };
YOBJ_FILE_STATUS_HOLDER(YobjGetFileStatusResponse)
YOBJ_FILE_STATUS_HOLDER(YobjGetFileStatusInnerResponse)

// A directory listing: the objects found, then one entry per common prefix
// (its key the prefix); truncated and the markers tell where the next page
// starts when the listing runs page by page.
#define YOBJ_LISTING_HOLDER(Name)                                                               \
  class Name {                                                                                  \
   public:                                                                                      \
    const YobjSummaryListPtr& getObjectList() const { return objectList_; }                     \
                                                                                                \
   private:                                                                                     \
    YobjSummaryListPtr objectList_ = std::make_shared<YobjSummaryList>();                       \
    YOBJ_VALUE_FIELD(bool, isTruncated, setTruncated, truncated_, false)                        \
    YOBJ_TEXT_FIELD(getNextMarker, setNextMarker, nextMarker_)                                  \
    YOBJ_TEXT_FIELD(getNextVersionIdMarker, setNextVersionIdMarker, nextVersionIdMarker_)       \
  };
YOBJ_LISTING_HOLDER(YobjListDirResponse)
YOBJ_LISTING_HOLDER(YobjListPathResponse)

// One level of a directory: objects and common prefixes.
class YobjListDirInnerResponse {
 public:
  const YobjSummaryListPtr& getObjectList() const { return objectList_; }
  const YdoStringListPtr& getCommonPrefix() const { return commonPrefix_; }

 private:
  YobjSummaryListPtr objectList_ = std::make_shared<YobjSummaryList>();
  YdoStringListPtr commonPrefix_ = std::make_shared<YdoStringList>();
};

// One page of a directory listing. The next version-id marker is empty
// after a listing that is not of versions.
class YobjListDirIteratorInnerResponse {
  YOBJ_SHARED_FIELD(YobjSummaryListPtr, getObjectList, setObjectList, objectList_,
                    std::make_shared<YobjSummaryList>())
  YOBJ_STRING_LIST_FIELD(getCommonPrefix, setCommonPrefix, commonPrefix_)
  YOBJ_TEXT_FIELD(getNextMarker, setNextMarker, nextMarker_)
  YOBJ_VALUE_FIELD(bool, getIsTruncated, setIsTruncated, truncated_, false)
  YOBJ_TEXT_FIELD(getNextVersionIdMarker, setNextVersionIdMarker, nextVersionIdMarker_)
};

// The summary of a path; the counters are added to by parallel tasks
// (sequentially consistent).
class YobjGetContentSummaryResponse : public YobjAbstractHttpResponse {
 public:
  const YdoStringPtr& getPathName() const { return pathName_; }
  void setPathName(YdoStringPtr name) { pathName_ = std::move(name); }
  int64_t getFileSize() const { return fileSize_.load(); }
  void addFileSize(int64_t n) { fileSize_.fetch_add(n); }
  int64_t getFileCount() const { return fileCount_.load(); }
  void addFileCount(int64_t n) { fileCount_.fetch_add(n); }
  int64_t getDirectoryCount() const { return directoryCount_.load(); }
  void addDirectoryCount(int64_t n) { directoryCount_.fetch_add(n); }

 private:
  YdoStringPtr pathName_ = YdoStrUtil::toPtr();
  std::atomic<int64_t> fileSize_{0};
  std::atomic<int64_t> fileCount_{0};
  std::atomic<int64_t> directoryCount_{0};
};

#undef YOBJ_SKIP_LIST_FIELD
#undef YOBJ_STRING_LIST_FIELD
#undef YOBJ_RESULT_LIST_HOLDER
#undef YOBJ_SINGLE_RESULT_HOLDER
#undef YOBJ_COPY_RESULT_HOLDER
#undef YOBJ_ETAG_HOLDER
#undef YOBJ_FILE_STATUS_HOLDER
#undef YOBJ_LISTING_HOLDER
