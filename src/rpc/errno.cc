#include "rpc/errno.h"

#include <cstring>

namespace yrpc {

const char* ErrorCodeText(int code) {
  switch (code) {
    case 0: return "OK";
    case ENOSERVICE: return "No such service";
    case ENOMETHOD: return "No such method";
    case EREQUEST: return "Bad request";
    case ERPCAUTH: return "Authentication failed";
    case ETOOMANYFAILS: return "Too many sub calls failed";
    case ERPCTIMEDOUT: return "RPC call is timed out";
    case EFAILEDSOCKET: return "Broken socket";
    case EHTTP: return "Bad http call";
    case EOVERCROWDED: return "The server is overcrowded";
    case EINTERNAL: return "Internal server error";
    case ERESPONSE: return "Bad response";
    case ELOGOFF: return "Server is stopping";
    case ELIMIT: return "Reached server's max_concurrency";
    case ECLOSE: return "Close socket initiatively";
    default: break;
  }
  if (code > 0 && code < 1000) {
    // strerror is not thread-safe in general; strerrordesc_np is.
    const char* s = strerrordesc_np(code);
    if (s != nullptr) return s;
  }
  return "Unknown error";
}

}  // namespace yrpc
