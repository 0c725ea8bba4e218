// File status, block locations and file metadata as the storage clients
// report and apply them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/file_permission.h"
#include "common/fs_records.h"
#include "common/str_util.h"

// Status of one path; clients fill the public fields directly. Every field
// is initialised, so a partly filled status carries no indeterminate value.
class YdoFileStatus {
 public:
  static constexpr int32_t kTypeUnknown = 0;
  static constexpr int32_t kTypeDirectory = 1;
  static constexpr int32_t kTypeFile = 2;
  static constexpr int32_t kTypeSymlink = 3;

  bool isDir() const { return type == kTypeDirectory; }

  int32_t type = kTypeUnknown;
  YdoStringPtr fileId;
  int64_t length = 0;
  YdoStringPtr path;
  YdoStringPtr owner;
  YdoStringPtr group;
  int64_t modificationTime = 0;
  int64_t accessTime = 0;
  YdoStringPtr etag;
  int32_t storageState = 0;
  YdoStringPtr checksumCrc64;
  YdoStringPtr versionId;
  YdoStringPtr symlink;
  int64_t blockSize = 0;
  int32_t storageClass = 0;
  int32_t restoreStatus = 0;
  int32_t objectType = 0;
  std::shared_ptr<YdoFilePermission> permission;
  YdoStringPtr backendLocation;
  int32_t storagePolicy = 0;
  int32_t childrenNum = 0;
  int64_t deltaGeneration = 0;
  int32_t replication = 0;
  YdoStringPtr aclSpec;
  std::shared_ptr<YdoXAttrList> xattrs;
};

// Where one block of a file lives; the three lists have one element per
// datanode, in the same order.
class YdoBlockLocation {
 public:
  YdoBlockLocation() = default;
  YdoBlockLocation(const YdoStringListPtr& hosts, const YdoStringListPtr& names,
                   const YdoStringListPtr& locationPaths, int64_t offset, int64_t length,
                   bool corrupt)
      : hosts(hosts), names(names), locationPaths(locationPaths), offset(offset), length(length),
        corrupt(corrupt) {}

  YdoStringListPtr hosts;
  YdoStringListPtr names;
  YdoStringListPtr locationPaths;
  int64_t offset = 0;
  int64_t length = 0;
  bool corrupt = false;
};

// Metadata to apply when a file or directory is created or changed.
class YdoFileMetaInfo {
 public:
  YdoFileMetaInfo() = default;

  const YdoStringPtr& getOwner() const { return owner_; }
  void setOwner(const YdoStringPtr& v) { owner_ = v; }
  const YdoStringPtr& getGroup() const { return group_; }
  void setGroup(const YdoStringPtr& v) { group_ = v; }
  const std::shared_ptr<YdoFilePermission>& getPermission() const { return permission_; }
  void setPermission(const std::shared_ptr<YdoFilePermission>& v) { permission_ = v; }
  int64_t getAtime() const { return atime_; }
  void setAtime(int64_t v) { atime_ = v; }
  int64_t getMtime() const { return mtime_; }
  void setMtime(int64_t v) { mtime_ = v; }
  int16_t getReplication() const { return replication_; }
  void setReplication(int16_t v) { replication_ = v; }
  int64_t getBlockSize() const { return blockSize_; }
  void setBlockSize(int64_t v) { blockSize_ = v; }
  const std::shared_ptr<YdoXAttrList>& getXAttrs() const { return xattrs_; }
  void setXAttrs(const std::shared_ptr<YdoXAttrList>& v) { xattrs_ = v; }
  const YdoStringPtr& getAclSpec() const { return aclSpec_; }
  void setAclSpec(const YdoStringPtr& v) { aclSpec_ = v; }

 private:
  YdoStringPtr owner_;
  YdoStringPtr group_;
  std::shared_ptr<YdoFilePermission> permission_;
  int64_t atime_ = -1;
  int64_t mtime_ = -1;
  int16_t replication_ = 0;
  int64_t blockSize_ = 0;
  std::shared_ptr<YdoXAttrList> xattrs_;
  YdoStringPtr aclSpec_;
};
