// Parameter holders of the file-system level calls of the object store:
// Yobj<Operation>Request for an outer call, Yobj<Operation>InnerRequest
// for the inner call that carries out the directory semantics. Plain
// records: no HTTP request, no checks; setters store what they are given
// (texts and records shared with the caller). Every text starts as a new
// empty string of its own, except in the archive, unarchive and restore
// inner holders, where texts start absent.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "common/file_status.h"
#include "common/str_util.h"
#include "objectstore/atomic_rename_info.h"
#include "objectstore/holder_fields.h"
#include "objectstore/nimbo_utils.h"

#define YOBJ_PATH_FIELD YOBJ_TEXT_FIELD(getPath, setPath, path_)
// The path of the status and summary holders, whose setter takes the
// pointer by value.
#define YOBJ_PATH_BY_VALUE_FIELD                               \
 public:                                                       \
  void setPath(YdoStringPtr path) { path_ = std::move(path); } \
  const YdoStringPtr& getPath() const { return path_; }        \
                                                               \
 private:                                                      \
  YdoStringPtr path_ = YdoStrUtil::toPtr();
#define YOBJ_ENDPOINT_FIELD YOBJ_TEXT_FIELD(getEndpoint, setEndpoint, endpoint_)
#define YOBJ_BUCKET_FIELD YOBJ_TEXT_FIELD(getBucket, setBucket, bucket_)
#define YOBJ_FLAG_FIELD(getter, setter, member, init) YOBJ_VALUE_FIELD(bool, getter, setter, member, init)
#define YOBJ_COUNT_FIELD(getter, setter, member, init) YOBJ_VALUE_FIELD(int32_t, getter, setter, member, init)
#define YOBJ_QUIET_FIELD YOBJ_FLAG_FIELD(isQuiet, setQuiet, quiet_, true)
#define YOBJ_VERSIONS_FIELD YOBJ_FLAG_FIELD(isVersions, setVersions, versions_, false)
#define YOBJ_RENAME_INFO_FIELD                                                                   \
  YOBJ_SHARED_FIELD(std::shared_ptr<YobjAtomicRenameInfo>, getAtomicRenameInfo, setAtomicRenameInfo, \
                    atomicRenameInfo_, std::make_shared<YobjAtomicRenameInfo>())

// Path, endpoint, bucket and the storage class to move the objects to.
#define YOBJ_STORAGE_CLASS_HOLDER(Name)                               \
  class Name {                                                        \
    YOBJ_PATH_FIELD                                                   \
    YOBJ_ENDPOINT_FIELD                                               \
    YOBJ_BUCKET_FIELD                                                 \
    YOBJ_TEXT_FIELD(getStorageClass, setStorageClass, storageClass_) \
  };
#define YOBJ_ABSENT_STORAGE_CLASS_HOLDER(Name)                               \
  class Name {                                                               \
    YOBJ_ABSENT_TEXT_FIELD(getPath, setPath, path_)                          \
    YOBJ_ABSENT_TEXT_FIELD(getEndpoint, setEndpoint, endpoint_)              \
    YOBJ_ABSENT_TEXT_FIELD(getBucket, setBucket, bucket_)                    \
    YOBJ_ABSENT_TEXT_FIELD(getStorageClass, setStorageClass, storageClass_) \
  };

YOBJ_STORAGE_CLASS_HOLDER(YobjArchiveDirRequest)
YOBJ_STORAGE_CLASS_HOLDER(YobjArchiveFileRequest)
YOBJ_STORAGE_CLASS_HOLDER(YobjUnarchiveDirRequest)
YOBJ_STORAGE_CLASS_HOLDER(YobjUnarchiveFileRequest)
YOBJ_ABSENT_STORAGE_CLASS_HOLDER(YobjArchiveDirInnerRequest)
YOBJ_ABSENT_STORAGE_CLASS_HOLDER(YobjArchiveFileInnerRequest)
YOBJ_ABSENT_STORAGE_CLASS_HOLDER(YobjUnarchiveDirInnerRequest)
YOBJ_ABSENT_STORAGE_CLASS_HOLDER(YobjUnarchiveFileInnerRequest)

// Batch size: objects per batch copy; 0 copies object by object.
#define YOBJ_COPY_DIR_HOLDER(Name)                           \
  class Name {                                               \
    YOBJ_TEXT_FIELD(getSrcDir, setSrcPath, srcPath_)         \
    YOBJ_TEXT_FIELD(getDstDir, setDstPath, dstPath_)         \
    YOBJ_ENDPOINT_FIELD                                      \
    YOBJ_BUCKET_FIELD                                        \
    YOBJ_COUNT_FIELD(getBatchSize, setBatchSize, batchSize_, 0) \
  };
YOBJ_COPY_DIR_HOLDER(YobjCopyDirRequest)
YOBJ_COPY_DIR_HOLDER(YobjCopyDirInnerRequest)

// The metadata of the new directory marker; whether missing parents are
// created too.
#define YOBJ_CREATE_DIR_HOLDER(Name)                                                                      \
  class Name {                                                                                            \
    YOBJ_PATH_FIELD                                                                                       \
    YOBJ_ENDPOINT_FIELD                                                                                   \
    YOBJ_BUCKET_FIELD                                                                                     \
    YOBJ_SHARED_FIELD(std::shared_ptr<YdoFileMetaInfo>, getMetaInfo, setMetaInfo, metaInfo_, nullptr) \
    YOBJ_FLAG_FIELD(isCreateParent, setCreateParent, createParent_, true)                                 \
  };
YOBJ_CREATE_DIR_HOLDER(YobjCreateDirRequest)
YOBJ_CREATE_DIR_HOLDER(YobjCreateDirInnerRequest)

class YobjDeleteFilesWithPrefixRequest {
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_PATH_FIELD
  YOBJ_FLAG_FIELD(isDeleteWithVersions, setDeleteWithVersions, deleteWithVersions_, false)
  YOBJ_QUIET_FIELD
};

// Recursive: a non-empty directory may be deleted with its contents.
// Ignore hidden steers the outer call's glob resolution only.
#define YOBJ_DELETE_PATH_HOLDER(Name)                                                        \
  class Name {                                                                               \
    YOBJ_ENDPOINT_FIELD                                                                      \
    YOBJ_BUCKET_FIELD                                                                        \
    YOBJ_PATH_FIELD                                                                          \
    YOBJ_FLAG_FIELD(isIgnoreHidden, setIgnoreHidden, ignoreHidden_, false)                   \
    YOBJ_FLAG_FIELD(isDeleteWithVersions, setDeleteWithVersions, deleteWithVersions_, false) \
    YOBJ_FLAG_FIELD(isRecursive, setRecursive, recursive_, false)                            \
    YOBJ_QUIET_FIELD                                                                         \
  };
YOBJ_DELETE_PATH_HOLDER(YobjDeletePathRequest)
YOBJ_DELETE_PATH_HOLDER(YobjDeletePathInnerRequest)

class YobjGetContentSummaryRequest {
  YOBJ_PATH_BY_VALUE_FIELD
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_COUNT_FIELD(getBatchSize, setBatchSize, batchSize_, 1000)
  YOBJ_VERSIONS_FIELD
};

// Ls extended: the probe heads the object fully on the Nimbo store too.
class YobjGetFileStatusRequest {
  YOBJ_PATH_BY_VALUE_FIELD
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_VERSIONS_FIELD
  YOBJ_FLAG_FIELD(isLsExtended, setLsExtended, lsExtended_, false)
};

// Skip list check: leave out the last listing that finds a directory that
// exists only as a key prefix.
class YobjGetFileStatusInnerRequest {
  YOBJ_PATH_FIELD
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_VERSIONS_FIELD
  YOBJ_FLAG_FIELD(isLsExtended, setLsExtended, lsExtended_, false)
  YOBJ_FLAG_FIELD(isSkipListCheck, setSkipListCheck, skipListCheck_, false)
};

// Detail (list path): also head each directory entry; iterative (list
// dir): one page per execution.
#define YOBJ_LIST_HOLDER(Name)                                                     \
  class Name {                                                                     \
    YOBJ_PATH_FIELD                                                                \
    YOBJ_ENDPOINT_FIELD                                                            \
    YOBJ_BUCKET_FIELD                                                              \
    YOBJ_TEXT_FIELD(getMarker, setMarker, marker_)                                 \
    YOBJ_TEXT_FIELD(getVersionIdMarker, setVersionIdMarker, versionIdMarker_)      \
    YOBJ_VERSIONS_FIELD                                                            \
    YOBJ_FLAG_FIELD(isRecursive, setRecursive, recursive_, false)                  \
    YOBJ_FLAG_FIELD(isDetail, setDetail, detail_, false)                           \
    YOBJ_COUNT_FIELD(getMaxKeys, setMaxKeys, maxKeys_, 100)                        \
    YOBJ_FLAG_FIELD(isIterative, setIterative, iterative_, false)                  \
  };
YOBJ_LIST_HOLDER(YobjListDirRequest)
YOBJ_LIST_HOLDER(YobjListPathRequest)

// Delimiter: empty means none.
class YobjListDirInnerRequest {
  YOBJ_PATH_FIELD
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_TEXT_FIELD(getMarker, setMarker, marker_)
  YOBJ_TEXT_FIELD(getDelimiter, setDelimiter, delimiter_)
  YOBJ_COUNT_FIELD(getMaxKeys, setMaxKeys, maxKeys_, 100)
  YOBJ_VERSIONS_FIELD
  YOBJ_TEXT_FIELD(getVersionIdMarker, setVersionIdMarker, versionIdMarker_)
};

class YobjListDirIteratorInnerRequest {
  YOBJ_PATH_FIELD
  YOBJ_TEXT_FIELD(getMarker, setMarker, marker_)
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_TEXT_FIELD(getDelimiter, setDelimiter, delimiter_)
  YOBJ_COUNT_FIELD(getMaxKeys, setMaxKeys, maxKeys_, 100)
  YOBJ_VERSIONS_FIELD
  YOBJ_TEXT_FIELD(getVersionIdMarker, setVersionIdMarker, versionIdMarker_)
};

// A rename. The source path may be a glob (the outer call resolves it);
// batch size 0 copies object by object; prefix move uses one prefix link
// of the Nimbo store; quiet is the mode of the deletes of the sources.
class YobjRenamePathRequest {
  YOBJ_ENDPOINT_FIELD
  YOBJ_TEXT_FIELD(getSrcBucket, setSrcBucket, srcBucket_)
  YOBJ_TEXT_FIELD(getDstBucket, setDstBucket, dstBucket_)
  YOBJ_TEXT_FIELD(getSrcPath, setSrcPath, srcPath_)
  YOBJ_TEXT_FIELD(getDstPath, setDstPath, dstPath_)
  YOBJ_FLAG_FIELD(isAtomic, setAtomic, atomic_, false)
  YOBJ_FLAG_FIELD(isIgnoreHidden, setIgnoreHidden, ignoreHidden_, false)
  YOBJ_FLAG_FIELD(isAppendName, setAppendName, appendName_, false)
  YOBJ_COUNT_FIELD(getBatchSize, setBatchSize, batchSize_, 0)
  YOBJ_FLAG_FIELD(isPrefixMove, setPrefixMove, prefixMove_, false)
  YOBJ_RENAME_INFO_FIELD
  YOBJ_QUIET_FIELD
};

// Forbid overwrite: the object copy of a file rename must not replace an
// existing target (set by the inner rename call only).
class YobjRenamePathInnerRequest {
  YOBJ_ENDPOINT_FIELD
  YOBJ_TEXT_FIELD(getSrcBucket, setSrcBucket, srcBucket_)
  YOBJ_TEXT_FIELD(getDstBucket, setDstBucket, dstBucket_)
  YOBJ_TEXT_FIELD(getSrcPath, setSrcPath, srcPath_)
  YOBJ_TEXT_FIELD(getDstPath, setDstPath, dstPath_)
  YOBJ_COUNT_FIELD(getBatchSize, setBatchSize, batchSize_, 0)
  YOBJ_FLAG_FIELD(isPrefixMove, setPrefixMove, prefixMove_, false)
  YOBJ_FLAG_FIELD(isAtomic, setAtomic, atomic_, false)
  YOBJ_FLAG_FIELD(isForbidOverwrite, setForbidOverwrite, forbidOverwrite_, false)
  YOBJ_RENAME_INFO_FIELD
  YOBJ_QUIET_FIELD
};

// Days: how long restored objects stay readable.
class YobjRestoreDirRequest {
  YOBJ_PATH_FIELD
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_COUNT_FIELD(getDays, setDays, days_, 1)
};

class YobjRestoreDirInnerRequest {
  YOBJ_ABSENT_TEXT_FIELD(getPath, setPath, path_)
  YOBJ_ABSENT_TEXT_FIELD(getEndpoint, setEndpoint, endpoint_)
  YOBJ_ABSENT_TEXT_FIELD(getBucket, setBucket, bucket_)
  YOBJ_COUNT_FIELD(getDays, setDays, days_, 1)
};

class YobjDeleteDirInnerRequest {
  YOBJ_PATH_FIELD
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_FLAG_FIELD(isDeleteWithVersions, setDeleteWithVersions, deleteWithVersions_, false)
  YOBJ_QUIET_FIELD
};

// Objects: the summaries to delete (absent until set).
class YobjDeleteFilesInnerRequest {
  YOBJ_ENDPOINT_FIELD
  YOBJ_BUCKET_FIELD
  YOBJ_SHARED_FIELD(YobjSummaryListPtr, getObjects, setObjects, objects_, nullptr)
  YOBJ_FLAG_FIELD(isDeleteVersions, setDeleteVersions, deleteVersions_, false)
  YOBJ_QUIET_FIELD
};

#undef YOBJ_STORAGE_CLASS_HOLDER
#undef YOBJ_ABSENT_STORAGE_CLASS_HOLDER
#undef YOBJ_COPY_DIR_HOLDER
#undef YOBJ_CREATE_DIR_HOLDER
#undef YOBJ_DELETE_PATH_HOLDER
#undef YOBJ_LIST_HOLDER
#undef YOBJ_PATH_FIELD
#undef YOBJ_PATH_BY_VALUE_FIELD
#undef YOBJ_ENDPOINT_FIELD
#undef YOBJ_BUCKET_FIELD
#undef YOBJ_FLAG_FIELD
#undef YOBJ_COUNT_FIELD
#undef YOBJ_QUIET_FIELD
#undef YOBJ_VERSIONS_FIELD
#undef YOBJ_RENAME_INFO_FIELD
