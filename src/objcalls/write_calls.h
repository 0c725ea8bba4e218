// Object writes: a whole object (put) and an append at a position (the
// store's appendable objects).
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/obj_status.h"

class YobjPutObjectCall : public YobjCallBase {
 public:
  explicit YobjPutObjectCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // Both copy the bytes; the caller may reuse its buffer at once.
  void setBody(const char* data, uint64_t length);
  void setBody(const YdoStringPtr& body);
  // Sent when not empty.
  void setChecksum(const YdoStringPtr& checksum) { request_->setChecksum(checksum); }
  void setStorageClass(const YdoStringPtr& storageClass) { request_->setStorageClass(storageClass); }
  // Null: nothing. The store's request sends it as its metadata header; S3
  // ignores it.
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta);
  // A 404 gives 3001.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjPutObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjPutObjectRequest> request_;
  std::shared_ptr<YobjPutObjectResponse> response_;
};

// Always the store's own request.
class YobjNimboAppendObjectCall : public YobjCallBase {
 public:
  explicit YobjNimboAppendObjectCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  void setBody(const char* data, uint64_t length);
  void setBody(const YdoStringPtr& body);
  void setChecksum(const YdoStringPtr& checksum) { request_->setChecksum(checksum); }
  void setStorageClass(const YdoStringPtr& storageClass) { request_->setStorageClass(storageClass); }
  // The decimal byte offset to write at ("0" until set); the last one wins.
  void setPosition(const YdoStringPtr& position) { request_->setPosition(position); }
  // Codes stay as the exchange gave them (a 404 stays 6404).
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboAppendObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboAppendObjectRequest> request_;
  std::shared_ptr<YobjNimboAppendObjectResponse> response_;
};
