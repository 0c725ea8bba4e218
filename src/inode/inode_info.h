// YfsxInodeInfo: the namespace service's in-memory record of one filelet
// (file, directory or symbolic link), with its two encodings:
//
//   - the stored value (encodeForBackend / decodeForBackend): a
//     YfsxInodeStatus buffer, kept by the metadata store as opaque bytes;
//   - the RPC status (encodeForRpc / decodeForRpc): a YfsxFileletStatus
//     buffer that nests a complete YfsxInodeStatus buffer and adds the
//     record's location and version id.
//
// Texts are shared strings: null means absent, distinct from empty, and
// both survive either encoding. Getters hand out the shared string itself;
// setters replace the pointer. Decoders never throw: on failure they log,
// return false and leave the record as it was. The record has no lock;
// callers that share one between threads arrange its changes themselves.
// Records are held by shared pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "common/str_util.h"
#include "wire/yfsx_inode_generated.h"

class YfsxInodeStatusProto;
class YfsxFileletStatusProto;

// Names of the enumerations carried by an inode. A value outside the name
// table gives "UNKNOWN" (decoded values come from outside and may be any
// byte).
const char* yfsxFileletTypeName(int32_t type);
const char* yfsxFileStateName(int32_t state);
const char* yfsxCacheStatusName(int32_t status);

class YfsxInodeInfo {
 public:
  // Type File, state CREATING, cache status UNKNOWN, permission 0775,
  // every text empty (not absent) and no version id.
  YfsxInodeInfo();
  // Copying shares the texts and copies every field except the version id,
  // which stays absent in a new copy and unchanged in an assigned record.
  YfsxInodeInfo(const YfsxInodeInfo& other);
  YfsxInodeInfo& operator=(const YfsxInodeInfo& other);
  // Moving keeps every field, the version id included.
  YfsxInodeInfo(YfsxInodeInfo&& other) noexcept = default;
  YfsxInodeInfo& operator=(YfsxInodeInfo&& other) noexcept = default;
  void initWith(const YfsxInodeInfo& other) { *this = other; }
  virtual ~YfsxInodeInfo() = default;

  void setType(YfsxFileletType v) { type_ = v; }
  YfsxFileletType getFileletType() const { return type_; }
  // A new shared string holding the type's name.
  YdoStringPtr getType() const { return toType(type_); }
  static YdoStringPtr toType(YfsxFileletType type);

  void setId(const YdoStringPtr& v) { id_ = v; }
  const YdoStringPtr& getId() const { return id_; }
  void setParentId(const YdoStringPtr& v) { parentId_ = v; }
  const YdoStringPtr& getParentId() const { return parentId_; }
  void setSize(int64_t v) { size_ = v; }
  int64_t getSize() const { return size_; }
  void setName(const YdoStringPtr& v) { name_ = v; }
  const YdoStringPtr& getName() const { return name_; }
  void setPermission(int16_t v) { permission_ = v; }
  int16_t getPermission() const { return permission_; }
  void setOwner(const YdoStringPtr& v) { owner_ = v; }
  const YdoStringPtr& getOwner() const { return owner_; }
  void setOwnerGroup(const YdoStringPtr& v) { ownerGroup_ = v; }
  const YdoStringPtr& getOwnerGroup() const { return ownerGroup_; }
  // Milliseconds since the Unix epoch.
  void setMtime(int64_t v) { mtime_ = v; }
  int64_t getMtime() const { return mtime_; }
  void setAtime(int64_t v) { atime_ = v; }
  int64_t getAtime() const { return atime_; }
  void setState(YfsxFileState v) { state_ = v; }
  YfsxFileState getState() const { return state_; }
  void setCacheStatus(YfsxCacheStatus v) { cacheStatus_ = v; }
  YfsxCacheStatus getCacheStatus() const { return cacheStatus_; }
  // Why the cache job `job` gave the file up: the last failure's code
  // (never 0) and message. Stored with the file; a later cache status
  // written for the file clears it.
  void setCacheFailure(int32_t code, YdoStringPtr message, YdoStringPtr job) {
    cacheErrCode_ = code;
    cacheErrMsg_ = std::move(message);
    cacheErrJob_ = std::move(job);
  }
  void clearCacheFailure() {
    setCacheFailure(0, nullptr, nullptr);
    setCacheFailedFiles(0, nullptr);
  }
  bool hasCacheFailure() const { return cacheErrCode_ != 0; }
  int32_t getCacheErrCode() const { return cacheErrCode_; }
  const YdoStringPtr& getCacheErrMsg() const { return cacheErrMsg_; }
  const YdoStringPtr& getCacheErrJob() const { return cacheErrJob_; }
  // A directory over `count` files that jobs gave up on, the first at path
  // `first`: its failure is that file's. Unset (0) on files.
  void setCacheFailedFiles(int64_t count, YdoStringPtr first) {
    cacheErrFiles_ = count;
    cacheErrFirst_ = std::move(first);
  }
  int64_t getCacheFailedFiles() const { return cacheErrFiles_; }
  const YdoStringPtr& getCacheFailedFirst() const { return cacheErrFirst_; }
  // The failure as a status shows it: a directory's names its count and
  // its first file.
  YdoStringPtr cacheFailureText() const;
  void setDirectChildrenLoaded(bool v) { directChildrenLoaded_ = v; }
  bool getDirectChildrenLoaded() const { return directChildrenLoaded_; }
  void setEtag(const YdoStringPtr& v) { etag_ = v; }
  const YdoStringPtr& getEtag() const { return etag_; }
  void setHdfsBlockSize(int64_t v) { hdfsBlockSize_ = v; }
  int64_t getHdfsBlockSize() const { return hdfsBlockSize_; }
  void setHdfsSymlink(const YdoStringPtr& v) { hdfsSymlink_ = v; }
  const YdoStringPtr& getHdfsSymlink() const { return hdfsSymlink_; }
  // Encoded YfsxBlockletGroupList bytes; travels in the RPC status only.
  void setLocation(const YdoStringPtr& v) { location_ = v; }
  const YdoStringPtr& getLocation() const { return location_; }
  // Under-storage object version; travels in the RPC status only.
  void setVersionId(const YdoStringPtr& v) { versionId_ = v; }
  const YdoStringPtr& getVersionId() const { return versionId_; }

  bool isFile() const { return type_ == YfsxFileletType_File; }
  bool isDir() const { return type_ == YfsxFileletType_Directory; }
  // An empty record (absent or empty id) means "no inode under this path".
  bool isEmpty() const { return YdoStrUtil::isEmpty(id_); }
  void setEmpty() { id_ = std::make_shared<std::string>(); }
  // Every state but CREATING counts as finalized.
  bool isFinalized() const { return state_ != YfsxFileState_CREATING; }

  // The stored fields as a YfsxInodeStatus record.
  std::shared_ptr<YfsxInodeStatusProto> toInodeStatusProto() const;
  // The stored value; location and version id are not part of it.
  virtual YdoStringPtr encodeForBackend() const;
  // Fills the stored fields from a YfsxInodeStatus buffer; location and
  // version id keep their values.
  [[nodiscard]] virtual bool decodeForBackend(const YdoStringPtr& bytes);
  // filePath carries the name (last component only); locations is always
  // present (empty for an absent location); versionId only when present.
  std::shared_ptr<YfsxFileletStatusProto> toFileletStatusProto() const;
  virtual YdoStringPtr encodeForRpc() const;
  [[nodiscard]] virtual bool decodeForRpc(const YdoStringPtr& bytes);
  // Fills this record from a decoded status: the stored fields of its
  // nested inode, then location and version id. False, with the record
  // unchanged, when the status is null or its inode is absent or corrupt.
  [[nodiscard]] bool convert(const std::shared_ptr<YfsxFileletStatusProto>& status);
  // A new record filled by convert; an empty default record when the
  // status does not convert.
  static std::shared_ptr<YfsxInodeInfo> convertFrom(
      const std::shared_ptr<YfsxFileletStatusProto>& status);

  // One line, no line break; texts print "<null>" when absent.
  virtual std::ostream& print(std::ostream& os) const;

 protected:
  // Writes the printed form up to and including the closing " ]".
  void printFields(std::ostream& os, const char* title) const;
  // Copies the stored fields from a verified YfsxInodeStatus record.
  void copyFrom(YfsxInodeStatusProto& proto);
  // Sets the stored fields of `proto` (the cache failure only when set).
  void fillInodeStatus(YfsxInodeStatusProto& proto) const;

 private:
  void copyFields(const YfsxInodeInfo& other);

  YfsxFileletType type_ = YfsxFileletType_File;
  YdoStringPtr id_;
  YdoStringPtr parentId_;
  int64_t size_ = 0;
  YdoStringPtr name_;
  int16_t permission_ = 0775;
  YdoStringPtr owner_;
  YdoStringPtr ownerGroup_;
  int64_t mtime_ = 0;
  int64_t atime_ = 0;
  YfsxFileState state_ = YfsxFileState_CREATING;
  YfsxCacheStatus cacheStatus_ = YfsxCacheStatus_UNKNOWN;
  bool directChildrenLoaded_ = false;
  YdoStringPtr etag_;
  int64_t hdfsBlockSize_ = 0;
  YdoStringPtr hdfsSymlink_;
  YdoStringPtr location_;
  YdoStringPtr versionId_;
  int32_t cacheErrCode_ = 0;
  YdoStringPtr cacheErrMsg_;
  YdoStringPtr cacheErrJob_;
  int64_t cacheErrFiles_ = 0;
  YdoStringPtr cacheErrFirst_;
};

using YfsxInodeInfoPtr = std::shared_ptr<YfsxInodeInfo>;

// Calls the virtual print, so a directory record prints its own form.
std::ostream& operator<<(std::ostream& os, const YfsxInodeInfo& inode);
