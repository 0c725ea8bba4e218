#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/logging.h"
#include "credential/sts_calls.h"
#include "http/bad_replies.h"
#include "http/test_http_server.h"

namespace {

const char* kReply =
    "<AssumeRoleResponse><RequestId>REQ-7</RequestId>"
    "<AssumedRoleUser><Arn>arn:r</Arn><AssumedRoleId>rid</AssumedRoleId></AssumedRoleUser>"
    "<Credentials><AccessKeyId>STS.id</AccessKeyId><AccessKeySecret>STS.secret</AccessKeySecret>"
    "<SecurityToken>STS.token</SecurityToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>"
    "</AssumeRoleResponse>";

// An HTTPS stub of the security token service, trusted through SSL_CERT_FILE.
class StsClientTest : public FlagSavingTest {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    setenv("SSL_CERT_FILE", server_.certFile().c_str(), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  void answer(int status, const std::string& body, bool withRequestId = true) {
    server_.setRoutes("{\"/\": {\"status\": " + std::to_string(status) + ", \"body\": " + jsonText(body) +
                      (withRequestId ? ", \"headers\": {\"x-hvq-request-id\": \"HDR-1\"}" : "") + "}}");
  }

  YcomStsRequestOptionsPtr options(int32_t retryCount = 3, int32_t timeoutMs = 5000) {
    auto o = std::make_shared<YcomStsRequestOptions>(
        YdoStrUtil::toPtr("localhost:" + std::to_string(server_.port())), YdoStrUtil::toPtr("LONGAK"),
        YdoStrUtil::toPtr("LONGSECRET"), retryCount, timeoutMs, 2000);
    o->setRetryInterval(10);
    return o;
  }

  // The query parameters the stub received, in the order sent.
  std::map<std::string, std::string> lastQuery() {
    std::map<std::string, std::string> out;
    if (server_.requests().empty()) return out;
    const std::string q = server_.requests().back().get<std::string>("query");
    size_t pos = 0;
    while (pos <= q.size()) {
      size_t amp = q.find('&', pos);
      if (amp == std::string::npos) amp = q.size();
      const std::string pair = q.substr(pos, amp - pos);
      const size_t eq = pair.find('=');
      out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
      pos = amp + 1;
    }
    return out;
  }

  TestHttpServer server_{true};
};

}  // namespace

TEST_F(StsClientTest, AssumeRoleReadsTheCredentialAndSendsItsParameters) {
  answer(200, kReply);
  YcomStsAssumeRoleCall call(options());
  call.setRoleArn(YdoStrUtil::toPtr("acs:ram::1:role/reader"));
  call.setRoleSessionName(YdoStrUtil::toPtr("session one"));
  call.setPolicy(YdoStrUtil::toPtr(""));
  call.setDurationSeconds(900);
  YcomStsStatusPtr status = call.execute();
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  ASSERT_NE(nullptr, call.getResponse()->getCredential());
  EXPECT_EQ("STS.token", *call.getResponse()->getCredential()->getAccessKeyToken());
  EXPECT_EQ("HDR-1", *call.getResponse()->getHvqRequestId());
  EXPECT_EQ("REQ-7", *call.getResponse()->getRequestId());

  auto q = lastQuery();
  EXPECT_EQ("AssumeRole", q["Action"]);
  EXPECT_EQ("900", q["DurationSeconds"]);
  EXPECT_EQ("session%20one", q["RoleSessionName"]);
  EXPECT_EQ(0u, q.count("Policy"));
  EXPECT_EQ("LONGAK", q["AccessKeyId"]);
  EXPECT_EQ("QRV YelvoSTS 4.6.9", server_.requests().back().get<std::string>("headers.user-agent"));

  // The raw query is the canonical string; without its Signature pair it
  // is what was signed.
  const std::string raw = server_.requests().back().get<std::string>("query");
  const size_t s = raw.find("&Signature=");
  ASSERT_NE(std::string::npos, s);
  const size_t e = raw.find('&', s + 1);
  const std::string canonical = raw.substr(0, s) + (e == std::string::npos ? "" : raw.substr(e));
  const std::string toSign = "GET&%2F&" + *YcomStsUtils::url_encode(YdoStrUtil::toPtr(canonical));
  std::string sig = q["Signature"];
  for (std::string::size_type p; (p = sig.find("%2B")) != std::string::npos;) sig.replace(p, 3, "+");
  for (std::string::size_type p; (p = sig.find("%2F")) != std::string::npos;) sig.replace(p, 3, "/");
  for (std::string::size_type p; (p = sig.find("%3D")) != std::string::npos;) sig.replace(p, 3, "=");
  EXPECT_EQ(sig, reftools::opensslHmacSha1Base64("LONGSECRET&", toSign));
}

TEST_F(StsClientTest, DurationPolicyAndAssumeRoleForOnTheWire) {
  answer(200, kReply);
  for (int64_t d : {3600, 7200, 0, -5}) {
    YcomStsAssumeRoleCall call(options());
    call.setRoleArn(YdoStrUtil::toPtr("r"));
    call.setDurationSeconds(d);
    ASSERT_TRUE(call.execute()->isOk());
    EXPECT_EQ(0u, lastQuery().count("DurationSeconds")) << d;
  }
  const std::string longPolicy = "{\"Version\":\"1\",\"Statement\":[" + std::string(2000, 'p') + "]}";
  YcomStsAssumeRoleWithServiceIdentityCall sid(options());
  sid.setRoleArn(YdoStrUtil::toPtr("r"));
  sid.setAssumeRoleFor(YdoStrUtil::toPtr(""));
  sid.setPolicy(YdoStrUtil::toPtr(longPolicy));
  ASSERT_TRUE(sid.execute()->isOk());
  auto q = lastQuery();
  EXPECT_EQ("AssumeRoleWithServiceIdentity", q["Action"]);
  EXPECT_EQ(0u, q.count("AssumeRoleFor"));
  EXPECT_EQ(*YcomStsUtils::url_encode(YdoStrUtil::toPtr(longPolicy)), q["Policy"]);
  EXPECT_EQ(1u, q.count("Timestamp"));
  EXPECT_EQ(1u, q.count("Version"));
  // The reply has the other action's root element: no credential.
  EXPECT_EQ(nullptr, sid.getResponse()->getCredential());
}

TEST_F(StsClientTest, FailuresRetriesAndRequestIds) {
  // 403: final at once.
  answer(403, "<Error><Code>InvalidAccessKeyId</Code></Error>", false);
  YcomStsAssumeRoleCall denied(options(3));
  YcomStsStatusPtr status = denied.execute();
  EXPECT_EQ(403, status->getErrCode());
  EXPECT_NE(std::string::npos, status->getErrMsg()->find("HTTP/1.1 403"));
  EXPECT_NE(std::string::npos, status->getErrMsg()->find(" ERROR_CODE : "));
  EXPECT_EQ("", *denied.getResponse()->getHvqRequestId());
  EXPECT_EQ(1u, server_.requests().size());

  // 503: every attempt is made.
  answer(503, "busy", false);
  YcomStsAssumeRoleCall busy(options(3));
  EXPECT_EQ(503, busy.execute()->getErrCode());
  EXPECT_EQ(4u, server_.requests().size());

  // No key pair: refused before sending, and retried like any failure.
  auto noKey = options(2);
  noKey->setAccessKey(YdoStrUtil::toPtr(""));
  YcomStsAssumeRoleCall missing(noKey);
  status = missing.execute();
  EXPECT_EQ(23000, status->getErrCode());
  EXPECT_EQ("Failed to get STS access key from configuration.", *status->getErrMsg());
  EXPECT_EQ("", *missing.getResponse()->getHvqRequestId());
  EXPECT_EQ(4u, server_.requests().size());

  auto noEndpoint = options(1);
  noEndpoint->setEndpoint(nullptr);
  YcomStsAssumeRoleCall nowhere(noEndpoint);
  EXPECT_EQ("Failed to get object endpoint, please check your configuration.",
            *nowhere.execute()->getErrMsg());
}

// Broken replies over TLS: the call fails with a message (a timeout only
// for a stalled reply), every attempt connects to the server, and a good reply
// afterwards is read.
TEST_F(StsClientTest, BrokenRepliesFailTheCall) {
  for (const BadReply& r : kBadReplies) {
    SCOPED_TRACE(r.name);
    server_.setRoutes(badReplyRoute("/", r));
    const size_t before = server_.connections();  // as in MetaClientTest
    YcomStsAssumeRoleCall call(options(2, 500));  // two attempts
    YcomStsStatusPtr status = call.execute();
    EXPECT_FALSE(status->isOk());
    ASSERT_NE(nullptr, status->getErrMsg());
    EXPECT_EQ(r.stallMs > 0, status->getErrMsg()->find("imeout") != std::string::npos) << *status->getErrMsg();
    EXPECT_EQ(nullptr, call.getResponse()->getCredential());
    EXPECT_EQ(before + 2, server_.waitForConnections(before + 2));
  }
  answer(200, kReply);
  YcomStsAssumeRoleCall ok(options(1, 500));
  YcomStsStatusPtr status = ok.execute();
  ASSERT_TRUE(status->isOk()) << YdoStrUtil::toPrint(status->getErrMsg());
  EXPECT_EQ("STS.token", *ok.getResponse()->getCredential()->getAccessKeyToken());
}

TEST_F(StsClientTest, UntrustedCertificateAndMaskedLogs) {
  // Another stub whose certificate nobody trusts.
  TestHttpServer other(true);
  ASSERT_GT(other.port(), 0);
  auto untrustedOptions = options(1);
  untrustedOptions->setEndpoint(YdoStrUtil::toPtr("localhost:" + std::to_string(other.port())));
  YcomStsAssumeRoleCall untrusted(untrustedOptions);
  YcomStsStatusPtr status = untrusted.execute();
  EXPECT_EQ(23001, status->getErrCode());
  EXPECT_NE(std::string::npos, status->getErrMsg()->find("certificate")) << *status->getErrMsg();
  EXPECT_TRUE(other.requests().empty());

  FLAGS_v.store(99);
  LogCapture cap;
  answer(500, "oops", false);
  YcomStsAssumeRoleCall failing(options(1));
  EXPECT_FALSE(failing.execute()->isOk());
  answer(200, kReply);
  YcomStsAssumeRoleCall ok(options(1));
  EXPECT_TRUE(ok.execute()->isOk());
  EXPECT_TRUE(cap.contains("Failed to send request to https://"));
  EXPECT_TRUE(cap.contains("Signature=******"));
  const std::string sig = lastQuery()["Signature"];
  for (const std::string& secret : {sig, std::string("LONGSECRET"), std::string("STS.secret"),
                                    std::string("STS.token")}) {
    EXPECT_FALSE(cap.contains(secret)) << secret;
  }
}

TEST(StsClientFactoryTest, ClientsAreSharedByKeyPairRetriesAndTimeouts) {
  auto a = std::make_shared<YcomStsRequestOptions>(YdoStrUtil::toPtr("e1"), YdoStrUtil::toPtr("ak"),
                                                   YdoStrUtil::toPtr("sk"));
  auto b = std::make_shared<YcomStsRequestOptions>(YdoStrUtil::toPtr("e2"), YdoStrUtil::toPtr("ak"),
                                                   YdoStrUtil::toPtr("sk"));
  b->setRetryInterval(1);
  b->setIdleTimeout(1000);
  auto c = std::make_shared<YcomStsRequestOptions>(YdoStrUtil::toPtr("e1"), YdoStrUtil::toPtr("ak"),
                                                   YdoStrUtil::toPtr("sk"));
  c->setRetryCount(2);
  auto factory = YcomStsClientFactory::getInstance();
  EXPECT_EQ(factory->getHttpClient(a), factory->getHttpClient(b));
  EXPECT_NE(factory->getHttpClient(a), factory->getHttpClient(c));
  EXPECT_EQ("aksk5300005000", *a->getCacheKey());
  EXPECT_EQ(23001, YcomStsBrpcClient::parseHttpRetCode("Fail to connect"));
  EXPECT_EQ(503, YcomStsBrpcClient::parseHttpRetCode("HTTP/1.1 503 Service Unavailable: x"));
}
