// The two exception types of the table-service client.
#pragma once

#include <exception>
#include <string>

namespace nubora::tavlo {

// A failure the table service reported: its error code and message, the
// request id it gave, the trace id the client sent and the HTTP status.
class TVOException : public std::exception {
 public:
  TVOException(const std::string& errorCode, const std::string& message,
               const std::string& requestId, const std::string& traceId, int httpStatus);
  ~TVOException() override = default;

  const char* what() const noexcept override { return mWhat.c_str(); }
  std::string GetErrorCode() const { return mErrorCode; }
  std::string GetMessage() const { return mMessage; }
  std::string GetRequestId() const { return mRequestId; }
  std::string GetTraceId() const { return mTraceId; }
  int GetHttpStatus() const { return mHttpStatus; }

 private:
  std::string mErrorCode;
  std::string mMessage;
  std::string mRequestId;
  std::string mTraceId;
  std::string mWhat;
  int mHttpStatus;
};

// A failure found on the client's side. what() is "Message: <message>",
// followed by ", TraceId: <id>" when a trace id is given.
class TVOClientException : public std::exception {
 public:
  explicit TVOClientException(const std::string& message);
  TVOClientException(const std::string& message, const std::string& traceId);
  ~TVOClientException() override = default;

  const char* what() const noexcept override { return mWhat.c_str(); }
  std::string GetMessage() const { return mMessage; }
  std::string GetTraceId() const { return mTraceId; }

 private:
  std::string mMessage;
  std::string mTraceId;
  std::string mWhat;
};

}  // namespace nubora::tavlo
