// Copy of a directory inside one bucket: every key under the source
// prefix goes to the destination prefix, in parallel, one copy per object
// or one batch copy per batchSize pairs.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"

class YobjCopyDirInnerCall : public YobjCallBase {
 public:
  // With the prefix-link copy-source header in the options, the listing
  // uses options of its own that carry it as the link's destination prefix.
  explicit YobjCopyDirInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // Both "" or ending with "/".
  void setSrcPath(const YdoStringPtr& v) { request_->setSrcPath(v); }
  void setDstPath(const YdoStringPtr& v) { request_->setDstPath(v); }
  // Pairs per batch-copy request (the Nimbo store); 0 or less copies object
  // by object.
  void setBatchSize(int32_t v) { request_->setBatchSize(v); }
  // Lists the whole source first; the result map (source key -> destination
  // key) holds every listed key, copied or not. One failed copy is
  // reported; the others still ran.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjCopyDirInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjCopyDirInnerRequest> request_;
  std::shared_ptr<YobjCopyDirInnerResponse> response_;
  YobjRequestOptionsPtr listOptions_;
};

namespace yobjfs {
// New options of the caller's connection settings whose only request
// header is the prefix-link destination prefix, set to the value of
// header in the caller's headers; null when the caller has no such header.
YobjRequestOptionsPtr prefixLinkSideOptions(const YobjRequestOptions& options, const char* header);
}  // namespace yobjfs
