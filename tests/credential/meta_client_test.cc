#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/env_guard.h"
#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/logging.h"
#include "common/test_ports.h"
#include "common/timer.h"
#include "credential/meta_client.h"
#include "http/bad_replies.h"
#include "http/base64_util.h"
#include "http/test_http_server.h"

namespace {

std::shared_ptr<YdoCredentialProviderInfo> provider(const std::string& endpoint) {
  return std::make_shared<YdoCredentialProviderInfo>(YdoStrUtil::toPtr(endpoint), YdoStrUtil::toPtr("JSON"));
}

std::string b64(const std::string& s) {
  std::string out(static_cast<size_t>(YcomBase64Util::base64EncodeMaxLength(static_cast<int32_t>(s.size()))), '\0');
  out.resize(static_cast<size_t>(YcomBase64Util::base64Encode(reinterpret_cast<const unsigned char*>(s.data()),
                                                              static_cast<int32_t>(s.size()), &out[0])));
  return out;
}

const char* kCreds = R"({"AccessKeyId": "WVN.id", "AccessKeySecret": "WVN.secret", "SecurityToken": "WVN.token", "Expiration": "x"})";

class MetaClientTest : public FlagSavingTest {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    meta_.setRetryPauseMs(1);
    meta_.setMetadataBaseUrl(server_.url("/latest/meta-data/"));
  }
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = server_.dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::shared_ptr<YcomHandleCtx> get(const std::string& endpoint) {
    token_.reset();
    return meta_.getToken(provider(endpoint), token_, nullptr, false);
  }
  TestHttpServer server_;
  YcomNuboraMetaClient meta_;
  std::shared_ptr<YdoCredentialTokenInfo> token_;
};

}  // namespace

TEST_F(MetaClientTest, ClusterMetaServiceOnTheThirdPort) {
  // The service answers on base + 2; base and base + 1 refuse connections.
  std::unique_ptr<testports::ClosedPort> closed[2];
  std::unique_ptr<TestHttpServer> qrv;
  for (int attempt = 0; attempt < 20 && !qrv; ++attempt) {
    const int base = testports::freeLoopbackPort();
    closed[0] = std::make_unique<testports::ClosedPort>(base);
    closed[1] = std::make_unique<testports::ClosedPort>(base + 1);
    if (!closed[0]->ok() || !closed[1]->ok() || !testports::loopbackPortBindable(base + 2)) continue;
    auto server = std::make_unique<TestHttpServer>(false, base + 2);
    if (server->port() == base + 2) qrv = std::move(server);
  }
  ASSERT_NE(nullptr, qrv) << "no three free loopback ports in a row";
  qrv->setRoutes(R"({"/role-access-key-id": {"body": "QRV.id"},
                     "/role-access-key-secret": {"body": "QRV.secret"},
                     "/role-security-token": {"body": "QRV.token"}})");
  meta_.setMetaHost("127.0.0.1");
  meta_.setMetaPort(qrv->port() - 2);
  LogCapture cap;
  auto status = get("QRV");
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  EXPECT_EQ("QRV.id", *token_->getAccessKeyId());
  EXPECT_EQ("QRV.secret", *token_->getAccessKeySecret());
  EXPECT_EQ("QRV.token", *token_->getAccessKeyToken());
  EXPECT_EQ(0, token_->getTime());
  // Three items, each after 2 ports x 3 failed requests.
  EXPECT_EQ(18u, cap.count("from MetaServer with error"));

  qrv->setRoutes(R"({"/role-access-key-id": {"body": "unknown"},
                     "/role-access-key-secret": {"body": "QRV.secret"},
                     "/role-security-token": {"body": "QRV.token"}})");
  meta_.setMetaPort(qrv->port());
  status = get("QRV");
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ("failed to get token from QRV meta server.", *status->getErrMsg());
}

TEST_F(MetaClientTest, InstanceRoleAndItsCredentials) {
  server_.setRoutes(std::string(R"({"/latest/meta-data/kestrum/security-credentials/": {"body": "bound-role"},
                        "/latest/meta-data/kestrum/security-credentials/bound-role": {"body": )") +
                    jsonText(kCreds) + "}}");
  meta_.setWvnRoleName(YdoStrUtil::toPtr("configured"));
  EXPECT_EQ("bound-role", *meta_.getRoleName());
  auto status = get("WVN_ROLE");
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  EXPECT_EQ("WVN.token", *token_->getAccessKeyToken());

  // An empty role listing: no role.
  server_.setRoutes(R"({"/latest/meta-data/kestrum/security-credentials/": {"body": ""}})");
  meta_.setWvnRoleName(nullptr);
  status = get("WVN_ROLE");
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ("the WVN hasn't bind any role", *status->getErrMsg());

  // A role with a trailing newline is kept, but never put on the wire.
  server_.setRoutes(R"({"/latest/meta-data/kestrum/security-credentials/": {"body": "evil\r\nX-Injected: 1\n"}})");
  meta_.setWvnRoleName(nullptr);
  EXPECT_EQ("evil\r\nX-Injected: 1\n", *meta_.getRoleName());
  const size_t before = server_.requests().size();
  status = get("WVN_ROLE");
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ(0u, status->getErrMsg()->find("Failed to create channel to "));
  EXPECT_EQ(before, server_.requests().size());

  // Unreachable service: the configured role stays.
  server_.stop();
  meta_.setWvnRoleName(YdoStrUtil::toPtr("configured"));
  EXPECT_EQ("configured", *meta_.getRoleName());
}

TEST_F(MetaClientTest, UrlProviderRetriesBadAnswersAndHidesItsQuery) {
  server_.setRoutes(R"({"/creds": {"body": "[]"}, "/num": {"body": "{\"AccessKeyId\": \"a\", \"AccessKeySecret\": \"b\", \"SecurityToken\": 5}"}})");
  FLAGS_v.store(99);
  LogCapture cap;
  auto status = get(server_.url("/creds?key=QUERYSECRET"));
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ("Failed to get secret from server " + server_.url("/creds") + " after 10 retries.",
            *status->getErrMsg());
  EXPECT_EQ(10u, server_.requests().size());
  EXPECT_EQ(10u, cap.count("hasn't all member"));
  EXPECT_FALSE(cap.contains("QUERYSECRET"));
  EXPECT_EQ(23005, get(server_.url("/num"))->getErrCode());

  server_.setRoutes(std::string(R"({"/creds": {"body": )") + jsonText(kCreds) + "}}");
  status = get(server_.url("/creds?key=QUERYSECRET"));
  ASSERT_TRUE(status->isOk());
  EXPECT_EQ("WVN.secret", *token_->getAccessKeySecret());
  EXPECT_FALSE(cap.contains("QUERYSECRET"));
  EXPECT_FALSE(cap.contains("WVN.secret"));
  EXPECT_FALSE(cap.contains("WVN.token"));

  status = get("");
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ(0u, status->getErrMsg()->find("Failed to create channel to "));
}

// Broken replies of a credential URL, over HTTP and HTTPS: each attempt
// fails on its own (a stalled one after the request timeout), the provider
// gives up after its ten attempts with its error, and the next good reply
// is read.
TEST_F(MetaClientTest, UrlProviderGivesUpOnBrokenReplies) {
  TestHttpServer tls(true);
  ASSERT_GT(tls.port(), 0);
  EnvGuard env;
  env.set("SSL_CERT_FILE", tls.certFile());
  meta_.setRequestTimeoutMs(200);
  for (const TestHttpServer* s : {&server_, &tls}) {
    const bool https = s == &tls;
    const std::string url = s->url("/creds", https);
    for (const BadReply& r : kBadReplies) {
      SCOPED_TRACE(std::string(r.name) + (https ? " over https" : " over http"));
      s->setRoutes(badReplyRoute("/creds", r));
      // Attempts are counted as connections: under load the time-out can
      // end an attempt in its TLS handshake, before the request is sent.
      const size_t before = s->connections();
      auto status = get(url);
      ASSERT_EQ(23005, status->getErrCode());
      EXPECT_EQ("Failed to get secret from server " + url + " after 10 retries.", *status->getErrMsg());
      EXPECT_EQ(before + 10, s->waitForConnections(before + 10));
    }
    s->setRoutes(std::string(R"({"/creds": {"body": )") + jsonText(kCreds) + "}}");
    auto status = get(url);
    ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
    EXPECT_EQ("WVN.secret", *token_->getAccessKeySecret());
  }
}

TEST_F(MetaClientTest, SecretsFilesAndPrefixes) {
  const std::string dir = server_.dir() + "/creds";
  mkdir(dir.c_str(), 0700);
  writeFile("creds/AccessKeyId", " FILE.id \r\n");
  writeFile("creds/AccessKeySecret", "FILE.secret\n");
  FLAGS_v.store(99);
  LogCapture cap;
  auto status = get("secrets://" + dir + "/");
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  EXPECT_EQ("FILE.id \r", *token_->getAccessKeyId());
  EXPECT_EQ("FILE.secret", *token_->getAccessKeySecret());
  EXPECT_EQ("", *token_->getAccessKeyToken());
  EXPECT_TRUE(cap.contains("SecretFile is not exist: " + dir + "/SecurityToken"));
  writeFile("creds/SecurityToken", "FILE.token");
  ASSERT_TRUE(get("secrets://" + dir + "/")->isOk());
  EXPECT_EQ("FILE.token", *token_->getAccessKeyToken());

  status = get("secrets://" + dir);
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ("SecretFile is not exist: " + dir + "AccessKeyId", *status->getErrMsg());
  EXPECT_EQ("SecretPrefix is not exist.", *get("secrets://")->getErrMsg());

  const std::string json = writeFile("creds.json", R"({"AccessKeyId": "J.id", "AccessKeySecret": "J.secret"})");
  ASSERT_TRUE(get("secrets://" + json)->isOk());
  EXPECT_EQ("J.secret", *token_->getAccessKeySecret());
  EXPECT_EQ("", *token_->getAccessKeyToken());
  writeFile("creds.json", R"({"AccessKeyId": 7, "AccessKeySecret": "J.secret"})");
  EXPECT_EQ("Json object from Secret File hasn't enough member.", *get("secrets://" + json)->getErrMsg());
  writeFile("creds.json", "{not json");
  EXPECT_EQ("Json object from Secret File hasn't enough member.", *get("secrets://" + json)->getErrMsg());
  EXPECT_TRUE(cap.contains("Failed to parse Json object from " + json));
  for (const char* secret : {"FILE.secret", "FILE.token", "J.secret"}) {
    EXPECT_FALSE(cap.contains(secret)) << secret;
  }
}

TEST_F(MetaClientTest, PluginsAndTheAssumeRolePlugin) {
  EXPECT_EQ("Plugin not found.", *get("provider://other")->getErrMsg());
  EXPECT_EQ("Plugin not found.", *get("provider://")->getErrMsg());
  YcomNuboraMetaClient::registerPlugin("mine", [](const YcomCredentialProviderPtr& p, YcomCredentialTokenPtr& out,
                                                  const YcomCredentialTokenPtr&, bool force) {
    out = std::make_shared<YdoCredentialTokenInfo>(
        YdoStrUtil::toPtr(p->getProperties()->getString("k", "")), YdoStrUtil::toPtr("s"),
        YdoStrUtil::toPtr(force ? "forced" : "t"), 42);
    return std::make_shared<YcomHandleCtx>();
  });
  auto prov = provider("provider://mine?k=v1&k=v2&junk& x=y=z ");
  token_.reset();
  ASSERT_TRUE(meta_.getToken(prov, token_, nullptr, true)->isOk());
  EXPECT_EQ("v2", *token_->getAccessKeyId());
  EXPECT_EQ("forced", *token_->getAccessKeyToken());
  EXPECT_EQ("y=z", prov->getProperties()->getString("x", ""));

  auto bad = get("provider://ASSUME_ROLE?assume.role.sts.accessKeyId=*bad*&assume.role.sts.accessKeySecret=" +
                 b64("sk"));
  EXPECT_EQ(23005, bad->getErrCode());
  EXPECT_EQ("Failed to decode credential provider property.", *bad->getErrMsg());
}

TEST_F(MetaClientTest, AssumeRoleProviderChecksItsProperties) {
  struct Case {
    std::map<std::string, std::string> props;
    std::string message;
  } cases[] = {
      {{}, "Failed to get STS AK for ASSUME_ROLE."},
      {{{"assume.role.sts.accessKeyId", "a"}, {"assume.role.sts.accessKeySecret", "b"}},
       "Failed to get secret from STS with ASSUME_ROLE, because roleArn is empty."},
      {{{"assume.role.sts.accessKeyId", "a"}, {"assume.role.sts.accessKeySecret", "b"}, {"assume.role.roleArn", "r"}},
       "Failed to get secret from STS with ASSUME_ROLE, because roleSessionName is empty."},
  };
  for (const Case& c : cases) {
    auto p = provider("ASSUME_ROLE");
    p->setProperties(std::make_shared<YdoOptions>(c.props));
    token_.reset();
    auto status = meta_.getToken(p, token_, nullptr, false);
    EXPECT_EQ(23005, status->getErrCode());
    EXPECT_EQ(c.message, *status->getErrMsg());
  }
  EXPECT_EQ("Failed to get secret from STS with ASSUME_ROLE, because the credential properties is empty.",
            *get("ASSUME_ROLE")->getErrMsg());
}

TEST(StsProviderTest, AssumeRoleThroughThePluginEndpoint) {
  TestHttpServer sts(true);
  ASSERT_GT(sts.port(), 0);
  setenv("SSL_CERT_FILE", sts.certFile().c_str(), 1);
  sts.setRoutes(R"({"/": {"body": "<AssumeRoleResponse><Credentials><AccessKeyId>T.id</AccessKeyId><AccessKeySecret>T.secret</AccessKeySecret><SecurityToken>T.token</SecurityToken><Expiration>e</Expiration></Credentials></AssumeRoleResponse>"}})");
  YcomNuboraMetaClient meta;
  const std::string endpoint = "provider://ASSUME_ROLE?assume.role.roleArn=R&assume.role.roleSessionName=S"
                               "&assume.role.sts.endpoint=localhost:" + std::to_string(sts.port()) +
                               "&assume.role.sts.accessKeyId=" + b64("LongTermId") +
                               "&assume.role.sts.accessKeySecret=" + b64("LongTermSecret");
  std::shared_ptr<YdoCredentialTokenInfo> token;
  const int64_t before = CommonTimer::currentTimeMillis();
  auto status = meta.getToken(provider(endpoint), token, nullptr, false);
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  EXPECT_EQ("T.token", *token->getAccessKeyToken());
  EXPECT_GE(token->getTime(), before);
  auto q = sts.requests().back().get<std::string>("query");
  EXPECT_NE(std::string::npos, q.find("AccessKeyId=LongTermId"));
  EXPECT_NE(std::string::npos, q.find("RoleArn=R"));

  // A reply without a credential fails; a retry count that is not a number
  // keeps the client's 5 attempts.
  sts.setRoutes(R"({"/": {"status": 500, "body": "no"}})");
  auto p = provider("ASSUME_ROLE");
  p->setProperties(std::make_shared<YdoOptions>(std::map<std::string, std::string>{
      {"assume.role.sts.accessKeyId", "other-id"}, {"assume.role.sts.accessKeySecret", "x"},
      {"assume.role.sts.endpoint", "localhost:" + std::to_string(sts.port())}, {"assume.role.roleArn", "R"},
      {"assume.role.roleSessionName", "S"}, {"assume.role.retry.count", "abc"},
      {"assume.role.retry.interval.mills", "1"}}));
  const size_t sent = sts.requests().size();
  status = meta.getToken(p, token, nullptr, false);
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_NE(std::string::npos, status->getErrMsg()->find("HTTP/1.1 500"));
  EXPECT_EQ(sent + 5, sts.requests().size());
}
