// The listening side of Server::Impl: accepting connections (with the
// connection cap and a back-off when accept fails), the registry of open
// connections and the periodic check for idle and stalled ones.

#include <algorithm>

#include <boost/asio/post.hpp>

#include "common/logging.h"
#include "rpc/details/server_connection.h"
#include "rpc/details/server_impl.h"
#include "rpc/errno.h"

namespace yrpc {

using details::ServerConnection;

namespace {

// Accept failures and refused connections are logged at most once per this
// interval, with the count of the ones not logged.
constexpr int64_t kRateLimitedLogMs = 10000;
constexpr int64_t kMinAcceptBackoffMs = 100;
constexpr int64_t kMaxAcceptBackoffMs = 1000;

// True when a line may be written now; *unlogged counts the ones that were
// not (and is reset when one is).
bool TakeLogTurn(int64_t* logged_ms, int64_t* unlogged) {
  const int64_t now = MonotonicMs();
  // Zero means that nothing was logged yet, so the first event gets its line at once. After a line
  // at 50000, an event at 59999 is only counted and one at 60000 is logged.
  if (*logged_ms != 0 && now - *logged_ms < kRateLimitedLogMs) {
    ++*unlogged;
    return false;
  }
  *logged_ms = now;
  // The count is left as it is, so that the caller can print it in its line and then set it to 0.
  return true;
}

}  // namespace

// The cap is tested and the entry added under one lock, so two callers cannot both take the last
// place. A max_connections of 0 or less means no cap.
bool Server::Impl::AddConnection(const std::shared_ptr<ServerConnection>& c) {
  YcomMutexLock l(conns_mu);
  if (options.max_connections > 0 && conns.size() >= static_cast<size_t>(options.max_connections)) {
    return false;
  }
  // The registry holds a weak pointer and so does not keep a connection alive; the raw pointer is
  // the key by which RemoveConnection finds the entry.
  conns.emplace(c.get(), c);
  return true;
}

void Server::Impl::RemoveConnection(ServerConnection* c) {
  YcomMutexLock l(conns_mu);
  conns.erase(c);
  if (conns.empty()) conns_cv.notify_all();
}

// Hands out strong references collected under conns_mu, so that the caller can work on the
// connections after the lock is released. A connection whose last owner is already gone is
// skipped, though its entry may still be there.
std::vector<std::shared_ptr<ServerConnection>> Server::Impl::LiveConnections() const {
  std::vector<std::shared_ptr<ServerConnection>> out;
  YcomMutexLock l(conns_mu);
  out.reserve(conns.size());
  for (auto& [p, w] : conns) {
    if (auto c = w.lock()) out.push_back(std::move(c));
  }
  return out;
}

// Keeps one accept pending at a time: the handler starts the next one itself. The new socket
// belongs to the server loop picked here, while the handler uses the acceptor and the counters on
// accept_loop.
void Server::Impl::DoAccept() {
  boost::asio::io_context& loop = EventLoops::Global().Next(EventLoops::kServer);
  acceptor->async_accept(loop, [self = shared_from_this(), &loop](const boost::system::error_code& ec,
                                                                   boost::asio::ip::tcp::socket sock) {
    if (ec == boost::asio::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) {
      return;
    }
    if (ec) {
      // No DoAccept here: OnAcceptError starts it again after its pause.
      self->OnAcceptError(ec);
      return;
    }
    self->accept_backoff_ms = 0;
    if (self->stopping.load(std::memory_order_acquire)) return;
    auto conn = std::make_shared<ServerConnection>(loop, self);
    conn->set_max_unwritten_bytes(self->options.socket_max_unwritten_bytes);
    boost::system::error_code ignored;
    // Read before the socket is moved away. The peer may have gone already; with an error code the
    // call does not throw.
    const auto peer = sock.remote_endpoint(ignored);
    conn->socket() = std::move(sock);
    if (!self->AddConnection(conn)) {
      if (TakeLogTurn(&self->refusal_logged_ms, &self->refusals_unlogged)) {
        LOG(WARNING) << "Refuse connection from " << peer.address().to_string() << ":"
                     << peer.port() << ": " << self->options.max_connections
                     << " connections open (max_connections); " << self->refusals_unlogged
                     << " more refused since the last report";
        self->refusals_unlogged = 0;
      }
      conn->socket().close(ignored);
    } else {
      // Start has to run on the connection's own loop, not on accept_loop. The captured pointer
      // keeps the connection alive until then, as the registry does not.
      boost::asio::post(loop, [conn] { conn->Start(); });
    }
    self->DoAccept();
  });
}

// The pause doubles from 100 ms: 100, 200, 400, 800, then 1000 for as long as accepts fail. A
// successful accept sets it back to 0.
void Server::Impl::OnAcceptError(const boost::system::error_code& ec) {
  // Out of descriptors and the like: pause, longer while it goes on, instead
  // of spinning; say so once per interval.
  accept_backoff_ms = std::clamp(accept_backoff_ms * 2, kMinAcceptBackoffMs, kMaxAcceptBackoffMs);
  if (TakeLogTurn(&accept_error_logged_ms, &accept_errors_unlogged)) {
    LOG(WARNING) << "Fail to accept: " << ec.message() << "; retry in " << accept_backoff_ms
                 << " ms (" << accept_errors_unlogged << " more failures since the last report)";
    accept_errors_unlogged = 0;
  }
  // The handler holds the timer too; without that, the timer would be destroyed on return and its
  // wait cancelled.
  auto t = std::make_shared<boost::asio::steady_timer>(*accept_loop,
                                                       std::chrono::milliseconds(accept_backoff_ms));
  t->async_wait([self = shared_from_this(), t](const boost::system::error_code& e) {
    if (!e && self->acceptor && self->acceptor->is_open()) self->DoAccept();
  });
}

void Server::Impl::CloseIdleAndStalled() {
  const int64_t now = MonotonicMs();
  // A limit that is switched off becomes INT64_MIN, and no time is below that. With now at 100000
  // and a time-out of 10 s the limit is 90000: a connection last active at 89999 is closed, one at
  // 90000 stays.
  const int64_t idle_limit =
      options.idle_timeout_sec > 0 ? now - int64_t{options.idle_timeout_sec} * 1000 : INT64_MIN;
  const int64_t partial_limit =
      options.request_read_timeout_ms > 0 ? now - options.request_read_timeout_ms : INT64_MIN;
  for (auto& c : LiveConnections()) {
    const int64_t partial_since = c->partial_since_ms();
    // 0 stands for no request being received and has to be excluded, since it would lie below
    // nearly any limit.
    if (partial_since != 0 && partial_since < partial_limit) {
      LOG(WARNING) << "Close connection from " << c->remote_side().ToString()
                   << ": request not completed within " << options.request_read_timeout_ms
                   << " ms";
      c->Close(ERPCTIMEDOUT);
    } else if (c->last_active_ms() < idle_limit) {
      LOG(INFO) << "Close idle connection from " << c->remote_side().ToString();
      c->Close(ECLOSE);
    }
  }
}

void Server::Impl::ScheduleChecks() {
  int64_t period_ms = 1000;
  if (options.request_read_timeout_ms > 0) {
    // A quarter of the time-out keeps the overrun small: 2000 ms is checked every 500 ms, 20 ms
    // every 10 ms (not 5), 8000 ms every 1000 ms.
    period_ms = std::clamp<int64_t>(options.request_read_timeout_ms / 4, 10, period_ms);
  }
  if (options.idle_timeout_sec <= 0 && options.request_read_timeout_ms <= 0) return;
  check_timer->expires_after(std::chrono::milliseconds(period_ms));
  check_timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // A cancelled timer or a stopping server ends the chain; otherwise the next round is armed
    // only after this one is done, so rounds do not overlap.
    if (ec || self->stopping.load()) return;
    self->CloseIdleAndStalled();
    self->ScheduleChecks();
  });
}

}  // namespace yrpc
