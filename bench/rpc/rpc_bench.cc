// RPC throughput over loopback, each figure next to its reference:
//   1. 8 MiB attachment echo over 16 connections vs. a raw TCP echo of the
//      same bytes over 16 connections (thread per connection, blocking I/O),
//      then the same echo with CRC-32C checksums of request and reply
//      (payload and attachment), next to the echo without.
//   2. 64-byte calls, 256 in flight over 16 connections: calls/s, p50/p99.
//   3. One synchronous caller, 64-byte calls: latency back to back, and
//      after the caller was busy for 1 ms (every other thread on the call
//      path has gone idle by then, as between the reads of a client).
// Usage: rpc_bench [--seconds=3] [--connections=16] [--in_flight=256]
//                  [--sync_calls=2000] [--skip_checksum]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gflags/gflags.h>

#include "bench.pb.h"
#include "rpc/channel.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/flags.h"
#include "rpc/server.h"

// Runs an echo server inside the process and drives it over loopback in three ways: large
// attachments from one blocking thread per connection, single synchronous calls, and many small
// asynchronous calls that reissue themselves. A plain socket echo of the same size gives the
// reference for the first. The timed loads share one scheme: workers run until a stop flag is set
// after the chosen number of seconds, are waited for, and only then is the clock read. Work that
// finishes after the flag is therefore counted together with the time it took.
DEFINE_int32(seconds, 3, "duration of each measurement");
DEFINE_int32(connections, 16, "connections (channels) per measurement");
DEFINE_int32(in_flight, 256, "small calls in flight in total");
DEFINE_int32(big_mib, 8, "attachment size of the large echo, MiB (0: skip)");
DEFINE_bool(skip_raw, false, "skip the raw TCP reference");
DEFINE_bool(skip_checksum, false, "skip the large echo with checksums");
DEFINE_bool(skip_small, false, "skip the small calls");
DEFINE_int32(sync_calls, 2000, "synchronous calls per latency measure (0: skip)");

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class EchoImpl : public yrpc::bench::BenchService {
 public:
  // The guard holds done until the method returns, so payload and attachment have to be in place
  // by then. Swapping hands the request's attachment to the reply without walking through its
  // bytes, which keeps the handler's own cost small for large echoes.
  void Echo(google::protobuf::RpcController* c, const yrpc::bench::BenchRequest* req,
            yrpc::bench::BenchResponse* resp, google::protobuf::Closure* done) override {
    yrpc::ClosureGuard guard(done);
    auto* cntl = static_cast<yrpc::Controller*>(c);
    resp->set_payload(req->payload());
    cntl->response_attachment().swap(cntl->request_attachment());
  }
};

// ---- raw TCP reference ----

bool SendAll(int fd, const char* p, size_t n) {
  // send may accept only part of the buffer, so the loop advances until n reaches zero.
  // MSG_NOSIGNAL turns a closed peer into an error return, where a SIGPIPE would end the whole
  // process.
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool RecvAll(int fd, char* p, size_t n) {
  // A stream has no message boundaries: one 8 MiB message arrives in many pieces, and the loop
  // collects exactly n bytes. A return of 0 means that the peer closed, which is how the server
  // threads of the raw echo learn that they are done.
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Returns decimal gigabytes per second, counting each echoed message once although it crosses the
// loopback twice. For example, 1000 echoes of 8 MiB in 3 seconds are 8388608000 / 3 / 1e9, about
// 2.80 GB/s. RpcEchoGBps counts in the same way, so the two can be divided.
double RawEchoGBps(size_t msg, int conns, int seconds) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(lfd, 128);
  // The port in a was left at zero, so the kernel chose a free one. getsockname writes it back
  // into a, which the client threads then copy and connect to; it must run before they start.
  socklen_t len = sizeof(a);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<std::thread> servers;
  for (int i = 0; i < conns; ++i) {
    // Each server thread accepts one connection and serves it to the end, so there are as many
    // threads here as clients.
    servers.emplace_back([lfd, msg] {
      int fd = ::accept(lfd, nullptr, nullptr);
      std::vector<char> buf(msg);
      while (RecvAll(fd, buf.data(), msg) && SendAll(fd, buf.data(), msg)) {
      }
      ::close(fd);
    });
  }
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < conns; ++i) {
    clients.emplace_back([&, a] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
      std::vector<char> out(msg, 'r'), in(msg);
      while (!stop.load(std::memory_order_relaxed)) {
        if (!SendAll(fd, out.data(), msg) || !RecvAll(fd, in.data(), msg)) break;
        bytes.fetch_add(msg, std::memory_order_relaxed);
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  // Clients are joined first because their closing sockets end the server loops; joining the
  // servers before that would wait on threads still blocked in recv. The clock is read between the
  // two joins, so server shutdown is not timed.
  for (auto& t : clients) t.join();
  const double secs = Seconds(Clock::now() - start);
  for (auto& t : servers) t.join();
  ::close(lfd);
  return static_cast<double>(bytes.load()) / secs / 1e9;
}

// ---- RPC ----

double RpcEchoGBps(const std::string& addr, size_t msg, int conns, int seconds,
                   yrpc::ChecksumType checksum) {
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < conns; ++i) {
    // Every thread has its own channel and keeps one call outstanding, like the raw clients, so
    // both loads have the same shape.
    clients.emplace_back([&] {
      yrpc::Channel ch;
      yrpc::ChannelOptions opt;
      opt.timeout_ms = 30000;
      ch.Init(addr.c_str(), &opt);
      yrpc::bench::BenchService_Stub stub(&ch);
      // Declared outside the loop so that the buffer outlives each controller whose attachment
      // refers to it.
      std::vector<char> data(msg, 'p');
      while (!stop.load(std::memory_order_relaxed)) {
        yrpc::Controller cntl;
        cntl.set_request_checksum_type(checksum);
        // The caller's buffer goes out without a copy.
        cntl.request_attachment().append_user_data(data.data(), data.size(), nullptr);
        yrpc::bench::BenchRequest req;
        yrpc::bench::BenchResponse resp;
        stub.Echo(&cntl, &req, &resp, nullptr);
        // The size check catches a reply that succeeded but lost or gained attachment bytes; the
        // content is not compared. A thread stops at its first failure, so failed is at most the
        // number of connections, and the rate then covers fewer active threads.
        if (cntl.Failed() || cntl.response_attachment().size() != msg) {
          failed.fetch_add(1);
          break;
        }
        bytes.fetch_add(msg, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : clients) t.join();
  const double secs = Seconds(Clock::now() - start);
  if (failed.load() > 0) std::printf("  (%d failed calls)\n", failed.load());
  return static_cast<double>(bytes.load()) / secs / 1e9;
}

struct SmallResult {
  double calls_per_sec;
  double p50_us, p99_us;
  int failed;
};

// Keeps in_flight calls outstanding without a thread per call: each slot owns one call at a time
// and sends the next from the completion of the last. The calling thread only starts the slots,
// sleeps, sets the flag and waits for them to run out.
SmallResult RpcSmallCalls(const std::string& addr, int conns, int in_flight, int seconds) {
  std::vector<std::unique_ptr<yrpc::Channel>> channels;
  for (int i = 0; i < conns; ++i) {
    channels.push_back(std::make_unique<yrpc::Channel>());
    yrpc::ChannelOptions opt;
    opt.timeout_ms = 10000;
    channels.back()->Init(addr.c_str(), &opt);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> active{0};
  std::atomic<int> failed{0};
  std::mutex lat_mu;
  std::vector<int64_t> latencies;
  latencies.reserve(8 << 20);

  // A slot is its own completion closure, so a finished call needs no lookup or allocation to be
  // followed by another. Since it never has two calls outstanding, its controller, messages and
  // lat need no lock; only the counters and the stop flag are shared between slots.
  struct Slot : google::protobuf::Closure {
    yrpc::Controller cntl;
    yrpc::bench::BenchRequest req;
    yrpc::bench::BenchResponse resp;
    yrpc::bench::BenchService_Stub* stub = nullptr;
    Clock::time_point sent;
    std::vector<int64_t> lat;
    std::atomic<bool>* stop;
    std::atomic<int>* active;
    std::atomic<int>* failed;
    void Issue() {
      // The controller and response are reused, so the state of the previous call is cleared
      // first. The request stays as it was filled at setup. The time is taken after the clearing,
      // which keeps that work out of the latency.
      cntl.Reset();
      resp.Clear();
      sent = Clock::now();
      stub->Echo(&cntl, &req, &resp, this);
    }
    void Run() override {
      if (cntl.Failed()) failed->fetch_add(1);
      // Failed calls are recorded here as well, so they count in the rate and the percentiles; the
      // failure counter tells them apart. The cast drops fractions: 87.9 microseconds is stored as
      // 87.
      lat.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
      if (stop->load(std::memory_order_relaxed)) {
        // This must be the slot's last act. Once the count reaches zero the waiting thread reads
        // the latencies and then destroys the slots, so nothing may touch the slot after it.
        active->fetch_sub(1);
        return;
      }
      Issue();
    }
  };
  std::vector<std::unique_ptr<yrpc::bench::BenchService_Stub>> stubs;
  for (auto& ch : channels) stubs.push_back(std::make_unique<yrpc::bench::BenchService_Stub>(ch.get()));
  std::vector<std::unique_ptr<Slot>> slots;
  for (int i = 0; i < in_flight; ++i) {
    auto s = std::make_unique<Slot>();
    s->req.set_payload(std::string(64, 'x'));
    // Slots are dealt out round robin: 256 slots over 16 connections puts 16 on each.
    s->stub = stubs[i % conns].get();
    s->stop = &stop;
    s->active = &active;
    s->failed = &failed;
    // Space for 65536 samples is taken before the clock starts, so that growing the vector does
    // not delay the next call during the run.
    s->lat.reserve(1 << 16);
    slots.push_back(std::move(s));
  }
  // Warm up the connections.
  for (auto& ch : channels) {
    yrpc::bench::BenchService_Stub stub(ch.get());
    yrpc::Controller c;
    yrpc::bench::BenchRequest r;
    yrpc::bench::BenchResponse p;
    stub.Echo(&c, &r, &p, nullptr);
  }
  const auto start = Clock::now();
  // Counts slots that are still looping, not calls. It is set to the full number before any slot
  // starts, and each slot takes one off when it sees the stop flag.
  active = in_flight;
  for (auto& s : slots) s->Issue();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  while (active.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double secs = Seconds(Clock::now() - start);
  for (auto& s : slots) latencies.insert(latencies.end(), s->lat.begin(), s->lat.end());
  std::sort(latencies.begin(), latencies.end());
  // Zeroed so that the percentiles read 0 when there are no samples.
  SmallResult r{};
  r.calls_per_sec = static_cast<double>(latencies.size()) / secs;
  if (!latencies.empty()) {
    r.p50_us = static_cast<double>(latencies[latencies.size() / 2]);
    // Index into the sorted samples, rounded down: 2000 samples give index 1000 for p50 and 1980
    // for p99.
    r.p99_us = static_cast<double>(latencies[latencies.size() * 99 / 100]);
  }
  r.failed = failed.load();
  return r;
}

struct Latency {
  double p50_us, p99_us;
};

// One caller, one call at a time; before each call the caller spins for
// busy_us (0: back to back).
Latency SyncLatency(const std::string& addr, int calls, int busy_us) {
  yrpc::Channel ch;
  yrpc::ChannelOptions opt;
  opt.timeout_ms = 10000;
  ch.Init(addr.c_str(), &opt);
  yrpc::bench::BenchService_Stub stub(&ch);
  yrpc::bench::BenchRequest req;
  req.set_payload(std::string(64, 'x'));
  std::vector<int64_t> lat;
  lat.reserve(static_cast<size_t>(calls));
  // With 2000 calls the index runs from -200, and samples are kept only from 0 on, so 200 further
  // calls are made but not recorded.
  for (int i = -calls / 10; i < calls; ++i) {  // the first tenth warms up
    if (busy_us > 0) {
      const auto until = Clock::now() + std::chrono::microseconds(busy_us);
      while (Clock::now() < until) {
      }
    }
    yrpc::Controller cntl;
    yrpc::bench::BenchResponse resp;
    const auto t0 = Clock::now();
    stub.Echo(&cntl, &req, &resp, nullptr);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    // One failed call, warm-up included, gives up the whole measure, and main prints -1 for both
    // figures.
    if (cntl.Failed()) return {-1, -1};
    if (i >= 0) lat.push_back(us);
  }
  std::sort(lat.begin(), lat.end());
  return {static_cast<double>(lat[lat.size() / 2]), static_cast<double>(lat[lat.size() * 99 / 100])};
}

}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  // Both limits are raised to 256 MiB before the server and the channels exist, leaving ample room
  // for the default 8 MiB attachments.
  FLAGS_max_body_size = 256u << 20;
  FLAGS_socket_max_unwritten_bytes = 256 << 20;
  yrpc::Server server;
  server.AddService(new EchoImpl(), yrpc::SERVER_OWNS_SERVICE);
  yrpc::ServerOptions options;
  if (server.Start("127.0.0.1:0", &options) != 0) return 1;
  // The server was started on port 0, so the address to dial is known only after Start.
  const std::string addr = server.listen_address().ToString();
  // Widened before the shift, so that 2048 MiB or more does not overflow an int.
  const size_t big = static_cast<size_t>(FLAGS_big_mib) << 20;
  std::printf("cores: %u\n", std::thread::hardware_concurrency());

  if (big > 0) {
    // With skip_raw the divisor is 1, so the printed percentage is just 100 times the rpc figure.
    const double raw = FLAGS_skip_raw ? 1 : RawEchoGBps(big, FLAGS_connections, FLAGS_seconds);
    const double rpc =
        RpcEchoGBps(addr, big, FLAGS_connections, FLAGS_seconds, yrpc::CHECKSUM_TYPE_NONE);
    std::printf("%d MiB echo, %d connections: rpc %.2f GB/s, raw TCP %.2f GB/s, ratio %.0f%%\n",
                FLAGS_big_mib, FLAGS_connections, rpc, raw, 100.0 * rpc / raw);
    if (!FLAGS_skip_checksum) {
      const double checked =
          RpcEchoGBps(addr, big, FLAGS_connections, FLAGS_seconds, yrpc::CHECKSUM_TYPE_CRC32C);
      std::printf("%d MiB echo, %d connections, CRC-32C checksums: rpc %.2f GB/s, "
                  "without checksums %.2f GB/s, ratio %.0f%%\n",
                  FLAGS_big_mib, FLAGS_connections, checked, rpc, 100.0 * checked / rpc);
    }
  }

  if (FLAGS_sync_calls > 0) {
    const Latency b2b = SyncLatency(addr, FLAGS_sync_calls, 0);
    // The same call after 1000 microseconds of spinning; the gap to the first result shows what
    // waking idle threads adds.
    const Latency idle = SyncLatency(addr, FLAGS_sync_calls, 1000);
    std::printf("sync 64-byte call, 1 caller: back to back p50 %.0f us p99 %.0f us; "
                "after 1 ms busy p50 %.0f us p99 %.0f us\n",
                b2b.p50_us, b2b.p99_us, idle.p50_us, idle.p99_us);
  }

  if (FLAGS_skip_small) return 0;
  SmallResult s = RpcSmallCalls(addr, FLAGS_connections, FLAGS_in_flight, FLAGS_seconds);
  std::printf("64-byte calls, %d in flight over %d connections: %.0f calls/s, p50 %.0f us, p99 %.0f us%s\n",
              FLAGS_in_flight, FLAGS_connections, s.calls_per_sec, s.p50_us, s.p99_us,
              s.failed > 0 ? " (with failures)" : "");
  server.Stop(0);
  server.Join();
  return 0;
}
