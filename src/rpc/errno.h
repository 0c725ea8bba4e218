// Error codes of the RPC layer. Values are part of the wire protocol: a
// failed call carries one of them (or a system errno, or a service's own code)
// in its response meta. All framework codes are below 4000.

#ifndef YELVO_RPC_ERRNO_H_
#define YELVO_RPC_ERRNO_H_

namespace yrpc {

enum Errno {
  ENOSERVICE = 1001,     // service not found
  ENOMETHOD = 1002,      // method not found
  EREQUEST = 1003,       // bad request
  ERPCAUTH = 1004,       // authentication failed
  ETOOMANYFAILS = 1005,  // too many sub-calls failed
  ERPCTIMEDOUT = 1008,   // call timed out
  EFAILEDSOCKET = 1009,  // broken connection during the call
  EHTTP = 1010,          // bad HTTP call
  EOVERCROWDED = 1011,   // too many bytes queued on a connection
  EINTERNAL = 2001,      // internal server error
  ERESPONSE = 2002,      // bad response
  ELOGOFF = 2003,        // server is stopping
  ELIMIT = 2004,         // concurrency limit reached
  ECLOSE = 2005,         // connection closed by the server
};

// Text of a framework code or of a system errno.
const char* ErrorCodeText(int code);

}  // namespace yrpc

#endif  // YELVO_RPC_ERRNO_H_
