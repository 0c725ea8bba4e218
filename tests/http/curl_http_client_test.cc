/*
 * Drives the libcurl-based HTTP client against a local server and checks the status given to the
 * caller together with the requests the server recorded. Handles come from a process-wide pool,
 * gCurlHttpPool, whose creation count shows whether a failure or a crowd of senders made it grow.
 * Unlike the brpc client's tests, these send one request after another without a reset, often into
 * the same response object. The last two tests leave the fixture: one runs the waiting store on
 * plain integers, the other sets SSL_CERT_FILE for the whole process and unsets it after use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/logging.h"
#include "http/details/curl_http_client.h"
#include "http/test_http_request.h"
#include "http/test_http_server.h"
#include "rpc/flags.h"

namespace {

// Gives each test its own server, so the recorded requests start empty and can be counted exactly,
// and restores the flags a test changes.
class CurlHttpClientTest : public FlagSavingTest {
 protected:
  void SetUp() override { ASSERT_GT(server_.port(), 0); }
  TestHttpServer server_;
  YcomCurlHttpClient client_{16, 5000, 2000, 30000};
};

}  // namespace

TEST_F(CurlHttpClientTest, ErrorAnswersAndTransportFailures) {
  // The 404 and 503 rows expect 6000 plus the status, so 404 gives 6404; 302 and 502 expect the
  // general 2000 and no text before ERROR_CODE. The body parameter is percent-encoded: %3CError%3E
  // arrives as <Error>.
  struct Case {
    std::string path;
    int32_t code;
    std::string text;
  } cases[] = {
      {"/status/404?body=%3CError%3ENoSuchKey%3C/Error%3E", 6404, "<Error>NoSuchKey</Error> ERROR_CODE : 404"},
      {"/status/404", 6404, "404 Not Found ERROR_CODE : 404"},
      {"/status/503", 6503, "503 Service Unavailable ERROR_CODE : 503"},
      {"/status/302", 2000, " ERROR_CODE : 302"},
      {"/status/502", 2000, " ERROR_CODE : 502"},
  };
  for (const Case& c : cases) {
    auto resp = std::make_shared<YcomHttpResponse>();
    client_.sendRequest(makeRequest(server_.url(c.path)), resp);
    EXPECT_EQ(c.code, resp->getStatus()->code()) << c.path;
    EXPECT_EQ(c.text, resp->getStatus()->toString()) << c.path;
  }
  // 302 is not followed: the server saw no request to the Location.
  for (const auto& r : server_.requests()) EXPECT_NE("/echo", r.get<std::string>("path"));

  // Nothing listens on the port any more.
  const std::string url = server_.url("/x");
  // Read before the failure, so that the comparison at the end covers just the handle that met it.
  const int created = gCurlHttpPool.created();
  server_.stop();
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(makeRequest(url), resp);
  EXPECT_EQ(2000, resp->getStatus()->code());
  const std::string text = resp->getStatus()->toString();
  // Found at position 0 means the text begins with libcurl's own message. The ERROR_CODE is 0
  // because no HTTP status was ever received.
  EXPECT_EQ(0u, text.find(std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + "."));
  EXPECT_NE(std::string::npos, text.find(" ERROR_CODE : 0"));
  EXPECT_EQ(created, gCurlHttpPool.created());  // replaced, not added
}

TEST_F(CurlHttpClientTest, MethodsBodiesAndHeaders) {
  auto put = makeRequest(server_.url("/echo"), HTTP_PUT);
  put->setBody(YdoStrUtil::toPtr("0123456789"));
  // The caller states the length itself; it has to agree with the ten characters of the body.
  put->setHeader("Content-Length", YdoStrUtil::toPtr("10"));
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(put, resp);
  ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  // Host was set from the URL on the request itself.
  EXPECT_EQ("127.0.0.1", *put->getHeader("Host"));

  client_.sendRequest(makeRequest(server_.url("/echo"), HTTP_DELETE), resp);
  EXPECT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  client_.sendRequest(makeRequest(server_.url("/echo"), HTTP_HEAD), resp);
  EXPECT_TRUE(resp->isOk());
  EXPECT_TRUE(resp->getRespBody()->empty());
  client_.sendRequest(makeRequest(server_.url("/dup-header")), resp);
  EXPECT_TRUE(resp->isOk());
  // Of a header sent twice the last value is kept.
  EXPECT_EQ("b", *resp->getHeader("X-Dup"));
  EXPECT_EQ("3", *resp->getHeader("Content-Length"));
  EXPECT_EQ("dup", resp->getRespBody()->to_string());

  auto reqs = server_.requests();
  ASSERT_EQ(4u, reqs.size());
  EXPECT_EQ("PUT", reqs[0].get<std::string>("method"));
  EXPECT_EQ("0123456789", reqs[0].get<std::string>("body"));
  EXPECT_EQ("QRV YelvoFS 4.6.9", reqs[0].get<std::string>("headers.User-Agent"));
  // libcurl can add "Expect: 100-continue" to an upload by itself and then hold the body back for
  // the server's go-ahead.
  EXPECT_FALSE(reqs[0].get_child("headers").count("Expect"));
  EXPECT_EQ("DELETE", reqs[1].get<std::string>("method"));
  EXPECT_EQ("HEAD", reqs[2].get<std::string>("method"));
  // All four went over one reused connection.
  EXPECT_EQ(reqs[0].get<std::string>("port"), reqs[3].get<std::string>("port"));
}

// Exactly the request's headers and a known length go out: an empty body
// is "Content-Length: 0", never chunked; a POST gets no Content-Type of
// libcurl's own; an empty header is sent empty.
TEST_F(CurlHttpClientTest, EmptyBodiesHaveALengthAndNoHeaderIsAdded) {
  auto resp = std::make_shared<YcomHttpResponse>();
  for (HTTP_METHOD method : {HTTP_PUT, HTTP_POST}) {
    auto req = makeRequest(server_.url("/echo"), method);
    // libcurl takes a name and colon with no value as an order to drop the header, so an empty
    // header has to be handed over in a different form to be sent at all.
    req->setHeader("x-amz-empty", YdoStrUtil::toPtr(""));
    client_.sendRequest(req, resp);
    ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  }
  auto typed = makeRequest(server_.url("/echo"), HTTP_POST);
  typed->setBody(YdoStrUtil::toPtr("<x/>"));
  // The counterpart of the loop above: a Content-Type set by the caller must still go out.
  typed->setHeader("Content-Type", YdoStrUtil::toPtr("application/xml"));
  client_.sendRequest(typed, resp);
  ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  const auto reqs = server_.requests();
  ASSERT_EQ(3u, reqs.size());
  for (size_t i = 0; i < 2; ++i) {
    const auto& h = reqs[i].get_child("headers");
    EXPECT_EQ("0", h.get<std::string>("Content-Length", "<none>")) << i;
    EXPECT_FALSE(h.count("Transfer-Encoding")) << i;
    EXPECT_FALSE(h.count("Content-Type")) << i;
    EXPECT_EQ("", h.get<std::string>("x-amz-empty", "<none>")) << i;
  }
  EXPECT_EQ("application/xml", reqs[2].get<std::string>("headers.Content-Type"));
  EXPECT_EQ("<x/>", reqs[2].get<std::string>("body"));
}

// A reply over the RPC layer's body limit ends the exchange with an error.
TEST_F(CurlHttpClientTest, ReplyOverTheBodyLimitFails) {
  FLAGS_max_body_size = 16;  // restored by the fixture
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(makeRequest(server_.url("/echo")), resp);
  EXPECT_EQ(2000, resp->getStatus()->code());
  // Position 0 again: the text starts with the limit that was exceeded.
  EXPECT_EQ(0u, resp->getStatus()->toString().find("Response larger than max_body_size 16"))
      << resp->getStatus()->toString();
  // The same client succeeds after the change, so the limit is read for each exchange and the
  // failed one leaves nothing behind.
  FLAGS_max_body_size = 1 << 20;
  client_.sendRequest(makeRequest(server_.url("/echo")), resp);
  EXPECT_TRUE(resp->isOk()) << resp->getStatus()->toString();
}

TEST_F(CurlHttpClientTest, ErrorAfterEarlierBodyDoesNotReuseIt) {
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(makeRequest(server_.url("/echo")), resp);
  ASSERT_TRUE(resp->isOk());
  // Without a body from the first reply, the final check for an empty one would prove nothing.
  ASSERT_FALSE(resp->getRespBody()->empty());
  client_.sendRequest(makeRequest(server_.url("/status/404")), resp);
  EXPECT_EQ("404 Not Found ERROR_CODE : 404", resp->getStatus()->toString());
  EXPECT_TRUE(resp->getRespBody()->empty());
}

TEST_F(CurlHttpClientTest, LocalFileBodyStreamsAndMissingFileFails) {
  const std::string path = server_.dir() + "/upload.bin";
  std::string content(300000, 'x');
  // Every seventh byte gets a letter that depends on its position: index 7 gives h, 14 gives o,
  // and the pattern repeats only after 182 bytes. A chunk sent twice or out of place is therefore
  // likely to show.
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
  // The temporary stream is destroyed at the end of this statement, so the file is written out and
  // closed before it is uploaded.
  std::ofstream(path, std::ios::binary) << content;
  auto put = makeRequest(server_.url("/echo"), HTTP_PUT);
  put->setBodyWithLocalFile(path, static_cast<int64_t>(content.size()));
  put->setHeader("Content-Length", YdoStrUtil::toPtr(std::to_string(content.size())));
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(put, resp);
  ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  const std::string got = server_.requests().back().get<std::string>("body");
  EXPECT_EQ(content.size(), got.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 300000 bytes.
  EXPECT_TRUE(content == got);

  // The request object is kept and sent again: the file is looked up at each send, so its removal
  // shows only now.
  std::remove(path.c_str());
  LogCapture cap;
  client_.sendRequest(put, resp);
  EXPECT_EQ(2000, resp->getStatus()->code());
  EXPECT_TRUE(cap.contains("sendBody cannot find file on local disk"));
}

TEST_F(CurlHttpClientTest, ControlCharactersAreRefusedAndSecretsRedacted) {
  auto bad = makeRequest(server_.url("/echo"));
  bad->setHeader("X-Meta", YdoStrUtil::toPtr("v\r\nX-Injected: 1"));
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(bad, resp);
  EXPECT_EQ(2000, resp->getStatus()->code());
  // The same line break in the URL would reach the request line. The empty request list below
  // shows that both requests were stopped before anything was sent.
  auto badUrl = makeRequest(server_.url("/echo\r\nX-Injected: 1"));
  client_.sendRequest(badUrl, resp);
  EXPECT_EQ(2000, resp->getStatus()->code());
  EXPECT_TRUE(server_.requests().empty());

  // The detailed level is needed for headers to be logged; the capture starts after the refused
  // requests.
  FLAGS_v.store(99);
  LogCapture cap;
  auto signed_req = makeRequest(server_.url("/echo?Signature=SIGSECRET&x=1"));
  signed_req->setHeader("Authorization", YdoStrUtil::toPtr("OSS ak:AUTHSECRET"));
  signed_req->setHeader("x-hvq-security-token", YdoStrUtil::toPtr("TOKENSECRET"));
  client_.sendRequest(signed_req, resp);
  EXPECT_TRUE(resp->isOk());
  // The header's name is logged with its value masked. This also proves that there was output to
  // search for the secrets.
  EXPECT_TRUE(cap.contains("Request header Authorization, value ******"));
  for (const char* secret : {"SIGSECRET", "AUTHSECRET", "TOKENSECRET"}) {
    EXPECT_FALSE(cap.contains(secret)) << secret;
  }
}

TEST_F(CurlHttpClientTest, PoolGrowsGeometricallyAndSendersWaitAtTheLimit) {
  auto resp = std::make_shared<YcomHttpResponse>();
  client_.sendRequest(makeRequest(server_.url("/echo")), resp);
  // The limit is 16, but one request makes the pool create two handles, not all of them.
  EXPECT_EQ(2, gCurlHttpPool.created());

  YcomCurlHttpClient limited(2, 5000, 2000, 30000);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 5; ++i) {
    // Each thread has a client of its own, so the limit of 2 can only be kept by the pool they
    // share. Five requests on two handles run about as 2 + 2 + 1, some 300 ms in all, far below
    // the 5000 given for a request.
    threads.emplace_back([&] {
      YcomCurlHttpClient c(2, 5000, 2000, 30000);
      auto r = std::make_shared<YcomHttpResponse>();
      c.sendRequest(makeRequest(server_.url("/sleep/100")), r);
      if (r->isOk()) ok++;
    });
  }
  // The threads use ok and server_ by reference, so they must end before the count is read and the
  // test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(5, ok.load());
  EXPECT_EQ(2, gCurlHttpPool.created());
}

TEST(CurlHandleStoreTest, WaitsEndAtTheirDeadline) {
  using namespace std::chrono_literals;
  ResourceManager<int> store;
  EXPECT_EQ(store.Acquire(20ms), 0);  // none free: default value after the wait
  // Release is also how a value first enters the store: 7 was never acquired from it before.
  store.Release(7);
  EXPECT_EQ(store.Acquire(20ms), 7);
  // 7 is never given back: shutdown returns what is back after its wait.
  store.Release(8);
  // Two values are asked for but 7 is still held, so after 20 ms the call gives up and returns the
  // 8 alone.
  EXPECT_EQ(store.ShutdownAndWait(2, 20ms), std::vector<int>{8});
  // The long wait is the check itself: if shutdown did not end it, the test would hang for an
  // hour.
  EXPECT_EQ(store.Acquire(1h), 0);  // shut down: no wait
}

TEST(CurlHttpsTest, SelfSignedCertificateRefusedUnlessTrusted) {
  TestHttpServer server(true);
  ASSERT_GT(server.port(), 0);
  YcomCurlHttpClient client(4, 5000, 2000, 30000);
  auto resp = std::make_shared<YcomHttpResponse>();
  client.sendRequest(makeRequest(server.url("/echo", true)), resp);
  // The handshake fails before any request is sent, so the server has recorded none.
  EXPECT_EQ(2000, resp->getStatus()->code());
  EXPECT_TRUE(server.requests().empty());

  // From here the server's certificate counts as trusted. The same client is used without a reset,
  // so the variable is honoured even after a failed attempt.
  setenv("SSL_CERT_FILE", server.certFile().c_str(), 1);
  client.sendRequest(makeRequest(server.url("/echo", true)), resp);
  unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  EXPECT_EQ(1u, server.requests().size());
}
