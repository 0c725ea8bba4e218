// Per-call state of an RPC, on both sides: failure code and text,
// attachments, peer address, time-out and retries, and the HTTP head for calls
// over HTTP.
//
// A Controller serves one call at a time; Reset() makes it ready for the next.

#ifndef YELVO_RPC_CONTROLLER_H_
#define YELVO_RPC_CONTROLLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/service.h>

#include "iobuf/iobuf.h"
#include "rpc/endpoint.h"
#include "rpc/http_header.h"

namespace yrpc {

enum ConnectionType {
  CONNECTION_TYPE_UNKNOWN = 0,
  CONNECTION_TYPE_SINGLE = 1,  // one connection shared by all calls (multiplexed)
  CONNECTION_TYPE_POOLED = 2,  // one call at a time per connection, reused
  CONNECTION_TYPE_SHORT = 4,   // one connection per call
};

// Integrity check of a call's bodies on the wire (baidu_std).
enum ChecksumType {
  CHECKSUM_TYPE_NONE = 0,
  // The masked CRC-32C of the payload and the attachment; the server checks
  // the request and checksums its reply the same way.
  CHECKSUM_TYPE_CRC32C = 1,
};

// Identity of the caller, filled by protocols that carry one.
struct AuthContext {
  std::string user;
  std::string real_user;
};

class Controller : public google::protobuf::RpcController {
 public:
  Controller();
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // google::protobuf::RpcController
  void Reset() override;
  bool Failed() const override { return error_code_ != 0; }
  std::string ErrorText() const override { return error_text_; }
  void StartCancel() override {}
  void SetFailed(const std::string& reason) override;
  bool IsCanceled() const override { return false; }
  void NotifyOnCancel(google::protobuf::Closure* callback) override;

  // Fails the call with code (a framework code, an errno or the service's
  // own) and a printf-style text.
  void SetFailed(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  int ErrorCode() const { return error_code_; }
  // Clears the failure (a client call does this before each attempt).
  void ClearFailure() {
    error_code_ = 0;
    error_text_.clear();
    request_not_sent_ = false;
  }
  // Client (set by yrpc::Channel), after a failure: the last attempt's
  // request provably did not reach the server (its connection could not be
  // made, or was closed before the request was written). False after any
  // other failure, which may have come after the server received the
  // request and acted on it.
  bool request_not_sent() const { return request_not_sent_; }
  void set_request_not_sent(bool v) { request_not_sent_ = v; }

  IOBuf& request_attachment() { return request_attachment_; }
  const IOBuf& request_attachment() const { return request_attachment_; }
  IOBuf& response_attachment() { return response_attachment_; }
  const IOBuf& response_attachment() const { return response_attachment_; }

  // Server: the client's address. Client: the server that answered.
  const EndPoint& remote_side() const { return remote_side_; }
  const EndPoint& local_side() const { return local_side_; }
  void set_remote_side(const EndPoint& e) { remote_side_ = e; }
  void set_local_side(const EndPoint& e) { local_side_ = e; }
  // Server: the connection the call came over, as ConnectionInfo::id of its
  // close notice (unique in the process, never reused); 0 on a client.
  uint64_t connection_id() const { return connection_id_; }
  void set_connection_id(uint64_t id) { connection_id_ = id; }

  // Client: deadline of the whole call including retries; -1 = none, unset
  // (-2) = the channel's.
  void set_timeout_ms(int64_t ms) { timeout_ms_ = ms; }
  int64_t timeout_ms() const { return timeout_ms_; }
  // Client (yrpc::Channel, pooled and short connections): the time-out
  // counts from the last bytes of the reply that arrived (or the call's
  // start) instead of the call's start, so a reply that keeps arriving,
  // however slowly, is waited for, and only silence ends the call.
  void set_timeout_counts_silence(bool v) { timeout_counts_silence_ = v; }
  bool timeout_counts_silence() const { return timeout_counts_silence_; }
  // Client (yrpc::Channel, pooled and short connections): called each time
  // bytes of the reply arrive, on the thread that reads them, until the
  // call ends. It runs under the call's lock: it must be quick and call
  // nothing of the channel. Unset: nothing.
  void set_reply_progress(std::function<void()> f) { reply_progress_ = std::move(f); }
  const std::function<void()>& reply_progress() const { return reply_progress_; }
  // Client: retries after the first attempt; unset (-1) = the channel's.
  void set_max_retry(int n) { max_retry_ = n; }
  int max_retry() const { return max_retry_; }
  int retried_count() const { return retried_count_; }
  void set_retried_count(int n) { retried_count_ = n; }
  // Client (yrpc::Channel): the call changes state on the server, so a
  // failed attempt is repeated (as max_retry and the retry policy allow)
  // only when its request was not sent (request_not_sent()): never one the
  // server may have taken.
  void set_retry_unsent_only(bool v) { retry_unsent_only_ = v; }
  bool retry_unsent_only() const { return retry_unsent_only_; }

  // Client: checksum of the request (and of its reply). A server that
  // predates checksums refuses such a call with EREQUEST.
  void set_request_checksum_type(ChecksumType t) { request_checksum_type_ = t; }
  ChecksumType request_checksum_type() const { return request_checksum_type_; }

  void set_log_id(uint64_t id) { log_id_ = id; }
  uint64_t log_id() const { return log_id_; }

  // Client: microseconds from the call's start to its end.
  int64_t latency_us() const { return latency_us_; }
  void set_latency_us(int64_t us) { latency_us_ = us; }

  ConnectionType connection_type() const { return connection_type_; }
  void set_connection_type(ConnectionType t) { connection_type_ = t; }

  // HTTP head of the request and of the response (HTTP calls only).
  HttpHeader& http_request() { return http_request_; }
  const HttpHeader& http_request() const { return http_request_; }
  HttpHeader& http_response() { return http_response_; }
  const HttpHeader& http_response() const { return http_response_; }
  bool is_http() const { return is_http_; }
  void set_is_http(bool v) { is_http_ = v; }

  // Optional identity (protocols that carry a user).
  const std::shared_ptr<AuthContext>& auth_context() const { return auth_context_; }
  void set_auth_context(std::shared_ptr<AuthContext> a) { auth_context_ = std::move(a); }

  // Client, for protocols: the method being called and the response message.
  const google::protobuf::MethodDescriptor* method() const { return method_; }
  void set_method(const google::protobuf::MethodDescriptor* m) { method_ = m; }
  google::protobuf::Message* response() const { return response_; }
  void set_response(google::protobuf::Message* r) { response_ = r; }

 private:
  int error_code_ = 0;
  std::string error_text_;
  IOBuf request_attachment_;
  IOBuf response_attachment_;
  EndPoint remote_side_;
  EndPoint local_side_;
  uint64_t connection_id_ = 0;
  int64_t timeout_ms_ = -2;
  bool timeout_counts_silence_ = false;
  std::function<void()> reply_progress_;
  int max_retry_ = -1;
  int retried_count_ = 0;
  bool retry_unsent_only_ = false;
  bool request_not_sent_ = false;
  ChecksumType request_checksum_type_ = CHECKSUM_TYPE_NONE;
  uint64_t log_id_ = 0;
  int64_t latency_us_ = 0;
  ConnectionType connection_type_ = CONNECTION_TYPE_UNKNOWN;
  bool is_http_ = false;
  HttpHeader http_request_;
  HttpHeader http_response_;
  std::shared_ptr<AuthContext> auth_context_;
  const google::protobuf::MethodDescriptor* method_ = nullptr;
  google::protobuf::Message* response_ = nullptr;
  google::protobuf::Closure* cancel_callback_ = nullptr;

  void RunCancelCallback();
};

}  // namespace yrpc

#endif  // YELVO_RPC_CONTROLLER_H_
