// Tag sets (the Nimbo store's tagging requests, whatever the options' kind):
// one object, or every object under a directory in parallel.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/obj_status.h"
#include "objectstore/vendor_responses.h"
#include "objfs/details/fs_steps.h"

class YobjPutObjectTaggingInnerCall : public YobjCallBase {
 public:
  explicit YobjPutObjectTaggingInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  void setObject(const YdoStringPtr& v) { request_->setObject(v); }
  // Pairs with an empty key or value are not sent.
  void setTagPair(const YobjCopyMapPtr& tags);
  // A missing object is 3001; a tag over the store's length limit fails the
  // call (1001) before sending rather than being dropped.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboPutObjectTaggingResponse>& getResponse() const {
    return response_;
  }

 private:
  std::shared_ptr<YobjNimboPutObjectTaggingRequest> request_;
  std::shared_ptr<YobjNimboPutObjectTaggingResponse> response_;
  int32_t tooLong_ = 0;
};

class YobjPutDirTaggingInnerCall : public YobjCallBase {
 public:
  explicit YobjPutDirTaggingInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // The directory; a "/" is appended to this string itself when missing.
  void setObject(const YdoStringPtr& v) { dir_ = v; }
  void setTagPair(const YobjCopyMapPtr& tags) { tags_ = tags; }
  // Lists every key under the directory (markers skipped), then tags each
  // object; one failure is reported, the other objects are still tagged.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboPutDirTaggingResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboPutDirTaggingRequest> request_;
  std::shared_ptr<YobjNimboPutDirTaggingResponse> response_;
  YdoStringPtr dir_ = YdoStrUtil::toPtr();
  YobjCopyMapPtr tags_ = std::make_shared<YobjCopyMap>();
};

class YobjPutObjectTaggingTask {
 public:
  YobjPutObjectTaggingTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                           const YdoStringPtr& key, const YobjCopyMapPtr& tags,
                           const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YdoStringPtr key_;
  YobjCopyMapPtr tags_;
  yobjfs::YobjFailureMapPtr failures_;
};
