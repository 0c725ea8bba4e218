// The server against hand-built bytes: framing, bad input and error codes,
// and HTTP on the same port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "raw_client.h"
#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "rpc/details/server_test_peer.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

using raw::BytesField;
using raw::IntField;
using raw::RequestPacket;

// Runs an echo server on a loopback port for each test, so counters and connections start fresh.
// Port 0 lets the system choose a free port, which is then read back into port_. The server owns
// the service; service_ is borrowed to read its counters and is valid only while server_ keeps it.
class WireTest : public FlagSavingTest {
 protected:
  void SetUp() override {
    service_ = new EchoServiceImpl();
    ASSERT_EQ(server_.AddService(service_, SERVER_OWNS_SERVICE), 0);
    ASSERT_EQ(server_.Start("127.0.0.1:0", nullptr), 0);
    port_ = server_.listen_address().port;
  }
  // Starts the server again with these options (on a new port).
  void RestartWith(const ServerOptions& options) {
    // Stop and Join end the old run before the second Start. The service stays registered, so
    // AddService is not repeated. Sockets opened before the restart belong to the old run, and
    // tests must connect to the new port_.
    server_.Stop(0);
    server_.Join();
    ASSERT_EQ(server_.Start("127.0.0.1:0", &options), 0);
    port_ = server_.listen_address().port;
  }
  void RestartWithBodyLimit(uint64_t max_body_size) {
    ServerOptions options;
    options.max_body_size = max_body_size;
    RestartWith(options);
  }
  // The server still serves a fresh connection.
  void ExpectServing() {
    raw::Socket s(port_);
    ASSERT_TRUE(s.Send(RequestPacket(77, "EchoService", "Echo", BytesField(1, "alive"))));
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->correlation_id, 77);
    EXPECT_EQ(r->error_code, 0);
  }

  Server server_;
  EchoServiceImpl* service_ = nullptr;
  int port_ = 0;
};

TEST_F(WireTest, PacketsSplitAtEveryByteAndBatchedInOneWrite) {
  const std::string pkt =
      RequestPacket(1, "yrpc.test.EchoService", "Echo", BytesField(1, "split"), "ATT");
  raw::Socket s(port_);
  ASSERT_TRUE(s.connected());
  // Each split point: the two halves in separate writes.
  for (size_t cut = 1; cut < pkt.size(); ++cut) {
    // cut runs from 1 to size - 1, so neither part is empty. Reading the reply before the next
    // round keeps leftovers of one split from completing another.
    ASSERT_TRUE(s.Send(pkt.substr(0, cut)));
    ASSERT_TRUE(s.Send(pkt.substr(cut)));
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value()) << cut;
    EXPECT_EQ(r->correlation_id, 1);
    // The request sets only the message, so this also relies on echo_attachment reading as true
    // when it is not sent.
    EXPECT_EQ(r->attachment, "ATT");
    auto f = raw::Decode(r->payload);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->bytes[1], "split");
  }
  // One byte per write.
  for (char c : pkt) ASSERT_TRUE(s.Send(std::string(1, c)));
  ASSERT_TRUE(s.ReadReply().has_value());
  // Many packets in one write, answered with their own ids.
  std::string batch;
  for (int i = 0; i < 50; ++i) {
    batch += RequestPacket(1000 + i, "EchoService", "Echo", BytesField(1, std::to_string(i)));
  }
  ASSERT_TRUE(s.Send(batch));
  std::vector<bool> seen(50, false);
  for (int i = 0; i < 50; ++i) {
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value());
    const int idx = static_cast<int>(r->correlation_id - 1000);
    // Checked before idx is used to index seen. Replies may come in a different order, hence the
    // flags instead of a comparison with i.
    ASSERT_TRUE(idx >= 0 && idx < 50);
    EXPECT_EQ(raw::Decode(r->payload)->bytes[1], std::to_string(idx));
    seen[idx] = true;
  }
  for (bool b : seen) EXPECT_TRUE(b);
}

TEST_F(WireTest, ErrorsAreAnsweredWithTheRequestsCorrelationId) {
  struct Case {
    std::string name;
    std::string packet;
    int64_t cid;
    int code;
  } cases[] = {
      {"unknown service", RequestPacket(5, "NoSuchService", "Echo", ""), 5, ENOSERVICE},
      {"unknown method", RequestPacket(6, "EchoService", "NoSuchMethod", ""), 6, ENOMETHOD},
      // Field 2 (delay_ms) sent as a length-delimited field with a bad length.
      {"undecodable payload", RequestPacket(7, "EchoService", "Echo", "\x12\x7f" "abc"), 7, EREQUEST},
      {"server failure",
       RequestPacket(8, "EchoService", "Echo", IntField(3, 14001) + BytesField(4, "no space")), 8,
       14001},
  };
  // A meta without the request part still carries its correlation id.
  {
    // Field 4 of the meta is the correlation id. The body consists of this meta alone, so both
    // lengths in the header are equal.
    const std::string meta = IntField(4, 9);
    const std::string body = meta;
    raw::Socket s(port_);
    // A packet is the four magic bytes, the body length, the meta length and then the body; the
    // body length counts the meta too.
    ASSERT_TRUE(s.Send("PRPC" + raw::U32(body.size()) + raw::U32(meta.size()) + body));
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->correlation_id, 9);
    EXPECT_EQ(r->error_code, EREQUEST);
  }
  raw::Socket s(port_);
  for (const Case& c : cases) {
    ASSERT_TRUE(s.Send(c.packet)) << c.name;
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->correlation_id, c.cid) << c.name;
    EXPECT_EQ(r->error_code, c.code) << c.name;
    EXPECT_FALSE(r->error_text.empty()) << c.name;
    EXPECT_TRUE(r->payload.empty()) << c.name;
    EXPECT_TRUE(r->attachment.empty()) << c.name;
  }
  EXPECT_EQ(service_->calls.load(), 1);  // only the failing method ran
}

// One connection's requests name different methods and services in turn,
// with metas and replies small and large, in one write and one by one.
TEST_F(WireTest, EachRequestOnAConnectionIsAnsweredByTheMethodItNames) {
  const std::string unknown_meta = BytesField(9, std::string(400, 'u'));  // skipped, unknown
  struct Case {
    std::string name;
    std::string packet;
    int code;
    std::string message;  // the echoed message, for Echo
  } cases[] = {
      {"echo", RequestPacket(1, "EchoService", "Echo", BytesField(1, "a")), 0, "a"},
      {"unknown method after echo", RequestPacket(2, "EchoService", "NoSuchMethod", ""), ENOMETHOD, ""},
      {"echo again", RequestPacket(3, "EchoService", "Echo", BytesField(1, "b")), 0, "b"},
      {"unknown service, same method", RequestPacket(4, "NoSuchService", "Echo", ""), ENOSERVICE, ""},
      {"other method", RequestPacket(5, "EchoService", "Text", ""), 0, ""},
      {"large meta", RequestPacket(6, "EchoService", "Echo", BytesField(1, "c"), "", unknown_meta), 0, "c"},
      {"reply near the small size",
       RequestPacket(7, "EchoService", "Echo", BytesField(1, std::string(500, 'd'))), 0, std::string(500, 'd')},
      {"reply over the small size",
       RequestPacket(8, "EchoService", "Echo", BytesField(1, std::string(1100, 'e'))), 0, std::string(1100, 'e')},
      {"large reply", RequestPacket(9, "EchoService", "Echo", BytesField(1, std::string(70000, 'f'))), 0,
       std::string(70000, 'f')},
  };
  // An ASSERT in a lambda returns only from the lambda, so the remaining cases still run. Failed
  // calls and Text have no echoed message to compare, and stop after the code.
  auto check = [](const Case& c, const std::optional<raw::Reply>& r) {
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->error_code, c.code) << c.name;
    if (c.code != 0 || c.name == "other method") return;
    auto fields = raw::Decode(r->payload);
    ASSERT_TRUE(fields.has_value()) << c.name;
    EXPECT_EQ(fields->bytes[1], c.message) << c.name;
  };
  {
    raw::Socket s(port_);
    for (const Case& c : cases) {
      ASSERT_TRUE(s.Send(c.packet)) << c.name;
      auto r = s.ReadReply();
      // The position in the array gives the expected id, 1 for the first case and 9 for the last,
      // so new cases must keep ids and order in step. A missing reply counts as -1 and fails here.
      EXPECT_EQ(r ? r->correlation_id : -1, &c - cases + 1) << c.name;
      check(c, r);
    }
  }
  raw::Socket s(port_);
  std::string all;
  for (const Case& c : cases) all += c.packet;
  ASSERT_TRUE(s.Send(all));
  std::map<int64_t, raw::Reply> replies;
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value());
    // Keyed by id because the order is not promised. A repeated id would overwrite its entry and
    // leave another case without a reply, which check then reports.
    replies[r->correlation_id] = *r;
  }
  for (const Case& c : cases) {
    auto it = replies.find(&c - cases + 1);
    check(c, it == replies.end() ? std::nullopt : std::optional<raw::Reply>(it->second));
  }
}

TEST_F(WireTest, MalformedFramingClosesOnlyThatConnection) {
  RestartWithBodyLimit(1 << 20);
  // Announces a 100-byte attachment in field 5, while the case that uses it sends only 10 bytes
  // after the meta.
  const std::string meta = BytesField(1, BytesField(1, "EchoService") + BytesField(2, "Echo")) +
                           IntField(4, 3) + IntField(5, 100);
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"bad magic", "XRPC" + raw::U32(10) + raw::U32(2) + std::string(10, 'x')},
      {"not a protocol", "hello there\r\n\r\n"},
      // Declares 4 GiB - 1: must be refused before anything is allocated.
      {"body over max_body_size", "PRPC" + raw::U32(0xffffffffu) + raw::U32(10)},
      {"body just over max_body_size", "PRPC" + raw::U32((1 << 20) + 1) + raw::U32(10)},
      {"meta larger than body", "PRPC" + raw::U32(4) + raw::U32(5) + "abcd"},
      {"attachment larger than the rest",
       "PRPC" + raw::U32(meta.size() + 10) + raw::U32(meta.size()) + meta + std::string(10, 'a')},
      {"undecodable meta", "PRPC" + raw::U32(3) + raw::U32(3) + "\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    raw::Socket s(port_);
    ASSERT_TRUE(s.connected());
    // The result is ignored: the server may close the connection while bytes are still being sent,
    // and the close is what counts.
    s.Send(c.bytes);
    EXPECT_TRUE(s.WaitClosed()) << c.name;
  }
  ExpectServing();
}

// Calls whose replies come from another thread (delay_ms), as the
// namespace service's executors answer, and one answered at once; then
// bytes no request can be cut from, all in one write.
TEST_F(WireTest, RequestsBeforeBadBytesAreAnsweredThenClosed) {
  RestartWithBodyLimit(1 << 20);
  // Valid on its own; the attachment case adds field 5 with 100 and then sends only 10 bytes. The
  // lengths in its header include that added field.
  const std::string meta = BytesField(1, BytesField(1, "EchoService") + BytesField(2, "Echo")) + IntField(4, 9);
  struct Case {
    std::string name;
    std::string tail;
  } cases[] = {
      {"bad magic", "XRPC" + raw::U32(10) + raw::U32(2) + std::string(10, 'x')},
      {"body over max_body_size", "PRPC" + raw::U32((1 << 20) + 1) + raw::U32(10)},
      {"undecodable meta", "PRPC" + raw::U32(3) + raw::U32(3) + "\xff\xff\xff"},
      {"attachment larger than the rest",
       "PRPC" + raw::U32(meta.size() + IntField(5, 100).size() + 10) +
           raw::U32(meta.size() + IntField(5, 100).size()) + meta + IntField(5, 100) + std::string(10, 'a')},
  };
  for (const Case& c : cases) {
    raw::Socket s(port_);
    ASSERT_TRUE(s.connected());
    // Replies 1 and 2 are due after 30 and 60 ms and 3 at once, so two calls can still be open
    // when the bad bytes are reached. The server must hold the close until the last of them has
    // answered.
    const std::string good = RequestPacket(1, "EchoService", "Echo", BytesField(1, "late") + IntField(2, 30)) +
                             RequestPacket(2, "EchoService", "Echo", BytesField(1, "later") + IntField(2, 60)) +
                             RequestPacket(3, "EchoService", "Echo", BytesField(1, "now"));
    ASSERT_TRUE(s.Send(good + c.tail + RequestPacket(4, "EchoService", "Echo", BytesField(1, "after"))));
    std::map<int64_t, std::string> replies;
    for (int i = 0; i < 3; ++i) {
      auto r = s.ReadReply();
      ASSERT_TRUE(r.has_value()) << c.name << ": " << replies.size() << " replies";
      EXPECT_EQ(r->error_code, 0) << c.name;
      replies[r->correlation_id] = raw::Decode(r->payload)->bytes[1];
    }
    EXPECT_EQ(replies, (std::map<int64_t, std::string>{{1, "late"}, {2, "later"}, {3, "now"}})) << c.name;
    // Nothing after the bad bytes is read or answered.
    EXPECT_TRUE(s.WaitClosed()) << c.name;
  }
  ExpectServing();
}

TEST_F(WireTest, ClientGoneMidCallDoesNotLeakTheCall) {
  {
    raw::Socket s(port_);
    // The 100 ms delay leaves time to close the socket before the reply is due. Waiting for
    // running to rise makes sure Echo has taken the request; closing sooner could drop it unread
    // and test nothing.
    ASSERT_TRUE(s.Send(RequestPacket(1, "EchoService", "Echo", IntField(2, 100))));
    while (service_->running.load() == 0) std::this_thread::yield();
  }  // closed before the reply
  server_.Stop(0);
  server_.Join();  // returns: the call ran done once and ended
  EXPECT_EQ(service_->calls.load(), 1);
  EXPECT_EQ(ServerTestPeer(server_).concurrency(), 0);
}

// Minimal HTTP/1.1 exchange over the raw socket.
struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Reads the head one byte at a time, so nothing of a following reply is taken from the socket,
// then as many body bytes as Content-Length gives. Returns false when a read fails or that header
// is absent, so it fits neither chunked replies nor replies to HEAD.
bool ReadHttpReply(raw::Socket& s, HttpReply* out) {
  std::string data;
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    std::string chunk;
    if (!s.ReadN(&chunk, 1)) return false;
    data += chunk;
  }
  out->head = data.substr(0, end);
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and is three characters long.
  out->status = std::stoi(out->head.substr(9, 3));
  size_t cl = out->head.find("Content-Length: ");
  if (cl == std::string::npos) return false;
  // 16 is the length of the header name with its colon and space; stoul stops at the line end
  // after the digits.
  const size_t len = std::stoul(out->head.substr(cl + 16));
  return s.ReadN(&out->body, len);
}

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Errors must leave the connection usable, and each request body must be consumed in full, or the
// next request would be parsed from the wrong place.
TEST_F(WireTest, HttpRequestsOnOneKeepAliveConnection) {
  raw::Socket s(port_);
  struct Case {
    std::string request;
    int status;
    // An empty part is found in any body, so for the malformed JSON only status and content type
    // are checked.
    std::string body_part;
    std::string content_type;
  } cases[] = {
      {"GET /EchoService/Text HTTP/1.1\r\nHost: x\r\n\r\n", 200, "text body", "text/plain"},
      {"GET /yrpc.test.EchoService/Text?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "text body", "text/plain"},
      {"POST /EchoService/Text HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200,
       "text body + hello", "text/plain"},
      {"GET /EchoService/Nope HTTP/1.1\r\nHost: x\r\n\r\n", 404, "Not Found", "text/plain"},
      {"GET /unknown HTTP/1.1\r\nHost: x\r\n\r\n", 404, "Not Found", "text/plain"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404, "Not Found", "text/plain"},
      {Post("/EchoService/Echo", R"({"message":"js","failCode":2001,"failText":"x"})"), 500, "x",
       "text/plain"},
      {Post("/EchoService/Echo", R"({"message":"js"})"), 200, R"("message":"js")", "application/json"},
      {Post("/EchoService/Echo", "{bad}"), 400, "", "text/plain"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s.Send(c.request));
    HttpReply r;
    ASSERT_TRUE(ReadHttpReply(s, &r)) << c.request;  // same keep-alive connection
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.request << " -> " << r.body;
    EXPECT_NE(r.head.find("Content-Type: " + c.content_type), std::string::npos) << r.head;
  }
}

TEST_F(WireTest, HttpPipelinedRequestsAreAnsweredInOrder) {
  raw::Socket s(port_);
  // HTTP replies carry no id, so a client can match them only by order. The first path exists and
  // the second does not, which makes a swap visible.
  ASSERT_TRUE(s.Send("GET /EchoService/Text HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n"));
  HttpReply a, b;
  ASSERT_TRUE(ReadHttpReply(s, &a));
  ASSERT_TRUE(ReadHttpReply(s, &b));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 404);
}

TEST_F(WireTest, HttpHeadGetsTheHeadOnly) {
  raw::Socket s(port_);
  ASSERT_TRUE(s.Send("HEAD /EchoService/Text HTTP/1.1\r\n\r\nGET /EchoService/Text HTTP/1.1\r\n\r\n"));
  // Read the HEAD reply's head, then the GET reply: no body in between.
  std::string data, rest;
  while (data.find("\r\n\r\n") == std::string::npos) {
    ASSERT_TRUE(s.ReadN(&rest, 1));
    data += rest;
  }
  EXPECT_EQ(data.substr(0, 12), "HTTP/1.1 200");
  HttpReply after;
  // A body sent after the HEAD reply would be read as the start of the GET reply and shift its
  // status code.
  ASSERT_TRUE(ReadHttpReply(s, &after));
  EXPECT_EQ(after.body, "text body");
}

TEST_F(WireTest, HttpExpectContinueGetsItsInterimAnswerFirst) {
  raw::Socket s(port_);
  ASSERT_TRUE(s.Send("POST /EchoService/Text HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  std::string interim;
  // The interim answer is 25 bytes with its two line ends. The body is held back until it has
  // arrived, so a server that waited for the body first would fail here.
  ASSERT_TRUE(s.ReadN(&interim, 25));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(s.Send("ok"));
  HttpReply posted;
  ASSERT_TRUE(ReadHttpReply(s, &posted));
  EXPECT_EQ(posted.body, "text body + ok");
}

TEST_F(WireTest, HttpGarbageAfterAReplyClosesOnlyThatConnection) {
  raw::Socket s(port_);
  ASSERT_TRUE(s.Send("GET /EchoService/Text HTTP/1.1\r\n\r\n"));
  HttpReply first;
  ASSERT_TRUE(ReadHttpReply(s, &first));
  EXPECT_EQ(first.status, 200);
  // The second line has no colon and so is no header. The request before it succeeded, so the
  // close is due to this line and not to the connection.
  ASSERT_TRUE(s.Send("GET /x HTTP/1.1\r\nBad Header\r\n\r\n"));
  EXPECT_TRUE(s.WaitClosed());
  ExpectServing();
}

TEST_F(WireTest, HttpBodyOverTheLimitIs413AndClosed) {
  RestartWithBodyLimit(1000);
  raw::Socket big(port_);
  // The declared 5000 bytes exceed the limit of 1000, and they are sent without waiting for an
  // answer. The refusal has to arrive before the connection closes, since the client reads the 413
  // first.
  ASSERT_TRUE(big.Send("POST /EchoService/Text HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" +
                       std::string(5000, 'b')));
  HttpReply refused;
  ASSERT_TRUE(ReadHttpReply(big, &refused));
  EXPECT_EQ(refused.status, 413);
  EXPECT_TRUE(big.WaitClosed());
  ExpectServing();
}

}  // namespace
}  // namespace yrpc::test

namespace yrpc::test {
namespace {

// Starts an echo server with the options a test gives it. The constructor uses EXPECT because
// ASSERT contains a return with an expression, which a constructor does not allow; a failed start
// therefore shows up as a test failure while the test runs on.
class BoundedServer {
 public:
  explicit BoundedServer(const ServerOptions& options) {
    EXPECT_EQ(server.AddService(new EchoServiceImpl(), SERVER_OWNS_SERVICE), 0);
    EXPECT_EQ(server.Start("127.0.0.1:0", &options), 0);
    port = server.listen_address().port;
  }
  // A call on s gets its reply.
  static void ExpectServed(raw::Socket& s, int64_t cid, const std::string& payload = "") {
    ASSERT_TRUE(s.Send(raw::RequestPacket(cid, "EchoService", "Echo", payload)));
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value()) << cid;
    EXPECT_EQ(r->error_code, 0) << r->error_text;
  }

  Server server;
  int port = 0;
};

TEST(RpcServerBoundsTest, RequestsHeldIncompleteAreClosedAfterTheBound) {
  ServerOptions options;
  options.request_read_timeout_ms = 300;
  BoundedServer bs(options);
  const std::string pkt = raw::RequestPacket(1, "EchoService", "Echo", raw::BytesField(1, "x"));
  const std::string held[] = {
      "PR",                                                        // protocol not known yet
      pkt.substr(0, 10),                                           // baidu_std header cut
      pkt.substr(0, pkt.size() - 1),                               // baidu_std body cut
      "GET /EchoService/Text HTTP/1.1\r\nHost: x\r\n",             // HTTP head cut
      "POST /EchoService/Text HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc",  // HTTP body cut
  };
  for (const std::string& bytes : held) {
    raw::Socket s(bs.port);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.Send(bytes));
    EXPECT_TRUE(s.WaitClosed(10000)) << bytes;
    // The clock starts before the send, so the time covers the whole wait. A floor of 250 rather
    // than 300 ms leaves room for timer slack, and still shows that the close is not immediate.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)) << bytes;
  }
  // Completed requests are not bounded: neither a connection that waits
  // between calls nor one whose call runs longer than the bound.
  raw::Socket s(bs.port);
  BoundedServer::ExpectServed(s, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  BoundedServer::ExpectServed(s, 3, raw::IntField(7, 700));  // block_ms
  BoundedServer::ExpectServed(s, 4);
}

TEST(RpcServerBoundsTest, AcceptWithoutDescriptorsBacksOffAndLogsOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's vptr check opens a pipe to probe memory; without descriptors it
  // reports every virtual call of the log line as invalid.
  GTEST_SKIP() << "needs descriptors the undefined-behaviour sanitizer takes";
#endif
  // Braces keep this from being read as the declaration of a function.
  BoundedServer bs{ServerOptions()};
  LogCapture log;
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  size_t open = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  rlimit low = saved;
  // Only the soft limit changes, so it can be raised again later without privileges. Client and
  // server ends live in this process, and each accepted connection therefore takes two
  // descriptors: the eight spare ones run out well before 16 clients.
  low.rlim_cur = open + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Clients and accepted connections use up the descriptors; the last
  // clients wait in the listen backlog while accept fails.
  std::vector<std::unique_ptr<raw::Socket>> clients;
  for (int i = 0; i < 16; ++i) {
    auto c = std::make_unique<raw::Socket>(bs.port);
    if (c->fd() < 0) break;
    clients.push_back(std::move(c));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // Accept has been failing during most of the sleep; one line means that repeated failures are
  // not logged again.
  EXPECT_EQ(log.count("Fail to accept"), 1u) << log.text();
  clients.clear();
  raw::Socket s(bs.port);
  BoundedServer::ExpectServed(s, 1);
}

TEST(RpcServerBoundsTest, ConnectionsOverTheCapAreRefused) {
  ServerOptions options;
  options.max_connections = 2;
  BoundedServer bs(options);
  auto a = std::make_unique<raw::Socket>(bs.port);
  raw::Socket b(bs.port);
  // A completed call proves that the server has accepted the connection. Without these two calls,
  // extra could be taken before a or b.
  BoundedServer::ExpectServed(*a, 1);
  BoundedServer::ExpectServed(b, 2);
  raw::Socket extra(bs.port);
  // The connect itself can succeed through the listen backlog, so the refusal shows as a close and
  // not as a failed connect.
  EXPECT_TRUE(extra.WaitClosed(10000));
  // The others are still served; a closed one makes room again.
  BoundedServer::ExpectServed(*a, 3);
  a.reset();
  // The server notices the close in its own time, so the count is polled, for up to 1000 * 5 ms =
  // 5 s, before c tries to take the free place.
  for (int i = 0; i < 1000 && ServerTestPeer(bs.server).connection_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  raw::Socket c(bs.port);
  BoundedServer::ExpectServed(c, 4);
  BoundedServer::ExpectServed(b, 5);
}

}  // namespace
}  // namespace yrpc::test

namespace yrpc::test {
namespace {

// data compressed by Python's own zlib, gzip or snappy module ("" when the
// interpreter or module is missing).
std::string PythonCompressed(const std::string& kind, const std::string& data) {
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::string hex;
  // unsigned char keeps the shift within 0 to 15 for bytes above 127; z, which is 0x7a, becomes
  // 7a. Hex also lets bytes such as zero or newline pass through text input.
  for (unsigned char c : data) {
    static const char* d = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  const std::string cmd = std::string(python) +
                          " -c \"import sys, zlib, gzip, snappy; d = bytes.fromhex(sys.stdin.read()); "
                          "print({'zlib': zlib.compress, 'gzip': gzip.compress, "
                          "'snappy': snappy.compress}['" + kind + "'](d).hex())\"";
  // popen gives a pipe in one direction and it is used for the output, so the input goes through a
  // file. The process id keeps parallel test processes apart.
  const std::string file = testing::TempDir() + "/compress_in_" + std::to_string(getpid());
  FILE* in = std::fopen(file.c_str(), "w");
  if (in == nullptr) return "";
  std::fputs(hex.c_str(), in);
  std::fclose(in);
  FILE* p = popen((cmd + " < " + file + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  while (p != nullptr && std::fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  const bool ok = p != nullptr && pclose(p) == 0;
  std::remove(file.c_str());
  if (!ok) return "";
  std::string bytes;
  // Two digits make one byte; the newline that print adds ends the loop.
  for (size_t i = 0; i + 1 < out.size() && out[i] != '\n'; i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The same fixture under a suite name of its own, so these tests can be selected apart from
// WireTest.
class CompressedWireTest : public WireTest {};

TEST_F(CompressedWireTest, CompressedRequestBodiesAreDecompressedOrRefused) {
  RestartWithBodyLimit(1 << 20);
  const std::string message = "compressed " + std::string(300, 'z') + " body";
  const std::string plain = BytesField(1, message);
  // 2 MiB of one letter shrinks to far below the 1 MiB limit, so the packet itself fits and only
  // the inflated size is too large.
  const std::string bomb = PythonCompressed("zlib", BytesField(1, std::string(2 << 20, 'b')));
  struct Case {
    const char* name;
    // 1 is snappy, 2 gzip and 3 zlib; 0 leaves the field out of the meta.
    int type;
    std::string body;
    std::string extra_meta;
    int code;  // 0: served, echoing message
  } cases[] = {
      {"snappy", 1, PythonCompressed("snappy", plain), "", 0},
      {"gzip", 2, PythonCompressed("gzip", plain), "", 0},
      {"zlib", 3, PythonCompressed("zlib", plain), "", 0},
      {"gzip labelled zlib", 3, PythonCompressed("gzip", plain), "", EREQUEST},
      {"corrupt snappy", 1, "\x7f" + plain, "", EREQUEST},
      {"unknown type", 4, plain, "", EREQUEST},
      {"over max_body_size once inflated", 3, bomb, "", EREQUEST},
      {"user fields are skipped", 0, plain, BytesField(9, BytesField(1, "k") + BytesField(2, "v")), 0},
      {"a wrong checksum is refused", 0, plain, IntField(11, 1) + BytesField(12, "1234"), EREQUEST},
  };
  // All cases share this connection, so a body that is refused must not cost the next request its
  // framing.
  raw::Socket s(port_);
  int64_t cid = 500;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.body.empty()) << c.name << ": python3 with zlib, gzip and snappy is needed";
    const std::string meta = (c.type != 0 ? IntField(3, c.type) : "") + c.extra_meta;
    ASSERT_TRUE(s.Send(RequestPacket(++cid, "EchoService", "Echo", c.body, "ATT", meta)));
    auto r = s.ReadReply();
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->correlation_id, cid) << c.name;
    EXPECT_EQ(r->error_code, c.code) << c.name << ": " << r->error_text;
    if (c.code == 0) {
      auto f = raw::Decode(r->payload);
      ASSERT_TRUE(f.has_value()) << c.name;
      EXPECT_EQ(f->bytes[1], message) << c.name;
    }
  }
  // Served are snappy, gzip, zlib and the one with user fields; the five others end before Echo is
  // called.
  EXPECT_EQ(service_->calls.load(), 4);  // only the decodable requests ran
}

// A server on a raw socket that answers one call with a compressed reply.
TEST(RpcCompressedReplyTest, ChannelDecompressesRepliesOrFails) {
  const std::string plain = BytesField(1, "from a compressing server");
  struct Case {
    int type;
    std::string payload;
    bool ok;
  } cases[] = {
      {2, PythonCompressed("gzip", plain), true},
      {1, PythonCompressed("snappy", plain), true},
      {3, "not zlib", false},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.payload.empty());
    int port = 0;
    const int lfd = raw::ListenLoopback(1, &port);
    ASSERT_GE(lfd, 0);
    // Captures by reference, so lfd and c must outlive the thread; the join below comes before
    // either ends.
    std::thread server([&] {
      const int fd = ::accept(lfd, nullptr, nullptr);
      char head[12];
      if (::recv(fd, head, 12, MSG_WAITALL) != 12) return;
      uint32_t body_n, meta_n;
      // Bytes 4 to 7 hold the body length and 8 to 11 the meta length, both in network byte order.
      // Copying avoids reading through a misaligned pointer.
      std::memcpy(&body_n, head + 4, 4);
      std::memcpy(&meta_n, head + 8, 4);
      std::string body(ntohl(body_n), '\0');
      if (::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) return;
      // The reply must carry the caller's id, or the channel could not match it to the call.
      const uint64_t cid = raw::Decode(body.substr(0, ntohl(meta_n)))->ints[4];
      // Field 2 is an empty response part with no error code in it; field 3 names the compression.
      const std::string meta = BytesField(2, "") + IntField(3, c.type) + IntField(4, cid);
      const std::string reply = "PRPC" + raw::U32(static_cast<uint32_t>(meta.size() + c.payload.size())) +
                                raw::U32(static_cast<uint32_t>(meta.size())) + meta + c.payload;
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
    Channel ch;
    ChannelOptions opt;
    opt.timeout_ms = 10000;
    // The thread answers one connection and ends, so a retry would find no one to reply.
    opt.max_retry = 0;
    ASSERT_EQ(ch.Init(("127.0.0.1:" + std::to_string(port)).c_str(), &opt), 0);
    EchoService_Stub stub(&ch);
    Controller cntl;
    EchoRequest req;
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    server.join();
    ::close(lfd);
    EXPECT_EQ(cntl.Failed(), !c.ok) << c.type << " " << cntl.ErrorText();
    if (c.ok) {
      EXPECT_EQ(resp.message(), "from a compressing server");
    } else {
      EXPECT_EQ(cntl.ErrorCode(), ERESPONSE);
    }
  }
}

}  // namespace
}  // namespace yrpc::test
