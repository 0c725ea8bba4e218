// The namespace RPC endpoint in process, over loopback with hand-built
// baidu_std packets: dispatch, record checks, reply framing, pipelining and
// stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "namespace/ns_rpc_test_util.h"
#include "common/test_wait.h"
#include "namespace/ns_test_util.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/rpc_service.h"
#include "rpc/raw_client.h"
#include "wire/reply_framing.h"
#include "wire/yfsx_summary_proto.h"

namespace {

namespace raw = yrpc::test::raw;

// Runs the endpoint inside the test process against a small call table, so the way from packet to
// reply can be followed without the real calls. The fixture starts an executor and then the
// service on a free port, and the tests send packets to it through raw sockets. Method 1012 has
// its record decoded and runs as a UserDrivenCall on the shared gExecutor, where the user name
// picks the outcome; method 1011 becomes a RawTestCall, which gets the request undecoded. The
// executor has to run before requests arrive and outlast the service's stop.
constexpr const char* kService = "yelvofsxrpc.NamespaceService";
constexpr const char* kMethod = "namespaceRpcCall";

// The envelope {method, callId}.
std::string envelope(int method, uint64_t callId = 5) {
  // The default call id 5 comes back in replies, as in the "hello slow 5" of the stop test.
  return raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, callId);
}

// Request 1012 runs a test call on an executor; what it does depends on
// the user name. Request 1011 is made from the context alone and replies
// with what it sees of the exchange.
class RawTestCall : public YfsxNsRpcCallBase {
 public:
  explicit RawTestCall(YfsxNsRpcCallContextPtr ctx) : YfsxNsRpcCallBase(std::move(ctx)) {}
  // Runs without an executor and has to call finish() itself, where UserDrivenCall leaves that to
  // NsTestCall::doHandle().
  void execute() override {
    auto exchange = getRpcCallContext()->serverCall;
    std::string seen = "callId=" + std::to_string(getCallId()) +
                       " user=" + YdoStrUtil::toPrint(getUserName()) +
                       " bytes=" + std::to_string(exchange->getRequestBytes()->size());
    setResponse(YdoStrUtil::toPtr(seen));
    finish();
  }
};

// Global because the table makes a call from its context alone, which leaves no way to pass an
// executor. Each UserDrivenCall takes the value it finds when it is built.
std::shared_ptr<YfsxNsCallExecutor> gExecutor;
// Counts slow calls that have started and is not lowered when they end, so a test has to compare
// it with an earlier value.
std::atomic<int> gSlowRunning{0};

class UserDrivenCall : public NsTestCall {
 public:
  explicit UserDrivenCall(YfsxNsRpcCallContextPtr ctx)
      : NsTestCall(std::move(ctx), gExecutor, [](NsTestCall* call, const YfsxNsHandleCtxPtr& hctx) {
          // The branches only set an error or a response and return; NsTestCall::doHandle()
          // finishes the call after this function.
          std::string user = YdoStrUtil::toPrint(hctx->getUserName());
          if (user == "slow") {
            // Raised before the sleep, so a test that sees the change has about 300 ms in which
            // the call is still in progress.
            ++gSlowRunning;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          }
          if (user == "fail") {
            // The message is null here, and the client is expected to see an empty error text.
            hctx->setErr(15102, YdoStringPtr());
            return;
          }
          if (user == "big") {
            call->setResponse(std::make_shared<std::string>(3 * 1024 * 1024, 'b'));
            return;
          }
          auto record = call->requestRecord();
          call->setResponse(YdoStrUtil::toPtr("hello " + user + " " +
                                              std::to_string(call->getCallId()) + " " +
                                              record->getClassName()));
        }) {}
};

class NsRpcServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_ = loadNsOptions(dir_, "[yelvofsx-namespace]\nnamespace.meta-dir = " +
                                       dir_.sub("meta") + "\n");
    root_ = std::make_shared<YfsxNsOfferService>(options_);
    // add() registers a call whose record is decoded and checked first, addRaw() one that is
    // handed the request as it came.
    table_.add<UserDrivenCall>(
        yelvofsxrpc::nssMetricsSummaryRequestId);
    table_.addRaw<RawTestCall>(yelvofsxrpc::nssCacheDestroyRequestId);
    gExecutor = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("Test"), 4);
    // Started before the service, since calls that reach a stopped executor are answered with
    // 13000.
    gExecutor->start();
    // Port 0 lets the system choose a free port, which is read back below.
    service_ = std::make_unique<YfsxNsRpcService>(root_, YdoStrUtil::toPtr("127.0.0.1:0"), &table_);
    ASSERT_TRUE(service_->start());
    std::string addr = service_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override {
    // The service stops first, while the executor can still finish calls in progress. Some tests
    // have already stopped one of the two, so both must accept a second stop.
    service_->stop();
    gExecutor->stop();
    gExecutor.reset();
  }

  // Reads whichever reply comes next, so it suits only a socket with nothing else outstanding.
  // Without a reply it records a failure and returns a default Reply.
  raw::Reply call(raw::Socket& s, int64_t cid, const std::string& payload,
                  const std::string& attachment, const std::string& service = kService,
                  const std::string& method = kMethod) {
    EXPECT_TRUE(s.Send(raw::RequestPacket(cid, service, method, payload, attachment)));
    auto reply = s.ReadReply();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(raw::Reply{});
  }

  NsTempDir dir_;
  std::shared_ptr<YfsxNsOptions> options_;
  std::shared_ptr<YfsxNsOfferService> root_;
  YfsxNsCallTable table_;
  // Declared after table_, so it is destroyed before the table whose address it was given.
  std::unique_ptr<YfsxNsRpcService> service_;
  int port_ = 0;
};

TEST_F(NsRpcServiceTest, DispatchesDecodedRecordsAndEchoesTheCorrelationId) {
  raw::Socket s(port_);
  ASSERT_TRUE(s.connected());
  std::string record = *nsTestRecord("alice");
  for (const char* service : {kService, "NamespaceService"}) {
    // Two separate ids: 77 belongs to the packet and comes back as the correlation id, 9 belongs
    // to the envelope and reaches the call.
    raw::Reply r = call(s, 77, envelope(1012, 9), record, service);
    EXPECT_EQ(r.correlation_id, 77);
    EXPECT_EQ(r.error_code, 0) << r.error_text;
    EXPECT_EQ(r.attachment, "hello alice 9 YfsxNssMetricsSummaryRequest");
  }
  // The raw call sees no call id and no user, but the whole request.
  raw::Reply r = call(s, 78, envelope(1011, 9), record);
  // The envelope carries call id 9 here too, but a raw call reports 0. The byte count equals the
  // attachment alone, without the envelope.
  EXPECT_EQ(r.attachment, "callId=0 user=<null> bytes=" + std::to_string(record.size()));
}

TEST_F(NsRpcServiceTest, RefusesWhatItCannotDispatch) {
  raw::Socket s(port_);
  ASSERT_TRUE(s.connected());
  std::string record = *nsTestRecord("alice");
  // The cases get further step by step: service name, method name, envelope, call table, decoding
  // of the record, its header and user, and last an error set by the call itself.
  struct Case {
    std::string service, method, payload, attachment;
    int code;
    // Null leaves the text unchecked, while an empty string has to match, as for "fail".
    const char* text;
  } cases[] = {
      {"NoSuchService", kMethod, envelope(1012), record, 1001, nullptr},
      {kService, "noSuchMethod", envelope(1012), record, 1002, nullptr},
      {kService, kMethod, raw::IntField(2, 5), record, 1003, nullptr},  // no method
      {kService, kMethod, "\xff\xff\xff not protobuf", record, 1003, nullptr},
      {kService, kMethod, envelope(3005), record, 14001,
       "n4c RPC request error with incorrect method type"},
      {kService, kMethod, envelope(1012), "", 13007, "Failed to parse argument"},
      {kService, kMethod, envelope(1012), "not a flatbuffer at all", 13007,
       "Failed to parse argument"},
      {kService, kMethod, envelope(1012), *nsTestRecord(nullptr, false), 23004,
       "Failed to parse argument"},
      {kService, kMethod, envelope(1012), *nsTestRecord(nullptr), 23004,
       "Failed to parse argument"},
      {kService, kMethod, envelope(1012), *nsTestRecord("fail"), 15102, ""},
  };
  int64_t cid = 100;
  for (const Case& c : cases) {
    // Raised before use, so the ten cases carry the ids 101 to 110.
    raw::Reply r = call(s, ++cid, c.payload, c.attachment, c.service, c.method);
    EXPECT_EQ(r.correlation_id, cid);
    EXPECT_EQ(r.error_code, c.code) << c.service << "/" << c.method << " " << r.error_text;
    if (c.text != nullptr) {
      EXPECT_EQ(r.error_text, c.text);
    }
    EXPECT_TRUE(r.attachment.empty());
  }
  // The connection still serves.
  EXPECT_EQ(call(s, 1, envelope(1012), record).error_code, 0);
}

TEST_F(NsRpcServiceTest, PipelinedRequestsAreMatchedByCorrelationId) {
  raw::Socket s(port_);
  ASSERT_TRUE(s.connected());
  // Both packets go out in one send, so the second request is there before the first has been
  // answered.
  ASSERT_TRUE(s.Send(raw::RequestPacket(1, kService, kMethod, envelope(1012, 1),
                                        *nsTestRecord("slow")) +
                     raw::RequestPacket(2, kService, kMethod, envelope(1012, 2),
                                        *nsTestRecord("fast"))));
  // Keyed by id because the order of replies is not fixed: "slow" sleeps 300 ms, so "fast" may
  // well overtake it.
  std::map<int64_t, std::string> replies;
  for (int i = 0; i < 2; ++i) {
    auto r = s.ReadReply();
    ASSERT_TRUE(r);
    replies[r->correlation_id] = r->attachment;
  }
  EXPECT_EQ(replies[1], "hello slow 1 YfsxNssMetricsSummaryRequest");
  EXPECT_EQ(replies[2], "hello fast 2 YfsxNssMetricsSummaryRequest");
}

TEST_F(NsRpcServiceTest, LargeRepliesTravelCompressed) {
  raw::Socket s(port_);
  raw::Reply r = call(s, 3, envelope(1012), *nsTestRecord("big"));
  ASSERT_EQ(r.error_code, 0);
  // Checked first, so that unframing below works on a real frame and the final comparison shows
  // that all 3 MiB survive the round trip.
  ASSERT_TRUE(yfsxIsFramedReply(r.attachment));
  YdoStringPtr record;
  ASSERT_EQ(yfsxUnframeReply(std::make_shared<std::string>(r.attachment), 1 << 30, &record), 0);
  EXPECT_EQ(*record, std::string(3 * 1024 * 1024, 'b'));
}

TEST_F(NsRpcServiceTest, StopLetsCallsInProgressFinishAndRefusesNewConnections) {
  raw::Socket s(port_);
  // Earlier tests may have run slow calls too: wait for this one's start.
  const int slowBefore = gSlowRunning.load();
  ASSERT_TRUE(s.Send(raw::RequestPacket(4, kService, kMethod, envelope(1012), *nsTestRecord("slow"))));
  // Wait until the call is running on the executor before stopping.
  ASSERT_TRUE(waitFor([&] { return gSlowRunning.load() != slowBefore; }, 10000, 1));
  // Stopped from another thread, so that this one is free to read the reply while stop() may still
  // be waiting for the slow call.
  std::thread stopper([&] { service_->stop(); });
  auto r = s.ReadReply();
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that was not joined would end the whole test program.
  stopper.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error_code, 0);
  EXPECT_EQ(r->attachment, "hello slow 5 YfsxNssMetricsSummaryRequest");
  raw::Socket late(port_);
  EXPECT_FALSE(late.connected());
}

TEST_F(NsRpcServiceTest, CallsOnAStoppedExecutorAreAnsweredAtOnce) {
  // Only the executor is stopped; the service still accepts the request and has to reply with an
  // error instead of leaving the client waiting.
  gExecutor->stop();
  raw::Socket s(port_);
  raw::Reply r = call(s, 6, envelope(1012), *nsTestRecord("alice"));
  EXPECT_EQ(r.error_code, 13000);
  EXPECT_EQ(r.error_text, "service is stopped");
}

TEST(NsRpcServiceStart, FailsWhenThePortIsTaken) {
  NsTempDir dir;
  auto options = loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir.sub("m") + "\n");
  auto root = std::make_shared<YfsxNsOfferService>(options);
  YfsxNsRpcService first(root, YdoStrUtil::toPtr("127.0.0.1:0"));
  ASSERT_TRUE(first.start());
  // Uses the address the first service really got, since asking for port 0 again would just yield
  // another free port.
  YfsxNsRpcService second(root, YdoStrUtil::toPtr(first.listenAddress()));
  EXPECT_FALSE(second.start());
  // Text that is no address has to make start() return false, just like a taken port.
  YfsxNsRpcService bad(root, YdoStrUtil::toPtr("not an address"));
  EXPECT_FALSE(bad.start());
}

}  // namespace
