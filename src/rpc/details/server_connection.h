// A server-side connection: recognises its protocol from the first bytes
// ("PRPC": baidu_std; an HTTP method token: HTTP/1.1; else closed), cuts
// requests from its input and starts their calls.

#ifndef YELVO_RPC_DETAILS_SERVER_CONNECTION_H_
#define YELVO_RPC_DETAILS_SERVER_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Beast's parser trips GCC's maybe-uninitialized analysis inside Boost.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include "rpc/details/baidu_std.h"
#include "rpc/details/connection.h"
#include "rpc/details/server_impl.h"
#include "rpc/protocol.h"

namespace yrpc::details {

class ServerCall;

class ServerConnection : public Connection, public ServerProtocolConnection {
 public:
  ServerConnection(boost::asio::io_context& loop, std::shared_ptr<Server::Impl> server);

  // After an HTTP reply was queued: go on with the next request.
  void HttpReplied();
  // Since when (MonotonicMs) a begun request has stayed incomplete; 0 while
  // no request is being received. Any thread.
  int64_t partial_since_ms() const { return partial_since_ms_.load(std::memory_order_relaxed); }

  // A call over this connection began / ended: the close is reported to the
  // server's listeners once the connection closed and its calls ended.
  // After bad input, the end of the last call closes the connection.
  void HoldForCall() { holds_.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseHold();
  // As ConnectionInfo::id: unique in the process, never reused.
  uint64_t id() const { return id_; }
  // The server, kept alive by this connection.
  Server::Impl* server() const { return server_.get(); }

  // ServerProtocolConnection (extra protocols)
  const EndPoint& remote_side() const override { return Connection::remote_side(); }
  const EndPoint& local_side() const override { return Connection::local_side(); }
  std::string description() const override;
  uint64_t max_body_size() const override;
  int WriteReply(IOBuf* pkt) override { return Write(pkt, /*ignore_overcrowded=*/true); }
  std::shared_ptr<void>& protocol_state() override { return extra_state_; }
  void Dispatch(ServerRequest req) override;

 protected:
  bool OnInput(IOBuf* input) override;
  size_t ReadHint() const override { return need_ > 0 ? need_ : 0; }
  void OnClosed(int error) override;

 private:
  enum class Proto { kUnknown, kBaidu, kHttp, kExtra };
  using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

  // False: not a protocol this server speaks (close).
  bool Sniff(IOBuf* input, bool* need_more);
  bool OnBaidu(IOBuf* input);
  bool OnHttp(IOBuf* input);
  // Records whether a request is half received after input was handled.
  void NotePartial(const IOBuf& input);
  // Input that no request can be cut from: reading stops, and the
  // connection closes once the calls begun before it have been answered.
  void CloseAfterCalls(IOBuf* input);

  // baidu_std
  void ProcessBaidu(BaiduStdPacket* pkt);
  // Answers request with a failure (checksummed when request asked).
  void ReplyError(const meta::RpcMeta& request, int code, const std::string& text);

  // HTTP
  void StartHttpParser();
  void DispatchHttp();
  // A call for "/Service/Method" of req, or null after replying with an
  // error status.
  ServerCall* NewHttpCall(HttpRequest& req, const std::string& path);
  bool FillHttpRequest(ServerCall* call, HttpRequest& req, const std::string& path,
                       const std::string& query);
  void ReplyHttpStatus(int status, const std::string& text, bool keep_alive, unsigned version);

  std::shared_ptr<Server::Impl> server_;
  const uint64_t id_;
  // One per call begun and not ended, and one until OnClosed.
  std::atomic<int64_t> holds_{1};
  // Set by CloseAfterCalls: the end of the last call closes.
  std::atomic<bool> close_after_calls_{false};
  Proto proto_ = Proto::kUnknown;
  size_t need_ = 0;
  // The service and method the last baidu_std request named, found (the
  // server's services do not change while it runs); input handling only.
  std::string last_service_name_;
  std::string last_method_name_;
  google::protobuf::Service* last_service_ = nullptr;
  const google::protobuf::MethodDescriptor* last_method_ = nullptr;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> http_parser_;
  bool continue_sent_ = false;
  // An HTTP request was dispatched; reading waits for its reply.
  bool awaiting_reply_ = false;
  std::atomic<int64_t> partial_since_ms_{0};
  // kExtra: the protocol reading this connection and its state.
  std::shared_ptr<ServerProtocol> extra_;
  std::shared_ptr<void> extra_state_;
};

}  // namespace yrpc::details

#endif  // YELVO_RPC_DETAILS_SERVER_CONNECTION_H_
