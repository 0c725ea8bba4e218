// tests/objectstore/sigv4_proxy.py in a child process: a proxy in front of
// a local S3 server that recomputes every signature with botocore and
// refuses mismatches and what AWS S3 refuses (chunked bodies, PUTs without
// length, unsigned x-amz-* headers, long keys, wrong Content-MD5). It writes
// its port to a file once it listens. With tls it serves HTTPS with a new
// self-signed certificate for 127.0.0.1 and localhost (certFile()). With a
// rate (bytes per second) every reply body goes out at that pace, bytes
// always flowing: a slow store that never stalls.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_wait.h"

class VerifyingProxy {
 public:
  VerifyingProxy(int upstream, const char* keyId, const char* secret, bool tls = false,
                 int64_t rate = 0) {
    const std::string portFile = dir_.sub("port");
    if (tls) {
      const std::string cmd =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
          " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
          dir_.sub("key.pem") + " -out " + certFile() + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return;
    }
    const std::string cert = certFile();
    const std::string key = dir_.sub("key.pem");
    // Everything the child needs is made before the fork: the child of a
    // threaded process must not allocate (another thread may hold the
    // allocator's lock).
    const std::string script = YELVO_SOURCE_DIR "/tests/objectstore/sigv4_proxy.py";
    const std::string up = std::to_string(upstream);
    const std::string log = dir_.sub("log");
    const std::string rateText = std::to_string(rate);
    std::vector<const char*> extra;
    if (tls) extra.insert(extra.end(), {"--tls", cert.c_str(), key.c_str()});
    if (rate > 0) extra.insert(extra.end(), {"--rate", rateText.c_str()});
    std::vector<const char*> argv = {nullptr,    script.c_str(), portFile.c_str(),
                                     up.c_str(), keyId,          secret};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 2) < 0) _exit(126);
      for (const char* py : {"/usr/bin/python3", "python3"}) {
        argv[0] = py;
        execvp(py, const_cast<char* const*>(argv.data()));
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
  // The certificate it serves with tls.
  std::string certFile() const { return dir_.sub("cert.pem"); }

 private:
  ScopedTempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};
