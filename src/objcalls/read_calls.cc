/*
 * Reads go out as one prepared request, and the reply is parsed only once the response reports
 * success. For an object's bytes, setOffset sorts the range into normal, empty or bad beforehand,
 * and execute settles the last two without sending. Failures are logged before their code is
 * mapped, so the log shows the code of the exchange while the caller sees the mapped one. The get
 * replaces only the code of a 404; the head and metadata calls also put a fixed text before the
 * message.
 */
#include "objcalls/read_calls.h"

#include <string>

#include "common/crc64.h"
#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

namespace {

// HTTP statuses arrive in the context as a base plus the status, so a 404 is seen as 6404 and a
// 400 as 6400.
constexpr int32_t kStatus404 = YcomHttpErrorCode::kKnownHttpStatusBase + 404;
constexpr int32_t kStatus400 = YcomHttpErrorCode::kKnownHttpStatusBase + 400;

// The message of a missing object: the fixed text, then the exchange's.
void mapNotFound(YobjContext& ctx) {
  ctx.setErrCode(YobjErrorCode::kFileNotFound);
  // The old message is read while the new one is built, so it survives as the tail, joined without
  // a separator. A second call on the same context would add the fixed text again.
  ctx.setErrMsg(YdoStrUtil::toPtr(std::string("NoSuchKey. The specified key does not exist.") + YdoStrUtil::toStrAllowingEmtpy(ctx.errorMessage)));
}

}  // namespace

YobjGetObjectCall::YobjGetObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjGetObjectRequest, YobjNimboGetObjectRequest, YobjS3GetObjectRequest>(*options_,
                                                                                                    GET_OBJECT)),
      response_(makeResponse<YobjGetObjectResponse, YobjNimboGetObjectResponse, YobjS3GetObjectResponse>(*options_)) {}

void YobjGetObjectCall::setOffset(int64_t offset, int64_t length) {
  offset_ = offset;
  length_ = length;
  // Both flags are worked out anew on each call, so the last setOffset decides. A range left in
  // the request by an earlier call is not sent while either flag is set.
  badRange_ = offset < 0 || length < 0;
  // (o, 0) for o > 0 would be the inverted range o..o-1, which stores
  // ignore and answer with the whole object.
  emptyRange_ = !badRange_ && length == 0 && offset > 0;
  // The request's range includes its last byte: (10, 5) becomes 10..14. (0, 0) passes the test as
  // well and goes on as 0..-1, the form for the whole object.
  if (!badRange_ && !emptyRange_) request_->setRange(offset, offset + length - 1);
}

void YobjGetObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& key = request_->getObject();
  const YdoStringPtr& bucket = request_->getBucket();
  // Also true for (0, 0), which is why that read skips the CRC-64 comparison although it returns
  // the whole object.
  const bool ranged = request_->hasRange() || emptyRange_ || badRange_;
  // 0 and -1 stay in the log text when no range was set.
  int64_t offset = 0;
  int64_t length = -1;
  if (request_->hasRange()) {
    offset = request_->getRange().first;
    // Turns the inclusive end back into a length: 10..14 gives 14 - 10 + 1 = 5.
    length = request_->getRange().second - offset + 1;
  } else if (ranged) {
    offset = offset_;
    length = length_;
  }
  const std::string where = p(key) + " from bucket " + p(bucket);
  const std::string range = " range " + std::to_string(offset) + "~" + std::to_string(length);
  VLOG(3) << "GetObject " << where
          << (ranged ? ", offset =  " + std::to_string(offset) + ", length = " + std::to_string(length) : "");
  if (badRange_) {
    fail(*ctx, YobjErrorCode::kBadCallArgument,
         "Invalid range of GetObject " + where + ", offset " + std::to_string(offset_) + ", length " +
             std::to_string(length_));
    VLOG(2) << "Failed to GetObject " << where << range << errorTail(*ctx);
    return;
  }
  if (emptyRange_) {
    // Nothing to read: an empty buffer, no request.
    response_->parseBody(std::make_shared<yrpc::IOBuf>());
    // No send runs on this path, so the status has to be copied into the context here.
    ctx->setStatus(response_->getStatus());
    VLOG(3) << "Successfully GetObject " << where << range << " buffer len 0 (empty range, nothing sent)";
    return;
  }
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to GetObject " << where << range << errorTail(*ctx);
    // Changes the code only; the message of the exchange stays as it was.
    if (ctx->getErrCode() == kStatus404) ctx->setErrCode(YobjErrorCode::kFileNotFound);
    return;
  }
  response_->parseXml(response_->getHeaders());
  response_->parseBody(response_->getRespBody());
  // The success test above ran before parsing, so a reply that arrived well but could not be
  // parsed is caught here.
  if (failedByParse(*response_, *ctx)) {
    VLOG(2) << ridPrefix(*response_) << "Failed to GetObject " << where << range << errorTail(*ctx);
    return;
  }
  const auto& data = response_->getObjectData();
  // The client value is computed over the bytes received, which for a range are only part of the
  // object, so ranged reads are left out.
  if (!ranged && options_->getEnableCrc64() && options_->getObjectType() == OBJECT_STORE_NIMBO) {
    // CalcCrc needs one contiguous block, so the buffer is copied, which takes the object's size
    // in memory once more. Missing data counts as zero bytes.
    const std::string bytes = data != nullptr ? data->to_string() : std::string();
    const std::string client = std::to_string(YcomCrc64::CalcCrc(0, bytes.data(), bytes.size()));
    const std::string server = YdoStrUtil::toStrAllowingEmtpy(response_->getChecksumCrc64());
    // Compared as text, so the server value has to be the plain decimal form that to_string gives.
    if (client != server) {
      // Only the context is failed. The response still holds the bytes, so callers must check the
      // context before using them.
      fail(*ctx, YobjErrorCode::kCrc64Mismatch,
           "GetObject crc64 mismatch, [ClientChecksum]: " + client + ", [ServerChecksum]: " + server);
      VLOG(2) << ridPrefix(*response_) << "Failed to GetObject " << where << range << errorTail(*ctx);
      return;
    }
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully GetObject " << where << range << " buffer len "
          << (data != nullptr ? data->size() : 0) << doneTail(timer, *response_);
}

YobjHeadObjectCall::YobjHeadObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjHeadObjectRequest, YobjNimboHeadObjectRequest, YobjS3HeadObjectRequest>(*options_,
                                                                                                       HEAD_OBJECT)),
      response_(
          makeResponse<YobjHeadObjectResponse, YobjNimboHeadObjectResponse, YobjS3HeadObjectResponse>(*options_)) {}

void YobjHeadObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string where = p(request_->getObject()) + " from bucket " + p(request_->getBucket());
  VLOG(3) << "HeadObject " << where;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(3) << ridPrefix(*response_) << "Failed to HeadObject " << where << errorTail(*ctx);
    // Runs after the log line, which therefore still shows the unmapped code and message.
    if (ctx->getErrCode() == kStatus404) mapNotFound(*ctx);
    return;
  }
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully HeadObject " << where << doneTail(timer, *response_);
}

YobjNimboGetObjectMetaCall::YobjNimboGetObjectMetaCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboGetObjectMetaRequest>()),
      response_(std::make_shared<YobjNimboGetObjectMetaResponse>()) {
  // The types are fixed here instead of picked by makeRequest, so the options have to be applied
  // by hand.
  applyOptions(*request_, *options_, GET_OBJECT_META);
}

void YobjNimboGetObjectMetaCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string where = p(request_->getObject()) + " from bucket " + p(request_->getBucket());
  VLOG(3) << "GetObjectMeta object " << where;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(3) << ridPrefix(*response_) << "Failed to GetObjectMeta object " << where << errorTail(*ctx);
    if (ctx->getErrCode() == kStatus404) {
      mapNotFound(*ctx);
    } else if (ctx->getErrCode() == kStatus400) {
      // Only the message changes; the code stays, so callers can still tell a 400 from a missing
      // object.
      ctx->setErrMsg(
          YdoStrUtil::toPtr(std::string("Original ErrorCode is 400.") + YdoStrUtil::toStrAllowingEmtpy(ctx->errorMessage)));
    }
    return;
  }
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully GetObjectMeta object " << where << doneTail(timer, *response_);
}
