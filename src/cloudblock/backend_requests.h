// The request records handed to the cloud-block backend: each names its
// full object path(s) (nimbo://bucket/key), carries the caller's request
// options and, where the operation answers, a place for the answer (written
// on success only). A record belongs to one operation at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloudblock/nimbo_url.h"
#include "cloudblock/request_options.h"
#include "common/fs_status.h"
#include "common/object_results.h"
#include "common/str_util.h"
#include "objectstore/nimbo_utils.h"

namespace yrpc {
class IOBuf;
}

using YfsNimboFileStatusList = std::vector<YfsNimboFileStatusPtr>;

// The answer is written into the caller's own object through a reference, so that object has to
// outlive the request.
struct YfsBeGetStatusRequest {
  YfsBeGetStatusRequest(const YdoStringPtr& p, YfsNimboFileStatus& s) : path(p), status(s) {}
  YdoStringPtr path;
  YfsNimboFileStatus& status;
  YfsRequestOptionsPtr options;
  bool lsExtended = false;
};

struct YfsBeMkdirRequest {
  explicit YfsBeMkdirRequest(const YdoStringPtr& p) : path(p) {}
  YdoStringPtr path;
  YfsRequestOptionsPtr options;
};

// There is no constructor and `data` is a reference, so the record has to be built with braces
// that bind it; it cannot be default-constructed and filled in later.
struct YfsBeReadRequest {
  YdoStringPtr path;
  int64_t offset = 0;
  int64_t length = 0;
  // This refers to the caller's pointer, not to a buffer, so the operation can put a new buffer in
  // its place.
  std::shared_ptr<yrpc::IOBuf>& data;
  YfsRequestOptionsPtr options;
};

struct YfsBePutRequest {
  YfsBePutRequest(const YdoStringPtr& p, const char* b, uint64_t l) : path(p), buffer(b), length(l) {}
  YfsBePutRequest(const YdoStringPtr& p, const char* b, uint64_t l, const YdoStringPtr& sc, const YdoStringPtr& cs)
      : path(p), buffer(b), length(l), storageClass(sc), checksum(cs) {}
  YdoStringPtr path;
  // Not owned and not copied here: the caller keeps `length` bytes readable until the put has
  // ended.
  const char* buffer;
  uint64_t length;
  YfsRequestOptionsPtr options;
  YdoStringPtr storageClass;
  YdoStringPtr checksum;
  // Neither constructor takes this one, so it stays null unless the caller assigns it afterwards.
  YdoStringPtr crc64;
};

struct YfsBeInitUploadRequest {
  YfsBeInitUploadRequest(const YdoStringPtr& p, YdoStringPtr& id, const YdoStringPtr& sc, const YdoStringPtr& cs)
      : path(p), uploadId(id), storageClass(sc), checksum(cs) {}
  YdoStringPtr path;
  // The caller's pointer receives the new id. The part, complete and abort requests then take that
  // id as an input, so this request has to succeed before one of them is built.
  YdoStringPtr& uploadId;
  YfsRequestOptionsPtr options;
  YdoStringPtr storageClass;
  YdoStringPtr checksum;
};

// One record stands for one part of an upload. The buffer is borrowed as in the put request and
// has to stay readable until the part is sent.
struct YfsBeUploadPartRequest {
  YfsBeUploadPartRequest(const YdoStringPtr& p, const YdoStringPtr& id, const char* b, int64_t l, int32_t n,
                         YdoStringPtr& e)
      : path(p), uploadId(id), buffer(b), length(l), partNum(n), etag(e) {}
  YdoStringPtr path;
  YdoStringPtr uploadId;
  const char* buffer;
  int64_t length;
  int32_t partNum;
  // Bound to a slot of the caller. Give each part its own slot, or the tag of a later part
  // replaces that of an earlier one.
  YdoStringPtr& etag;
  YfsRequestOptionsPtr options;
};

struct YfsBeCompleteUploadRequest {
  YfsBeCompleteUploadRequest(const YdoStringPtr& p, const YdoStringPtr& id, const YobjPartListPtr& l)
      : path(p), uploadId(id), parts(l) {}
  YdoStringPtr path;
  YdoStringPtr uploadId;
  YobjPartListPtr parts;
  YfsRequestOptionsPtr options;
  YdoStringPtr crc64;
};

struct YfsBeAbortUploadRequest {
  YfsBeAbortUploadRequest(const YdoStringPtr& p, const YdoStringPtr& id) : path(p), uploadId(id) {}
  YdoStringPtr path;
  YdoStringPtr uploadId;
  YfsRequestOptionsPtr options;
};

// `recursive` has no default, so whoever builds a removal has to decide on it. The two other
// switches start off and are set after construction.
struct YfsBeRemoveRequest {
  YfsBeRemoveRequest(const YdoStringPtr& p, bool r) : path(p), recursive(r) {}
  YdoStringPtr path;
  bool recursive;
  // Leaves entries whose name below the path starts with "." alone.
  bool ignoreHidden = false;
  YfsRequestOptionsPtr options;
  bool deleteWithVersions = false;
};

// `marker` and `maxKeys` belong to the question, while `truncated` and `entries` belong to the
// answer. A caller that needs the whole listing has to look at `truncated`, as one answer may hold
// only a part of it.
struct YfsBeListRequest {
  YfsBeListRequest(const YdoStringPtr& p, bool r, YfsNimboFileStatusList& e) : path(p), recursive(r), entries(e) {}
  YdoStringPtr path;
  bool recursive;
  bool detail = false;
  int32_t maxKeys = 1000;
  YdoStringPtr marker;
  bool truncated = false;
  YfsNimboFileStatusList& entries;
  YfsRequestOptionsPtr options;
};

struct YfsBeListPathRequest {
  YdoStringPtr path;
  bool recursive = false;
  // Made together with the record, so it is not null at the start. A copy of the record shares
  // this same list.
  YdoStringListPtr paths = std::make_shared<YdoStringList>();
  YfsRequestOptionsPtr options;
};

struct YfsBeListPrefixRequest {
  // Only the reference has to be bound at construction; the path starts null and has to be
  // assigned before the record is used.
  explicit YfsBeListPrefixRequest(YfsNimboFileStatusList& e) : entries(e) {}
  YdoStringPtr path;
  YdoStringPtr marker;
  int32_t maxKeys = 1000;
  YfsRequestOptionsPtr options;
  bool truncated = false;
  YfsNimboFileStatusList& entries;
};

struct YfsBeHeadObjectRequest {
  YdoStringPtr path;
  // Starts null, unlike the status request, which fills an object the caller already has. Check
  // the outcome of the operation before reading it.
  YfsNimboFileStatusPtr status;
  YfsRequestOptionsPtr options;
};

// Source and destination are both full paths, so each one names its own bucket.
class YfsBeCopyRequest {
 public:
  YfsBeCopyRequest(const YdoStringPtr& src, const YdoStringPtr& dst) : srcPath(src), dstPath(dst) {}
  bool useDirectiveTags() const { return directiveTags_; }
  void setUseDirectiveTags(bool on) { directiveTags_ = on; }

  YdoStringPtr srcPath;
  YdoStringPtr dstPath;
  YdoStringPtr storageClass;
  YfsRequestOptionsPtr options;

 private:
  bool directiveTags_ = false;
};

// An outside lock service for renames; this system has none of its own.
class AtomicRenameGuardLockImpl {
 public:
  virtual ~AtomicRenameGuardLockImpl() = default;
  // An implementation returns OK only when the lock is held: any other status, null included,
  // makes the guard skip the unlock.
  virtual YfsStatusPtr lock(YdoStringPtr name, YdoStringPtr path) = 0;
  // Called from the guard's destructor, which is noexcept, so an exception leaving this call would
  // end the process.
  virtual YfsStatusPtr unlock(YdoStringPtr name, YdoStringPtr path) = 0;
};

// Takes the lock on construction; releases it on destruction only when it
// was obtained, so a failed attempt never frees a lock another renamer
// holds.
class AtomicRenameGuardLock {
 public:
  // A refused lock does not throw. The caller has to check getStatus() before it starts the
  // rename.
  AtomicRenameGuardLock(const std::shared_ptr<AtomicRenameGuardLockImpl>& impl, const YdoStringPtr& name,
                        const YdoStringPtr& path);
  virtual ~AtomicRenameGuardLock();
  // A copy would unlock the same name and path a second time. Deleting the copy operations also
  // leaves the class without a move.
  AtomicRenameGuardLock(const AtomicRenameGuardLock&) = delete;
  AtomicRenameGuardLock& operator=(const AtomicRenameGuardLock&) = delete;

  const YfsStatusPtr& getStatus() const { return status_; }

 private:
  YdoStringPtr name_;
  YdoStringPtr path_;
  YdoStringPtr unused1_;
  YdoStringPtr unused2_;
  YfsStatusPtr status_;
  std::shared_ptr<AtomicRenameGuardLockImpl> impl_;
  // Kept apart from status_, which is OK also when there is no service and so does not prove that
  // a lock was taken.
  bool locked_ = false;
};

struct YfsBeRenameRequest {
  YdoStringPtr srcPath;
  YdoStringPtr dstPath;
  YfsRequestOptionsPtr options;
  bool atomic = false;
  bool appendName = false;
  bool ignoreHidden = false;
  int32_t batchSize = 1000;
  bool prefixMove = false;
  // May stay null: a guard built from it then takes no lock and reports OK.
  std::shared_ptr<AtomicRenameGuardLockImpl> lockService;
};

struct YfsBeArchiveRequest {
  YdoStringPtr path;
  YdoStringPtr storageClass;
  YfsRequestOptionsPtr options;
};

class YfsBeUnarchiveRequest {
 public:
  bool useDirectiveTags() const { return directiveTags_; }
  void setUseDirectiveTags(bool on) { directiveTags_ = on; }

  YdoStringPtr path;
  YdoStringPtr storageClass;
  YfsRequestOptionsPtr options;
  // Starts null, unlike the list in the list-path request, so test it before reading.
  std::shared_ptr<std::vector<std::shared_ptr<YdoOpErrorPath>>> skipResults;

 private:
  bool directiveTags_ = false;
};

struct YfsBeRestoreRequest {
  YdoStringPtr path;
  int32_t days = 0;
  YfsRequestOptionsPtr options;
};

struct YfsBePutTaggingRequest {
  YdoStringPtr path;
  // The tags to store, so the caller fills this in before the call.
  YobjCopyMapPtr tags;
  YfsRequestOptionsPtr options;
};

struct YfsBeGetObjectTaggingRequest {
  YdoStringPtr path;
  // The same type as in the put record, but here it is the answer: null until the operation has
  // succeeded.
  YobjCopyMapPtr tags;
  YfsRequestOptionsPtr options;
};
