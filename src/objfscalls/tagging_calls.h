// Tag writes of the store: the tags of one object, or the same tags on
// every file below a directory. Both run the inner tagging calls of objfs
// and send nothing themselves; their responses are never filled.
#pragma once

#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/obj_status.h"
#include "objectstore/vendor_responses.h"
#include "objfscalls/fs_call_base.h"

class YobjNimboPutObjectTaggingCall
    : public YobjFsCallBase<YobjNimboPutObjectTaggingRequest, YobjNimboPutObjectTaggingResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  void setObject(const YdoStringPtr& v) { request_->setObject(v); }
  // The map is shared with the caller, not copied.
  void setTagPair(const YobjCopyMapPtr& tags) { tags_ = tags; }
  // A missing object is 3001; no tag map is refused with 1001.
  void execute(const YobjContextPtr& ctx);

 private:
  YobjCopyMapPtr tags_;
};

class YobjNimboPutDirTaggingCall
    : public YobjFsCallBase<YobjNimboPutDirTaggingRequest, YobjNimboPutDirTaggingResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // The directory key, with or without its trailing "/".
  void setObject(const YdoStringPtr& v) { dir_ = v; }
  void setTagPair(const YobjCopyMapPtr& tags) { tags_ = tags; }
  // Lists the directory and tags each file with its own request; a failed
  // file leaves its code and message, the others are still tagged.
  void execute(const YobjContextPtr& ctx);

 private:
  YdoStringPtr dir_;
  YobjCopyMapPtr tags_;
};
