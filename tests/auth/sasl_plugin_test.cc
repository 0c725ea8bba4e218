// The shipped plug-in over Cyrus SASL, driven through the binding: PLAIN
// against a user database made with saslpasswd2.
#include <gtest/gtest.h>

#include <string>

#include "auth/ydo_auth.h"
#include "authplugin/authplugin_error_codes.h"
#include "common/error_code_checks.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

// Gives each test a user database of its own in a temporary directory and a binding whose options
// point at it, so that no account of the machine takes part.
class SaslPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    // With -p the password is read from standard input, and printf adds no newline that would
    // become part of it. The realm given with -u is the host name the sessions are opened with.
    reftools::runCommand(
        "printf secret | saslpasswd2 -p -f " + tmp_.sub("sasldb") + " -c -u localhost alice 2>&1",
        &status);
    // Any nonzero status skips, and the test body then does not run, so it never meets the unset
    // auth_.
    if (status != 0) GTEST_SKIP() << "saslpasswd2 is not available";
    auto options = std::make_shared<YdoOptions>();
    options->setString("logger.program", "yelvo-auth-server");
    options->setString("sasl.sasldb.path", tmp_.sub("sasldb"));
    auth_ = std::make_shared<YdoAuth>();
    auto init = auth_->init(S(AUTH_SASL_PLUGIN_DIR), options);
    ASSERT_TRUE(init->isOk()) << YdoStrUtil::toPrint(init->getErrMsg());
  }

  // Runs a PLAIN exchange between a client and a server session of id;
  // the server's last status.
  YdoStatusPtr exchange(const std::string& id, const std::string& credentials) {
    // Client and server sessions can share an id because the binding keeps them apart. A fatal
    // assertion cannot be used in a function that returns a value, hence EXPECT.
    EXPECT_TRUE(
        auth_->getOrCreateSaslServer(S(id), S("PLAIN"), S("yelvodata"), S("localhost"))->isOk());
    EXPECT_TRUE(auth_
                    ->getOrCreateSaslClient(S(id), S("PLAIN"), S("yelvodata"), S("localhost"),
                                            S(credentials))
                    ->isOk());
    // The first challenge is empty but not null: in PLAIN the client speaks first, yet
    // evaluateChallenge still needs a string to work on.
    YdoStringPtr challenge = S("");
    YdoStatusPtr status;
    // PLAIN is done after one client message; the bound only keeps an exchange that never
    // completes from looping forever.
    for (int round = 0; round < 4; ++round) {
      YdoStringPtr response;
      auto client = auth_->evaluateChallenge(S(id), challenge, response);
      // A client failure is returned in place of a server status, which may still be null in the
      // first round.
      if (!client->isOk()) return client;
      status = auth_->evaluateResponse(S(id), response, challenge);
      bool complete = false;
      if (!status->isOk() || !auth_->isSaslServerComplete(S(id), complete)->isOk() || complete)
        break;
    }
    return status;
  }

  // Declared before auth_ and so destroyed after it: the fixture lets go of the binding before the
  // directory with the database goes.
  ScopedTempDir tmp_;
  std::shared_ptr<YdoAuth> auth_;
};

TEST_F(SaslPluginTest, PlainAgainstTheUserDatabase) {
  auto status = exchange("good", "alice:secret");
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  bool complete = false;
  ASSERT_TRUE(auth_->isSaslServerComplete(S("good"), complete)->isOk());
  EXPECT_TRUE(complete);
  YdoStringPtr user;
  ASSERT_TRUE(auth_->getAuthorizationId(S("good"), user)->isOk());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(*user, "alice");
  EXPECT_TRUE(auth_->saslServerDispose(S("good"))->isOk());
  EXPECT_TRUE(auth_->saslClientDispose(S("good"))->isOk());
}

// Refusals carry a named code of the plug-in's family, never the library's
// negative number, and the library's text.
TEST_F(SaslPluginTest, WrongPasswordOrUserIsRefused) {
  expectOneMeaningPerNumber(kYauthPluginErrorCodeFamily);
  struct Case {
    const char* credentials;
    int32_t code;
    const char* text;
  };
  // The second case offers alice's valid password under an unknown name, so the two refusals
  // differ in their cause and must differ in code and text.
  const Case cases[] = {{"alice:wrong", YauthPluginErrorCode::kBadAuth, "authentication failure"},
                        {"mallory:secret", YauthPluginErrorCode::kNoUser, "user not found"}};
  for (const auto& [credentials, code, text] : cases) {
    SCOPED_TRACE(credentials);
    const std::string id = std::string("bad-") + credentials;
    auto status = exchange(id, credentials);
    EXPECT_FALSE(status->isOk());
    EXPECT_EQ(status->code(), code);
    EXPECT_NE(YdoStrUtil::toStrAllowingEmtpy(status->getErrMsg()).find(text), std::string::npos)
        << YdoStrUtil::toPrint(status->getErrMsg());
    // Starts as true, so the false expected below has to come from the call.
    bool complete = true;
    ASSERT_TRUE(auth_->isSaslServerComplete(S(id), complete)->isOk());
    EXPECT_FALSE(complete);
    YdoStringPtr user;
    // The refused session still exists and answers: the call succeeds and signals the lack of a
    // user by leaving the pointer null.
    EXPECT_TRUE(auth_->getAuthorizationId(S(id), user)->isOk());
    EXPECT_EQ(user, nullptr);
  }
}

TEST_F(SaslPluginTest, KerberosNamesAndKeytab) {
  YdoStringPtr service;
  YdoStringPtr host = S("as set");
  YdoStringPtr realm;
  ASSERT_TRUE(auth_->krb5ParseName(S("yelvofsx/host1@R"), service, host, realm)->isOk());
  EXPECT_EQ(*service, "yelvofsx");
  EXPECT_EQ(*host, "host1");
  EXPECT_EQ(*realm, "R");
  // Set again because the first parse replaced it with host1. A name without a host part must
  // leave the caller's value alone.
  host = S("as set");
  ASSERT_TRUE(auth_->krb5ParseName(S("user@R"), service, host, realm)->isOk());
  EXPECT_EQ(*host, "as set");
  EXPECT_EQ(
      auth_
          ->initKerberosForServer(S("yelvofsx/localhost@TEST.REALM"), S(tmp_.sub("missing.keytab")))
          ->code(),
      YauthPluginErrorCode::kFailed);
}

}  // namespace
