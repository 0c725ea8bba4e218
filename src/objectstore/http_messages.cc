/*
 * Turns the outcome of an HTTP exchange into the status a response reports. setYelvoHttpResponse
 * comes first and copies code, text and request id; the parse helpers then read the body and may
 * turn a success into a failure. They do not replace a failure already held, so the first cause
 * survives.
 */
#include "objectstore/http_messages.h"

#include "objectstore/details/reply_xml.h"
#include "objectstore/nimbo_utils.h"
#include "objectstore/objectstore_error_codes.h"

void YobjAbstractHttpResponse::setYelvoHttpResponse(const YcomHttpResponsePtr& response) {
  response_ = response != nullptr ? response : std::make_shared<YcomHttpResponse>();
  // A response without a status is still kept, so its headers and body stay readable while the
  // status is left untouched.
  if (response == nullptr || response->getStatus() == nullptr) return;
  const YdoStatusPtr& status = response->getStatus();
  YdoStringPtr id = YobjNimboUtils::getHeaderStr(response->getHeaders(), "x-nimbo-request-id", nullptr);
  if (id == nullptr) id = YdoStrUtil::toPtr();
  status_->setRequestId(id);
  status_->setErrCode(status->code());
  std::string msg = YdoStrUtil::toStrAllowingEmtpy(status->getErrMsg());
  // With text "Not Found" and id "7" a failure reads "Not Found [RequestId]: 7"; a success keeps
  // its bare text.
  if (status->code() != 0) msg += " [RequestId]: " + *id;
  status_->setErrMsg(YdoStrUtil::moveToPtr(std::move(msg)));
}

rapidxml::xml_node<char>* YobjAbstractHttpResponse::parseReplyBody(rapidxml::xml_document<char>& doc,
                                                                   std::string& body, const char* what) {
  // The nodes point into body, so body and doc must both outlive the returned root.
  rapidxml::xml_node<char>* root = yobj_details::parseReplyRoot(doc, body, what);
  if (root == nullptr && status_->isOk()) {
    setStatus(YobjErrorCode::kReplyNotParsed, YdoStrUtil::toPtr(std::string(what) + " cannot parse list result"));
  }
  return root;
}

rapidxml::xml_node<char>* YobjAbstractHttpResponse::parseResultBody(rapidxml::xml_document<char>& doc,
                                                                    std::string& body, const char* what) {
  rapidxml::xml_node<char>* root = parseReplyBody(doc, body, what);
  // A null root is passed on as well, so isErrorDocument has to accept null.
  return failOnErrorDocument(root) ? nullptr : root;
}

bool YobjAbstractHttpResponse::failOnErrorDocument(rapidxml::xml_node<char>* root) {
  if (!yobj_details::isErrorDocument(root)) return false;
  if (!status_->isOk()) return true;  // the exchange's own failure stays
  std::string msg = YdoStrUtil::toStrAllowingEmtpy(YobjNimboUtils::getXmlNodeValue(root, "Code")) + ". " +
                    YdoStrUtil::toStrAllowingEmtpy(YobjNimboUtils::getXmlNodeValue(root, "Message")) +
                    " [RequestId]: " + *getRequestId();
  setStatus(YobjErrorCode::kErrorDocumentReply, YdoStrUtil::moveToPtr(std::move(msg)));
  return true;
}
