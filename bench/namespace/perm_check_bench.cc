// Permission-check calls (3008) over loopback RPC with 64 concurrent
// clients, answered through the JVM-hosted authorization provider (the
// test authorizer, batched checks) next to the allow-all provider on the
// same calls and endpoint in the same run, alternating round by round. The
// last line gives JVM rate / allow-all rate over all rounds (target: at
// least 0.7).
//
//   perm_check_bench [--clients=N] [--seconds=S] [--rounds=N]

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_provider.h"
#include "auth/jvm_auth_factory.h"
#include "common/process_util.h"
#include "namespace/call/call_executor.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/auth_calls.h"
#include "namespace/rpc/rpc_service.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"

namespace {

// Measures permission checks over loopback RPC with two authorization providers in turn. main
// starts one endpoint and one executor, and for each round sets a provider on the root, warms it
// up for a second and lets run count the calls that synchronous clients get through. BenchPermCall
// takes the request apart on arrival and does the check on gExecutor, which must therefore be
// started before the endpoint. Providers are swapped only between runs, when all client threads
// have been joined.
std::shared_ptr<YfsxNsCallExecutor> gExecutor;

// The permission check of 3008 on an executor of the bench's own (the
// filelet service's executor without the filelet service).
class BenchPermCall : public YfsxNsRecordCall<YfsxNssCheckPermissionRequestProto> {
 public:
  explicit BenchPermCall(YfsxNsRpcCallContextPtr ctx) : YfsxNsRecordCall(std::move(ctx)) {}
  void execute() override {
    // Path and action are taken from the record before the call is queued, so doHandle needs only
    // the members.
    path_ = requestRecord()->getPath();
    actionType_ = requestRecord()->getActionType();
    gExecutor->asyncHandle(shared_from_this());
  }
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override {
    // The check itself is the one of the namespace's own permission call, so just the executor
    // around it belongs to the benchmark.
    YfsxNsCheckPermCall::checkPermission(ctx, getCallContext()->options, path_, actionType_);
    finishWith(ctx);
  }

 private:
  YdoStringPtr path_;
  int32_t actionType_ = 0;
};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "perm_check_bench: %s\n", what);
  exit(1);
}

// Calls per second of |clients| threads calling for |seconds|.
double run(const std::string& address, int clients, double seconds) {
  YfsxRequestHeaderProto header;
  header.setUsername(YdoStrUtil::toPtr("alice"));
  YfsxNssCheckPermissionRequestProto record;
  record.setRequestHeaderData(header.encode());
  // The s3 scheme matches the one main maps for the JVM provider. All clients ask about this same
  // path and action.
  record.setPath(YdoStrUtil::toPtr("s3://bucket.endpoint/d/f"));
  record.setActionType(101);
  const std::string bytes = *record.encode();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  std::atomic<int64_t> failures{0};
  std::vector<std::thread> workers;
  for (int c = 0; c < clients; ++c) {
    workers.emplace_back([&] {
      // Each worker has its own channel and stub, and sends its next call only after the last one
      // returned, so the number of calls in flight never exceeds the number of clients.
      yrpc::Channel channel;
      yrpc::ChannelOptions options;
      options.timeout_ms = 10000;
      if (channel.Init(address.c_str(), &options) != 0) {
        // The thread cannot end the measurement itself; it records the failure and leaves, and run
        // ends the program after the joins.
        failures.fetch_add(1);
        return;
      }
      yelvofsxrpc::NamespaceService_Stub stub(&channel);
      yelvofsxrpc::NamespaceRequest request;
      request.set_method(yelvofsxrpc::nssCacheCheckPermissionRequestId);
      while (!stop.load(std::memory_order_relaxed)) {
        yrpc::Controller cntl;
        cntl.request_attachment().append(bytes);
        yelvofsxrpc::NamespaceReply reply;
        stub.namespaceRpcCall(&cntl, &request, &reply, nullptr);
        // A failed call still adds to the count below, which does no harm to the figure, as one
        // failure means that no rate is returned.
        if (cntl.Failed()) failures.fetch_add(1);
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  // Calls under way at the stop are finished and counted, so the time runs until the last worker
  // has joined.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failures.load() != 0) fail("calls failed");
  return static_cast<double>(calls.load()) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64;
  double seconds = 5;
  int rounds = 1;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--rounds=", 9) == 0) rounds = atoi(argv[i] + 9);
    if (strncmp(argv[i], "--clients=", 10) == 0) clients = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atof(argv[i] + 10);
  }
  // The sums are divided by the number of rounds at the end, so zero or a negative number becomes
  // 1.
  if (rounds < 1) rounds = 1;
  char dir[] = "/tmp/perm_check_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) fail("mkdtemp");
  const char* args[] = {"yelvofsx-namespaceservice", "-meta-dir", dir};
  auto options = std::make_shared<YfsxNsOptions>(std::make_shared<YcomArguments>(3, args));
  if (!options->parse()) fail("options");
  ::setenv("JAVA_HOME", YELVO_JAVA_HOME, 1);
  // The base path is set before the JVM provider is made and started.
  YcomUtil::setBasePath(AUTH_INSTALL_OK);
  auto schemes = std::make_shared<YdoOptions>();
  schemes->setString("s3", "ranger");
  YauthProviderPtr jvm = yauthMakeJvmAuthProvider(std::make_shared<YdoOptions>(), YdoStrUtil::toPtr("{}"), schemes);
  auto ctx = std::make_shared<YcomHandleCtx>();
  // The provider has to be initialised before it is started, and start is skipped when init fails.
  if (!jvm->init(ctx) || !jvm->start(ctx)) fail("JVM provider start");
  auto allowAll = std::make_shared<YauthDummyAuthProvider>();
  (void)allowAll->start(ctx);

  auto root = std::make_shared<YfsxNsOfferService>(options);
  // With the default 64 clients at most 64 checks are pending, so 200 threads leave none waiting
  // for a free thread and the batching of concurrent checks is not held back by the executor.
  gExecutor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("CacheFileletHandler"), 200);
  gExecutor->start();
  YfsxNsCallTable table;
  table.add<BenchPermCall>(yelvofsxrpc::nssCacheCheckPermissionRequestId);
  YfsxNsRpcService service(root, YdoStrUtil::toPtr("127.0.0.1:0"), &table);
  if (!service.start()) fail("server start");
  const std::string address = service.listenAddress();

  double allowSum = 0;
  double jvmSum = 0;
  for (int round = 1; round <= rounds; ++round) {
    // Both providers are measured in each round on the same endpoint, so a slow change in the
    // machine's load touches both rates. The result of the one-second run is dropped.
    root->setAuthProvider(allowAll);
    (void)run(address, clients, 1);  // warm-up
    const double allowRate = run(address, clients, seconds);
    root->setAuthProvider(jvm);
    (void)run(address, clients, 1);
    const double jvmRate = run(address, clients, seconds);
    allowSum += allowRate;
    jvmSum += jvmRate;
    // With a single round this line would only repeat the summary.
    if (rounds > 1) {
      printf("round %d: allow-all %.0f calls/s, JVM provider %.0f calls/s, ratio %.2f\n", round,
             allowRate, jvmRate, jvmRate / allowRate);
    }
  }
  printf("3008 allow-all: %.0f calls/s (%d clients)\n", allowSum / rounds, clients);
  printf("3008 JVM provider: %.0f calls/s (%d clients)\n", jvmSum / rounds, clients);
  // This is the ratio of the sums, not the mean of the round ratios: allow-all rates of 100 and
  // 300 with JVM rates of 50 and 270 give 320 / 400 = 0.80, while the round ratios 0.50 and 0.90
  // would average 0.70.
  printf("JVM / allow-all: %.2f (target >= 0.7)\n", jvmSum / allowSum);

  // The endpoint stops first so that no new calls arrive, then the executor that runs the checks,
  // and only then the provider those checks use.
  service.stop();
  gExecutor->stop();
  jvm->stop();
  jvm->destroy();
  rmdir(dir);
  return 0;
}
