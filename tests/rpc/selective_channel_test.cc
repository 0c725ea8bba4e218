/*
 * Runs echo servers on loopback and sends calls to them through one selective channel, first under
 * normal use and then under misuse. The first test gives the channel two live members and a dead
 * one, and reads the servers' own call counters to see where calls landed. The counters belong to
 * services the servers own, so each server must outlive its pointer.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/selective_channel.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

// Port 0 lets the system pick a free port, so callers must ask listen_address() for the real one.
// The pointer handed back through service is borrowed from the server.
std::unique_ptr<Server> StartEcho(EchoServiceImpl** service) {
  auto s = std::make_unique<Server>();
  *service = new EchoServiceImpl();
  EXPECT_EQ(s->AddService(*service, SERVER_OWNS_SERVICE), 0);
  EXPECT_EQ(s->Start("127.0.0.1:0", nullptr), 0);
  return s;
}

int DeadPort() {
  Server s;
  s.AddService(new EchoServiceImpl(), SERVER_OWNS_SERVICE);
  EXPECT_EQ(s.Start("127.0.0.1:0", nullptr), 0);
  return s.listen_address().port;  // closed when s goes away
}

TEST(RpcSelectiveChannelTest, SpreadsCallsAndAvoidsDeadMembers) {
  for (const char* lb : {"rr", "la"}) {
    EchoServiceImpl *sa, *sb;
    auto a = StartEcho(&sa);
    auto b = StartEcho(&sb);
    const int dead = DeadPort();
    SelectiveChannel sel;
    ChannelOptions opt;
    opt.timeout_ms = 5000;
    opt.max_retry = 2;
    ASSERT_EQ(sel.Init(lb, &opt), 0);
    for (const std::string& addr : {a->listen_address().ToString(), "127.0.0.1:" + std::to_string(dead),
                                    b->listen_address().ToString()}) {
      auto* ch = new Channel();
      ASSERT_EQ(ch->Init(addr.c_str(), &opt), 0);
      ASSERT_EQ(sel.AddChannel(ch, nullptr), 0);
    }
    EXPECT_EQ(sel.Describe(), "3");
    EchoService_Stub stub(&sel);
    for (int i = 0; i < 30; ++i) {
      Controller cntl;
      EchoRequest req;
      req.set_message("m");
      cntl.request_attachment().append("att");
      EchoResponse resp;
      stub.Echo(&cntl, &req, &resp, nullptr);
      ASSERT_FALSE(cntl.Failed()) << lb << " " << cntl.ErrorText();
      EXPECT_EQ(cntl.response_attachment().to_string(), "att");
    }
    // An even split of the 30 calls would be 15 each; the low bound leaves room for a policy that
    // balances unevenly.
    EXPECT_GT(sa->calls.load(), 5) << lb;
    EXPECT_GT(sb->calls.load(), 5) << lb;
    // One member stops: calls go on through the other.
    a->Stop(0);
    a->Join();
    for (int i = 0; i < 10; ++i) {
      Controller cntl;
      EchoRequest req;
      EchoResponse resp;
      stub.Echo(&cntl, &req, &resp, nullptr);
      EXPECT_FALSE(cntl.Failed()) << lb << " " << cntl.ErrorText();
    }
    // One reachable member out of three is enough to count as healthy.
    EXPECT_EQ(sel.CheckHealth(), 0);
    // Server errors are not repeated elsewhere.
    const int before = sb->calls.load();
    Controller cntl;
    EchoRequest req;
    req.set_fail_code(14001);
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    EXPECT_EQ(cntl.ErrorCode(), 14001);
    // With a stopped, b is the only member able to answer, so a repeated call would show up here.
    EXPECT_EQ(sb->calls.load(), before + 1);
  }
}

TEST(RpcSelectiveChannelTest, MisuseIsRefused) {
  SelectiveChannel sel;
  EXPECT_EQ(sel.AddChannel(new Channel(), nullptr), -1);  // before Init; deleted
  Controller cntl;
  sel.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
  EXPECT_EQ(cntl.ErrorCode(), EINVAL);
  EXPECT_EQ(sel.Init("no_such_lb", nullptr), -1);
  // The failed Init above must leave the object usable, while a second successful one is refused.
  ASSERT_EQ(sel.Init("rr", nullptr), 0);
  EXPECT_EQ(sel.Init("rr", nullptr), -1);
  EXPECT_EQ(sel.AddChannel(nullptr, nullptr), -1);
  Controller c2;
  sel.CallMethod(nullptr, &c2, nullptr, nullptr, nullptr);
  // Initialised but without members, so the error differs from the EINVAL above.
  EXPECT_EQ(c2.ErrorCode(), EHOSTDOWN);
  uint64_t h = 0;
  auto* ch = new Channel();
  // Nothing has to listen here, as this member is never called.
  ch->Init("127.0.0.1:1", nullptr);
  ASSERT_EQ(sel.AddChannel(ch, &h), 0);
  EXPECT_EQ(sel.sub_channel_count(), 1u);
  sel.RemoveAndDestroyChannel(h);
  EXPECT_EQ(sel.sub_channel_count(), 0u);
}

}  // namespace
}  // namespace yrpc::test
