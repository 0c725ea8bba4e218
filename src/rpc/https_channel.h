// Client side of HTTP over TLS: an HttpsChannel sends HTTP/1.1 calls to one
// server over TLS connections that it pools and reuses.
//
//   yrpc::ChannelOptions options;
//   options.timeout_ms = 5000;
//   yrpc::HttpsChannel channel;
//   if (channel.Init("https://sts.example.com", &options, nullptr) != 0) ...;
//   yrpc::Controller cntl;
//   cntl.http_request().set_path("https://sts.example.com/?Action=...");
//   channel.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
//
// The request head and body come from the controller as for the "http"
// protocol of Channel (method, path or full URL, query, headers, content
// type, request attachment); the response head goes to http_response() and
// the body to the response attachment. Outcomes:
//   - a status outside 2xx fails the call with EHTTP and a text that starts
//     with the status line and carries the start of the body
//     ("HTTP/1.1 403 Forbidden: <body>");
//   - no connection: EHOSTDOWN; the deadline passed: ERPCTIMEDOUT;
//   - a failed TLS handshake (certificate not trusted, wrong host name) or a
//     broken connection: EFAILEDSOCKET with the reason.
// The server certificate is verified against the system's trusted
// authorities (OpenSSL's default paths, which honour SSL_CERT_FILE and
// SSL_CERT_DIR) and against the host name, which is also sent as the TLS
// server name. Calls are synchronous; a non-null done runs before CallMethod
// returns. Thread-safe: any number of calls may run at once.

#ifndef YELVO_RPC_HTTPS_CHANNEL_H_
#define YELVO_RPC_HTTPS_CHANNEL_H_

#include <memory>
#include <ostream>
#include <string>

#include "rpc/channel.h"

namespace yrpc {

struct TlsOptions {
  // Verify the server's certificate chain and host name.
  bool verify_peer = true;
  // Extra trusted authorities (PEM file), in addition to the system's.
  std::string ca_file;
};

class HttpsChannel : public ChannelBase {
 public:
  HttpsChannel();
  ~HttpsChannel() override;
  HttpsChannel(const HttpsChannel&) = delete;
  HttpsChannel& operator=(const HttpsChannel&) = delete;

  // "https://host[:port][/path]" or "host[:port]"; the port defaults to
  // 443. The host is resolved at every connect. Returns 0, or -1 when the
  // address does not parse or the TLS context cannot be set up. options and
  // tls may be null (defaults); only the time-outs of options are read.
  int Init(const char* url, const ChannelOptions* options, const TlsOptions* tls);

  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;

  // 0 when a TCP connection to the server can be made.
  int CheckHealth() override;
  // "https://host:port".
  void Describe(std::ostream& os, bool verbose) const override;
  using ChannelBase::Describe;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_HTTPS_CHANNEL_H_
