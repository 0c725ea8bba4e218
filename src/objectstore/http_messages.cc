#include "objectstore/http_messages.h"

#include "objectstore/nimbo_utils.h"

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
