/*
 * Carries out three object-store calls: reading a bucket's info, reading an object's tags and
 * requesting an object's restore. Each constructor prepares request_ and response_ from the
 * options; execute then sends the request and parses the reply. As execute returns nothing,
 * callers learn the outcome from response_ and from the error code in the context.
 */
#include "objcalls/bucket_tag_restore_calls.h"

#include <string>

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

YobjNimboGetBucketInfoCall::YobjNimboGetBucketInfoCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboGetBucketInfoRequest>()),
      response_(std::make_shared<YobjNimboGetBucketInfoResponse>()) {
  applyOptions(*request_, *options_, GET_BUCKET_INFO);
}

void YobjNimboGetBucketInfoCall::execute(const YobjContextPtr& ctx) {
  // Without a client the call ends here, before anything is logged or sent.
  if (!hasClient(*this, *ctx)) return;
  const std::string bucket = p(request_->getBucket());
  VLOG(3) << "GetBucketInfo for bucket " << bucket;
  CommonTimer timer;
  // Parsing is passed in as a callback, so this one result covers the whole exchange and a single
  // failure branch is enough.
  if (!exchange(*this, request_, response_, *ctx, [&] { parseReplyBody(*response_); })) {
    VLOG(2) << ridPrefix(*response_) << "Failed to GetBucketInfo from bucket " << bucket << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully GetBucketInfo from bucket " << bucket
          << doneTail(timer, *response_);
}

YobjNimboGetObjectTaggingCall::YobjNimboGetObjectTaggingCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboGetObjectTaggingRequest>()),
      response_(std::make_shared<YobjNimboGetObjectTaggingResponse>()) {
  applyOptions(*request_, *options_, GET_OBJECT_TAGGING);
}

void YobjNimboGetObjectTaggingCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getObject()) + " to bucket " + p(request_->getBucket());
  VLOG(3) << "NimboGetObjectTagging " << what;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to NimboGetObjectTagging " << what << errorTail(*ctx);
    // Turns an HTTP 404 into kFileNotFound, so callers need not know the HTTP code; other errors
    // stay as they are. The log line above comes first and so still shows the original error.
    if (ctx->getErrCode() == YcomHttpErrorCode::kKnownHttpStatusBase + 404) {
      ctx->setErrCode(YobjErrorCode::kFileNotFound);
    }
    return;
  }
  std::string body = bodyText(*response_);
  response_->parseXml(body);
  // An ok status is not yet success: the body must also parse, and a failure there ends the call
  // before the success line.
  if (failedByParse(*response_, *ctx)) {
    VLOG(2) << ridPrefix(*response_) << "Failed to NimboGetObjectTagging " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully NimboGetObjectTagging " << what << doneTail(timer, *response_);
}

// Request and response types are both chosen from the same options, so the two belong to the same
// kind of store.
YobjRestoreObjectCall::YobjRestoreObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjRestoreObjectRequest, YobjNimboRestoreObjectRequest, YobjS3RestoreObjectRequest>(
          *options_, RESTORE_OBJECT)),
      response_(makeResponse<YobjRestoreObjectResponse, YobjNimboRestoreObjectResponse, YobjS3RestoreObjectResponse>(
          *options_)) {}

void YobjRestoreObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getBucket()) + "#" + p(request_->getObject());
  VLOG(3) << "RestoreObject " << what << " with " << request_->getDays() << " days.";
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to RestoreObject " << what << errorTail(*ctx);
    return;
  }
  // Reached only with an ok status. The result is read from the reply's headers, unlike the
  // tagging call, which parses the body.
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully RestoreObject " << what << "," << doneTail(timer, *response_);
}
