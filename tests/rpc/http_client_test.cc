#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>

#include <gtest/gtest.h>

#include "common/flag_saving_test.h"
#include "rpc/details/server_test_peer.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

class RpcHttpClientTest : public FlagSavingTest {};

TEST_F(RpcHttpClientTest, CallsHttpServicesThroughAChannel) {
  Server server;
  auto* service = new EchoServiceImpl();
  ASSERT_EQ(server.AddService(service, SERVER_OWNS_SERVICE), 0);
  ASSERT_EQ(server.Start("127.0.0.1:0", nullptr), 0);
  const std::string url = "http://" + server.listen_address().ToString();
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  ASSERT_EQ(ch.Init(url.c_str(), &opt), 0);
  EXPECT_EQ(ch.options().protocol, "http");
  struct Case {
    HttpMethod method;
    std::string path;
    std::string body;
    int code;
    int status;
    std::string want;
  } cases[] = {
      {HttpMethod::GET, "/EchoService/Text", "", 0, 200, "text body"},
      {HttpMethod::GET, url + "/EchoService/Text?a=b", "", 0, 200, "text body"},
      {HttpMethod::POST, "/EchoService/Text", "hello", 0, 200, "text body + hello"},
      {HttpMethod::GET, "/EchoService/Missing", "", EHTTP, 404, "HTTP/1.1 404 Not Found: Not Found"},
      {HttpMethod::POST, "/EchoService/Echo", R"({"failCode":13007,"failText":"nope"})", EHTTP, 500,
       "HTTP/1.1 500 Internal Server Error: nope"},
  };
  for (const Case& c : cases) {
    Controller cntl;
    cntl.http_request().set_method(c.method);
    cntl.http_request().set_path(c.path);
    if (!c.body.empty()) {
      cntl.http_request().set_content_type("application/json");
      cntl.request_attachment().append(c.body);
    }
    ch.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
    EXPECT_EQ(cntl.ErrorCode(), c.code) << c.path << " " << cntl.ErrorText();
    EXPECT_EQ(cntl.http_response().status_code(), c.status) << c.path;
    if (c.code == 0) {
      EXPECT_EQ(cntl.response_attachment().to_string(), c.want);
      EXPECT_EQ(cntl.http_response().content_type(), "text/plain");
    } else {
      EXPECT_EQ(cntl.ErrorText().substr(0, c.want.size()), c.want);
    }
  }
  // HEAD: head only, then the pooled connection still works.
  Controller head;
  head.http_request().set_method(HttpMethod::HEAD);
  head.http_request().set_path("/EchoService/Text");
  ch.CallMethod(nullptr, &head, nullptr, nullptr, nullptr);
  EXPECT_FALSE(head.Failed()) << head.ErrorText();
  EXPECT_TRUE(head.response_attachment().empty());
  const std::string* len = head.http_response().GetHeader("content-length");
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(*len, "9");
  Controller again;
  again.http_request().set_path("/EchoService/Text");
  ch.CallMethod(nullptr, &again, nullptr, nullptr, nullptr);
  EXPECT_EQ(again.response_attachment().to_string(), "text body");
}

// Caller text that would split the request head is refused before anything
// is sent; a clean request on the same channel still goes through.
TEST_F(RpcHttpClientTest, UnsafeRequestHeadsAreRefusedBeforeSending) {
  Server server;
  ASSERT_EQ(server.AddService(new EchoServiceImpl(), SERVER_OWNS_SERVICE), 0);
  ASSERT_EQ(server.Start("127.0.0.1:0", nullptr), 0);
  Channel ch;
  ChannelOptions opt;
  opt.protocol = "http";
  opt.timeout_ms = 5000;
  ASSERT_EQ(ch.Init(server.listen_address().ToString().c_str(), &opt), 0);
  struct Case {
    std::string path, key, value, contentType;
  } cases[] = {
      {"/EchoService/Text\r\nX-Injected: 1", "", "", ""},
      {"/EchoService/Text x", "", "", ""},
      {"http://h\r\nX-Injected: 1/EchoService/Text", "", "", ""},
      {"http://h\n/EchoService/Text", "", "", ""},
      {"/EchoService/Text", "X-Ok", "a\r\nX-Injected: 1", ""},
      {"/EchoService/Text", "X-Bad:Key", "v", ""},
      {"/EchoService/Text", "", "", "text/plain\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + "|" + c.key + "|" + c.value + "|" + c.contentType);
    Controller cntl;
    cntl.http_request().set_path(c.path);
    if (!c.key.empty()) cntl.http_request().SetHeader(c.key, c.value);
    if (!c.contentType.empty()) cntl.http_request().set_content_type(c.contentType);
    ch.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
    EXPECT_EQ(cntl.ErrorCode(), EREQUEST) << cntl.ErrorText();
  }
  Controller clean;
  clean.http_request().set_path("/EchoService/Text");
  clean.http_request().SetHeader("X-Ok", "tab\tis fine");
  ch.CallMethod(nullptr, &clean, nullptr, nullptr, nullptr);
  EXPECT_FALSE(clean.Failed()) << clean.ErrorText();
  EXPECT_EQ(clean.response_attachment().to_string(), "text body");
}

TEST_F(RpcHttpClientTest, PooledConnectionsAreReusedAndBounded) {
  Server server;
  auto* service = new EchoServiceImpl();
  ASSERT_EQ(server.AddService(service, SERVER_OWNS_SERVICE), 0);
  ASSERT_EQ(server.Start("127.0.0.1:0", nullptr), 0);
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  opt.protocol = "http";
  opt.max_connection_pool_size = 2;
  ASSERT_EQ(ch.Init(server.listen_address().ToString().c_str(), &opt), 0);
  for (int i = 0; i < 20; ++i) {
    Controller cntl;
    cntl.http_request().set_path("/EchoService/Text");
    ch.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
  }
  EXPECT_EQ(ServerTestPeer(server).connection_count(), 1u);  // one connection, reused
  // Six at once need six connections; two stay pooled afterwards.
  struct Done : google::protobuf::Closure {
    void Run() override { p.set_value(); }
    std::promise<void> p;
  };
  std::vector<std::unique_ptr<Controller>> cntls;
  std::vector<std::unique_ptr<Done>> dones;
  for (int i = 0; i < 6; ++i) {
    cntls.push_back(std::make_unique<Controller>());
    dones.push_back(std::make_unique<Done>());
    cntls[i]->http_request().set_method(HttpMethod::POST);
    cntls[i]->http_request().set_path("/EchoService/Echo");
    cntls[i]->request_attachment().append(R"({"delayMs":100})");
    ch.CallMethod(nullptr, cntls[i].get(), nullptr, nullptr, dones[i].get());
  }
  for (auto& d : dones) d->p.get_future().wait();
  for (auto& c : cntls) EXPECT_FALSE(c->Failed()) << c->ErrorText();
  for (int i = 0; i < 1000 && ServerTestPeer(server).connection_count() > 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ServerTestPeer(server).connection_count(), 2u);
}

}  // namespace
}  // namespace yrpc::test
