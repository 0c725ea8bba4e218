// Helpers of the replicated-backend tests: free loopback ports, options of a
// local cluster and waiting for conditions.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "metastore/meta_backend_options.h"
#include "metastore/test_util.h"

inline bool loopbackPortBindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A port that was free a moment ago, never the same one twice in a process.
// Taken below the kernel's ephemeral range: outgoing connections (of other
// tests running alongside) draw their local ports from that range and could
// take it before the member listens on it.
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
      int port = pick(rng);
      if (given.count(port) == 0 && loopbackPortBindable(port)) {
        given.insert(port);
        return port;
      }
    }
  }
  // No room below the range: let the kernel choose.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  given.insert(ntohs(a.sin_port));
  return ntohs(a.sin_port);
}

inline std::string localConf(const std::vector<int>& ports) {
  std::string conf;
  for (int p : ports) conf.append(conf.empty() ? "" : ",").append("127.0.0.1:").append(std::to_string(p)).append(":0");
  return conf;
}

// Options of one member of a local cluster; short timeouts for tests.
inline std::shared_ptr<YdoxRaftBackendOptions> raftOptions(const std::string& dir, const std::string& conf,
                                                           int ownPort) {
  auto o = std::make_shared<YdoxRaftBackendOptions>();
  o->metaDir = S(dir);
  o->columnFamilies = std::make_shared<YdoStringList>(YdoStringList{S("yfsx_namespace"), S("yfsx_block")});
  o->rocksParallelism = 2;
  o->processThreads = 3;
  o->electionTimeoutMs = 300;
  o->initialConf = S(conf);
  o->ownRaftPort = ownPort;
  o->applyTimeoutMs = 10000;
  return o;
}

// Polls cond every 10 ms until it holds or the time is up.
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}
