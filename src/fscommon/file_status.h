// HDFS-style status of a file or directory, with the two random-write
// fields (delta generation and the backend location of the blocks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/file_permission.h"
#include "common/str_util.h"
#include "fscommon/token.h"

class YfsFileStatus;
using YfsFileStatusPtr = std::shared_ptr<YfsFileStatus>;

class YfsFileStatus {
 public:
  YfsFileStatus();
  // permission < 0 gives the default (0777 for a directory, 0666 for a
  // file); absent owner and group become empty; an absent or empty backend
  // location becomes ".lkvdata". The replication is kept in 16 bits.
  YfsFileStatus(int64_t length, bool isdir, int32_t blockReplication, int64_t blocksize,
                int64_t modificationTime, int64_t accessTime, int16_t permission,
                const YdoStringPtr& owner, const YdoStringPtr& group, const YdoStringPtr& path,
                uint64_t fileId, int32_t childrenNum, int64_t deltaGeneration,
                const YdoStringPtr& backendLocation);
  // As above with the permission object stored as given (also absent).
  YfsFileStatus(int64_t length, bool isdir, int32_t blockReplication, int64_t blocksize,
                int64_t modificationTime, int64_t accessTime,
                const std::shared_ptr<YdoFilePermission>& permission, const YdoStringPtr& owner,
                const YdoStringPtr& group, const YdoStringPtr& path, uint64_t fileId,
                int32_t childrenNum, int64_t deltaGeneration,
                const YdoStringPtr& backendLocation);
  virtual ~YfsFileStatus() = default;

  int64_t getLen() const { return length_; }
  YfsFileStatus& setLen(int64_t v) {
    length_ = v;
    return *this;
  }
  bool isDir() const { return isdir_; }
  YfsFileStatus& setIsdir(bool v) {
    isdir_ = v;
    return *this;
  }
  int64_t getBlockSize() const { return blocksize_; }
  YfsFileStatus& setBlockSize(int64_t v) {
    blocksize_ = v;
    return *this;
  }
  int32_t getReplication() const { return blockReplication_; }
  YfsFileStatus& setReplication(int32_t v) {
    blockReplication_ = static_cast<int16_t>(v);
    return *this;
  }
  int64_t getModificationTime() const { return modificationTime_; }
  YfsFileStatus& setModificationTime(int64_t v) {
    modificationTime_ = v;
    return *this;
  }
  int64_t getAccessTime() const { return accessTime_; }
  YfsFileStatus& setAccessTime(int64_t v) {
    accessTime_ = v;
    return *this;
  }
  uint64_t getFileId() const { return fileId_; }
  YfsFileStatus& setFileId(uint64_t v) {
    fileId_ = v;
    return *this;
  }
  int32_t getChildrenNum() const { return childrenNum_; }
  YfsFileStatus& setChildrenNum(int32_t v) {
    childrenNum_ = v;
    return *this;
  }
  int32_t getStoragePolicy() const { return storagePolicy_; }
  YfsFileStatus& setStoragePolicy(int32_t v) {
    storagePolicy_ = v;
    return *this;
  }
  int32_t getStorageState() const { return storageState_; }
  YfsFileStatus& setStorageState(int32_t v) {
    storageState_ = v;
    return *this;
  }
  int64_t getDeltaGeneration() const { return deltaGeneration_; }
  YfsFileStatus& setDeltaGeneration(int64_t v) {
    deltaGeneration_ = v;
    return *this;
  }

  const std::shared_ptr<YdoFilePermission>& getPermission() const { return permission_; }
  void setPermission(const std::shared_ptr<YdoFilePermission>& v) { permission_ = v; }
  const YdoStringPtr& getOwner() const { return owner_; }
  void setOwner(const YdoStringPtr& v) { owner_ = v; }
  const YdoStringPtr& getGroup() const { return group_; }
  void setGroup(const YdoStringPtr& v) { group_ = v; }
  const YdoStringPtr& getPath() const { return path_; }
  void setPath(const YdoStringPtr& v) { path_ = v; }
  const YdoStringPtr& getBackendLocation() const { return backendLocation_; }
  void setBackendLocation(const YdoStringPtr& v) { backendLocation_ = v; }

  const YdoStringPtr& getLocalName() const { return path_; }
  bool isEmptyLocalName() const { return YdoStrUtil::isEmpty(path_); }
  const YdoStringPtr& getFullName() const { return fullName_; }
  void setFullName(const YdoStringPtr& v) { fullName_ = v; }
  // The full name when set; else parent + "/" + local name (no second "/"
  // when the parent ends with one); the parent itself without a local name.
  YdoStringPtr getFullName(const YdoStringPtr& parent) const;

  const YdoStringPtr& getSymlinklink() const { return symlink_; }
  const YdoStringPtr& getSymlinklinkInBytes() const { return symlink_; }
  // An absent or empty target keeps the old one.
  void setSymlink(const YdoStringPtr& target);
  bool isSymlink() const { return !YdoStrUtil::isEmpty(symlink_); }
  const YfsFileEncryptionInfoPtr& getFileEncryptionInfo() const { return feInfo_; }

  // "[ InodeInfo foo id 5 size 10 children 0 type File at/mt 1/2 o/g u/g
  // delta 0 loc .lkvdata ]".
  YdoStringPtr toString() const;

 private:
  YdoStringPtr path_;
  YdoStringPtr fullName_;
  YdoStringPtr symlink_;
  int64_t length_ = 0;
  bool isdir_ = false;
  int16_t blockReplication_ = 0;
  int64_t blocksize_ = 0;
  int64_t modificationTime_ = 0;
  int64_t accessTime_ = 0;
  std::shared_ptr<YdoFilePermission> permission_;
  YdoStringPtr owner_;
  YdoStringPtr group_;
  uint64_t fileId_ = 0;
  YfsFileEncryptionInfoPtr feInfo_;
  int32_t childrenNum_ = 0;
  int32_t storagePolicy_ = 0;
  int32_t storageState_ = 0;
  int64_t deltaGeneration_ = 0;
  YdoStringPtr backendLocation_;
};
