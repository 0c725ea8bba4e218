// The data path with both real programs of this build on loopback, each
// figure next to its baseline in the same run:
//   1. a cache job loading --load_mib of files from the local under-storage
//      (3012 until every file is WARM), MB/s, vs `cp -r` of the same files
//      to the same disk; the whole job (heartbeat round trips included) and
//      its copy phase alone (from the first cache command the storage
//      service receives to the last result it queues, from its log);
//   2. cached reads through the whole path (3011, then an 8 MiB download of
//      the blocklet it names, method 7), --readers clients, GB/s, vs the RPC
//      layer's own 8 MiB attachment echo with as many clients;
//   3. namespace status (3009), --status_clients clients, calls/s, vs a no-op
//      call on the same endpoint (a method the namespace does not serve:
//      admitted, refused by the dispatcher with its two log lines, no
//      record, executor or metadata work behind it).
// Both programs run with the default logging (INFO, asynchronous writer).
// Usage: data_path_bench [--load_mib=1024] [--seconds=5]

#include <gflags/gflags.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench.pb.h"
#include "e2e/e2e_cluster.h"
#include "rpc/closure_guard.h"
#include "rpc/server.h"

DEFINE_int32(load_mib, 1024, "bytes the cache job loads, MiB (files of 32 MiB)");
DEFINE_int32(seconds, 5, "duration of each read and call measurement");
DEFINE_int32(readers, 16, "clients of the cached-read and echo measurements");
DEFINE_int32(status_clients, 64, "clients of the status and no-op measurements");

namespace {

using Clock = std::chrono::steady_clock;
using namespace e2e;  // NOLINT

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds of the day of a log line ("I1218 06:41:18.123456 ..."), -1 when
// the line does not start with a time.
double lineTime(const std::string& log, size_t lineStart) {
  int h = 0, m = 0;
  double s = 0;
  if (lineStart + 21 > log.size()) return -1;
  if (sscanf(log.c_str() + lineStart + 6, "%2d:%2d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

// Seconds from the first log line holding `first` to the last one holding
// `last`, -1 when either is missing.
double logSpan(const std::string& log, const std::string& first, const std::string& last) {
  const size_t a = log.find(first);
  const size_t b = log.rfind(last);
  if (a == std::string::npos || b == std::string::npos) return -1;
  const size_t aLine = log.rfind('\n', a);
  const size_t bLine = log.rfind('\n', b);
  const double t0 = lineTime(log, aLine == std::string::npos ? 0 : aLine + 1);
  double t1 = lineTime(log, bLine == std::string::npos ? 0 : bLine + 1);
  if (t0 < 0 || t1 < 0) return -1;
  if (t1 < t0) t1 += 86400;  // past midnight
  return t1 - t0;
}

// Runs `op(client index)` on `clients` threads for `ms` (--seconds unless
// given); the sum of what the calls return per second (bytes or calls), -1
// if any failed.
template <typename Op>
double rate(int clients, Op op, int64_t ms = 0) {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<int64_t> total{0};
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int64_t mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const int64_t n = op(i);
        if (n < 0) {
          failed = true;
          break;
        }
        mine += n;
      }
      total += mine;
    });
  }
  std::this_thread::sleep_for(ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::seconds(FLAGS_seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = secondsSince(begin);
  return failed ? -1 : static_cast<double>(total.load()) / elapsed;
}

class EchoImpl : public yrpc::bench::BenchService {
 public:
  void Echo(google::protobuf::RpcController* c, const yrpc::bench::BenchRequest*, yrpc::bench::BenchResponse*,
            google::protobuf::Closure* done) override {
    yrpc::ClosureGuard guard(done);
    auto* cntl = static_cast<yrpc::Controller*>(c);
    cntl->response_attachment().swap(cntl->request_attachment());
  }
};

// 8 MiB attachment echoes per second through the RPC layer, in bytes
// received.
double echoRate(int clients) {
  yrpc::Server server;
  server.AddService(new EchoImpl(), yrpc::SERVER_OWNS_SERVICE);
  yrpc::ServerOptions options;
  if (server.Start("127.0.0.1:0", &options) != 0) return -1;
  const std::string address = server.listen_address().ToString();
  std::vector<std::unique_ptr<yrpc::Channel>> channels;
  for (int i = 0; i < clients; ++i) {
    channels.push_back(std::make_unique<yrpc::Channel>());
    if (channels.back()->Init(address.c_str(), nullptr) != 0) return -1;
  }
  const std::string payload(static_cast<size_t>(kBlocklet), 'e');
  const double r = rate(clients, [&](int i) -> int64_t {
    yrpc::bench::BenchService_Stub stub(channels[static_cast<size_t>(i)].get());
    yrpc::Controller cntl;
    cntl.set_timeout_ms(kCallMs);
    cntl.request_attachment().append(payload);
    yrpc::bench::BenchRequest request;
    yrpc::bench::BenchResponse response;
    stub.Echo(&cntl, &request, &response, nullptr);
    if (cntl.Failed()) return -1;
    return static_cast<int64_t>(cntl.response_attachment().size());
  });
  server.Stop(0);
  server.Join();
  return r;
}

void row(const char* what, double value, const char* unit, const char* baseline, double base, double target) {
  printf("%-44s %10.2f %-8s %-28s %10.2f %-8s ratio %.2f (target >= %.2f)\n", what, value, unit, baseline, base,
         unit, base > 0 ? value / base : 0.0, target);
  fflush(stdout);
}

int run() {
  ScopedTempDir dir;
  ScopedTempDir nsDir;
  ScopedTempDir stsDir;
  const std::string ufs = dir.sub("ufs");
  const int files = std::max(1, FLAGS_load_mib / 32);
  const int64_t fileSize = 32 * kMiB;
  std::filesystem::create_directories(ufs + "/load");
  for (int i = 0; i < files; ++i) {
    writePatternFile(ufs + "/load/f" + std::to_string(i), "f" + std::to_string(i), fileSize);
  }
  const double loadMB = static_cast<double>(files) * static_cast<double>(fileSize) / 1e6;

  // cp of the same files on the same disk.
  const auto cpBegin = Clock::now();
  const std::string cp = "cp -r " + ufs + "/load " + dir.sub("copy") + " && sync -f " + dir.sub("copy");
  if (std::system(cp.c_str()) != 0) return 1;
  const double cpRate = loadMB / secondsSince(cpBegin);
  std::filesystem::remove_all(dir.sub("copy"));

  // Both programs with the default logging: INFO lines through the
  // asynchronous writer (the test helpers make it synchronous).
  E2eNsProcess ns(nsDir, ufs);
  ns.setCommonKey("logger.sync", "false");
  if (!startAndWait(ns)) return 1;
  auto sts = std::make_unique<StsProcess>(stsDir, ns.address());
  // The cache directories live on the disk the files are on.
  sts->setKey("storage.data-dirs", dir.sub("cache1") + "," + dir.sub("cache2"));
  sts->setKey("storage.data-dirs.capacities", "4g,4g");
  sts->setCommonKey("logger.sync", "false");
  if (!startAndWait(*sts) || !sts->waitLog(" initialized with partition id ")) return 1;
  NsClient client({ns.port()});
  const std::string root = "local://" + ufs + "/load";
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back(root + "/f" + std::to_string(i));
  if (client.list(root, false).size() != paths.size()) return 1;

  // 1. The cache job.
  const auto loadBegin = Clock::now();
  if (client.cache(root).code != 0) return 1;
  if (!waitFor([&] { return client.cacheStatus(root) == YfsxCacheStatus_WARM; }, kJobMs, 20)) return 1;
  const double loadRate = loadMB / secondsSince(loadBegin);
  row("cache job load (3012 to WARM)", loadRate, "MB/s", "cp -r, same disk", cpRate, 0.7);
  // Lines of the asynchronous writer reach the file within a second.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double copySeconds = logSpan(sts->ownLog(), "Receive cache ", "Successfully cache blocklet ");
  if (copySeconds > 0) {
    row("  its copy phase (storage service log)", loadMB / copySeconds, "MB/s", "cp -r, same disk", cpRate, 0.7);
  }

  // 2. Cached reads.
  std::vector<std::string> ids;
  for (const auto& p : paths) {
    auto inode = client.status(p);
    if (!inode) return 1;
    ids.push_back(YdoStrUtil::toPrint(inode->getId()));
  }
  const int64_t perFile = fileSize / kBlocklet;
  std::vector<std::unique_ptr<NsClient>> nsClients;
  std::vector<std::unique_ptr<StsClient>> stsClients;
  for (int i = 0; i < std::max(FLAGS_readers, FLAGS_status_clients); ++i) {
    nsClients.push_back(std::make_unique<NsClient>(std::vector<int>{ns.port()}));
    stsClients.push_back(std::make_unique<StsClient>(sts->port()));
  }
  std::atomic<uint64_t> next{0};
  const double readRate = rate(FLAGS_readers, [&](int i) -> int64_t {
    const uint64_t n = next++;
    const size_t file = static_cast<size_t>(n / static_cast<uint64_t>(perFile)) % paths.size();
    const int64_t index = static_cast<int64_t>(n % static_cast<uint64_t>(perFile));
    auto groups = nsClients[static_cast<size_t>(i)]->blockLocations(paths[file], index * kBlocklet, kBlocklet);
    if (groups.empty()) return -1;
    Download got =
        stsClients[static_cast<size_t>(i)]->read(ids[file] + "-" + std::to_string(index), 0, kBlocklet);
    return got.code == 0 ? static_cast<int64_t>(got.bytes.size()) : -1;
  });
  const double echo = echoRate(FLAGS_readers);
  row("cached reads (3011 + 8 MiB download)", readRate / 1e9, "GB/s", "RPC 8 MiB echo", echo / 1e9, 0.75);

  // 3. Status next to a no-op, alternating in half-length rounds so that
  // both see the same machine load.
  const auto noop = S("");
  const int64_t half = int64_t{FLAGS_seconds} * 500;
  double noopRate = 0;
  double statusRate = 0;
  for (int round = 0; round < 2; ++round) {
    const double n = rate(
        FLAGS_status_clients,
        [&](int i) -> int64_t {
          nsClients[static_cast<size_t>(i)]->call(yelvofsxrpc::nssCachePinFileletRequestId, noop);
          return 1;
        },
        half);
    const double s = rate(
        FLAGS_status_clients,
        [&](int i) -> int64_t {
          return nsClients[static_cast<size_t>(i)]->status(paths[static_cast<size_t>(i) % paths.size()]) ? 1 : -1;
        },
        half);
    if (s < 0) return 1;
    noopRate += n / 2;
    statusRate += s / 2;
  }
  row("namespace status (3009)", statusRate / 1e3, "k/s", "no-op call, same endpoint", noopRate / 1e3, 0.5);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  const int rc = run();
  if (rc != 0) fprintf(stderr, "data_path_bench: a step failed (see the programs' logs)\n");
  return rc;
}
