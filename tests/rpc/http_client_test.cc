/*
 * Runs HTTP calls through client channels against an in-process server or a loopback socket
 * server, and checks error codes, bodies, connection reuse and time-outs. Each call puts its path,
 * headers and body on a Controller, goes through CallMethod and leaves its outcome on that same
 * Controller. A null closure makes the call block until the outcome is there; the pooling test
 * passes closures to get calls that overlap. The socket server sends its reply in timed pieces
 * from its own threads, which lets the last test tell a slow reply from a silent one.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>

#include <gtest/gtest.h>

#include "common/flag_saving_test.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/details/server_test_peer.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/selective_channel.h"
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
  // The scheme in the address picks the protocol: opt.protocol is left alone here, and the channel
  // reports "http" after Init.
  const std::string url = "http://" + server.listen_address().ToString();
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 5000;
  ASSERT_EQ(ch.Init(url.c_str(), &opt), 0);
  EXPECT_EQ(ch.options().protocol, "http");
  // For a successful call `want` is the whole body; for a failed one it is the start of the error
  // text. `code` is the client's error and `status` the HTTP status, so a 404 reply gives EHTTP
  // and 404 together.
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
    // The path may also be a full URL with a query, as in the second case, and still reaches the
    // same method.
    cntl.http_request().set_path(c.path);
    if (!c.body.empty()) {
      cntl.http_request().set_content_type("application/json");
      cntl.request_attachment().append(c.body);
    }
    // The method descriptor, request and response are null because the HTTP request on the
    // controller says everything. With no closure either, the results can be read on the next
    // line.
    ch.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
    EXPECT_EQ(cntl.ErrorCode(), c.code) << c.path << " " << cntl.ErrorText();
    EXPECT_EQ(cntl.http_response().status_code(), c.status) << c.path;
    if (c.code == 0) {
      EXPECT_EQ(cntl.response_attachment().to_string(), c.want);
      EXPECT_EQ(cntl.http_response().content_type(), "text/plain");
    } else {
      // Compared as a prefix, so text that follows the expected part does not matter.
      EXPECT_EQ(cntl.ErrorText().substr(0, c.want.size()), c.want);
    }
  }
  // HEAD: head only, then the pooled connection still works.
  Controller head;
  // The reply to HEAD announces a body length but carries no body. A client that waited for those
  // bytes would hang, or would take the next reply on the connection for them.
  head.http_request().set_method(HttpMethod::HEAD);
  head.http_request().set_path("/EchoService/Text");
  ch.CallMethod(nullptr, &head, nullptr, nullptr, nullptr);
  EXPECT_FALSE(head.Failed()) << head.ErrorText();
  EXPECT_TRUE(head.response_attachment().empty());
  const std::string* len = head.http_response().GetHeader("content-length");
  ASSERT_NE(len, nullptr);
  // Nine is the length of "text body", the body that GET would have returned.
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
  // Each row spoils one place: the path, the host of a full URL, a header value, a header name or
  // the content type. An empty key or content type means that setter is not called, so the refusal
  // can come from the one bad part alone.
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
    // EREQUEST tells a refused request from one that a server answered with an error status, which
    // gives EHTTP in the test above.
    EXPECT_EQ(cntl.ErrorCode(), EREQUEST) << cntl.ErrorText();
  }
  Controller clean;
  clean.http_request().set_path("/EchoService/Text");
  // A tab is allowed inside a header value, so the check must not refuse control characters
  // wholesale.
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
  // This limits how many idle connections are kept, not how many calls may run at once: six run
  // together below.
  opt.max_connection_pool_size = 2;
  ASSERT_EQ(ch.Init(server.listen_address().ToString().c_str(), &opt), 0);
  // The calls run one after another, so each can take the connection the one before it gave back.
  for (int i = 0; i < 20; ++i) {
    Controller cntl;
    cntl.http_request().set_path("/EchoService/Text");
    ch.CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
  }
  EXPECT_EQ(ServerTestPeer(server).connection_count(), 1u);  // one connection, reused
  // Six at once need six connections; two stay pooled afterwards.
  struct Done : google::protobuf::Closure {
    // Completes the promise the test waits on. It must run once per call, since a second set_value
    // would throw.
    void Run() override { p.set_value(); }
    std::promise<void> p;
  };
  std::vector<std::unique_ptr<Controller>> cntls;
  std::vector<std::unique_ptr<Done>> dones;
  for (int i = 0; i < 6; ++i) {
    // Controllers and closures live on the heap so their addresses stay the same while the vectors
    // grow and earlier calls are still running.
    cntls.push_back(std::make_unique<Controller>());
    dones.push_back(std::make_unique<Done>());
    cntls[i]->http_request().set_method(HttpMethod::POST);
    cntls[i]->http_request().set_path("/EchoService/Echo");
    // The delay keeps every call open for 100 ms, long enough for all six to overlap. Without it
    // an early call could finish and lend its connection to a later one.
    cntls[i]->request_attachment().append(R"({"delayMs":100})");
    ch.CallMethod(nullptr, cntls[i].get(), nullptr, nullptr, dones[i].get());
  }
  // Every closure must have run before the controllers are read or the vectors go away.
  for (auto& d : dones) d->p.get_future().wait();
  for (auto& c : cntls) EXPECT_FALSE(c->Failed()) << c->ErrorText();
  // The server learns of the closed connections a little later, so this polls for up to 1000 times
  // 5 ms, about 5 s. The exact check afterwards also fails if fewer than two were kept.
  for (int i = 0; i < 1000 && ServerTestPeer(server).connection_count() > 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ServerTestPeer(server).connection_count(), 2u);
}

// A loopback HTTP server that answers every request with `size` body bytes,
// `piece` bytes every `gapMs`, or stops sending (keeping the connection
// open) after `stallAfter` body bytes when that is not negative.
class TricklingServer {
 public:
  // Binds to port 0 so the kernel picks a free port, which getsockname then reads back. When any
  // of these steps fails, port() stays 0 and no thread starts, so callers check the port first.
  TricklingServer(int size, int piece, int gapMs, int stallAfter = -1)
      : size_(size), piece_(piece), gapMs_(gapMs), stallAfter_(stallAfter) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TricklingServer() {
    // The order matters: the flag ends the loops, joining the acceptor ensures nothing more is
    // added to served_, and then its threads can be walked and joined.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : served_) t.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Waits in slices of 50 ms so that a stop is noticed soon even when nothing arrives. False means
  // the server is stopping.
  bool waitReadable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void acceptLoop() {
    while (waitReadable(listen_)) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) served_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    // Reads up to the blank line that ends the head. The request itself is not looked at, so any
    // path gets the same reply.
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && waitReadable(fd)) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a send to a client that already gave up into an error; otherwise SIGPIPE
    // would end the test process.
    bool ok =
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    for (int sent = 0; ok && sent < size_ && !stop_;) {
      // `sent` no longer grows here, so the loop idles with the connection open until the server
      // is destroyed. With pieces of 50 and a stall after 100, two pieces go out and then nothing.
      if (stallAfter_ >= 0 && sent >= stallAfter_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // The last piece is cut to what is left, so the body matches the announced Content-Length.
      const std::string part(static_cast<size_t>(std::min(piece_, size_ - sent)), 'x');
      ok = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(part.size());
      sent += static_cast<int>(part.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
    }
    ::close(fd);
  }

  const int size_, piece_, gapMs_, stallAfter_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> served_;  // acceptor's until it is joined
};

// A call whose time-out counts its reply's silence waits for a reply that
// keeps arriving past the time-out, and hears of each of its bytes; one that
// stalls still ends at the time-out, as does a call timed from its start.
// Over a channel (the caller reads in place) and a selective channel (an I/O
// thread reads, the deadline is moved on by the timer).
TEST_F(RpcHttpClientTest, ASilenceBoundCallWaitsWhileItsReplyArrives) {
  // 2,000 bytes in 40 pieces 50 ms apart: 2 s, four times the time-out.
  TricklingServer flowing(2000, 50, 50);
  // Sends 100 of its 2,000 bytes and then goes silent, so the silence bound runs out about half a
  // second after the last piece.
  TricklingServer stalled(2000, 50, 50, 100);
  ASSERT_GT(flowing.port(), 0);
  ASSERT_GT(stalled.port(), 0);
  ChannelOptions opt;
  opt.protocol = "http";
  // Ten times the gap between pieces, so the flowing reply stays well within the silence bound,
  // yet a quarter of that reply's total time.
  opt.timeout_ms = 500;
  // With no retries, the outcome is that of a single attempt.
  opt.max_retry = 0;
  struct Case {
    const TricklingServer* server;
    bool silenceBound;
    int code;
  } cases[] = {
      {&flowing, true, 0}, {&stalled, true, ERPCTIMEDOUT}, {&flowing, false, ERPCTIMEDOUT}};
  for (bool selective : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(selective ? "selective " : "") +
                   (c.server == &flowing ? "flowing" : "stalled") +
                   (c.silenceBound ? " silence-bound" : ""));
      std::unique_ptr<ChannelBase> ch;
      auto sub = std::make_unique<Channel>();
      ASSERT_EQ(sub->Init(c.server->address().c_str(), &opt), 0);
      if (selective) {
        auto sel = std::make_unique<SelectiveChannel>();
        ASSERT_EQ(sel->Init("la", &opt), 0);
        // The selective channel takes the sub-channel over, hence release().
        ASSERT_EQ(sel->AddChannel(sub.release(), nullptr), 0);
        ch = std::move(sel);
      } else {
        ch = std::move(sub);
      }
      // Atomic because the progress callback can run on an I/O thread. It is declared before the
      // controller, so it outlives the callback stored there.
      std::atomic<int> heard{0};
      Controller cntl;
      cntl.http_request().set_path("/slow");
      cntl.set_timeout_counts_silence(c.silenceBound);
      cntl.set_reply_progress([&heard] { ++heard; });
      ch->CallMethod(nullptr, &cntl, nullptr, nullptr, nullptr);
      EXPECT_EQ(cntl.ErrorCode(), c.code) << cntl.ErrorText();
      if (c.code == 0) {
        EXPECT_EQ(cntl.response_attachment().size(), 2000u);
        // Forty pieces are sent, but several may arrive in one read, so the bound is far below 40.
        EXPECT_GT(heard.load(), 5);
      }
    }
  }
}

}  // namespace
}  // namespace yrpc::test
