// The data path with both real programs of this build on loopback, each
// figure next to its baseline in the same run:
//   1. a cache job loading --load_mib of files of --file_mib each from the
//      local under-storage
//      (3012 until the directory is WARM), MB/s, vs `cp -r` of the same
//      files to the same disk; the whole job on a fresh pair of programs
//      with the default settings, then with the storage heartbeat period at
//      1 s ("storage.heartbeat.interval.millisecond"), --job_rounds times,
//      each sent once the namespace's timer ticks (5 s after its start), at
//      a random point of the heartbeat period, each with where its time went: from 3012 to the task
//      scan (namespace log), to the first cache command received, the copy (first "Receive cache "
//      to last "Successfully cache blocklet " in the storage log), and from there until the client
//      sees WARM, and the CPU time the storage service spent on the job;
//   2. cached reads through the whole path (3011, then an 8 MiB download of
//      the blocklet it names, method 7), --readers clients, GB/s, vs the RPC
//      layer's own 8 MiB attachment echo with as many clients; and cached
//      slicelet reads (method 8) of 1 MiB of the loaded files, vs a 1 MiB
//      echo;
//   3. namespace calls, calls/s, each vs a no-op call on the same endpoint
//      with as many clients (a method the namespace does not serve:
//      admitted, refused by the dispatcher with its two log lines, no
//      record, executor or metadata work behind it): status (3009) with
//      --status_clients clients and with one, a listing (3010) of a folder
//      of 100 files and block locations (3011) of the cached files with
//      --status_clients clients.
// Beside 2 and 3: the CPU time (user + system) the programs spent per unit
// (per GB read, per call), which a busy machine disturbs less than the
// rates. With --only_job the run ends after 1. With --counted=storage (or
// namespace) that program runs under callgrind, and the figures print its
// instructions per unit instead, which the machine's load does not change
// (the rates then mean nothing).
// Both programs run with the default logging (INFO, asynchronous writer)
// and the default task scan interval.
// Usage: data_path_bench [--load_mib=1024] [--file_mib=32] [--seconds=5] [--job_rounds=1]
//                        [--only_job] [--counted=storage|namespace] [--programs=DIR]
// --programs runs another build's programs (its bin folder) with this
// benchmark, so that two builds are measured by the same code.

#include <gflags/gflags.h>

#include <algorithm>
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
#include "e2e/cache_job_bench.h"
#include "e2e/e2e_cluster.h"
#include "rpc/closure_guard.h"
#include "rpc/server.h"
#include "storage/details/sts_transfer_server_call.h"
#include "wire/yfsx_lock_mount_proto.h"

DEFINE_int32(load_mib, 1024, "bytes the cache job loads, MiB (files of --file_mib)");
DEFINE_int32(file_mib, 32, "size of each file the cache job loads, MiB (a multiple of 8)");
DEFINE_bool(only_job, false, "end after the cache jobs");
DEFINE_string(counted, "", "the program run under callgrind: storage, namespace or none");
DEFINE_string(count_dumps, "", "where to keep the callgrind dumps of --counted (for callgrind_annotate)");
DEFINE_string(programs, "",
              "the folder of the programs to run (another build's bin); empty: this build's");
DEFINE_int32(seconds, 5, "duration of each read and call measurement");
DEFINE_int32(readers, 16, "clients of the cached-read and echo measurements");
DEFINE_int32(status_clients, 64, "clients of the namespace call and no-op measurements");
DEFINE_int32(job_rounds, 1, "cache jobs with each heartbeat setting, alternating");

namespace {

using namespace e2e;         // NOLINT
using namespace e2e::bench;  // NOLINT

// Runs `op(client index)` on `clients` threads for `ms` (--seconds unless
// given); the sum of what the calls return per second (bytes or calls), -1
// if any failed; the sum itself in `*sum` when given.
template <typename Op>
double rate(int clients, Op op, int64_t ms = 0, int64_t* sum = nullptr) {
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
  if (sum != nullptr) *sum = total.load();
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

// Attachment echoes of `bytes` per second through the RPC layer, in bytes
// received.
double echoRate(int clients, int64_t bytes) {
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
  const std::string payload(static_cast<size_t>(bytes), 'e');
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

int run() {
  ScopedTempDir dir;
  const std::string ufs = dir.sub("ufs");
  const int64_t fileSize = std::max<int64_t>(1, FLAGS_file_mib / 8) * kBlocklet;
  const int files = static_cast<int>(std::max<int64_t>(1, FLAGS_load_mib * kMiB / fileSize));
  std::filesystem::create_directories(ufs + "/load");
  for (int i = 0; i < files; ++i) {
    writePatternFile(ufs + "/load/f" + std::to_string(i), "f" + std::to_string(i), fileSize);
  }
  const double loadMB = static_cast<double>(files) * static_cast<double>(fileSize) / 1e6;
  // The folder the listings read.
  constexpr size_t kListed = 100;
  std::filesystem::create_directories(ufs + "/list");
  for (size_t i = 0; i < kListed; ++i) {
    writePatternFile(ufs + "/list/f" + std::to_string(i), "l" + std::to_string(i), 4096);
  }

  // cp of the same files on the same disk.
  const auto cpBegin = Clock::now();
  const std::string cp = "cp -r " + ufs + "/load " + dir.sub("copy") + " && sync -f " + dir.sub("copy");
  if (std::system(cp.c_str()) != 0) return 1;
  const double cpRate = loadMB / secondsSince(cpBegin);
  std::filesystem::remove_all(dir.sub("copy"));

  const Counted counted = FLAGS_counted == "storage"     ? Counted::kStorage
                          : FLAGS_counted == "namespace" ? Counted::kNamespace
                                                         : Counted::kNone;
  const std::string root = "local://" + ufs + "/load";
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back(root + "/f" + std::to_string(i));

  // 1. The cache job, alternating the two heartbeat settings; the last
  // cluster stays for the reads and the status calls.
  std::unique_ptr<Cluster> cluster;
  const int rounds = std::max(1, FLAGS_job_rounds);
  const int settings[] = {0, 1000};
  std::vector<double> ratios[2];
  for (int round = 0; round < rounds; ++round) {
    for (int setting = 0; setting < 2; ++setting) {
      const int heartbeatMs = settings[setting];
      if (cluster) {
        const std::string cache = cluster->cacheDir;
        cluster.reset();
        std::filesystem::remove_all(cache + "a");
        std::filesystem::remove_all(cache + "b");
      }
      // Room for every blocklet in each cache directory.
      const std::string room =
          std::to_string(std::max<int64_t>(4, (files * fileSize >> 30) + 1)) + "g";
      // The storage service serves slicelets of the local roots only.
      cluster = startCluster(
          dir, ufs, round, heartbeatMs,
          [&](ServiceProcess& p) { p.setCommonKey("yelvofsx.local.roots", ufs); }, room, counted);
      if (cluster) cluster->keepDir = FLAGS_count_dumps;
      if (!cluster) return 1;
      const char* label = heartbeatMs == 0 ? "cache job load, default 5 s heartbeat"
                                           : "cache job load, heartbeat 1 s";
      const double ratio = cacheJob(*cluster, root, paths.size(), loadMB, cpRate, label, "cp -r, same disk", 0.7);
      if (ratio < 0) return 1;
      ratios[setting].push_back(ratio);
    }
  }
  for (int setting = 0; setting < 2; ++setting) {
    summary(settings[setting] == 0 ? "cache job ratio to cp, default 5 s heartbeat"
                                   : "cache job ratio to cp, heartbeat 1 s",
            ratios[setting], "jobs");
  }
  if (FLAGS_only_job) return 0;
  auto& ns = *cluster->ns;
  auto sts = cluster->sts.get();
  NsClient client({ns.port()});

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
  // The programs' CPU seconds so far.
  auto cpu = [&] { return std::pair{cpuSecondsOf(sts->pid()), cpuSecondsOf(ns.pid())}; };
  std::atomic<uint64_t> next{0};
  const auto readCpu = cpu();
  const bool countReads = cluster->counted == Counted::kStorage && cluster->zero();
  int64_t readBytes = 0;
  const double readRate = rate(
      FLAGS_readers,
      [&](int i) -> int64_t {
        const uint64_t n = next++;
        const size_t file = static_cast<size_t>(n / static_cast<uint64_t>(perFile)) % paths.size();
        const int64_t index = static_cast<int64_t>(n % static_cast<uint64_t>(perFile));
        auto groups = nsClients[static_cast<size_t>(i)]->blockLocations(
            paths[file], index * kBlocklet, kBlocklet);
        if (groups.empty()) return -1;
        Download got = stsClients[static_cast<size_t>(i)]->read(
            ids[file] + "-" + std::to_string(index), 0, kBlocklet);
        return got.code == 0 ? static_cast<int64_t>(got.bytes.size()) : -1;
      },
      0, &readBytes);
  const auto readCpuEnd = cpu();
  const int64_t readInstructions = countReads ? cluster->take() : -1;
  const double echo = echoRate(FLAGS_readers, kBlocklet);
  row("cached reads (3011 + 8 MiB download)", readRate / 1e9, "GB/s", "RPC 8 MiB echo", echo / 1e9, 0.75);
  const double readGB = static_cast<double>(std::max<int64_t>(readBytes, 1)) / 1e9;
  printf("  CPU per GB read: storage service %.1f ms, namespace %.1f ms\n",
         (readCpuEnd.first - readCpu.first) * 1e3 / readGB,
         (readCpuEnd.second - readCpu.second) * 1e3 / readGB);
  if (countReads) {
    printf("  storage service instructions per 8 MiB read: %.4g\n",
           static_cast<double>(readInstructions) / (static_cast<double>(readBytes) / kBlocklet));
  }

  // Cached slicelet reads: each file's first MiB, read once to fill the
  // slicelet store, then read on; the files under a mount point, which
  // the storage service learns from its next heartbeat.
  constexpr int64_t kSlicelet = kMiB;
  YfsxNssMountRequestProto mount;
  mount.setRequestHeaderData(make_request_header_data());
  mount.setMountPath(S("/m"));
  mount.setUnderPath(S("local://" + ufs));
  if (client.call(3033, mount.encode()).code != 0) return 1;
  std::vector<std::unique_ptr<yrpc::Channel>> sliceChannels;
  for (int i = 0; i < FLAGS_readers; ++i) {
    sliceChannels.push_back(std::make_unique<yrpc::Channel>());
    if (!connectLoopback(*sliceChannels.back(), sts->port())) return 1;
  }
  std::vector<std::string> slicelets;
  for (const auto& p : paths) {
    YfsxStsGetSliceletRequestProto r;
    r.setPath(S(p));
    r.setEtag(S("e1"));
    r.setOffset(0);
    r.setSize(kSlicelet);
    slicelets.push_back(*r.encode());
  }
  auto slicelet = [&](int i) -> int64_t {
    const uint64_t n = next++;
    const RpcOutcome got = transferCall(*sliceChannels[static_cast<size_t>(i)],
                                        yelvofsxrpc::TransferMethod::getSliceletRequestId, n + 1,
                                        slicelets[n % slicelets.size()], kCallMs);
    if (got.code == 0 && static_cast<int64_t>(got.attachment.size()) == kSlicelet) return kSlicelet;
    return -1;
  };
  if (!waitFor([&] { return slicelet(0) > 0; }, kCallMs, 100)) return 1;
  for (size_t i = 0; i < slicelets.size(); ++i) {
    if (slicelet(0) < 0) return 1;
  }
  // A second of reads first: the slicelet store's puts are asynchronous.
  if (rate(FLAGS_readers, slicelet, 1000) < 0) return 1;
  const auto sliceCpu = cpu();
  const bool countSlices = cluster->counted == Counted::kStorage && cluster->zero();
  int64_t sliceBytes = 0;
  const double sliceRate = rate(FLAGS_readers, slicelet, 0, &sliceBytes);
  const auto sliceCpuEnd = cpu();
  const int64_t sliceInstructions = countSlices ? cluster->take() : -1;
  const double sliceEcho = echoRate(FLAGS_readers, kSlicelet);
  row("cached slicelet reads (method 8, 1 MiB)", sliceRate / 1e9, "GB/s", "RPC 1 MiB echo",
      sliceEcho / 1e9, -1);
  const double slices = static_cast<double>(std::max<int64_t>(sliceBytes / kSlicelet, 1));
  printf("  storage service CPU per slicelet read: %.1f us\n",
         (sliceCpuEnd.first - sliceCpu.first) * 1e6 / slices);
  if (countSlices) {
    printf("  storage service instructions per slicelet read: %.4g\n",
           static_cast<double>(sliceInstructions) / slices);
  }

  // 3. Namespace calls, each next to a no-op with as many clients,
  // alternating in half-length rounds so that both see the same machine
  // load.
  const auto noop = S("");
  const int64_t half = int64_t{FLAGS_seconds} * 500;
  auto versusNoop = [&](const std::string& what, int clients, auto op, double target) {
    double noopRate = 0;
    double callRate = 0;
    // The namespace's CPU seconds and calls of each.
    double noopCpu = 0, callCpu = 0;
    int64_t noopCalls = 0, calls = 0;
    // And its instructions of each, when counted.
    const bool counting = cluster->counted == Counted::kNamespace;
    int64_t noopInstructions = 0, callInstructions = 0;
    for (int round = 0; round < 2; ++round) {
      int64_t count = 0;
      double before = cpuSecondsOf(ns.pid());
      if (counting && !cluster->zero()) return false;
      const double n = rate(
          clients,
          [&](int i) -> int64_t {
            nsClients[static_cast<size_t>(i)]->call(yelvofsxrpc::nssCachePinFileletRequestId, noop);
            return 1;
          },
          half, &count);
      noopCpu += cpuSecondsOf(ns.pid()) - before;
      if (counting) noopInstructions += cluster->take();
      noopCalls += count;
      before = cpuSecondsOf(ns.pid());
      if (counting && !cluster->zero()) return false;
      const double c = rate(clients, op, half, &count);
      if (c < 0) return false;
      callCpu += cpuSecondsOf(ns.pid()) - before;
      if (counting) callInstructions += cluster->take();
      calls += count;
      noopRate += n / 2;
      callRate += c / 2;
    }
    const std::string baseline = "no-op call, " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
    row(what.c_str(), callRate / 1e3, "k/s", baseline.c_str(), noopRate / 1e3, target);
    printf("  namespace CPU per call: %.1f us, no-op %.1f us\n",
           callCpu * 1e6 / static_cast<double>(std::max<int64_t>(calls, 1)),
           noopCpu * 1e6 / static_cast<double>(std::max<int64_t>(noopCalls, 1)));
    if (counting) {
      printf(
          "  namespace instructions per call: %.4g, no-op %.4g\n",
          static_cast<double>(callInstructions) / static_cast<double>(std::max<int64_t>(calls, 1)),
          static_cast<double>(noopInstructions) /
              static_cast<double>(std::max<int64_t>(noopCalls, 1)));
    }
    return true;
  };
  auto status = [&](int i) -> int64_t {
    return nsClients[static_cast<size_t>(i)]->status(paths[static_cast<size_t>(i) % paths.size()]) ? 1 : -1;
  };
  const std::string listed = "local://" + ufs + "/list";
  if (client.listStatuses(listed, false).size() != kListed) return 1;
  auto listing = [&](int i) -> int64_t {
    return nsClients[static_cast<size_t>(i)]->listStatuses(listed, false).size() == kListed ? 1 : -1;
  };
  auto locations = [&](int i) -> int64_t {
    const std::string& path = paths[static_cast<size_t>(i) % paths.size()];
    return nsClients[static_cast<size_t>(i)]->blockLocations(path, 0, kBlocklet).size() == 1 ? 1 : -1;
  };
  const int many = FLAGS_status_clients;
  const std::string manyClients = ", " + std::to_string(many) + " clients";
  if (!versusNoop("namespace status (3009)" + manyClients, many, status, 0.9) ||
      !versusNoop("namespace status (3009), 1 client", 1, status, 0.45) ||
      !versusNoop("listing (3010), 100 files" + manyClients, many, listing, -1) ||
      !versusNoop("block locations (3011)" + manyClients, many, locations, -1)) {
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  programDir() = FLAGS_programs;
  const int rc = run();
  if (rc != 0) fprintf(stderr, "data_path_bench: a step failed (see the programs' logs)\n");
  return rc;
}
