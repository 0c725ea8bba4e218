#include "objectstore/http_messages.h"

#include "objectstore/nimbo_utils.h"
#include "objectstore/objectstore_error_codes.h"

void YobjAbstractHttpResponse::setYelvoHttpResponse(const YcomHttpResponsePtr& response) {
  response_ = response != nullptr ? response : std::make_shared<YcomHttpResponse>();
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

void YobjAbstractHttpResponse::failUnparsedReply(const char* what) {
  if (!status_->isOk()) return;
  setStatus(YobjErrorCode::kReplyNotParsed, YdoStrUtil::toPtr(std::string(what) + " cannot parse list result"));
}

void YobjAbstractHttpResponse::failErrorDocument(const YdoStringPtr& code, const YdoStringPtr& message) {
  std::string msg = YdoStrUtil::toStrAllowingEmtpy(code) + ". " + YdoStrUtil::toStrAllowingEmtpy(message) +
                    " [RequestId]: " + *getRequestId();
  setStatus(YobjErrorCode::kErrorDocumentReply, YdoStrUtil::moveToPtr(std::move(msg)));
}
