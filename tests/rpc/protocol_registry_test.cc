/*
 * Checks that a client protocol can be added at run time, under concurrent calls, and then carries
 * real RPCs. A forwarding protocol wraps the registered baidu_std one and counts packed requests
 * and processed responses in static counters. The test first shows that the name is unknown, then
 * registers it from eight threads, tries conflicting registrations, and finally sends echo calls
 * to an in-process server. The order matters, because the same channel options must fail before
 * registration and work after it.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

// A second client protocol as another library would add one: it frames like
// baidu_std but counts what passes through it.
class CountingProtocol : public ClientProtocol {
 public:
  CountingProtocol() : inner_(FindClientProtocol("baidu_std")) {}
  bool SerializeRequest(IOBuf* out, Controller* cntl,
                        const google::protobuf::Message* request) override {
    return inner_->SerializeRequest(out, cntl, request);
  }
  void PackRequest(IOBuf* out, uint64_t correlation_id,
                   const google::protobuf::MethodDescriptor* method, Controller* cntl,
                   const IOBuf& serialized, ClientConnectionInfo* conn) override {
    packed.fetch_add(1);
    inner_->PackRequest(out, correlation_id, method, cntl, serialized, conn);
  }
  ParseResult Parse(IOBuf* source, ClientConnectionInfo* conn, InputMessage* out) override {
    return inner_->Parse(source, conn, out);
  }
  void ProcessResponse(InputMessage* msg, Controller* cntl,
                       google::protobuf::Message* response) override {
    processed.fetch_add(1);
    inner_->ProcessResponse(msg, cntl, response);
  }

  // Static because the registry's factory creates the instance, so the test reads the counts
  // without holding it. They are never reset and keep growing over repeated runs in one process.
  static inline std::atomic<int> packed{0};
  static inline std::atomic<int> processed{0};

 private:
  std::shared_ptr<ClientProtocol> inner_;
};

TEST(RpcProtocolRegistryTest, ExplicitRegistrationOnceFromManyThreads) {
  // The registry lives as long as the process: each run registers names and
  // types of its own.
  static int run = 0;
  // Steps of 10 leave room for the offsets used below: run 0 uses 901 to 903, run 1 starts at 911.
  const int kCountingType = 901 + 10 * run;
  const std::string counting = "counting_std_" + std::to_string(run);
  const std::string null_name = "null_std_" + std::to_string(run);
  const std::string other = "other_std_" + std::to_string(run);
  ++run;
  EXPECT_EQ(FindClientProtocol(counting), nullptr);
  Channel unregistered;
  ChannelOptions opt;
  opt.protocol = counting;
  EXPECT_EQ(unregistered.Init("127.0.0.1:1", &opt), -1);

  std::atomic<int> made{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // All eight threads pass the same type and name. One factory call is expected, yet every
      // caller must get 0, including those that find the protocol already there.
      const int rc = EnsureClientProtocol(kCountingType, counting, [&] {
        made.fetch_add(1);
        return std::make_shared<CountingProtocol>();
      });
      if (rc != 0) failed.fetch_add(1);
    });
  }
  // The threads capture locals by reference, so they must finish before the counts are read or the
  // test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(failed.load(), 0);
  ASSERT_NE(FindClientProtocol(counting), nullptr);

  // The name or the type of another protocol is refused.
  auto make = [] { return std::make_shared<CountingProtocol>(); };
  EXPECT_EQ(EnsureClientProtocol(kCountingType + 1, counting, make), -1);
  EXPECT_EQ(EnsureClientProtocol(PROTOCOL_BAIDU_STD, other, make), -1);
  // A factory that yields null must fail and leave its name unregistered, which the lookup below
  // confirms.
  EXPECT_EQ(EnsureClientProtocol(kCountingType + 2, null_name, [] {
              return std::shared_ptr<ClientProtocol>();
            }),
            -1);
  // Unlike EnsureClientProtocol, which returned 0 for a repeated identical pair, this call must
  // refuse it.
  EXPECT_EQ(RegisterClientProtocol(kCountingType, counting, make()), -1);
  EXPECT_EQ(FindClientProtocol(null_name), nullptr);

  // Calls go through the registered protocol.
  Server server;
  auto* service = new EchoServiceImpl();
  ASSERT_EQ(server.AddService(service, SERVER_OWNS_SERVICE), 0);
  // Port 0 lets the system pick a free port, so the channel takes its address from
  // listen_address().
  ASSERT_EQ(server.Start("127.0.0.1:0", nullptr), 0);
  Channel ch;
  opt.timeout_ms = 10000;
  ASSERT_EQ(ch.Init(server.listen_address().ToString().c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  const int packed_before = CountingProtocol::packed.load();
  for (int i = 0; i < 3; ++i) {
    Controller cntl;
    EchoRequest req;
    req.set_message("via " + counting);
    EchoResponse resp;
    // A null done closure makes the call synchronous, so the controller and response can be
    // checked right after it.
    stub.Echo(&cntl, &req, &resp, nullptr);
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
    EXPECT_EQ(resp.message(), "via " + counting);
  }
  EXPECT_EQ(CountingProtocol::packed.load() - packed_before, 3);
  EXPECT_GE(CountingProtocol::processed.load(), 3);
}

}  // namespace
}  // namespace yrpc::test
