// Client protocols: how a Channel frames requests and finds the call a
// received message answers. "baidu_std" and "http" are built in; other
// protocols (e.g. "hadoop_rpc") are registered explicitly, by a call the
// protocol's library makes before it creates its first channel (typically
// EnsureClientProtocol from the code that creates its channels). Do not
// register from a static initialiser: in a static library that object file
// is only linked when something else refers to it, and the protocol would
// then silently be missing.

#ifndef YELVO_RPC_PROTOCOL_H_
#define YELVO_RPC_PROTOCOL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "iobuf/iobuf.h"
#include "rpc/controller.h"

namespace yrpc {

enum ParseResult {
  PARSE_OK = 0,
  PARSE_NOT_ENOUGH_DATA,  // keep the bytes, parse again when more arrive
  PARSE_TRY_OTHERS,       // not this protocol's bytes
  PARSE_TOO_BIG,          // declared size over max_body_size
  PARSE_BAD,              // malformed
};

// One message cut from a connection's input.
struct InputMessage {
  IOBuf meta;
  IOBuf payload;
  // The call this message answers; set by Parse.
  uint64_t correlation_id = 0;
  // Protocol-specific parsed state (e.g. the decoded meta).
  std::shared_ptr<void> extra;
};

// What a protocol sees of the client connection a call goes out on.
class ClientConnectionInfo {
 public:
  virtual ~ClientConnectionInfo() = default;
  // True until the first request has been packed for this connection.
  virtual bool is_new() const = 0;
  // A per-connection slot, for protocols that match replies to the one call
  // in flight on a connection (pooled / short connections).
  virtual uint64_t correlation_id() const = 0;
  virtual void set_correlation_id(uint64_t id) = 0;
  virtual const EndPoint& remote_side() const = 0;
  // Largest message body accepted on this connection; a larger one is
  // PARSE_TOO_BIG.
  virtual uint64_t max_body_size() const = 0;
  virtual std::string description() const = 0;
  // Per-connection parser state of the protocol (loop thread and packing
  // only; the protocol decides what it holds).
  virtual std::shared_ptr<void>& protocol_state() = 0;
  // The connection must not carry another call after the current one (e.g.
  // the peer announced it closes).
  virtual void set_no_reuse() = 0;
};

class ClientProtocol {
 public:
  virtual ~ClientProtocol() = default;

  // Connection type used when the channel options do not name one, and the
  // set of types allowed (bit mask of ConnectionType).
  virtual ConnectionType default_connection_type() const { return CONNECTION_TYPE_SINGLE; }
  virtual int supported_connection_types() const {
    return CONNECTION_TYPE_SINGLE | CONNECTION_TYPE_POOLED | CONNECTION_TYPE_SHORT;
  }

  // Once per call, before a connection is chosen: serializes request (and
  // what the protocol takes from cntl) into out. On failure fails cntl and
  // returns false.
  virtual bool SerializeRequest(IOBuf* out, Controller* cntl,
                                const google::protobuf::Message* request) = 0;

  // Per attempt, on the chosen connection: appends the bytes to send.
  virtual void PackRequest(IOBuf* out, uint64_t correlation_id,
                           const google::protobuf::MethodDescriptor* method, Controller* cntl,
                           const IOBuf& serialized, ClientConnectionInfo* conn) = 0;

  // Cuts one message off the front of source and sets its correlation id.
  virtual ParseResult Parse(IOBuf* source, ClientConnectionInfo* conn, InputMessage* out) = 0;

  // Completes a call from its message: fills response (may be null) and the
  // response attachment, or fails cntl. Runs while the call is locked.
  virtual void ProcessResponse(InputMessage* msg, Controller* cntl,
                               google::protobuf::Message* response) = 0;
};

// Registers a protocol under a name and a type number. Returns 0, or -1 when
// the name or type is taken. Thread-safe.
int RegisterClientProtocol(int type, const std::string& name, std::shared_ptr<ClientProtocol> p);
// Registers make() under name and type unless that name is registered
// already; make runs at most once per process. Meant to be called before
// every channel of the protocol is created. Returns 0 when the name is
// registered with this type, -1 when the name or the type belongs to another
// protocol (or make returned null). Thread-safe; make may call
// FindClientProtocol but not EnsureClientProtocol.
int EnsureClientProtocol(int type, const std::string& name,
                         const std::function<std::shared_ptr<ClientProtocol>()>& make);
// nullptr when unknown.
std::shared_ptr<ClientProtocol> FindClientProtocol(const std::string& name);

constexpr int PROTOCOL_BAIDU_STD = 1;
constexpr int PROTOCOL_HTTP = 7;
constexpr int PROTOCOL_HADOOP_RPC = 13;

// ---- Server side ----
//
// A server speaks "baidu_std" and HTTP/1.1. Further protocols are accepted
// only on servers that list them in ServerOptions::extra_protocols: a new
// connection whose first bytes no built-in protocol claims is offered to
// them in order, and the first that matches reads the connection from then
// on.

// A call a server protocol has cut from its input, for the server to run.
struct ServerRequest {
  // Service by full name ("pkg.Name") or short name, and method name.
  std::string service;
  std::string method;
  // The caller as the protocol knows it (may be null).
  std::shared_ptr<AuthContext> auth;
  // When set, only the services (by full name) it accepts can be reached;
  // the others are not found.
  std::function<bool(const std::string& full_name)> service_visible;
  // Fills the method's request message (and cntl's request attachment).
  // On failure fails cntl (the reply then reports it) and returns false.
  // Runs on the connection's loop, before the method.
  std::function<bool(google::protobuf::Message* request, Controller* cntl)> parse_request;
  // Appends the reply for cntl to out: a failure when cntl failed, else
  // response (which may lack required fields). response is null when the
  // call failed before the method ran. Any thread; exactly once per call.
  std::function<void(Controller* cntl, const google::protobuf::Message* response, IOBuf* out)>
      pack_reply;
};

// What a server protocol sees of its connection.
class ServerProtocolConnection {
 public:
  virtual ~ServerProtocolConnection() = default;
  virtual const EndPoint& remote_side() const = 0;
  virtual const EndPoint& local_side() const = 0;
  virtual std::string description() const = 0;
  // The server's largest accepted message body.
  virtual uint64_t max_body_size() const = 0;
  // Thread-safe: queues a reply to the peer whatever the connection's
  // overcrowded state (a reply is never dropped for it); 0, or an error code
  // (errno.h).
  virtual int WriteReply(IOBuf* pkt) = 0;
  // Loop only: the protocol's state for this connection.
  virtual std::shared_ptr<void>& protocol_state() = 0;
  // Loop only: admits the call, looks the service and method up and runs
  // the call, or replies at once through req.pack_reply with the first
  // failure of: server stopping (ELOGOFF), connection overcrowded
  // (EOVERCROWDED: more unwritten bytes than the server's
  // socket_max_unwritten_bytes), concurrency or backup threads full
  // (ELIMIT), service not found or not visible (ENOSERVICE), method not
  // found (ENOMETHOD), what parse_request set. Replies are written like
  // WriteReply. A standard exception escaping the method fails the call
  // with ERESPONSE and its text; the server goes on.
  virtual void Dispatch(ServerRequest req) = 0;
};

class ServerProtocol {
 public:
  virtual ~ServerProtocol() = default;
  virtual const char* name() const = 0;
  // Whether a connection's first bytes are this protocol's: PARSE_OK,
  // PARSE_NOT_ENOUGH_DATA (cannot tell yet) or PARSE_TRY_OTHERS.
  virtual ParseResult Match(const IOBuf& head) const = 0;
  // Loop only: consumes what is complete from input (dispatching calls).
  // False closes the connection once the calls dispatched so far have been
  // answered (what stays in input is dropped, nothing more is read).
  virtual bool OnInput(IOBuf* input, ServerProtocolConnection* conn) = 0;
};

}  // namespace yrpc

#endif  // YELVO_RPC_PROTOCOL_H_
