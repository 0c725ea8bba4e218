#pragma once

#include <cstdint>

#include "common/error_codes.h"

// Status codes of the HTTP back ends (YcomHttpResponse); see
// common/error_codes.h for how a code is added. Failures of the transport
// are retried by callers; a remote answer keeps its HTTP status inside one
// of the two ranges. 2000, 2001 and 2002 mean what they mean for the RPC
// client (service/rpc_client.h); 4001 is also the client library's "not
// supported" and the RPC client's unknown method: the protocol gives that
// number all three meanings.
// clang-format off
#define YCOM_HTTP_ERROR_CODES(X)                                                                  \
  X(kTransport, 2000, "the transport reported an error of its own, or the request was refused "  \
                      "before sending (unsafe URL or header)")                                    \
  X(kHostDown, 2001, "no server could be reached")                                                \
  X(kTimedOut, 2002, "the call timed out")                                                        \
  X(kNoHttpStatus, 4000, "an error text that holds no HTTP status")                               \
  X(kNoConnection, 4001, "no transfer handle or connection to send the request on")               \
  X(kKnownHttpStatusBase, 6000, "6000 + status for the statuses callers tell apart (404, 403, "   \
                                "503, ...)")                                                      \
  X(kOtherHttpStatusBase, 50000, "50000 + status for any other")
// clang-format on

struct YcomHttpErrorCode {
  YCOM_HTTP_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYcomHttpErrorCodes[] = {YCOM_HTTP_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYcomHttpErrorCodeFamily{"HTTP back ends", kYcomHttpErrorCodes, {}};
