// Roots of the object-store requests (object_request.h) and responses.
//
// YobjAbstractHttpResponse holds the YobjStatus of the exchange and the
// HTTP response it came in, for the caller's later parsing. It only drops
// its own references when destroyed: the status of the HTTP response is
// never changed by it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "http/http_request.h"
#include "objectstore/obj_status.h"
#include "objectstore/object_request.h"

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
}  // namespace rapidxml

class YobjAbstractHttpResponse {
 public:
  YobjAbstractHttpResponse()
      : status_(YobjStatus::newDefaultStatus()), response_(std::make_shared<YcomHttpResponse>()) {}
  virtual ~YobjAbstractHttpResponse() = default;

  const YobjStatusPtr& getStatus() const { return status_; }
  bool isOk() const { return status_->isOk(); }
  void setStatus(int32_t code, const YdoStringPtr& msg) {
    status_->setErrCode(code);
    status_->setErrMsg(msg);
  }
  // A new success status (every text empty).
  void reset() { status_ = YobjStatus::newDefaultStatus(); }

  // Keeps response; when it carries a status: request id := the
  // "x-nimbo-request-id" header (empty when absent), code := its code,
  // message := its text, followed by " [RequestId]: " + id on failure. A
  // null response leaves the status as it is and is kept as a new empty
  // response, so the reply accessors always have one.
  void setYelvoHttpResponse(const YcomHttpResponsePtr& response);
  const YcomHttpResponsePtr& getYelvoHttpResponse() const { return response_; }

  // The reply's headers; names are matched exactly, else ignoring case.
  YcomHttpHeaderMap& getHeaders() { return response_->getHeaders(); }
  // The value, or a new empty string.
  YdoStringPtr getHeader(const std::string& name) const { return response_->getHeader(name); }
  void setHeader(const std::string& name, const YdoStringPtr& value) { response_->setHeader(name, value); }
  const std::shared_ptr<yrpc::IOBuf>& getRespBody() const { return response_->getRespBody(); }
  // A new body buffer takes over buf's bytes; buf is left empty.
  void setRespBody(yrpc::IOBuf& buf) { response_->setRespBody(buf); }

  // Header "x-nimbo-request-id" (read on every call, for S3 stores too);
  // empty when absent.
  YdoStringPtr getRequestId() const { return getHeader("x-nimbo-request-id"); }
  // Header "x-nimbo-server-time" as received; empty when absent.
  YdoStringPtr getServerTime() const { return getHeader("x-nimbo-server-time"); }

 protected:
  // The first element of a reply body that must be read, parsed in place
  // into doc. Null when the body is not well-formed XML or has no element:
  // the INFO line "<what> cannot parse list result" is logged and, unless
  // the status already holds a failure, the status becomes kReplyNotParsed
  // with that text.
  rapidxml::xml_node<char>* parseReplyBody(rapidxml::xml_document<char>& doc, std::string& body, const char* what);
  // The same for a reply that may be an <Error> document under 200: that
  // gives null too, with kErrorDocumentReply and "<Code>. <Message>
  // [RequestId]: <id>".
  rapidxml::xml_node<char>* parseResultBody(rapidxml::xml_document<char>& doc, std::string& body, const char* what);
  // True when root is an <Error> document; the status is then set as
  // above unless it holds a failure already.
  bool failOnErrorDocument(rapidxml::xml_node<char>* root);

 private:
  YobjStatusPtr status_;
  YcomHttpResponsePtr response_;
};

using YobjAbstractHttpResponsePtr = std::shared_ptr<YobjAbstractHttpResponse>;
