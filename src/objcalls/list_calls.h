// One page of a listing: objects under a prefix (with common prefixes when
// a delimiter is given), or object versions and delete markers. Callers
// make a new call object per page and continue from the page's next marker
// while it is truncated.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/obj_status.h"

class YobjListObjectsCall : public YobjCallBase {
 public:
  explicit YobjListObjectsCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  // Each sent only when not empty.
  void setPrefix(const YdoStringPtr& prefix) { request_->setPrefix(prefix); }
  void setDelimter(const YdoStringPtr& delimiter) { request_->setDelimter(delimiter); }
  void setMarker(const YdoStringPtr& marker) { request_->setMarker(marker); }
  // Sent once set; without it the store's page size applies.
  void setMaxKeys(int32_t maxKeys) { request_->setMaxKeys(maxKeys); }
  // A truncated page continues after the greatest of its NextMarker, its
  // last entry key and its last common prefix. A truncated page that gives
  // no marker after the request's marker fails (1001) rather than making
  // its caller ask for the same page again; a reply body that is not a
  // document fails too (4131). Common prefixes at or before the marker (an
  // earlier page's) are dropped.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjListObjectsResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjListObjectsRequest> request_;
  std::shared_ptr<YobjListObjectsResponse> response_;
};

class YobjListObjectsVersionsCall : public YobjCallBase {
 public:
  explicit YobjListObjectsVersionsCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  // Always sent (also empty).
  void setPrefix(const YdoStringPtr& prefix) { request_->setPrefix(prefix); }
  // Each sent only when not empty.
  void setDelimiter(const YdoStringPtr& delimiter) { request_->setDelimiter(delimiter); }
  void setKeyMarker(const YdoStringPtr& marker) { request_->setKeyMarker(marker); }
  void setVersionIdMarker(const YdoStringPtr& marker) { request_->setVersionIdMarker(marker); }
  void setMaxKeys(int32_t maxKeys) { request_->setMaxKeys(maxKeys); }
  // A truncated page without a next key marker fails (1001); so does a
  // reply body that is not a document (4131).
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjListObjectsVersionsResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjListObjectsVersionsRequest> request_;
  std::shared_ptr<YobjListObjectsVersionsResponse> response_;
};
