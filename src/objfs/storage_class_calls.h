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

// A call over Request and Response; extra declares its own setter.
#define YOBJ_CLASS_CALL(Name, Request, Response, extra)                        \
  class Name : public YobjCallBase {                                           \
   public:                                                                     \
    explicit Name(const YobjRequestOptionsPtr& options);                       \
    void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }          \
    void setPath(const YdoStringPtr& v) { request_->setPath(v); }              \
    extra void execute(const YobjContextPtr& ctx);                             \
    const std::shared_ptr<Response>& getResponse() const { return response_; } \
                                                                               \
   private:                                                                    \
    std::shared_ptr<Request> request_;                                         \
    std::shared_ptr<Response> response_;                                       \
  };
#define YOBJ_TARGET_CLASS_SETTER \
  void setStorageClass(const YdoStringPtr& v) { request_->setStorageClass(v); }

// One object. A skip fails the call with its code and message (and the skip
// record); the result is the path once the copy is sent, also when it fails.
YOBJ_CLASS_CALL(YobjArchiveFileInnerCall, YobjArchiveFileInnerRequest, YobjArchiveFileInnerResponse,
                YOBJ_TARGET_CLASS_SETTER)
YOBJ_CLASS_CALL(YobjUnarchiveFileInnerCall, YobjUnarchiveFileInnerRequest,
                YobjUnarchiveFileInnerResponse, YOBJ_TARGET_CLASS_SETTER)

// A directory (a "/" is appended to the holder's path when missing; "" is
// the bucket). Skips do not fail the call; one failed copy or restore does,
// after all have run. Restore days: how long the restored copies stay (0
// leaves it to the store).
YOBJ_CLASS_CALL(YobjArchiveDirInnerCall, YobjArchiveDirInnerRequest, YobjArchiveDirInnerResponse,
                YOBJ_TARGET_CLASS_SETTER)
YOBJ_CLASS_CALL(YobjUnarchiveDirInnerCall, YobjUnarchiveDirInnerRequest,
                YobjUnarchiveDirInnerResponse, YOBJ_TARGET_CLASS_SETTER)
YOBJ_CLASS_CALL(
    YobjRestoreDirInnerCall, YobjRestoreDirInnerRequest, YobjRestoreDirInnerResponse,
    void setDays(int32_t v) { request_->setDays(v); })

#undef YOBJ_TARGET_CLASS_SETTER
#undef YOBJ_CLASS_CALL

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
