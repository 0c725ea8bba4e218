#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "holding_proxy.h"
#include "raw_client.h"
#include "common/flag_saving_test.h"
#include "common/test_ports.h"
#include "common/test_wait.h"
#include "rpc/details/server_test_peer.h"
#include "rpc/channel.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/details/runtime.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

// A started server with the echo service, and channels to it.
class EchoServer {
 public:
  explicit EchoServer(const ServerOptions& options = ServerOptions()) {
    service = new EchoServiceImpl();
    EXPECT_EQ(server.AddService(service, SERVER_OWNS_SERVICE), 0);
    EXPECT_EQ(server.Start("127.0.0.1:0", &options), 0);
  }
  int port() const { return server.listen_address().port; }
  std::string address() const { return server.listen_address().ToString(); }

  std::unique_ptr<Channel> NewChannel(int timeout_ms = 10000, int max_retry = 3,
                                      uint64_t max_body_size = 0) {
    auto ch = std::make_unique<Channel>();
    ChannelOptions opt;
    opt.timeout_ms = timeout_ms;
    opt.max_retry = max_retry;
    opt.max_body_size = max_body_size;
    EXPECT_EQ(ch->Init(address().c_str(), &opt), 0);
    return ch;
  }

  Server server;
  EchoServiceImpl* service;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// A closure that signals a future.
class Done : public google::protobuf::Closure {
 public:
  void Run() override { p_.set_value(); }
  void Wait() { p_.get_future().wait(); }

 private:
  std::promise<void> p_;
};

class RpcServerClientTest : public FlagSavingTest {};

TEST_F(RpcServerClientTest, SyncAndAsyncCallsWithAttachments) {
  ServerOptions options;
  options.max_body_size = 256 << 20;  // what the services use
  EchoServer es(options);
  auto ch = es.NewChannel(10000, 3, 256 << 20);
  EchoService_Stub stub(ch.get());
  for (size_t size : {size_t{0}, size_t{1}, size_t{100000}, size_t{64} << 20}) {
    Controller cntl;
    EchoRequest req;
    req.set_message("m" + std::to_string(size));
    const std::string att = Pattern(size);
    cntl.request_attachment().append(att);
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorCode() << " " << cntl.ErrorText();
    EXPECT_EQ(resp.message(), req.message());
    EXPECT_EQ(cntl.response_attachment().size(), size);
    EXPECT_TRUE(cntl.response_attachment().equals(att));
    EXPECT_EQ(cntl.remote_side().port, es.port());
  }
  // Asynchronous: done runs once on another thread.
  Controller cntl;
  EchoRequest req;
  req.set_message("async");
  req.set_delay_ms(20);
  EchoResponse resp;
  Done done;
  stub.Echo(&cntl, &req, &resp, &done);
  done.Wait();
  EXPECT_FALSE(cntl.Failed()) << cntl.ErrorText();
  EXPECT_EQ(resp.message(), "async");
}

TEST_F(RpcServerClientTest, ThousandCallsInFlightRepliedOutOfOrder) {
  EchoServer es;
  auto ch = es.NewChannel(30000);
  EchoService_Stub stub(ch.get());
  constexpr int kCalls = 1000;
  struct Slot {
    Controller cntl;
    EchoRequest req;
    EchoResponse resp;
  };
  std::vector<std::unique_ptr<Slot>> slots(kCalls);
  std::atomic<int> left{kCalls};
  std::promise<void> all;
  class Counter : public google::protobuf::Closure {
   public:
    Counter(std::atomic<int>* left, std::promise<void>* all) : left_(left), all_(all) {}
    void Run() override {
      if (left_->fetch_sub(1) == 1) all_->set_value();
    }
    std::atomic<int>* left_;
    std::promise<void>* all_;
  } counter(&left, &all);
  for (int i = 0; i < kCalls; ++i) {
    slots[i] = std::make_unique<Slot>();
    Slot& s = *slots[i];
    s.req.set_message("call" + std::to_string(i));
    s.req.set_delay_ms((kCalls - i) % 37);  // later calls often reply first
    s.cntl.request_attachment().append("att" + std::to_string(i));
    stub.Echo(&s.cntl, &s.req, &s.resp, &counter);
  }
  all.get_future().wait();
  for (int i = 0; i < kCalls; ++i) {
    Slot& s = *slots[i];
    ASSERT_FALSE(s.cntl.Failed()) << i << " " << s.cntl.ErrorText();
    EXPECT_EQ(s.resp.message(), "call" + std::to_string(i));
    EXPECT_EQ(s.cntl.response_attachment().to_string(), "att" + std::to_string(i));
  }
  EXPECT_EQ(es.service->calls.load(), kCalls);
}

TEST_F(RpcServerClientTest, ServerErrorsArePassedThroughAndFrameworkErrorsAreBelow4000) {
  EchoServer es;
  auto ch = es.NewChannel();
  EchoService_Stub stub(ch.get());
  {
    Controller cntl;
    EchoRequest req;
    req.set_fail_code(13007);
    req.set_fail_text("Failed to parse argument 100%");
    cntl.request_attachment().append("dropped on failure");
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    EXPECT_TRUE(cntl.Failed());
    EXPECT_EQ(cntl.ErrorCode(), 13007);
    EXPECT_EQ(cntl.ErrorText(), "Failed to parse argument 100%");
    EXPECT_TRUE(cntl.response_attachment().empty());
    EXPECT_EQ(es.service->calls.load(), 1);  // server errors are not retried
  }
  {
    // A request missing required fields never leaves the client.
    Channel unused;
    Controller cntl;
    cntl.set_timeout_ms(100);
    EchoResponse resp;
    stub.Echo(&cntl, nullptr, &resp, nullptr);
    EXPECT_EQ(cntl.ErrorCode(), EREQUEST);
  }
}

TEST_F(RpcServerClientTest, TimeoutThenTheChannelKeepsWorking) {
  EchoServer es;
  auto ch = es.NewChannel(50);
  EchoService_Stub stub(ch.get());
  Controller cntl;
  EchoRequest req;
  req.set_delay_ms(400);
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  EXPECT_EQ(cntl.ErrorCode(), ERPCTIMEDOUT);
  EXPECT_GE(cntl.latency_us(), 50000);
  EXPECT_LT(cntl.latency_us(), 390000);
  // The late reply is dropped; the next call on the same connection works.
  Controller c2;
  EchoRequest r2;
  r2.set_message("after");
  c2.set_timeout_ms(5000);
  stub.Echo(&c2, &r2, &resp, nullptr);
  EXPECT_FALSE(c2.Failed()) << c2.ErrorText();
  EXPECT_EQ(resp.message(), "after");
}

TEST_F(RpcServerClientTest, UnreachableServerIsHostDownAndChannelReconnects) {
  int port;
  {
    EchoServer es;
    port = es.port();
  }
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  ASSERT_EQ(ch.Init(("127.0.0.1:" + std::to_string(port)).c_str(), &opt), 0);
  EXPECT_NE(ch.CheckHealth(), 0);
  EchoService_Stub stub(&ch);
  Controller cntl;
  EchoRequest req;
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  EXPECT_EQ(cntl.ErrorCode(), EHOSTDOWN);
  EXPECT_LT(cntl.ErrorCode(), 4000);
  EXPECT_EQ(cntl.retried_count(), 3);
  // A server comes up on that port: the same channel reaches it.
  Server server;
  auto* service = new EchoServiceImpl();
  server.AddService(service, SERVER_OWNS_SERVICE);
  if (server.Start(("127.0.0.1:" + std::to_string(port)).c_str(), nullptr) != 0) {
    GTEST_SKIP() << "port taken by another process meanwhile";
  }
  EXPECT_EQ(ch.CheckHealth(), 0);
  Controller c2;
  req.set_message("back");
  stub.Echo(&c2, &req, &resp, nullptr);
  EXPECT_FALSE(c2.Failed()) << c2.ErrorText();
  EXPECT_EQ(resp.message(), "back");
}

TEST_F(RpcServerClientTest, BadAddressesFailInit) {
  Channel ch;
  for (const char* a : {"", "nohostport", "127.0.0.1:99999", "127.0.0.1:x", "no-such-host.invalid:80"}) {
    EXPECT_EQ(ch.Init(a, nullptr), -1) << a;
  }
  ChannelOptions opt;
  opt.protocol = "no_such_protocol";
  EXPECT_EQ(ch.Init("127.0.0.1:80", &opt), -1);
  EXPECT_EQ(ch.Init("localhost:80", nullptr), 0);
  EXPECT_EQ(ch.Describe(), "127.0.0.1:80");
}

TEST_F(RpcServerClientTest, StartFailsWhenPortIsTaken) {
  EchoServer es;
  Server second;
  second.AddService(new EchoServiceImpl(), SERVER_OWNS_SERVICE);
  EXPECT_EQ(second.Start(("127.0.0.1:" + std::to_string(es.port())).c_str(), nullptr), -1);
  EXPECT_EQ(second.Start("not an address", nullptr), -1);
  EXPECT_FALSE(second.IsRunning());
  // Duplicate and null services are refused.
  EXPECT_EQ(second.AddService(nullptr, SERVER_OWNS_SERVICE), -1);
  EchoServiceImpl dup;
  EXPECT_EQ(second.AddService(&dup, SERVER_DOESNT_OWN_SERVICE), -1);
  EXPECT_EQ(es.server.FindServiceByName("EchoService"), es.service);
  EXPECT_EQ(es.server.FindServiceByName("yrpc.test.EchoService"), es.service);
}

TEST_F(RpcServerClientTest, MaxConcurrencyAnswersElimitWithoutRunningTheMethod) {
  ServerOptions opt;
  opt.max_concurrency = 1;
  EchoServer es(opt);
  auto ch = es.NewChannel();
  EchoService_Stub stub(ch.get());
  Controller slow;
  EchoRequest slow_req;
  slow_req.set_delay_ms(300);
  EchoResponse slow_resp;
  Done done;
  stub.Echo(&slow, &slow_req, &slow_resp, &done);
  while (es.service->running.load() == 0) std::this_thread::yield();
  Controller cntl;
  EchoRequest req;
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  EXPECT_EQ(cntl.ErrorCode(), ELIMIT);
  EXPECT_EQ(es.service->calls.load(), 1);
  done.Wait();
  EXPECT_FALSE(slow.Failed());
}

TEST_F(RpcServerClientTest, StopAndJoinWaitForCallsInFlight) {
  EchoServer es;
  auto ch = es.NewChannel(10000, 0);
  EchoService_Stub stub(ch.get());
  Controller cntl;
  EchoRequest req;
  req.set_message("slow");
  req.set_delay_ms(300);
  EchoResponse resp;
  Done done;
  stub.Echo(&cntl, &req, &resp, &done);
  while (es.service->running.load() == 0) std::this_thread::yield();
  EXPECT_EQ(ServerTestPeer(es.server).concurrency(), 1);
  es.server.Stop(5000);
  // New calls on an open connection are refused while stopping.
  Controller c2;
  EchoResponse r2;
  stub.Echo(&c2, &req, &r2, nullptr);
  EXPECT_EQ(c2.ErrorCode(), ELOGOFF);
  es.server.Join();
  EXPECT_EQ(es.service->running.load(), 0);
  EXPECT_EQ(ServerTestPeer(es.server).concurrency(), 0);
  done.Wait();
  EXPECT_FALSE(cntl.Failed()) << cntl.ErrorText();
  EXPECT_EQ(resp.message(), "slow");
  // After Join the port is closed: a call fails with a framework code.
  Controller c3;
  stub.Echo(&c3, &req, &r2, nullptr);
  EXPECT_TRUE(c3.Failed());
  EXPECT_LT(c3.ErrorCode(), 4000);
}

// A method that holds its loop (a call on a mount that never returns) holds
// neither Stop nor a bounded Join: the server gives the call up, and the
// method's late return touches nothing freed.
TEST_F(RpcServerClientTest, ABoundedJoinLeavesACallThatDoesNotReturnBehind) {
  auto es = std::make_unique<EchoServer>();
  EchoServiceImpl* service = es->service;
  auto ch = es->NewChannel(10000, 0);
  EchoService_Stub stub(ch.get());
  Controller cntl;
  EchoRequest req;
  req.set_message("held");
  req.set_block_ms(1500);
  EchoResponse resp;
  Done done;
  stub.Echo(&cntl, &req, &resp, &done);
  while (service->running.load() == 0) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  es->server.Stop(0);
  EXPECT_EQ(es->server.Join(100), -1);
  es.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1400));
  // The method returns on a service the server left behind; its reply may
  // still leave on the connection its loop closes after it.
  done.Wait();
  while (service->running.load() != 0) std::this_thread::yield();
}

// With nothing in progress a bounded Join is a Join.
TEST_F(RpcServerClientTest, ABoundedJoinOfAnIdleServerJoins) {
  EchoServer es;
  auto ch = es.NewChannel(10000, 0);
  EchoService_Stub stub(ch.get());
  Controller cntl;
  EchoRequest req;
  req.set_message("x");
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
  es.server.Stop(0);
  EXPECT_EQ(es.server.Join(5000), 0);
  EXPECT_FALSE(es.server.IsRunning());
}

TEST_F(RpcServerClientTest, BackupThreadQueueIsBounded) {
  // usercode_in_pthread: one backup thread and one queued call at most, set
  // in the server's options (the process flags keep their defaults).
  ServerOptions options;
  options.usercode_in_pthread = true;
  options.usercode_backup_threads = 1;
  options.max_pending_in_each_backup_thread = 1;
  EchoServer es(options);
  auto ch = es.NewChannel(10000, 0);
  EchoService_Stub stub(ch.get());
  Controller c1, c2, c3;
  EchoRequest busy;
  busy.set_block_ms(300);  // holds the only thread
  EchoRequest quick;
  EchoResponse r1, r2, r3;
  Done d1, d2;
  stub.Echo(&c1, &busy, &r1, &d1);
  while (es.service->running.load() == 0) std::this_thread::yield();
  stub.Echo(&c2, &quick, &r2, &d2);  // queued
  while (ServerTestPeer(es.server).concurrency() < 2) std::this_thread::yield();
  stub.Echo(&c3, &quick, &r3, nullptr);  // over the bound
  EXPECT_EQ(c3.ErrorCode(), ELIMIT);
  d1.Wait();
  d2.Wait();
  EXPECT_FALSE(c1.Failed()) << c1.ErrorText();
  EXPECT_FALSE(c2.Failed()) << c2.ErrorText();
  EXPECT_FALSE(FLAGS_usercode_in_pthread);
}

TEST_F(RpcServerClientTest, BodyLimitComesFromTheServerOptions) {
  ServerOptions options;
  options.max_body_size = 4096;
  EchoServer small(options);
  EchoServer large;
  EchoRequest req;
  req.set_message(std::string(8192, 'x'));
  for (EchoServer* es : {&small, &large}) {
    auto ch = es->NewChannel(10000, 0);
    EchoService_Stub stub(ch.get());
    Controller cntl;
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    // Over the limit the server closes the connection: a framework failure.
    EXPECT_EQ(cntl.Failed(), es == &small) << cntl.ErrorText();
    if (cntl.Failed()) {
      EXPECT_LT(cntl.ErrorCode(), 4000);
    }
  }
  EXPECT_NE(FLAGS_max_body_size, 4096u);
}

class CountingRetry : public RetryPolicy {
 public:
  bool DoRetry(const Controller* cntl) const override {
    asked.fetch_add(1);
    return cntl->ErrorCode() == 13500;
  }
  mutable std::atomic<int> asked{0};
};

TEST_F(RpcServerClientTest, RetryPolicyDecidesAndMaxRetryBounds) {
  EchoServer es;
  CountingRetry policy;
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  opt.max_retry = 2;
  opt.retry_policy = &policy;
  ASSERT_EQ(ch.Init(es.address().c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  Controller cntl;
  EchoRequest req;
  req.set_fail_code(13500);
  req.set_fail_text("again");
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  EXPECT_EQ(cntl.ErrorCode(), 13500);
  EXPECT_EQ(cntl.retried_count(), 2);
  EXPECT_EQ(es.service->calls.load(), 3);
  Controller c2;
  req.set_fail_code(13501);
  stub.Echo(&c2, &req, &resp, nullptr);
  EXPECT_EQ(c2.ErrorCode(), 13501);
  EXPECT_EQ(es.service->calls.load(), 4);
  EXPECT_EQ(policy.asked.load(), 3);
  // max_retry on the controller overrides the channel's.
  Controller c3;
  c3.set_max_retry(0);
  req.set_fail_code(13500);
  stub.Echo(&c3, &req, &resp, nullptr);
  EXPECT_EQ(es.service->calls.load(), 5);
}

// A call whose connection breaks after its request was written (a proxy
// drops the reply and resets the connection) is repeated once the policy
// says so, unless it is marked to be repeated only when unsent: then the
// method ran once and the failure says the request may have arrived. One
// whose server cannot be reached was not sent and is repeated either way.
TEST_F(RpcServerClientTest, ACallRetriedOnlyWhenUnsentIsNotRepeatedAfterItWasWritten) {
  for (const bool unsentOnly : {false, true}) {
    SCOPED_TRACE(unsentOnly ? "retried only when unsent" : "retried by the policy");
    EchoServer es;
    raw::HoldingProxy proxy(es.port(), 1, [](const raw::Frame&, const raw::Frame&) { return true; });
    Channel ch;
    ChannelOptions opt;
    opt.timeout_ms = 10000;
    opt.max_retry = 3;
    ASSERT_EQ(ch.Init(("127.0.0.1:" + std::to_string(proxy.port(0))).c_str(), &opt), 0);
    std::atomic<bool> ended{false};
    std::thread resetter([&] {
      if (waitFor([&] { return proxy.holding() || ended.load(); }, 10000) && proxy.holding())
        proxy.resetHeld();
    });
    EchoService_Stub stub(&ch);
    Controller cntl;
    cntl.set_retry_unsent_only(unsentOnly);
    EchoRequest req;
    req.set_message("once");
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    ended = true;
    resetter.join();
    if (unsentOnly) {
      EXPECT_EQ(cntl.ErrorCode(), EFAILEDSOCKET) << cntl.ErrorText();
      EXPECT_FALSE(cntl.request_not_sent());
      EXPECT_EQ(cntl.retried_count(), 0);
      EXPECT_EQ(es.service->calls.load(), 1);
    } else {
      EXPECT_FALSE(cntl.Failed()) << cntl.ErrorText();
      EXPECT_EQ(resp.message(), "once");
      EXPECT_EQ(cntl.retried_count(), 1);
      EXPECT_EQ(es.service->calls.load(), 2);
    }
  }
  testports::ClosedPort closed(0);
  ASSERT_TRUE(closed.ok());
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  opt.max_retry = 2;
  ASSERT_EQ(ch.Init(("127.0.0.1:" + std::to_string(closed.port())).c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  Controller cntl;
  cntl.set_retry_unsent_only(true);
  EchoRequest req;
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  EXPECT_EQ(cntl.ErrorCode(), EHOSTDOWN) << cntl.ErrorText();
  EXPECT_TRUE(cntl.request_not_sent());
  EXPECT_EQ(cntl.retried_count(), 2);
}

// Blocks every client I/O loop until destroyed (or 20 s passed).
class ClientLoopsBlocked {
 public:
  ClientLoopsBlocked() {
    const size_t loops = EventLoops::Global().size() / 2;
    for (size_t i = 0; i < loops; ++i) {
      boost::asio::post(EventLoops::Global().Next(EventLoops::kClient), [this] {
        std::unique_lock<std::mutex> l(mu_);
        ++blocked_;
        cv_.notify_all();
        cv_.wait_for(l, std::chrono::seconds(20), [this] { return released_; });
        ++left_;
        cv_.notify_all();
      });
    }
    std::unique_lock<std::mutex> l(mu_);
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(20), [&] { return blocked_ == loops; }));
  }
  ~ClientLoopsBlocked() {
    std::unique_lock<std::mutex> l(mu_);
    released_ = true;
    cv_.notify_all();
    // The handlers use this object until they have left.
    cv_.wait(l, [this] { return left_ == blocked_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t blocked_ = 0;
  size_t left_ = 0;
  bool released_ = false;
};

// A synchronous caller off the I/O threads reads its reply from a connected
// connection itself: its calls complete, retry and time out with the
// client's I/O loops blocked, and the connection is sound afterwards. With
// read_reply_in_place off the reply waits for the loop.
TEST_F(RpcServerClientTest, SyncCallersReadTheirRepliesInPlace) {
  EchoServer es;
  CountingRetry policy;
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place);
    Channel ch;
    ChannelOptions opt;
    opt.timeout_ms = 10000;
    opt.max_retry = 2;
    opt.retry_policy = &policy;
    opt.read_reply_in_place = in_place;
    ASSERT_EQ(ch.Init(es.address().c_str(), &opt), 0);
    EchoService_Stub stub(&ch);
    EchoRequest req;
    EchoResponse resp;
    {
      Controller warm_up;
      stub.Echo(&warm_up, &req, &resp, nullptr);
      ASSERT_FALSE(warm_up.Failed()) << warm_up.ErrorText();
    }
    const int calls_before = es.service->calls.load();
    ClientLoopsBlocked blocked;
    Controller cntl;
    if (!in_place) cntl.set_timeout_ms(300);
    req.set_message("in place");
    const std::string att = Pattern(3 << 20);
    cntl.request_attachment().append(att);
    stub.Echo(&cntl, &req, &resp, nullptr);
    if (!in_place) {
      EXPECT_EQ(cntl.ErrorCode(), ERPCTIMEDOUT);
      continue;
    }
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
    EXPECT_EQ(resp.message(), "in place");
    EXPECT_TRUE(cntl.response_attachment().equals(att));
    // A retried server failure: every attempt read by the caller.
    Controller failing;
    EchoRequest fail;
    fail.set_fail_code(13500);
    stub.Echo(&failing, &fail, &resp, nullptr);
    EXPECT_EQ(failing.ErrorCode(), 13500);
    EXPECT_EQ(failing.retried_count(), 2);
    // A deadline passes while the caller waits in place; the late reply is
    // read and dropped by the next call.
    Controller late;
    late.set_timeout_ms(100);
    EchoRequest slow;
    slow.set_delay_ms(400);
    stub.Echo(&late, &slow, &resp, nullptr);
    EXPECT_EQ(late.ErrorCode(), ERPCTIMEDOUT);
    EXPECT_GE(late.latency_us(), 100000);
    EXPECT_LT(late.latency_us(), 390000);
    for (int i = 0; i < 3; ++i) {
      Controller next;
      req.set_message("next" + std::to_string(i));
      req.set_delay_ms(i == 0 ? 500 : 0);
      stub.Echo(&next, &req, &resp, nullptr);
      ASSERT_FALSE(next.Failed()) << next.ErrorText();
      EXPECT_EQ(resp.message(), req.message());
    }
    req.set_delay_ms(0);
    EXPECT_EQ(es.service->calls.load(), calls_before + 8);
  }
}

// Many synchronous callers and asynchronous calls share one connection
// (one caller at a time reads in place; the loop reads for the others):
// every reply reaches its own call.
TEST_F(RpcServerClientTest, SyncAndAsyncCallersShareOneConnection) {
  EchoServer es;
  auto ch = es.NewChannel(20000);
  EchoService_Stub stub(ch.get());
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kCalls; ++i) {
        const std::string tag = std::to_string(t) + "/" + std::to_string(i);
        EchoRequest req;
        req.set_message(tag);
        req.set_delay_ms(static_cast<int>(rng() % 3));
        Controller cntl;
        cntl.request_attachment().append(Pattern(rng() % 70000) + tag);
        const std::string att = cntl.request_attachment().to_string();
        EchoResponse resp;
        if (t % 2 == 0) {
          stub.Echo(&cntl, &req, &resp, nullptr);
        } else {
          Done done;
          stub.Echo(&cntl, &req, &resp, &done);
          done.Wait();
        }
        if (cntl.Failed() || resp.message() != tag || !cntl.response_attachment().equals(att)) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(es.service->calls.load(), kThreads * kCalls);
}

// A connection the server closes while the caller reads its reply in place
// fails the call (the loop closes it) and is made again for the next call.
TEST_F(RpcServerClientTest, ConnectionClosedWhileTheCallerReadsInPlace) {
  ServerOptions options;
  options.max_body_size = 4096;
  EchoServer es(options);
  auto ch = es.NewChannel(10000, 0);
  EchoService_Stub stub(ch.get());
  EchoRequest req;
  EchoResponse resp;
  for (int round = 0; round < 2; ++round) {
    Controller ok;
    req.set_message("fits");
    stub.Echo(&ok, &req, &resp, nullptr);
    ASSERT_FALSE(ok.Failed()) << ok.ErrorText();
    Controller cntl;
    req.set_message(std::string(8192, 'x'));
    stub.Echo(&cntl, &req, &resp, nullptr);
    EXPECT_EQ(cntl.ErrorCode(), EFAILEDSOCKET) << cntl.ErrorText();
  }
}

TEST_F(RpcServerClientTest, UserDataIsFreedOnceAfterItWasSent) {
  EchoServer es;
  auto ch = es.NewChannel();
  EchoService_Stub stub(ch.get());
  std::atomic<int> freed{0};
  constexpr size_t kSize = 8 << 20;
  char* mem = new char[kSize];
  std::memset(mem, 'q', kSize);
  Controller cntl;
  cntl.request_attachment().append_user_data(mem, kSize, [&](void* p) {
    delete[] static_cast<char*>(p);
    freed.fetch_add(1);
  });
  EchoRequest req;
  req.set_echo_attachment(false);
  req.set_user_data_size(1 << 20);
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
  EXPECT_EQ(cntl.response_attachment().size(), size_t{1} << 20);
  // The controller still holds the request bytes (for retries) until reset.
  EXPECT_EQ(freed.load(), 0);
  cntl.Reset();
  EXPECT_EQ(freed.load(), 1);
  // The server released its reply bytes once they were written.
  for (int i = 0; i < 1000 && es.service->user_data_freed.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(es.service->user_data_freed.load(), 1);
}

TEST_F(RpcServerClientTest, ReplyToADisconnectedClientFreesUserDataOnce) {
  EchoServer es;
  {
    raw::Socket s(es.port());
    // delay_ms 100, user_data_size 4 MiB.
    ASSERT_TRUE(s.Send(raw::RequestPacket(1, "EchoService", "Echo",
                                          raw::IntField(2, 100) + raw::IntField(6, 4 << 20))));
    while (es.service->running.load() == 0) std::this_thread::yield();
  }  // the client goes away before the reply
  es.server.Stop(0);
  es.server.Join();  // the late done ran
  for (int i = 0; i < 1000 && es.service->user_data_freed.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(es.service->user_data_freed.load(), 1);
}

TEST_F(RpcServerClientTest, OvercrowdedConnectionFailsWrites) {
  // The channel's own limit, when set, replaces the process flag.
  struct Case {
    int64_t flag;
    int64_t option;
    bool overcrowded;
  } cases[] = {{1 << 20, 0, true}, {1 << 20, int64_t{1} << 30, false}, {int64_t{1} << 30, 1 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + "/" + std::to_string(c.option));
    // A peer that accepts but never reads.
    int port = 0;
    const int lfd = raw::ListenLoopback(8, &port);
    ASSERT_GE(lfd, 0);
    FLAGS_socket_max_unwritten_bytes = c.flag;
    Channel ch;
    ChannelOptions opt;
    opt.timeout_ms = 2000;
    opt.max_retry = 0;
    opt.socket_max_unwritten_bytes = c.option;
    ASSERT_EQ(ch.Init(("127.0.0.1:" + std::to_string(port)).c_str(), &opt), 0);
    EchoService_Stub stub(&ch);
    const std::string big(32 << 20, 'b');
    int overcrowded = 0;
    std::vector<std::unique_ptr<Controller>> cntls;
    std::vector<std::unique_ptr<Done>> dones;
    EchoRequest req;
    EchoResponse resp[4];
    for (int i = 0; i < 4; ++i) {
      cntls.push_back(std::make_unique<Controller>());
      dones.push_back(std::make_unique<Done>());
      cntls[i]->request_attachment().append(big);
      stub.Echo(cntls[i].get(), &req, &resp[i], dones[i].get());
    }
    for (int i = 0; i < 4; ++i) {
      dones[i]->Wait();
      if (cntls[i]->ErrorCode() == EOVERCROWDED) ++overcrowded;
      else EXPECT_EQ(cntls[i]->ErrorCode(), ERPCTIMEDOUT);
    }
    EXPECT_EQ(overcrowded > 0, c.overcrowded);
    ::close(lfd);
  }
}

TEST_F(RpcServerClientTest, IdleConnectionsAreClosed) {
  ServerOptions opt;
  opt.idle_timeout_sec = 1;
  EchoServer es(opt);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(es.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  const auto start = std::chrono::steady_clock::now();
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // blocks until the server closes
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ::close(fd);
}

TEST_F(RpcServerClientTest, ClosureGuardRunsOnceUnlessReleased) {
  struct Count : google::protobuf::Closure {
    void Run() override { ++n; }
    int n = 0;
  } a, b;
  {
    ClosureGuard g(&a);
  }
  EXPECT_EQ(a.n, 1);
  {
    ClosureGuard g(&a);
    EXPECT_EQ(g.release(), &a);
  }
  EXPECT_EQ(a.n, 1);
  {
    ClosureGuard g(&a);
    g.reset(&b);  // runs a
    EXPECT_EQ(a.n, 2);
  }
  EXPECT_EQ(b.n, 1);
}


// Calls Echo(message) on the server at `address` over a new connection and
// sets `resp` to "relayed " + its reply, or fails `controller` as it failed.
void RelayCall(const std::string& address, const std::string& message, int32_t timeoutMs,
               google::protobuf::RpcController* controller, EchoResponse* resp) {
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = timeoutMs;
  opt.max_retry = 0;
  ASSERT_EQ(ch.Init(address.c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  Controller cntl;
  EchoRequest inner;
  inner.set_message(message);
  EchoResponse inner_resp;
  stub.Echo(&cntl, &inner, &inner_resp, nullptr);
  if (cntl.Failed()) {
    static_cast<Controller*>(controller)->SetFailed(cntl.ErrorCode(), "%s", cntl.ErrorText().c_str());
    return;
  }
  resp->set_message("relayed " + inner_resp.message());
}

// Methods run in place on the I/O threads. One that calls a server of the
// same process synchronously must not wait for a reply its own loop would
// have to read: each relayed call opens a new connection, so across one
// round of the server loops some land on the caller's loop.
class RelayService : public EchoService {
 public:
  void Echo(google::protobuf::RpcController* controller, const EchoRequest* req,
            EchoResponse* resp, google::protobuf::Closure* done) override {
    ClosureGuard guard(done);
    if (req->message() != "relay") {
      resp->set_message(req->message());
      return;
    }
    RelayCall(address, "inner", 5000, controller, resp);
  }
  std::string address;
};

TEST_F(RpcServerClientTest, InPlaceMethodCallingItsOwnProcessSynchronously) {
  const size_t rounds = EventLoops::Global().size();
  Server server;
  auto* relay = new RelayService();
  ASSERT_EQ(server.AddService(relay, SERVER_OWNS_SERVICE), 0);
  ServerOptions options;
  // Relays that moved to the pool block a pool thread each while the inner
  // calls need threads too.
  options.num_threads = static_cast<int>(2 * rounds + 4);
  ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
  relay->address = server.listen_address().ToString();
  ChannelOptions opt;
  opt.timeout_ms = 20000;
  EchoRequest req;
  req.set_message("relay");
  // Many relays at once, from as many connections, while methods still run
  // in place; then one after another on one connection.
  std::vector<std::unique_ptr<Channel>> chans;
  std::vector<std::unique_ptr<Controller>> cntls;
  std::vector<std::unique_ptr<EchoResponse>> resps;
  std::vector<std::unique_ptr<Done>> dones;
  for (size_t i = 0; i < rounds; ++i) {
    chans.push_back(std::make_unique<Channel>());
    ASSERT_EQ(chans.back()->Init(relay->address.c_str(), &opt), 0);
    cntls.push_back(std::make_unique<Controller>());
    resps.push_back(std::make_unique<EchoResponse>());
    dones.push_back(std::make_unique<Done>());
    EchoService_Stub s(chans.back().get());
    s.Echo(cntls.back().get(), &req, resps.back().get(), dones.back().get());
  }
  for (size_t i = 0; i < rounds; ++i) {
    dones[i]->Wait();
    EXPECT_FALSE(cntls[i]->Failed()) << cntls[i]->ErrorText();
    EXPECT_EQ(resps[i]->message(), "relayed inner");
  }
  EchoService_Stub stub(chans[0].get());
  for (size_t i = 0; i < rounds; ++i) {
    Controller cntl;
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    ASSERT_FALSE(cntl.Failed()) << i << ": " << cntl.ErrorText();
    EXPECT_EQ(resp.message(), "relayed inner");
  }
}

// A request that arrives while the method before it on the same connection
// waits in place for a synchronous call: the helper running the loop
// meanwhile sees the connection readable, and the loop must not then wait
// for a readiness report that was already given.
class HoldingRelayService : public EchoService {
 public:
  void Echo(google::protobuf::RpcController* controller, const EchoRequest* req,
            EchoResponse* resp, google::protobuf::Closure* done) override {
    if (req->message() == "hold") {
      // Replies from another thread once released; the loop goes on.
      std::thread([this, resp, done] {
        release.wait();
        resp->set_message("held");
        done->Run();
      }).detach();
      return;
    }
    ClosureGuard guard(done);
    if (req->message() != "relay") {
      resp->set_message(req->message());
      return;
    }
    started.set_value();
    RelayCall(address, "hold", 10000, controller, resp);
  }
  std::string address;
  std::promise<void> started;
  std::shared_future<void> release;
};

TEST_F(RpcServerClientTest, RequestArrivingWhileTheMethodBeforeItWaitsInPlace) {
  Server server;
  auto* relay = new HoldingRelayService();
  std::promise<void> release;
  relay->release = release.get_future().share();
  ASSERT_EQ(server.AddService(relay, SERVER_OWNS_SERVICE), 0);
  ASSERT_EQ(server.Start("127.0.0.1:0", nullptr), 0);
  relay->address = server.listen_address().ToString();
  Channel ch;  // one connection for both calls
  ChannelOptions opt;
  opt.timeout_ms = 10000;
  opt.max_retry = 0;
  ASSERT_EQ(ch.Init(relay->address.c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  EchoRequest first;
  first.set_message("relay");
  EchoRequest second;
  second.set_message("second");
  Controller c1, c2;
  EchoResponse r1, r2;
  Done d1, d2;
  stub.Echo(&c1, &first, &r1, &d1);
  relay->started.get_future().wait();
  stub.Echo(&c2, &second, &r2, &d2);
  release.set_value();
  d1.Wait();
  d2.Wait();
  EXPECT_FALSE(c1.Failed()) << c1.ErrorText();
  EXPECT_EQ(r1.message(), "relayed held");
  EXPECT_FALSE(c2.Failed()) << c2.ErrorText();
  EXPECT_EQ(r2.message(), "second");
}

}  // namespace
}  // namespace yrpc::test
