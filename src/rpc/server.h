// An RPC server: protobuf services over "baidu_std" and HTTP/1.1 on one TCP
// port (the protocol of each connection is recognised from its first bytes).
//
//   yrpc::Server server;
//   server.AddService(new MyServiceImpl, yrpc::SERVER_OWNS_SERVICE);
//   yrpc::ServerOptions options;
//   if (server.Start("0.0.0.0:8000", &options) != 0) ...;
//   ...
//   server.Stop(5000);
//   server.Join();  // returns when the calls in progress have finished
//
// Methods run on the server's user-code threads. A method may return before
// its reply is ready and run `done` later from any thread, exactly once; the
// reply is sent when `done` runs.
//
// Listeners added before Start are told of each connection that closes
// (ConnectionListener below), e.g. to drop what clients left open over it.

#ifndef YELVO_RPC_SERVER_H_
#define YELVO_RPC_SERVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/service.h>

#include "rpc/endpoint.h"

namespace yrpc {

class ServerProtocol;

struct ServerOptions {
  // Connections without any read or write for this many seconds are closed;
  // -1: never.
  int idle_timeout_sec = -1;
  // Calls in progress at most; over it, a call is answered with ELIMIT
  // without running the method. 0: unlimited.
  int max_concurrency = 0;
  // Methods run in place on the I/O thread that read the request; a method
  // that blocks its thread there for more than a millisecond sends the calls
  // that follow (for a second) to a pool of this many threads (<= 0: the
  // number of cores). With usercode_in_pthread every method runs on a pool of
  // usercode_backup_threads threads instead, with a bounded queue.
  int num_threads = -1;

  // The settings below fall back to the process flag of the same name when
  // left unset (0 or empty); a server never writes those flags. The pool
  // settings are read at Start, the body limit per packet.
  // Largest packet body accepted; a larger one closes its connection.
  uint64_t max_body_size = 0;
  // Unwritten bytes one connection may hold before a reply is dropped with
  // EOVERCROWDED; <= 0: FLAGS_socket_max_unwritten_bytes.
  int64_t socket_max_unwritten_bytes = 0;
  std::optional<bool> usercode_in_pthread;
  int usercode_backup_threads = 0;
  // Queued calls allowed per backup thread; more are refused with ELIMIT.
  int max_pending_in_each_backup_thread = 0;

  // A connection that has begun a request (or sent a first byte) and not
  // completed it within this many milliseconds is closed; <= 0: never. A
  // connection waiting for the reply to a complete request is not affected.
  int64_t request_read_timeout_ms = 60000;
  // Open connections at most; a connection beyond it is closed as soon as
  // it is accepted. 0: unlimited.
  int max_connections = 0;

  // Protocols accepted besides baidu_std and HTTP (rpc/protocol.h); none by
  // default.
  std::vector<std::shared_ptr<ServerProtocol>> extra_protocols;
};

// A server connection as the close notices name it.
struct ConnectionInfo {
  // Unique among the server connections of this process; never reused.
  uint64_t id = 0;
  // As Controller::remote_side() and local_side() of its calls.
  EndPoint remote_side;
  EndPoint local_side;
};

// Told when a connection of a server has closed. The contract:
// - OnConnectionClosed runs once for each connection the server accepted,
//   whoever closed it (the client, the server, a failure, Join), once the
//   connection is closed and every call that came over it has replied (ran
//   `done`): no method sees a call of that connection afterwards. A
//   connection refused at accept (max_connections) is not reported.
// - It runs on the server's thread "yrpc_closed0", one notice at a time, in
//   the order the connections became due, without any lock of the RPC
//   layer held: it may take its own locks (also ones its methods take),
//   make RPC calls and block, which only delays the later notices of this
//   server.
// - It must not call Join of its own server (Join waits for the notices).
// - Join returns once every notice due was delivered; none is delivered
//   after Join returns.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  virtual void OnConnectionClosed(const ConnectionInfo& connection) = 0;
};

enum ServiceOwnership {
  SERVER_OWNS_SERVICE,
  SERVER_DOESNT_OWN_SERVICE,
};

class Server {
 public:
  Server();
  ~Server();  // Stop(0) and Join(); deletes owned services
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before Start. Fails (-1) for a null service, a service without methods,
  // a name already added, or a running server. The service answers under its
  // full name ("pkg.Name") and its short name ("Name").
  int AddService(google::protobuf::Service* service, ServiceOwnership ownership);
  // Before Start. Fails (-1) for a null listener or a running server. The
  // server keeps the listener until it is destroyed; listeners are told in
  // the order they were added.
  int AddConnectionListener(std::shared_ptr<ConnectionListener> listener);

  // Listens on "ip:port" ("0.0.0.0:8000"; port 0 picks a free port). Returns
  // 0, or -1 when the address is bad, the port cannot be bound, or the server
  // is already running.
  [[nodiscard]] int Start(const char* ip_and_port, const ServerOptions* options);
  [[nodiscard]] int Start(int port, const ServerOptions* options);

  // Stops accepting connections; calls that arrive from now on are answered
  // with ELOGOFF. closewait_ms is accepted for compatibility; Join waits for
  // the calls in progress. Returns without waiting for a loop that a method
  // holds.
  int Stop(int closewait_ms);
  // Waits until every call in progress has replied, then closes every
  // connection and delivers the close notices still due. Returns 0.
  int Join();
  // As Join, waiting at most timeout_ms for the calls in progress and for
  // the connections to close. -1 when calls were still in progress then:
  // they are left behind (their replies go nowhere), and the server's
  // destruction leaves its method threads and the services it owns to the
  // end of the process, so that a method that returns late touches nothing
  // freed.
  int Join(int64_t timeout_ms);

  bool IsRunning() const;
  // The bound address (the real port when started with port 0).
  EndPoint listen_address() const;
  google::protobuf::Service* FindServiceByName(std::string_view name) const;

  struct Impl;

 private:
  friend class ServerTestPeer;
  std::shared_ptr<Impl> impl_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_SERVER_H_
