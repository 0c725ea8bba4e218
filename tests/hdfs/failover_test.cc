// Namenode failover between two fake namenodes, and the channels and
// channel cache the calls go through.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <google/protobuf/io/coded_stream.h>

#include "RpcHeader.pb.h"
#include "hadoop/test_util.h"

#include "common/test_ports.h"
#include "fake_namenode.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/rpc_channel.h"
#include "hdfs/store_calls.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

// Sends mkdirs calls through a client store to in-process namenodes that answer, act as standby,
// refuse or hang up, and checks which one was asked and which is used next. Ha describes a
// nameservice of two namenodes, Mkdir makes one call and can hand out its context, and Active
// reads the index the client has settled on. The channel tests go below the store: they build the
// inputs of getChannel with MakeParts and check sharing, eviction, closing and call ids on a
// client of their own.
std::map<std::string, std::string> Ha(const std::string& a, const std::string& b,
                                      std::map<std::string, std::string> extra = {}) {
  extra["dfs.ha.namenodes.ns"] = "nn1,nn2";
  extra["dfs.namenode.rpc-address.ns.nn1"] = a;
  extra["dfs.namenode.rpc-address.ns.nn2"] = b;
  return extra;
}

bool Mkdir(const YhdfsStoreSystemPtr& s, const std::string& path, YhdfsContextPtr* out = nullptr) {
  YhdfsMkdirsCall c;
  c.setPath(P(path));
  auto x = Ctx(s);
  c.execute(x);
  if (out != nullptr) *out = x;
  return x->isOk();
}

int32_t Active(const YhdfsStoreSystemPtr& s) {
  int32_t i = -1;
  s->getNamenodeClient()->getActiveNamenode(i);
  return i;
}

TEST(HdfsFailover, StandbyAndDeadNamenodes) {
  FakeNamenodeServer one, two;
  ASSERT_TRUE(one.ok() && two.ok());
  one.nn().setStandby(true);
  auto s = Store("hdfs://ns", Ha(one.address(), two.address()), "alice");
  ASSERT_TRUE(s->isConnected());
  EXPECT_EQ(*s->getTokenService(), "ha-hdfs:ns");
  ASSERT_TRUE(Mkdir(s, "/a"));
  // The fake records a request before it rejects it as standby, so this is the refused first
  // attempt.
  EXPECT_EQ(one.nn().requestCount(), 1u);
  EXPECT_EQ(two.nn().requests("mkdirs").size(), 1u);
  EXPECT_EQ(Active(s), 1);
  // The next call goes straight to the second.
  ASSERT_TRUE(Mkdir(s, "/b"));
  EXPECT_EQ(one.nn().requestCount(), 1u);
  // A namenode error is not failed over.
  two.nn().failNext("mkdirs", YfsCode::kFileNotFound, "gone");
  YhdfsContextPtr x;
  EXPECT_FALSE(Mkdir(s, "/c", &x));
  EXPECT_EQ(x->errorCode, 3001u);
  // A failover would have reached the first namenode and raised its count to 2.
  EXPECT_EQ(one.nn().requestCount(), 1u);
  // The second turns standby: calls go back to the first.
  one.nn().setStandby(false);
  two.nn().setStandby(true);
  ASSERT_TRUE(Mkdir(s, "/d"));
  EXPECT_EQ(Active(s), 0);
  // The refused /a and the accepted /d; /b and /c never got here.
  EXPECT_EQ(one.nn().requests("mkdirs").size(), 2u);

  // A dead namenode first: the transport error fails over.
  testports::ClosedPort dead(0);
  ASSERT_TRUE(dead.ok());
  FakeNamenodeServer live;
  auto t = Store("hdfs://ns", Ha("127.0.0.1:" + std::to_string(dead.port()), live.address()), "alice");
  ASSERT_TRUE(Mkdir(t, "/e"));
  EXPECT_EQ(Active(t), 1);
}

TEST(HdfsFailover, BothDeadGivesTheTransportErrorInBoundedTime) {
  testports::ClosedPort a(0), b(0);
  ASSERT_TRUE(a.ok() && b.ok());
  auto s = Store("hdfs://ns",
                 Ha("127.0.0.1:" + std::to_string(a.port()), "127.0.0.1:" + std::to_string(b.port()),
                    {{"rpc.client.connect.timeout", "1000"}, {"rpc.client.max.idle", "2000"}}),
                 "alice");
  ASSERT_TRUE(s->isConnected());
  const auto start = std::chrono::steady_clock::now();
  YhdfsContextPtr x;
  EXPECT_FALSE(Mkdir(s, "/a", &x));
  // A loose limit: it catches retries that do not end without depending on the machine's speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_LT(static_cast<uint16_t>(x->getStatus()->code()), 30000);
  EXPECT_EQ(x->errorCode, 3005u);
  EXPECT_NE(x->errorMessage->find("Caused by error"), std::string::npos);
  // 16 attempts alternate and end after the second: the next one tried is
  // the first again.
  EXPECT_EQ(Active(s), 0);
}

TEST(HdfsFailover, SingleNamenodeMakesOneAttempt) {
  FakeNamenodeServer one;
  one.nn().setStandby(true);
  auto s = Store("hdfs://" + one.address(), {}, "alice");
  YhdfsContextPtr x;
  EXPECT_FALSE(Mkdir(s, "/a", &x));
  EXPECT_EQ(x->getStatus()->code(), YfsCode::kStandby);
  EXPECT_EQ(x->errorCode, 4130u);
  EXPECT_EQ(one.nn().requestCount(), 1u);
  EXPECT_EQ(Active(s), 0);
  testports::ClosedPort dead(0);
  auto t = Store("hdfs://127.0.0.1:" + std::to_string(dead.port()), {}, "alice");
  EXPECT_FALSE(Mkdir(t, "/a", &x));
  EXPECT_LT(static_cast<uint16_t>(x->getStatus()->code()), 30000);
}

TEST(HdfsFailover, ZeroRetriesStillMovesTheActiveNamenode) {
  FakeNamenodeServer one, two;
  one.nn().setStandby(true);
  // The first call may not retry, yet its failure moves the index, so the second call goes
  // straight to the other namenode.
  auto s = Store("hdfs://ns", Ha(one.address(), two.address(), {{"dfs.client.failover.max.attempts", "0"}}), "alice");
  YhdfsContextPtr x;
  EXPECT_FALSE(Mkdir(s, "/a", &x));
  EXPECT_EQ(x->getStatus()->code(), YfsCode::kStandby);
  EXPECT_EQ(two.nn().requestCount(), 0u);
  EXPECT_TRUE(Mkdir(s, "/a"));
  EXPECT_EQ(two.nn().requestCount(), 1u);
}

// A namenode that reads each connection's first call, notes its call id
// and hangs up (a transport failure for the client).
class HangUpNamenode {
 public:
  HangUpNamenode() : thread_([this] { Loop(); }) {}
  // The loop looks at stop_ between connections, so the join waits for the accept timeout or the
  // reads in progress.
  ~HangUpNamenode() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  std::set<int32_t> callIds() {
    std::lock_guard<std::mutex> l(mu_);
    return ids_;
  }
  int calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  // Reads one length-prefixed frame. The length is four bytes, highest first: 00 00 01 02 gives 1
  // * 256 + 2 = 258 bytes. A prefix cut short gives an empty string.
  static std::string Frame(int fd) {
    const std::string len = RecvN(fd, 4, 2000);
    if (len.size() != 4) return "";
    const uint32_t n = (static_cast<uint32_t>(static_cast<uint8_t>(len[0])) << 24) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(len[1])) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(len[2])) << 8) | static_cast<uint8_t>(len[3]);
    return RecvN(fd, n, 2000);
  }
  void Loop() {
    while (!stop_) {
      const int fd = listener_.Accept(50);
      if (fd < 0) continue;
      // The call is the second frame: ahead of it come the connection preamble and a frame with
      // the connection setup, which must be read off in that order.
      if (RecvN(fd, 7, 2000).size() == 7 && !Frame(fd).empty()) {
        const std::string call = Frame(fd);
        google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(call.data()),
                                                  static_cast<int>(call.size()));
        uint32_t size = 0;
        hadoop::common::RpcRequestHeaderProto h;
        if (in.ReadVarint32(&size)) {
          // More data follows the header in the same frame, and a protobuf parse runs to the end
          // of its input, so the limit has to stop it after size bytes.
          const auto limit = in.PushLimit(static_cast<int>(size));
          if (h.ParseFromCodedStream(&in)) {
            // Noted before the connection is closed, so the id is in place when the client sees
            // the hang-up and its call returns.
            std::lock_guard<std::mutex> l(mu_);
            ids_.insert(h.callid());
            ++calls_;
          }
          in.PopLimit(limit);
        }
      }
      ::close(fd);
    }
  }

  Listener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::set<int32_t> ids_;
  int calls_ = 0;
  // Declared last because members are initialised in this order: Loop starts at once and uses the
  // fields above.
  std::thread thread_;
};

TEST(HdfsFailover, EveryAttemptOfOneCallKeepsItsCallId) {
  HangUpNamenode a, b;
  auto s = Store("hdfs://ns", Ha(a.address(), b.address(), {{"dfs.client.failover.max.attempts", "3"}}), "alice");
  YhdfsContextPtr x;
  EXPECT_FALSE(Mkdir(s, "/a", &x));
  EXPECT_LT(static_cast<uint16_t>(x->getStatus()->code()), 30000);
  // A single attempt would make the one-id check below hold trivially.
  ASSERT_GE(a.calls() + b.calls(), 2);
  std::set<int32_t> ids = a.callIds();
  for (int32_t id : b.callIds()) ids.insert(id);
  EXPECT_EQ(ids.size(), 1u);
  // The next logical call has an id of its own.
  EXPECT_FALSE(Mkdir(s, "/b", &x));
  std::set<int32_t> later = a.callIds();
  for (int32_t id : b.callIds()) later.insert(id);
  EXPECT_EQ(later.size(), 2u);
}

// What getChannel needs besides the context. MakeParts builds new objects on each call, so equal
// channels show that the cache compares contents and not pointers.
struct Parts {
  YhdfsRpcAuthPtr auth;
  YhdfsRpcProtocolInfoPtr protocol;
  YhdfsRpcServerInfoPtr server;
  YhdfsRpcConfigPtr conf;
};

Parts MakeParts(const std::string& host, const std::string& port, const char* protocol,
                const std::map<std::string, std::string>& settings = {}, const std::string& token = "") {
  YhdfsUserInfo user;
  EXPECT_TRUE(user.parse(P("alice"))->isOk());
  // Added before the auth object is built from user; a token that differs gives a channel of its
  // own.
  if (!token.empty()) user.addToken(YfsToken(P(token), P("pw"), P("HDFS_BLOCK_TOKEN"), P("")));
  YhdfsSessionConfig conf;
  conf.load(Options(settings));
  Parts p;
  p.auth = std::make_shared<YhdfsRpcAuth>(SIMPLE, user);
  // The protocol decides the token kind and the way the server is described: a namenode by host
  // and port strings, a datanode by a numeric port.
  const bool nn = std::string(protocol) == NAMENODE_PROTOCOL;
  p.protocol = std::make_shared<YhdfsRpcProtocolInfo>(1, protocol, nn ? "HDFS_DELEGATION_TOKEN" : "HDFS_BLOCK_TOKEN");
  p.server = nn ? std::make_shared<YhdfsRpcServerInfo>(P(host + ":" + port), P(host), P(port))
                : std::make_shared<YhdfsRpcServerInfo>(P(host), static_cast<uint32_t>(std::stoul(port)));
  if (!nn) p.server->setTokenService(P(""));
  p.conf = std::make_shared<YhdfsRpcConfig>(conf);
  return p;
}

YhdfsBrpcChannelPtr Get(YhdfsBrpcClient& client, const YhdfsContextPtr& ctx, const Parts& p) {
  return client.getChannel(ctx, p.auth, p.protocol, p.server, p.conf);
}

TEST(HdfsChannels, CacheSharesBoundsAndCloses) {
  auto client = std::make_shared<YhdfsBrpcClient>();
  auto ctx = std::make_shared<YhdfsContext>();
  auto a = Get(*client, ctx, MakeParts("127.0.0.1", "8020", NAMENODE_PROTOCOL));
  auto b = Get(*client, ctx, MakeParts("127.0.0.1", "8020", NAMENODE_PROTOCOL));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Get(*client, ctx, MakeParts("127.0.0.1", "8020", DATANODE_PROTOCOL)));
  // A changed setting is part of the key as well, so callers with different settings do not share.
  EXPECT_NE(a, Get(*client, ctx, MakeParts("127.0.0.1", "8020", NAMENODE_PROTOCOL,
                                          {{"rpc.client.ping.interval", "5"}})));
  EXPECT_EQ(client->getClientId().size(), 16u);
  // One channel per block token, but the cache stays bounded.
  for (int i = 0; i < 10000; ++i) {
    // The result is dropped at once, which leaves the channel unheld and open to eviction.
    Get(*client, ctx, MakeParts("127.0.0.1", "9867", DATANODE_PROTOCOL, {}, "token" + std::to_string(i)));
  }
  EXPECT_LE(client->channelCount(), YhdfsBrpcClient::kMaxChannels);
  EXPECT_TRUE(ctx->isOk());
  // Channels held by callers are never evicted.
  EXPECT_EQ(a, Get(*client, ctx, MakeParts("127.0.0.1", "8020", NAMENODE_PROTOCOL)));

  client->close();
  EXPECT_FALSE(client->isRunning());
  // A closed client returns a null channel and puts the reason in the context.
  EXPECT_FALSE(Get(*client, ctx, MakeParts("127.0.0.1", "8020", NAMENODE_PROTOCOL)));
  EXPECT_EQ(ctx->getStatus()->message(), "Cannot Setup RPC channel since RpcClient is closing");
  hh::GetFileInfoRequestProto req;
  req.set_src("/");
  hh::GetFileInfoResponseProto resp;
  auto held = std::make_shared<YhdfsContext>();
  // This channel outlives the close; its calls then fail through the context. A new context is
  // used because ctx already holds an error.
  a->invoke(held, std::make_shared<YfsRpcCall>(true, "getFileInfo", &req, &resp));
  EXPECT_EQ(held->getStatus()->message(), "Rpc client is not running");
}

TEST(HdfsChannels, IdleChannelsNobodyHoldsAreEvicted) {
  auto client = std::make_shared<YhdfsBrpcClient>();
  auto nowMs = std::make_shared<int64_t>(1000000);
  // Set before the first channel is made, so idle times are measured on the fake clock from the
  // start. The lambda shares ownership of the counter with the test.
  client->setClockForTest([nowMs] { return *nowMs; });
  auto ctx = std::make_shared<YhdfsContext>();
  auto held = Get(*client, ctx, MakeParts("127.0.0.1", "1", NAMENODE_PROTOCOL, {{"rpc.client.max.idle", "1"}}));
  Get(*client, ctx, MakeParts("127.0.0.1", "2", NAMENODE_PROTOCOL, {{"rpc.client.max.idle", "1"}}));
  Get(*client, ctx, MakeParts("127.0.0.1", "3", NAMENODE_PROTOCOL));
  EXPECT_EQ(client->channelCount(), 3u);
  // The idle limit and the sweep period pass.
  *nowMs += 1100;
  // The sweep is expected within this request, before the count is read.
  Get(*client, ctx, MakeParts("127.0.0.1", "4", NAMENODE_PROTOCOL));
  // Port 2 went (idle, unheld); port 1 is held, port 3 has 10 s to go.
  EXPECT_EQ(client->channelCount(), 3u);
  EXPECT_EQ(held, Get(*client, ctx, MakeParts("127.0.0.1", "1", NAMENODE_PROTOCOL, {{"rpc.client.max.idle", "1"}})));
  client->close();
}

TEST(HdfsChannels, CallIdsAndChannelFailures) {
  const int32_t first = YhdfsBrpcClient::getCallId();
  EXPECT_EQ(YhdfsBrpcClient::getCallId(), first + 1);
  int64_t counter = 2147483645;
  EXPECT_EQ(YhdfsBrpcClient::nextCallId(counter), 2147483646);
  // 2147483647 is left out: the counter goes from 2147483646 to 0, so ids stay non-negative in an
  // int32.
  EXPECT_EQ(YhdfsBrpcClient::nextCallId(counter), 0);
  EXPECT_EQ(YhdfsBrpcClient::nextCallId(counter), 1);

  auto client = std::make_shared<YhdfsBrpcClient>();
  FakeNamenodeServer nn;
  hh::GetBlockLocationsRequestProto req;
  req.set_src("/");
  req.set_offset(0);
  req.set_length(1);
  hh::GetBlockLocationsResponseProto resp;
  auto ctx = std::make_shared<YhdfsContext>();
  // The port is a namenode's, but the channel speaks the datanode protocol, which has no
  // getBlockLocations. The lookup fails in the client, so no request reaches the server.
  auto dn = Get(*client, ctx, MakeParts("127.0.0.1", std::to_string(nn.port()), DATANODE_PROTOCOL));
  dn->invoke(ctx, std::make_shared<YfsRpcCall>(true, "getBlockLocations", &req, &resp));
  EXPECT_EQ(ctx->getStatus()->code(), YfsCode::kUnsupportedOperation);
  EXPECT_EQ(ctx->getStatus()->message(), "Failed to find method for getBlockLocations");
  EXPECT_EQ(nn.nn().requestCount(), 0u);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bad = std::make_shared<YhdfsContext>();
    // Names under .invalid never resolve. getChannel still returns a channel and the failure shows
    // in invoke; the second round checks that it stays the same when repeated.
    auto ch = Get(*client, bad, MakeParts("no-such-host.invalid", "8020", NAMENODE_PROTOCOL));
    ch->invoke(bad, std::make_shared<YfsRpcCall>(true, "getBlockLocations", &req, &resp));
    EXPECT_EQ(static_cast<int>(bad->getStatus()->code()), 1003);
    EXPECT_EQ(bad->getStatus()->message(), "Failed to invoke RPC call on server no-such-host.invalid:8020");
    EXPECT_EQ(bad->errorCode, 3005u);
  }
  client->close();
}

}  // namespace
