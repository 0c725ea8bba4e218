// A local HTTP(S) server for tests: runs tests/http/http_test_server.py in a
// child process on 127.0.0.1 and a free (or the given) port, in a fresh
// temporary directory.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "common/scoped_temp_dir.h"
#include "common/test_wait.h"

class TestHttpServer {
 public:
  // tls: serve HTTPS with a new self-signed certificate for "localhost" and
  // 127.0.0.1 (its file is certFile()). port 0: any free port.
  explicit TestHttpServer(bool tls = false, int port = 0) : dir_(tmp_.path()) {
    std::vector<std::string> args = {"python3", std::string(YELVO_SOURCE_DIR) + "/tests/http/http_test_server.py",
                                     dir_};
    start(args, tls, port);
  }
  // Another server script (a path below the source tree) that takes the
  // directory first and prints its port the same way, with extra arguments.
  TestHttpServer(const std::string& script, const std::vector<std::string>& extra) : dir_(tmp_.path()) {
    std::vector<std::string> args = {"python3", std::string(YELVO_SOURCE_DIR) + "/" + script, dir_};
    args.insert(args.end(), extra.begin(), extra.end());
    start(args, false, 0);
  }
  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

 private:
  void start(std::vector<std::string> args, bool tls, int port) {
    if (port != 0) {
      args.push_back("--port");
      args.push_back(std::to_string(port));
    }
    if (tls) {
      const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                              " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                              dir_ + "/key.pem -out " + dir_ + "/cert.pem >/dev/null 2>&1";
      if (system(cmd.c_str()) != 0) return;
      args.push_back("--tls");
      args.push_back(certFile());
      args.push_back(dir_ + "/key.pem");
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    // Built before the fork: the child of a threaded process must not
    // allocate (another thread may hold the allocator's lock).
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    if (in != nullptr) {
      if (fscanf(in, "%d", &port_) != 1) port_ = 0;
      fclose(in);
    }
  }

 public:
  // Ends the server process (a paused one too); its port then refuses
  // connections.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Stops the server process (SIGSTOP): connections are still accepted by
  // the kernel, nothing is answered, until resume().
  void pause() const {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void resume() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string certFile() const { return dir_ + "/cert.pem"; }
  std::string url(const std::string& path, bool https = false) const {
    return std::string(https ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  // Replaces the routes: {"<path>": {"status": n, "body": "..."}} or lists.
  void setRoutes(const std::string& json) const {
    std::ofstream(dir_ + "/routes.json.tmp") << json;
    rename((dir_ + "/routes.json.tmp").c_str(), (dir_ + "/routes.json").c_str());
  }
  // Every request received so far, oldest first.
  std::vector<boost::property_tree::ptree> requests() const {
    std::vector<boost::property_tree::ptree> out;
    std::ifstream f(dir_ + "/requests.log");
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream s(line);
      boost::property_tree::ptree t;
      boost::property_tree::read_json(s, t);
      out.push_back(t);
    }
    return out;
  }
  // Connections accepted so far. Counts every attempt of a client, also one
  // that gave up (a time-out during the TLS handshake, say) before its
  // request arrived, which requests() never sees.
  size_t connections() const {
    std::ifstream f(dir_ + "/connections.log");
    size_t n = 0;
    for (std::string line; std::getline(f, line);) ++n;
    return n;
  }
  // Waits until `n` connections were accepted (the server accepts them on
  // its own thread, possibly after the client is done); the count then.
  size_t waitForConnections(size_t n) const {
    waitFor([&] { return connections() >= n; }, 30000);
    return connections();
  }

 private:
  ScopedTempDir tmp_;
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Escapes text for a JSON string.
inline std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}
