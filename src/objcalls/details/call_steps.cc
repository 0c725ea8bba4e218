#include "objcalls/details/call_steps.h"

#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_utils.h"

namespace yobjcall {

void applyOptions(YobjAbstractHttpRequest& request, const YobjRequestOptions& options, OBJECT_OPERATION op) {
  request.setOperation(op);
  request.setEndpoint(options.getEndpoint());
  request.setSecondLevelDomain(options.getSecondLevelDomain());
  request.setEnableHttps(options.getEnableHttps());
  request.setEnableMd5(options.getEnableMd5());
  request.setHttpLib(options.getHttpLib());
  request.setUserRequestHeaders(options.getRequestHeaders());
}

void applyS3Region(YobjAbstractHttpRequest& request, const YobjRequestOptions& options) {
  const YdoStringPtr& region = options.getRegion();
  if (region != nullptr && !region->empty()) {
    request.setRegion(region);
  } else {
    request.setRegion(YobjS3Utils::getRegionFromEndpoint(options.getEndpoint()));
  }
}

bool hasClient(const YobjCallBase& base, YobjContext& ctx) {
  if (base.getHttpClient() != nullptr) return true;
  fail(ctx, YobjErrorCode::kInvalidArgument, kNoClientMessage);
  return false;
}

void send(const YobjCallBase& base, const YobjAbstractHttpRequestPtr& request,
          const YobjAbstractHttpResponsePtr& response, YobjContext& ctx) {
  if (request->getBucket() == nullptr) {
    // Every call names a bucket; the request core needs one to address it.
    response->setStatus(YobjErrorCode::kBadCallArgument, YdoStrUtil::toPtr("No bucket given, nothing sent"));
  } else {
    base.getHttpClient()->sendObjectRequest(request, response);
  }
  ctx.setStatus(response->getStatus());
}

bool failedByParse(const YobjAbstractHttpResponse& response, YobjContext& ctx) {
  if (response.isOk()) return false;
  ctx.setStatus(response.getStatus());
  return true;
}

void fail(YobjContext& ctx, int32_t code, const std::string& message) {
  ctx.setErrCode(code);
  ctx.setErrMsg(YdoStrUtil::toPtr(message));
}

std::string ridPrefix(const YobjAbstractHttpResponse& response) {
  return "[ RequestId : " + YdoStrUtil::toStrAllowingEmtpy(response.getRequestId()) + " ] ";
}

std::string errorTail(const YobjContext& ctx) {
  return ", errorCode: " + std::to_string(static_cast<int32_t>(ctx.errorCode)) +
         ", errorMessage: " + YdoStrUtil::toStrAllowingEmtpy(ctx.errorMessage);
}

std::string doneTail(const CommonTimer& timer, const YobjAbstractHttpResponse& response) {
  return " dur " + timer.elapsed2() + " nimboServerElapsed " + YdoStrUtil::toStrAllowingEmtpy(response.getServerTime());
}

std::string bodyText(const YobjAbstractHttpResponse& response) {
  const auto& body = response.getRespBody();
  return body != nullptr ? body->to_string() : std::string();
}

}  // namespace yobjcall
