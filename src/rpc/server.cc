#include "rpc/server.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

#include "common/logging.h"
#include "rpc/details/asio_address.h"
#include "rpc/details/server_connection.h"
#include "rpc/details/server_impl.h"
#include "rpc/errno.h"
#include "rpc/flags.h"

namespace yrpc {

using boost::asio::ip::tcp;
using details::ServerConnection;

// ---- Server::Impl: what the connections and calls ask of the server ----

google::protobuf::Service* Server::Impl::Find(std::string_view name) const {
  YcomMutexLock l(mu);
  return FindForCall(name);
}

google::protobuf::Service* Server::Impl::FindForCall(std::string_view name) const {
  auto it = by_name.find(std::string(name));
  return it == by_name.end() ? nullptr : it->second;
}

uint64_t Server::Impl::MaxBodySize() const {
  return options.max_body_size > 0 ? options.max_body_size : FLAGS_max_body_size;
}

Server::Impl::Admission Server::Impl::TryBeginCall() {
  const int n = in_flight.fetch_add(1, std::memory_order_acq_rel) + 1;
  Admission a = Admission::kOk;
  if (options.max_concurrency > 0 && n > options.max_concurrency) {
    a = Admission::kOverConcurrency;
  } else if (PoolFull()) {
    a = Admission::kPoolFull;
  }
  if (a != Admission::kOk) CallEnded();
  return a;
}

void Server::Impl::CallEnded() {
  // Both sides are sequentially consistent: either Join sees the count at 0
  // or this sees joining set.
  if (in_flight.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      joining.load(std::memory_order_seq_cst)) {
    YcomMutexLock l(calls_mu);
    calls_cv.notify_all();
  }
}

void Server::Impl::ConnectionClosed(const ConnectionInfo& connection) {
  YcomMutexLock l(notify_mu);
  if (notifier == nullptr) return;
  notifier->Post([listeners = notified, connection] {
    for (const auto& listener : *listeners) listener->OnConnectionClosed(connection);
  });
}

void Server::Impl::StartNotifier() {
  auto copy = std::make_shared<std::vector<std::shared_ptr<ConnectionListener>>>();
  {
    YcomMutexLock l(mu);
    *copy = listeners;
  }
  if (copy->empty()) return;
  YcomMutexLock l(notify_mu);
  notified = std::move(copy);
  notifier = std::make_unique<WorkerPool>("yrpc_closed", 1);
}

void Server::Impl::StopNotifier() {
  std::unique_ptr<WorkerPool> stopped;
  {
    YcomMutexLock l(notify_mu);
    stopped = std::move(notifier);
  }
  // Runs what is queued, then joins; outside notify_mu, which the notices
  // of connections still closing take.
  stopped.reset();
}

namespace {

// A listening acceptor on ep (on loop), or null (logged).
std::unique_ptr<tcp::acceptor> Listen(boost::asio::io_context& loop, const EndPoint& ep) {
  auto acceptor = std::make_unique<tcp::acceptor>(loop);
  boost::system::error_code ec;
  const tcp::endpoint tep = ToAsio(ep);
  acceptor->open(tep.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(tep, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    LOG(ERROR) << "Fail to listen on " << ep.ToString() << ": " << ec.message();
    return nullptr;
  }
  return acceptor;
}

// Sets up where methods run: in place with a pool for blocking ones, or
// (usercode_in_pthread) on a bounded pool.
void SetUpUserCode(Server::Impl* s) {
  const ServerOptions& o = s->options;
  if (o.usercode_in_pthread.value_or(FLAGS_usercode_in_pthread)) {
    const int threads = std::max(
        1, o.usercode_backup_threads > 0 ? o.usercode_backup_threads : FLAGS_usercode_backup_threads);
    const int pending = o.max_pending_in_each_backup_thread > 0
                            ? o.max_pending_in_each_backup_thread
                            : FLAGS_max_pending_in_each_backup_thread;
    s->pool = std::make_unique<WorkerPool>("yrpc_usr", threads);
    s->pool_limit = threads * std::max(1, pending);
    s->run_in_place = false;
  } else {
    int threads = o.num_threads;
    if (threads <= 0) threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    s->pool = std::make_unique<WorkerPool>("yrpc_usr", threads);
    s->pool_limit = 0;
    s->run_in_place = true;
  }
  s->in_place_off_until_ms.store(0);
}

// How long a stop waits for a loop to run its step before it goes on.
constexpr int64_t kStopLoopWait = 1000;

// Runs `fn` on the server's accept loop; waits at most wait_ms for it (< 0:
// without a bound). Once the wait is over, `fn` still runs when the loop
// gets to it, with the block it needs kept alive.
void runOnLoop(const std::shared_ptr<Server::Impl>& impl, int64_t wait_ms,
               std::function<void(Server::Impl&)> fn) {
  if (wait_ms < 0 || EventLoops::Global().stopped() ||
      impl->accept_loop->get_executor().running_in_this_thread()) {
    EventLoops::Global().RunOn(*impl->accept_loop, [&] { fn(*impl); });
    return;
  }
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  boost::asio::post(*impl->accept_loop, [impl, ran, fn = std::move(fn)] {
    fn(*impl);
    ran->set_value();
  });
  if (done.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
    LOG(WARNING) << "The server's accept loop did not answer its stop within " << wait_ms
                 << " ms: it goes on without it";
  }
}

}  // namespace

// ---- Server ----

Server::Server() : impl_(std::make_shared<Impl>()) {}

Server::~Server() {
  Stop(0);
  Join();
  if (impl_->abandoned.load()) {
    // Methods may still run on the pool and on the services: both are left
    // to the end of the process, with the block the connections share.
    static YcomMutex keptMu;
    static auto* kept = new std::vector<std::shared_ptr<Impl>>();
    YcomMutexLock l(keptMu);
    kept->push_back(impl_);
    return;
  }
  impl_->pool.reset();
  YcomMutexLock l(impl_->mu);
  for (auto& e : impl_->services) {
    if (e.owned) delete e.service;
  }
  impl_->services.clear();
  impl_->by_name.clear();
}

int Server::AddService(google::protobuf::Service* service, ServiceOwnership ownership) {
  if (service == nullptr) {
    LOG(ERROR) << "Parameter[service] is NULL";
    return -1;
  }
  const google::protobuf::ServiceDescriptor* sd = service->GetDescriptor();
  YcomMutexLock l(impl_->mu);
  if (impl_->running) {
    LOG(ERROR) << "Can't add service=" << sd->full_name() << " to a running server";
    return -1;
  }
  if (sd->method_count() == 0) {
    LOG(ERROR) << "service=" << sd->full_name() << " has no method";
    return -1;
  }
  if (impl_->by_name.count(sd->full_name()) > 0 || impl_->by_name.count(sd->name()) > 0) {
    LOG(ERROR) << "service=" << sd->full_name() << " already exists";
    return -1;
  }
  impl_->services.push_back(Impl::ServiceEntry{service, ownership == SERVER_OWNS_SERVICE});
  impl_->by_name[sd->full_name()] = service;
  impl_->by_name[sd->name()] = service;
  return 0;
}

int Server::AddConnectionListener(std::shared_ptr<ConnectionListener> listener) {
  if (listener == nullptr) {
    LOG(ERROR) << "Parameter[listener] is NULL";
    return -1;
  }
  YcomMutexLock l(impl_->mu);
  if (impl_->running) {
    LOG(ERROR) << "Can't add a connection listener to a running server";
    return -1;
  }
  impl_->listeners.push_back(std::move(listener));
  return 0;
}

int Server::Start(int port, const ServerOptions* options) {
  return Start(("0.0.0.0:" + std::to_string(port)).c_str(), options);
}

int Server::Start(const char* ip_and_port, const ServerOptions* options) {
  EndPoint ep;
  if (ip_and_port == nullptr || !ResolveEndPoint(ip_and_port, &ep)) {
    LOG(ERROR) << "Invalid address=" << (ip_and_port ? ip_and_port : "(null)");
    return -1;
  }
  Impl& s = *impl_;
  {
    YcomMutexLock l(s.mu);
    if (s.running) {
      LOG(ERROR) << "Server is already running on " << s.listen.ToString();
      return -1;
    }
  }
  if (s.pool != nullptr && s.in_flight.load() > 0) {
    LOG(ERROR) << "Server is still finishing calls of its previous run";
    return -1;
  }
  s.options = options != nullptr ? *options : ServerOptions();
  s.accept_loop = &EventLoops::Global().Next(EventLoops::kServer);
  std::unique_ptr<tcp::acceptor> acceptor = Listen(*s.accept_loop, ep);
  if (acceptor == nullptr) return -1;
  boost::system::error_code ec;
  const tcp::endpoint bound = acceptor->local_endpoint(ec);
  SetUpUserCode(&s);
  s.StartNotifier();
  s.stopping.store(false);
  s.joining.store(false);
  s.accept_backoff_ms = 0;
  s.check_timer = std::make_unique<boost::asio::steady_timer>(*s.accept_loop);
  {
    YcomMutexLock l(s.mu);
    s.listen = FromAsio(bound);
    s.acceptor = std::move(acceptor);
    s.running = true;
  }
  EventLoops::Global().RunOn(*s.accept_loop, [&s] {
    s.DoAccept();
    s.ScheduleChecks();
  });
  LOG(INFO) << "Server is serving on " << listen_address().ToString();
  return 0;
}

int Server::Stop(int closewait_ms) {
  (void)closewait_ms;
  Impl& s = *impl_;
  {
    YcomMutexLock l(s.mu);
    if (!s.running || s.stopping.load()) return 0;
    s.stopping.store(true, std::memory_order_release);
  }
  // The acceptor lives on its loop; a method that holds that loop must not
  // hold the stop too (new connections wait unaccepted meanwhile).
  runOnLoop(impl_, kStopLoopWait, [](Impl& s) {
    boost::system::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    if (s.check_timer) s.check_timer->cancel();
  });
  return 0;
}

int Server::Join() { return Join(-1); }

int Server::Join(int64_t timeout_ms) {
  Impl& s = *impl_;
  {
    YcomMutexLock l(s.mu);
    if (!s.running) return 0;
  }
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout_ms >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(0, timeout_ms));
  bool replied = true;
  {
    YcomMutexLock l(s.calls_mu);
    s.joining.store(true, std::memory_order_seq_cst);
    const auto none = [&s] { return s.in_flight.load(std::memory_order_seq_cst) == 0; };
    if (bounded) {
      replied = s.calls_cv.wait_until(l.native(), deadline, none);
    } else {
      s.calls_cv.wait(l.native(), none);
    }
  }
  if (!replied) {
    s.abandoned.store(true);
    LOG(WARNING) << "Server on " << listen_address().ToString() << " stops with "
                 << s.in_flight.load() << " calls still in progress after " << timeout_ms
                 << " ms: they are left behind";
  }
  for (auto& c : s.LiveConnections()) c->Close(ELOGOFF);
  if (!EventLoops::Global().stopped()) {
    // Connections leave the registry from their loops; the loops may stop
    // meanwhile at process exit, hence the polling wait. A loop a method
    // holds keeps its connections: a bounded Join leaves them.
    YcomMutexLock l(s.conns_mu);
    while (!s.conns.empty() && !EventLoops::Global().stopped() &&
           (!bounded || Clock::now() < deadline)) {
      s.conns_cv.wait_for(l.native(), std::chrono::milliseconds(100));
    }
  }
  s.StopNotifier();
  runOnLoop(impl_, bounded ? kStopLoopWait : -1, [](Impl& impl) {
    impl.acceptor.reset();
    impl.check_timer.reset();
  });
  YcomMutexLock l(s.mu);
  s.running = false;
  return replied ? 0 : -1;
}

bool Server::IsRunning() const {
  YcomMutexLock l(impl_->mu);
  return impl_->running && !impl_->stopping.load();
}

EndPoint Server::listen_address() const {
  YcomMutexLock l(impl_->mu);
  return impl_->listen;
}

google::protobuf::Service* Server::FindServiceByName(std::string_view name) const {
  return impl_->Find(name);
}

}  // namespace yrpc
