// Roots of the object-store requests and responses.
//
// YobjAbstractHttpRequest owns the common HTTP request it builds and signs;
// that request carries a pointer back to its object request as user data,
// so the HTTP client can sign it again between attempts. The object request
// must outlive every exchange of its common request.
//
// YobjAbstractHttpResponse holds the YobjStatus of the exchange and the
// common response for the caller's later parsing.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "http/http_request.h"
#include "objectstore/obj_status.h"

class YobjAbstractHttpRequest {
 public:
  // A new common request whose user data is this object.
  YobjAbstractHttpRequest();
  virtual ~YobjAbstractHttpRequest();
  YobjAbstractHttpRequest(const YobjAbstractHttpRequest&) = delete;
  YobjAbstractHttpRequest& operator=(const YobjAbstractHttpRequest&) = delete;

  // Null or empty when the call gave none.
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setEndpoint(const YdoStringPtr& endpoint) { endpoint_ = endpoint; }
  const YcomHttpRequestPtr& getYelvoHttpRequest() const { return request_; }

  // Keys and signing kind for the next preparation (the objects themselves).
  void setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
               const YdoStringPtr& securityToken, int32_t authType);
  const YdoStringPtr& getAccessKeyId() const { return accessKeyId_; }
  const YdoStringPtr& getAccessKeySecret() const { return accessKeySecret_; }
  const YdoStringPtr& getSecurityToken() const { return securityToken_; }
  int32_t getAuthType() const { return authType_; }

  // Builds host, URL, date and headers into the common request (in place)
  // and signs it with the stored keys. Runs again before every retry.
  virtual void internalPrepareRequest() = 0;

  // Off: the host is bucket + "." + endpoint; on: the bucket is the first
  // segment of the path (path style).
  void setSecondLevelDomain(bool on) { secondLevelDomain_ = on; }
  bool getSecondLevelDomain() const { return secondLevelDomain_; }
  void setEnableMd5(bool on) { enableMd5_ = on; }
  bool getEnableMd5() const { return enableMd5_; }

 private:
  YcomHttpRequestPtr request_;
  YdoStringPtr endpoint_;
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
  YdoStringPtr securityToken_;
  int32_t authType_ = 0;
  bool secondLevelDomain_ = false;
  bool enableMd5_ = false;
};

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

using YobjAbstractHttpRequestPtr = std::shared_ptr<YobjAbstractHttpRequest>;
using YobjAbstractHttpResponsePtr = std::shared_ptr<YobjAbstractHttpResponse>;
