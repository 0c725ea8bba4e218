#include "objectstore/http_messages.h"

#include "objectstore/nimbo_utils.h"

YobjAbstractHttpRequest::YobjAbstractHttpRequest() : request_(std::make_shared<YcomHttpRequest>()) {
  request_->setUserData(this);
}

YobjAbstractHttpRequest::~YobjAbstractHttpRequest() {
  // A common request kept by someone else must not lead back here.
  request_->setUserData(nullptr);
}

void YobjAbstractHttpRequest::setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                                      const YdoStringPtr& securityToken, int32_t authType) {
  accessKeyId_ = accessKeyId;
  accessKeySecret_ = accessKeySecret;
  securityToken_ = securityToken;
  authType_ = authType;
}

void YobjAbstractHttpResponse::setYelvoHttpResponse(const YcomHttpResponsePtr& response) {
  response_ = response;
  if (response == nullptr || response->getStatus() == nullptr) return;
  const YdoStatusPtr& status = response->getStatus();
  YdoStringPtr id = YobjNimboUtils::getHeaderStr(response->getHeaders(), "x-nimbo-request-id", nullptr);
  if (id == nullptr) id = YdoStrUtil::toPtr();
  status_->setRequestId(id);
  status_->setErrCode(status->code());
  std::string msg = YdoStrUtil::toStrAllowingEmtpy(status->getErrMsg());
  if (status->code() != 0) msg += " [RequestId]: " + *id;
  status_->setErrMsg(YdoStrUtil::moveToPtr(std::move(msg)));
}
