/*
 * Drives the brpc-based HTTP client against a local server and checks both what the caller gets
 * back and what the server recorded. The client takes its channels from a process-wide pool, and
 * the client port seen by the server tells whether a connection was reused. Where a client sends
 * more than once, reset() comes before each further request, and renewChannel() comes after a
 * reply and before that reset. Pool behaviour is checked apart from the network, with recorded
 * pauses or a pool of the test's own. Flags, the pause hook and SSL_CERT_FILE outlive a single
 * client, so they are put back after use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/logging.h"
#include "http/brpc_http_client.h"
#include "http/test_http_request.h"
#include "http/test_http_server.h"
#include "rpc/flags.h"

namespace {

// The port identifies the connection: two requests with the same one came over the same
// connection. At least one request must have been recorded, as back() needs an element.
std::string lastPort(const TestHttpServer& server) {
  return server.requests().back().get<std::string>("port");
}

}  // namespace

// Adds nothing of its own; it gives the tests the saving of flags, which matters where FLAGS_v is
// raised.
class BrpcHttpClientTest : public FlagSavingTest {};

TEST_F(BrpcHttpClientTest, StatusCodesAndChannelRenewal) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  const int32_t idleFlag = FLAGS_idle_timeout_second;
  const int32_t poolFlag = FLAGS_max_connection_pool_size;
  YcomBrpcHttpClient client(10, 5, 10, 5000, 2000, 30000, false);
  // Its connection settings stay with its channels.
  EXPECT_EQ(FLAGS_idle_timeout_second, idleFlag);
  EXPECT_EQ(FLAGS_max_connection_pool_size, poolFlag);
  auto resp = std::make_shared<YcomHttpResponse>();

  client.sendRequest(makeRequest(server.url("/echo")), resp);
  ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  EXPECT_NE(std::string::npos, resp->getRespBody()->to_string().find("\"/echo\""));
  EXPECT_EQ("application/json", *resp->getHeader("Content-Type"));
  const std::string firstPort = lastPort(server);

  client.reset();
  client.sendRequest(makeRequest(server.url("/status/404?body=nokey")), resp);
  // A 404 is reported as 6000 + 404, with the status line and the body moved into the status text.
  // The 502 below has another base: 50000 + 502 = 50502.
  EXPECT_EQ(6404, resp->getStatus()->code());
  EXPECT_NE(std::string::npos, resp->getStatus()->toString().find("HTTP/1.1 404"));
  EXPECT_NE(std::string::npos, resp->getStatus()->toString().find("nokey"));
  EXPECT_TRUE(resp->getRespBody()->empty());  // the earlier body is gone
  // A 404 is an answer from a working server, so the channel is kept, and the port compared below
  // stays the same.
  EXPECT_FALSE(client.renewChannel());
  client.reset();
  client.sendRequest(makeRequest(server.url("/echo")), resp);
  EXPECT_TRUE(resp->isOk());
  EXPECT_EQ(firstPort, lastPort(server));  // same channel, same connection

  client.reset();
  client.sendRequest(makeRequest(server.url("/status/502")), resp);
  EXPECT_EQ(50502, resp->getStatus()->code());
  // After a 502 the renewal is granted, and it takes effect with the next request, which arrives
  // from another port.
  EXPECT_TRUE(client.renewChannel());
  client.reset();
  client.sendRequest(makeRequest(server.url("/echo")), resp);
  EXPECT_TRUE(resp->isOk());
  EXPECT_NE(firstPort, lastPort(server));  // a new channel, a new connection
  // The request before this one succeeded, so there is nothing to renew.
  EXPECT_FALSE(client.renewChannel());
}

TEST_F(BrpcHttpClientTest, MethodsBodyHeadersAndUserAgent) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  YcomBrpcHttpClient client(10, 5, 10, 5000, 2000, 30000, false);
  auto resp = std::make_shared<YcomHttpResponse>();
  auto post = makeRequest(server.url("/echo?a=1"), HTTP_POST);
  post->setBody(YdoStrUtil::toPtr("hello"));
  // These three headers are material for one User-Agent, and their names are recognised in any
  // case, as the different spellings here show.
  post->setHeader("USER-AGENT-MODULE", YdoStrUtil::toPtr("m"));
  post->setHeader("user-agent-features", YdoStrUtil::toPtr("a b"));
  post->setHeader("User-Agent-Extended", YdoStrUtil::toPtr("x"));
  post->setHeader("X-Custom", YdoStrUtil::toPtr("v"));
  client.sendRequest(post, resp);
  ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();

  yrpc::IOBuf portal;
  portal.append(std::string("portal-bytes"));
  auto put = makeRequest(server.url("/echo"), HTTP_PUT);
  // The second way to give a body. It is passed as a pointer, so the IOBuf has to live until the
  // request has been sent.
  put->setPortal(&portal);
  client.reset();
  client.sendRequest(put, resp);
  EXPECT_TRUE(resp->isOk());
  client.reset();
  client.sendRequest(makeRequest(server.url("/echo"), HTTP_DELETE), resp);
  EXPECT_TRUE(resp->isOk());
  client.reset();
  client.sendRequest(makeRequest(server.url("/echo"), HTTP_HEAD), resp);
  EXPECT_TRUE(resp->isOk());
  EXPECT_TRUE(resp->getRespBody()->empty());

  auto reqs = server.requests();
  // Guards the indexing below, which follows the order of sending: POST, PUT, DELETE, HEAD.
  ASSERT_EQ(4u, reqs.size());
  EXPECT_EQ("POST", reqs[0].get<std::string>("method"));
  EXPECT_EQ("a=1", reqs[0].get<std::string>("query"));
  EXPECT_EQ("hello", reqs[0].get<std::string>("body"));
  // Built from the three headers: the module "m", the features "a b" with the space turned into a
  // semicolon inside brackets, then a space and the extension "x". A request without them sends
  // the default seen in reqs[1].
  EXPECT_EQ("m(a;b) x", reqs[0].get<std::string>("headers.user-agent"));
  EXPECT_EQ("v", reqs[0].get<std::string>("headers.X-Custom"));
  // Host holds the host alone, without the server's port.
  EXPECT_EQ("127.0.0.1", reqs[0].get<std::string>("headers.Host"));
  for (const auto& [name, value] : reqs[0].get_child("headers")) {
    // The text looked for ends in a dash, so the merged user-agent header does not match it.
    EXPECT_EQ(std::string::npos, name.find("agent-")) << name;
  }
  EXPECT_EQ("portal-bytes", reqs[1].get<std::string>("body"));
  EXPECT_EQ("QRV YelvoFS 4.6.9", reqs[1].get<std::string>("headers.user-agent"));
  EXPECT_EQ("DELETE", reqs[2].get<std::string>("method"));
  EXPECT_EQ("HEAD", reqs[3].get<std::string>("method"));
}

TEST_F(BrpcHttpClientTest, TimeoutUnreachableAndRefusedHeads) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  // The fourth argument is 300 instead of 5000, so it runs out well before /sleep/2000 answers.
  // The three failures here have their own codes: 2002 for the timeout, 2000 for the refused
  // header, 2001 for no connection.
  YcomBrpcHttpClient client(10, 5, 10, 300, 2000, 30000, false);
  auto resp = std::make_shared<YcomHttpResponse>();
  client.sendRequest(makeRequest(server.url("/sleep/2000")), resp);
  EXPECT_EQ(2002, resp->getStatus()->code());
  EXPECT_TRUE(client.renewChannel());

  auto bad = makeRequest(server.url("/echo"));
  // Written out as it is, the CR LF would end this header and start a second one, "Injected: 1".
  bad->setHeader("X-Bad", YdoStrUtil::toPtr("a\r\nInjected: 1"));
  client.reset();
  client.sendRequest(bad, resp);
  EXPECT_EQ(2000, resp->getStatus()->code());

  // The URL is taken while the server still runs; afterwards its port no longer answers.
  const std::string url = server.url("/echo");
  server.stop();
  client.reset();
  client.sendRequest(makeRequest(url), resp);
  EXPECT_EQ(2001, resp->getStatus()->code());
  EXPECT_NE(std::string::npos, resp->getStatus()->toString().find("[ErrorCode]: "));
}

// Records the pool's pauses between channel creation attempts instead of
// sleeping them.
class BrpcHttpPauseTest : public BrpcHttpClientTest {
 protected:
  void SetUp() override {
    // The pool is shared by the whole process and the hook captures this fixture, so TearDown has
    // to remove it before the fixture is destroyed.
    gBrpcHttpChannelPool.setPauseForTest([this](int64_t ms) {
      std::lock_guard<std::mutex> l(mutex_);
      pauses_.push_back(ms);
    });
  }
  void TearDown() override { gBrpcHttpChannelPool.setPauseForTest(nullptr); }
  std::vector<int64_t> pauses() {
    // The copy is made under the lock, so the caller can compare it while the hook may still add
    // to the original.
    std::lock_guard<std::mutex> l(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> pauses_;
};

TEST_F(BrpcHttpPauseTest, NoChannelWithoutCreationAttempts) {
  // An endpoint that cannot be set up (port out of range): no channel.
  YcomBrpcHttpClient none(10, 0, 500, 1000, 1000, 30000, false);
  auto resp = std::make_shared<YcomHttpResponse>();
  // The second argument is the number of creation attempts and the third the first pause. With 0
  // attempts the request fails at once and no pause is recorded.
  none.sendRequest(makeRequest("http://127.0.0.1:99999/x"), resp);
  EXPECT_EQ(2001, resp->getStatus()->code());
  EXPECT_EQ("Failed to connect Http service: http://127.0.0.1:99999/x", resp->getStatus()->toString());
  EXPECT_TRUE(pauses().empty());
}

TEST_F(BrpcHttpPauseTest, ChannelCreationPausesBeforeGivingUp) {
  YcomBrpcHttpClient client(10, 5, 500, 1000, 1000, 30000, false);
  auto resp = std::make_shared<YcomHttpResponse>();
  // The port differs from that of the test above, so the two do not share a key in the
  // process-wide pool.
  client.sendRequest(makeRequest("http://127.0.0.1:99998/x"), resp);
  EXPECT_EQ(2001, resp->getStatus()->code());
  EXPECT_EQ("Failed to connect Http service: http://127.0.0.1:99998/x", resp->getStatus()->toString());
  // Five attempts, doubling pauses between them.
  EXPECT_EQ(pauses(), (std::vector<int64_t>{500, 1000, 2000, 4000}));
}

TEST(BrpcHttpChannelPoolTest, EndpointsOfAKey) {
  // A pool of its own starts empty, whatever the other tests left in the shared one.
  BrpcHttpChannelPool pool;
  BrpcHttpChannelOptions options;
  std::vector<std::string> endpoints;
  auto https = pool.createSelectChannel("https://h1:443,h2:8443", options, &endpoints);
  ASSERT_NE(nullptr, https);
  EXPECT_EQ(2u, https->sub_channel_count());
  EXPECT_EQ((std::vector<std::string>{"https://h1:443", "https://h2:8443"}), endpoints);
  endpoints.clear();
  auto plain = pool.createSelectChannel("127.0.0.1:80", options, &endpoints);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1:80"}), endpoints);
  // Only blanks between the commas: no endpoint is left, so there is no channel.
  EXPECT_EQ(nullptr, pool.createSelectChannel(" , ", options));

  // Within the idle limit the cached channel is reused; renew replaces it.
  auto a = pool.getChannel("127.0.0.1:81", options, false);
  EXPECT_EQ(a, pool.getChannel("127.0.0.1:81", options, false));
  EXPECT_NE(a, pool.getChannel("127.0.0.1:81", options, true));
}

TEST_F(BrpcHttpClientTest, HttpsWithVerification) {
  TestHttpServer server(true);
  ASSERT_GT(server.port(), 0);
  YcomBrpcHttpClient client(10, 5, 10, 5000, 2000, 30000, true);
  auto resp = std::make_shared<YcomHttpResponse>();
  client.sendRequest(makeRequest(server.url("/echo", true)), resp);
  // The certificate is rejected during the TLS handshake, before any HTTP is sent, which is why
  // the server has recorded nothing.
  EXPECT_EQ(2000, resp->getStatus()->code());
  EXPECT_NE(std::string::npos, resp->getStatus()->toString().find("certificate")) << resp->getStatus()->toString();
  EXPECT_TRUE(server.requests().empty());

  // Makes the server's own certificate a trusted one for OpenSSL. The same client then succeeds,
  // so the earlier failure does not stick to it. The variable belongs to the whole process and is
  // unset after the last request that needs it.
  setenv("SSL_CERT_FILE", server.certFile().c_str(), 1);
  client.reset();
  client.sendRequest(makeRequest(server.url("/echo", true)), resp);
  ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  EXPECT_NE(std::string::npos, resp->getRespBody()->to_string().find("\"/echo\""));
  client.reset();
  client.sendRequest(makeRequest(server.url("/status/403?body=denied", true)), resp);
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(6403, resp->getStatus()->code());
  EXPECT_NE(std::string::npos, resp->getStatus()->toString().find("HTTP/1.1 403"));
  EXPECT_NE(std::string::npos, resp->getStatus()->toString().find("denied"));
  auto reqs = server.requests();
  // Two, not three: the rejected handshake left no request. Their equal ports show that both used
  // one TLS connection.
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ(reqs[0].get<std::string>("port"), reqs[1].get<std::string>("port"));
}

TEST_F(BrpcHttpClientTest, SecretsAreRedactedInLogs) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  YcomBrpcHttpClient client(10, 5, 10, 5000, 2000, 30000, false);
  auto resp = std::make_shared<YcomHttpResponse>();
  // Raised so that the detailed request lines are logged at all, before the capture begins.
  FLAGS_v.store(99);
  LogCapture cap;
  auto req = makeRequest(server.url("/status/403?Signature=SIGSECRET"));
  req->setHeader("Authorization", YdoStrUtil::toPtr("LKV ak:AUTHSECRET"));
  req->setHeader("x-lkv-security-token", YdoStrUtil::toPtr("TOKENSECRET"));
  client.sendRequest(req, resp);
  EXPECT_EQ(6403, resp->getStatus()->code());
  // Without this check the test would also pass if nothing had been logged.
  EXPECT_TRUE(cap.contains("Send request to"));
  for (const char* secret : {"SIGSECRET", "AUTHSECRET", "TOKENSECRET"}) {
    EXPECT_FALSE(cap.contains(secret)) << secret;
  }
}
