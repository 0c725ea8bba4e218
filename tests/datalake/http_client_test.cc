/*
 * Exercises the HTTP client against a fake service and checks what was sent, how often, and which
 * status came back. Each test scripts the fake's replies, builds a store and a client from
 * options, sends one kind of request and then reads the recorded requests. Credentials come either
 * from fixed keys or from a scripted provider registered with the process-wide credential
 * singleton. That singleton, the token script and the clock outlive a single test, so the fixture
 * sets up and clears the provider state around each one.
 */
#include "datalake/http_client.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "common/log_capture.h"
#include "common/logging.h"
#include "credential/cloud_auth.h"
#include "datalake/details/http_client_impl.h"
#include "datalake/ns_messages.h"
#include "lkv_test_env.h"

namespace {

using lkvtest::ok;
using lkvtest::reply;

// Tokens the "lkvtest" provider hands out, one per fetch (the last repeats).
struct TokenScript {
  // Guards the deque only; the counters and the failing switch are atomics and are read without
  // it.
  std::mutex mu;
  std::deque<std::array<std::string, 3>> tokens;
  std::atomic<int> fetches{0};
  std::atomic<int> forced{0};
  std::atomic<bool> failing{false};
};

// The object is never deleted, so a provider call made during static destruction still finds it
// alive.
TokenScript& tokens() {
  static TokenScript* t = new TokenScript();
  return *t;
}

// fetch_add returns the old value, so the first reading is 1420070400 and the second 1420070401.
std::atomic<int64_t> tick{1420070400};
// Every reading a second later, so each signing has its own date.
int64_t tickingClock() { return tick.fetch_add(1); }

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class LkvHttpClientTest : public lkvtest::LkvTest {
 protected:
  void SetUp() override {
    LkvTest::SetUp();
    auth_ = YcomNuboraCloudAuth::getInstance();
    // Shrinks the unit of the pause between credential attempts to one millisecond, so that tests
    // with a failing provider finish quickly.
    auth_->setAttemptPauseUnitMs(1);
    auth_->registerPlugin("lkvtest", [](const YcomCredentialProviderPtr&, YcomCredentialTokenPtr& out,
                                        const YcomCredentialTokenPtr&, bool force) {
      TokenScript& t = tokens();
      // Checked before the counters and the deque, so a failed call counts as no fetch and uses up
      // no token.
      if (t.failing) return std::make_shared<YcomHandleCtx>(1001, S("provider down"));
      t.fetches++;
      if (force) t.forced++;
      std::lock_guard<std::mutex> l(t.mu);
      // front() needs at least one entry, so a script must never be empty. With tok1 and tok2 the
      // first fetch gets tok1 and each later one tok2.
      const auto tok = t.tokens.front();
      if (t.tokens.size() > 1) t.tokens.pop_front();
      // Obtained over a minute ago: a refresh fetches a new one.
      out = std::make_shared<YdoCredentialTokenInfo>(S(tok[0]), S(tok[1]), S(tok[2]), nowMs() - 61000);
      return std::make_shared<YcomHandleCtx>();
    });
    // Gives each test a valid one-token script and zeroed counters; a test needing other tokens
    // calls setTokens again before it builds its client.
    setTokens({{"AK", "secret", "tok1"}});
  }
  void TearDown() override {
    auth_->resetForTest();
    // The flag lives in the static script, so a test that ended with it set would make the next
    // test's provider fail.
    tokens().failing = false;
    LkvTest::TearDown();
  }
  // Replaces the whole script and restarts both counters. It takes the mutex itself, so the caller
  // must not hold it.
  void setTokens(std::initializer_list<std::array<std::string, 3>> list) {
    std::lock_guard<std::mutex> l(tokens().mu);
    tokens().tokens.assign(list.begin(), list.end());
    tokens().fetches = 0;
    tokens().forced = 0;
  }
  std::shared_ptr<YdoCredentialInfo> provider() {
    return std::make_shared<YdoCredentialInfo>(S("provider://lkvtest"), S("JSON"));
  }
  // A client of its own (not the cache's) for the store's options.
  std::shared_ptr<YlkvHttpClient> client(const YlkvStoreSystemPtr& store) {
    auto c = std::make_shared<YlkvHttpClient>(store->getRequestOptions());
    // The result is stored and not checked, because a client whose init failed is still returned
    // and used by some tests. It describes the latest client() call only.
    init_ = c->init();
    return c;
  }
  // One getFileInfo of /p through client; the reply's status.
  YfsStatusPtr send(YlkvHttpClient& c, const YlkvStoreSystemPtr& store) {
    auto req = std::make_shared<YlkvGetFileInfoRequest>();
    req->setPath(S("/p"));
    auto ctx = lkvtest::context(store);
    // The request is prepared from the store's context before sending; a failure here is reported
    // as a test failure but does not stop the send.
    req->prepareRequest(ctx, kRestServiceDfs);
    EXPECT_TRUE(ctx->isOk());
    auto resp = std::make_shared<YlkvGetFileInfoResponse>();
    c.sendObjectRequest(req, resp);
    // Keeps the lower-level code beside the returned status, so a test can compare both. The next
    // send overwrites it.
    nimboCode_ = resp->getNimboStatus()->getErrCode();
    return resp->getStatus();
  }

  std::shared_ptr<YcomNuboraCloudAuth> auth_;
  YcomHandleCtxPtr init_;
  int32_t nimboCode_ = 0;
};

TEST_F(LkvHttpClientTest, RetriesWithDoublingPausesUpToTheCount) {
  fake_.routes(R"({"getFileInfo": {"status": 500, "body": "busy"}})");
  lkvtest::StoreOptions once;
  // A count of zero still sends the request once, and without a pause.
  once.retryCount = 0;
  auto single = store(once);
  EXPECT_EQ(6500, static_cast<int>(send(*client(single), single)->code()));
  EXPECT_EQ(1u, fake_.requests().size());
  EXPECT_TRUE(lkvtest::takePauses().empty());

  lkvtest::StoreOptions three;
  three.retryCount = 3;
  three.retryInterval = 10;
  auto s = store(three);
  YfsStatusPtr status = send(*client(s), s);
  EXPECT_EQ(6500, static_cast<int>(status->code()));
  // The fake still holds the request of the first client: 1 + 3 = 4. So a retry count of 3 means
  // three attempts in total, not three after the first.
  EXPECT_EQ(4u, fake_.requests().size());
  // Three attempts have two gaps: the first pause is the interval, 10, and the second is twice
  // that, 20. No pause follows the last attempt.
  EXPECT_EQ((std::vector<int64_t>{10, 20}), lkvtest::takePauses());
  for (const auto& r : fake_.requests()) EXPECT_TRUE(r.get<bool>("sig_ok"));
}

TEST_F(LkvHttpClientTest, FinalErrorsDependOnTheCredentialKind) {
  struct Case {
    const char* body;
    bool provider;
    size_t attempts;
  };
  // The same 403 text is final for fixed keys but retried with a provider, whose next token may
  // differ. NoSuchKey is final for both, and an empty body uses all three attempts.
  const Case cases[] = {
      {"SignatureDoesNotMatch", false, 1}, {"403 Forbidden", false, 1}, {"NoSuchKey", false, 1},
      {"NoSuchKey", true, 1},              {"403 Forbidden", true, 3},  {"", false, 3},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps the request count from including earlier cases; endpoint
    // and url must both point to it.
    lkvtest::FakeLkv fake;
    fake.routes(std::string(R"({"getFileInfo": {"status": 500, "body": ")") + c.body + "\"}}");
    lkvtest::StoreOptions o;
    o.endpoint = fake.endpoint();
    o.url = fake.dfsUrl();
    o.retryCount = 3;
    if (c.provider) o.credential = provider();
    auto s = lkvtest::makeStore(o);
    auto cl = client(s);
    EXPECT_FALSE(send(*cl, s)->isOk());
    EXPECT_EQ(c.attempts, fake.requests().size()) << c.body << " provider " << c.provider;
  }
  // A status without text reads "null", which no list holds.
  YlkvHttpClient::Impl impl(store()->getRequestOptions());
  EXPECT_FALSE(impl.ignoreError(std::make_shared<YdoStatus>(7, YdoStringPtr())));
  // The text is found inside a longer message, so an exact match is not required.
  EXPECT_TRUE(impl.ignoreError(std::make_shared<YdoStatus>(7, S("x NoSuchKey y"))));
}

TEST_F(LkvHttpClientTest, ExpiredProviderTokenIsRefreshedAndTheRequestResigned) {
  // Two attempts within one real second would carry the same Date header, so the stepping clock is
  // what makes the comparison of dates below reliable.
  YlkvClientRestUtils::setClock(&tickingClock);
  // Access key and secret are equal in both entries, so only the token shows which fetch a request
  // used.
  setTokens({{"AK", "secret", "tok1"}, {"AK", "secret", "tok2"}});
  fake_.routes(R"({"getFileInfo": [{"status": 500, "body": "SecurityTokenExpired"}, )" +
               ok(reply("<errCode>0</errCode>")) + "]}");
  lkvtest::StoreOptions o;
  o.credential = provider();
  o.retryCount = 3;
  auto s = store(o);
  auto c = client(s);
  ASSERT_TRUE(init_->isOk());
  EXPECT_TRUE(send(*c, s)->isOk());
  auto reqs = fake_.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("tok1", reqs[0].get<std::string>("headers.x-nimbo-security-token"));
  EXPECT_EQ("tok2", reqs[1].get<std::string>("headers.x-nimbo-security-token"));
  EXPECT_NE(reqs[0].get<std::string>("headers.Date"), reqs[1].get<std::string>("headers.Date"));
  // With the same key and secret, a changed header shows that the second attempt was signed anew
  // and not resent with the old signature.
  EXPECT_NE(reqs[0].get<std::string>("headers.Authorization"), reqs[1].get<std::string>("headers.Authorization"));
  EXPECT_TRUE(reqs[1].get<bool>("sig_ok"));
  EXPECT_GE(tokens().forced.load(), 1);
}

TEST_F(LkvHttpClientTest, AProviderThatFailedAtInitIsAskedAgainAtTheNextSend) {
  fake_.routes(R"({"getFileInfo": )" + ok(reply("")) + "}");
  // Must be set before client() runs init, or the client would start with a valid token and the
  // later fetch would not be tested.
  tokens().failing = true;
  lkvtest::StoreOptions o;
  o.credential = provider();
  auto s = store(o);
  auto c = client(s);
  EXPECT_FALSE(init_->isOk());
  tokens().failing = false;
  EXPECT_TRUE(send(*c, s)->isOk());
  // The failed init left no request behind; the one recorded here is the send after the provider
  // recovered.
  EXPECT_EQ(1u, fake_.requests().size());
}

TEST_F(LkvHttpClientTest, RequestsThatCannotBeSentLeaveNoTraffic) {
  struct Case {
    lkvtest::StoreOptions options;
    std::string message;
  };
  lkvtest::StoreOptions blankList;
  // Not an empty string, yet splitting it at the comma leaves only blanks, so no endpoint can be
  // chosen from it.
  blankList.endpoint = " , ";
  blankList.secondLevelDomain = true;
  lkvtest::StoreOptions noSecret;
  noSecret.credential = std::make_shared<YdoCredentialInfo>(S("AK"), S(""), S(""));
  lkvtest::StoreOptions noCredential;
  noCredential.credential = nullptr;
  const std::string endpointText = "Failed to get NIMBO endpoint, please check your configuration.";
  const Case cases[] = {
      {blankList, endpointText},
      {noSecret, "Failed to get NIMBO access key from configuration.."},
      {noCredential, "Failed to get NIMBO access key from configuration.."},
  };
  LogCapture quiet;
  for (const auto& c : cases) {
    auto s = store(c.options);
    YfsStatusPtr status = send(*client(s), s);
    // These failures happen before anything is sent and share one pair of codes, 30004 and 1001; a
    // failed connection gives 30005 and 2001 in the next test.
    EXPECT_EQ(30004, static_cast<int>(status->code()));
    EXPECT_EQ(c.message, status->message());
    EXPECT_EQ(1001, nimboCode_);
  }
  // An empty endpoint is refused before anything else.
  auto empty = lkvtest::makeStore(lkvtest::StoreOptions{});
  // Built with makeStore directly, because the fixture's store() points options without an
  // endpoint at the fake.
  EXPECT_EQ(endpointText, send(*client(empty), empty)->message());
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(LkvHttpClientTest, AnUnreachableServiceIsAnIOError) {
  lkvtest::StoreOptions o;
  // A loopback port where no server is expected to listen, so the connection is refused locally
  // and the test needs no network.
  o.endpoint = "127.0.0.1:1";
  o.url = "http://127.0.0.1:1/?dfs";
  o.httpLib = HTTP_LIB_BRPC;
  auto s = store(o);
  LogCapture quiet;
  YfsStatusPtr status = send(*client(s), s);
  EXPECT_EQ(30005, static_cast<int>(status->code())) << status->message();
  EXPECT_EQ(2001, nimboCode_) << status->message();
}

TEST_F(LkvHttpClientTest, NoSecretOrTokenInAnyLogLine) {
  fake_.routes(R"({"getFileInfo": [{"status": 500, "body": "busy"}, )" + ok(reply("")) + "]}");
  lkvtest::StoreOptions o;
  o.credential = std::make_shared<YdoCredentialInfo>(S("AK"), S("secret"), S("tokenvalue42"));
  o.retryCount = 2;
  auto s = store(o);
  // The log level is global, so it is saved here and put back right after the send, before the
  // checks.
  const int32_t level = FLAGS_v.load();
  // Capture starts before the client is built, so lines written during init are searched too. The
  // scripted 500 adds the lines of a retry.
  LogCapture logs;
  FLAGS_v = 200;
  auto c = client(s);
  YfsStatusPtr status = send(*c, s);
  FLAGS_v = level;
  EXPECT_TRUE(status->isOk());
  // Proves that the detailed signing lines were captured; without it the two negative checks below
  // would also pass on an empty log.
  EXPECT_TRUE(logs.contains("Signed Str "));
  EXPECT_TRUE(logs.contains("sent over plain HTTP"));
  EXPECT_FALSE(logs.contains("secret"));
  EXPECT_FALSE(logs.contains("tokenvalue42"));
  EXPECT_EQ(2u, fake_.requests().size());
}

TEST_F(LkvHttpClientTest, CacheSharesClientsByKey) {
  // Varies three inputs and keeps endpoint and secret fixed, so each comparison below differs from
  // the first client in one value.
  auto options = [](int64_t interval, int32_t conns, const char* key) {
    auto o = std::make_shared<YfsRequestOptions>(S("e"), std::make_shared<YdoCredentialInfo>(S(key), S("s"), S("")));
    o->setRetryInterval(interval);
    o->setMaxConnsPerHost(conns);
    return o;
  };
  auto factory = YlkvClientFactory::getInstance();
  auto a = factory->getHttpClient(options(7, 10, "cacheA"));
  EXPECT_EQ(a, factory->getHttpClient(options(7, 10, "cacheA")));
  // The connection limit is not part of the key, so 99 gets the client made with 10, while another
  // interval or access key gets a separate one.
  EXPECT_EQ(a, factory->getHttpClient(options(7, 99, "cacheA")));
  EXPECT_NE(a, factory->getHttpClient(options(8, 10, "cacheA")));
  EXPECT_NE(a, factory->getHttpClient(options(7, 10, "cacheB")));
  auto noCredential = std::make_shared<YfsRequestOptions>(S("e"), nullptr);
  // Options without a credential yield no client at all, so callers have to handle null.
  EXPECT_EQ(nullptr, factory->getHttpClient(noCredential));
  // The key never holds the secret in clear.
  EXPECT_EQ(std::string::npos, options(7, 10, "cacheA")->getCacheKey()->find("#s#"));
}

}  // namespace
