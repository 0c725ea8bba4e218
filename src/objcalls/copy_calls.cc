#include "objcalls/copy_calls.h"

#include <string>

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

YobjCopyObjectCall::YobjCopyObjectCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjCopyObjectRequest, YobjNimboCopyObjectRequest, YobjS3CopyObjectRequest>(*options_,
                                                                                                       COPY_OBJECT)),
      response_(
          makeResponse<YobjCopyObjectResponse, YobjNimboCopyObjectResponse, YobjS3CopyObjectResponse>(*options_)) {}

void YobjCopyObjectCall::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) {
  if (meta != nullptr) request_->setMetaInfo(meta);
}

void YobjCopyObjectCall::setChecksum(const YdoStringPtr& checksum) {
  if (!YdoStrUtil::isEmpty(checksum)) request_->setChecksum(checksum);
}

void YobjCopyObjectCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string what = p(request_->getSrcBucket()) + "#" + p(request_->getSrcObject()) + " to " +
                           p(request_->getDstBucket()) + "#" + p(request_->getDstObject());
  VLOG(3) << "CopyObject object " << what;
  CommonTimer timer;
  const bool ok = exchange(*this, request_, response_, *ctx, [&] {
    response_->parseXml(response_->getHeaders());
    std::string body = bodyText(*response_);
    response_->parseErrorBody(body);
  });
  if (!ok) {
    VLOG(2) << ridPrefix(*response_) << "Failed to CopyObject object " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully CopyObject object " << what << doneTail(timer, *response_);
}

YobjNimboBatchCopyCall::YobjNimboBatchCopyCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboBatchCopyRequest>()),
      response_(std::make_shared<YobjNimboBatchCopyResponse>()) {
  applyOptions(*request_, *options_, BATCH_COPY);
}

void YobjNimboBatchCopyCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string bucket = p(request_->getBucket());
  const auto& pairs = request_->getObjectPair();
  if (pairs == nullptr) {
    fail(*ctx, YobjErrorCode::kBadCallArgument, "BatchCopy without pairs in bucket " + bucket);
    return;
  }
  const size_t count = pairs->size();
  VLOG(3) << " BatchCopy for the bucket " << bucket;
  CommonTimer timer;
  if (!exchange(*this, request_, response_, *ctx, [&] { parseReplyBody(*response_); })) {
    VLOG(2) << ridPrefix(*response_) << "Failed to BatchCopy size " << count << " in " << bucket << errorTail(*ctx);
    return;
  }
  const auto& failed = response_->getCopyFailedResult();
  if (!failed.empty()) {
    std::string text = "Error in ";
    for (const auto& f : failed) {
      text += YdoStrUtil::toStrAllowingEmtpy(f.getSourceKey()) + " to " +
              YdoStrUtil::toStrAllowingEmtpy(f.getTargetKey()) + ", err: " +
              YdoStrUtil::toStrAllowingEmtpy(f.getErrorStatus()) + ";";
    }
    LOG(WARNING) << ridPrefix(*response_) << "Failed to BatchCopy size " << failed.size()
                 << ", errorMessage: " << text;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully BatchCopy size " << count << " in " << bucket
          << doneTail(timer, *response_);
}

YobjNimboPrefixLinkCall::YobjNimboPrefixLinkCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjNimboPrefixLinkRequest>()),
      response_(std::make_shared<YobjNimboPrefixLinkResponse>()) {
  applyOptions(*request_, *options_, PREFIX_LINK);
  VLOG(5) << "PrefixLinkCall()" << (options_->getRequestHeaders() != nullptr ? 1 : 0);
}

void YobjNimboPrefixLinkCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string bucket = p(request_->getBucket());
  const std::string what =
      bucket + "#" + p(request_->getSrcObject()) + " to " + bucket + "#" + p(request_->getDstObject());
  VLOG(3) << "PrefixLink object " << what;
  CommonTimer timer;
  request_->prepareRequest();
  send(*this, request_, response_, *ctx);
  if (!response_->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to PrefixLink object " << what << errorTail(*ctx);
    return;
  }
  response_->parseXml(response_->getHeaders());
  VLOG(3) << ridPrefix(*response_) << "Successfully PrefixLink object " << what << doneTail(timer, *response_);
}
