// Steps every object-level call shares: the request of the options' store
// kind, the client check, the exchange and the pieces of the log lines.
#pragma once

#include <memory>
#include <string>

#include "common/str_util.h"
#include "common/timer.h"
#include "objectstore/client_factory.h"
#include "objectstore/http_messages.h"
#include "objectstore/obj_status.h"
#include "objectstore/object_request.h"
#include "objectstore/request_options.h"

namespace yobjcall {

inline constexpr const char* kNoClientMessage = "Failed to get YobjHttpClient, please check your configuration.";

// Stamps the operation and copies endpoint, second-level-domain, HTTPS, MD5,
// HTTP library and user headers of the options into request.
void applyOptions(YobjAbstractHttpRequest& request, const YobjRequestOptions& options, OBJECT_OPERATION op);
// The options' region, or the endpoint's when that is empty.
void applyS3Region(YobjAbstractHttpRequest& request, const YobjRequestOptions& options);

// The Nimbo or the S3 request of the options' store kind, prepared as above.
template <class Generic, class Nimbo, class S3>
std::shared_ptr<Generic> makeRequest(const YobjRequestOptions& options, OBJECT_OPERATION op) {
  std::shared_ptr<Generic> request;
  if (options.getObjectType() == OBJECT_STORE_S3) {
    request = std::make_shared<S3>();
    applyS3Region(*request, options);
  } else {
    request = std::make_shared<Nimbo>();
  }
  applyOptions(*request, options, op);
  return request;
}

template <class Generic, class Nimbo, class S3>
std::shared_ptr<Generic> makeResponse(const YobjRequestOptions& options) {
  if (options.getObjectType() == OBJECT_STORE_S3) return std::make_shared<S3>();
  return std::make_shared<Nimbo>();
}

// False (context 1001 with kNoClientMessage) when the call has no client.
bool hasClient(const YobjCallBase& base, YobjContext& ctx);
// Sends, then the context takes the response's status. A request without
// a bucket (null) is not sent: the status becomes -1.
void send(const YobjCallBase& base, const YobjAbstractHttpRequestPtr& request,
          const YobjAbstractHttpResponsePtr& response, YobjContext& ctx);
// The reply body as one string (empty without one).
std::string bodyText(const YobjAbstractHttpResponse& response);
// After a parser failed the response's status (an <Error> document, an
// unreadable body that had to be read): the context takes it again. True
// when it did.
bool failedByParse(const YobjAbstractHttpResponse& response, YobjContext& ctx);
// The reply body read by the response's body parser.
template <class Response>
void parseReplyBody(Response& response) {
  std::string body = bodyText(response);
  response.parseXml(body);
}

// Prepares and sends request; on success runs parse() and lets a failure
// it set reach the context. True when the response is still ok.
template <class Request, class Response, class Parse>
bool exchange(const YobjCallBase& base, const std::shared_ptr<Request>& request,
              const std::shared_ptr<Response>& response, YobjContext& ctx, Parse&& parse) {
  request->prepareRequest();
  send(base, request, response, ctx);
  if (!response->isOk()) return false;
  parse();
  return !failedByParse(*response, ctx);
}

// Sets code and message of the context (and of its status).
void fail(YobjContext& ctx, int32_t code, const std::string& message);

// "[ RequestId : " id " ] ".
std::string ridPrefix(const YobjAbstractHttpResponse& response);
// ", errorCode: " code ", errorMessage: " message of the context.
std::string errorTail(const YobjContext& ctx);
// " dur " elapsed " nimboServerElapsed " server time.
std::string doneTail(const CommonTimer& timer, const YobjAbstractHttpResponse& response);
// The text, "<null>" for null.
inline std::string p(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }
}  // namespace yobjcall
