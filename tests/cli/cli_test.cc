// yelvofsx-cli without a namespace service: command lines it refuses, a
// namespace that refuses connections or never answers (the commands end
// with a message, they do not wait), and the members of a group of which
// only one serves.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/ns_client.h"
#include "common/test_ports.h"
#include "common/test_wait.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/holding_proxy.h"
#include "rpc/server.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace {

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = yfsxCliRun(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(CliTest, ParsesOptionsInBothFormsAndDefaults) {
  YfsxCliOptions o;
  std::string error;
  ASSERT_TRUE(yfsxCliParse(
      {"--namespace", "10.0.0.1:9101", "--user=bob", "cache", "s3://b.e/d", "--timeout=7"}, &o,
      &error))
      << error;
  EXPECT_EQ(o.address, "10.0.0.1:9101");
  EXPECT_EQ(o.user, "bob");
  EXPECT_EQ(o.timeoutSeconds, 7);
  EXPECT_EQ(o.command, "cache");
  EXPECT_EQ(o.path, "s3://b.e/d");

  YfsxCliOptions list;
  ASSERT_TRUE(
      yfsxCliParse({"--namespace=10.0.0.1:1, 10.0.0.2:2", "ls", "local:///x"}, &list, &error))
      << error;
  EXPECT_EQ(list.address, "10.0.0.1:1, 10.0.0.2:2");

  YfsxCliOptions d;
  ASSERT_TRUE(yfsxCliParse({"ls", "local:///x"}, &d, &error)) << error;
  EXPECT_EQ(d.address, "127.0.0.1:8101");
  EXPECT_EQ(d.timeoutSeconds, 300);
  EXPECT_FALSE(d.user.empty());
}

TEST(CliTest, RefusesBadCommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command"},
      {{"cache"}, "a command takes one path"},
      {{"status", "a", "b"}, "a command takes one path"},
      {{"copy", "a"}, "unknown command copy"},
      {{"--verbose", "ls", "a"}, "unknown option --verbose"},
      {{"--timeout=0", "ls", "a"}, "--timeout takes a whole number"},
      {{"--timeout=5s", "ls", "a"}, "--timeout takes a whole number"},
      {{"--namespace=", "ls", "a"}, "--namespace is empty"},
      {{"--namespace= , ,", "ls", "a"}, "--namespace is empty"},
      {{"--namespace=127.0.0.1:1,no-such-host.invalid:1", "ls", "a"},
       "cannot resolve namespace address no-such-host.invalid:1"},
      {{"--namespace=no-such-host.invalid:1", "ls", "a"}, "cannot resolve namespace address"},
  };
  for (const auto& c : cases) {
    CliRun r = run(c.args);
    EXPECT_EQ(r.code, kYfsxCliUsage) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  CliRun help = run({"--help"});
  EXPECT_EQ(help.code, kYfsxCliOk);
  EXPECT_NE(help.out.find("cache PATH"), std::string::npos) << help.out;
}

// A port that refuses connections, and one that accepts them and never
// answers: every command fails with a message naming the address.
TEST(CliTest, UnreachableOrSilentNamespaceEndsWithAMessage) {
  testports::ClosedPort closed(0);
  ASSERT_TRUE(closed.ok());
  testports::SilentPort silent;
  ASSERT_TRUE(silent.ok());
  for (const std::string& address :
       {"127.0.0.1:" + std::to_string(closed.port()), silent.address()}) {
    for (const std::string command : {"cache", "status", "ls", "uncache"}) {
      CliRun r = run({"--namespace=" + address, "--timeout=2", command, "local:///tmp/x"});
      EXPECT_EQ(r.code, kYfsxCliUnreachable) << command << " " << address << ": " << r.err;
      EXPECT_NE(r.err.find("namespace service at " + address + " not reached or not answering"),
                std::string::npos)
          << r.err;
    }
  }
}

// A namespace member on loopback that answers every call with `code` and
// `text` (0: an empty reply record).
class FixedNamespace : public yelvofsxrpc::NamespaceService {
 public:
  FixedNamespace(int code, std::string text) : code_(code), text_(std::move(text)) {
    EXPECT_EQ(server_.AddService(this, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    yrpc::ServerOptions options;
    EXPECT_EQ(server_.Start("127.0.0.1:0", &options), 0);
    port = server_.listen_address().port;
    address = "127.0.0.1:" + std::to_string(port);
  }
  ~FixedNamespace() override {
    server_.Stop(0);
    server_.Join();
  }

  void namespaceRpcCall(google::protobuf::RpcController* controller,
                        const yelvofsxrpc::NamespaceRequest*, yelvofsxrpc::NamespaceReply*,
                        google::protobuf::Closure* done) override {
    yrpc::ClosureGuard guard(done);
    ++calls;
    if (code_ != 0)
      static_cast<yrpc::Controller*>(controller)->SetFailed(code_, "%s", text_.c_str());
  }

  int port = 0;
  std::string address;
  std::atomic<int> calls{0};

 private:
  const int code_;
  const std::string text_;
  yrpc::Server server_;
};

// Members that are down or refuse as followers pass the call on; the one
// that serves answers it. Without a serving member the refusal is what is
// printed, and with no member reached the command ends as unreachable.
TEST(CliTest, TriesEveryMemberUntilOneServes) {
  testports::ClosedPort down(0);
  ASSERT_TRUE(down.ok());
  const std::string refusal = "operation is not supported in state standby.; leader is 127.0.0.1:9";
  FixedNamespace follower(27002, refusal);
  FixedNamespace leader(0, "");
  const std::string downAddress = "127.0.0.1:" + std::to_string(down.port());
  // The serving member first as well: its answer ends the call.
  const std::string all =
      leader.address + "," + downAddress + "," + follower.address + "," + leader.address;

  // Each uncache: the status that finds the serving member, then the 3013.
  CliRun served = run({"--namespace=" + all, "--timeout=20", "uncache", "local:///tmp/x"});
  EXPECT_EQ(served.code, kYfsxCliOk) << served.err;
  EXPECT_NE(served.out.find("uncache job started for local:///tmp/x"), std::string::npos)
      << served.out;
  EXPECT_EQ(leader.calls.load(), 2);
  EXPECT_EQ(follower.calls.load(), 0);
  CliRun passedOn =
      run({"--namespace=" + downAddress + "," + follower.address + "," + leader.address,
           "--timeout=20", "uncache", "local:///tmp/x"});
  EXPECT_EQ(passedOn.code, kYfsxCliOk) << passedOn.err;
  EXPECT_EQ(follower.calls.load(), 1);
  EXPECT_EQ(leader.calls.load(), 4);

  CliRun refused = run({"--namespace=" + downAddress + "," + follower.address, "--timeout=20",
                        "uncache", "local:///tmp/x"});
  EXPECT_EQ(refused.code, kYfsxCliFailed) << refused.err;
  EXPECT_NE(refused.err.find("27002 " + refusal), std::string::npos) << refused.err;

  CliRun unreachable = run(
      {"--namespace=" + downAddress + "," + downAddress, "--timeout=20", "status", "local:///x"});
  EXPECT_EQ(unreachable.code, kYfsxCliUnreachable) << unreachable.err;
}

// Of several members, one that accepts calls and never answers (a stopped
// process) is passed over by a read after the member time-out, so an
// uncache that reads first goes to the member that serves. A write it took
// is waited for: without a serving member the command ends unanswered,
// saying the call may have been done, where a read prints the follower's
// refusal.
TEST(CliTest, AMemberThatDoesNotAnswerIsPassedOver) {
  testports::SilentPort silentPort;
  ASSERT_TRUE(silentPort.ok());
  const std::string silent = silentPort.address();
  const std::string refusal = "operation is not supported in state standby.";
  FixedNamespace follower(27002, refusal);
  FixedNamespace leader(0, "");

  CliRun served = run({"--namespace=" + silent + "," + follower.address + "," + leader.address,
                       "--timeout=60", "uncache", "local:///tmp/x"});
  EXPECT_EQ(served.code, kYfsxCliOk) << served.err;
  EXPECT_EQ(follower.calls.load(), 1);
  EXPECT_EQ(leader.calls.load(), 2);

  struct Case {
    const char* command;
    int code;
    std::string printed;
  };
  for (const Case& c : {Case{"status", kYfsxCliFailed, "27002 " + refusal},
                        Case{"uncache", kYfsxCliUnreachable, "so it may have been done"}}) {
    CliRun r = run({"--namespace=" + follower.address + "," + silent, "--timeout=8", c.command,
                    "local:///tmp/x"});
    EXPECT_EQ(r.code, c.code) << c.command << ": " << r.err;
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << c.command << ": " << r.err;
  }
  // The status; the uncache's status, then its 3013.
  EXPECT_EQ(follower.calls.load(), 4);
}

// A member that took a call and is silent: a read goes on to the next
// member after the member time-out, a write (it may still be done, late) is
// waited for and never sent to the next one.
TEST(CliTest, AWriteASilentMemberTookIsNotSentToAnother) {
  testports::SilentPort silent;
  ASSERT_TRUE(silent.ok());
  FixedNamespace leader(0, "");
  const struct {
    int32_t method;
    int32_t code;
    int leaderCalls;
  } cases[] = {
      {yelvofsxrpc::nssCacheStatusFileletRequestId, 0, 1},
      {yelvofsxrpc::nssCacheCacheFileletRequestId, yrpc::ERPCTIMEDOUT, 1},
      {yelvofsxrpc::nssCacheUncacheFileletRequestId, yrpc::ERPCTIMEDOUT, 1},
  };
  for (const auto& c : cases) {
    YfsxCliNsClient client;
    std::string bad;
    ASSERT_TRUE(client.init(silent.address() + "," + leader.address, 2000, &bad)) << bad;
    const YfsxCliReply got = client.call(c.method, std::make_shared<std::string>(), 7000);
    EXPECT_EQ(got.code, c.code) << c.method << ": " << got.text;
    EXPECT_EQ(leader.calls.load(), c.leaderCalls) << c.method;
    if (c.code != 0) {
      EXPECT_NE(got.text.find("may have been done"), std::string::npos) << got.text;
    }
  }
}

// A member that took a call and whose connection then broke before it
// answered (a proxy drops the reply and resets the connection): a read is
// sent again on a new connection and answered; a write may have been done,
// so it is sent neither again to that member nor to the next one, and ends
// saying so.
TEST(CliTest, AWriteWhoseConnectionBrokeAfterItWasSentIsNotSentAgain) {
  const struct {
    int32_t method;
    int32_t code;
    int calls;
  } cases[] = {
      {yelvofsxrpc::nssCacheStatusFileletRequestId, 0, 2},
      {yelvofsxrpc::nssCacheCacheFileletRequestId, yrpc::EFAILEDSOCKET, 1},
      {yelvofsxrpc::nssCacheUncacheFileletRequestId, yrpc::EFAILEDSOCKET, 1},
  };
  for (const auto& c : cases) {
    FixedNamespace member(0, "");
    FixedNamespace next(0, "");
    yrpc::test::raw::HoldingProxy proxy(
        member.port, 1, [&](const yrpc::test::raw::Frame& request, const yrpc::test::raw::Frame&) {
          yelvofsxrpc::NamespaceRequest asked;
          return asked.ParseFromString(request.payload) && asked.method() == c.method;
        });
    YfsxCliNsClient client;
    std::string bad;
    ASSERT_TRUE(client.init("127.0.0.1:" + std::to_string(proxy.port(0)) + "," + next.address,
                            2000, &bad))
        << bad;
    std::atomic<bool> ended{false};
    std::thread resetter([&] {
      if (waitFor([&] { return proxy.holding() || ended.load(); }, 20000) && proxy.holding())
        proxy.resetHeld();
    });
    const YfsxCliReply got = client.call(c.method, std::make_shared<std::string>(), 20000);
    ended = true;
    resetter.join();
    EXPECT_EQ(got.code, c.code) << c.method << ": " << got.text;
    EXPECT_EQ(member.calls.load(), c.calls) << c.method;
    EXPECT_EQ(next.calls.load(), 0) << c.method;
    EXPECT_EQ(got.mayBeDone, c.code != 0) << c.method;
    if (c.code != 0) {
      EXPECT_NE(got.text.find("may have been done"), std::string::npos) << got.text;
    }
  }
}

}  // namespace
