// Deletes: one object (optionally one version), and up to a thousand
// objects in one request.
#pragma once

#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/obj_status.h"

class YobjDeleteObjectCall : public YobjCallBase {
 public:
  explicit YobjDeleteObjectCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // Sent only when not empty.
  void setVersionId(const YdoStringPtr& id) { request_->setVersionId(id); }
  // Codes stay as the exchange gave them (a 404 stays 6404).
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjDeleteObjectResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjDeleteObjectRequest> request_;
  std::shared_ptr<YobjDeleteObjectResponse> response_;
};

class YobjDeleteMultipleObjectsCall : public YobjCallBase {
 public:
  explicit YobjDeleteMultipleObjectsCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  // Kept, never changed by the call; at most 1000 entries.
  void setObjects(const YobjSummaryListPtr& objects) { request_->setObjects(objects); }
  // Also sends each entry's version id.
  void setDeleteVersions(bool on) { request_->setDeleteVersions(on); }
  // On by default: the reply then lists only the keys that failed.
  void setQuiet(bool on) { request_->setQuiet(on); }
  // An absent or empty list sends nothing and leaves the context alone.
  // Keys the store failed to delete do not fail the call: they are in the
  // response's getDeleteErrors, for the caller to delete again. A reply body
  // that cannot be read fails (nothing says what was deleted); a quiet reply
  // may have none.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjDeleteMultipleObjectsResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjDeleteMultipleObjectsRequest> request_;
  std::shared_ptr<YobjDeleteMultipleObjectsResponse> response_;
};
