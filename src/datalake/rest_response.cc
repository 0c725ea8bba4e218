#include "datalake/rest_response.h"

#include <vector>

#include "common/logging.h"
#include "fscommon/fs_util.h"

YlkvAbstractHttpResponse::YlkvAbstractHttpResponse()
    : status_(YfsStatus::OK()),
      nimboStatus_(YobjStatus::newDefaultStatus()),
      response_(std::make_shared<YcomHttpResponse>()),
      xml_(std::make_shared<YfsResponseXml>()) {}

void YlkvAbstractHttpResponse::setYcomHttpResponse(const YcomHttpResponsePtr& response) {
  response_ = response != nullptr ? response : std::make_shared<YcomHttpResponse>();
  status_ = YfsStatus::OK();
  nimboStatus_ = YobjStatus::newDefaultStatus();
  const YdoStatusPtr& s = response_->getStatus();
  if (s == nullptr || s->isOk()) return;
  const std::string text = s->toString();
  setNimboStatus(s->code(), YdoStrUtil::toPtr(text));
  uint16_t code = static_cast<uint16_t>(static_cast<uint32_t>(s->code()) & 0xFFFFu);
  // A code whose low 16 bits are 0 would read as success.
  if (code == 0) code = static_cast<uint16_t>(YfsCode::kIOError);
  status_ = std::make_shared<YfsStatus>(static_cast<YfsCode>(code), text);
}

YfsStatusPtr YlkvAbstractHttpResponse::parseErrorXml(const YdoStringPtr& body) {
  YfsStatusPtr s = xml_->parseResponse(body);
  if (!s->isOk()) return s;
  YfsResponseXml::Node* root = xml_->getResponseNode();
  int32_t errCode = 0;
  s = xml_->getNodeInt(root, "errCode", errCode, 0, false);
  if (!s->isOk()) return s;
  YdoStringPtr errMsg;
  s = xml_->getNodeString(root, "errMsg", errMsg, YdoStrUtil::toPtr(), false);
  if (!s->isOk()) return s;
  std::string decoded;
  if (!YdoStrUtil::isEmpty(errMsg)) {
    std::vector<char> buf(errMsg->size() + 1);
    if (YfsUtil::decode(errMsg->c_str(), buf.data()) != 0) {
      LOG(WARNING) << "Failed to decode error message: " << *errMsg;
      return YfsStatus::Corruption("Failed to decode error message");
    }
    decoded = buf.data();
  }
  if (errCode == 0 || decoded.empty()) return YfsStatus::OK();
  uint16_t code = static_cast<uint16_t>(static_cast<uint32_t>(errCode) & 0xFFFFu);
  // A service code that is a multiple of 65536 is still a failure.
  if (code == 0) code = static_cast<uint16_t>(YfsCode::kIOError);
  return std::make_shared<YfsStatus>(static_cast<YfsCode>(code), decoded);
}

void YlkvAbstractHttpResponse::parseResponse() {
  YfsStatusPtr s = parseXml();
  if (!s->isOk()) status_ = s;
}

void YlkvAbstractHttpResponse::setNimboStatus(int32_t code, const YdoStringPtr& msg) {
  nimboStatus_->setErrCode(code);
  nimboStatus_->setErrMsg(msg);
}

void YlkvAbstractHttpResponse::reset() {
  status_ = YfsStatus::OK();
  nimboStatus_ = YobjStatus::newDefaultStatus();
}
