// Per-operation option records of the under-storage file stores.
//
// Each store operation that takes a record receives it as a shared pointer.
// A record may carry the request's op context (absent unless the caller sets
// it); reference members point into the caller's objects, which must outlive
// the call. Fields that no store of this system reads are kept so that
// records built elsewhere keep their layout.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}  // namespace yrpc

class YfsxInodeInfo;
class YfsxInodeInfoSummary;
class YfsxFileStoreOpContext;
class YdoObjectPartInfo;

using YfsxFileStoreOpContextPtr = std::shared_ptr<YfsxFileStoreOpContext>;

// Whether a rename must be atomic (read by the object stores).
class YfsxRenameOpContext {
 public:
  explicit YfsxRenameOpContext(bool atomicRename) : atomicRename_(atomicRename) {}
  bool isAtomicRename() const { return atomicRename_; }

 private:
  bool atomicRename_;
};

// getStatus: the store fills `inode`; the head fields only for kind 2.
struct GetStatusOptions {
  static constexpr uint32_t kFileStatus = 0;
  static constexpr uint32_t kObjectMeta = 1;
  static constexpr uint32_t kObjectHead = 2;

  explicit GetStatusOptions(YfsxInodeInfo& inodeInfo) : inode(inodeInfo) {}

  YfsxInodeInfo& inode;
  YfsxFileStoreOpContextPtr opContext;
  bool lsExtended = false;
  uint32_t statusKind = kFileStatus;
  // As OpenOptions::admitsLocal, for the local status read.
  std::function<bool(const std::string& realPath)> admitsLocal;
  YdoStringPtr headCrc32;
  YdoStringPtr headCrc64;
  YdoStringPtr headNextAppendPosition;
};

// listDirectory: the store appends one record per entry to `entries`.
struct ListDirOptions {
  ListDirOptions(bool isRecursive, std::vector<YfsxInodeInfo>& out)
      : recursive(isRecursive), entries(out) {}

  bool recursive;
  bool detail = false;
  uint32_t maxKeys = 1000;  // page size of object listings
  YdoStringPtr marker;      // absent: start at the beginning
  std::vector<YfsxInodeInfo>& entries;
  YfsxFileStoreOpContextPtr opContext;
  // When set, a local directory is listed only when the real path of its
  // opened descriptor passes this check, and a link's target is described
  // only when what it leads to does.
  std::function<bool(const std::string& realPath)> admitsLocal;
  // With admitsLocal: told the local path of each entry listed whose real
  // path passed (an entry of a directory that passed, or a link whose
  // target did).
  std::function<void(const std::string& path)> admittedLocal;
};

// read: `length` bytes at `offset` are appended to `buffer`.
struct ReadOptions {
  ReadOptions(uint64_t off, uint64_t len, std::shared_ptr<yrpc::IOBuf>& buf)
      : offset(off), length(len), buffer(buf) {}

  uint64_t offset;
  uint64_t length;
  std::shared_ptr<yrpc::IOBuf>& buffer;
  int64_t bytesRead = 0;  // output
  YfsxFileStoreOpContextPtr opContext;
};

struct OpenOptions {
  YfsxFileStoreOpContextPtr opContext;
  // When set, a local file is read only when the real path of its opened
  // descriptor passes this check (the one the path passed when it came).
  std::function<bool(const std::string& realPath)> admitsLocal;
};

struct MkdirOptions {
  YfsxFileStoreOpContextPtr opContext;
};

struct ExistOptions {
  YfsxFileStoreOpContextPtr opContext;
};

struct CopyObjectOptions {
  YfsxFileStoreOpContextPtr opContext;
};

struct RemoveFSOptions {
  bool recursive = false;
  bool ignoreHidden = false;
  YfsxFileStoreOpContextPtr opContext;
  bool deleteWithVersions = false;
};

struct RenameFSOptions {
  YfsxFileStoreOpContextPtr opContext;
  std::shared_ptr<YfsxRenameOpContext> renameContext;  // absent: not atomic
  bool appendName = false;
  bool ignoreHidden = false;
  int64_t reserved = 0;  // not read by any store
  int32_t batchSize = 0;
  bool prefixMove = false;
};

// The create flag is a set of HDFS create-flag bits.
struct CreateFSOptions {
  static constexpr int32_t kFlagCreate = 1;
  static constexpr int32_t kFlagOverwrite = 2;
  static constexpr int32_t kFlagAppend = 4;

  int32_t reserved = 0;  // not read by any store
  int32_t createFlag = 0;
  int16_t permission = 0;
  bool createParent = false;
  int32_t replication = 0;
  int64_t blockSize = 0;
};

struct PutOptions {
  const char* data = nullptr;
  uint64_t length = 0;
  YfsxFileStoreOpContextPtr opContext;
  YdoStringPtr checksum;   // sent with the object when not empty
  YdoStringPtr versionId;  // output
  YdoStringPtr etag;       // output
};

struct InitUploadOptions {
  explicit InitUploadOptions(YdoStringPtr& id) : uploadId(id) {}

  YdoStringPtr& uploadId;  // output
  YfsxFileStoreOpContextPtr opContext;
  YdoStringPtr checksum;
};

struct UploadPartOptions {
  explicit UploadPartOptions(YdoStringPtr& etag) : partEtag(etag) {}

  YdoStringPtr uploadId;
  const char* data = nullptr;
  int64_t length = 0;
  int32_t partNumber = 0;
  YdoStringPtr& partEtag;  // output
  YfsxFileStoreOpContextPtr opContext;
};

struct CopyPartOptions {
  explicit CopyPartOptions(YdoStringPtr& etag) : partEtag(etag) {}

  YdoStringPtr uploadId;
  int32_t partNumber = 0;
  int64_t rangeStart = 0;  // bytes of the source copied into the part
  int64_t rangeEnd = 0;
  YdoStringPtr& partEtag;  // output
  YfsxFileStoreOpContextPtr opContext;
};

struct CompleteUploadOptions {
  YdoStringPtr uploadId;
  std::shared_ptr<std::list<std::shared_ptr<YdoObjectPartInfo>>> parts;
  YdoStringPtr versionId;  // output
  YdoStringPtr etag;       // output
  YfsxFileStoreOpContextPtr opContext;
};

struct AbortUploadOptions {
  YdoStringPtr uploadId;
  YfsxFileStoreOpContextPtr opContext;
};

struct GetContentSummaryOptions {
  int32_t batchSize = 0;  // page size of object-store listings
  YfsxFileStoreOpContextPtr opContext;
  std::shared_ptr<YfsxInodeInfoSummary> summary;  // counts and sizes are added
};

// getFileChecksum: the store writes the checksum text and bytes.
struct ChecksumOptions {
  explicit ChecksumOptions(YdoStringPtr& out) : checksum(out) {}

  YdoStringPtr& checksum;  // output
  int32_t checksumKind = 0;
  int64_t blockSize = 0;
  int64_t fileSize = 0;
  int32_t combineMode = 0;
  int32_t bytesPerCrc = 0;
  int64_t crcsPerBlock = 0;
  YdoStringPtr checksumBytes;  // output
  YfsxFileStoreOpContextPtr opContext;
};

// append (object stores): `size` bytes at `data` written at `position`.
struct AppendOptions {
  const char* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
  YdoStringPtr checksum;  // sent with the object when not empty
  YfsxFileStoreOpContextPtr opContext;
};
