// Deletion of a path (file or directory, or every match of a wildcard in
// the last component, in parallel) and of the objects one level under a
// key prefix.
#pragma once

#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/obj_status.h"
#include "objfscalls/fs_call_base.h"
#include "objfs/details/fs_steps.h"

class YobjDeletePathCall : public YobjFsCallBase<YobjDeletePathRequest, YobjDeletePathResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setIgnoreHidden(bool v) { request_->setIgnoreHidden(v); }
  void setDeleteWithVersions(bool v) { request_->setDeleteWithVersions(v); }
  void setRecursive(bool v) { request_->setRecursive(v); }
  void setQuiet(bool v) { request_->setQuiet(v); }
  // A wildcard before the last component is refused (4112) before anything
  // is listed; a failed expansion listing is 4112 with nothing deleted. The
  // failures of wildcard matches are joined into one status.
  void execute(const YobjContextPtr& ctx);
};

// The deletion of one wildcard match; its failure goes to the map.
class YobjDeletePathInternalTask {
 public:
  YobjDeletePathInternalTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                             const YdoStringPtr& path, bool recursive, bool deleteWithVersions,
                             bool quiet, const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YdoStringPtr path_;
  bool recursive_;
  bool deleteWithVersions_;
  bool quiet_;
  yobjfs::YobjFailureMapPtr failures_;
};

class YobjDeleteFilesWithPrefixCall : public YobjFsCallBase<YobjDeleteFilesWithPrefixRequest, YobjDeleteFilesWithPrefixResponse> {
 public:
  using YobjFsCallBase::YobjFsCallBase;

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // The key prefix; keys holding a further "/" after it stay.
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setDeleteWithVersions(bool v) { request_->setDeleteWithVersions(v); }
  void setQuiet(bool v) { request_->setQuiet(v); }
  // Page by page (100 keys); stops at the first failed page or deletion,
  // and at a truncated page that does not move the marker on (1001).
  void execute(const YobjContextPtr& ctx);
};
