// Replicated puts (three members in this process on loopback ports) next to
// single-node puts, same run, same writers: writes/s and p99 latency.
//
//   raft_bench [--writers=N] [--puts=N] [--value-bytes=N] [--workers=N] [--dir=PATH]
//
// --workers sets the replicated backend's group-commit workers (3 by default,
// as namespace.backend.raft.process.threads).

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "metastore/raft/raft_backend.h"
#include "metastore/rocks_backend.h"

namespace {

// Compares the put rate and tail latency of a single-node backend with those of a replicated
// backend whose three members live in this process. The function run drives either one through the
// common backend interface, with one thread per writer, and returns a Result. The single-node
// backend is measured and stopped before the members start, so the two don't share the machine.
// main then waits for a leader, sends the replicated puts to it, and turns the comparison into the
// exit status.
struct Config {
  int writers = 64;
  int puts = 200;  // per writer
  size_t valueBytes = 200;
  int workers = 3;
  std::string dir;
};

struct Result {
  double seconds = 0;
  double p99us = 0;
  int failures = 0;
  // The total is the number of puts attempted, failed ones included: 64 writers with 200 puts each
  // are 12800, which over 2 seconds gives 6400 per second.
  double rate(int total) const { return total / seconds; }
};

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// Binding to port 0 lets the kernel choose an unused port, and getsockname reads back which one it
// was. The port is returned in host byte order.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Each writer thread appends latencies to its own vector, so no lock is needed, and the vectors
// are merged after the joins. The tag starts each key, which separates the keys of the two runs,
// such as s0/0 and r0/0.
Result run(const Config& cfg, YdoMetaBackend& backend, const std::string& tag) {
  std::vector<std::vector<double>> lat(cfg.writers);
  std::atomic<int> failures{0};
  std::string value(cfg.valueBytes, 'v');
  auto cf = S("yfsx_namespace");
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < cfg.writers; ++w) {
    threads.emplace_back([&, w] {
      // Reserving up front keeps the vector from reallocating between puts.
      lat[w].reserve(cfg.puts);
      for (int j = 0; j < cfg.puts; ++j) {
        auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
        auto t0 = std::chrono::steady_clock::now();
        // The clock is already running while the key and value strings are built, so a latency
        // includes that work as well as the put. The context is created before the clock starts.
        backend.put(ctx, cf, S(tag + std::to_string(w) + "/" + std::to_string(j)), S(value));
        lat[w].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (!ctx->isOk()) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // With 12800 samples the index is 12672, which leaves 127 slower puts above it. With no samples
  // the result is 0.
  r.p99us = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  r.failures = failures.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Gives an empty string both when the option doesn't match and when its value is missing, so
    // "--puts=" leaves the default in place.
    auto val = [&](const char* name) { return a.rfind(name, 0) == 0 ? a.substr(strlen(name)) : std::string(); };
    if (!val("--writers=").empty()) cfg.writers = atoi(val("--writers=").c_str());
    if (!val("--puts=").empty()) cfg.puts = atoi(val("--puts=").c_str());
    if (!val("--value-bytes=").empty()) cfg.valueBytes = strtoull(val("--value-bytes=").c_str(), nullptr, 10);
    if (!val("--workers=").empty()) cfg.workers = atoi(val("--workers=").c_str());
    if (!val("--dir=").empty()) cfg.dir = val("--dir=");
  }
  std::string base = cfg.dir;
  if (base.empty()) {
    char tmpl[] = "/tmp/raft_bench_XXXXXX";
    base = mkdtemp(tmpl);
  }
  const int total = cfg.writers * cfg.puts;
  auto families = std::make_shared<YdoStringList>(YdoStringList{S("yfsx_namespace")});

  YdoxRocksBackend single;
  auto so = std::make_shared<YdoxRocksBackendOptions>();
  // Each backend gets its own directory under the base, so their files can't collide.
  so->parentDir = S(base + "/single");
  std::filesystem::create_directories(*so->parentDir);
  so->columnFamilies = families;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  single.init(ctx, so);
  if (!ctx->isOk()) {
    fprintf(stderr, "single-node init failed\n");
    return 1;
  }
  Result one = run(cfg, single, "s");
  single.stop(ctx);

  std::vector<int> ports = {freePort(), freePort(), freePort()};
  std::string conf;
  for (int p : ports) conf += (conf.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p) + ":0";
  std::vector<std::shared_ptr<YdoxRaftBackend>> members;
  for (int i = 0; i < 3; ++i) {
    auto o = std::make_shared<YdoxRaftBackendOptions>();
    o->metaDir = S(base + "/raft" + std::to_string(i));
    o->columnFamilies = families;
    o->initialConf = S(conf);
    // Tells the member which entry of the shared list is its own.
    o->ownRaftPort = ports[i];
    o->electionTimeoutMs = 1000;
    o->processThreads = cfg.workers;
    auto b = std::make_shared<YdoxRaftBackend>();
    auto c = std::make_shared<YdoMetaBackendHandleCtx>();
    b->init(c, o);
    if (!c->isOk()) {
      fprintf(stderr, "raft member %d init failed\n", i);
      return 1;
    }
    members.push_back(b);
  }
  std::shared_ptr<YdoxRaftBackend> leader;
  // Polls about every 10 ms and gives up after 2000 passes, roughly 20 seconds. A new group has no
  // leader until an election has finished.
  for (int t = 0; t < 2000 && !leader; ++t) {
    for (auto& m : members) {
      if (m->isLeader()) leader = m;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!leader) {
    fprintf(stderr, "no leader elected\n");
    return 1;
  }
  // The leader is picked once and used for the whole run.
  Result three = run(cfg, *leader, "r");
  for (auto& m : members) m->stop(ctx);
  if (cfg.dir.empty()) std::filesystem::remove_all(base);

  printf("%-28s %12s %12s %9s\n", "backend", "writes/s", "p99 us", "failures");
  printf("%-28s %12.0f %12.0f %9d\n", "single-node", one.rate(total), one.p99us, one.failures);
  printf("%-28s %12.0f %12.0f %9d\n", "raft, 3 peers on loopback", three.rate(total), three.p99us, three.failures);
  double ratio = three.rate(total) / one.rate(total);
  printf("ratio replicated/single: %.2f (%d writers, %d puts each, %zu-byte values, %d workers)\n", ratio,
         cfg.writers, cfg.puts, cfg.valueBytes, cfg.workers);
  // Returns 0 when replicated puts reach at least 0.3 of the single-node rate without a failure,
  // and 2 otherwise: 7000 against 20000 writes per second is 0.35 and passes. Failed single-node
  // puts are printed but don't change the status; setup errors return 1.
  return ratio >= 0.3 && three.failures == 0 ? 0 : 2;
}
