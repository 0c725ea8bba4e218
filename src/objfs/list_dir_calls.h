// Listings of a directory key (ending with "/"; "" is the bucket): the whole
// directory in one execute, or one page per execute with the markers of the
// next page.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"

#define YOBJ_LIST_DIR_SETTERS                                                         \
  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }                   \
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }                       \
  void setMarker(const YdoStringPtr& v) { request_->setMarker(v); }                   \
  void setDelimiter(const YdoStringPtr& v) { request_->setDelimiter(v); }             \
  void setVersionIdMarker(const YdoStringPtr& v) { request_->setVersionIdMarker(v); } \
  void setMaxKeys(int32_t v) { request_->setMaxKeys(v); }                             \
  void setVersions(bool v) { request_->setVersions(v); }

class YobjListDirInnerCall : public YobjCallBase {
 public:
  explicit YobjListDirInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_LIST_DIR_SETTERS
  // Every page appended to the response; a path not ending with "/" is -1
  // with nothing sent; a non-root prefix with nothing under it is 3001. A
  // failed page leaves the earlier pages in the response.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjListDirInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjListDirInnerRequest> request_;
  std::shared_ptr<YobjListDirInnerResponse> response_;
};

class YobjListDirIteratorInnerCall : public YobjCallBase {
 public:
  explicit YobjListDirIteratorInnerCall(const YobjRequestOptionsPtr& options);
  YOBJ_LIST_DIR_SETTERS
  // One page from the markers; an empty page is a success.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjListDirIteratorInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjListDirIteratorInnerRequest> request_;
  std::shared_ptr<YobjListDirIteratorInnerResponse> response_;
};

#undef YOBJ_LIST_DIR_SETTERS
