// Status and listing of a path: what a path is (file, directory, root or
// nothing), the keys under a directory prefix, and the entries of a path
// (the file itself, or a directory's children).
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"
#include "objfscalls/fs_call_base.h"

class YobjGetFileStatusCall : public YobjFsCallBase<YobjGetFileStatusRequest, YobjGetFileStatusResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // A key, or a key with one leading "/"; "/" and "" are the root.
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setVersions(bool v) { request_->setVersions(v); }
  void setLsExtended(bool v) { request_->setLsExtended(v); }
  // The response is filled only when ctx ends OK.
  void execute(const YobjContextPtr& ctx);
};

#define YOBJ_LISTING_SETTERS                                                          \
  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }                   \
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }                       \
  void setVersions(bool v) { request_->setVersions(v); }                              \
  void setRecursive(bool v) { request_->setRecursive(v); }                            \
  void setMaxKeys(int32_t v) { request_->setMaxKeys(v); }                             \
  void setMarker(const YdoStringPtr& v) { request_->setMarker(v); }                   \
  void setIterative(bool v) { request_->setIterative(v); }                            \
  void setVersionIdMarker(const YdoStringPtr& v) { request_->setVersionIdMarker(v); }

// Keys under a directory prefix ("" or ending with "/"), then one directory
// entry per common prefix (none when recursive).
class YobjListDirCall : public YobjFsCallBase<YobjListDirRequest, YobjListDirResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;
  YOBJ_LISTING_SETTERS
  void execute(const YobjContextPtr& ctx);
};

// A file lists as itself; a directory (trailing slashes ignored, "" the
// bucket) as its entries without its own marker. Detail completes
// directory entries from their marker objects.
class YobjListPathCall : public YobjFsCallBase<YobjListPathRequest, YobjListPathResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;
  YOBJ_LISTING_SETTERS
  void setDetail(bool v) { request_->setDetail(v); }
  void execute(const YobjContextPtr& ctx);

 private:
  // Appends one directory entry, completed from its marker when detail is
  // set. False when the head failed other than with 3001.
  bool addDetailed(const std::shared_ptr<YdoObjectSummary>& entry, const YobjContextPtr& ctx);

};

#undef YOBJ_LISTING_SETTERS
