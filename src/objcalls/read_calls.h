// Object reads: the object's bytes (whole or a range), its head, and the
// store's object metadata. Each call sends one request through the HTTP
// client of its options; the outcome is in the context, the reply's fields
// in getResponse().
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/obj_status.h"

class YobjGetObjectCall : public YobjCallBase {
 public:
  explicit YobjGetObjectCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // Bytes offset .. offset + length - 1. (0, 0) reads the whole object (as
  // a ranged read: no CRC-64 check). A length of 0 at an offset above 0
  // reads nothing: execute succeeds with an empty buffer and sends nothing.
  // A negative offset or length is refused by execute (-1).
  void setOffset(int64_t offset, int64_t length);
  // Whole reads on the store with the CRC-64 switch on compare the CRC-64.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjGetObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjGetObjectRequest> request_;
  std::shared_ptr<YobjGetObjectResponse> response_;
  bool emptyRange_ = false;
  bool badRange_ = false;
  int64_t offset_ = 0;
  int64_t length_ = -1;
};

class YobjHeadObjectCall : public YobjCallBase {
 public:
  explicit YobjHeadObjectCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // An absent or empty id sends none.
  void setVersionId(const YdoStringPtr& id) { request_->setVersionId(id); }
  // A 404 gives 3001 "NoSuchKey. The specified key does not exist." plus
  // the exchange's message.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjHeadObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjHeadObjectRequest> request_;
  std::shared_ptr<YobjHeadObjectResponse> response_;
};

// Always the store's own request ("?objectMeta"), whatever the options' kind.
class YobjNimboGetObjectMetaCall : public YobjCallBase {
 public:
  explicit YobjNimboGetObjectMetaCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  void setVersionId(const YdoStringPtr& id) { request_->setVersionId(id); }
  // 404 as for the head; 400 keeps 6400 with "Original ErrorCode is 400."
  // before the exchange's message.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboGetObjectMetaResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboGetObjectMetaRequest> request_;
  std::shared_ptr<YobjNimboGetObjectMetaResponse> response_;
};
