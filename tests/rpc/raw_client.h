// A client that speaks the wire protocols from their description alone:
// packets and protobuf fields are built byte by byte here, independent of the
// RPC layer's encoder and of the generated meta classes.

#ifndef YELVO_TESTS_RPC_RAW_CLIENT_H_
#define YELVO_TESTS_RPC_RAW_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace yrpc::test::raw {

inline std::string Varint(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
inline std::string IntField(int field, uint64_t v) { return Varint(uint64_t(field) << 3) + Varint(v); }
inline std::string BytesField(int field, const std::string& b) {
  return Varint((uint64_t(field) << 3) | 2) + Varint(b.size()) + b;
}

inline std::string U32(uint32_t v) {
  uint32_t n = htonl(v);
  return std::string(reinterpret_cast<const char*>(&n), 4);
}

// A whole request packet; extra_meta is appended to the meta's fields.
inline std::string RequestPacket(int64_t cid, const std::string& service, const std::string& method,
                                 const std::string& payload, const std::string& attachment = "",
                                 const std::string& extra_meta = "") {
  std::string request_meta = BytesField(1, service) + BytesField(2, method);
  std::string meta =
      BytesField(1, request_meta) + IntField(4, static_cast<uint64_t>(cid)) + extra_meta;
  if (!attachment.empty()) meta += IntField(5, attachment.size());
  const std::string body = meta + payload + attachment;
  return "PRPC" + U32(static_cast<uint32_t>(body.size())) + U32(static_cast<uint32_t>(meta.size())) + body;
}

// Decoded fields of one level of a protobuf message: number -> last value
// (varints as numbers, length-delimited as bytes).
struct Fields {
  std::map<int, uint64_t> ints;
  std::map<int, std::string> bytes;
};

inline bool ReadVarint(const std::string& s, size_t* pos, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && *pos < s.size(); shift += 7) {
    const uint8_t b = static_cast<uint8_t>(s[(*pos)++]);
    *v |= uint64_t(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

inline std::optional<Fields> Decode(const std::string& s) {
  Fields f;
  size_t pos = 0;
  while (pos < s.size()) {
    uint64_t key, v;
    if (!ReadVarint(s, &pos, &key)) return std::nullopt;
    const int field = static_cast<int>(key >> 3);
    switch (key & 7) {
      case 0:
        if (!ReadVarint(s, &pos, &v)) return std::nullopt;
        f.ints[field] = v;
        break;
      case 2:
        if (!ReadVarint(s, &pos, &v) || pos + v > s.size()) return std::nullopt;
        f.bytes[field] = s.substr(pos, v);
        pos += v;
        break;
      default:
        return std::nullopt;
    }
  }
  return f;
}

// A socket listening on 127.0.0.1 at a free port (set in *port); -1 when
// that fails.
inline int ListenLoopback(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

struct Reply {
  int64_t correlation_id = 0;
  int error_code = 0;
  std::string error_text;
  std::string payload;
  std::string attachment;
};

class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  // Takes over an accepted connection.
  struct Accepted {
    int fd;
  };
  explicit Socket(Accepted a) : fd_(a.fd), connected_(a.fd >= 0) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads exactly n bytes; false on EOF, error or timeout.
  bool ReadN(std::string* out, size_t n, int timeout_ms = 10000) {
    out->clear();
    while (out->size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[65536];
      ssize_t r = ::recv(fd_, buf, std::min(sizeof(buf), n - out->size()), 0);
      if (r <= 0) return false;
      out->append(buf, static_cast<size_t>(r));
    }
    return true;
  }

  // True when the peer closed the connection (EOF or reset) within the time.
  bool WaitClosed(int timeout_ms = 10000) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[4096];
      ssize_t r = ::recv(fd_, buf, sizeof(buf), 0);
      if (r <= 0) return true;
    }
  }

  std::optional<Reply> ReadReply(int timeout_ms = 10000) {
    std::string head;
    if (!ReadN(&head, 12, timeout_ms) || head.compare(0, 4, "PRPC") != 0) return std::nullopt;
    uint32_t body, meta;
    std::memcpy(&body, head.data() + 4, 4);
    std::memcpy(&meta, head.data() + 8, 4);
    body = ntohl(body);
    meta = ntohl(meta);
    std::string b;
    if (!ReadN(&b, body, timeout_ms) || meta > body) return std::nullopt;
    auto m = Decode(b.substr(0, meta));
    if (!m) return std::nullopt;
    Reply r;
    r.correlation_id = static_cast<int64_t>(m->ints[4]);
    const size_t att = m->ints.count(5) ? m->ints[5] : 0;
    if (m->bytes.count(2)) {
      auto rm = Decode(m->bytes[2]);
      if (!rm) return std::nullopt;
      r.error_code = static_cast<int>(rm->ints[1]);
      r.error_text = rm->bytes[2];
    }
    const std::string rest = b.substr(meta);
    if (att > rest.size()) return std::nullopt;
    r.payload = rest.substr(0, rest.size() - att);
    r.attachment = rest.substr(rest.size() - att);
    return r;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A connection to 127.0.0.1:port from local port local_port (0: any) of
// local_ip (another loopback address such as 127.0.0.2 is another client
// address), bound with SO_REUSEADDR; not connected() when that fails.
inline std::unique_ptr<Socket> ConnectFrom(int port, int local_port,
                                           const char* local_ip = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(local_port));
  sockaddr_in remote = local;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::inet_pton(AF_INET, local_ip, &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    ::close(fd);
    return std::make_unique<Socket>(Socket::Accepted{-1});
  }
  return std::make_unique<Socket>(Socket::Accepted{fd});
}

// The socket's own port; -1 when unknown.
inline int LocalPortOf(const Socket& s) {
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// Closes with a reset: no FIN, and the local port is free again at once.
inline void Reset(std::unique_ptr<Socket>& s) {
  linger hard{1, 0};
  ::setsockopt(s->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  s.reset();
}

}  // namespace yrpc::test::raw

#endif  // YELVO_TESTS_RPC_RAW_CLIENT_H_
