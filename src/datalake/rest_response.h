// The reply half of a data-lake exchange: the operation's status (a failed
// exchange, or an error document inside a successful one), the parsed reply
// for the operation's reader, and the service's request id and time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/fs_status.h"
#include "datalake/response_xml.h"
#include "http/http_request.h"
#include "objectstore/obj_status.h"

class YlkvAbstractHttpResponse {
 public:
  YlkvAbstractHttpResponse();
  virtual ~YlkvAbstractHttpResponse() = default;
  YlkvAbstractHttpResponse(const YlkvAbstractHttpResponse&) = delete;
  YlkvAbstractHttpResponse& operator=(const YlkvAbstractHttpResponse&) = delete;

  // Stores the exchange's reply; a failed exchange sets both statuses.
  void setYcomHttpResponse(const YcomHttpResponsePtr& response);
  // Parses body and reads "errCode" and "errMsg" under the root.
  YfsStatusPtr parseErrorXml(const YdoStringPtr& body);
  // Runs parseXml; a failure becomes the status.
  void parseResponse();
  // The operation's results; the base reads nothing.
  virtual YfsStatusPtr parseXml() { return YfsStatus::OK(); }

  bool isOk() const { return status_->isOk(); }
  const YfsStatusPtr& getStatus() const { return status_; }
  void setStatus(const YfsStatusPtr& status) { status_ = status; }
  void setNimboStatus(int32_t code, const YdoStringPtr& msg);
  const YobjStatusPtr& getNimboStatus() const { return nimboStatus_; }
  const std::shared_ptr<yrpc::IOBuf>& getRespBody() const { return response_->getRespBody(); }
  YdoStringPtr getRequestId() const { return response_->getHeader("x-nimbo-request-id"); }
  YdoStringPtr getServerTime() const { return response_->getHeader("x-nimbo-server-time"); }
  void reset();

 protected:
  YfsResponseXml& xml() { return *xml_; }

 private:
  YfsStatusPtr status_;
  YobjStatusPtr nimboStatus_;
  YcomHttpResponsePtr response_;
  std::shared_ptr<YfsResponseXml> xml_;
};

using YlkvAbstractHttpResponsePtr = std::shared_ptr<YlkvAbstractHttpResponse>;
