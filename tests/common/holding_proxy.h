// A loopback TCP proxy for tests: forwards every connection to a port on
// 127.0.0.1 and every byte both ways at once, except what the target sends
// back on the first connection, which it holds until release() (a reply
// that comes late). One thread accepts, one per connection forwards; the
// destructor closes every socket and joins them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An accept thread pairs every incoming connection with a new one to the target and gives the pair
// its own forwarding thread. Both kinds of thread sleep in poll without a time limit, so a changed
// flag is noticed only once a byte arrives in their wake pipe; release() and the destructor
// therefore set the flag first and write the byte second. The mutex covers the connection list,
// which the accept thread fills while release() may read it. A failed start shows as port 0, so
// ok() comes before any use of the port.
class HoldingProxy {
 public:
  explicit HoldingProxy(int targetPort) : targetPort_(targetPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(acceptWake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      return;
    }
    // The bind asked for port 0, so the kernel chose a free port, which is read back here.
    socklen_t len = sizeof(addr);
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~HoldingProxy() {
    stopping_ = true;
    wake(acceptWake_[1]);
    // The acceptor is joined first: after that nothing adds to conns_, so the loops below see
    // every connection.
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& c : conns_) wake(c->wake[1]);
    }
    for (auto& c : conns_) {
      if (c->pump.joinable()) c->pump.join();
      // Descriptors are closed only after the join, so no pump can poll a number that has since
      // been reused.
      for (int fd : {c->client, c->server, c->wake[0], c->wake[1]}) closeFd(fd);
    }
    for (int fd : {listenFd_, acceptWake_[0], acceptWake_[1]}) closeFd(fd);
  }

  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Bytes the target sent on the first connection are held.
  bool holding() const { return holding_; }
  // Sends what is held, and everything after it at once.
  void release() {
    // If no connection exists yet, the flag alone makes the first one pass straight through.
    released_ = true;
    std::lock_guard<std::mutex> lock(mu_);
    if (!conns_.empty()) wake(conns_.front()->wake[1]);
  }

 private:
  struct Conn {
    int client = -1;
    int server = -1;
    int wake[2] = {-1, -1};
    bool first = false;
    // Touched only by the connection's own pump thread, so it needs no lock.
    std::string held;
    std::thread pump;
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  static void wake(int fd) {
    const char byte = 1;
    if (fd >= 0) (void)!::write(fd, &byte, 1);  // a full pipe wakes the reader already
  }
  static void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
  }
  static bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      // send may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
      // error instead of a SIGPIPE that would kill the test.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void acceptLoop() {
    while (!stopping_) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {acceptWake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) continue;
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      auto c = std::make_unique<Conn>();
      c->client = client;
      c->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target = loopback(targetPort_);
      if (c->server < 0 ||
          ::connect(c->server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0 ||
          ::pipe2(c->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : {c->client, c->server, c->wake[0], c->wake[1]}) closeFd(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      // A connection whose target could not be reached was dropped above and does not count as the
      // first.
      c->first = conns_.empty();
      Conn* raw = c.get();
      c->pump = std::thread([this, raw] { pump(*raw); });
      conns_.push_back(std::move(c));
    }
  }

  void pump(Conn& c) {
    forward(c);
    ::shutdown(c.client, SHUT_RDWR);
    ::shutdown(c.server, SHUT_RDWR);
  }

  void forward(Conn& c) {
    char buffer[65536];
    while (!stopping_) {
      // Held bytes go out before the next poll, so nothing read later can overtake them.
      if (released_ && !c.held.empty()) {
        if (!sendAll(c.client, c.held.data(), c.held.size())) return;
        c.held.clear();
      }
      pollfd fds[3] = {{c.client, POLLIN, 0}, {c.server, POLLIN, 0}, {c.wake[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if ((fds[2].revents & POLLIN) != 0) {
        // The pipe is emptied until the non-blocking read fails; a byte left behind would make
        // every later poll return at once.
        while (::read(c.wake[0], buffer, sizeof(buffer)) > 0) {
        }
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(c.client, buffer, sizeof(buffer), 0);
        if (n <= 0 || !sendAll(c.server, buffer, static_cast<size_t>(n))) return;
      }
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(c.server, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        if (c.first && !released_) {
          c.held.append(buffer, static_cast<size_t>(n));
          // release() may come after the check at the top of the loop, so the branch below sends
          // held bytes ahead of the new ones. With nothing held, that first send has size 0 and
          // succeeds.
          holding_ = true;
        } else if (!sendAll(c.client, c.held.data(), c.held.size()) ||
                   !sendAll(c.client, buffer, static_cast<size_t>(n))) {
          return;
        } else {
          c.held.clear();
        }
      }
    }
  }

  const int targetPort_;
  int listenFd_ = -1;
  int acceptWake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> holding_{false};
  std::mutex mu_;
  // Each Conn is allocated on its own, so the pointer its thread uses stays valid when the vector
  // grows.
  std::vector<std::unique_ptr<Conn>> conns_;
  std::thread acceptor_;
};
