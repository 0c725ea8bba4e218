/*
 * Each call object owns one request and one response, whose Nimbo or S3 types the constructor
 * picks from the options, so that execute works on generic types alone. Setters fill the request;
 * execute then checks the client, checks the arguments, sends, and leaves the outcome in the
 * context. Steps whose reply body matters hand exchange a parsing callback, while part upload and
 * abort call prepareRequest and send themselves and never parse a body. Nothing links the calls to
 * each other: the caller carries the upload id from the initiate response into the later steps.
 */
#include "objcalls/multipart_calls.h"

#include <string>

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

namespace {

// False (context -1) when id is absent or empty: a part request without
// one may be taken by a store as a plain write of the target.
bool hasUploadId(const YdoStringPtr& id, const char* op, const std::string& what, YobjContext& ctx) {
  // The context is left untouched here, so a caller can go straight on to send.
  if (!YdoStrUtil::isEmpty(id)) return true;
  fail(ctx, YobjErrorCode::kBadCallArgument, std::string("Empty upload id of ") + op + " object " + what);
  VLOG(2) << "Failed to " << op << " object " << what << errorTail(ctx);
  return false;
}

}  // namespace

// The base is built before the members, so options_ is ready when both are made. Request and
// response are chosen from the same options and have to stay a matching vendor pair, since the
// response parses what the request's vendor answers.
YobjInitiateMultipartUploadCall::YobjInitiateMultipartUploadCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjInitiateMultipartUploadRequest, YobjNimboInitiateMultipartUploadRequest,
                           YobjS3CreateMultipartUploadRequest>(*options_, INITIATE_MULTIPART_UPLOAD)),
      response_(makeResponse<YobjInitiateMultipartUploadResponse, YobjNimboInitiateMultipartUploadResponse,
                             YobjS3CreateMultipartUploadResponse>(*options_)) {}

void YobjInitiateMultipartUploadCall::setChecksum(const YdoStringPtr& checksum) {
  // An empty value is skipped rather than stored, so it does not clear a checksum set earlier on
  // this call.
  if (!YdoStrUtil::isEmpty(checksum)) request_->setChecksum(checksum);
}

void YobjInitiateMultipartUploadCall::setStorageClass(const YdoStringPtr& storageClass) {
  if (!YdoStrUtil::isEmpty(storageClass)) request_->setStorageClass(storageClass);
}

void YobjInitiateMultipartUploadCall::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) {
  if (meta != nullptr) request_->setMetaInfo(meta);
}

void YobjInitiateMultipartUploadCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getObject()) + " from bucket " + p(request_->getBucket());
  VLOG(3) << "InitiateMultipartUpload object " << what;
  CommonTimer timer;
  // The id is looked at only after a successful exchange, so an earlier error keeps its own code
  // and message instead of being replaced by the one about the id.
  if (exchange(*this, request_, response_, *ctx, [&] { parseReplyBody(*response_); }) &&
      YdoStrUtil::isEmpty(response_->getUploadId())) {
    fail(*ctx, YobjErrorCode::kInvalidArgument, "Failed to get upload id");
  }
  // Tests the context and not the result of exchange, because a reply without an id fails only
  // through the context.
  if (!ctx->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to InitiateMultipartUpload object " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully InitiateMultipartUpload object " << what << " uploadId "
          << p(response_->getUploadId()) << doneTail(timer, *response_);
}

YobjUploadPartCall::YobjUploadPartCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjUploadPartRequest, YobjNimboUploadPartRequest, YobjS3UploadPartRequest>(*options_,
                                                                                                      UPLOAD_PART)),
      response_(
          makeResponse<YobjUploadPartResponse, YobjNimboUploadPartResponse, YobjS3UploadPartResponse>(*options_)) {}

void YobjUploadPartCall::setBody(const char* data, uint64_t length) {
  // The length is passed on as a signed number, so it has to fit in int64_t.
  request_->setBody(YdoStrUtil::toPtr(data, static_cast<int64_t>(length)));
}

void YobjUploadPartCall::setEncodingType(const YdoStringPtr& type) {
  if (!YdoStrUtil::isEmpty(type)) request_->setEncodingType(type);
}

void YobjUploadPartCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getObject()) + " from bucket " + p(request_->getBucket()) + " uploadId " +
                           p(request_->getUploadId()) + " partNum " + std::to_string(request_->getPartNum());
  VLOG(3) << "UploadPart object " << what;
  // Comes before prepareRequest and send, so a refused call never reaches the store. The response
  // has seen no reply then, and the reason is only in the context.
  if (!hasUploadId(request_->getUploadId(), "UploadPart", what, *ctx)) return;
  // Started after the checks, so the logged time covers preparing and sending but not the refused
  // calls above.
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to UploadPart object " << what << errorTail(*ctx);
    return;
  }
  // Only the headers are parsed, and only on success; the body of a part's reply is not read here.
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully UploadPart object " << what << doneTail(timer, *response_);
}

YobjUploadPartCopyCall::YobjUploadPartCopyCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjUploadPartCopyRequest, YobjNimboUploadPartCopyRequest, YobjS3UploadPartCopyRequest>(
          *options_, UPLOAD_PART_COPY)),
      response_(makeResponse<YobjUploadPartCopyResponse, YobjNimboUploadPartCopyResponse,
                             YobjS3UploadPartCopyResponse>(*options_)) {}

void YobjUploadPartCopyCall::setRange(int64_t first, int64_t length) {
  // Set for bad values too. The request never receives a bad range, so without this flag execute
  // could not tell it from a call with no range and would copy the whole source. For example,
  // setRange(100, 50) passes on [100, 150), bytes 100 to 149, while setRange(100, 0) only records
  // the values for execute to refuse.
  ranged_ = true;
  first_ = first;
  length_ = length;
  // The request's ranges are half-open: [first, first + length).
  if (first >= 0 && length >= 1) request_->setRange(first, first + length);
}

void YobjUploadPartCopyCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  // The range part is for messages only: it reads 0~0 when setRange was never called, which means
  // the whole source.
  const std::string what = p(request_->getSrcBucket()) + "#" + p(request_->getSrcObject()) + " to " +
                           p(request_->getBucket()) + "#" + p(request_->getObject()) + " uploadId " +
                           p(request_->getUploadId()) + " partNum " + std::to_string(request_->getPartNumber()) +
                           " range " + std::to_string(first_) + "~" + std::to_string(length_);
  VLOG(3) << "UploadPartCopy object " << what;
  if (!hasUploadId(request_->getUploadId(), "UploadPartCopy", what, *ctx)) return;
  // The exact opposite of the test in setRange, so the two must change together. It also covers a
  // bad setRange after a good one, when the request still holds the older range. The id is checked
  // first, so a call with both faults reports the id.
  if (ranged_ && (first_ < 0 || length_ < 1)) {
    fail(*ctx, YobjErrorCode::kBadCallArgument,
         "Invalid range of UploadPartCopy object " + what + ": first " + std::to_string(first_) + ", length " +
             std::to_string(length_));
    VLOG(2) << "Failed to UploadPartCopy object " << what << errorTail(*ctx);
    return;
  }
  CommonTimer timer;
  // The body is parsed inside the exchange so that an error document in a 200 reply counts in the
  // result tested here.
  if (!exchange(*this, request_, response_, *ctx, [&] { parseReplyBody(*response_); })) {
    VLOG(2) << ridPrefix(*response_) << "Failed to UploadPartCopy object " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully UploadPartCopy object " << what << doneTail(timer, *response_);
}

YobjCompleteMultipartUploadCall::YobjCompleteMultipartUploadCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjCompleteMultipartUploadRequest, YobjNimboCompleteMultipartUploadRequest,
                           YobjS3CompleteMultipartUploadRequest>(*options_, COMPLETE_MULTIPART_UPLOAD)),
      response_(makeResponse<YobjCompleteMultipartUploadResponse, YobjNimboCompleteMultipartUploadResponse,
                             YobjS3CompleteMultipartUploadResponse>(*options_)) {}

void YobjCompleteMultipartUploadCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  // The opening log line uses this short text; the messages after it use the longer one with the
  // upload id.
  const std::string start = p(request_->getObject()) + " from bucket " + p(request_->getBucket());
  const std::string what = start + " uploadId " + p(request_->getUploadId());
  VLOG(3) << "CompleteMultipartUpload object " << start;
  if (!hasUploadId(request_->getUploadId(), "CompleteMultipartUpload", what, *ctx)) return;
  CommonTimer timer;
  // This step parses the headers as well as the body. Both belong in the callback: parsing the
  // body after exchange returned would leave ok true for a 200 reply that carries an error.
  const bool ok = exchange(*this, request_, response_, *ctx, [&] {
    response_->parseXml(response_->getHeaders());
    parseReplyBody(*response_);
  });
  if (!ok) {
    VLOG(2) << ridPrefix(*response_) << "Failed to CompleteMultipartUpload object " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully CompleteMultipartUpload object " << what
          << doneTail(timer, *response_);
}

YobjAbortMultipartUploadCall::YobjAbortMultipartUploadCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjAbortMultipartUploadRequest, YobjNimboAbortMultipartUploadRequest,
                           YobjS3AbortMultipartUploadRequest>(*options_, ABORT_MULTIPART_UPLOAD)),
      response_(makeResponse<YobjAbortMultipartUploadResponse, YobjNimboAbortMultipartUploadResponse,
                             YobjS3AbortMultipartUploadResponse>(*options_)) {}

void YobjAbortMultipartUploadCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string start = p(request_->getObject()) + " from bucket " + p(request_->getBucket());
  const std::string what = start + " uploadId " + p(request_->getUploadId());
  VLOG(3) << "AbortMultipartUpload object " << start;
  if (!hasUploadId(request_->getUploadId(), "AbortMultipartUpload", what, *ctx)) return;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  // The status alone decides the outcome of an abort; neither headers nor body are parsed
  // afterwards.
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to AbortMultipartUpload object " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully AbortMultipartUpload object " << what
          << doneTail(timer, *response_);
}
