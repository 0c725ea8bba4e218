#pragma once

#include <cstdint>

// Status codes of the HTTP back ends (YcomHttpResponse). Failures of the
// transport are retried by callers; a remote answer keeps its HTTP status
// inside one of the two ranges.
struct YcomHttpErrorCode {
  // The transport reported an error of its own, or the request was refused
  // before sending (unsafe URL or header).
  static constexpr int32_t kTransport = 2000;
  // No server could be reached.
  static constexpr int32_t kHostDown = 2001;
  static constexpr int32_t kTimedOut = 2002;
  // An error text that holds no HTTP status.
  static constexpr int32_t kNoHttpStatus = 4000;
  // No connection to send the request on.
  static constexpr int32_t kNoConnection = 4001;
  // 6000 + status for the statuses callers tell apart (404, 403, 503, ...),
  // 50000 + status for any other.
  static constexpr int32_t kKnownHttpStatusBase = 6000;
  static constexpr int32_t kOtherHttpStatusBase = 50000;
};
