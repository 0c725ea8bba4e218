// Helpers of the Hadoop tests: a loopback TCP peer driven by the test, and
// protoc as the independent encoder and decoder of the published schemas.

#ifndef YELVO_TESTS_HADOOP_TEST_UTIL_H_
#define YELVO_TESTS_HADOOP_TEST_UTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/test_ports.h"
#include "raw_client.h"

namespace yfs::test {

inline std::string ProtoDir() { return std::string(YELVO_SOURCE_DIR) + "/src/hadoop/proto"; }

// Runs cmd with input on stdin; its standard output.
inline std::string RunWithInput(const std::string& cmd, const std::string& input) {
  char path[] = "/tmp/yfs_hadoop_in_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  if (::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ::close(fd);
    return "";
  }
  ::close(fd);
  std::string out;
  FILE* p = popen((cmd + " < " + path).c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  ::unlink(path);
  return out;
}

// protoc --encode of a text-format message.
inline std::string ProtocEncode(const std::string& type, const std::string& text,
                                const std::string& file) {
  return RunWithInput("protoc -I" + ProtoDir() + " --encode=" + type + " " + file, text);
}
inline std::string ProtocDecode(const std::string& type, const std::string& bytes,
                                const std::string& file) {
  return RunWithInput("protoc -I" + ProtoDir() + " --decode=" + type + " " + file, bytes);
}
inline std::string ProtocDecodeRaw(const std::string& bytes) {
  return RunWithInput("protoc --decode_raw", bytes);
}

// Text-format escape of arbitrary bytes (octal).
inline std::string TextBytes(const std::string& b) {
  std::string s = "\"";
  char buf[8];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof(buf), "\\%03o", c);
    s += buf;
  }
  return s + "\"";
}

using yrpc::test::raw::Varint;
inline std::string Delimited(const std::string& m) { return Varint(m.size()) + m; }
inline std::string Be32(uint32_t v) { return yrpc::test::raw::U32(v); }

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
 public:
  Listener() {
    fd_ = testports::bindLoopback(0);
    ::listen(fd_, 16);
    port_ = testports::boundPort(fd_);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Waits up to timeout_ms for a connection; -1 when none came.
  int Accept(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// rcvbuf > 0: the socket's receive buffer, fixed before connecting (no
// autotuning), for a peer that must not absorb much of what is sent to it.
inline int ConnectTo(int port, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback listener whose accept queue is full and never served: the
// kernel drops every further SYN, as for a host that does not answer, so a
// connect to it waits until its own time-out.
class UnansweredListener {
 public:
  UnansweredListener() {
    fd_ = testports::bindLoopback(0);
    if (fd_ < 0 || ::listen(fd_, 0) != 0) return;
    port_ = testports::boundPort(fd_);
    filler_ = ConnectTo(port_);  // a backlog of 0 holds one connection
  }
  ~UnansweredListener() {
    if (filler_ >= 0) ::close(filler_);
    if (fd_ >= 0) ::close(fd_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  bool ok() const { return filler_ >= 0; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  int filler_ = -1;
};

inline bool SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes (waiting up to timeout_ms for each piece); fewer
// when the peer closes or the time runs out.
inline std::string RecvN(int fd, size_t n, int timeout_ms = 10000) {
  std::string s;
  while (s.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) break;
    char buf[65536];
    const ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
    if (r <= 0) break;
    s.append(buf, static_cast<size_t>(r));
  }
  return s;
}

// True when the peer closed the connection (EOF or reset) within timeout_ms.
inline bool PeerClosed(int fd, int timeout_ms = 10000) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    char buf[4096];
    const ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) return true;
  }
}

// One reply frame read from fd: its length and the bytes that follow.
inline std::string RecvFrame(int fd) {
  const std::string len = RecvN(fd, 4);
  if (len.size() != 4) return "";
  uint32_t n;
  std::memcpy(&n, len.data(), 4);
  return RecvN(fd, ntohl(n));
}

}  // namespace yfs::test

#endif  // YELVO_TESTS_HADOOP_TEST_UTIL_H_
