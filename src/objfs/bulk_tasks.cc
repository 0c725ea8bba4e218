/*
 * Copies and deletes objects, singly or in batches, and retries singly what a batch reply leaves
 * open. Each execute sends its request with a fresh context and writes a failure to the map shared
 * by the tasks of one operation. The batch forms have two levels of failure: a failed request is
 * recorded once and nothing is retried, while a partly successful one produces single-object tasks
 * that record their own failures. The single-object tasks do not retry, which ends the chain.
 */
#include "objfs/bulk_tasks.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "common/logging.h"
#include "objcalls/copy_calls.h"
#include "objcalls/delete_calls.h"
#include "objectstore/obj_utils.h"

using namespace yobjfs;

YobjCopyFileTask::YobjCopyFileTask(const YobjRequestOptionsPtr& options,
                                   const YdoStringPtr& srcBucket, const YdoStringPtr& dstBucket,
                                   const YdoStringPtr& srcObject, const YdoStringPtr& dstObject,
                                   const YobjFailureMapPtr& failures)
    : options_(options),
      srcBucket_(srcBucket),
      dstBucket_(dstBucket),
      srcObject_(srcObject),
      dstObject_(dstObject),
      failures_(failures) {}

void YobjCopyFileTask::execute() {
  // Both key and bucket must match: the same key in another bucket is a real copy. The skip
  // records nothing, so it counts as success.
  if (YdoStrUtil::equals(srcObject_, dstObject_) && YdoStrUtil::equals(srcBucket_, dstBucket_)) {
    VLOG(99) << "Skip copying " << p(srcObject_) << " onto itself in bucket " << p(srcBucket_);
    return;
  }
  YobjCopyObjectCall call(options_);
  call.setSrcBucket(srcBucket_);
  call.setSrcObject(srcObject_);
  call.setDstBucket(dstBucket_);
  call.setDstObject(dstObject_);
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  // The task returns no status, so this entry is the only way its caller learns of the failure.
  if (!ctx->isOk()) recordFailure(*failures_, *ctx);
}

YobjBatchCopyTask::YobjBatchCopyTask(const YobjRequestOptionsPtr& options,
                                     const YdoStringPtr& bucket, const YobjCopyMapPtr& pairs,
                                     const YobjFailureMapPtr& failures)
    : options_(options), bucket_(bucket), pairs_(pairs), failures_(failures) {}

void YobjBatchCopyTask::execute() {
  YobjNimboBatchCopyCall call(options_);
  call.setBucket(bucket_);
  call.setBatchCopyObjects(pairs_);
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  if (!ctx->isOk()) {
    // One entry stands for the whole batch, since without a usable reply there is no telling which
    // pairs were copied.
    recordFailure(*failures_, *ctx);
    return;
  }
  const auto& response = call.getResponse();
  // A pair counts as copied only when the reply lists it as copied.
  std::unordered_set<std::string> copied;
  for (const auto& s : response->getCopySuccessResult()) {
    // Source and target are compared together, so a source copied to another target does not
    // count. The separator keeps pairs such as "ab" with "c" and "a" with "bc" from giving the
    // same string.
    copied.insert(YdoStrUtil::toStrAllowingEmtpy(s.getSourceKey()) + '\n' +
                  YdoStrUtil::toStrAllowingEmtpy(s.getTargetKey()));
  }
  std::vector<YobjCopyFileTask> retries;
  for (const auto& [src, dst] : *pairs_) {
    if (copied.count(YdoStrUtil::toStrAllowingEmtpy(src) + '\n' +
                     YdoStrUtil::toStrAllowingEmtpy(dst)) != 0) {
      continue;
    }
    // With pairs a/1 to b/1 and a/2 to b/2 and a reply listing only the first, one task is made,
    // for a/2. It shares the failure map, so a second failure reaches the caller of the batch.
    retries.emplace_back(options_, bucket_, bucket_, src, dst, failures_);
  }
  if (retries.empty()) return;
  LOG(WARNING) << yobjcall::ridPrefix(*response) << "Failed to copy part of files from bucket "
               << p(bucket_) << ", the size of files to copy is: " << pairs_->size() << " but "
               << retries.size() << " files failed to copy, will retry to copy them.";
  runAll(retries);
}

YobjFileDeleteTask::YobjFileDeleteTask(const YobjRequestOptionsPtr& options,
                                       const YdoStringPtr& bucket, const YdoStringPtr& object,
                                       const YdoStringPtr& versionId,
                                       const YobjFailureMapPtr& failures)
    : options_(options),
      bucket_(bucket),
      object_(object),
      versionId_(versionId),
      failures_(failures) {}

void YobjFileDeleteTask::execute() {
  YobjDeleteObjectCall call(options_);
  call.setBucket(bucket_);
  call.setObject(object_);
  call.setVersionId(versionId_);
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  if (!ctx->isOk()) recordFailure(*failures_, *ctx);
}

YobjFilesDeleteTask::YobjFilesDeleteTask(const YobjRequestOptionsPtr& options,
                                         const YdoStringPtr& bucket,
                                         const YobjSummaryListPtr& objects, bool deleteVersions,
                                         bool quiet, const YobjFailureMapPtr& failures)
    : options_(options),
      bucket_(bucket),
      objects_(objects),
      deleteVersions_(deleteVersions),
      quiet_(quiet),
      failures_(failures) {}

void YobjFilesDeleteTask::execute() {
  auto ctx = std::make_shared<YobjContext>();
  // Only a failed request is recorded here. When deleteBatch returns true, failures of its retries
  // are already in the map.
  if (!deleteBatch(options_, bucket_, objects_, deleteVersions_, quiet_, ctx, failures_, false)) {
    recordFailure(*failures_, *ctx);
  }
}

namespace yobjfs {

// True means that the request went through, not that every object is gone: a caller must also look
// at failures, where the retries leave theirs. quietSuffix changes only the warning text.
bool deleteBatch(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                 const YobjSummaryListPtr& objects, bool deleteVersions, bool quiet,
                 const YobjContextPtr& ctx, const YobjFailureMapPtr& failures, bool quietSuffix) {
  YobjDeleteMultipleObjectsCall call(options);
  call.setBucket(bucket);
  call.setObjects(objects);
  call.setDeleteVersions(deleteVersions);
  call.setQuiet(quiet);
  call.execute(ctx);
  if (!ctx->isOk()) return false;
  // Checked after the call, so the request goes out even for an empty list, and its failure is
  // still reported. Past this point objects can be dereferenced.
  if (objects == nullptr || objects->empty()) return true;
  const auto& response = call.getResponse();
  const auto& results = response->getDeleteResults();
  const auto& errors = response->getDeleteErrors();
  const size_t confirmed = results != nullptr ? results->size() : 0;
  const std::string rid = YdoStrUtil::toStrAllowingEmtpy(response->getRequestId());
  // What counts as full success depends on the mode. For 1000 objects, a quiet reply must have no
  // errors and no results, while any other must have no errors and 1000 results. Other
  // combinations are sorted out object by object below.
  if (errors.empty() && ((quiet && confirmed == 0) || (!quiet && confirmed == objects->size()))) {
    VLOG(99) << "[ RequestId : " << rid << " ]"
             << " Successful delete files from bucket " << p(bucket)
             << " quiet: " << (quiet ? 1 : 0);
    return true;
  }
  // A quiet reply names only the keys that failed; any other names every
  // key it deleted.
  const YobjSummaryListPtr left = YobjUtils::getFailedDeleteResult(objects, results, quiet, errors);
  // The counts may differ although no object is left to retry, and that is a success too.
  if (left->empty()) return true;
  LOG(WARNING) << "[ RequestId : " << rid << " ] "
               << "Failed to delete part of files from bucket " << p(bucket)
               << ", the size of files to delete is: " << objects->size() << " but " << left->size()
               << " files failed to delete, will retry to delete them."
               << (quietSuffix ? std::string(" quiet: ") + (quiet ? "1" : "0") : std::string());
  // If 2 of 1000 objects are left, two single deletes follow, each with a context of its own, so
  // ctx keeps the success of the batch request.
  std::vector<YobjFileDeleteTask> retries;
  retries.reserve(left->size());
  for (const auto& o : *left) {
    // A plain delete must not remove a particular version.
    retries.emplace_back(options, bucket, o->getKey(),
                         deleteVersions ? o->getVersionId() : YdoStringPtr(), failures);
  }
  runAll(retries);
  return true;
}

}  // namespace yobjfs
