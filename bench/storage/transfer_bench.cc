// Transfer service throughput over loopback, next to the RPC layer's own
// 8 MiB attachment echo on the same server in the same run:
//   1. transmit: every connection writes whole 8 MiB blocklets (one piece
//      each) under its own call id, then closes its session;
//   2. download: every connection reads whole cached 8 MiB blocklets under
//      its own call id (one reading session per connection).
// Each figure counts 8 MiB per call, as the echo does. Every transmit round
// runs between its own baselines, in turn: the echo (8 MiB up and 8 MiB
// back), a one-way upload (8 MiB up, empty reply, as a transmit), and plain
// pwrite of the same bytes into new files of the same directory (16
// writers, 32 KiB writes as the cache store's writer makes): writes into the
// page cache bound transmits on most machines.
// The transmit ratio reported is the median of the per-round ratios.
//
//   transfer_bench [--seconds=3] [--connections=16] [--blocklets=8] [--rounds=3] [--dir=D]
//                  [--transmit_only]

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <spdlog/spdlog.h>

#include "bench.pb.h"
#include "common/options.h"
#include "rpc/channel.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/flags.h"
#include "rpc/server.h"
#include "storage/blocklet_service.h"
#include "storage/sts_call_base.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_transfer_service.h"
#include "storage/transmit_framing.h"
#include "wire/transfer_file.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_transmit_proto.h"

// Only the echo, upload and download runs are bounded by this time. A transmit or pwrite round
// moves a fixed amount instead, connections * blocklets * 8 MiB, which is 16 * 8 * 8 MiB = 1 GiB
// with the defaults, and takes as long as it takes.
DEFINE_int32(seconds, 3, "duration of each timed measurement");
// Keep this at 100 or below: blocklet ids and transmit call ids give each round a block of 100
// numbers, one per connection.
DEFINE_int32(connections, 16, "connections (channels) per measurement");
DEFINE_int32(blocklets, 8, "8 MiB blocklets each connection transmits per round");
// The full comparison needs at least one round, because median, minOf and maxOf read from the
// per-round vectors and the download picks its blocklets modulo a count that this value
// multiplies.
DEFINE_int32(rounds, 3, "transmit rounds, each between its own baselines (medians reported)");
DEFINE_string(dir, "", "directory for the data dirs (default: TMPDIR or /tmp)");
DEFINE_bool(transmit_only, false,
            "only the transmit rounds, no baselines or downloads (to profile them)");

namespace {

using Clock = std::chrono::steady_clock;
using yelvofsxrpc::TransferMethod;

constexpr size_t kBlocklet = 8388608;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the whole process (clients, server, page cache writes).
double processCpuSeconds() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  // User and system time are added because copies into the page cache are charged to the system
  // part.
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// GB/s, and the process's CPU seconds per GB moved: the cost, which a busy
// machine shifts less than the rate.
struct Rate {
  double gbps = 0;
  double cpuPerGB = 0;
};

Rate rateOf(double bytes, double secs, double cpu) {
  // Bytes are binary but GB is 1e9: 128 blocklets are 1073741824 bytes, so 0.5 s and 2 CPU seconds
  // give 2.15 GB/s and 1.86 CPU seconds per GB. With no bytes moved the rate is 0 and the CPU
  // figure is not finite.
  return Rate{bytes / secs / 1e9, cpu / (bytes / 1e9)};
}

constexpr const char* kUploadOnly = "upload";

// Echoes the attachment, or drops it when the request's payload says
// kUploadOnly (the one-way baseline).
class EchoImpl : public yrpc::bench::BenchService {
 public:
  void Echo(google::protobuf::RpcController* c, const yrpc::bench::BenchRequest* request,
            yrpc::bench::BenchResponse*, google::protobuf::Closure* done) override {
    // Neither path below completes the call itself; the guard does so when it leaves scope, on the
    // early return as well.
    yrpc::ClosureGuard guard(done);
    auto* cntl = static_cast<yrpc::Controller*>(c);
    if (request->payload() == kUploadOnly) {
      // The response attachment is left untouched and so empty, which is what echo() checks for in
      // upload mode.
      cntl->request_attachment().clear();
      return;
    }
    // Swapping hands the received buffers to the reply, so the server adds no 8 MiB copy of its
    // own to the baseline.
    cntl->response_attachment().swap(cntl->request_attachment());
  }
};

// Runs |body(connection index, channel)| on every connection for the
// duration; |body| returns false on a failure. Counts 8 MiB per successful
// call.
template <class Body>
Rate timedRate(const std::string& addr, Body body) {
  std::atomic<uint64_t> calls{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  const double cpu0 = processCpuSeconds();
  for (int i = 0; i < FLAGS_connections; ++i) {
    // The index is captured by value since the loop changes it; the rest is captured by reference,
    // which holds because every thread is joined before this function returns.
    clients.emplace_back([&, i] {
      yrpc::Channel ch;
      yrpc::ChannelOptions opt;
      opt.timeout_ms = 30000;
      if (ch.Init(addr.c_str(), &opt) != 0) {
        failed.fetch_add(1);
        return;
      }
      // The flag is looked at only between calls, so a call under way when the time runs out is
      // still finished and counted. n starts at 0 on each connection and counts its calls.
      for (uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        if (!body(i, n, ch)) {
          failed.fetch_add(1);
          // A failing connection drops out after its first error while the others run on, so the
          // rate then comes from fewer connections.
          break;
        }
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(FLAGS_seconds));
  stop = true;
  for (auto& t : clients) t.join();
  // Taken after the joins and not after the sleep, so the calls that ended late are divided by the
  // time they really used.
  const double secs = secondsSince(start);
  const double cpu = processCpuSeconds() - cpu0;
  if (failed.load() > 0) std::printf("  (%d connections failed)\n", failed.load());
  return rateOf(static_cast<double>(calls.load()) * kBlocklet, secs, cpu);
}

// Takes a copy, so the caller's round order survives the sort. For an even count it picks the
// upper of the two middle values: with 4 rounds, index 2, the third smallest. The vector must not
// be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double minOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The echo; with |uploadOnly| the reply is empty.
bool echo(yrpc::Channel& ch, std::vector<char>& data, bool uploadOnly) {
  yrpc::bench::BenchService_Stub stub(&ch);
  yrpc::Controller cntl;
  cntl.request_attachment().append_user_data(data.data(), data.size(), nullptr);
  yrpc::bench::BenchRequest req;
  if (uploadOnly) req.set_payload(kUploadOnly);
  yrpc::bench::BenchResponse resp;
  // The null closure makes the call synchronous, so the status and the reply size can be read
  // right after it.
  stub.Echo(&cntl, &req, &resp, nullptr);
  // The size must match too: 0 bytes for an upload, 8388608 for an echo, so a cut-off reply counts
  // as a failure.
  return !cntl.Failed() && cntl.response_attachment().size() == (uploadOnly ? 0 : data.size());
}

// Common path of the transmit, close and download calls. The attachment is swapped into the
// request, so the caller's buffer comes back empty and has to be built anew for each call.
// |expect| matters only when |exact| is set.
bool transfer(yrpc::Channel& ch, TransferMethod method, uint64_t callId, yrpc::IOBuf& attachment,
              size_t expect, bool exact) {
  yelvofsxrpc::TransferService_Stub stub(&ch);
  yrpc::Controller cntl;
  cntl.request_attachment().swap(attachment);
  yelvofsxrpc::TransferRequest req;
  req.set_method(method);
  req.set_callid(callId);
  yelvofsxrpc::TransferReply resp;
  stub.n4nTransferCall(&cntl, &req, &resp, nullptr);
  if (cntl.Failed()) {
    std::fprintf(stderr, "transfer method %d failed: %d %s\n", method, cntl.ErrorCode(),
                 cntl.ErrorText().c_str());
    return false;
  }
  // Transmits and closes accept a reply of any size; a download must return exactly the bytes it
  // asked for.
  return !exact || cntl.response_attachment().size() == expect;
}

// Round 2, connection 5, blocklet 3 gives "1205-3". Connection 100 of round 0 would share the
// prefix 1100 with connection 0 of round 1. compareAll rebuilds the same ids to read the blocklets
// back, so both uses must keep to one scheme.
std::string blockletId(int round, int conn, int i) {
  return std::to_string(1000 + round * 100 + conn) + "-" + std::to_string(i);
}

bool transmitBlocklet(yrpc::Channel& ch, uint64_t callId, const std::string& id,
                      std::vector<char>& data) {
  YfsxStsTransmitBlockletRequestProto record;
  record.setRequestHeaderData(make_request_header_data());
  record.setBlockletId(std::make_shared<std::string>(id));
  record.setOffset(0);
  record.setLength(static_cast<int32_t>(data.size()));
  record.setLocalReplicaPolicy(1);
  // Offset 0, the full length and this flag together make a single piece the whole blocklet, so no
  // further piece follows for this id.
  record.setEndOfBlocklet(true);
  yrpc::IOBuf payload;
  payload.append_user_data(data.data(), data.size(), nullptr);
  yrpc::IOBuf attachment;
  // A framing error is reported as a failed transmit without any call being sent.
  if (YfsxBrpcUtil::generateTransmitBuf(record, payload, &attachment) != 0) return false;
  return transfer(ch, TransferMethod::transmitRequestId, callId, attachment, 0, false);
}

// Must use the call id of the transmits it ends, and come after the last of them.
bool closeTransmit(yrpc::Channel& ch, uint64_t callId) {
  YfsxStsCloseTransmitRequestProto record;
  record.setRequestHeaderData(make_request_header_data());
  yrpc::IOBuf attachment;
  attachment.append(*record.encode());
  return transfer(ch, TransferMethod::closeTransmitRequestId, callId, attachment, 0, false);
}

// One round of transmits: GB/s of the blocklets written (close included).
// Connections are made and data filled before the clock starts, as for the
// echo.
Rate transmitRound(const std::string& addr, int round) {
  // These counters form a starting gate: each thread sets up, reports in |ready| and spins until
  // |go|, so the clock sees only transmits and closes.
  std::atomic<int> failed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < FLAGS_connections; ++c) {
    clients.emplace_back([&, c] {
      yrpc::Channel ch;
      yrpc::ChannelOptions opt;
      opt.timeout_ms = 30000;
      std::vector<char> data(kBlocklet, static_cast<char>('a' + c));
      // With the defaults the ids run from 500 to 715, clear of the download ids, which begin at
      // 900.
      const uint64_t callId = 500 + static_cast<uint64_t>(round * 100 + c);
      // A failed Init is only remembered here. Returning early would leave |ready| short of the
      // connection count, and the main thread would spin forever.
      bool ok = ch.Init(addr.c_str(), &opt) == 0;
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; ok && i < FLAGS_blocklets; ++i) ok = transmitBlocklet(ch, callId, blockletId(round, c, i), data);
      // The session is closed only if every transmit went through; otherwise the connection goes
      // straight to the failure count.
      ok = ok && closeTransmit(ch, callId);
      if (!ok) failed.fetch_add(1);
    });
  }
  while (ready.load() < FLAGS_connections) std::this_thread::yield();
  // Clock and CPU time are both read before the gate opens, so no transmit can start ahead of
  // them.
  const auto start = Clock::now();
  const double cpu0 = processCpuSeconds();
  go = true;
  for (auto& t : clients) t.join();
  const double secs = secondsSince(start);
  const double cpu = processCpuSeconds() - cpu0;
  if (failed.load() > 0) std::printf("  (%d connections failed)\n", failed.load());
  return rateOf(static_cast<double>(FLAGS_connections) * FLAGS_blocklets * kBlocklet, secs, cpu);
}

// Write size of the cache store's blocklet writer.
constexpr size_t kWriteBytes = 32 * 1024;

// The same bytes as one transmit round, written with pwrite in the cache
// store writer's write size: GB/s.
Rate pwriteRound(const std::string& dir) {
  std::vector<std::thread> writers;
  const auto start = Clock::now();
  const double cpu0 = processCpuSeconds();
  for (int c = 0; c < FLAGS_connections; ++c) {
    writers.emplace_back([&, c] {
      std::vector<char> data(kBlocklet, static_cast<char>('a' + c));
      // Each writer has one file of its own and lays its blocklets end to end in it, 64 MiB with
      // the default of 8.
      const std::string path = dir + "/plain-" + std::to_string(c);
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) return;
      bool ok = true;
      for (int i = 0; ok && i < FLAGS_blocklets; ++i) {
        // 8388608 / 32768 is exactly 256 writes per blocklet. A write size that does not divide
        // the blocklet would make the last write read past the end of |data|.
        for (size_t at = 0; ok && at < kBlocklet; at += kWriteBytes) {
          // Both factors are widened to off_t before the product. Blocklet 2 at 32768 lands at
          // 16777216 + 32768 = 16809984.
          const off_t pos =
              static_cast<off_t>(i) * static_cast<off_t>(kBlocklet) + static_cast<off_t>(at);
          ok =
              ::pwrite(fd, data.data() + at, kWriteBytes, pos) == static_cast<ssize_t>(kWriteBytes);
        }
      }
      ::close(fd);
    });
  }
  for (auto& t : writers) t.join();
  const double secs = secondsSince(start);
  const double cpu = processCpuSeconds() - cpu0;
  // Removing the files after both readings keeps the cost of freeing them out of the figures, and
  // lets the next round create new files again.
  for (int c = 0; c < FLAGS_connections; ++c) ::unlink((dir + "/plain-" + std::to_string(c)).c_str());
  return rateOf(static_cast<double>(FLAGS_connections) * FLAGS_blocklets * kBlocklet, secs, cpu);
}

// Asks for the blocklet from offset 0 to its end, which is why the caller can insist on a reply of
// exactly kBlocklet bytes.
std::string downloadRecord(const std::string& id) {
  YfsxStsDownloadBlockletRequestProto record;
  record.setRequestHeaderData(make_request_header_data());
  record.setBlockletId(std::make_shared<std::string>(id));
  record.setOffset(0);
  record.setLength(static_cast<int64_t>(kBlocklet));
  return *record.encode();
}

// Transmit rounds alone, for a profiler.
int transmitOnly(const std::string& addr) {
  for (int r = 0; r < FLAGS_rounds; ++r) {
    // The round number goes into the blocklet and call ids, so each round writes blocklets of its
    // own.
    const Rate t = transmitRound(addr, r);
    std::printf("  round %d: transmit %.2f GB/s, CPU s/GB %.2f\n", r, t.gbps, t.cpuPerGB);
    if (t.gbps <= 0) return 1;
  }
  return 0;
}

// Transmit rounds between their baselines, then downloads next to the echo.
int compareAll(const std::string& addr, const std::string& dir) {
  auto runEcho = [&addr](bool uploadOnly) {
    return timedRate(addr, [uploadOnly](int, uint64_t, yrpc::Channel& ch) {
      // One buffer per client thread, filled on that thread's first call and reused by later ones,
      // so the fill is not repeated per echo. timedRate starts new threads for every run, so each
      // run fills its buffers again.
      thread_local std::vector<char> data(kBlocklet, 'e');
      return echo(ch, data, uploadOnly);
    });
  };

  std::vector<double> echoRounds, uploadRounds, writtenRounds, plainRounds, ratios;
  std::vector<double> echoCpu, uploadCpu, writtenCpu, plainCpu;
  for (int r = 0; r < FLAGS_rounds; ++r) {
    const Rate e = runEcho(false);
    const Rate u = runEcho(true);
    const Rate t = transmitRound(addr, r);
    // d1 is also one of the service's data directories, so the plain writes go to the same place
    // in the file system as transmitted blocklets can.
    const Rate p = pwriteRound(dir + "/d1");
    echoRounds.push_back(e.gbps);
    uploadRounds.push_back(u.gbps);
    writtenRounds.push_back(t.gbps);
    plainRounds.push_back(p.gbps);
    echoCpu.push_back(e.cpuPerGB);
    uploadCpu.push_back(u.cpuPerGB);
    writtenCpu.push_back(t.cpuPerGB);
    plainCpu.push_back(p.cpuPerGB);
    // Kept per round because the median of ratios can differ from the ratio of medians: transmits
    // of 2, 1.8 and 1.5 against echoes of 4, 2 and 3 give ratios 0.5, 0.9 and 0.5, median 0.5,
    // while the medians give 1.8 / 3 = 0.6.
    ratios.push_back(t.gbps / e.gbps);
    std::printf(
        "  round %d: echo %.2f, upload %.2f, transmit %.2f, pwrite %.2f GB/s; ratio %.2f; "
        "CPU s/GB %.2f, %.2f, %.2f, %.2f\n",
        r, e.gbps, u.gbps, t.gbps, p.gbps, ratios.back(), e.cpuPerGB, u.cpuPerGB, t.cpuPerGB,
        p.cpuPerGB);
  }
  const double written = median(writtenRounds);
  const double plain = median(plainRounds);
  const double upload = median(uploadRounds);
  double echoGBps = median(echoRounds);
  std::printf(
      "8 MiB transmit: %.2f GB/s (%.2f-%.2f), echo %.2f GB/s (%.2f-%.2f), ratio %.2f (%.2f-%.2f, "
      "target >= 0.6); one-way upload %.2f GB/s, transmit/upload %.2f; plain pwrite %.2f GB/s, "
      "transmit/pwrite %.2f\n",
      written, minOf(writtenRounds), maxOf(writtenRounds), echoGBps, minOf(echoRounds),
      maxOf(echoRounds), median(ratios), minOf(ratios), maxOf(ratios), upload, written / upload,
      plain, written / plain);
  std::printf(
      "CPU seconds per GB (process, medians): echo %.2f, upload %.2f, transmit %.2f, pwrite %.2f\n",
      median(echoCpu), median(uploadCpu), median(writtenCpu), median(plainCpu));

  // The number of blocklets the rounds above wrote, 3 * 16 * 8 = 384 with the defaults. The
  // downloads read only these, so they must come after the transmit rounds.
  const int cached = FLAGS_rounds * FLAGS_connections * FLAGS_blocklets;
  const double read =
      timedRate(addr, [&](int c, uint64_t n, yrpc::Channel& ch) {
        // Connections start 7 blocklets apart and step by one, wrapping at the end, so they do not
        // all ask for the same blocklet at once.
        const int k =
            static_cast<int>((static_cast<uint64_t>(c) * 7 + n) % static_cast<uint64_t>(cached));
        const int per = FLAGS_connections * FLAGS_blocklets;
        // Undoes the numbering of the transmit rounds. With the defaults k = 200 is round 1 with
        // 72 left over, so connection 72 / 8 = 9 and blocklet 200 % 8 = 0, which is id "1109-0".
        const std::string id =
            blockletId(k / per, (k % per) / FLAGS_blocklets, k % FLAGS_blocklets);
        yrpc::IOBuf attachment;
        attachment.append(downloadRecord(id));
        return transfer(ch, TransferMethod::downloadRequestId, 900 + static_cast<uint64_t>(c),
                        attachment, kBlocklet, true);
      }).gbps;
  // The echo is measured again right after the downloads, and this figure replaces the median of
  // the transmit rounds for the download ratio.
  echoGBps = runEcho(false).gbps;
  std::printf("8 MiB download: %.2f GB/s, echo %.2f GB/s, ratio %.2f (target >= 0.8)\n", read,
              echoGBps, read / echoGBps);
  // The targets are only printed. The exit status depends on both rates being above zero, not on
  // the ratios.
  return read > 0 && written > 0 ? 0 : 1;
}

// Has to run before the options are loaded. The stream is closed on return, so the file is
// complete by then.
void writeConfig(const std::string& dir) {
  std::ofstream f(dir + "/yelvofsx.cfg");
  f << "[yelvofsx-common]\nlogger.dir = " << dir << "/log\n"
    << "[yelvofsx-storage]\nstorage.namespace.rpc.address = 127.0.0.1:1\n"
    << "storage.address = 127.0.0.1\n"
    << "storage.data-dirs = " << dir << "/d1," << dir << "/d2\n"
    << "storage.data-dirs.capacities = 64g,64g\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because everything below reads the flags; the last argument takes the parsed flags
  // out of argv.
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  spdlog::set_level(spdlog::level::warn);
  // The limit must hold an 8 MiB attachment plus its record, and is raised before the server or a
  // channel exists.
  FLAGS_max_body_size = 256u << 20;
  FLAGS_socket_max_unwritten_bytes = 256 << 20;
  std::string base = FLAGS_dir;
  if (base.empty()) base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = base + "/transfer-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so the real path can be copied only after it
  // succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  writeConfig(dir);
  ::setenv("YELVOFSX_CONF_NAME", "yelvofsx.cfg", 1);
  ::setenv("YELVOFSX_CONF_DIR", dir.c_str(), 1);

  // The service's options get an argument list with just a program name, so their parser never
  // sees the flags of this benchmark.
  const char* args[] = {YfsxStsOptions::kProgramName};
  auto arguments = std::make_shared<YcomArguments>(1, args);
  auto options = std::make_shared<YfsxStsOptions>(arguments);
  if (!options->parse() || !options->loadConfig() || !options->validate()) {
    std::fprintf(stderr, "bad options\n");
    return 1;
  }
  auto root = std::make_shared<YfsxStsMain>(arguments);
  root->setYfsxStsOptions(options);
  auto blocklets = std::make_shared<YfsxStsBlockletService>(root, options, nullptr);
  // Answers partition id requests inside the process, with the same range, 21 to 51, every time.
  // It is set before init() and start() so that it is in place for both.
  blocklets->setPartitionIdRequester([](int32_t) {
    auto reply = std::make_shared<YfsxNssPartitionIdReplyProto>();
    reply->setFirstId(21);
    reply->setLastId(51);
    return reply;
  });
  if (blocklets->init() != 0) return 1;
  blocklets->start();
  root->setBlockletService(blocklets);

  int status = 0;
  {
    // The block ends the server's life, and that of the two services it owns, before the blocklet
    // service under them is stopped.
    yrpc::Server server;
    server.AddService(new YfsxStsTransferServiceImpl(root), yrpc::SERVER_OWNS_SERVICE);
    server.AddService(new EchoImpl(), yrpc::SERVER_OWNS_SERVICE);
    yrpc::ServerOptions serverOptions;
    if (server.Start("127.0.0.1:0", &serverOptions) != 0) return 1;
    // Port 0 lets the system pick a free port, so the address for the clients has to be read back
    // from the running server.
    const std::string addr = server.listen_address().ToString();
    std::printf("cores: %u, connections %d\n", std::thread::hardware_concurrency(), FLAGS_connections);

    status = FLAGS_transmit_only ? transmitOnly(addr) : compareAll(addr, dir);
    server.Stop(0);
    // Stop only begins the shutdown; Join waits for it to finish, so the teardown below does not
    // run beside a handler.
    server.Join();
  }
  blocklets->stop();
  root->setBlockletService(nullptr);
  std::error_code ec;
  // With the error code overload a failed cleanup neither throws nor changes the exit status.
  std::filesystem::remove_all(dir, ec);
  return status;
}
