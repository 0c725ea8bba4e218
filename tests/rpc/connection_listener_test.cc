// Close notices of server connections: once per connection whoever closes
// it, on the server's notifier thread, and only after the calls that came
// over the connection have replied.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_client.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/details/server_test_peer.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

struct Notice {
  ConnectionInfo connection;
  std::string thread;
  // Open connections the server counted while the notice ran.
  size_t open_connections = 0;
};

// Records the notices it is given.
class RecordingListener : public ConnectionListener {
 public:
  explicit RecordingListener(const Server* server = nullptr) : server_(server) {}

  void OnConnectionClosed(const ConnectionInfo& connection) override {
    Notice n{connection, "", 0};
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    n.thread = name;
    // Takes the server's registry lock: a notice given under it would hang.
    if (server_ != nullptr) n.open_connections = ServerTestPeer(*server_).connection_count();
    std::lock_guard<std::mutex> l(mu_);
    notices_.push_back(std::move(n));
    cv_.notify_all();
  }

  // The notices once there are at least n (or after 10 s).
  std::vector<Notice> WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return notices_.size() >= n; });
    return notices_;
  }
  std::vector<Notice> notices() {
    std::lock_guard<std::mutex> l(mu_);
    return notices_;
  }

 private:
  const Server* server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

// Echo whose done the test runs.
class HoldingService : public EchoService {
 public:
  void Echo(google::protobuf::RpcController*, const EchoRequest* req, EchoResponse* resp,
            google::protobuf::Closure* done) override {
    resp->set_message(req->message());
    std::lock_guard<std::mutex> l(mu_);
    held_.push_back(done);
    cv_.notify_all();
  }
  // Waits for a call to arrive.
  bool WaitHeld() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return !held_.empty(); });
  }
  void RunHeld() {
    std::vector<google::protobuf::Closure*> held;
    {
      std::lock_guard<std::mutex> l(mu_);
      held.swap(held_);
    }
    for (auto* d : held) d->Run();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<google::protobuf::Closure*> held_;
};

// Echo that answers with the id of the connection the call came over.
class ConnectionIdService : public EchoService {
 public:
  void Echo(google::protobuf::RpcController* cntl, const EchoRequest*, EchoResponse* resp,
            google::protobuf::Closure* done) override {
    resp->set_message(std::to_string(static_cast<Controller*>(cntl)->connection_id()));
    done->Run();
  }
};

int LocalPort(int fd) {
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

std::string EchoPacket(int64_t cid) {
  return raw::RequestPacket(cid, "EchoService", "Echo", raw::BytesField(1, "hi"));
}

TEST(RpcConnectionListenerTest, EachClosedConnectionIsReportedOnceToEveryListener) {
  Server server;
  auto* echo = new EchoServiceImpl();
  ASSERT_EQ(server.AddService(echo, SERVER_OWNS_SERVICE), 0);
  auto first = std::make_shared<RecordingListener>(&server);
  auto second = std::make_shared<RecordingListener>();
  ASSERT_EQ(server.AddConnectionListener(first), 0);
  ASSERT_EQ(server.AddConnectionListener(second), 0);
  EXPECT_EQ(server.AddConnectionListener(nullptr), -1);
  ServerOptions options;
  ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
  EXPECT_EQ(server.AddConnectionListener(std::make_shared<RecordingListener>()), -1);
  const int port = server.listen_address().port;

  // The client closes after a call.
  int client_port = 0;
  {
    raw::Socket s(port);
    ASSERT_TRUE(s.connected());
    client_port = LocalPort(s.fd());
    ASSERT_TRUE(s.Send(EchoPacket(1)));
    auto reply = s.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->error_code, 0);
  }
  auto seen = first->WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].connection.id, 0u);
  EXPECT_EQ(seen[0].connection.remote_side.port, client_port);
  EXPECT_EQ(seen[0].connection.local_side.port, port);
  EXPECT_EQ(seen[0].thread, "yrpc_closed0");
  // The notice is queued before the registry forgets the connection (so
  // that Join finds it), so the listener may run before or after that; the
  // registry empties either way.
  EXPECT_LE(seen[0].open_connections, 1u);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ServerTestPeer(server).connection_count() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(ServerTestPeer(server).connection_count(), 0u);

  // The server closes a connection that speaks no protocol it knows.
  {
    raw::Socket s(port);
    ASSERT_TRUE(s.connected());
    client_port = LocalPort(s.fd());
    ASSERT_TRUE(s.Send("XXXXXXXX"));
    EXPECT_TRUE(s.WaitClosed());
    seen = first->WaitFor(2);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].connection.remote_side.port, client_port);

  // Join closes the rest and has delivered their notices when it returns.
  Channel channel;
  ChannelOptions copt;
  copt.max_retry = 0;
  ASSERT_EQ(channel.Init(server.listen_address().ToString().c_str(), &copt), 0);
  EchoService_Stub stub(&channel);
  Controller cntl;
  EchoRequest req;
  req.set_message("m");
  EchoResponse resp;
  stub.Echo(&cntl, &req, &resp, nullptr);
  ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
  raw::Socket idle(port);
  ASSERT_TRUE(idle.connected());
  // Accepted (counted) before the server stops, so Join closes it.
  while (ServerTestPeer(server).connection_count() < 2) std::this_thread::yield();
  server.Stop(0);
  server.Join();
  seen = first->notices();
  ASSERT_EQ(seen.size(), 4u);
  std::set<uint64_t> ids;
  for (const auto& n : seen) ids.insert(n.connection.id);
  EXPECT_EQ(ids.size(), 4u);
  // Every listener, in the same order.
  const auto other = second->notices();
  ASSERT_EQ(other.size(), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(other[i].connection.id, seen[i].connection.id);
}

// A call names its connection by the id of that connection's close notice:
// the same for every call of one connection, never the same for two, also
// for a new connection from the same address and port.
TEST(RpcConnectionListenerTest, CallsCarryTheIdOfTheirConnection) {
  Server server;
  ASSERT_EQ(server.AddService(new ConnectionIdService(), SERVER_OWNS_SERVICE), 0);
  auto listener = std::make_shared<RecordingListener>();
  ASSERT_EQ(server.AddConnectionListener(listener), 0);
  ServerOptions options;
  ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
  const int port = server.listen_address().port;
  auto idOf = [](raw::Socket& s, int64_t cid) -> uint64_t {
    if (!s.Send(EchoPacket(cid))) return 0;
    auto reply = s.ReadReply();
    if (!reply || reply->error_code != 0) return 0;
    auto fields = raw::Decode(reply->payload);
    return fields && fields->bytes.count(1) ? std::stoull(fields->bytes[1]) : 0;
  };
  std::vector<uint64_t> seen;
  int reused_port = 0;
  for (int round = 0; round < 2; ++round) {
    auto s = raw::ConnectFrom(port, reused_port);
    ASSERT_TRUE(s->connected());
    reused_port = raw::LocalPortOf(*s);
    const uint64_t id = idOf(*s, 1);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(idOf(*s, 2), id);
    seen.push_back(id);
    raw::Reset(s);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  auto notices = listener->WaitFor(2);
  ASSERT_EQ(notices.size(), 2u);
  std::set<uint64_t> noticed{notices[0].connection.id, notices[1].connection.id};
  EXPECT_EQ(noticed, (std::set<uint64_t>{seen[0], seen[1]}));
}

// A call still running when its client goes away holds the notice back
// until it has replied; notices of other connections are not held up.
TEST(RpcConnectionListenerTest, NoticeWaitsForTheCallsOfTheConnection) {
  for (bool in_pthread : {false, true}) {
    SCOPED_TRACE(in_pthread ? "usercode_in_pthread" : "in place");
    Server server;
    auto* holding = new HoldingService();
    ASSERT_EQ(server.AddService(holding, SERVER_OWNS_SERVICE), 0);
    // A failed assertion does not leave Join waiting for a held call.
    struct ReplyAtExit {
      HoldingService* service;
      ~ReplyAtExit() { service->RunHeld(); }
    } reply_at_exit{holding};
    auto listener = std::make_shared<RecordingListener>();
    ASSERT_EQ(server.AddConnectionListener(listener), 0);
    ServerOptions options;
    options.usercode_in_pthread = in_pthread;
    ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
    const int port = server.listen_address().port;
    int busy_port = 0;
    int quick_port = 0;
    {
      raw::Socket busy(port);
      ASSERT_TRUE(busy.connected());
      busy_port = LocalPort(busy.fd());
      ASSERT_TRUE(busy.Send(EchoPacket(7)));
      ASSERT_TRUE(holding->WaitHeld());
    }
    // The server has seen the close of the busy connection...
    while (ServerTestPeer(server).connection_count() != 0) std::this_thread::yield();
    // ...and reports a later one first: notices go out in order, so the busy
    // one was not due.
    {
      raw::Socket quick(port);
      quick_port = LocalPort(quick.fd());
    }
    auto seen = listener->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].connection.remote_side.port, quick_port);
    holding->RunHeld();
    seen = listener->WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].connection.remote_side.port, busy_port);
    server.Stop(0);
    server.Join();
    EXPECT_EQ(listener->notices().size(), 2u);
  }
}

}  // namespace
}  // namespace yrpc::test
