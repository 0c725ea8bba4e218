/*
 * Composes the text of what() once, while the exception is constructed, so that what() only hands
 * out a pointer into a stored string.
 */
#include "tablestore/tvo_exception.h"

namespace nubora::tavlo {

// mWhat is put together from the parameters and not from the members, so it does not depend on the
// order in which the members are initialised.
TVOException::TVOException(const std::string& errorCode, const std::string& message,
                           const std::string& requestId, const std::string& traceId,
                           int httpStatus)
    : mErrorCode(errorCode),
      mMessage(message),
      mRequestId(requestId),
      mTraceId(traceId),
      mWhat("ErrorCode: " + errorCode + ", Message: " + message + ", RequestId: " + requestId +
            ", TraceId: " + traceId + ", HttpStatus: " + std::to_string(httpStatus)),
      mHttpStatus(httpStatus) {}

TVOClientException::TVOClientException(const std::string& message)
    : mMessage(message), mWhat("Message: " + message) {}

TVOClientException::TVOClientException(const std::string& message, const std::string& traceId)
    : mMessage(message), mTraceId(traceId), mWhat("Message: " + message) {
  if (!traceId.empty()) mWhat += ", TraceId: " + traceId;
}

}  // namespace nubora::tavlo
