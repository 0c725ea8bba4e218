// The least a baidu_std echo server can do, to measure what a load tool
// allows any server: a thread per connection, blocking reads, and every
// complete request of a read answered at once with one write. Only the
// correlation id is read from a request's meta; its payload is sent back as
// the reply's (an echo request and response whose only field is field 1 have
// the same bytes). Not a server: no checks beyond framing, no methods.
//
//   echo_floor [--port=N] [--spin-ns=N]
//
// --spin-ns adds that much busy time per request, to show how the load
// tool's rate falls with the server's time per request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kHeader = 12;

bool ReadVarint(const unsigned char*& p, const unsigned char* end, uint64_t* v) {
  *v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const unsigned char b = *p++;
    *v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

uint32_t Be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void PutBe32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out->append(b, 4);
}

// The correlation id (field 4) of a meta; 0 when it has none or is malformed.
uint64_t CorrelationId(const unsigned char* p, const unsigned char* end) {
  uint64_t id = 0;
  while (p < end) {
    uint64_t key = 0;
    uint64_t v = 0;
    if (!ReadVarint(p, end, &key)) break;
    if ((key & 7) == 0) {
      if (!ReadVarint(p, end, &v)) break;
      if ((key >> 3) == 4) id = v;
    } else if ((key & 7) == 2) {
      if (!ReadVarint(p, end, &v) || v > static_cast<uint64_t>(end - p)) break;
      p += v;
    } else {
      break;
    }
  }
  return id;
}

void Spin(long ns) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  while (std::chrono::steady_clock::now() < until) {
  }
}

void Serve(int fd, long spin_ns) {
  pthread_setname_np(pthread_self(), "floor-conn");
  std::vector<unsigned char> buf(1 << 20);
  size_t have = 0;
  std::string out;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t off = 0;
    out.clear();
    bool bad = false;
    while (have - off >= kHeader) {
      const unsigned char* h = buf.data() + off;
      const uint32_t body = Be32(h + 4);
      const uint32_t meta_size = Be32(h + 8);
      if (std::memcmp(h, "PRPC", 4) != 0 || meta_size > body || kHeader + body > buf.size()) {
        bad = true;
        break;
      }
      if (have - off < kHeader + body) break;
      const uint64_t id = CorrelationId(h + kHeader, h + kHeader + meta_size);
      std::string meta("\x12\x00\x20", 3);  // an empty response part, then the id
      PutVarint(&meta, id);
      const uint32_t payload = body - meta_size;
      out.append("PRPC");
      PutBe32(&out, static_cast<uint32_t>(meta.size() + payload));
      PutBe32(&out, static_cast<uint32_t>(meta.size()));
      out.append(meta);
      out.append(reinterpret_cast<const char*>(h + kHeader + meta_size), payload);
      off += kHeader + body;
      if (spin_ns > 0) Spin(spin_ns);
    }
    for (size_t w = 0; w < out.size() && !bad;) {
      const ssize_t k = ::write(fd, out.data() + w, out.size() - w);
      if (k <= 0) bad = true;
      if (k > 0) w += static_cast<size_t>(k);
    }
    if (bad) break;
    std::memmove(buf.data(), buf.data() + off, have - off);
    have -= off;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 28624;
  long spin_ns = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--port=", 7) == 0) port = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--spin-ns=", 10) == 0) spin_ns = std::atol(argv[i] + 10);
  }
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1024) != 0) {
    std::perror("echo_floor: bind");
    return 1;
  }
  std::printf("echo_floor: 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  for (;;) {
    const int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, c, spin_ns).detach();
  }
}
