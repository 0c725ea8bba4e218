// Small synchronous calls through an active/standby channel (two members,
// the first a standby that refuses) next to a plain channel to the serving
// member, in the same run. Both are repeated in random order (the load of a
// shared machine weighs on both alike) and the last lines give the ratio of
// the median rates per thread count (target: at least 0.9).

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench.pb.h"
#include "rpc/active_standby_channel.h"
#include "rpc/channel.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/server.h"

namespace {

class Member : public yrpc::bench::BenchService {
 public:
  explicit Member(bool serving) : serving_(serving) {}
  void Echo(google::protobuf::RpcController* c, const yrpc::bench::BenchRequest* req,
            yrpc::bench::BenchResponse* resp, google::protobuf::Closure* done) override {
    yrpc::ClosureGuard guard(done);
    if (!serving_) {
      static_cast<yrpc::Controller*>(c)->SetFailed(27002, "standby");
      return;
    }
    resp->set_payload(req->payload());
  }

 private:
  bool serving_;
};

struct Cluster {
  yrpc::Server standby, active;
  std::string standbyAddress, activeAddress;
  Cluster() {
    yrpc::ServerOptions options;
    standby.AddService(new Member(false), yrpc::SERVER_OWNS_SERVICE);
    active.AddService(new Member(true), yrpc::SERVER_OWNS_SERVICE);
    if (standby.Start("127.0.0.1:0", &options) != 0 || active.Start("127.0.0.1:0", &options) != 0) {
      std::abort();
    }
    standbyAddress = "127.0.0.1:" + std::to_string(standby.listen_address().port);
    activeAddress = "127.0.0.1:" + std::to_string(active.listen_address().port);
  }
};

Cluster& cluster() {
  static Cluster* c = new Cluster();
  return *c;
}

void run(benchmark::State& state, yrpc::ChannelBase* channel) {
  yrpc::bench::BenchService_Stub stub(channel);
  yrpc::bench::BenchRequest req;
  req.set_payload(std::string(64, 'p'));
  int64_t failed = 0;
  for (auto _ : state) {
    yrpc::Controller cntl;
    yrpc::bench::BenchResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    failed += cntl.Failed() ? 1 : 0;
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainChannel(benchmark::State& state) {
  static yrpc::Channel* channel = [] {
    auto* c = new yrpc::Channel();
    yrpc::ChannelOptions options;
    options.timeout_ms = 5000;
    if (c->Init(cluster().activeAddress.c_str(), &options) != 0) std::abort();
    return c;
  }();
  run(state, channel);
}
BENCHMARK(BM_PlainChannel)->Threads(1)->Threads(4)->UseRealTime();

void BM_ActiveStandbyChannel(benchmark::State& state) {
  static yrpc::ActiveStandbyChannel* channel = [] {
    auto* c = new yrpc::ActiveStandbyChannel();
    yrpc::ChannelOptions options;
    options.timeout_ms = 5000;
    if (c->Init(&options) != 0) std::abort();
    for (const auto& address : {cluster().standbyAddress, cluster().activeAddress}) {
      auto sub = std::make_unique<yrpc::Channel>();
      if (sub->Init(address.c_str(), &options) != 0 || c->AddChannel(sub.get(), nullptr) != 0) {
        std::abort();
      }
      (void)sub.release();
    }
    // The first call meets the standby, which is excluded from then on.
    yrpc::bench::BenchService_Stub stub(c);
    yrpc::Controller cntl;
    yrpc::bench::BenchRequest req;
    yrpc::bench::BenchResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    return c;
  }();
  run(state, channel);
}
BENCHMARK(BM_ActiveStandbyChannel)->Threads(1)->Threads(4)->UseRealTime();

// Prints as usual and keeps the median real time per iteration of each
// benchmark, by thread count.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.threads][run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<int64_t, std::map<std::string, double>> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults that flags given on the command line override.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [threads, times] : reporter.medians) {
    const auto plain = times.find("BM_PlainChannel");
    const auto standby = times.find("BM_ActiveStandbyChannel");
    if (plain == times.end() || standby == times.end() || standby->second <= 0) continue;
    std::printf("threads %lld: active/standby / plain calls per second (medians) = %.2f\n",
                static_cast<long long>(threads), plain->second / standby->second);
  }
  benchmark::Shutdown();
  return 0;
}
