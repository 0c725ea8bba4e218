// Server-side copies: one object (also onto itself with another storage
// class), a batch of pairs in one bucket (the store only), and a prefix
// link (the store only: a symlink object naming a target key).
#pragma once

#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/obj_status.h"

class YobjCopyObjectCall : public YobjCallBase {
 public:
  explicit YobjCopyObjectCall(const YobjRequestOptionsPtr& options);

  void setSrcBucket(const YdoStringPtr& bucket) { request_->setSrcBucket(bucket); }
  void setSrcObject(const YdoStringPtr& key) { request_->setSrcObject(key); }
  void setDstBucket(const YdoStringPtr& bucket) { request_->setDstBucket(bucket); }
  void setDstObject(const YdoStringPtr& key) { request_->setDstObject(key); }
  // Sent when not empty.
  void setStorageClass(const YdoStringPtr& storageClass) { request_->setStorageClass(storageClass); }
  // The source version to copy; on S3 it is named in the copy source.
  void setVersionId(const YdoStringPtr& id) { request_->setVersionId(id); }
  // The store only: the copy fails when the target exists.
  void setForbidOverwrite(bool on) { request_->setForbidOverwrite(on); }
  // Null: nothing.
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta);
  // Null or empty: nothing.
  void setChecksum(const YdoStringPtr& checksum);
  // Codes stay as the exchange gave them (a missing source is 6404); a 200
  // reply holding an <Error> document fails with its Code and Message.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjCopyObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjCopyObjectRequest> request_;
  std::shared_ptr<YobjCopyObjectResponse> response_;
};

class YobjNimboBatchCopyCall : public YobjCallBase {
 public:
  explicit YobjNimboBatchCopyCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  // Replaces the options' endpoint.
  void setEndpoint(const YdoStringPtr& endpoint) { request_->setEndpoint(endpoint); }
  // Source key to target key; kept (not copied) and only read, so it must
  // not change before execute returns.
  void setBatchCopyObjects(const YobjCopyMapPtr& pairs) { request_->setBatchCopyObjects(pairs); }
  // Pairs the reply lists as failed stay in getCopyFailedResult and the
  // context stays ok; the caller copies every pair not in
  // getCopySuccessResult again. A reply that is not a document fails.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboBatchCopyResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboBatchCopyRequest> request_;
  std::shared_ptr<YobjNimboBatchCopyResponse> response_;
};

class YobjNimboPrefixLinkCall : public YobjCallBase {
 public:
  explicit YobjNimboPrefixLinkCall(const YobjRequestOptionsPtr& options);

  // Source and link share one bucket: the last of the two setters wins.
  void setSrcBucket(const YdoStringPtr& bucket) { request_->setSrcBucket(bucket); }
  void setDstBucket(const YdoStringPtr& bucket) { request_->setDstBucket(bucket); }
  // The link's target key.
  void setSrcObject(const YdoStringPtr& key) { request_->setSrcObject(key); }
  // The link object's key.
  void setDstObject(const YdoStringPtr& key) { request_->setDstObject(key); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjNimboPrefixLinkResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjNimboPrefixLinkRequest> request_;
  std::shared_ptr<YobjNimboPrefixLinkResponse> response_;
};
