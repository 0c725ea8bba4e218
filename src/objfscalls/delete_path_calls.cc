#include "objfscalls/delete_path_calls.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/delete_calls.h"
#include "objfs/details/list_page.h"
#include "objfscalls/details/glob.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;
using yobjfs::YobjFailureMap;
using yobjfs::setFailure;

void YobjDeletePathCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  const bool recursive = request_->isRecursive();
  const bool ignoreHidden = request_->isIgnoreHidden();
  const bool versions = request_->isDeleteWithVersions();
  const bool quiet = request_->isQuiet();
  VLOG(3) << "Delete path " << p(path) << " from bucket " << p(bucket) << " recursive "
          << recursive << " ignoreHidden " << ignoreHidden << " withVersions " << versions;
  CommonTimer timer;
  if (!yobjfscall::hasWildcard(path)) {
    YobjDeletePathInnerCall inner(options_);
    inner.setBucket(bucket);
    inner.setPath(path);
    inner.setDeleteWithVersions(versions);
    inner.setRecursive(recursive);
    inner.setQuiet(quiet);
    inner.execute(ctx);
  } else {
    // A wildcard before the last component would select whole directories
    // of the listed level whatever the later components say.
    if (!yobjfscall::wildcardOnlyLast(path)) {
      VLOG(2) << "Failed to delete path when resolve " << p(path) << " from bucket " << p(bucket)
              << ", wildcard only allowed in the last component";
      setFailure(*ctx, YobjErrorCode::kInvalidPath, "Failed to resolve path " + p(path));
      return;
    }
    const YdoStringPtr parent = YobjUtils::getParent(path);
    YdoStringList matches;
    if (!yobjfscall::resolveGlob(options_, bucket, path, ignoreHidden, ctx, matches)) {
      VLOG(2) << "Failed to delete path when resolve " << p(path) << " from bucket " << p(bucket)
              << errorTail(*ctx);
      setFailure(*ctx, YobjErrorCode::kInvalidPath, "Failed to resolve path " + p(path));
      return;
    }
    auto failures = std::make_shared<YobjFailureMap>();
    std::vector<YobjDeletePathInternalTask> tasks;
    const std::string parentDir = YdoStrUtil::toStrAllowingEmtpy(parent) + "/";
    for (const auto& match : matches) {
      VLOG(5) << "Resolved path " << p(match) << " parent " << p(parent);
      if (YdoStrUtil::equals(match, parent) || YdoStrUtil::equals(match, parentDir)) continue;
      tasks.emplace_back(options_, bucket, match, recursive, versions, quiet, failures);
    }
    yobjfs::runAll(tasks);
    if (!failures->empty()) {
      std::string joined;
      int32_t code = 0;
      YdoStringPtr message;
      while (failures->popFirst(message, code)) joined += YdoStrUtil::toStrAllowingEmtpy(message);
      setFailure(*ctx, code, joined);
    }
  }
  if (ctx->isOk()) {
    VLOG(5) << "Successfully delete path " << p(path) << " recursive " << recursive
            << " ignoreHidden " << ignoreHidden << " dur " << timer.elapsed2();
  } else {
    VLOG(2) << "Failed to delete path " << p(path) << " from bucket " << p(bucket)
            << errorTail(*ctx);
  }
}

YobjDeletePathInternalTask::YobjDeletePathInternalTask(
    const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket, const YdoStringPtr& path,
    bool recursive, bool deleteWithVersions, bool quiet, const yobjfs::YobjFailureMapPtr& failures)
    : options_(options),
      bucket_(bucket),
      path_(path),
      recursive_(recursive),
      deleteWithVersions_(deleteWithVersions),
      quiet_(quiet),
      failures_(failures) {}

void YobjDeletePathInternalTask::execute() {
  YobjDeletePathInnerCall inner(options_);
  inner.setBucket(bucket_);
  inner.setPath(path_);
  inner.setRecursive(recursive_);
  inner.setDeleteWithVersions(deleteWithVersions_);
  inner.setQuiet(quiet_);
  auto ctx = std::make_shared<YobjContext>();
  inner.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(2) << "Failed to remove resolved path " << p(path_);
    yobjfs::recordFailure(*failures_, *ctx);
  }
}

void YobjDeleteFilesWithPrefixCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& prefix = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  VLOG(3) << "Delete files with prefix " << p(prefix) << " from bucket " << p(bucket);
  int64_t total = 0;
  CommonTimer timer;
  bool deleteFailed = false;
  const bool listed = yobjfs::walkPrefix(
      options_, bucket, prefix, YdoStrUtil::toPtr("/"), false, YdoStrUtil::toPtr(), 100, ctx,
      [&](const yobjfs::YobjListPage& page) {
        if (page.objects == nullptr || page.objects->empty()) {
          VLOG(3) << "List objects in prefix delete ObjectList is empty";
          timer.reset();
          return true;
        }
        const size_t n = page.objects->size();
        YobjDeleteFilesInnerCall del(options_);
        del.setObjects(page.objects);
        del.setBucket(bucket);
        del.setDeleteVersions(request_->isDeleteWithVersions());
        del.setQuiet(request_->isQuiet());
        del.execute(ctx);
        if (!ctx->isOk()) {
          VLOG(2) << "Failed to delete files with prefix " << p(prefix) << " in bucket "
                  << p(bucket) << errorTail(*ctx);
          deleteFailed = true;
          return false;
        }
        total += static_cast<int64_t>(n);
        VLOG(3) << "Successful delete " << n << " files, total " << total << ", prefix "
                << p(prefix) << " in bucket " << p(bucket) << " dur " << timer.elapsed2();
        timer.reset();
        return true;
      });
  if (!listed && !deleteFailed) {
    VLOG(2) << "Failed to delete files when list with prefix " << p(prefix) << " in bucket "
            << p(bucket) << errorTail(*ctx);
  }
}
