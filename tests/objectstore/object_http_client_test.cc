/*
 * Drives a YobjHttpClient against a scripted test server and checks what it refuses to send, which
 * replies end its retry loop and which keys each attempt carries. A scripted request copies the
 * keys it holds into headers whenever it is prepared; the server logs them and the tests read them
 * back from that log. Provider credentials come from a process-wide token script, which
 * setTokens() fills and the plug-in registered in SetUp() hands out, so the script has to be in
 * place before a client is initialized. The last test applies the stop rule directly, with no
 * server behind it.
 */
#include "objectstore/object_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "credential/cloud_auth.h"
#include "http/test_http_server.h"
#include "objectstore/details/object_http_client_impl.h"

namespace {

// A request to one path of the scripted server. Every preparation records
// the keys it was given in headers the server logs.
class ScriptedRequest : public YobjAbstractHttpRequest {
 public:
  // The URL comes from the server and the path, so the endpoint does not decide where the request
  // goes. A null or empty one only exercises the client's own check.
  ScriptedRequest(const TestHttpServer& server, const std::string& path, const YdoStringPtr& endpoint)
      : url_(server.url(path)) {
    setEndpoint(endpoint);
  }
  // Runs again for a retry, on the same request object, so the headers show the keys held at that
  // moment and not those of the first attempt. The count goes up first, which makes x-test-prepare
  // 1 on the first attempt and 2 on the second.
  void internalPrepareRequest() override {
    ++prepares;
    auto& r = *getYelvoHttpRequest();
    r.setUrl(S(url_));
    r.setHeader("x-test-key", YdoStrUtil::toPtr(getAccessKeyId()));
    r.setHeader("x-test-token", YdoStrUtil::toPtr(getSecurityToken()));
    r.setHeader("x-test-prepare", YdoStrUtil::toPtr(static_cast<int32_t>(prepares)));
  }
  int prepares = 0;

 private:
  std::string url_;
};

// Tokens a provider plug-in hands out, one per fetch (the last repeats).
struct TokenScript {
  // Guards tokens only; the two counters are atomic because the plug-in raises them before it
  // takes the lock.
  std::mutex mu;
  std::deque<std::array<std::string, 3>> tokens;
  std::atomic<int> fetches{0};
  // Fetches made with force set, which tells a forced refresh from an ordinary fetch.
  std::atomic<int> forced{0};
};

// Allocated once and never deleted, so a plug-in call that comes late, even while the process
// exits, still finds a live script.
TokenScript& tokens() {
  static TokenScript* t = new TokenScript();
  return *t;
}

class ObjectHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    auth_ = YcomNuboraCloudAuth::getInstance();
    auth_->setAttemptPauseUnitMs(1);
    auth_->registerPlugin("objtest", [](const YcomCredentialProviderPtr&, YcomCredentialTokenPtr& out,
                                        const YcomCredentialTokenPtr&, bool force) {
      TokenScript& t = tokens();
      t.fetches++;
      if (force) t.forced++;
      std::lock_guard<std::mutex> l(t.mu);
      // Copied before the pop destroys the front entry. The script must not be empty here, as
      // front() of an empty deque is undefined. With id1 and id2 in the script, the first fetch
      // gives id1 and later ones give id2.
      const auto tok = t.tokens.front();
      if (t.tokens.size() > 1) t.tokens.pop_front();
      // Obtained over a minute ago: a refresh fetches a new token.
      out = std::make_shared<YdoCredentialTokenInfo>(S(tok[0]), S(tok[1]), S(tok[2]), YcomTimeMs() - 61000);
      return std::make_shared<YcomHandleCtx>();
    });
    // A default for tests that script no tokens of their own; it also clears what an earlier test
    // left in the shared script.
    setTokens({{"id1", "sec1", "tok1"}});
  }
  void TearDown() override { auth_->resetForTest(); }

  static int64_t YcomTimeMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Replaces the whole script and restarts the counters, so forced counts only fetches made after
  // this call. The list needs at least one entry, since the plug-in takes the front one without
  // checking.
  void setTokens(std::initializer_list<std::array<std::string, 3>> list) {
    std::lock_guard<std::mutex> l(tokens().mu);
    tokens().tokens.assign(list.begin(), list.end());
    tokens().fetches = 0;
    tokens().forced = 0;
  }
  // The fixed numbers are 10 connections per host, a timeout of 5000 ms and a connection timeout
  // of 2000 ms. An interval of 1 ms keeps retrying tests quick; the test that measures pauses
  // passes 100.
  YobjRequestOptionsPtr options(const std::shared_ptr<YdoCredentialInfo>& cred, int32_t retries = 3,
                                int64_t interval = 1) {
    return std::make_shared<YobjRequestOptions>(S("e1"), cred, 10, retries, interval, 5000, 2000);
  }
  // A fixed id and secret with an empty token. An empty secret gives a client that initializes but
  // refuses to send.
  std::shared_ptr<YdoCredentialInfo> staticKeys(const std::string& secret = "sk") {
    return std::make_shared<YdoCredentialInfo>(S("ak"), S(secret), S(""));
  }
  std::shared_ptr<YdoCredentialInfo> provider() {
    return std::make_shared<YdoCredentialInfo>(S("provider://objtest"), S("JSON"));
  }
  // Sends one request to path; the response status.
  YobjStatusPtr send(YobjHttpClient& client, const std::string& path, const YdoStringPtr& endpoint = S("e1"),
                     HttpLib lib = HTTP_LIB_BRPC) {
    auto req = std::make_shared<ScriptedRequest>(server_, path, endpoint);
    req->getYelvoHttpRequest()->setHttpLib(lib);
    auto resp = std::make_shared<YobjAbstractHttpResponse>();
    // The outcome is read from the response object, which also carries the status of a request
    // refused before any traffic.
    client.sendObjectRequest(req, resp);
    lastPrepares_ = req->prepares;
    return resp->getStatus();
  }

  // A new server for each test, so its log starts empty. Within a test the log grows across
  // clients, which makes the request counts below cumulative.
  TestHttpServer server_;
  std::shared_ptr<YcomNuboraCloudAuth> auth_;
  int lastPrepares_ = 0;
};

// The refusals share code 23005 and differ in their message: no endpoint (null and empty alike), a
// static key without a secret, and a provider token that is empty. init() succeeds each time, so
// it is the send that refuses. The closing check on the log covers all four sends.
TEST_F(ObjectHttpClientTest, RefusesRequestsItCannotSendWithoutTraffic) {
  YobjHttpClient client(options(staticKeys()));
  ASSERT_TRUE(client.init()->isOk());
  YobjStatusPtr s = send(client, "/x", nullptr);
  EXPECT_EQ(23005, s->getErrCode());
  EXPECT_EQ("Failed to get object endpoint, please check your configuration.", *s->getRawErrMsg());
  EXPECT_EQ("", *s->getEndPoint());
  EXPECT_EQ(23005, send(client, "/x", S(""))->getErrCode());

  YobjHttpClient noSecret(options(staticKeys("")));
  ASSERT_TRUE(noSecret.init()->isOk());
  s = send(noSecret, "/x");
  EXPECT_EQ(23005, s->getErrCode());
  EXPECT_EQ("Failed to get NIMBO access key from configuration.", *s->getRawErrMsg());
  EXPECT_EQ("", *s->getRequestId());

  setTokens({{"id1", "sec1", ""}});
  YobjHttpClient noToken(options(provider()));
  ASSERT_TRUE(noToken.init()->isOk());
  s = send(noToken, "/x");
  EXPECT_EQ(23005, s->getErrCode());
  EXPECT_EQ("Failed to get NIMBO access key from credential provider endpoint: provider://objtest",
            *s->getRawErrMsg());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ObjectHttpClientTest, SecretsProviderMaySendWithoutToken) {
  // Has to outlive the client's use of the credential, which points to a file in this directory.
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("keys.json"), R"({"AccessKeyId":"fid","AccessKeySecret":"fsec"})");
  auto cred = std::make_shared<YdoCredentialInfo>(S("secrets://" + dir.sub("keys.json")), S("JSON"));
  server_.setRoutes(R"({"/ok": {"status": 200, "body": "fine"}})");
  YobjHttpClient client(options(cred));
  ASSERT_TRUE(client.init()->isOk());
  YobjStatusPtr s = send(client, "/ok");
  EXPECT_TRUE(s->isOk()) << *s->getErrMsg();
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ("fid", server_.requests()[0].get<std::string>("headers.x-test-key"));
}

// A signature error is final for a static key, as there is no other key to fetch: one request.
// UserDisable is retried three times with the static key, which brings the log to 4, but is final
// with a provider, which adds just one more for 5.
TEST_F(ObjectHttpClientTest, FinalErrorsDependOnTheKindOfCredential) {
  server_.setRoutes(R"({
    "/sig": {"status": 403, "body": "<Code>SignatureDoesNotMatch</Code>",
             "headers": {"x-nimbo-request-id": "req-9"}},
    "/disabled": {"status": 500, "body": "UserDisable"}})");
  YobjHttpClient fixed(options(staticKeys(), 3));
  ASSERT_TRUE(fixed.init()->isOk());
  YobjStatusPtr s = send(fixed, "/sig");
  // An HTTP status is reported with 6000 added: 403 becomes 6403 and 500 becomes 6500.
  EXPECT_EQ(6403, s->getErrCode());
  EXPECT_NE(std::string::npos, s->getErrMsg()->find(" [RequestId]: req-9")) << *s->getErrMsg();
  EXPECT_EQ("req-9", *s->getRequestId());
  EXPECT_EQ("e1", *s->getEndPoint());
  EXPECT_EQ(1u, server_.requests().size());

  s = send(fixed, "/disabled");  // retried with a static key
  EXPECT_EQ(6500, s->getErrCode());
  EXPECT_EQ(4u, server_.requests().size());

  YobjHttpClient role(options(provider(), 3));
  ASSERT_TRUE(role.init()->isOk());
  send(role, "/disabled");  // final with a provider
  EXPECT_EQ(5u, server_.requests().size());
}

// A store may word the reason phrase as it likes: a 404 is final on both
// back ends whatever it says.
TEST_F(ObjectHttpClientTest, NotFoundIsFinalWhateverThePhrase) {
  // The reply is spelled out in full to get a phrase in capitals. Content-Length: 0 marks the end
  // of the body, so the client need not wait for the connection to close.
  server_.setRoutes(R"({"/gone": {"raw": "HTTP/1.1 404 NOT FOUND\r\nContent-Length: 0\r\n\r\n"}})");
  YobjHttpClient client(options(staticKeys(), 3));
  ASSERT_TRUE(client.init()->isOk());
  for (HttpLib lib : {HTTP_LIB_BRPC, HTTP_LIB_CURL}) {
    // The log still holds the first back end's request, so each round compares with its own
    // starting count.
    const size_t before = server_.requests().size();
    EXPECT_EQ(6404, send(client, "/gone", S("e1"), lib)->getErrCode()) << lib;
    EXPECT_EQ(before + 1, server_.requests().size()) << lib;
  }
}

// The first attempt goes out with id1 and gets a 403. With a provider that is not final: the
// client forces a refresh, receives id2 and prepares the request again, so the second attempt
// carries the new key and token.
TEST_F(ObjectHttpClientTest, ProviderSignatureErrorForcesRefreshAndResigns) {
  server_.setRoutes(R"({"/flaky": [{"status": 403, "body": "SignatureDoesNotMatch"},
                                    {"status": 200, "body": "ok"}]})");
  setTokens({{"id1", "sec1", "tok1"}, {"id2", "sec2", "tok2"}});
  YobjHttpClient client(options(provider(), 3));
  ASSERT_TRUE(client.init()->isOk());
  YobjStatusPtr s = send(client, "/flaky");
  EXPECT_TRUE(s->isOk()) << *s->getErrMsg();
  auto reqs = server_.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("id1", reqs[0].get<std::string>("headers.x-test-key"));
  EXPECT_EQ("id2", reqs[1].get<std::string>("headers.x-test-key"));
  EXPECT_EQ("tok2", reqs[1].get<std::string>("headers.x-test-token"));
  EXPECT_EQ(2, lastPrepares_);
  // A lower bound is enough: the script repeats its last entry, so a further forced fetch would
  // still deliver id2.
  EXPECT_GE(tokens().forced.load(), 1);
  // Later requests of the client use the new keys.
  EXPECT_EQ("id2", *client.impl()->currentAccessKeyId());
}

// There is nothing to refresh for a static key, so the retry carries the same id; the prepare
// count of 2 proves that the request was still prepared anew and not resent as it was.
TEST_F(ObjectHttpClientTest, StaticKeysAreOnlySignedAgain) {
  server_.setRoutes(R"({"/flaky": [{"status": 500, "body": "busy"}, {"status": 200, "body": "ok"}]})");
  YobjHttpClient client(options(staticKeys(), 3));
  ASSERT_TRUE(client.init()->isOk());
  EXPECT_TRUE(send(client, "/flaky")->isOk());
  auto reqs = server_.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("ak", reqs[1].get<std::string>("headers.x-test-key"));
  EXPECT_EQ("2", reqs[1].get<std::string>("headers.x-test-prepare"));
}

// The retry count is the total number of attempts, not the number after the first: 3 gives three
// requests and three preparations.
TEST_F(ObjectHttpClientTest, RetriesWithDoublingPauses) {
  server_.setRoutes(R"({"/busy": {"status": 500, "body": "busy"}})");
  YobjHttpClient client(options(staticKeys(), 3, 100));
  ASSERT_TRUE(client.init()->isOk());
  YobjStatusPtr s = send(client, "/busy");
  EXPECT_EQ(6500, s->getErrCode());
  auto reqs = server_.requests();
  ASSERT_EQ(3u, reqs.size());
  // Pauses of 100 and 200 ms between the attempts (none after the last one:
  // the HTTP layer's loop tests record its pauses).
  auto at = [&reqs](size_t i) { return std::stod(reqs[i].get<std::string>("time")); };
  // The log holds times in seconds, hence 0.1 and 0.2. Only lower bounds are checked, so a slow
  // machine cannot fail the test.
  EXPECT_GE(at(1) - at(0), 0.1);
  EXPECT_GE(at(2) - at(1), 0.2);
  EXPECT_EQ(3, lastPrepares_);
}

// A count of 0 does not suppress the first attempt; it behaves like a single try, and the 503 is
// returned as 6503.
TEST_F(ObjectHttpClientTest, RetryCountZeroMakesOneAttempt) {
  server_.setRoutes(R"({"/busy": {"status": 503, "body": ""}})");
  YobjHttpClient client(options(staticKeys(), 0));
  ASSERT_TRUE(client.init()->isOk());
  // Through libcurl: the RPC layer's channel pool makes no channel with a
  // retry count of 0.
  EXPECT_EQ(6503, send(client, "/busy", S("e1"), HTTP_LIB_CURL)->getErrCode());
  EXPECT_EQ(1u, server_.requests().size());
  EXPECT_EQ(1, lastPrepares_);
}

// Calls ignoreError() on two Impl objects that are never initialized. Despite its name, a result
// of true means that the error is final and the loop stops.
TEST(ObjectHttpClientStopListTest, WordsEndingTheLoop) {
  auto staticOpts = std::make_shared<YobjRequestOptions>(
      S("e"), std::make_shared<YdoCredentialInfo>(S("a"), S("b"), S("")));
  auto providerOpts =
      std::make_shared<YobjRequestOptions>(S("e"), std::make_shared<YdoCredentialInfo>(S("provider://x"), S("")));
  YobjHttpClient::Impl fixed(staticOpts);
  YobjHttpClient::Impl role(providerOpts);
  // The two verdicts differ only where the credential is at fault: a provider can fetch new keys,
  // so most 403 replies stay open for it, while UserDisable ends the loop for it alone.
  struct Case {
    int32_t code;
    const char* text;
    bool fixedStops;
    bool roleStops;
  } cases[] = {
      // The status decides, whatever the phrase (or none).
      {6404, "", true, true},
      {6404, "[E1003]HTTP/1.1 404 NOT FOUND", true, true},
      {6400, "", true, true},
      {6416, "", true, true},
      {6403, "", true, false},
      // No phrase makes a status final.
      {6500, "404 Not Found", false, false},
      {6500, "Bad Request", false, false},
      {6503, "403 Forbidden", false, false},
      {2000, "HTTP/1.1 404 Not Found", false, false},
      // S3 error codes of the body.
      {6403, "<Code>InvalidObjectState</Code>", true, true},
      {6403, "<Code>SignatureDoesNotMatch</Code>", true, false},
      {6403, "<Code>InvalidAccessKeyId</Code>", true, false},
      {6409, "<Code>ObjectDoesNotMatchPrefixLink</Code>", true, true},
      {6503, "<Code>NoSuchKey</Code>", true, true},
      {50416, "InvalidRange", true, true},
      {6500, "UserDisable", false, true},
      {6403, "SecurityTokenExpired", true, false},
      {6500, "SecurityTokenExpired", false, false},
      {6500, "nosuchkey", false, false},
  };
  // Status and text count separately. SecurityTokenExpired stops the static key with 6403 but not
  // with 6500, so there the status decides; NoSuchKey stops both even with 6503, so there the text
  // does. The match is case-sensitive, as nosuchkey stops neither.
  for (const Case& c : cases) {
    auto status = std::make_shared<YdoStatus>(c.code, S(c.text));
    EXPECT_EQ(c.fixedStops, fixed.ignoreError(status)) << c.code << " " << c.text;
    EXPECT_EQ(c.roleStops, role.ignoreError(status)) << c.code << " " << c.text;
  }
  // A null message must be tolerated; the code is then all there is to judge by, and 6500 is not
  // final.
  auto absent = std::make_shared<YdoStatus>(6500, YdoStringPtr());
  EXPECT_FALSE(fixed.ignoreError(absent));
  EXPECT_FALSE(role.ignoreError(absent));
}

}  // namespace
