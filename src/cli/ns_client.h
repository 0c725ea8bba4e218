// A synchronous client of one namespace service: one call sends a method
// code with its request record and returns the reply record, or the
// failure the service (or the transport) answered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"

namespace yrpc {
class Channel;
}

// What one call answered. code 0: `record` holds the unframed reply record.
// Otherwise `code` and `text` are the failure: the system's error code and
// message, or a transport failure (isTransportFailure()).
struct YfsxCliReply {
  int32_t code = 0;
  std::string text;
  YdoStringPtr record;

  bool ok() const { return code == 0; }
  // The namespace was not reached or did not answer in time (codes of the
  // RPC layer, below 4000).
  bool isTransportFailure() const { return code != 0 && code < 4000; }
};

class YfsxCliNsClient {
 public:
  YfsxCliNsClient();
  ~YfsxCliNsClient();
  YfsxCliNsClient(const YfsxCliNsClient&) = delete;
  YfsxCliNsClient& operator=(const YfsxCliNsClient&) = delete;

  // Points the client at "host:port"; connections are made by the calls,
  // each within `connectTimeoutMs`. False for an address that does not
  // parse or resolve.
  [[nodiscard]] bool init(const std::string& address, int32_t connectTimeoutMs);

  // One call of `method` with `record` as the request, answered within
  // `timeoutMs` (connection set-up included) or failed with ERPCTIMEDOUT.
  YfsxCliReply call(int32_t method, const YdoStringPtr& record, int64_t timeoutMs);

  // A request header naming `user` (the namespace requires a user name).
  static YdoStringPtr header(const std::string& user);

 private:
  std::unique_ptr<yrpc::Channel> channel_;
};
