// One server call from receipt to reply; it is its own completion closure
// (the `done` a method runs).

#ifndef YELVO_RPC_DETAILS_SERVER_CALL_H_
#define YELVO_RPC_DETAILS_SERVER_CALL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/service.h>

#include "iobuf/iobuf.h"
#include "rpc/controller.h"
#include "rpc/details/server_impl.h"

namespace yrpc::details {

class ServerConnection;

// The I/O thread notes when it starts on a read's input, so that a method
// run in place can tell whether it blocked the thread since.
void MarkInputStart();
// ... and when it is done with it.
void MarkInputEnd();

class ServerCall : public google::protobuf::Closure {
 public:
  // The call is counted in (Server::Impl::TryBeginCall) by its creator and
  // out when it has replied.
  ServerCall(std::shared_ptr<ServerConnection> conn, google::protobuf::Service* service,
             const google::protobuf::MethodDescriptor* method);

  // Sends the reply; deletes the call. A second run is logged and ignored.
  void Run() override;
  // Calls the method: in place, or on the server's pool.
  void Start();

  Controller& cntl() { return cntl_; }
  google::protobuf::Message* request() { return request_.get(); }

  int64_t correlation_id = 0;
  // baidu_std: the reply's checksum (as the request's). The reply is in
  // protobuf whatever the request's content type, as the other framework's
  // servers answer.
  bool reply_checksum = false;
  bool reply_checksum_with_attachment = false;
  bool http = false;
  bool http_head = false;
  bool http_keep_alive = true;
  unsigned http_version = 11;
  // Extra protocols: packs the reply (rpc/protocol.h, ServerRequest).
  std::function<void(Controller*, const google::protobuf::Message*, IOBuf*)> pack_reply;
  // A standard exception escaping the method fails the call instead of
  // ending the process.
  bool catch_exceptions = false;
  // The reply is written whatever the connection's overcrowded state.
  bool ignore_overcrowded = false;

 private:
  // Calls the method (catching exceptions when asked).
  void Invoke();
  void Unref();
  void PackBaiduReply(IOBuf* out);
  void PackHttpReply(IOBuf* out);

  // The connection keeps its server alive; the call holds no reference of
  // its own (one count fewer on a block that every loop's calls share).
  Server::Impl* server_;
  std::shared_ptr<ServerConnection> conn_;
  google::protobuf::Service* service_;
  const google::protobuf::MethodDescriptor* method_;
  Controller cntl_;
  std::unique_ptr<google::protobuf::Message> request_;
  std::unique_ptr<google::protobuf::Message> response_;
  std::atomic<bool> ran_{false};
  // Run and a running Invoke each hold one.
  std::atomic<int> refs_{1};
};

}  // namespace yrpc::details

#endif  // YELVO_RPC_DETAILS_SERVER_CALL_H_
