/*
 * Drives YcomHttpClient against a local test server and checks which back end carries a request,
 * how failures are retried, and how idle back-end clients are kept for reuse. Requests go in
 * through sendRequest; outcomes are read from the response object and from the server's own
 * request log, so attempts are counted where they arrive. CountingClient overrides the hooks of
 * the retry loop to record them. The last test needs no server, since it takes clients from the
 * pool and returns them directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "http/http_client.h"
#include "http/test_http_request.h"
#include "http/test_http_server.h"

namespace {

// Times are in milliseconds. The explicit time-outs are shorter than the 30000 default, so a
// silent server fails a test sooner.
YcomHttpRequestOptionsPtr options(int32_t retryCount, int64_t retryInterval) {
  auto o = std::make_shared<YcomHttpRequestOptions>();
  o->setRetryCount(retryCount).setRetryInterval(retryInterval).setTimeout(5000).setConnectionTimeout(2000);
  return o;
}

// Counts the hooks; optionally treats every failure as final.
class CountingClient : public YcomHttpClient {
 public:
  CountingClient(const YcomHttpRequestOptionsPtr& o, bool ignoreAll) : YcomHttpClient(o), ignoreAll_(ignoreAll) {}
  // Returning true ends the loop at the first failure, as the {3, true, 1, 0} case below shows.
  bool ignoreError(const YdoStatusPtr&) override { return ignoreAll_; }
  void refreshRequest(YcomHttpRequestPtr& request, const YdoStatusPtr& status) override {
    // Count first, then run the base hook, so the retry that follows behaves as it does in the
    // plain client.
    ++requestRefreshes;
    YcomHttpClient::refreshRequest(request, status);
  }
  void refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr& status) override {
    ++clientRefreshes;
    YcomHttpClient::refreshClient(client, status);
  }
  // Without the sleep the tests stay quick, and the exact pause lengths can be compared.
  void pauseBeforeRetry(int64_t ms) override { pauses.push_back(ms); }
  int requestRefreshes = 0;
  int clientRefreshes = 0;
  std::vector<int64_t> pauses;  // recorded, not slept

 private:
  bool ignoreAll_;
};

}  // namespace

TEST(HttpClientTest, HttpsFlagAndLocalFileBodiesGoThroughLibcurl) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  YcomHttpClient client(options(1, 10));
  auto req = makeRequest(server.url("/echo"));
  req->setEnableHttps(true);  // the URL itself is plain HTTP: libcurl follows the URL
  auto resp = std::make_shared<YcomHttpResponse>();
  client.sendRequest(req, resp);
  EXPECT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  EXPECT_EQ(HTTP_LIB_CURL, req->getHttpLib());
  // The curl client is back in its idle list once sendRequest returns, and the other list was not
  // touched.
  EXPECT_EQ(1u, client.idleCurlClients());
  EXPECT_EQ(0u, client.idleBrpcClients());

  const std::string path = server.dir() + "/body";
  // The temporary stream closes at the end of this statement, so the nine bytes are in the file
  // before the request reads it.
  std::ofstream(path) << "file-body";
  auto put = makeRequest(server.url("/echo"), HTTP_PUT);
  put->setBodyWithLocalFile(path, 9);
  client.sendRequest(put, resp);
  EXPECT_TRUE(resp->isOk());
  EXPECT_EQ(HTTP_LIB_CURL, put->getHttpLib());
  EXPECT_EQ("file-body", server.requests().back().get<std::string>("body"));

  auto plain = makeRequest(server.url("/echo"));
  client.sendRequest(plain, resp);
  EXPECT_TRUE(resp->isOk());
  EXPECT_EQ(HTTP_LIB_BRPC, plain->getHttpLib());
  EXPECT_EQ(1u, client.idleBrpcClients());
}

// A client is shared by requests with the same keys and limits, plain or
// not: one first made for HTTPS still sends a plain request as plain HTTP.
TEST(HttpClientTest, PlainRequestsStayPlainOnAClientMadeForHttps) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  auto o = options(1, 10);
  o->setEnableHttps(true);
  YcomHttpClient client(o);
  auto plain = makeRequest(server.url("/echo"));
  auto resp = std::make_shared<YcomHttpResponse>();
  client.sendRequest(plain, resp);
  EXPECT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  EXPECT_EQ(HTTP_LIB_BRPC, plain->getHttpLib());
}

TEST(HttpClientTest, RetryLoopAttemptsPausesAndHooks) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  struct Case {
    int32_t retryCount;
    bool ignore;
    size_t attempts;
    int refreshes;
    // Three attempts have two gaps between them: with an interval of 100 the pauses are 100 and
    // then 200.
    std::vector<int64_t> pauses;
  } cases[] = {
      // Nothing after the last attempt: no pause, no refresh.
      {1, false, 1, 0, {}},
      {3, false, 3, 2, {100, 200}},
      {3, true, 1, 0, {}},
      // Last: with retryCount 0 the back end creates no channel and relies
      // on the one cached by the cases above.
      {0, false, 1, 0, {}},
  };
  // The server's log grows over all cases, so each case subtracts the count left by the one
  // before.
  size_t seen = 0;
  for (const Case& c : cases) {
    // A new client for each case starts the hook counters at zero.
    CountingClient client(options(c.retryCount, 100), c.ignore);
    auto resp = std::make_shared<YcomHttpResponse>();
    client.sendRequest(makeRequest(server.url("/status/500")), resp);
    // 6500 is 6000 plus the HTTP status 500.
    EXPECT_EQ(6500, resp->getStatus()->code());
    const size_t now = server.requests().size();
    EXPECT_EQ(c.attempts, now - seen) << c.retryCount;
    seen = now;
    EXPECT_EQ(c.refreshes, client.requestRefreshes) << c.retryCount;
    // Both hooks run once per retry, hence the same expected number.
    EXPECT_EQ(c.refreshes, client.clientRefreshes) << c.retryCount;
    EXPECT_EQ(c.pauses, client.pauses) << c.retryCount;
  }
}

TEST(HttpClientTest, FailureThenSuccessTakesTwoAttempts) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  // The list is served one reply per request: 503 first, then 200.
  server.setRoutes(R"({"/flaky": [{"status": 503, "body": ""}, {"status": 200, "body": "ok"}]})");
  CountingClient client(options(5, 50), false);
  auto resp = std::make_shared<YcomHttpResponse>();
  client.sendRequest(makeRequest(server.url("/flaky")), resp);
  EXPECT_TRUE(resp->isOk()) << resp->getStatus()->toString();
  EXPECT_EQ("ok", resp->getRespBody()->to_string());
  // Success ends the loop: two of the five allowed attempts are used, with one pause of 50 between
  // them.
  EXPECT_EQ(2u, server.requests().size());
  EXPECT_EQ(1, client.clientRefreshes);
  EXPECT_EQ((std::vector<int64_t>{50}), client.pauses);
}

TEST(HttpClientTest, AtMostTenIdleClientsAndLastReturnedFirst) {
  YcomHttpClient client(options(1, 10));
  std::vector<std::shared_ptr<YcomBrpcHttpClient>> inUse(11);
  // Taking all eleven before returning one keeps the pool empty meanwhile, so they are eleven
  // different objects.
  for (auto& c : inUse) client.getBrpcClient(c);
  for (auto& c : inUse) client.releaseBrpcClient(c);
  EXPECT_EQ(10u, client.idleBrpcClients());
  std::shared_ptr<YcomBrpcHttpClient> next;
  client.getBrpcClient(next);
  // Returns go in order 0 to 10. The first ten fill the list, so index 9 is the newest one kept
  // and comes out first; index 10 found the list full.
  EXPECT_EQ(inUse[9], next);
  // A weak pointer does not keep the client alive, so once inUse is cleared it shows whether the
  // pool still holds the eleventh.
  std::weak_ptr<YcomBrpcHttpClient> eleventh = inUse[10];
  inUse.clear();
  EXPECT_TRUE(eleventh.expired());
}
