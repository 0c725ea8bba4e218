// A loopback TCP proxy in front of one baidu_std server, for tests of what a
// caller does with a reply that comes late. Each of its listening ports
// forwards every byte both ways at once (a reply once its frame is whole),
// except one reply a chooser picks: that one is held until release(), or
// dropped with its client's connection reset by resetHeld().
#ifndef YELVO_TESTS_RPC_HOLDING_PROXY_H_
#define YELVO_TESTS_RPC_HOLDING_PROXY_H_

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rpc/raw_client.h"

namespace yrpc::test::raw {

// One request or reply as it crossed the proxy.
struct Frame {
  int64_t correlationId = 0;
  std::string payload;
  std::string attachment;
};

// The first whole frame at the front of `buffer`: its size in `used`; false
// while it is not whole. A stream that is no baidu_std gives `used` 0.
inline bool ParseFrame(const std::string& buffer, size_t* used, Frame* frame) {
  *used = 0;
  if (buffer.size() < 12) return false;
  if (buffer.compare(0, 4, "PRPC") != 0) return true;
  uint32_t body = 0;
  uint32_t meta = 0;
  std::memcpy(&body, buffer.data() + 4, 4);
  std::memcpy(&meta, buffer.data() + 8, 4);
  body = ntohl(body);
  meta = ntohl(meta);
  if (buffer.size() < 12 + static_cast<size_t>(body)) return false;
  *used = 12 + static_cast<size_t>(body);
  auto fields = meta <= body ? Decode(buffer.substr(12, meta)) : std::nullopt;
  if (!fields) return true;
  frame->correlationId = static_cast<int64_t>(fields->ints[4]);
  const size_t attachment = fields->ints.count(5) ? fields->ints[5] : 0;
  const std::string rest = buffer.substr(12 + meta, body - meta);
  if (attachment > rest.size()) return true;
  frame->payload = rest.substr(0, rest.size() - attachment);
  frame->attachment = rest.substr(rest.size() - attachment);
  return true;
}

class HoldingProxy {
 public:
  // Whether to hold `reply`, which answers `request`; asked for each reply
  // until it says yes once.
  using Chooser = std::function<bool(const Frame& request, const Frame& reply)>;

  // Listens on `ports` free loopback ports, each forwarding to
  // 127.0.0.1:`targetPort`.
  HoldingProxy(int targetPort, size_t ports, Chooser choose)
      : target_(targetPort), choose_(std::move(choose)) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    for (size_t i = 0; i < ports; ++i) {
      int port = 0;
      listeners_.push_back(ListenLoopback(16, &port));
      ports_.push_back(port);
    }
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "HoldingProxy");
      run();
    });
  }
  ~HoldingProxy() {
    stop_ = true;
    wake();
    thread_.join();
    for (int fd : listeners_) ::close(fd);
    for (auto& c : connections_) closePair(c);
    for (int fd : wake_) ::close(fd);
  }
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  int port(size_t i) const { return ports_.at(i); }
  // Whether a reply is held now.
  bool holding() const { return holding_; }
  // Sends the held reply on (it is dropped when its connection closed);
  // no reply is held after this.
  void release() {
    releasing_ = true;
    wake();
  }
  // Drops the held reply and resets its client's connection, as a server
  // that took the request and went away before it answered; no reply is
  // held after this.
  void resetHeld() {
    resetting_ = true;
    wake();
  }

 private:
  struct Connection {
    int client = -1;
    int server = -1;
    std::string fromClient;  // bytes of a request not whole yet
    std::string fromServer;  // bytes of a reply not whole yet
    std::map<int64_t, Frame> requests;
  };

  void wake() {
    const char c = 1;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
  }

  static bool sendAll(int fd, const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  static void closePair(Connection& c) {
    if (c.client >= 0) ::close(c.client);
    if (c.server >= 0) ::close(c.server);
    c.client = c.server = -1;
  }

  void accept(int listener) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    auto upstream = ConnectFrom(target_, 0);
    if (!upstream->connected()) {
      ::close(client);
      return;
    }
    Connection c;
    c.client = client;
    c.server = ::dup(upstream->fd());
    connections_.push_back(std::move(c));
  }

  // False when the connection ended.
  bool forward(Connection& c, bool fromClient) {
    char buf[65536];
    const ssize_t n = ::recv(fromClient ? c.client : c.server, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    if (fromClient) {
      c.fromClient.append(buf, static_cast<size_t>(n));
      for (;;) {
        Frame f;
        size_t used = 0;
        if (!ParseFrame(c.fromClient, &used, &f) || used == 0) break;
        c.requests[f.correlationId] = std::move(f);
        c.fromClient.erase(0, used);
      }
      return sendAll(c.server, std::string(buf, static_cast<size_t>(n)));
    }
    c.fromServer.append(buf, static_cast<size_t>(n));
    for (;;) {
      Frame f;
      size_t used = 0;
      const bool whole = ParseFrame(c.fromServer, &used, &f);
      if (whole && used == 0) {
        // Not baidu_std: passed on as it is.
        used = c.fromServer.size();
      } else if (!whole) {
        break;
      }
      const std::string bytes = c.fromServer.substr(0, used);
      c.fromServer.erase(0, used);
      auto request = c.requests.find(f.correlationId);
      const Frame asked = request != c.requests.end() ? request->second : Frame{};
      if (request != c.requests.end()) c.requests.erase(request);
      if (!chosen_ && choose_ && choose_(asked, f)) {
        chosen_ = true;
        held_ = bytes;
        heldClient_ = c.client;
        holding_ = true;
        continue;
      }
      if (!sendAll(c.client, bytes)) return false;
    }
    return true;
  }

  void run() {
    while (!stop_) {
      if (releasing_.exchange(false) && holding_) {
        for (auto& c : connections_) {
          if (c.client == heldClient_) (void)sendAll(c.client, held_);
        }
        held_.clear();
        holding_ = false;
      }
      if (resetting_.exchange(false) && holding_) {
        for (auto& c : connections_) {
          if (c.client != heldClient_) continue;
          linger hard{1, 0};
          ::setsockopt(c.client, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
          closePair(c);
        }
        std::erase_if(connections_, [](const Connection& c) { return c.client < 0; });
        heldClient_ = -1;
        held_.clear();
        holding_ = false;
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
      for (auto& c : connections_) {
        fds.push_back({c.client, POLLIN, 0});
        fds.push_back({c.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        char drain[64];
        (void)!::read(wake_[0], drain, sizeof(drain));
      }
      for (size_t i = 0; i < listeners_.size(); ++i) {
        if (fds[1 + i].revents != 0) accept(listeners_[i]);
      }
      const size_t first = 1 + listeners_.size();
      for (size_t i = 0; first + 2 * i < fds.size(); ++i) {
        Connection& c = connections_[i];
        for (int side = 0; side < 2; ++side) {
          if (c.client < 0 || fds[first + 2 * i + side].revents == 0) continue;
          if (forward(c, side == 0)) continue;
          // A reply held for it has nobody to go to.
          if (c.client == heldClient_) heldClient_ = -1;
          closePair(c);
        }
      }
      std::erase_if(connections_, [](const Connection& c) { return c.client < 0; });
    }
  }

  const int target_;
  const Chooser choose_;
  int wake_[2] = {-1, -1};
  std::vector<int> listeners_;
  std::vector<int> ports_;
  // The proxy thread's own from here on.
  std::vector<Connection> connections_;
  bool chosen_ = false;
  std::string held_;
  int heldClient_ = -1;
  std::atomic<bool> holding_{false};
  std::atomic<bool> releasing_{false};
  std::atomic<bool> resetting_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace yrpc::test::raw

#endif  // YELVO_TESTS_RPC_HOLDING_PROXY_H_
