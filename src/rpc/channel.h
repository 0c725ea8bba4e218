// Client side: a Channel sends calls to one server ("host:port") with a
// registered client protocol ("baidu_std" by default).
//
//   yrpc::ChannelOptions options;
//   options.timeout_ms = 1000;
//   yrpc::Channel channel;
//   if (channel.Init("127.0.0.1:8000", &options) != 0) ...;
//   EchoService_Stub stub(&channel);
//   yrpc::Controller cntl;
//   stub.Echo(&cntl, &request, &response, nullptr);  // synchronous
//   if (cntl.Failed()) ... cntl.ErrorCode(), cntl.ErrorText() ...
//
// With a non-null `done` the call is asynchronous: CallMethod returns at once
// and done runs exactly once on a callback thread when the call ends; the
// controller, request and response must live until then.
//
// Connections are made lazily and made again after a failure. Framework
// failures have codes below 4000: EHOSTDOWN when the server cannot be
// reached, ERPCTIMEDOUT when the deadline passed, EFAILEDSOCKET when the
// connection broke during the call; a failing server method's own code and
// text are passed through.

#ifndef YELVO_RPC_CHANNEL_H_
#define YELVO_RPC_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <google/protobuf/service.h>

#include "rpc/controller.h"
#include "rpc/endpoint.h"

namespace yrpc {

// Decides whether a failed attempt is repeated (within max_retry and the
// call's deadline). A call marked Controller::set_retry_unsent_only is
// repeated only when its request was not sent, whatever the policy says.
class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  virtual bool DoRetry(const Controller* cntl) const = 0;
};

// Retries connection failures (EFAILEDSOCKET, EHOSTDOWN, ECONNREFUSED,
// ECONNRESET, EPIPE, ECLOSE) and ELOGOFF; never time-outs or server errors.
const RetryPolicy* DefaultRetryPolicy();

struct ChannelOptions {
  // Deadline of a connection set-up; -1: FLAGS_connect_timeout_ms.
  int32_t connect_timeout_ms = -1;
  // Deadline of a whole call, retries included; -1: none.
  int32_t timeout_ms = 500;
  // Attempts after the first.
  int max_retry = 3;
  // Registered client protocol name.
  std::string protocol = "baidu_std";
  // CONNECTION_TYPE_UNKNOWN: the protocol's default.
  ConnectionType connection_type = CONNECTION_TYPE_UNKNOWN;
  // Not owned; nullptr: DefaultRetryPolicy().
  const RetryPolicy* retry_policy = nullptr;
  // Pooled connections idle for this many seconds are closed (<= 0: never);
  // unset: FLAGS_idle_timeout_second.
  std::optional<int32_t> idle_timeout_sec;
  // Idle pooled connections kept; <= 0: FLAGS_max_connection_pool_size.
  int32_t max_connection_pool_size = 0;
  // Largest reply body accepted; 0: FLAGS_max_body_size (read when a
  // connection is made).
  uint64_t max_body_size = 0;
  // Unwritten bytes one connection may hold before a call is refused with
  // EOVERCROWDED; <= 0: FLAGS_socket_max_unwritten_bytes.
  int64_t socket_max_unwritten_bytes = 0;
  // A synchronous call made off the I/O threads reads its reply itself when
  // no other thread reads the connection, instead of being woken by the I/O
  // thread that read it (one thread hand-off less per call).
  bool read_reply_in_place = true;

  // The values in effect, flags applied.
  int32_t effective_idle_timeout_sec() const;
  int32_t effective_max_connection_pool_size() const;
  uint64_t effective_max_body_size() const;
};

// A protobuf RPC channel that can describe itself and report its health.
class ChannelBase : public google::protobuf::RpcChannel {
 public:
  ~ChannelBase() override = default;
  // 0 when the channel can reach its server(s), -1 otherwise.
  virtual int CheckHealth() = 0;
  virtual void Describe(std::ostream& os, bool verbose) const = 0;
  virtual int Weight() { return 0; }
  std::string Describe() const;
};

class Channel : public ChannelBase {
 public:
  Channel();
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // "host:port" (host may be a name, resolved now). Fails (-1) only on an
  // unparsable or unresolvable address or an unknown protocol; nothing is
  // connected yet. options may be null (defaults).
  int Init(const char* server_addr_and_port, const ChannelOptions* options);
  int Init(const char* host, int port, const ChannelOptions* options);

  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;

  int CheckHealth() override;
  // The server address, e.g. "127.0.0.1:8000".
  void Describe(std::ostream& os, bool verbose) const override;
  using ChannelBase::Describe;

  const ChannelOptions& options() const;
  const EndPoint& server_address() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_CHANNEL_H_
