// Storage-class changes of an object or of every object under a directory
// (archive to a colder class, unarchive to a warmer one) and restores of
// every archived object under a directory; the results and skip records of
// the inner call are handed out through the response.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"
#include "objfscalls/fs_call_base.h"

template <class Request, class Response>
class YobjClassShellCall : public YobjFsCallBase<Request, Response> {
 public:
  using YobjFsCallBase<Request, Response>::YobjFsCallBase;
  void setBucket(const YdoStringPtr& v) { this->request_->setBucket(v); }
  void setPath(const YdoStringPtr& v) { this->request_->setPath(v); }
};

#define YOBJ_CLASS_SHELL(Name, Request, Response)                                    \
  class Name : public YobjClassShellCall<Request, Response> {                        \
   public:                                                                           \
    using YobjClassShellCall::YobjClassShellCall;                                    \
    void setStorageClass(const YdoStringPtr& v) { request_->setStorageClass(v); }    \
    void execute(const YobjContextPtr& ctx);                                         \
  };
// Refusals of a directory call are skip records only; a file call fails
// with its refusal.
YOBJ_CLASS_SHELL(YobjArchiveDirCall, YobjArchiveDirRequest, YobjArchiveDirResponse)
YOBJ_CLASS_SHELL(YobjArchiveFileCall, YobjArchiveFileRequest, YobjArchiveFileResponse)
YOBJ_CLASS_SHELL(YobjUnarchiveDirCall, YobjUnarchiveDirRequest, YobjUnarchiveDirResponse)
YOBJ_CLASS_SHELL(YobjUnarchiveFileCall, YobjUnarchiveFileRequest, YobjUnarchiveFileResponse)
#undef YOBJ_CLASS_SHELL

class YobjRestoreDirCall : public YobjClassShellCall<YobjRestoreDirRequest, YobjRestoreDirResponse> {
 public:
  using YobjClassShellCall::YobjClassShellCall;
  // How long the restored copies stay (1 unless set).
  void setDays(int32_t v) { request_->setDays(v); }
  void execute(const YobjContextPtr& ctx);
};
