// The SASL server over the shipped plug-in (PLAIN against a user database
// made with saslpasswd2), the expiring cache, and the permission check.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "auth/auth_provider.h"
#include "auth/ydo_auth.h"
#include "authplugin/authplugin_error_codes.h"
#include "common/reference_tools.h"
#include "namespace/ns_test_util.h"
#include "namespace/rpc/auth_calls.h"
#include "namespace/rpc/expire_lru_cache.h"
#include "namespace/rpc/sasl_server.h"
#include "rpc/server.h"
#include "wire/yfsx_security_proto.h"

#if defined(YELVO_SANITIZE)
// The sanitizer allocator's interface (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

const std::string kAlice("\0alice\0secret", 13);
const std::string kWrongPassword("\0alice\0wrong", 12);
// RPC connection ids, as the RPC layer numbers its connections.
constexpr uint64_t kConnA = 11;
constexpr uint64_t kConnB = 12;

struct Step {
  int32_t code = 0;
  std::string message;
  int32_t state = -1;
  std::shared_ptr<YfsxRpcSaslAuthProto> auth;
};

class SaslServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    reftools::runCommand(
        "printf secret | saslpasswd2 -p -f " + dir_.sub("sasldb") + " -c -u localhost alice 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "saslpasswd2 is not available";
    auto options = std::make_shared<YdoOptions>();
    options->setString("sasl.sasldb.path", dir_.sub("sasldb"));
    auth_ = std::make_shared<YdoAuth>();
    ASSERT_TRUE(auth_->init(S(AUTH_SASL_PLUGIN_DIR), options)->isOk());
    server_ = std::make_shared<YfsxNsRpcSaslServer>(nullptr, auth_, [this] { return now_.load(); });
    ASSERT_TRUE(server_->initAndStart());
  }

  Step step(const std::string& id, uint64_t connection, int32_t state, const YdoStringPtr& token,
            const std::string& peerIp = "127.0.0.1") {
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    YdoStringPtr reply;
    server_->negoSaslMessage(ctx, id.empty() ? nullptr : S(id), connection, peerIp, state, token,
                             reply);
    Step out;
    out.code = ctx->getErrCode();
    out.message = YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg());
    if (ctx->isOk()) {
      auto record = YfsxNssSaslAuthRpcReplyProto::fromData(reply);
      EXPECT_NE(record, nullptr);
      if (record) {
        out.state = static_cast<int32_t>(record->getSaslState());
        out.auth = record->getSaslResponse();
      }
    }
    return out;
  }
  // Negotiate and one initiate step with |token|; the initiate's outcome.
  Step login(const std::string& id, uint64_t connection, const std::string& token) {
    Step negotiated = step(id, connection, 1, nullptr);
    EXPECT_EQ(negotiated.code, 0) << negotiated.message;
    return step(id, connection, 2, S(token));
  }
  // The RPC server's close notice for |connection|.
  void close(uint64_t connection) {
    yrpc::ConnectionInfo closed;
    closed.id = connection;
    server_->connectionCloser()->OnConnectionClosed(closed);
  }

  NsTempDir dir_;
  std::atomic<int64_t> now_{1000000};
  std::shared_ptr<YdoAuth> auth_;
  std::shared_ptr<YfsxNsRpcSaslServer> server_;
};

TEST_F(SaslServerTest, PlainExchangeCompletesAndStaysWithItsConnection) {
  Step negotiated = step("s1", kConnA, 1, nullptr);
  ASSERT_EQ(negotiated.code, 0) << negotiated.message;
  EXPECT_EQ(negotiated.state, 1);
  ASSERT_NE(negotiated.auth, nullptr);
  EXPECT_EQ(*negotiated.auth->getMethod(), "TOKEN");
  EXPECT_EQ(*negotiated.auth->getMechanism(), "PLAIN");
  EXPECT_EQ(*negotiated.auth->getProtocol(), "yelvodata");
  EXPECT_EQ(*negotiated.auth->getServerId(), "localhost");
  EXPECT_TRUE(YdoStrUtil::isEmpty(negotiated.auth->getChallenge()));

  // Another connection can neither step into the exchange nor take its id over.
  Step stranger = step("s1", kConnB, 2, S(kAlice));
  EXPECT_EQ(stranger.code, 15102);
  EXPECT_EQ(stranger.message, "Sasl Session is not right.");
  EXPECT_EQ(step("s1", kConnB, 1, nullptr).message, "Sasl Session is in use.");

  Step done = step("s1", kConnA, 2, S(kAlice));
  ASSERT_EQ(done.code, 0) << done.message;
  EXPECT_EQ(done.state, 0);
  EXPECT_EQ(*done.auth->getMethod(), "KERBEROS");
  EXPECT_EQ(*done.auth->getServerId(), "default");
  auto user = server_->checkSaslSessionAuthorizationID(S("s1"), kConnA);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(*user, "alice");
  EXPECT_EQ(server_->checkSaslSessionAuthorizationID(S("s1"), kConnB), nullptr);
  EXPECT_EQ(server_->checkSaslSessionAuthorizationID(S(""), kConnA), nullptr);
  // Completion leaves no exchange behind.
  EXPECT_EQ(server_->pendingCount(), 0u);
  EXPECT_EQ(auth_->serverCount(), 0u);

  // The connection the exchange ran on acts for alice until it closes;
  // other connections do not.
  ASSERT_NE(server_->verifiedUser(kConnA), nullptr);
  EXPECT_EQ(*server_->verifiedUser(kConnA), "alice");
  EXPECT_EQ(server_->verifiedUser(kConnB), nullptr);
  close(kConnA);
  EXPECT_EQ(server_->verifiedUser(kConnA), nullptr);
  EXPECT_EQ(server_->checkSaslSessionAuthorizationID(S("s1"), kConnA), nullptr);
}

// A completed session id stays with its connection while that is open: no
// other connection can run an exchange under it.
TEST_F(SaslServerTest, CompletedSessionIsNotTakenOver) {
  ASSERT_EQ(login("s1", kConnA, kAlice).state, 0);
  for (const auto& token : {kAlice, kWrongPassword}) {
    Step taken = step("s1", kConnB, 1, nullptr);
    EXPECT_EQ(taken.code, 15102);
    EXPECT_EQ(taken.message, "Sasl Session is in use.");
    EXPECT_EQ(step("s1", kConnB, 2, S(token)).message, "Sasl Session is not right.");
  }
  auto user = server_->checkSaslSessionAuthorizationID(S("s1"), kConnA);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(*user, "alice");
  EXPECT_EQ(server_->verifiedUser(kConnB), nullptr);
  EXPECT_EQ(server_->pendingCount(), 0u);
  // Its own connection may log in again under it.
  EXPECT_EQ(login("s1", kConnA, kAlice).state, 0);

  // Once that connection closed the id is free, and proves nothing for
  // another connection until its own exchange completes.
  close(kConnA);
  ASSERT_EQ(step("s1", kConnB, 1, nullptr).code, 0);
  EXPECT_EQ(server_->checkSaslSessionAuthorizationID(S("s1"), kConnB), nullptr);
  EXPECT_EQ(step("s1", kConnB, 2, S(kAlice)).state, 0);
  EXPECT_NE(server_->checkSaslSessionAuthorizationID(S("s1"), kConnB), nullptr);
}

TEST_F(SaslServerTest, RefusedStepsLeaveNoState) {
  struct Case {
    const char* name;
    std::string id;
    int32_t state;
    bool negotiateFirst;
    YdoStringPtr token;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"empty id", "", 1, false, nullptr, 15102, "Sasl Session Id is empty"},
      {"state 0", "x0", 0, false, S(kAlice), 15102, "Sasl state is not right."},
      {"state 3", "x3", 3, false, S(kAlice), 15102, "Sasl state is not right."},
      {"state 5", "x5", 5, false, S(kAlice), 15102, "Sasl state is not right."},
      {"initiate without negotiate", "x6", 2, false, S(kAlice), 15102,
       "Sasl Session is not right."},
      {"no token", "x7", 2, true, nullptr, 15102, "Client did not send a token"},
      {"wrong password", "x8", 2, true, S(kWrongPassword), YauthPluginErrorCode::kBadAuth, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.negotiateFirst) {
      ASSERT_EQ(step(c.id, kConnA, 1, nullptr).code, 0);
    }
    Step out = step(c.id, kConnA, c.state, c.token);
    EXPECT_EQ(out.code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(out.message, c.message);
    }
    EXPECT_EQ(server_->pendingCount(), 0u);
    EXPECT_EQ(auth_->serverCount(), 0u);
    EXPECT_EQ(server_->checkSaslSessionAuthorizationID(S(c.id), kConnA), nullptr);
  }
  // The client starts again with negotiate and succeeds.
  EXPECT_EQ(login("x8", kConnA, kAlice).state, 0);
}

TEST_F(SaslServerTest, SessionsExpireAndExchangesAreCapped) {
  ASSERT_EQ(login("done", kConnA, kAlice).state, 0);
  now_ += 300;
  EXPECT_NE(server_->checkSaslSessionAuthorizationID(S("done"), kConnA), nullptr);
  now_ += 1;
  EXPECT_EQ(server_->checkSaslSessionAuthorizationID(S("done"), kConnA), nullptr);

  // Abandoned exchanges: capped per connection, then ended by the expiry.
  for (size_t i = 0; i < YfsxNsRpcSaslServer::kMaxPendingPerConnection; ++i) {
    ASSERT_EQ(step("open" + std::to_string(i), kConnB, 1, nullptr).code, 0);
  }
  Step over = step("one-more", kConnB, 1, nullptr);
  EXPECT_EQ(over.code, 15102);
  EXPECT_EQ(over.message, "Too many sasl sessions in progress.");
  EXPECT_EQ(step("other-connection", kConnA, 1, nullptr).code, 0);
  EXPECT_EQ(server_->pendingCount(), YfsxNsRpcSaslServer::kMaxPendingPerConnection + 1);
  now_ += 301;
  EXPECT_EQ(step("one-more", kConnB, 1, nullptr).code, 0);
  EXPECT_EQ(server_->pendingCount(), 1u);
  EXPECT_EQ(auth_->serverCount(), 1u);
  // An expired exchange cannot be continued.
  EXPECT_EQ(step("open0", kConnB, 2, S(kAlice)).message, "Sasl Session is not right.");
}

// Exchanges end with their connection: abandoned ones never lock out the
// next login, whatever address they came from.
TEST_F(SaslServerTest, ExchangesEndWithTheirConnection) {
  uint64_t connection = 100;
  for (int i = 0; i < 100; ++i, ++connection) {
    ASSERT_EQ(step("abandoned" + std::to_string(i), connection, 1, nullptr).code, 0);
    close(connection);
  }
  // One connection fills its share, then closes.
  for (size_t i = 0; i < YfsxNsRpcSaslServer::kMaxPendingPerConnection; ++i) {
    ASSERT_EQ(step("full" + std::to_string(i), connection, 1, nullptr).code, 0);
  }
  EXPECT_EQ(step("full-over", connection, 1, nullptr).message,
            "Too many sasl sessions in progress.");
  close(connection++);
  EXPECT_EQ(server_->pendingCount(), 0u);
  EXPECT_EQ(auth_->serverCount(), 0u);
  // No time has passed: the next connection logs in at once.
  EXPECT_EQ(login("genuine", connection, kAlice).state, 0);
  EXPECT_EQ(server_->pendingCount(), 0u);
}

// A connection's close can be noticed before a call it sent runs: what that
// call begins is not kept once it expires.
TEST_F(SaslServerTest, ExchangesOfConnectionsClosedFirstAreNotKept) {
  for (uint64_t connection = 500; connection < 600; ++connection) {
    close(connection);
    (void)step("late" + std::to_string(connection), connection, 1, nullptr);
  }
  now_ += 301;
  EXPECT_EQ(login("genuine", kConnA, kAlice).state, 0);
  EXPECT_EQ(server_->pendingCount(), 0u);
  EXPECT_EQ(server_->connectionCount(), 1u);  // the genuine one, proven
  close(kConnA);
  EXPECT_EQ(server_->connectionCount(), 0u);
}

TEST_F(SaslServerTest, AbandonedExchangesStayBounded) {
  // Many open connections start exchanges and never finish them.
  for (int i = 0; i < 10000; ++i) {
    (void)step("abandoned" + std::to_string(i), 1000 + static_cast<uint64_t>(i % 250), 1, nullptr);
  }
  EXPECT_LE(server_->pendingCount(), YfsxNsRpcSaslServer::kMaxPending);
  EXPECT_LE(auth_->serverCount(), YfsxNsRpcSaslServer::kMaxPending);
  // A genuine client still gets through once they expire.
  now_ += 301;
  EXPECT_EQ(login("genuine", kConnA, kAlice).state, 0);
  EXPECT_EQ(server_->pendingCount(), 0u);
  EXPECT_EQ(auth_->serverCount(), 0u);
}

// One address opening exchanges over many connections holds only its
// share: a client elsewhere still logs in, and the unfinished exchanges end
// after the exchange timeout.
TEST_F(SaslServerTest, OneAddressCannotHoldEveryExchange) {
  const std::string flooder = "192.0.2.9";
  size_t held = 0;
  Step refused;
  for (uint64_t connection = 1000; connection < 1070 && refused.code == 0; ++connection) {
    for (size_t i = 0; i < YfsxNsRpcSaslServer::kMaxPendingPerConnection; ++i) {
      Step s = step("flood" + std::to_string(connection) + "-" + std::to_string(i), connection, 1,
                    nullptr, flooder);
      if (s.code != 0) {
        refused = s;
        break;
      }
      ++held;
    }
  }
  EXPECT_EQ(held, YfsxNsRpcSaslServer::kMaxPendingPerAddress);
  EXPECT_EQ(refused.code, 15102);
  EXPECT_EQ(refused.message, "Too many sasl sessions in progress from this address.");
  EXPECT_EQ(login("genuine", kConnA, kAlice).state, 0);

  now_ += YfsxNsRpcSaslServer::kDefaultExchangeTimeoutSeconds;
  EXPECT_EQ(step("still-full", 2000, 1, nullptr, flooder).code, 15102);
  now_ += 1;
  EXPECT_EQ(step("again", 2000, 1, nullptr, flooder).code, 0);
  EXPECT_EQ(server_->pendingCount(), 1u);
  EXPECT_EQ(auth_->serverCount(), 1u);
}

// Sixteen addresses each holding their whole share (four connections of
// 64 unfinished exchanges) leave room: a client from elsewhere logs in at
// once. Only many more addresses reach the bound of all, and up to it the
// plug-in keeps every exchange in progress.
TEST_F(SaslServerTest, SixteenFloodingAddressesDoNotFillEveryExchange) {
  using Server = YfsxNsRpcSaslServer;
  uint64_t connection = 1000;
  // Four connections' worth of exchanges from |ip|; the first refusal.
  auto flood = [&](const std::string& ip) {
    for (int c = 0; c < 4; ++c, ++connection) {
      for (size_t i = 0; i < Server::kMaxPendingPerConnection; ++i) {
        Step s = step("flood" + std::to_string(connection) + "-" + std::to_string(i), connection, 1,
                      nullptr, ip);
        if (s.code != 0) return s;
      }
    }
    return Step{};
  };
  int address = 0;
  auto nextAddress = [&address] {
    ++address;
    return "10.0." + std::to_string(address / 256) + "." + std::to_string(address % 256);
  };
  for (int i = 0; i < 16; ++i) ASSERT_EQ(flood(nextAddress()).code, 0) << i;
  ASSERT_EQ(server_->pendingCount(), 16 * Server::kMaxPendingPerAddress);
  EXPECT_EQ(login("genuine", kConnA, kAlice).state, 0);

  Step refused;
  while (refused.code == 0 && address < 1000) refused = flood(nextAddress());
  EXPECT_EQ(refused.code, 15102);
  EXPECT_EQ(refused.message, "Too many sasl sessions in progress.");
  EXPECT_EQ(static_cast<size_t>(address - 1), Server::kMaxPending / Server::kMaxPendingPerAddress);
  EXPECT_EQ(server_->pendingCount(), Server::kMaxPending);
  EXPECT_EQ(auth_->serverCount(), Server::kMaxPending);
  now_ += Server::kDefaultExchangeTimeoutSeconds + 1;
  EXPECT_EQ(login("after", kConnA, kAlice).state, 0);
  EXPECT_EQ(server_->pendingCount(), 0u);
}

// Filling the bound of all with unfinished exchanges and closing their
// connections, round after round, leaves nothing behind: no exchange,
// connection or plug-in server is kept, and the heap holds no more after
// the third round than after the first.
TEST_F(SaslServerTest, ClosedExchangesFreeWhatTheyHeld) {
#if !defined(YELVO_SANITIZE)
  GTEST_SKIP() << "needs the sanitizer allocator's counts (build with YELVO_SANITIZE)";
#else
  using Server = YfsxNsRpcSaslServer;
  constexpr uint64_t kConnections = Server::kMaxPending / Server::kMaxPendingPerConnection;
  std::vector<size_t> heldAfter;
  for (int round = 0; round < 3; ++round) {
    for (uint64_t c = 0; c < kConnections; ++c) {
      const uint64_t connection = 1000 + static_cast<uint64_t>(round) * kConnections + c;
      const std::string ip = "10.1." + std::to_string(c / 4 / 256) + "." + std::to_string(c / 4 % 256);
      for (size_t i = 0; i < Server::kMaxPendingPerConnection; ++i) {
        ASSERT_EQ(step("r" + std::to_string(connection) + "-" + std::to_string(i), connection, 1,
                       nullptr, ip)
                      .code,
                  0);
      }
    }
    ASSERT_EQ(server_->pendingCount(), Server::kMaxPending);
    for (uint64_t c = 0; c < kConnections; ++c) close(1000 + static_cast<uint64_t>(round) * kConnections + c);
    EXPECT_EQ(server_->pendingCount(), 0u);
    EXPECT_EQ(server_->connectionCount(), 0u);
    EXPECT_EQ(auth_->serverCount(), 0u);
    heldAfter.push_back(__sanitizer_get_current_allocated_bytes());
  }
  // A few bytes an exchange would be a leak; the first round may grow
  // tables that stay.
  EXPECT_LT(heldAfter[2], heldAfter[0] + (size_t{1} << 20))
      << heldAfter[0] << " " << heldAfter[1] << " " << heldAfter[2];
#endif
}

TEST(ExpireLRUCacheTest, EvictsLeastRecentAndExpiresFromThePut) {
  int64_t now = 100;
  YfsxExpireLRUCache<std::string, int> cache(2, 300, [&now] { return now; });
  cache.put("a", 1);
  cache.put("b", 2);
  int v = 0;
  ASSERT_TRUE(cache.get("a", v));  // "b" is now the least recent
  cache.put("c", 3);
  EXPECT_FALSE(cache.get("b", v));
  EXPECT_TRUE(cache.get("c", v));
  now += 300;
  ASSERT_TRUE(cache.get("a", v));
  EXPECT_EQ(v, 1);
  now += 1;
  // Reads did not renew it.
  EXPECT_FALSE(cache.get("a", v));
  EXPECT_EQ(cache.count(), 1u);
  cache.put("c", 4);  // a put renews
  now += 300;
  ASSERT_TRUE(cache.get("c", v));
  EXPECT_EQ(v, 4);
}

// Answers with a fixed result or error.
class FixedProvider final : public YauthProvider {
 public:
  FixedProvider(const char* result, int32_t code) : result_(result), code_(code) {}
  bool init(const YcomHandleCtxPtr&) override { return true; }
  bool start(const YcomHandleCtxPtr&) override { return true; }
  void stop() override {}
  void destroy() override {}
  void checkAuth(const YcomHandleCtxPtr& ctx, const YauthRequestPtr& request, YauthResponsePtr& response) override {
    seenPath = YdoStrUtil::toStrAllowingEmtpy(request->getPath());
    seenUser = YdoStrUtil::toStrAllowingEmtpy(request->getUserName());
    if (code_ != 0) return ctx->setErr(code_, "unknown action type.");
    response->setResult(result_ ? S(result_) : nullptr);
  }
  std::string seenPath;
  std::string seenUser;

 private:
  const char* result_;
  int32_t code_;
};

TEST(CheckPermissionTest, ProviderAnswersBecomeCodes) {
  NsTempDir dir;
  auto plain = loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir.sub("m") + "\n");
  auto configured = loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir.sub("m") +
                                           "\nnamespace.s3.authorization.method = ranger\n");
  ASSERT_TRUE(configured->getBootupJvm());
  struct Case {
    const char* name;
    std::shared_ptr<YauthProvider> provider;
    std::shared_ptr<YfsxNsOptions> options;
    int32_t code;
    const char* message;
  };
  auto denying = std::make_shared<FixedProvider>("no: bucket/d/f", 0);
  const Case cases[] = {
      {"allow-all", std::make_shared<YauthDummyAuthProvider>(), configured, 0, nullptr},
      {"empty result", std::make_shared<FixedProvider>("", 0), configured, 0, nullptr},
      {"refused", denying, configured, 15002, "no: bucket/d/f"},
      {"provider failure", std::make_shared<FixedProvider>(nullptr, 5002), configured, 15002,
       "unknown action type."},
      {"no provider, none configured", nullptr, plain, 0, nullptr},
      {"no provider, authorization configured", nullptr, configured, 15002,
       "authorization provider unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    ctx->setAuthProvider(c.provider);
    ctx->setUserName(S("bob"));
    YfsxNsCheckPermCall::checkPermission(ctx, c.options, S("s3://bucket.endpoint/d/f"), 101);
    EXPECT_EQ(ctx->getErrCode(), c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg()), c.message);
    }
  }
  EXPECT_EQ(denying->seenPath, "bucket/d/f");
  EXPECT_EQ(denying->seenUser, "bob");
}

}  // namespace
