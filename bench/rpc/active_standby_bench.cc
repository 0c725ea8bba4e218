// Small synchronous calls through an active/standby channel (two members,
// the first a standby that refuses) next to a plain channel to the serving
// member, in the same run.

#include <memory>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
