// The audit log service: bucket checks, request options, the day's object
// name, its log lines (never a secret), and its place in start-up.
#include "namespace/audit/audit_log_service.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "namespace/ns_test_util.h"
#include "namespace/offer_service.h"

namespace {

struct CredentialAsk {
  std::string key;
  std::string secret;
  std::string token;
  int calls = 0;
};

// A service over the four settings, dated 2024-05-07, whose credential
// source records what it was asked (and fails when told to).
std::shared_ptr<YfsxNsAuditLogService> makeService(const char* uri, const char* endpoint, const char* key,
                                                   const char* secret, CredentialAsk& ask, bool credentialOk = true) {
  auto o = std::make_shared<YfsxNsAuditLogOptions>();
  o->bucketUri = S(uri);
  o->endpoint = S(endpoint);
  o->accessKey = S(key);
  o->accessSecret = S(secret);
  YfsxNsAuditLogService::Sources sources;
  sources.today = [] { return S("2024-05-07"); };
  sources.credential = [&ask, credentialOk](const YdoStringPtr& k, const YdoStringPtr& s, const YdoStringPtr& t,
                                            std::shared_ptr<YdoCredentialInfo>& out) {
    ++ask.calls;
    ask.key = *k;
    ask.secret = *s;
    ask.token = *t;
    if (credentialOk) out = std::make_shared<YdoCredentialInfo>(k, s, t);
    return credentialOk;
  };
  return std::make_shared<YfsxNsAuditLogService>(o, sources);
}

TEST(AuditLogServiceTest, ObjectNameOfTheDayUnderTheBucketPath) {
  struct Case {
    const char* uri;
    const char* bucket;
    const char* object;
  } cases[] = {
      {"nimbo://bkt.ep/", "bkt", "sysinfo/auditlog/2024-05-07/2024-05-07.auditlog"},
      {"nimbo://bkt/logs", "bkt", "logs/sysinfo/auditlog/2024-05-07/2024-05-07.auditlog"},
      {"nimbo://bkt/logs/", "bkt", "logs/sysinfo/auditlog/2024-05-07/2024-05-07.auditlog"},
      {"nimbo://bkt.x.y/a/b", "bkt", "a/b/sysinfo/auditlog/2024-05-07/2024-05-07.auditlog"},
      {"nimbo://id:topsecret@bkt.ep/logs", "bkt", "logs/sysinfo/auditlog/2024-05-07/2024-05-07.auditlog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    CredentialAsk ask;
    LogCapture log;
    auto s = makeService(c.uri, "ep:80", "AKID", "topsecret", ask);
    EXPECT_EQ("audit.log", s->getObjectName());
    ASSERT_TRUE(s->init());
    EXPECT_EQ(c.bucket, s->getBucket());
    EXPECT_EQ(c.object, s->getObjectName());
    EXPECT_EQ("AKID", s->getAccessKey());
    EXPECT_EQ("AKID", ask.key);
    EXPECT_EQ("topsecret", ask.secret);
    EXPECT_EQ("", ask.token);
    const auto& o = s->getRequestOptions();
    ASSERT_TRUE(o);
    EXPECT_EQ("ep:80", *o->getEndpoint());
    EXPECT_EQ("YelvoFS/4.6.9", *o->getRequestHeaders()->at("user-agent-module"));
    EXPECT_EQ(" YelvoCache", *o->getRequestHeaders()->at("user-agent-features"));
    EXPECT_TRUE(log.contains("load auditlog conf from yelvofsx cfg"));
    EXPECT_TRUE(log.contains(std::string("_auditlogName --- ") + c.object));
    EXPECT_TRUE(log.contains("init nimbo Client for audit log successfully"));
    EXPECT_EQ(std::string::npos, log.text().find("topsecret"));
  }
}

TEST(AuditLogServiceTest, ConfigurationErrorsEndInitWithOneLine) {
  struct Case {
    const char* uri;
    const char* endpoint;
    const char* line;
    const char* absent;
  } cases[] = {
      {"", "", "init nimbo Client for audit log failed and please check your bucket", "NIMBO endpoint"},
      {"nimbo://bkt/", "", "Failed to get NIMBO endpoint, please check your audit log configuration.", "getPath"},
      {"nimbo://AKID:topsecret@bkt", "ep", "Path is empty, not a valid bucket option nimbo://", "successfully"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    CredentialAsk ask;
    LogCapture log;
    auto s = makeService(c.uri, c.endpoint, "AKID", "topsecret", ask);
    EXPECT_FALSE(s->init());
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_FALSE(log.contains(c.absent));
    EXPECT_EQ(std::string::npos, log.text().find("topsecret"));
    EXPECT_FALSE(s->getRequestOptions());
    EXPECT_EQ("audit.log", s->getObjectName());
    EXPECT_EQ(0, ask.calls);
  }

  // A key without its secret: neither is used; the provider decides.
  CredentialAsk ask;
  auto half = makeService("nimbo://bkt/", "ep", "AKID", "", ask);
  ASSERT_TRUE(half->init());
  EXPECT_EQ("", half->getAccessKey());
  EXPECT_EQ("", ask.key);
  EXPECT_EQ("", ask.secret);

  CredentialAsk refused;
  auto noCredential = makeService("nimbo://bkt/", "ep", "AKID", "topsecret", refused, false);
  EXPECT_FALSE(noCredential->init());
  EXPECT_FALSE(noCredential->getRequestOptions());
}

TEST(AuditLogServiceTest, StartUpCreatesItOnlyWhenEnabledAndGoesOnWhenItFails) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    NsTempDir dir;
    auto options = loadNsOptions(dir, "[yelvofsx-namespace]\n"
                                      "namespace.meta-dir = " + dir.sub("meta") + "\n"
                                      "namespace.sysmanager.threads = 2\n"
                                      "namespace.audit.log.enable = " + (enabled ? "true" : "True") + "\n"
                                      "namespace.sysinfo.nimbo.uri = nimbo://bkt/logs\n"
                                      "namespace.sysinfo.nimbo.access.key = AKID\n"
                                      "namespace.sysinfo.nimbo.access.secret = topsecret\n");
    ASSERT_TRUE(options->validate());
    LogCapture log;
    auto root = std::make_shared<YfsxNsOfferService>(options);
    ASSERT_TRUE(root->start());  // no endpoint: the audit log fails, the service runs
    EXPECT_EQ(enabled, root->getAuditLogService() != nullptr);
    EXPECT_EQ(enabled, log.contains("Failed to get NIMBO endpoint"));
    EXPECT_EQ(std::string::npos, log.text().find("topsecret"));
    root->stop();
  }
}

}  // namespace
