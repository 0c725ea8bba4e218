// Loopback ports for tests: free ones to listen on, and reserved ones that
// refuse every connection.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace testports {

// A TCP socket bound to 127.0.0.1:port (0: any), or -1.
inline int bindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// Binds the port for a moment: a server of another process binding it at
// that moment fails. Never a way to wait for a server (see below).
inline bool loopbackPortBindable(int port) {
  const int fd = bindLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// True when a socket listens on 127.0.0.1:port, from the kernel's table
// (/proc/net/tcp); the port itself is not touched, so a server starting on
// it meanwhile is not disturbed and no connection is used up.
inline bool loopbackPortListening(int port) {
  constexpr const char* kListen = "0A";
  char local[32];
  std::snprintf(local, sizeof(local), "0100007F:%04X", static_cast<unsigned>(port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == kListen) return true;
  }
  return false;
}

// Claims `port` for this process among the test processes on the machine:
// an exclusive lock on a file named after it, held until the process ends.
// Test binaries run side by side pick from the same range; without the claim
// two of them can both find a port free and then both try to listen on it.
inline bool claimPortForProcess(int port) {
  const std::string dir = "/tmp/yelvo-test-ports";
  ::mkdir(dir.c_str(), 01777);
  const std::string path = dir + "/" + std::to_string(port);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no claims possible here: rely on the bind check
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // fd stays open (and locked) for the life of the process
}

// A port that was free a moment ago, never the same one twice in a process
// nor in two test processes running at the same time. A port is claimed
// before it is probed, so the probe's bind never lands on a port that
// another test process has claimed and is about to listen on.
// Taken below the kernel's ephemeral range: outgoing connections (of other
// tests running alongside) draw their local ports from that range and could
// take it before the test listens on it.
inline int freeLoopbackPort() {
  static std::mutex mu;
  static std::set<int> given;
  static std::mt19937 rng(std::random_device{}());
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::lock_guard<std::mutex> g(mu);
  if (low > 10000) {
    std::uniform_int_distribution<int> pick(10000, low - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int port = pick(rng);
      if (given.count(port) == 0 && claimPortForProcess(port) && loopbackPortBindable(port)) {
        given.insert(port);
        return port;
      }
    }
  }
  // No room below the range: let the kernel choose.
  const int fd = bindLoopback(0);
  const int port = fd < 0 ? 0 : boundPort(fd);
  if (fd >= 0) ::close(fd);
  given.insert(port);
  return port;
}

// Holds a loopback port bound without listening: connections to it are
// refused for as long as this lives.
class ClosedPort {
 public:
  explicit ClosedPort(int port) : fd_(bindLoopback(port)) {}
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return fd_ < 0 ? 0 : boundPort(fd_); }

 private:
  int fd_;
};

// Holds a listening loopback port that never accepts: connections to it are
// made (by the kernel) and calls on them are never answered, as with a
// stopped process, for as long as this lives.
class SilentPort {
 public:
  SilentPort() : fd_(bindLoopback(0)) {
    if (fd_ >= 0 && ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(fd_ < 0 ? 0 : boundPort(fd_)); }

 private:
  int fd_;
};

}  // namespace testports
