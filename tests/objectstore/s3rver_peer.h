// The npm s3rver S3 server (installed by scripts/install-deps.sh --test) on
// 127.0.0.1 and a free port, with its data in a fresh temporary directory
// and the given buckets created at start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_ports.h"
#include "common/test_wait.h"

class S3rverPeer {
 public:
  // The installed server script, or "" when it is missing.
  static std::string script() {
    std::string dir;
    if (const char* d = getenv("YELVO_S3RVER_DIR"); d != nullptr && *d != '\0') {
      dir = d;
    } else if (const char* x = getenv("XDG_CACHE_HOME"); x != nullptr && *x != '\0') {
      dir = std::string(x) + "/yelvo-s3rver";
    } else if (const char* h = getenv("HOME"); h != nullptr) {
      dir = std::string(h) + "/.cache/yelvo-s3rver";
    }
    const std::string s = dir + "/node_modules/s3rver/bin/s3rver.js";
    return std::filesystem::exists(s) ? s : std::string();
  }

  explicit S3rverPeer(const std::vector<std::string>& buckets) : port_(testports::freeLoopbackPort()) {
    const std::string js = script();
    if (js.empty()) return;
    // The legacy provider holds the DES cipher s3rver's ListObjectsV2
    // continuation tokens are made with (OpenSSL 3 leaves it out).
    std::vector<std::string> args = {"node", "--openssl-legacy-provider", js, "-d", data_.path(),
                                     "-a", "127.0.0.1", "-p", std::to_string(port_), "--silent"};
    for (const std::string& b : buckets) {
      args.push_back("--configure-bucket");
      args.push_back(b);
    }
    // Built before the fork: the child of a threaded process must not
    // allocate (another thread may hold the allocator's lock).
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execvp("node", argv.data());
      _exit(127);
    }
    // Ready once it accepts connections.
    ready_ = waitFor([this] { return accepts(); }, 30000, 20);
  }
  ~S3rverPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  S3rverPeer(const S3rverPeer&) = delete;
  S3rverPeer& operator=(const S3rverPeer&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
  }

  ScopedTempDir data_;
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
