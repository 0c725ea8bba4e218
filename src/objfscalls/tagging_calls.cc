/*
 * Puts tags on one object or on the files below a directory by handing the request to an inner
 * tagging call. Both paths check the client first and the tag map second, so a refused call never
 * reaches the inner call. The outcome is reported through ctx alone.
 */
#include "objfscalls/tagging_calls.h"

#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/tagging_calls.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;

namespace {

// Only a null map is refused; an empty one passes and goes on to the inner call. On refusal the
// error is already in ctx, so the caller just returns.
bool hasTags(const YobjCopyMapPtr& tags, YobjContext& ctx, const std::string& what) {
  if (tags != nullptr) return true;
  yobjcall::fail(ctx, YobjErrorCode::kInvalidArgument, "No tags given for " + what);
  return false;
}

}  // namespace

void YobjNimboPutObjectTaggingCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& key = request_->getObject();
  const YdoStringPtr& bucket = request_->getBucket();
  const std::string what = p(key) + " to bucket " + p(bucket);
  VLOG(3) << "NimboPutObjectTagging " << what;
  if (!hasTags(tags_, *ctx, what)) return;
  CommonTimer timer;
  YobjPutObjectTaggingInnerCall inner(options_);
  inner.setBucket(bucket);
  inner.setObject(key);
  inner.setTagPair(tags_);
  inner.execute(ctx);
  if (ctx->isOk()) {
    VLOG(3) << "Successfully NimboPutObjectTagging " << what << " dur " << timer.elapsed2();
  } else {
    VLOG(2) << "Failed to NimboPutObjectTagging " << what << errorTail(*ctx);
  }
}

void YobjNimboPutDirTaggingCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& bucket = request_->getBucket();
  VLOG(3) << "NimboPutDirTagging " << p(dir_) << " to bucket " << p(bucket);
  if (!hasTags(tags_, *ctx, "dir " + p(dir_))) return;
  CommonTimer timer;
  YobjPutDirTaggingInnerCall inner(options_);
  inner.setBucket(bucket);
  // The directory travels in the inner call's object field and comes from dir_, since the
  // request's own object is never set here.
  inner.setObject(dir_);
  inner.setTagPair(tags_);
  inner.execute(ctx);
  if (ctx->isOk()) {
    VLOG(3) << "Successfully put tagging on dir " << p(dir_) << " from bucket " << p(bucket) << " dur "
            << timer.elapsed2();
  } else {
    VLOG(2) << "Failed to put tagging on dir " << p(dir_) << " from bucket " << p(bucket) << errorTail(*ctx);
  }
}
