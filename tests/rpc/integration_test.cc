// A real server process (rpc_test_server) and two clients: the hand-built
// byte client and the layer's own Channel.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/failure_logs.h"
#include "raw_client.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "test_service.h"

extern char** environ;

namespace yrpc::test {
namespace {

using raw::BytesField;
using raw::IntField;

class ServerProcess {
 public:
  ServerProcess() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(RPC_TEST_SERVER), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, RPC_TEST_SERVER, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The port line follows whatever the server logs to stdout. The pipe
    // stays open until the process ended, so later log lines never fail.
    out_ = ::fdopen(out[0], "r");
    char line[512];
    while (port_ == 0 && std::fgets(line, sizeof(line), out_) != nullptr) {
      std::sscanf(line, "PORT %d", &port_);
    }
  }
  ~ServerProcess() { Stop(); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then wait: the server stops and joins its calls first.
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    ::close(stdin_);
    if (failurelogs::failing()) {
      std::string rest;
      char chunk[4096];
      for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), out_)) > 0;) rest.append(chunk, n);
      failurelogs::printTail("rpc test server stdout", rest);
    }
    std::fclose(out_);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  int status_ = 0;
};

TEST(RpcIntegrationProcessTest, IndependentClientAgainstServerProcess) {
  ServerProcess proc;
  ASSERT_GT(proc.port(), 0);
  raw::Socket s(proc.port());
  ASSERT_TRUE(s.connected());
  // Payload and attachment come back; replies carry the request's id.
  ASSERT_TRUE(s.Send(raw::RequestPacket(41, "yrpc.test.EchoService", "Echo", BytesField(1, "ping"),
                                        std::string(100000, 'z'))));
  auto r = s.ReadReply();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->correlation_id, 41);
  EXPECT_EQ(r->error_code, 0);
  auto f = raw::Decode(r->payload);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->bytes[1], "ping");
  EXPECT_EQ(r->attachment, std::string(100000, 'z'));
  // A late reply (done run later on another thread) and a fast one sent after
  // it: the fast one comes first.
  ASSERT_TRUE(s.Send(raw::RequestPacket(42, "EchoService", "Echo", BytesField(1, "late") + IntField(2, 200))));
  ASSERT_TRUE(s.Send(raw::RequestPacket(43, "EchoService", "Echo", BytesField(1, "fast"))));
  auto first = s.ReadReply();
  auto second = s.ReadReply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->correlation_id, 43);
  EXPECT_EQ(second->correlation_id, 42);
  EXPECT_EQ(raw::Decode(second->payload)->bytes[1], "late");
  // Errors: the method's own, and the framework's.
  ASSERT_TRUE(s.Send(raw::RequestPacket(44, "EchoService", "Echo", IntField(3, 27002) + BytesField(4, "standby"))));
  r = s.ReadReply();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error_code, 27002);
  EXPECT_EQ(r->error_text, "standby");
  ASSERT_TRUE(s.Send(raw::RequestPacket(45, "Nope", "Echo", "")));
  r = s.ReadReply();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error_code, ENOSERVICE);
  // HTTP on the same port.
  raw::Socket h(proc.port());
  ASSERT_TRUE(h.Send("GET /EchoService/Text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  std::string all;
  std::string chunk;
  while (h.ReadN(&chunk, 1, 5000)) all += chunk;
  EXPECT_EQ(all.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(all.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 9), "text body");
}

TEST(RpcIntegrationProcessTest, StoppedServerProcessGivesFrameworkCodes) {
  auto proc = std::make_unique<ServerProcess>();
  ASSERT_GT(proc->port(), 0);
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  opt.max_retry = 0;
  ASSERT_EQ(ch.Init(("127.0.0.1:" + std::to_string(proc->port())).c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  {
    Controller cntl;
    EchoRequest req;
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);  // the channel is connected
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
  }
  // A call in flight when the server is told to stop still gets its reply.
  // The probe after it on the same connection proves the server has it.
  raw::Socket s(proc->port());
  ASSERT_TRUE(s.Send(raw::RequestPacket(1, "EchoService", "Echo",
                                        BytesField(1, "in flight") + IntField(2, 300))));
  ASSERT_TRUE(s.Send(raw::RequestPacket(2, "EchoService", "Echo", "")));
  auto probe = s.ReadReply();
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->correlation_id, 2);
  ::kill(proc->pid(), SIGTERM);
  auto slow = s.ReadReply();
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->correlation_id, 1);
  EXPECT_EQ(slow->error_code, 0);
  EXPECT_EQ(raw::Decode(slow->payload)->bytes[1], "in flight");
  EXPECT_EQ(proc->Stop(), 0);
  EchoRequest req;
  EchoResponse resp;
  for (int i = 0; i < 2; ++i) {
    Controller cntl;
    stub.Echo(&cntl, &req, &resp, nullptr);
    EXPECT_TRUE(cntl.Failed());
    EXPECT_LT(cntl.ErrorCode(), 4000);
    EXPECT_TRUE(cntl.ErrorCode() == EHOSTDOWN || cntl.ErrorCode() == EFAILEDSOCKET) << cntl.ErrorCode();
  }
}

}  // namespace
}  // namespace yrpc::test
