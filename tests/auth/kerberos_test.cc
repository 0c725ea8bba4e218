// GSSAPI through the shipped plug-in against a KDC of the test's own (a
// temporary realm on loopback): the plug-in's client, holding a ticket from
// kinit, authenticates to its server, which accepts with a keytab.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "auth/ydo_auth.h"
#include "auth/krb5_realm.h"

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

constexpr const char* kService = TestKerberosRealm::kServicePrincipal;

// The realm, its KDC and keytabs, for the whole suite.
class KerberosTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { realm_ = new TestKerberosRealm(); }
  static void TearDownTestSuite() {
    delete realm_;
    realm_ = nullptr;
  }

  void SetUp() override {
    if (!realm_->ready()) GTEST_SKIP() << "no KDC (krb5-kdc and krb5-user are needed)";
    auth_ = std::make_shared<YdoAuth>();
    ASSERT_TRUE(auth_->init(S(AUTH_SASL_PLUGIN_DIR), std::make_shared<YdoOptions>())->isOk());
    ASSERT_TRUE(auth_->initKerberosForServer(S(kService), S(realm_->path("server.keytab")))->isOk());
  }

  // The client's first token for |service| on localhost.
  YdoStringPtr firstToken(const std::string& id, const char* service) {
    EXPECT_TRUE(auth_->getOrCreateSaslClient(S(id), S("GSSAPI"), S(service), S("localhost"), nullptr)->isOk());
    YdoStringPtr token;
    auto status = auth_->evaluateChallenge(S(id), S(""), token);
    EXPECT_TRUE(status->isOk()) << status->toString();
    return token;
  }

  // Runs the server side from |token| on; the server's last status.
  YdoStatusPtr serve(const std::string& id, YdoStringPtr token) {
    EXPECT_TRUE(auth_->getOrCreateSaslServer(S(id), S("GSSAPI"), S("yelvofsx"), S("localhost"))->isOk());
    YdoStatusPtr status;
    for (int round = 0; round < 8; ++round) {
      YdoStringPtr challenge;
      status = auth_->evaluateResponse(S(id), token, challenge);
      bool complete = false;
      if (!status->isOk() || !auth_->isSaslServerComplete(S(id), complete)->isOk() || complete) break;
      auto client = auth_->evaluateChallenge(S(id), challenge, token);
      if (!client->isOk()) return client;
    }
    return status;
  }

  bool complete(const std::string& id) {
    bool done = false;
    return auth_->isSaslServerComplete(S(id), done)->isOk() && done;
  }

  static TestKerberosRealm* realm_;
  std::shared_ptr<YdoAuth> auth_;
};

TestKerberosRealm* KerberosTest::realm_ = nullptr;

TEST_F(KerberosTest, ValidTicketAuthenticates) {
  auto status = serve("good", firstToken("good", "yelvofsx"));
  ASSERT_TRUE(status->isOk()) << status->toString();
  EXPECT_TRUE(complete("good"));
  YdoStringPtr user;
  ASSERT_TRUE(auth_->getAuthorizationId(S("good"), user)->isOk());
  ASSERT_NE(user, nullptr);
  // Cyrus names a user of the server's own realm without the realm.
  EXPECT_EQ(*user, "user");
  YdoStringPtr principal;
  ASSERT_TRUE(auth_->getLoggedInPrincipalFromKeytab(principal)->isOk());
  EXPECT_EQ(*principal, kService);
}

TEST_F(KerberosTest, ForeignReplayedAndTamperedTokensAreRefused) {
  // A ticket for another service's principal, whose key the keytab lacks.
  auto wrong = serve("wrong", firstToken("wrong", "other"));
  EXPECT_NE(wrong->code(), 0);
  EXPECT_FALSE(complete("wrong"));

  // One byte of the token changed.
  YdoStringPtr token = firstToken("tampered", "yelvofsx");
  ASSERT_TRUE(token && token->size() > 16);
  auto changed = S(*token);
  (*changed)[changed->size() - 8] ^= 0x5a;
  auto tampered = serve("tampered", changed);
  EXPECT_NE(tampered->code(), 0);
  EXPECT_FALSE(complete("tampered"));

  // The first token of a completed exchange, presented again.
  YdoStringPtr original = firstToken("first", "yelvofsx");
  ASSERT_TRUE(serve("first", original)->isOk());
  EXPECT_TRUE(auth_->getOrCreateSaslServer(S("replay"), S("GSSAPI"), S("yelvofsx"), S("localhost"))->isOk());
  YdoStringPtr challenge;
  EXPECT_NE(auth_->evaluateResponse(S("replay"), original, challenge)->code(), 0);
  EXPECT_FALSE(complete("replay"));
}

TEST_F(KerberosTest, LoginNeedsTheKeytabKey) {
  EXPECT_NE(auth_->initKerberosForServer(S("nobody/localhost@TEST.REALM"), S(realm_->path("server.keytab")))
                ->code(),
            0);
  EXPECT_NE(auth_->initKerberosForServer(S(kService), S(realm_->path("missing.keytab")))->code(), 0);
}

}  // namespace
