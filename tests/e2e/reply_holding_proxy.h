// A loopback TCP proxy in front of a namespace service that forwards every
// byte at once, except the reply to the first namespace call of one chosen
// method: that reply is held for a set time (a slow leader whose answer is
// late), then forwarded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_ports.h"
#include "rpc/rpc_meta.pb.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace e2e {

class ReplyHoldingProxy {
 public:
  // Forwards 127.0.0.1:address() to 127.0.0.1:targetPort. The reply to the
  // first call of `method` (0: none) is held for `hold`, or until the
  // proxy ends; `onHold` runs when it has come, `onRelease` just before it
  // is forwarded.
  ReplyHoldingProxy(int targetPort, int method, std::chrono::milliseconds hold,
                    std::function<void()> onHold = {}, std::function<void()> onRelease = {})
      : targetPort_(targetPort),
        method_(method),
        hold_(hold),
        onHold_(std::move(onHold)),
        onRelease_(std::move(onRelease)),
        listenFd_(testports::bindLoopback(0)),
        stopFd_(::eventfd(0, EFD_CLOEXEC)) {
    if (listenFd_ < 0 || stopFd_ < 0 || ::listen(listenFd_, 16) != 0) return;
    port_ = testports::boundPort(listenFd_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~ReplyHoldingProxy() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
    }
    held_cv_.notify_all();
    const uint64_t one = 1;
    if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof(one)) != sizeof(one)) std::abort();
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& c : connections_) {
      for (auto& t : c->pumps) t.join();
      ::close(c->client);
      ::close(c->server);
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
  }

  ReplyHoldingProxy(const ReplyHoldingProxy&) = delete;
  ReplyHoldingProxy& operator=(const ReplyHoldingProxy&) = delete;

  bool ok() const { return port_ > 0; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Replies held so far (0 or 1).
  int held() const { return held_.load(); }

 private:
  struct Connection {
    int client = -1;
    int server = -1;
    // The correlation id of the chosen call on this connection.
    std::atomic<int64_t> chosen{-1};
    std::vector<std::thread> pumps;
  };

  // One whole frame at the front of `buf`: its correlation id and, for a
  // namespace call, its method (0 otherwise). Nothing while the frame is not
  // whole; -1 as the id when the bytes are not framed as expected.
  struct Frame {
    size_t size = 0;
    int64_t correlation = -1;
    int method = 0;
  };
  static std::optional<Frame> frontFrame(const std::string& buf) {
    constexpr size_t kHeader = 12;
    if (buf.size() < kHeader) return std::nullopt;
    Frame f;
    if (std::memcmp(buf.data(), "PRPC", 4) != 0) {
      f.size = buf.size();
      return f;
    }
    uint32_t body = 0;
    uint32_t meta = 0;
    std::memcpy(&body, buf.data() + 4, 4);
    std::memcpy(&meta, buf.data() + 8, 4);
    body = ntohl(body);
    meta = ntohl(meta);
    if (buf.size() < kHeader + body) return std::nullopt;
    f.size = kHeader + body;
    yrpc::meta::RpcMeta m;
    if (meta > body || !m.ParseFromArray(buf.data() + kHeader, static_cast<int>(meta))) return f;
    f.correlation = m.correlation_id();
    const size_t attachment =
        m.attachment_size() > 0 ? static_cast<size_t>(m.attachment_size()) : 0;
    yelvofsxrpc::NamespaceRequest request;
    if (m.has_request() && m.request().service_name() == "yelvofsxrpc.NamespaceService" &&
        meta + attachment <= body &&
        request.ParseFromArray(buf.data() + kHeader + meta,
                               static_cast<int>(body - meta - attachment))) {
      f.method = request.method();
    }
    return f;
  }

  void acceptLoop() {
    while (true) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(targetPort_));
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->client = client;
      c->server = server;
      Connection* raw = c.get();
      raw->pumps.emplace_back([this, raw] { pump(raw, true); });
      raw->pumps.emplace_back([this, raw] { pump(raw, false); });
      connections_.push_back(std::move(c));
    }
  }

  // Copies one direction until either end closes or the proxy stops:
  // requests are read for the chosen call before they are passed on (so its
  // reply cannot come first), replies are passed on frame by frame.
  void pump(Connection* c, bool requests) {
    const int from = requests ? c->client : c->server;
    const int to = requests ? c->server : c->client;
    std::string buf;
    char chunk[65536];
    while (true) {
      pollfd fds[2] = {{from, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) break;
      const ssize_t n = ::read(from, chunk, sizeof(chunk));
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      std::string out;
      while (auto f = frontFrame(buf)) {
        if (requests && f->method != 0 && f->method == method_ && !chosenTaken_.exchange(true)) {
          c->chosen.store(f->correlation);
        }
        if (!requests && f->correlation >= 0 && f->correlation == c->chosen.load()) {
          if (!sendAll(to, out)) return shut(c);
          out.clear();
          c->chosen.store(-1);
          ++held_;
          if (onHold_) onHold_();
          {
            std::unique_lock<std::mutex> l(mu_);
            held_cv_.wait_for(l, hold_, [&] { return stopping_.load(); });
          }
          if (onRelease_) onRelease_();
        }
        out.append(buf, 0, f->size);
        buf.erase(0, f->size);
      }
      if (!sendAll(to, out)) break;
    }
    shut(c);
  }

  static bool sendAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  // Ends both directions: each end sees the connection close.
  static void shut(Connection* c) {
    ::shutdown(c->client, SHUT_RDWR);
    ::shutdown(c->server, SHUT_RDWR);
  }

  const int targetPort_;
  const int method_;
  const std::chrono::milliseconds hold_;
  const std::function<void()> onHold_;
  const std::function<void()> onRelease_;
  const int listenFd_;
  const int stopFd_;
  int port_ = 0;
  std::atomic<bool> chosenTaken_{false};
  std::atomic<int> held_{0};
  // Set under mu_ (so a hold waiting on held_cv_ sees it), read anywhere.
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable held_cv_;
  // Only the acceptor adds to it; read once it is joined.
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace e2e
