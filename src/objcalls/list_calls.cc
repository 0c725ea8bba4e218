#include "objcalls/list_calls.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_requests.h"
#include "objectstore/vendor_responses.h"

using namespace yobjcall;

namespace {

// The greater of the last entry key and the last common prefix of a page
// (empty when it has neither).
YdoStringPtr lastKeyOf(const YobjListObjectsResponse& page) {
  YdoStringPtr last = YdoStrUtil::toPtr();
  const auto& entries = *page.getObjectList();
  if (!entries.empty() && entries.back() != nullptr && entries.back()->getKey() != nullptr) {
    last = entries.back()->getKey();
  }
  const auto& prefixes = *page.getCommonPrefix();
  if (!prefixes.empty() && prefixes.back() != nullptr && *prefixes.back() > *last) last = prefixes.back();
  return last;
}

}  // namespace

YobjListObjectsCall::YobjListObjectsCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjListObjectsRequest, YobjNimboListObjectsRequest, YobjS3ListObjectsRequest>(
          *options_, LIST_OBJECTS)),
      response_(makeResponse<YobjListObjectsResponse, YobjNimboListObjectsResponse, YobjS3ListObjectsResponse>(
          *options_)) {}

void YobjListObjectsCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& marker = request_->getMarker();
  const std::string what = "from bucket " + p(request_->getBucket()) + " prefix " + p(request_->getPrefix()) +
                           " delimiter " + p(request_->getDelimiter()) + " maxListLen " +
                           std::to_string(request_->getMaxKeys()) + " priorKey " + p(marker);
  VLOG(3) << "ListObjects " << what;
  CommonTimer timer;
  if (exchange(*this, request_, response_, *ctx, [&] { parseReplyBody(*response_); })) {
    if (!YdoStrUtil::isEmpty(marker)) {
      // A common prefix at or before the marker was on an earlier page: the
      // marker is that prefix, and some stores roll the keys after it into
      // it again.
      auto& prefixes = *response_->getCommonPrefix();
      std::erase_if(prefixes, [&](const YdoStringPtr& prefix) { return prefix != nullptr && *prefix <= *marker; });
    }
    if (response_->isTruncated()) {
      // Everything the page returned sorts at or before where the next page
      // starts, also when a store's NextMarker lags behind a common prefix.
      const YdoStringPtr last = lastKeyOf(*response_);
      const YdoStringPtr& given = response_->getNextMarker();
      if (YdoStrUtil::isEmpty(given) || *last > *given) response_->setNextMarker(last);
      const YdoStringPtr& next = response_->getNextMarker();
      if (YdoStrUtil::isEmpty(next) || (!YdoStrUtil::isEmpty(marker) && *next <= *marker)) {
        fail(*ctx, YobjErrorCode::kInvalidArgument,
             "truncated listing without next marker after " + YdoStrUtil::toStrAllowingEmtpy(marker));
      }
    }
  }
  if (!ctx->isOk()) {
    VLOG(2) << ridPrefix(*response_) << "Failed to ListObjects " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << ridPrefix(*response_) << "Successfully ListObjects " << what << " resultSize "
          << response_->getObjectList()->size()
          << (response_->isTruncated() ? " nextMarker " + p(response_->getNextMarker()) : " NoTruncated ")
          << doneTail(timer, *response_);
}

YobjListObjectsVersionsCall::YobjListObjectsVersionsCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(makeRequest<YobjListObjectsVersionsRequest, YobjNimboListObjectVersionsRequest,
                           YobjS3ListObjectVersionsRequest>(*options_, LIST_OBJECTS_VERSIONS)),
      response_(makeResponse<YobjListObjectsVersionsResponse, YobjNimboListObjectVersionsResponse,
                             YobjS3ListObjectVersionsResponse>(*options_)) {
  // "prefix" is always sent, also when no prefix is set.
  request_->setPrefix(YdoStrUtil::toPtr());
}

void YobjListObjectsVersionsCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const std::string bucket = p(request_->getBucket());
  const std::string prefix = p(request_->getPrefix());
  const std::string delimiter = p(request_->getDelimiter());
  const std::string maxKeys = std::to_string(request_->getMaxKeys());
  const std::string what = "from bucket " + bucket + " prefix " + prefix + " delimiter " + delimiter +
                           " keyMarker " + p(request_->getKeyMarker()) + " versionIdMarker " +
                           p(request_->getVersionIdMarker()) + " maxListLen " + maxKeys;
  VLOG(3) << "ListObjectVersions from bucket " << bucket << " prefix " << prefix << " delimiter " << delimiter
          << " list len " << maxKeys;
  CommonTimer timer;
  request_->setVersions();
  if (exchange(*this, request_, response_, *ctx, [&] { parseReplyBody(*response_); }) &&
      response_->getIsTruncated() && YdoStrUtil::isEmpty(response_->getNextKeyMarker())) {
    fail(*ctx, YobjErrorCode::kInvalidArgument, "truncated listing without next marker");
  }
  const std::string rid = "[RequestId:" + YdoStrUtil::toStrAllowingEmtpy(response_->getRequestId()) + "] ";
  if (!ctx->isOk()) {
    VLOG(2) << rid << "Failed to listObjectVersions " << what << errorTail(*ctx);
    return;
  }
  VLOG(3) << rid << "Successfully listObjectVersions " << what << " resultSize "
          << response_->getObjectList()->size() << doneTail(timer, *response_);
}
