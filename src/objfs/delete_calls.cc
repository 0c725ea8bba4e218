/*
 * Deletes objects in three layers that build on each other. A path deletion looks up what the path
 * is, refuses the root and non-empty directories when not recursive, secures the parent's marker,
 * and then deletes either one object or a whole directory. A directory deletion walks all keys
 * under its prefix and hands them on in groups to the bulk deletion. The bulk deletion splits long
 * lists into batches that run in parallel. Parallel work reports through a shared failure map,
 * from which one entry is copied into the caller's context at the end.
 */
#include "objfs/delete_calls.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "objcalls/delete_calls.h"
#include "objcalls/read_calls.h"
#include "objcalls/write_calls.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/bulk_tasks.h"
#include "objfs/details/list_page.h"
#include "objfs/list_dir_calls.h"
#include "objfs/status_call.h"

using namespace yobjfs;

namespace {
constexpr size_t kMaxKeysPerDelete = 1000;
// Used for object listings only; version listings pass 0 and keep the default page size of the
// call.
constexpr int32_t kDirPageKeys = 100;
// With 100 keys a page, up to 10000 keys are gathered before the first deletion.
constexpr int kPagesBeforeDelete = 100;
constexpr const char* kRootMessage = "Cannot delete root directory ";
}  // namespace

// ---- bulk deletion ----

YobjDeleteFilesInnerCall::YobjDeleteFilesInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjDeleteFilesInnerRequest>()),
      response_(std::make_shared<YobjDeleteFilesInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjDeleteFilesInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& bucket = request_->getBucket();
  const YobjSummaryListPtr& objects = request_->getObjects();
  const bool deleteVersions = request_->isDeleteVersions();
  const bool quiet = request_->isQuiet();
  auto failures = std::make_shared<YobjFailureMap>();
  // 1000 objects still go out as one batch on the caller's own context; 1001 are partitioned. An
  // absent list takes this branch too, which keeps the dereference below away from null.
  if (objects == nullptr || objects->size() <= kMaxKeysPerDelete) {
    if (!deleteBatch(options_, bucket, objects, deleteVersions, quiet, ctx, failures, true)) {
      VLOG(1) << "Failed to delete files from bucket " << p(bucket);
      // Returns before the failure map is read, so ctx keeps what the batch left in it.
      return;
    }
  } else {
    std::vector<std::shared_ptr<YobjSummaryList>> slices;
    YcomCollectionUtil::partitionMap(*objects, slices, kMaxKeysPerDelete);
    std::vector<YobjFilesDeleteTask> tasks;
    tasks.reserve(slices.size());
    for (const auto& slice : slices)
      tasks.emplace_back(options_, bucket, slice, deleteVersions, quiet, failures);
    // Blocks until the last batch has ended, so the map is complete when it is read below. A
    // failed batch does not keep the others from running.
    runAll(tasks);
    // The batches ran with contexts of their own: success is this call's.
    ctx->reset();
  }
  // However many entries the batches left in the map, the caller sees just one of them; with an
  // empty map ctx stays as it is.
  if (!takeFirstFailure(*failures, *ctx)) VLOG(1) << "Failed to delete files " << p(bucket);
}

// ---- directory deletion ----

YobjDeleteDirInnerCall::YobjDeleteDirInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjDeleteDirInnerRequest>()),
      response_(std::make_shared<YobjDeleteDirInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

// Deletes what has been gathered and leaves pending empty for the next round, whether or not the
// deletion worked. The caller must therefore check ctx right after this.
void YobjDeleteDirInnerCall::deleteFiles(const YobjContextPtr& ctx, YobjSummaryListPtr& pending,
                                         bool quiet) {
  YobjDeleteFilesInnerCall call(options_);
  call.setObjects(pending);
  call.setBucket(request_->getBucket());
  call.setDeleteVersions(request_->isDeleteWithVersions());
  call.setQuiet(quiet);
  call.execute(ctx);
  // A new list rather than a clear(): the request above was given the same shared list.
  pending = std::make_shared<YobjSummaryList>();
}

void YobjDeleteDirInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& bucket = request_->getBucket();
  const YdoStringPtr& path = request_->getPath();
  const bool versions = request_->isDeleteWithVersions();
  const bool quiet = request_->isQuiet();
  VLOG(1) << "Delete directory " << p(path) << " from bucket " << p(bucket);
  // The empty prefix is the whole bucket.
  if (YdoStrUtil::isEmpty(path)) {
    setFailure(*ctx, YobjErrorCode::kDeleteRoot, kRootMessage);
    return;
  }
  // Keys are matched by prefix, so "logs" without the slash would also take in "logs2/x".
  if (path->back() != '/') {
    setFailure(*ctx, YobjErrorCode::kBadCallArgument, "directory path should endswith /");
    return;
  }
  auto pending = std::make_shared<YobjSummaryList>();
  // Counts pages over the whole walk and is not reset after a deletion, which is why every later
  // page is deleted as soon as it arrives.
  int pages = 0;
  // Every key (or version) at any depth, the directory's marker included.
  const bool listed =
      walkPrefix(options_, bucket, path, YdoStrUtil::toPtr(), versions, YdoStrUtil::toPtr(),
                 versions ? 0 : kDirPageKeys, ctx, [&](const YobjListPage& page) {
                   if (versions && page.objects->empty()) {
                     VLOG(1) << "List objects in prefix " << *path << " to delete is empty.";
                   }
                   pending->insert(pending->end(), page.objects->begin(), page.objects->end());
                   // With 250 pages of 100 keys, page 100 triggers a deletion of 10000 keys and
                   // pages 101 to 250 are deleted one by one. With 30 pages nothing is deleted
                   // here and all 3000 keys wait for the call after the walk.
                   if (++pages < kPagesBeforeDelete || pending->empty()) return true;
                   deleteFiles(ctx, pending, quiet);
                   if (ctx->isOk()) return true;
                   VLOG(2) << "Failed to delete directory " << *path << " in " << p(bucket);
                   // Ends the walk with the deletion's failure in ctx, so no further page is
                   // requested.
                   return false;
                 });
  // The failure is already in ctx, from the listing or from a deletion. Keys gathered but not yet
  // deleted are left in place.
  if (!listed) return;
  // The rest: everything when the walk had fewer than 100 pages, otherwise usually nothing.
  if (!pending->empty()) {
    deleteFiles(ctx, pending, quiet);
    if (!ctx->isOk()) VLOG(1) << "Failed to delete directory " << *path << " in " << p(bucket);
  }
}

YobjDirDeleteTask::YobjDirDeleteTask(const YobjRequestOptionsPtr& options,
                                     const YdoStringPtr& bucket, const YdoStringPtr& path,
                                     bool deleteWithVersions, bool quiet,
                                     const YobjFailureMapPtr& failures)
    : options_(options),
      bucket_(bucket),
      path_(path),
      deleteWithVersions_(deleteWithVersions),
      quiet_(quiet),
      failures_(failures) {}

void YobjDirDeleteTask::execute() {
  YobjDeleteDirInnerCall call(options_);
  call.setBucket(bucket_);
  call.setPath(path_);
  call.setDeleteWithVersions(deleteWithVersions_);
  call.setQuiet(quiet_);
  // The task has a context of its own, since one context holds one outcome; only a failure travels
  // back, through the shared map.
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(1) << "Failed to delete directory " << p(path_);
    recordFailure(*failures_, *ctx);
  }
}

// ---- path deletion ----

namespace yobjfs {
void keepParentMarker(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                      const YdoStringPtr& parentKey, const YobjContextPtr& ctx) {
  // An empty key means that the parent is the bucket's root, which has no marker. ctx is not
  // touched then and keeps the caller's last result.
  if (YdoStrUtil::isEmpty(parentKey)) return;
  // Rewriting an existing marker would drop its metadata.
  YobjHeadObjectCall head(options);
  head.setBucket(bucket);
  head.setObject(parentKey);
  head.execute(ctx);
  // Only a marker known to be missing is written; any other failure is the
  // caller's result.
  if (ctx->isOk() || static_cast<int32_t>(ctx->errorCode) != YobjErrorCode::kFileNotFound) return;
  YobjPutObjectCall put(options);
  put.setBucket(bucket);
  put.setObject(parentKey);
  put.execute(ctx);
}
}  // namespace yobjfs

YobjDeletePathInnerCall::YobjDeletePathInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjDeletePathInnerRequest>()),
      response_(std::make_shared<YobjDeletePathInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjDeletePathInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const bool recursive = request_->isRecursive();
  YdoStringPtr path = YobjUtils::pathToLegalPath(request_->getPath());
  // "/" and slashes only are the root, as "" is.
  if (*path == "/") path = YdoStrUtil::toPtr();
  const YdoStringPtr& bucket = request_->getBucket();
  const bool versions = request_->isDeleteWithVersions();
  const bool quiet = request_->isQuiet();

  YobjGetFileStatusInnerCall status(options_);
  status.setBucket(bucket);
  status.setPath(path);
  status.setVersions(versions);
  // A path that cannot be found ends the call here, before anything is written or deleted.
  status.execute(ctx);
  if (!ctx->isOk()) return;
  const bool isDir = status.getResponse()->getIsFolder();
  // The directory's own marker key and also the prefix of its children: "a/b" becomes "a/b/".
  const YdoStringPtr dirKey = YobjUtils::maybeAddTrailingSlash(path);

  if (isDir && !recursive) {
    // The marker may come first; two entries decide.
    YobjListDirIteratorInnerCall list(options_);
    list.setBucket(bucket);
    list.setPath(dirKey);
    list.setVersions(versions);
    // With one entry, a directory holding "a/b/" and "a/b/x" could show its marker alone and look
    // empty; the second entry reveals the child.
    list.setMaxKeys(2);
    list.execute(ctx);
    if (!ctx->isOk()) {
      VLOG(1) << "Failed to list objects with prefix " << *dirKey << " in bucket " << p(bucket);
      return;
    }
    std::string children;
    int count = 0;
    // Counts everything but the directory's own marker, from keys and common prefixes alike, so a
    // subdirectory counts as a child as well.
    auto visit = [&](const YdoStringPtr& entry) {
      if (YdoStrUtil::equals(entry, dirKey)) {
        VLOG(1) << "Skip directory " << p(entry);
        return;
      }
      children += YdoStrUtil::toStrAllowingEmtpy(entry) + ";";
      ++count;
    };
    for (const auto& o : *list.getResponse()->getObjectList()) visit(o->getKey());
    for (const auto& c : *list.getResponse()->getCommonPrefix()) visit(c);
    if (count > 0) {
      VLOG(1) << "Path " << *path << " is directory is not empty but recursive is "
              << (recursive ? 1 : 0) << " children " << children;
      setFailure(*ctx, YobjErrorCode::kDirNotEmpty,
                 "Dir is not empty but recursive is false: " + *path);
      return;
    }
  }
  // Checked after the listing, so a root with children and no recursive fails as not empty, and as
  // a root deletion otherwise. It must come before getParent, as the root has no parent to keep.
  if (path->empty()) {
    setFailure(*ctx, YobjErrorCode::kDeleteRoot, kRootMessage);
    return;
  }
  const YdoStringPtr parent = YobjUtils::getParent(path);
  const YdoStringPtr parentKey =
      YobjUtils::maybeAddTrailingSlash(YobjUtils::pathToNimboPath(parent));
  // Done before the deletion: if the last child went first and this put then failed, nothing would
  // be left to show that the parent exists.
  keepParentMarker(options_, bucket, parentKey, ctx);
  if (!ctx->isOk()) {
    VLOG(1) << "Failed to create parent " << *parent << " of " << *path;
    return;
  }
  if (isDir) {
    auto failures = std::make_shared<YobjFailureMap>();
    std::vector<YobjDirDeleteTask> tasks;
    tasks.emplace_back(options_, bucket, dirKey, versions, quiet, failures);
    runAll(tasks);
    // ctx is still OK from the steps above, so an empty map means success without setting
    // anything.
    if (takeFirstFailure(*failures, *ctx)) {
      VLOG(1) << "Successful delete directory " << *dirKey << " from bucket " << p(bucket);
    } else {
      VLOG(1) << "Failed to delete directory " << *dirKey << " in " << p(bucket);
    }
    return;
  }
  YobjDeleteObjectCall del(options_);
  del.setBucket(bucket);
  del.setObject(path);
  // Names the version that the status call reported; without versions the request carries the key
  // alone.
  if (versions) del.setVersionId(status.getResponse()->getVersionId());
  del.execute(ctx);
}
