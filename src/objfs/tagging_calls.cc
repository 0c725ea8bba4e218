/*
 * Puts tags on one object, or on the objects under a directory. The directory call lists the keys
 * first and then runs one task per key, each going through a complete single-object call with its
 * own context. Failures meet in a shared map, and one is handed to the caller's ctx after the
 * tasks have run.
 */
#include "objfs/tagging_calls.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "http/http_error_codes.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/list_page.h"

using namespace yobjfs;

namespace {
constexpr int32_t kTagListPageKeys = 100;
}  // namespace

YobjPutObjectTaggingInnerCall::YobjPutObjectTaggingInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboPutObjectTaggingRequest>()),
      response_(std::make_shared<YobjNimboPutObjectTaggingResponse>()) {
  yobjcall::applyOptions(*request_, *options_, PUT_OBJECT_TAGGING);
}

void YobjPutObjectTaggingInnerCall::setTagPair(const YobjCopyMapPtr& tags) {
  // The count of over-long tags is only kept here, since a setter has no ctx to fail; execute
  // turns it into an error. Setting tags again replaces the count.
  tooLong_ = request_->setTagPair(tags);
}

void YobjPutObjectTaggingInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getObject()) + " to bucket " + p(request_->getBucket());
  VLOG(3) << "NimboPutObjectTagging " << what;
  // Refuses before anything is sent: with two over-long tags the count is 2 and the object's tags
  // are left untouched.
  if (tooLong_ > 0) {
    setFailure(*ctx, YobjErrorCode::kInvalidArgument,
               std::to_string(tooLong_) + " tags longer than " +
                   std::to_string(YobjNimboPutObjectTaggingRequest::kMaxTagBytes) + " bytes for " +
                   what);
    return;
  }
  CommonTimer timer;
  request_->prepareRequest();
  yobjcall::send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << yobjcall::ridPrefix(*response_) << "Failed to NimboPutObjectTagging " << what
            << yobjcall::errorTail(*ctx);
    // Turns the store's 404 into the file-not-found code that callers test for. It comes after the
    // log call, which thus sees the code as received.
    if (ctx->getErrCode() == YcomHttpErrorCode::kKnownHttpStatusBase + 404) {
      ctx->setErrCode(YobjErrorCode::kFileNotFound);
    }
    return;
  }
  response_->parseXml(response_->getHeaders());
  VLOG(3) << yobjcall::ridPrefix(*response_) << "Successfully NimboPutObjectTagging " << what
          << yobjcall::doneTail(timer, *response_);
}

YobjPutDirTaggingInnerCall::YobjPutDirTaggingInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboPutDirTaggingRequest>()),
      response_(std::make_shared<YobjNimboPutDirTaggingResponse>()) {
  // The endpoint is enough here because this request is never sent itself; the tasks build their
  // own requests from options_.
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjPutDirTaggingInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& bucket = request_->getBucket();
  if (dir_ == nullptr) dir_ = YdoStrUtil::toPtr();
  // Changes the string dir_ points to. Running the call again adds no second slash, and an empty
  // directory stays empty, meaning the whole bucket.
  if (!dir_->empty() && dir_->back() != '/') dir_->push_back('/');
  std::vector<YdoStringPtr> keys;
  const bool listed =
      walkPrefix(options_, bucket, dir_, YdoStrUtil::toPtr(), false, YdoStrUtil::toPtr(),
                 kTagListPageKeys, ctx, [&](const YobjListPage& page) {
                   for (const auto& o : *page.objects) {
                     if (!o->isDir()) keys.push_back(o->getKey());
                   }
                   return true;
                 });
  // One failed page means no object is tagged, even if earlier pages gave keys.
  if (!listed) {
    VLOG(99) << "Failed to list path " << *dir_;
    return;
  }
  if (keys.empty()) return;
  auto failures = std::make_shared<YobjFailureMap>();
  std::vector<YobjPutObjectTaggingTask> tasks;
  tasks.reserve(keys.size());
  // The tasks share the same tags, whose length is checked inside each one. Over-long tags
  // therefore show up only after the listing, as a failure for every key.
  for (const auto& k : keys) tasks.emplace_back(options_, bucket, k, tags_, failures);
  runAll(tasks);
  if (!takeFirstFailure(*failures, *ctx)) {
    VLOG(1) << "Failed to put tagging files " << static_cast<const void*>(failures.get());
  }
}

YobjPutObjectTaggingTask::YobjPutObjectTaggingTask(const YobjRequestOptionsPtr& options,
                                                   const YdoStringPtr& bucket,
                                                   const YdoStringPtr& key,
                                                   const YobjCopyMapPtr& tags,
                                                   const YobjFailureMapPtr& failures)
    : options_(options), bucket_(bucket), key_(key), tags_(tags), failures_(failures) {}

// Reusing the single-object call brings its length check and 404 mapping along: a key deleted
// since the listing is recorded as file not found.
void YobjPutObjectTaggingTask::execute() {
  YobjPutObjectTaggingInnerCall call(options_);
  call.setBucket(bucket_);
  call.setObject(key_);
  call.setTagPair(tags_);
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  if (!ctx->isOk()) recordFailure(*failures_, *ctx);
}
