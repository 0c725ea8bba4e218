// What a path is in a bucket: the root, a file, a directory (its marker
// object, or keys under its prefix) or nothing (3001).
#pragma once

#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"

class YobjGetFileStatusInnerCall : public YobjCallBase {
 public:
  explicit YobjGetFileStatusInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  // The listing check lists versions (delete markers count).
  void setVersions(bool on) { request_->setVersions(on); }
  // Only the file key and the marker key decide.
  void setSkipListCheck(bool on) { request_->setSkipListCheck(on); }
  // Full heads on the Nimbo store too.
  void setLsExtended(bool on) { request_->setLsExtended(on); }
  // The file probe, then the marker probe, then one key under the prefix.
  // A 3001 or 6400 probe goes on; other failures end the probe with their
  // code. A listing answering 6404, or 6400 "ObjectDoesNotMatchPrefixLink",
  // counts as an empty prefix.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjGetFileStatusInnerResponse>& getResponse() const { return response_; }

 private:
  // True when the probe of key succeeded (then the response is filled);
  // false with ctx holding the failure.
  bool probe(const YdoStringPtr& key, bool dir, const YobjContextPtr& ctx);
  // 1 found, 0 nothing under the prefix, -1 failed.
  int listCheck(const YdoStringPtr& key, const YdoStringPtr& dirKey, const YobjContextPtr& ctx);

  std::shared_ptr<YobjGetFileStatusInnerRequest> request_;
  std::shared_ptr<YobjGetFileStatusInnerResponse> response_;
};
