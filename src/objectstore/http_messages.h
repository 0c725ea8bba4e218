// Roots of the object-store requests (object_request.h) and responses.
//
// YobjAbstractHttpResponse holds the YobjStatus of the exchange and the
// common response for the caller's later parsing.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "http/http_request.h"
#include "objectstore/obj_status.h"
#include "objectstore/object_request.h"

class YobjAbstractHttpResponse {
 public:
  YobjAbstractHttpResponse() : status_(YobjStatus::newDefaultStatus()) {}
  virtual ~YobjAbstractHttpResponse() = default;

  const YobjStatusPtr& getStatus() const { return status_; }
  void setStatus(int32_t code, const YdoStringPtr& msg) {
    status_->setErrCode(code);
    status_->setErrMsg(msg);
  }

  // Keeps response; when it carries a status: request id := the
  // "x-nimbo-request-id" header (empty when absent), code := its code,
  // message := its text, followed by " [RequestId]: " + id on failure.
  void setYelvoHttpResponse(const YcomHttpResponsePtr& response);
  const YcomHttpResponsePtr& getYelvoHttpResponse() const { return response_; }

 private:
  YobjStatusPtr status_;
  YcomHttpResponsePtr response_;
};

using YobjAbstractHttpResponsePtr = std::shared_ptr<YobjAbstractHttpResponse>;
