// Storage-class changes: an object (or every object under a directory)
// copied onto itself with a class of higher rank (archive) or lower rank
// (unarchive), an object in an archive class only once a restored copy is
// available; and restore requests for every archived object under a
// directory. Objects left as they are get a skip record (4001 wrong
// direction or class, 4000 not restored / restore already started).
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"
#include "objfs/details/fs_steps.h"

#define YOBJ_CLASS_CALL_SETTERS                                     \
  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); } \
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }

// One object. A skip fails the call with its code and message (and the skip
// record); the result is the path once the copy is sent, also when it fails.
class YobjArchiveFileInnerCall : public YobjCallBase {
 public:
  explicit YobjArchiveFileInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_CLASS_CALL_SETTERS
  void setStorageClass(const YdoStringPtr& v) { request_->setStorageClass(v); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjArchiveFileInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjArchiveFileInnerRequest> request_;
  std::shared_ptr<YobjArchiveFileInnerResponse> response_;
};

class YobjUnarchiveFileInnerCall : public YobjCallBase {
 public:
  explicit YobjUnarchiveFileInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_CLASS_CALL_SETTERS
  void setStorageClass(const YdoStringPtr& v) { request_->setStorageClass(v); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjUnarchiveFileInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjUnarchiveFileInnerRequest> request_;
  std::shared_ptr<YobjUnarchiveFileInnerResponse> response_;
};

// A directory (a "/" is appended to the holder's path when missing; "" is
// the bucket). Skips do not fail the call; one failed copy or restore does,
// after all have run.
class YobjArchiveDirInnerCall : public YobjCallBase {
 public:
  explicit YobjArchiveDirInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_CLASS_CALL_SETTERS
  void setStorageClass(const YdoStringPtr& v) { request_->setStorageClass(v); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjArchiveDirInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjArchiveDirInnerRequest> request_;
  std::shared_ptr<YobjArchiveDirInnerResponse> response_;
};

class YobjUnarchiveDirInnerCall : public YobjCallBase {
 public:
  explicit YobjUnarchiveDirInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_CLASS_CALL_SETTERS
  void setStorageClass(const YdoStringPtr& v) { request_->setStorageClass(v); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjUnarchiveDirInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjUnarchiveDirInnerRequest> request_;
  std::shared_ptr<YobjUnarchiveDirInnerResponse> response_;
};

class YobjRestoreDirInnerCall : public YobjCallBase {
 public:
  explicit YobjRestoreDirInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_CLASS_CALL_SETTERS
  // Days the restored copies stay; 0 leaves it to the store.
  void setDays(int32_t v) { request_->setDays(v); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjRestoreDirInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjRestoreDirInnerRequest> request_;
  std::shared_ptr<YobjRestoreDirInnerResponse> response_;
};

#undef YOBJ_CLASS_CALL_SETTERS

// Copies one object onto itself with a class.
class YobjArchiveFileTask {
 public:
  YobjArchiveFileTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                      const YdoStringPtr& key, const YdoStringPtr& storageClass,
                      const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YdoStringPtr key_;
  YdoStringPtr storageClass_;
  yobjfs::YobjFailureMapPtr failures_;
};
using YobjUnarchiveFileTask = YobjArchiveFileTask;

class YobjRestoreFileTask {
 public:
  YobjRestoreFileTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                      const YdoStringPtr& key, int32_t days,
                      const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YdoStringPtr key_;
  int32_t days_;
  yobjfs::YobjFailureMapPtr failures_;
};
