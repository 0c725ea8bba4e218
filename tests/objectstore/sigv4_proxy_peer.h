// tests/objectstore/sigv4_proxy.py in a child process: a proxy in front of
// a local S3 server that recomputes every Signature Version 4 with botocore
// and refuses mismatches. It writes its port to a file once it listens.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_wait.h"

class VerifyingProxy {
 public:
  VerifyingProxy(int upstream, const char* keyId, const char* secret) {
    const std::string portFile = dir_.sub("port");
    // Everything the child needs is made before the fork: the child of a
    // threaded process must not allocate (another thread may hold the
    // allocator's lock).
    const std::string script = YELVO_SOURCE_DIR "/tests/objectstore/sigv4_proxy.py";
    const std::string up = std::to_string(upstream);
    const std::string log = dir_.sub("log");
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 2) < 0) _exit(126);
      for (const char* py : {"/usr/bin/python3", "python3"}) {
        execlp(py, py, script.c_str(), portFile.c_str(), up.c_str(), keyId, secret, nullptr);
      }
      _exit(127);
    }
    ready_ = waitFor([&] { return std::filesystem::exists(portFile); }, 30000, 20);
    if (ready_) port_ = std::stoi(testfiles::readFile(portFile));
  }
  ~VerifyingProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VerifyingProxy(const VerifyingProxy&) = delete;
  VerifyingProxy& operator=(const VerifyingProxy&) = delete;

  // botocore, which the proxy needs, is importable.
  static bool available() {
    return std::system("/usr/bin/python3 -c 'import botocore' >/dev/null 2>&1") == 0 ||
           std::system("python3 -c 'import botocore' >/dev/null 2>&1") == 0;
  }
  bool ready() const { return ready_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return testfiles::readFile(dir_.sub("log")); }

 private:
  ScopedTempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};
