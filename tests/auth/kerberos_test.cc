// GSSAPI through the shipped plug-in against a KDC of the test's own (a
// temporary realm on loopback): the plug-in's client, holding a ticket from
// kinit, authenticates to its server, which accepts with a keytab.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "auth/ydo_auth.h"
#include "common/env_guard.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_ports.h"
#include "common/test_wait.h"

// The GSSAPI library keeps the acceptor's credentials it acquired once for
// the process (the same bytes for one exchange or many).
extern "C" const char* __lsan_default_suppressions() { return "leak:gss_acquire_cred_from\n"; }

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

constexpr const char* kService = "yelvofsx/localhost@TEST.REALM";

// The realm, its KDC and keytabs, for the whole suite.
class KerberosTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists("/usr/sbin/krb5kdc") || !std::filesystem::exists("/usr/bin/kinit")) return;
    dir_ = new ScopedTempDir();
    env_ = new EnvGuard();
    const std::string d = dir_->path();
    const int port = testports::freeLoopbackPort();
    testfiles::writeFile(d + "/krb5.conf",
                         "[libdefaults]\n default_realm = TEST.REALM\n dns_lookup_kdc = false\n"
                         " dns_lookup_realm = false\n rdns = false\n udp_preference_limit = 1\n"
                         "[realms]\n TEST.REALM = {\n  kdc = 127.0.0.1:" + std::to_string(port) + "\n }\n");
    testfiles::writeFile(d + "/kdc.conf",
                         "[kdcdefaults]\n kdc_ports = " + std::to_string(port) + "\n kdc_tcp_ports = " +
                             std::to_string(port) + "\n[realms]\n TEST.REALM = {\n  database_name = " + d +
                             "/principal\n  key_stash_file = " + d + "/stash\n  acl_file = " + d +
                             "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + d + "/kdc.log\n");
    env_->set("KRB5_CONFIG", d + "/krb5.conf");
    env_->set("KRB5_KDC_PROFILE", d + "/kdc.conf");
    // Replays are found by the acceptor's own cache.
    env_->set("KRB5RCACHEDIR", d);
    env_->set("KRB5CCNAME", "FILE:" + d + "/ccache");
    int status = -1;
    reftools::runCommand("kdb5_util create -s -r TEST.REALM -P master-pw >/dev/null 2>&1", &status);
    for (const char* p : {"yelvofsx/localhost", "other/localhost", "user"}) {
      if (status == 0) {
        reftools::runCommand(std::string("kadmin.local -q 'addprinc -randkey ") + p + "@TEST.REALM' >/dev/null 2>&1",
                             &status);
      }
    }
    if (status == 0) {
      reftools::runCommand("kadmin.local -q 'ktadd -k " + d + "/server.keytab yelvofsx/localhost@TEST.REALM' && "
                           "kadmin.local -q 'ktadd -k " + d + "/user.keytab user@TEST.REALM' >/dev/null 2>&1",
                           &status);
    }
    if (status == 0) reftools::runCommand("krb5kdc -P " + d + "/kdc.pid 2>&1", &status);
    if (status != 0) return;
    // Ready once a ticket can be had.
    ready_ = waitFor(
        [] {
          int rc = -1;
          reftools::runCommand("kinit -kt " + dir_->path() + "/user.keytab user@TEST.REALM 2>&1", &rc);
          return rc == 0;
        },
        20000, 50);
  }

  static void TearDownTestSuite() {
    if (dir_ == nullptr) return;
    const std::string pid = testfiles::readFile(dir_->path() + "/kdc.pid");
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    delete env_;
    delete dir_;
    env_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no KDC (krb5-kdc and krb5-user are needed)";
    auth_ = std::make_shared<YdoAuth>();
    ASSERT_TRUE(auth_->init(S(AUTH_SASL_PLUGIN_DIR), std::make_shared<YdoOptions>())->isOk());
    ASSERT_TRUE(auth_->initKerberosForServer(S(kService), S(dir_->path() + "/server.keytab"))->isOk());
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

  static ScopedTempDir* dir_;
  static EnvGuard* env_;
  static bool ready_;
  std::shared_ptr<YdoAuth> auth_;
};

ScopedTempDir* KerberosTest::dir_ = nullptr;
EnvGuard* KerberosTest::env_ = nullptr;
bool KerberosTest::ready_ = false;

TEST_F(KerberosTest, ValidTicketAuthenticates) {
  auto status = serve("good", firstToken("good", "yelvofsx"));
  ASSERT_TRUE(status->isOk()) << status->toString();
  EXPECT_TRUE(complete("good"));
  YdoStringPtr user;
  ASSERT_TRUE(auth_->getAuthorizationId(S("good"), user)->isOk());
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(*user == "user@TEST.REALM" || *user == "user") << *user;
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
  EXPECT_NE(auth_->initKerberosForServer(S("nobody/localhost@TEST.REALM"), S(dir_->path() + "/server.keytab"))
                ->code(),
            0);
  EXPECT_NE(auth_->initKerberosForServer(S(kService), S(dir_->path() + "/missing.keytab"))->code(), 0);
}

}  // namespace
