#include "objcalls/delete_calls.h"

#include <string>

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

YobjDeleteObjectCall::YobjDeleteObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjDeleteObjectRequest, YobjNimboDeleteObjectRequest, YobjS3DeleteObjectRequest>(
          *options_, DELETE_OBJECT)),
      response_(makeResponse<YobjDeleteObjectResponse, YobjNimboDeleteObjectResponse, YobjS3DeleteObjectResponse>(
          *options_)) {}

void YobjDeleteObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getObject()) + " from bucket " + p(request_->getBucket());
  VLOG(3) << "DeleteObject " << what;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to DeleteObject " << what << errorTail(*ctx);
    return;
  }
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully DeleteObject " << what << doneTail(timer, *response_);
}

YobjDeleteMultipleObjectsCall::YobjDeleteMultipleObjectsCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjDeleteMultipleObjectsRequest, YobjNimboDeleteMultipleObjectsRequest,
                           YobjS3DeleteObjectsRequest>(*options_, DELETE_MULTIPLE_OBJECTS)),
      response_(makeResponse<YobjDeleteMultipleObjectsResponse, YobjNimboDeleteMultipleObjectsResponse,
                             YobjS3DeleteObjectsResponse>(*options_)) {}

void YobjDeleteMultipleObjectsCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string bucket = p(request_->getBucket());
  const auto& objects = request_->getDeleteObjects();
  if (objects == nullptr || objects->empty()) {
    VLOG(2) << "DeleteMultipleObjects from bucket " << bucket << " with objects empty";
    return;
  }
  VLOG(3) << "DeleteMultipleObjects from bucket " << bucket << " with objects num is " << objects->size();
  CommonTimer timer;
  const bool ok = exchange(*this, request_, response_, *ctx, [&] {
    std::string body = bodyText(*response_);
    // A quiet reply with no body reports no failed key; any other body must
    // be a document.
    if (!body.empty() || !request_->isQuiet()) response_->parseXml(body);
  });
  if (!ok) {
    VLOG(2) << ridPrefix(*response_) << "Failed to DeleteMultipleObjects from bucket " << bucket << errorTail(*ctx);
    return;
  }
  const auto& errors = response_->getDeleteErrors();
  if (!errors.empty()) {
    VLOG(2) << ridPrefix(*response_) << "DeleteMultipleObjects from bucket " << bucket << " failed on "
            << errors.size() << " of " << objects->size() << " keys, first " << p(errors.front().key) << ": "
            << p(errors.front().code) << " " << p(errors.front().message);
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully DeleteMultipleObjects from bucket " << bucket
          << doneTail(timer, *response_);
}
