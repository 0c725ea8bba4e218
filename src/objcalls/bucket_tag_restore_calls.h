// Store-only reads of bucket information and object tags, and the restore
// of an archived object (both vendors).
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/obj_status.h"

class YobjNimboGetBucketInfoCall : public YobjCallBase {
 public:
  explicit YobjNimboGetBucketInfoCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  // A reply body that is not a document fails (4131); one with another root
  // leaves the fields as they are.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboGetBucketInfoResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboGetBucketInfoRequest> request_;
  std::shared_ptr<YobjNimboGetBucketInfoResponse> response_;
};

class YobjNimboGetObjectTaggingCall : public YobjCallBase {
 public:
  explicit YobjNimboGetObjectTaggingCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // A 404 gives 3001; a reply body that is not a document fails (4131).
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboGetObjectTaggingResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboGetObjectTaggingRequest> request_;
  std::shared_ptr<YobjNimboGetObjectTaggingResponse> response_;
};

class YobjRestoreObjectCall : public YobjCallBase {
 public:
  explicit YobjRestoreObjectCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // Days the restored copy stays readable; 0 leaves it to the store.
  void setDays(int32_t days) { request_->setDays(days); }
  // Success means the store accepted the restore, not that it is done.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjRestoreObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjRestoreObjectRequest> request_;
  std::shared_ptr<YobjRestoreObjectResponse> response_;
};
