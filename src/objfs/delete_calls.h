// Deletion: a list of objects in batches of 1000 (run in parallel, with
// one retry per object a batch did not delete), every key under a
// directory prefix, and a path (file or directory) with its parent kept.
#pragma once

#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"
#include "objectstore/nimbo_utils.h"
#include "objectstore/obj_status.h"
#include "objfs/details/fs_steps.h"

class YobjDeleteFilesInnerCall : public YobjCallBase {
 public:
  explicit YobjDeleteFilesInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // Shared with the caller, which must not rely on its order afterwards.
  void setObjects(const YobjSummaryListPtr& v) { request_->setObjects(v); }
  // Deletes the listed versions; otherwise only keys are sent (also on the
  // retries).
  void setDeleteVersions(bool v) { request_->setDeleteVersions(v); }
  void setQuiet(bool v) { request_->setQuiet(v); }
  // OK when every object is gone; otherwise one failure: the request's, or
  // that of a retry that failed. An absent or empty list sends nothing.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjDeleteFilesInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjDeleteFilesInnerRequest> request_;
  std::shared_ptr<YobjDeleteFilesInnerResponse> response_;
};

class YobjDeleteDirInnerCall : public YobjCallBase {
 public:
  explicit YobjDeleteDirInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // The directory key, ending with "/"; the root ("") is refused (4108).
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setDeleteWithVersions(bool v) { request_->setDeleteWithVersions(v); }
  void setQuiet(bool v) { request_->setQuiet(v); }
  // Lists every key (or version) under the prefix, 100 a page, and deletes
  // them: the first 100 pages together, then page by page. Stops at the
  // first failed listing or deletion.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjDeleteDirInnerResponse>& getResponse() const { return response_; }

 private:
  void deleteFiles(const YobjContextPtr& ctx, YobjSummaryListPtr& pending, bool quiet);

  std::shared_ptr<YobjDeleteDirInnerRequest> request_;
  std::shared_ptr<YobjDeleteDirInnerResponse> response_;
};

// One directory deletion on the task scheduler; its failure goes to the map.
class YobjDirDeleteTask {
 public:
  YobjDirDeleteTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                    const YdoStringPtr& path, bool deleteWithVersions, bool quiet,
                    const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YdoStringPtr path_;
  bool deleteWithVersions_;
  bool quiet_;
  yobjfs::YobjFailureMapPtr failures_;
};

class YobjDeletePathInnerCall : public YobjCallBase {
 public:
  explicit YobjDeletePathInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) { request_->setBucket(v); }
  // Trailing slashes are dropped; "", "/" and slashes only are the root.
  void setPath(const YdoStringPtr& v) { request_->setPath(v); }
  void setIgnoreHidden(bool v) { request_->setIgnoreHidden(v); }
  void setDeleteWithVersions(bool v) { request_->setDeleteWithVersions(v); }
  void setRecursive(bool v) { request_->setRecursive(v); }
  void setQuiet(bool v) { request_->setQuiet(v); }
  // 3001 for a missing path, 4109 for a directory with children without
  // recursive, 4108 for the root. The parent's marker is written first
  // (when it does not exist yet), so the parent stays.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjDeletePathInnerResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjDeletePathInnerRequest> request_;
  std::shared_ptr<YobjDeletePathInnerResponse> response_;
};

namespace yobjfs {
// Writes the empty marker parentKey when a head finds it missing (3001);
// ctx then holds the outcome. A marker that exists is kept, and a head that
// fails otherwise writes nothing and leaves its failure in ctx. An empty key
// writes nothing.
void keepParentMarker(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                      const YdoStringPtr& parentKey, const YobjContextPtr& ctx);
}  // namespace yobjfs
