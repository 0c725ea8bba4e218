// Filelet calls over loopback RPC with many concurrent clients, each figure
// next to a no-op call on the same endpoint in the same run (dispatch and
// the filelet executor without any namespace work):
//   3009 status of a file three levels deep;
//   3010 listing of a 1,000-entry directory;
//   3001 create of a new file alone (the file stays CREATING);
//   3001 + 3017 create and finalise of a new file (pairs/s).
//
// Each figure also gives the process's CPU time and voluntary thread
// switches per call (all threads, clients included), which a busy machine
// disturbs less than the rate.
//
//   filelet_rpc_bench [--clients=N] [--seconds=S] [--entries=N] [--threads=N] [--dir=PATH]
//                     [--rounds=N] [--only=status|list|create|pairs]

#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "namespace/filelet/filelet_calls.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/call_table.h"
#include "namespace/rpc/rpc_service.h"
#include "ns_bench_util.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_summary_proto.h"

namespace {

// Runs a namespace service and its RPC endpoint inside the benchmark process and drives them from
// client threads over loopback. main fills the namespace straight through the filelet service,
// starts the endpoint, and wraps each kind of call in an operation that run repeats on every
// client until a shared stop flag is set. Each round measures the no-op first, because show
// divides the other rates by it. Set-up goes from backend to filelet service to endpoint to
// clients, and tear-down takes the same steps backwards.
constexpr const char* kProgram = "filelet_rpc_bench";

struct Config {
  int clients = 64;
  double seconds = 3;
  int entries = 1000;
  // Filelet executor threads; the program's default when 0.
  int threads = 0;
  std::string dir;
  int rounds = 3;
  // One figure only (next to the no-op), when set; "create" gives create
  // alone and pairs, "pairs" only the pairs.
  std::string only;
};

// One figure: calls per second, CPU microseconds and thread switches (a
// thread that waits: hand-offs, lock waits) per call.
struct Rate {
  double perSecond = 0;
  double cpuMicros = 0;
  double switches = 0;
};

struct Usage {
  double cpuSeconds = 0;
  long switches = 0;
};

// The counters run from the start of the process, so a figure is the difference between two
// samples, as run takes them before and after its threads.
Usage usage() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // Seconds and microseconds are summed apart and then joined: 1 s 700000 us of user time and 0 s
  // 600000 us of system time give 1 + 1300000 / 1e6 = 2.3 seconds.
  return Usage{static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
               ru.ru_nvcsw};
}

[[noreturn]] void fail(const char* what) { nsbench::fail(kProgram, what); }

// Goes through the filelet executor like every filelet call and answers
// at once.
class NoopCall : public YfsxNsRecordCall<YfsxNssMetricsSummaryRequestProto> {
 public:
  explicit NoopCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  // The executor gets a shared pointer to the call, so the call can outlive this method while it
  // waits in the queue.
  void execute() override { getCallContext()->fileletService->asyncHandle(shared_from_this()); }
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override { finishWith(ctx); }
};

// The header is encoded on its own and nested as bytes in each request record, so every kind of
// call here carries the same user name.
YdoStringPtr header() {
  YfsxRequestHeaderProto h;
  h.setUsername(YdoStrUtil::toPtr("bench"));
  return h.encode();
}

std::string statusRecord(const std::string& path) {
  YfsxNssFileletStatusRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(YdoStrUtil::toPtr(path));
  return *r.encode();
}

std::string listRecord(const std::string& path) {
  YfsxNssFileletListRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(YdoStrUtil::toPtr(path));
  return *r.encode();
}

// One record layout serves both halves of a pair: the create sends size 0 and overwrite 0, the
// finalise sends size 4096 and overwrite 1. The state is CREATING in both. Unlike the status and
// listing records, this one is built inside the measured operation, as the path changes with each
// call, so its encoding counts in the CPU figure.
std::string createRecord(const std::string& path, bool finalise) {
  YfsxInodeInfo inode;
  inode.setOwner(YdoStrUtil::toPtr("bench"));
  inode.setOwnerGroup(YdoStrUtil::toPtr("users"));
  inode.setPermission(0644);
  inode.setSize(finalise ? 4096 : 0);
  inode.setState(YfsxFileState_CREATING);
  YfsxNssFileletCreateRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(YdoStrUtil::toPtr(path));
  r.setStatusData(inode.encodeForRpc());
  r.setOverWrite(finalise ? 1 : 0);
  return *r.encode();
}

std::string noopRecord() {
  YfsxNssMetricsSummaryRequestProto r;
  r.setRequestHeaderData(header());
  return *r.encode();
}

// One client: its own connection, synchronous calls.
class Client {
 public:
  explicit Client(const std::string& address) {
    yrpc::ChannelOptions options;
    options.timeout_ms = 30000;
    if (channel_.Init(address.c_str(), &options) != 0) fail("cannot connect");
    stub_ = std::make_unique<yelvofsxrpc::NamespaceService_Stub>(&channel_);
  }
  // True when the call succeeded.
  bool call(yelvofsxrpc::NamespaceMethod method, const std::string& record) {
    yrpc::Controller cntl;
    // The encoded record travels as the attachment; the request message itself carries just the
    // method number.
    cntl.request_attachment().append(record);
    yelvofsxrpc::NamespaceRequest request;
    request.set_method(method);
    yelvofsxrpc::NamespaceReply reply;
    stub_->namespaceRpcCall(&cntl, &request, &reply, nullptr);
    // The reply is not decoded, so the client's share of the CPU figure holds no parsing of the
    // answer, not even for a large listing.
    return !cntl.Failed();
  }

 private:
  // The stub keeps a pointer to the channel, so the channel is declared first: members are
  // destroyed in reverse order and the stub goes before it.
  yrpc::Channel channel_;
  std::unique_ptr<yelvofsxrpc::NamespaceService_Stub> stub_;
};

// Calls per second of op(client, i) from every client for the configured
// time; `calls` is how many calls one op makes.
Rate run(const Config& cfg, std::vector<std::unique_ptr<Client>>& clients,
           const std::function<bool(Client&, int, int64_t)>& op, int calls = 1) {
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> errors{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  const Usage before = usage();
  for (int c = 0; c < static_cast<int>(clients.size()); ++c) {
    // The client index is captured by value because the loop variable moves on; the rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, c] {
      int64_t n = 0;
      // A relaxed load is enough, since the flag guards no other data. An operation under way when
      // the flag is set still runs to its end and is counted.
      for (; !stop.load(std::memory_order_relaxed); ++n) {
        if (!op(*clients[c], c, n)) errors++;
      }
      // Each thread counts locally and adds its total once, so the clients do not contend for a
      // shared counter during the measurement.
      done += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(cfg.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // The time is taken after the joins, so the last operations are covered: with 3 s configured and
  // the slowest client ending at 3.05 s, the total is divided by 3.05.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage after = usage();
  // A failed operation is counted in n like a good one, so a single error has to end the program
  // instead of yielding a rate.
  if (errors.load() != 0) fail("calls failed");
  // With two calls per operation, 9000 pairs make 18000 calls, which over 3 s is 6000 calls/s.
  const double total = static_cast<double>(done.load() * calls);
  // Without a finished call the per-call figures would divide by zero, so all three stay 0.
  if (total == 0) return Rate{};
  return Rate{total / secs, (after.cpuSeconds - before.cpuSeconds) * 1e6 / total,
              static_cast<double>(after.switches - before.switches) / total};
}

void makeEntry(YfsxNsFileletService& service, const std::string& uri, bool dir) {
  nsbench::makeEntry(kProgram, service, uri, dir);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--clients=", 10) == 0) cfg.clients = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--seconds=", 10) == 0) cfg.seconds = atof(argv[i] + 10);
    if (strncmp(argv[i], "--entries=", 10) == 0) cfg.entries = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--threads=", 10) == 0) cfg.threads = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--dir=", 6) == 0) cfg.dir = argv[i] + 6;
    if (strncmp(argv[i], "--only=", 7) == 0) cfg.only = argv[i] + 7;
    if (strncmp(argv[i], "--rounds=", 9) == 0) cfg.rounds = atoi(argv[i] + 9);
  }
  if (cfg.dir.empty()) cfg.dir = nsbench::makeTempDir("filelet-rpc-bench");
  // The calls' INFO lines would measure the logger, not the namespace.
  spdlog::set_level(spdlog::level::warn);

  auto backend = nsbench::openBackend(kProgram, cfg.dir);
  std::string conf = "namespace.long-running.threads = 1\nnamespace.cache.sync.load-type = never\n";
  // The setting is written only when asked for, so that the service's own default applies
  // otherwise; the number in force is read back below for the printed heading.
  if (cfg.threads > 0) conf += "namespace.filelet.threads = " + std::to_string(cfg.threads) + "\n";
  auto options = nsbench::makeOptions(kProgram, cfg.dir, conf);
  cfg.threads = options->getFileletThreadNum();
  auto root = std::make_shared<YfsxNsOfferService>(options);
  // The backend has to be in place before the filelet service is initialised on this root and
  // entries are made.
  root->setStoreBackend(backend);
  auto filelet = std::make_shared<YfsxNsFileletService>(root);
  if (!filelet->init()) fail("cannot init the filelet service");
  filelet->start();
  root->setFileletService(filelet);

  const std::string target = "nimbo://bench/a/b/f";
  const std::string listed = "nimbo://bench/list";
  makeEntry(*filelet, target, false);
  // Every tenth entry is a directory: with 1000 entries, e0, e10 and so on give 100 directories
  // among 900 files.
  for (int i = 0; i < cfg.entries; ++i) makeEntry(*filelet, listed + "/e" + std::to_string(i), i % 10 == 0);
  makeEntry(*filelet, "nimbo://bench/new", true);

  YfsxNsCallTable table;
  // The no-op borrows the number and record type of the metrics summary, so it needs no request
  // kind of its own.
  table.add<NoopCall>(yelvofsxrpc::nssMetricsSummaryRequestId);
  table.add<YfsxNsStatusFileletCall>(yelvofsxrpc::nssCacheStatusFileletRequestId);
  table.add<YfsxNsListFileletCall>(yelvofsxrpc::nssCacheListFileletRequestId);
  table.add<YfsxNsCreateFileletCall>(yelvofsxrpc::nssCacheCreateFileletRequestId);
  table.add<YfsxNsFinalizeFileletCall>(
      yelvofsxrpc::nssCacheFinalizeFileletRequestId);
  // Port 0 lets the system choose a free port, so the clients must ask the started service for its
  // address.
  YfsxNsRpcService service(root, YdoStrUtil::toPtr("127.0.0.1:0"), &table);
  if (!service.start()) fail("cannot start the endpoint");

  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < cfg.clients; ++c) clients.push_back(std::make_unique<Client>(service.listenAddress()));

  // These three records never change, so they are encoded once and shared read-only by all client
  // threads.
  const std::string noop = noopRecord();
  const std::string status = statusRecord(target);
  const std::string list = listRecord(listed);
  auto noopOp = [&](Client& c, int, int64_t) { return c.call(yelvofsxrpc::nssMetricsSummaryRequestId, noop); };
  auto statusOp = [&](Client& c, int, int64_t) { return c.call(yelvofsxrpc::nssCacheStatusFileletRequestId, status); };
  auto listOp = [&](Client& c, int, int64_t) { return c.call(yelvofsxrpc::nssCacheListFileletRequestId, list); };
  // The create operations capture this variable by reference and put it in their paths, so the
  // loop below must use this one and not declare its own.
  int round = 0;
  // Round, client and index make each path unique: client 5 in round 2 creates r2c5_0, then
  // r2c5_1. The index starts at 0 again in each run, which is why the round is part of the name.
  // The finalise is sent only when the create succeeded.
  auto createOp = [&](Client& c, int client, int64_t i) {
    const std::string path = "nimbo://bench/new/r" + std::to_string(round) + "c" + std::to_string(client) + "_" +
                             std::to_string(i);
    return c.call(yelvofsxrpc::nssCacheCreateFileletRequestId, createRecord(path, false)) &&
           c.call(yelvofsxrpc::nssCacheFinalizeFileletRequestId, createRecord(path, true));
  };
  // The files share a directory with those of the pairs, so they start with "o" instead of "r";
  // otherwise both runs of a round would create the same names.
  auto createOnlyOp = [&](Client& c, int client, int64_t i) {
    const std::string path = "nimbo://bench/new/o" + std::to_string(round) + "c" + std::to_string(client) + "_" +
                             std::to_string(i);
    return c.call(yelvofsxrpc::nssCacheCreateFileletRequestId, createRecord(path, false));
  };

  printf("%s: %d clients, %d filelet threads, %.1f s per figure, listing of %d entries\n", kProgram, cfg.clients,
         cfg.threads, cfg.seconds, cfg.entries);
  printf("%-30s %12s %14s %12s %10s\n", "call", "calls/s", "vs no-op", "cpu us/call", "waits/call");
  // The line is left open so that the caller can add a figure of its own before the newline. A
  // call at 20000/s next to a no-op at 80000/s shows as 0.25x.
  auto show = [](const char* name, const Rate& r, const Rate& base) {
    printf("  %-28s %12.0f %13.2fx %12.1f %10.2f", name, r.perSecond, r.perSecond / base.perSecond, r.cpuMicros,
           r.switches);
  };
  for (round = 1; round <= cfg.rounds; ++round) {
    auto wanted = [&cfg](const char* name) { return cfg.only.empty() || cfg.only == name; };
    const Rate base = run(cfg, clients, noopOp);
    printf("round %d\n", round);
    printf("  %-28s %12.0f %14s %12.1f %10.2f\n", "no-op", base.perSecond, "", base.cpuMicros, base.switches);
    if (wanted("status")) {
      show("3009 status", run(cfg, clients, statusOp), base);
      printf("\n");
    }
    if (wanted("list")) {
      const Rate ls = run(cfg, clients, listOp);
      show("3010 listing", ls, base);
      printf("   (%.0f entries/s)\n", ls.perSecond * cfg.entries);
    }
    if (wanted("create")) {
      show("3001 create", run(cfg, clients, createOnlyOp), base);
      printf("\n");
    }
    if (wanted("create") || wanted("pairs")) {
      // Two calls per operation keep this rate comparable with the no-op, which is counted in
      // single calls; halving it below gives pairs again.
      const Rate cr = run(cfg, clients, createOp, 2);
      show("3001+3017 create/finalise", cr, base);
      printf("   (%.0f pairs/s)\n", cr.perSecond / 2);
    }
    // Flushing after each round shows the results at once when the output goes to a pipe or a
    // file.
    fflush(stdout);
  }
  // The connections are closed and the endpoint is stopped before the filelet service is taken
  // from the root, so no client call arrives while it shuts down.
  clients.clear();
  service.stop();
  root->setFileletService(nullptr);
  filelet->stop();
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->stop(ctx);
  std::filesystem::remove_all(cfg.dir);
  return 0;
}
