// moto's S3 server (moto_server, from the Python package moto) on 127.0.0.1
// and a free port, with the given buckets (names of 3 or more characters)
// created at start: a stricter peer
// than s3rver (its own reason phrases, AWS's checks of request bodies and
// headers). It keeps its objects in memory and accepts any key.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_ports.h"
#include "common/test_wait.h"

class MotoPeer {
 public:
  // The moto_server program: $YELVO_MOTO_SERVER, else the first on PATH or
  // in ~/.pyenv/shims; "" when there is none.
  static std::string program() {
    if (const char* p = getenv("YELVO_MOTO_SERVER"); p != nullptr && *p != '\0') return p;
    std::vector<std::string> dirs;
    if (const char* path = getenv("PATH"); path != nullptr) {
      std::string all = path;
      for (size_t start = 0;;) {
        const size_t colon = all.find(':', start);
        dirs.push_back(all.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
    }
    if (const char* h = getenv("HOME"); h != nullptr)
      dirs.push_back(std::string(h) + "/.pyenv/shims");
    for (const std::string& d : dirs) {
      const std::string p = d + "/moto_server";
      if (!d.empty() && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
  }
  // Why the peer cannot run ("" when it can).
  static std::string missing() {
    return program().empty()
               ? "moto_server missing (pip install 'moto[server]'); the moto peer is skipped"
               : "";
  }

  explicit MotoPeer(const std::vector<std::string>& buckets)
      : port_(testports::freeLoopbackPort()) {
    const std::string moto = program();
    if (moto.empty()) return;
    std::vector<std::string> args = {moto, "-H", "127.0.0.1", "-p", std::to_string(port_)};
    // Built before the fork: the child of a threaded process must not
    // allocate (another thread may hold the allocator's lock).
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    ready_ = waitFor([this] { return createBucket("/moto-ready-probe", true); }, 60000, 50);
    for (const std::string& b : buckets) ready_ = ready_ && createBucket("/" + b, false);
  }
  ~MotoPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  MotoPeer(const MotoPeer&) = delete;
  MotoPeer& operator=(const MotoPeer&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // PUT <path> (a bucket) without signature; true on a 200 answer (any
  // answer when anyAnswer).
  bool createBucket(const std::string& path, bool anyAnswer) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      const std::string req = "PUT " + path + " HTTP/1.1\r\nHost: " + endpoint() +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[64] = {};
        const ssize_t n = ::recv(fd, buf, sizeof(buf) - 1, 0);
        const std::string head = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        ok = head.rfind("HTTP/1.", 0) == 0 && (anyAnswer || head.find(" 200") != std::string::npos);
      }
    }
    ::close(fd);
    return ok;
  }

  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
