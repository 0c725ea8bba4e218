// Content summary of a path: files, directories (the path itself included
// when it is one) and bytes at and below it, the directories walked by one
// task each, subdirectories in parallel.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"
#include "objfscalls/fs_call_base.h"
#include "objfs/details/fs_steps.h"

class YobjGetContentSummaryCall : public YobjFsCallBase<YobjGetContentSummaryRequest, YobjGetContentSummaryResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  void setObject(const YdoStringPtr& v) { request_->setPath(v); }
  void setVersions(bool v) { request_->setVersions(v); }
  // A directory that vanished during the walk (3001, 6404) is only logged;
  // another failed listing fails the call, the counters keeping the rest.
  void execute(const YobjContextPtr& ctx);
};

// Counts the entries of one directory and waits for one task per
// subdirectory.
class YobjContentSummaryTask {
 public:
  YobjContentSummaryTask(const YdoStringPtr& bucket, const YdoStringPtr& path,
                         const std::shared_ptr<YobjGetContentSummaryResponse>& response,
                         int32_t batchSize, bool versions, const YdoStringPtr& marker,
                         const YobjRequestOptionsPtr& options,
                         const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  std::shared_ptr<YobjGetContentSummaryResponse> response_;
  YdoStringPtr bucket_;
  YdoStringPtr path_;
  YdoStringPtr marker_;
  int32_t batchSize_;
  bool versions_;
  YobjRequestOptionsPtr options_;
  yobjfs::YobjFailureMapPtr failures_;
};
