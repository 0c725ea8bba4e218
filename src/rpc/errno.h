// Error codes of the RPC layer (see common/error_codes.h for how a code is
// added). Values are part of the wire protocol: a failed call carries one of
// them (or a system errno, or a service's own code) in its response meta.
// All framework codes are below 4000.

#ifndef YELVO_RPC_ERRNO_H_
#define YELVO_RPC_ERRNO_H_

#include "common/error_codes.h"

// The meaning of each code is also its text (ErrorCodeText).
// clang-format off
#define YRPC_ERROR_CODES(X)                                                         \
  X(ENOSERVICE, 1001, "No such service")                                            \
  X(ENOMETHOD, 1002, "No such method")                                              \
  X(EREQUEST, 1003, "Bad request")                                                  \
  X(ERPCAUTH, 1004, "Authentication failed")                                        \
  X(ETOOMANYFAILS, 1005, "Too many sub calls failed")                               \
  X(ERPCTIMEDOUT, 1008, "RPC call is timed out")                                    \
  X(EFAILEDSOCKET, 1009, "Broken socket")                                           \
  X(EHTTP, 1010, "Bad http call")                                                   \
  X(EOVERCROWDED, 1011, "The server is overcrowded")                                \
  X(EINTERNAL, 2001, "Internal server error")                                       \
  X(ERESPONSE, 2002, "Bad response")                                                \
  X(ELOGOFF, 2003, "Server is stopping")                                            \
  X(ELIMIT, 2004, "Reached server's max_concurrency")                               \
  X(ECLOSE, 2005, "Close socket initiatively")
// clang-format on

namespace yrpc {

enum Errno { YRPC_ERROR_CODES(YCOM_ERROR_CODE_ENUMERATOR) };

inline constexpr YcomErrorCodeInfo kErrorCodes[] = {YRPC_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kErrorCodeFamily{"RPC layer", kErrorCodes, {}};

// Text of a framework code or of a system errno.
const char* ErrorCodeText(int code);

}  // namespace yrpc

#endif  // YELVO_RPC_ERRNO_H_
