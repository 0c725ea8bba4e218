// Cost of the namespace call path, each figure next to its reference:
//   BM_ExecutorPost vs BM_RawIoContextPost: handing calls to a
//     YfsxNsCallExecutor (which keeps every queued call answerable) vs
//     posting bare tasks to the same number of io_contexts.
//   BM_NamespaceRpcRoundTrip: one synchronous namespaceRpcCall over
//     loopback through admission, dispatch, an executor and the reply.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "common/io_service_pool.h"
#include "namespace/call/call_executor.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/rpc_service.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_summary_proto.h"

namespace {

// Compares the cost of queueing calls on the namespace's executor with bare asio posts, and
// measures a full RPC round trip. The two posting benchmarks send a batch, then spin until an
// atomic counter shows that every task has run, so an iteration covers queueing and execution.
// CountingCall serves both the executor and the RPC benchmark and finds its executor through
// gExecutor, which each of them must set before the first call and clear after stopping it.
constexpr int kThreads = 4;
constexpr int kBatch = 1000;

// A call built by the call table receives only its context, so the executor has to be reachable
// from outside the call.
std::shared_ptr<YfsxNsCallExecutor> gExecutor;

// The posting benchmark builds calls with a counter and an empty context; the call table builds
// them from an RPC context, and then done_ is null and nothing is counted.
class CountingCall : public YfsxNsRecordCall<YfsxNssMetricsSummaryRequestProto> {
 public:
  explicit CountingCall(std::atomic<int>* done)
      : YfsxNsRecordCall(std::make_shared<YfsxNsRpcCallContext>()), done_(done) {}
  explicit CountingCall(YfsxNsRpcCallContextPtr ctx)
      : YfsxNsRecordCall(std::move(ctx)), done_(nullptr) {}
  void execute() override { gExecutor->asyncHandle(shared_from_this()); }
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override {
    // Echoing the user name from the request header lets the round-trip benchmark check that the
    // record was decoded and answered.
    setResponse(getUserName());
    finishWith(ctx);
  }
  void finish() override {
    // The base finishes first, so a call is counted only once its completion is done. The release
    // add pairs with the acquire load in the waiting loop.
    YfsxNsRpcCallBase::finish();
    if (done_ != nullptr) done_->fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic<int>* done_;
};

void BM_ExecutorPost(benchmark::State& state) {
  gExecutor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Bench"), kThreads);
  gExecutor->start();
  std::atomic<int> done{0};
  for (auto _ : state) {
    // The reset cannot race with late calls, because the previous iteration waited for its whole
    // batch.
    done = 0;
    for (int i = 0; i < kBatch; ++i) std::make_shared<CountingCall>(&done)->execute();
    while (done.load(std::memory_order_acquire) < kBatch) std::this_thread::yield();
  }
  // An item is one call: 50 iterations report 50000 items.
  state.SetItemsProcessed(state.iterations() * kBatch);
  gExecutor->stop();
  gExecutor.reset();
}
// The work happens on other threads, so wall time is the measure; the CPU time of the posting
// thread would leave the executor out.
BENCHMARK(BM_ExecutorPost)->UseRealTime();

void BM_RawIoContextPost(benchmark::State& state) {
  YcomExecutorService pool(YdoStrUtil::toPtr("Bench"), kThreads);
  pool.start();
  std::atomic<int> done{0};
  for (auto _ : state) {
    done = 0;
    for (int i = 0; i < kBatch; ++i) {
      // Each task owns a small heap object, so the bare post also pays for an allocation and a
      // shared pointer, as a queued call does.
      auto task = std::make_shared<int>(i);
      boost::asio::post(*pool.getIoService(),
                        [task, &done] { done.fetch_add(1, std::memory_order_release); });
    }
    while (done.load(std::memory_order_acquire) < kBatch) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pool.stop();
}
BENCHMARK(BM_RawIoContextPost)->UseRealTime();

void BM_NamespaceRpcRoundTrip(benchmark::State& state) {
  char dir[] = "/tmp/ns_rpc_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const char* argv[] = {"yelvofsx-namespaceservice", "-meta-dir", dir};
  auto options = std::make_shared<YfsxNsOptions>(std::make_shared<YcomArguments>(3, argv));
  if (!options->parse()) {
    state.SkipWithError("options");
    return;
  }
  auto root = std::make_shared<YfsxNsOfferService>(options);
  gExecutor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Bench"), kThreads);
  gExecutor->start();
  YfsxNsCallTable table;
  table.add<CountingCall>(yelvofsxrpc::nssMetricsSummaryRequestId);
  YfsxNsRpcService service(root, YdoStrUtil::toPtr("127.0.0.1:0"), &table);
  if (!service.start()) {
    state.SkipWithError("server start");
    return;
  }
  yrpc::Channel channel;
  yrpc::ChannelOptions channelOptions;
  channelOptions.timeout_ms = 10000;
  channel.Init(service.listenAddress().c_str(), &channelOptions);
  yelvofsxrpc::NamespaceService_Stub stub(&channel);

  YfsxRequestHeaderProto header;
  header.setUsername(YdoStrUtil::toPtr("bench"));
  YfsxNssMetricsSummaryRequestProto record;
  record.setRequestHeaderData(header.encode());
  // The record is encoded once, outside the timed loop, so the figure holds no client-side
  // encoding.
  std::string bytes = *record.encode();
  yelvofsxrpc::NamespaceRequest request;
  request.set_method(yelvofsxrpc::nssMetricsSummaryRequestId);
  for (auto _ : state) {
    // A controller carries the attachment and error state of one call, so each iteration needs a
    // new one.
    yrpc::Controller cntl;
    cntl.request_attachment().append(bytes);
    yelvofsxrpc::NamespaceReply reply;
    stub.namespaceRpcCall(&cntl, &request, &reply, nullptr);
    // Comparing the answer with the user name sent catches a call that succeeds without having
    // gone through doHandle.
    if (cntl.Failed() || cntl.response_attachment().to_string() != "bench") {
      state.SkipWithError(cntl.ErrorText().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  service.stop();
  gExecutor->stop();
  gExecutor.reset();
  rmdir(dir);
}
BENCHMARK(BM_NamespaceRpcRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
