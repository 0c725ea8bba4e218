// Directory creation (marker objects for the path and, by default, its
// missing ancestors) and directory copy inside one bucket.
#pragma once

#include <cstdint>
#include <memory>

#include "common/file_status.h"
#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"
#include "objfscalls/fs_call_base.h"

class YobjCreateDirCall : public YobjFsCallBase<YobjCreateDirRequest, YobjCreateDirResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setCreateParent(bool v) { request_->setCreateParent(v); }
  // Null leaves the request as it is.
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& v) {
    if (v != nullptr) request_->setMetaInfo(v);
  }
  void execute(const YobjContextPtr& ctx);
};

class YobjCopyDirCall : public YobjFsCallBase<YobjCopyDirRequest, YobjCopyDirResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // Both end with "/".
  void setSrcPath(const YdoStringPtr& v) { request_->setSrcPath(v); }
  void setDstPath(const YdoStringPtr& v) { request_->setDstPath(v); }
  void setBatchSize(int32_t v) { request_->setBatchSize(v); }
  void execute(const YobjContextPtr& ctx);
};
