/*
 * Each write holds its body in the request, sends it once and reads result fields from the reply
 * headers on success. The put picks Nimbo or S3 types from the options, while the append builds
 * Nimbo types directly. Bucket, key, body and other fields must be set before execute, which
 * reports through the context and leaves the reply in the response. The two differ on a 404: the
 * put maps its code, the append does not.
 */
#include "objcalls/write_calls.h"

#include <string>

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

namespace {

// Used for log text only. An absent body counts as 0 bytes, so logging needs no body to be set.
size_t bodyLength(const YobjAbstractHttpRequest& request) {
  return request.getBody() != nullptr ? request.getBody()->size() : 0;
}

}  // namespace

YobjPutObjectCall::YobjPutObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjPutObjectRequest, YobjNimboPutObjectRequest, YobjS3PutObjectRequest>(*options_,
                                                                                                    PUT_OBJECT)),
      response_(makeResponse<YobjPutObjectResponse, YobjNimboPutObjectResponse, YobjS3PutObjectResponse>(*options_)) {}

void YobjPutObjectCall::setBody(const char* data, uint64_t length) {
  request_->setBody(YdoStrUtil::toPtr(data, static_cast<int64_t>(length)));
}

// Makes a new string, so changes the caller makes after this call are not sent. The part upload's
// setter for the same type shares the string instead.
void YobjPutObjectCall::setBody(const YdoStringPtr& body) { request_->setBody(YdoStrUtil::toPtr(body)); }

void YobjPutObjectCall::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) {
  // Null is skipped, so it does not remove metadata set earlier.
  if (meta != nullptr) request_->setMetaInfo(meta);
}

void YobjPutObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string where =
      p(request_->getObject()) + " to bucket " + p(request_->getBucket()) + " with " + std::to_string(bodyLength(*request_));
  VLOG(3) << "PutObject " << where << "(storageClass " << p(request_->getStorageClass()) << " checksum "
          << p(request_->getChecksum()) << ") isSLD" << (request_->getSecondLevelDomain() ? 1 : 0);
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to PutObject " << where << errorTail(*ctx);
    // Mapped after logging, so the log shows 6404 while the caller gets 3001 with the message
    // unchanged.
    if (ctx->getErrCode() == YcomHttpErrorCode::kKnownHttpStatusBase + 404) {
      ctx->setErrCode(YobjErrorCode::kFileNotFound);
    }
    return;
  }
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully PutObject " << where << doneTail(timer, *response_);
}

YobjNimboAppendObjectCall::YobjNimboAppendObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboAppendObjectRequest>()),
      response_(std::make_shared<YobjNimboAppendObjectResponse>()) {
  // Needed because the request is built without makeRequest, which takes the options and the
  // operation for the put.
  applyOptions(*request_, *options_, APPEND_OBJECT);
}

void YobjNimboAppendObjectCall::setBody(const char* data, uint64_t length) {
  request_->setBody(YdoStrUtil::toPtr(data, static_cast<int64_t>(length)));
}

void YobjNimboAppendObjectCall::setBody(const YdoStringPtr& body) { request_->setBody(YdoStrUtil::toPtr(body)); }

void YobjNimboAppendObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string key = p(request_->getObject());
  const std::string bucket = p(request_->getBucket());
  // Taken once before sending, so the opening and success lines report the same length.
  const std::string length = std::to_string(bodyLength(*request_));
  VLOG(3) << "AppendObject " << key << " to bucket " << bucket << " with " << length;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to AppendObject " << key << " from bucket " << bucket
            << errorTail(*ctx);
    return;
  }
  // Reached only on success; after a failure the header fields are not parsed here.
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully AppendObject " << key << " to bucket " << bucket << " with "
          << length << doneTail(timer, *response_);
}
