// The RPC client and the active/standby channel against real servers on
// loopback whose answers the test switches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "common/test_ports.h"
#include "rpc/active_standby_channel.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/server.h"
#include "service/rpc_client.h"
#include "wire/yelvofsx_rpc_storage.pb.h"

namespace {

// Answers every call with `code` (0: success echoing the attachment).
class Member : public yelvofsxrpc::StorageService {
 public:
  std::atomic<int> code{0};
  std::atomic<int> calls{0};
  // Answers this many milliseconds late.
  std::atomic<int> delayMs{0};

  void storageRpcCall(google::protobuf::RpcController* controller,
                      const yelvofsxrpc::StorageRequest*, yelvofsxrpc::StorageReply*,
                      google::protobuf::Closure* done) override {
    yrpc::ClosureGuard guard(done);
    ++calls;
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    auto* cntl = static_cast<yrpc::Controller*>(controller);
    if (code != 0) {
      cntl->SetFailed(code, "refused by member");
      return;
    }
    cntl->response_attachment().append(cntl->request_attachment());
  }
};

struct Server {
  Member member;
  yrpc::Server server;
  std::string address;

  // Port 0: a free port.
  explicit Server(int port = 0) {
    EXPECT_EQ(server.AddService(&member, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    yrpc::ServerOptions options;
    EXPECT_EQ(server.Start(("127.0.0.1:" + std::to_string(port)).c_str(), &options), 0);
    address = "127.0.0.1:" + std::to_string(server.listen_address().port);
  }
  ~Server() { stop(); }
  void stop() {
    server.Stop(0);
    server.Join();
  }
};

// Waits (at most 5 s) until |ready| holds.
bool waitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 500 && !ready(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// Waits (at most 5 s) until |member| has seen |n| calls.
bool waitForCalls(const Member& member, int n) {
  for (int i = 0; i < 500 && member.calls < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return member.calls >= n;
}

// One synchronous call over |channel|: the failure's code and text, or 0.
std::pair<int, std::string> callThrough(yrpc::ChannelBase& channel) {
  yelvofsxrpc::StorageService_Stub stub(&channel);
  yrpc::Controller cntl;
  yelvofsxrpc::StorageRequest request;
  request.set_method(yelvofsxrpc::stsConnectRequestId);
  yelvofsxrpc::StorageReply reply;
  stub.storageRpcCall(&cntl, &request, &reply, nullptr);
  return {cntl.ErrorCode(), cntl.ErrorText()};
}

class RpcClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<YcomRpcClient> client(const std::string& address, ChannelType type) {
    auto options = std::make_shared<YcomRpcOptions>();
    options->setChannelType(type);
    options->setTimeout(5000);
    options->setConnectionTimeout(1000);
    auto c = std::make_unique<YcomRpcClient>(YdoStrUtil::toPtr(address.c_str()), options);
    c->setPauseForTest([this](int64_t ms) { pauses.push_back(ms); });
    return c;
  }

  YdoStatusPtr send(YcomRpcClient& c, const std::string& method = "storageRpcCall",
                    std::string* reply = nullptr) {
    yelvofsxrpc::StorageRequest request;
    request.set_method(yelvofsxrpc::stsConnectRequestId);
    yelvofsxrpc::StorageReply response;
    YcomRpcCall call(&stub_, method, &request, &response);
    call.getRequestAttachment()->append("record");
    auto status = c.sendRequest(call);
    if (reply != nullptr) *reply = call.getResponseAttachment()->to_string();
    return status;
  }

  std::vector<int64_t> pauses;
  yelvofsxrpc::StorageService_Stub stub_{nullptr};
};

TEST_F(RpcClientTest, OneAddressRetriesTransportCodesWithDoublingPauses) {
  Server s;
  struct Case {
    int serverCode;
    int32_t status;
    int serverCalls;
    std::vector<int64_t> pauses;
  } cases[] = {
      {27002, 2000, 4, {500, 1000, 2000, 4000}},
      {27001, 2000, 4, {500, 1000, 2000, 4000}},
      {1003, 2000, 4, {500, 1000, 2000, 4000}},
      {13007, 13007, 1, {}},
      {4000, 4000, 1, {}},
      {0, 0, 1, {}},
  };
  for (ChannelType type : {CHANNEL_SINGLE, CHANNEL_ACTIVE_STANDBY}) {
    auto c = client(s.address, type);
    ASSERT_EQ(c->init(), 0);
    EXPECT_FALSE(c->isMultiAddress());
    for (const auto& k : cases) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(k.serverCode));
      s.member.code = k.serverCode;
      s.member.calls = 0;
      pauses.clear();
      std::string reply;
      auto status = send(*c, "storageRpcCall", &reply);
      EXPECT_EQ(status->code(), k.status);
      EXPECT_EQ(s.member.calls, k.serverCalls);
      EXPECT_EQ(pauses, k.pauses);
      if (k.serverCode == 0) {
        EXPECT_EQ(reply, "record");
      } else {
        EXPECT_EQ(reply, "");
        const std::string tail = " [ErrorCode]: " + std::to_string(k.serverCode);
        const std::string msg = status->toString();
        ASSERT_GE(msg.size(), tail.size());
        EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
      }
    }
    // A method the service does not have: nothing is sent.
    s.member.calls = 0;
    auto status = send(*c, "noSuchMethod");
    EXPECT_EQ(status->code(), 4001);
    EXPECT_EQ(status->toString(), "failed to find method noSuchMethod");
    EXPECT_EQ(s.member.calls, 0);
  }
}

// A member that answers too late: every attempt times out (2002), the
// client retries with its pauses, and the late answers change nothing.
TEST_F(RpcClientTest, TimedOutAttemptsAreRetriedAndEndWith2002) {
  Server s;
  s.member.delayMs = 400;
  for (ChannelType type : {CHANNEL_SINGLE, CHANNEL_ACTIVE_STANDBY}) {
    SCOPED_TRACE(type);
    auto options = std::make_shared<YcomRpcOptions>();
    options->setChannelType(type);
    options->setTimeout(100);
    options->setConnectionTimeout(1000);
    YcomRpcClient c(YdoStrUtil::toPtr(s.address.c_str()), options);
    c.setPauseForTest([this](int64_t ms) { pauses.push_back(ms); });
    ASSERT_EQ(c.init(), 0);
    pauses.clear();
    s.member.calls = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto status = send(c);
    EXPECT_EQ(status->code(), 2002) << status->toString();
    EXPECT_EQ(pauses, (std::vector<int64_t>{500, 1000, 2000, 4000}));
    // Each attempt ends at its own time-out, not at the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1600));
    EXPECT_TRUE(waitForCalls(s.member, 4));
  }
}

TEST_F(RpcClientTest, StandbyIsExcludedAndTheServingMemberTakesTheCalls) {
  LogCapture log;
  Server a, b;
  a.member.code = 27002;
  auto c = client(a.address + ", ," + b.address, CHANNEL_ACTIVE_STANDBY);
  EXPECT_EQ(c->getAddressCount(), 2);
  EXPECT_TRUE(c->isMultiAddress());
  ASSERT_EQ(c->init(), 0);
  // The first call lands on A, is refused, and the next attempt on B at once.
  EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(a.member.calls, 1);
  EXPECT_EQ(b.member.calls, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(a.member.calls, 1);
  EXPECT_EQ(b.member.calls, 7);
  EXPECT_TRUE(pauses.empty());
  // The choice of a member is logged when it changes.
  EXPECT_TRUE(log.contains("Selected ")) << log.text();
  EXPECT_TRUE(log.contains(", socket 1")) << log.text();
  // B goes away and A takes over: the call fails over (a connection
  // failure rebuilds the channel, whose exclusion list starts empty).
  b.stop();
  a.member.code = 0;
  EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(a.member.calls, 2);
  EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(a.member.calls, 3);
}

TEST_F(RpcClientTest, UnusableAddressFailsTheFirstBuildAndEveryCall) {
  struct Case {
    ChannelType type;
    std::string address;
  } cases[] = {{CHANNEL_SINGLE, "not-an-address"},
               {CHANNEL_ACTIVE_STANDBY, "not-an-address"},
               {static_cast<ChannelType>(2), "127.0.0.1:1"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    pauses.clear();
    auto c = client(k.address, k.type);
    EXPECT_EQ(c->init(), -1);
    if (k.type != 2) {
      EXPECT_EQ(pauses, (std::vector<int64_t>{500, 1000, 2000, 4000, 8000, 16000}));
    } else {
      EXPECT_TRUE(pauses.empty());
    }
    pauses.clear();
    auto status = send(*c);
    EXPECT_EQ(status->code(), 2001);
    EXPECT_EQ(status->toString(), "Failed to connect " + k.address);
    EXPECT_TRUE(pauses.empty());
  }
}

TEST(ActiveStandbyChannelTest, ExclusionListAcrossThreeMembers) {
  yrpc::ActiveStandbyChannel channel;
  EXPECT_EQ(channel.Describe(), "ActiveStandbyChannel[uninitialized]");
  auto early = std::make_unique<yrpc::Channel>();
  EXPECT_EQ(channel.AddChannel(early.get(), nullptr), -1);
  yrpc::ChannelOptions options;
  options.timeout_ms = 5000;
  ASSERT_EQ(channel.Init(&options), 0);
  EXPECT_EQ(channel.Init(&options), -1);
  Server s[3];
  for (auto& server : s) {
    auto sub = std::make_unique<yrpc::Channel>();
    ASSERT_EQ(sub->Init(server.address.c_str(), &options), 0);
    ASSERT_EQ(channel.AddChannel(sub.get(), nullptr), 0);
    (void)sub.release();
  }
  EXPECT_EQ(channel.Describe(), "ActiveStandbyChannel[3]");
  s[0].member.code = 27002;
  s[1].member.code = 1009;
  yelvofsxrpc::StorageService_Stub stub(&channel);
  auto call = [&] {
    yrpc::Controller cntl;
    yelvofsxrpc::StorageRequest request;
    request.set_method(yelvofsxrpc::stsConnectRequestId);
    yelvofsxrpc::StorageReply reply;
    stub.storageRpcCall(&cntl, &request, &reply, nullptr);
    return cntl.ErrorCode();
  };
  EXPECT_EQ(call(), 27002);
  EXPECT_EQ(channel.excluded(), (std::vector<size_t>{0}));
  EXPECT_EQ(call(), 1009);
  EXPECT_EQ(channel.excluded(), (std::vector<size_t>{0, 1}));
  // Both refusing members are avoided; a server's own code leaves the list.
  s[2].member.code = 13007;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call(), 13007);
  EXPECT_EQ(channel.excluded(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(s[0].member.calls + s[1].member.calls, 2);
  // The third fails too: the oldest entry leaves, the same member failing
  // twice is listed once.
  s[2].member.code = 27001;
  EXPECT_EQ(call(), 27001);
  EXPECT_EQ(channel.excluded(), (std::vector<size_t>{1, 2}));
  s[0].member.code = 0;
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(channel.excluded(), (std::vector<size_t>{1, 2}));
}

// A member that goes away is marked failed and probed: the client's calls
// reach the other member at once (a rebuilt channel keeps the mark), and
// the member is chosen again once it accepts connections after a restart.
TEST_F(RpcClientTest, UnreachableMemberIsProbedAndRevivedAfterARestart) {
  LogCapture log;
  auto a = std::make_unique<Server>();
  Server b;
  const int portA = a->server.listen_address().port;
  const std::string addressA = a->address;
  auto c = client(addressA + "," + b.address, CHANNEL_ACTIVE_STANDBY);
  ASSERT_EQ(c->init(), 0);
  pauses.clear();
  EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(a->member.calls, 1);
  a->stop();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(b.member.calls, 6);
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(waitFor([&] { return log.contains("Checking " + addressA + " chan=0x"); }))
      << log.text();
  EXPECT_FALSE(log.contains("Revived " + addressA));
  a.reset();
  a = std::make_unique<Server>(portA);
  EXPECT_TRUE(waitFor([&] { return log.contains("Revived " + addressA); })) << log.text();
  EXPECT_TRUE(log.contains("(Connectable)"));
  // B turns standby: the calls go to A again.
  b.member.code = 27002;
  EXPECT_EQ(send(*c)->code(), 0);
  EXPECT_EQ(a->member.calls, 1);
}

// A call whose own deadline passes while its sub-call is out ends once,
// with ERPCTIMEDOUT, and leaves the exclusion list and the marks alone; the
// late answer is dropped.
TEST(ActiveStandbyChannelTest, CallPastItsDeadlineEndsOnceAndChangesNothing) {
  Server s[2];
  for (auto& server : s) server.member.delayMs = 400;
  yrpc::ActiveStandbyChannel channel;
  yrpc::ChannelOptions options;
  options.timeout_ms = 100;
  ASSERT_EQ(channel.Init(&options), 0);
  // The call's own, shorter deadline is the one that passes.
  channel.set_member_timeout_ms(1000);
  for (auto& server : s) {
    auto sub = std::make_unique<yrpc::Channel>();
    ASSERT_EQ(sub->Init(server.address.c_str(), &options), 0);
    ASSERT_EQ(channel.AddChannel(sub.get(), nullptr), 0);
    (void)sub.release();
  }
  yelvofsxrpc::StorageService_Stub stub(&channel);
  struct Counted : google::protobuf::Closure {
    std::atomic<int> runs{0};
    void Run() override { ++runs; }
  };
  for (bool async : {true, false}) {
    SCOPED_TRACE(async);
    Counted done;
    yrpc::Controller cntl;
    yelvofsxrpc::StorageRequest request;
    request.set_method(yelvofsxrpc::stsConnectRequestId);
    yelvofsxrpc::StorageReply reply;
    stub.storageRpcCall(&cntl, &request, &reply, async ? &done : nullptr);
    if (async) {
      ASSERT_TRUE(waitFor([&] { return done.runs > 0; }));
    }
    EXPECT_EQ(cntl.ErrorCode(), yrpc::ERPCTIMEDOUT) << cntl.ErrorText();
    EXPECT_TRUE(channel.excluded().empty());
    EXPECT_TRUE(channel.failed().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(done.runs, async ? 1 : 0);
  }
  EXPECT_TRUE(waitForCalls(s[0].member, 1));
  EXPECT_TRUE(waitForCalls(s[1].member, 1));
  for (auto& server : s) server.member.delayMs = 0;
  EXPECT_EQ(callThrough(channel), (std::pair<int, std::string>{0, ""}));
}


// Of several members, one that accepts the connection and never answers (a
// stopped process) fails the attempt once the member time-out has passed,
// well before the call's own time-out, and is passed over: the client's
// next attempt reaches the member that serves, and later calls stay there.
// With one member the member time-out does not apply.
TEST_F(RpcClientTest, AMemberThatDoesNotAnswerInTimeIsPassedOver) {
  LogCapture log;
  testports::SilentPort silentPort;
  ASSERT_TRUE(silentPort.ok());
  const std::string silent = silentPort.address();
  Server follower;
  follower.member.code = 27002;
  Server leader;
  auto options = std::make_shared<YcomRpcOptions>();
  options->setTimeout(600000);
  options->setMemberTimeout(200);
  YcomRpcClient c(YdoStrUtil::toPtr((silent + "," + follower.address + "," + leader.address).c_str()),
                  options);
  c.setPauseForTest([this](int64_t ms) { pauses.push_back(ms); });
  ASSERT_EQ(c.init(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(send(c)->code(), 0) << i;
  EXPECT_EQ(leader.member.calls, 4);
  EXPECT_LE(follower.member.calls, 1);
  EXPECT_TRUE(pauses.empty());
  const std::string passedOver = "No answer from " + silent + " chan=0x";
  EXPECT_TRUE(log.contains(passedOver)) << log.text();
  EXPECT_EQ(log.text().find(passedOver), log.text().rfind(passedOver)) << log.text();

  leader.member.delayMs = 400;
  yrpc::ActiveStandbyChannel one;
  yrpc::ChannelOptions oneOptions;
  oneOptions.timeout_ms = 60000;
  ASSERT_EQ(one.Init(&oneOptions), 0);
  one.set_member_timeout_ms(100);
  auto sub = std::make_unique<yrpc::Channel>();
  ASSERT_EQ(sub->Init(leader.address.c_str(), &oneOptions), 0);
  ASSERT_EQ(one.AddChannel(sub.get(), nullptr), 0);
  (void)sub.release();
  EXPECT_EQ(callThrough(one), (std::pair<int, std::string>{0, ""}));
}

}  // namespace
