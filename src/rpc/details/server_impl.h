// The state of one Server: its services, settings, listener, call count and
// open connections. Internal to the RPC layer.

#ifndef YELVO_RPC_DETAILS_SERVER_IMPL_H_
#define YELVO_RPC_DETAILS_SERVER_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <google/protobuf/service.h>

#include "common/mutex.h"
#include "rpc/details/runtime.h"
#include "rpc/server.h"

namespace yrpc {

namespace details {
class ServerConnection;
}  // namespace details

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  struct ServiceEntry {
    google::protobuf::Service* service = nullptr;
    bool owned = false;
  };

  // Standard mutexes: ThreadSanitizer sees them (the system's Abseil is not
  // instrumented).
  mutable YcomMutex mu;
  std::vector<ServiceEntry> services ABSL_GUARDED_BY(mu);
  std::vector<std::shared_ptr<ConnectionListener>> listeners ABSL_GUARDED_BY(mu);
  // Changed only under mu while the server is not running, so the
  // connections of a running server read it without the lock (FindForCall).
  std::unordered_map<std::string, google::protobuf::Service*> by_name;
  bool running ABSL_GUARDED_BY(mu) = false;
  EndPoint listen ABSL_GUARDED_BY(mu);

  // Set by Start before anything runs; read-only while running.
  ServerOptions options;
  std::atomic<bool> stopping{false};

  // The listener lives on accept_loop; acceptor and timers are touched only
  // there once the server runs (Start and Join hand their work to it).
  boost::asio::io_context* accept_loop = nullptr;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::unique_ptr<boost::asio::steady_timer> check_timer;
  int64_t accept_backoff_ms = 0;
  int64_t accept_error_logged_ms = 0;
  int64_t accept_errors_unlogged = 0;
  int64_t refusal_logged_ms = 0;
  int64_t refusals_unlogged = 0;

  // Without usercode_in_pthread a method runs in place on the I/O thread
  // that read its request, which saves two thread switches per call. A
  // method that turns out to block there sends the calls after it to the
  // pool for a while, so that one blocking method does not hold up the other
  // requests of its loop.
  std::unique_ptr<WorkerPool> pool;
  int pool_limit = 0;  // queued calls allowed (0: unbounded)
  bool run_in_place = false;
  std::atomic<int64_t> in_place_off_until_ms{0};

  std::atomic<int> in_flight{0};
  // Join waits on calls_cv for in_flight to drop to 0; while it does,
  // joining is set and the call that ends the count signals (the calls
  // take calls_mu only then).
  YcomMutex calls_mu;
  std::condition_variable calls_cv;
  std::atomic<bool> joining{false};
  // Set by a Join that gave up on calls still in progress.
  std::atomic<bool> abandoned{false};

  mutable YcomMutex conns_mu;
  std::condition_variable conns_cv;  // signalled when conns becomes empty
  std::unordered_map<details::ServerConnection*, std::weak_ptr<details::ServerConnection>> conns
      ABSL_GUARDED_BY(conns_mu);

  // Close notices (ConnectionListener): Start copies the listeners here and
  // starts the notifier thread (when there are listeners); Join delivers
  // what is queued and stops it. Never held with mu or conns_mu.
  YcomMutex notify_mu;
  std::unique_ptr<WorkerPool> notifier ABSL_GUARDED_BY(notify_mu);
  std::shared_ptr<const std::vector<std::shared_ptr<ConnectionListener>>> notified
      ABSL_GUARDED_BY(notify_mu);

  google::protobuf::Service* Find(std::string_view name) const;
  // Find for the connections of a running server: no lock, so that calls on
  // different loops do not queue on mu (a holder preempted on a busy machine
  // would hold up every loop).
  google::protobuf::Service* FindForCall(std::string_view name) const;
  // The flag is read per packet, so that a change applies at once.
  uint64_t MaxBodySize() const;
  // True when the backup pool has no room for another call.
  bool PoolFull() const {
    return pool_limit > 0 && pool->pending() >= static_cast<size_t>(pool_limit);
  }
  enum class Admission { kOk, kOverConcurrency, kPoolFull };
  // Counts a call in (kOk); otherwise nothing is counted.
  Admission TryBeginCall();
  void CallEnded();

  // Listener (server_listener.cc), on accept_loop.
  void DoAccept();
  void OnAcceptError(const boost::system::error_code& ec);
  void ScheduleChecks();
  void CloseIdleAndStalled();
  // False when the connection cap is reached (the connection is refused).
  bool AddConnection(const std::shared_ptr<details::ServerConnection>& c);
  void RemoveConnection(details::ServerConnection* c);
  std::vector<std::shared_ptr<details::ServerConnection>> LiveConnections() const;
  // Any thread: queues the close notice of a connection for the listeners
  // (dropped when the notifier does not run).
  void ConnectionClosed(const ConnectionInfo& connection);
  // Starts the notifier for the listeners added (none: no thread).
  void StartNotifier();
  // Delivers the queued notices and joins the notifier thread.
  void StopNotifier();
};

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_SERVER_IMPL_H_
