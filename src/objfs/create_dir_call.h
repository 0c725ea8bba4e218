// Directory creation: one empty marker object per missing level (parents
// too, unless createParent is off), after making sure no level is a file.
#pragma once

#include <memory>

#include "common/file_status.h"
#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"

class YobjCreateDirInnerCall : public YobjCallBase {
 public:
  explicit YobjCreateDirInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setCreateParent(bool v) { request_->setCreateParent(v); }
  // Written with every marker; null is ignored.
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta);
  // 4111 when the path is a file, 4110 when an ancestor is; nothing is
  // written then. The root ("", or slashes only) writes nothing.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjCreateDirInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjCreateDirInnerRequest> request_;
  std::shared_ptr<YobjCreateDirInnerResponse> response_;
};
