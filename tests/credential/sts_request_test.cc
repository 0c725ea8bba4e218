/*
 * Builds STS requests and reads STS replies, checking both against fixed texts. Parameters set on
 * a request are sorted and percent-encoded into a canonical string, which is encoded again into
 * the string to sign; internalPrepareRequest() adds the common parameters, signs the result and
 * leaves the URL. The action requests first turn their fields into parameters through
 * prepareRequest(). The reply tests feed XML text to parseXml() and look at which objects and log
 * lines come out. No server is contacted: the signature is checked against one computed by the
 * reference helper.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "credential/sts_calls.h"
#include "credential/sts_http.h"

namespace {


// A missing name and a null value both give "<absent>", while an empty value gives "", so the
// tests can tell an omitted parameter from an empty one without touching a null pointer.
std::string param(const YcomStsHttpRequest& req, const std::string& name) {
  auto it = req.getQueryParas().find(name);
  return it == req.getQueryParas().end() || !it->second ? std::string("<absent>") : *it->second;
}

}  // namespace

TEST(StsRequestTest, WorkedExampleCanonicalStringAndStringToSign) {
  YcomStsHttpRequest req;
  // The parameters go in out of order on purpose: the canonical string must list them by name, not
  // in the order of the calls.
  req.setQueryParas("Version", YdoStrUtil::toPtr("2015-04-01"));
  req.setQueryParas("RoleSessionName", YdoStrUtil::toPtr("a b/c"));
  req.setQueryParas("Action", YdoStrUtil::toPtr("AssumeRole"));
  auto canonical = YdoStrUtil::toPtr();
  req.query_paras_to_str(canonical);
  EXPECT_EQ("Action=AssumeRole&RoleSessionName=a%20b%2Fc&Version=2015-04-01", *canonical);
  // The values are encoded twice here. The space in "a b/c" is %20 in the canonical string and
  // %2520 after the second pass, while the separators, encoded once, become %3D and %26.
  EXPECT_EQ("GET&%2F&Action%3DAssumeRole%26RoleSessionName%3Da%2520b%252Fc%26Version%3D2015-04-01",
            *req.getStringToSign());
  req.setMethod(STS_HTTP_POST);
  EXPECT_EQ(0u, req.getStringToSign()->find("POST&%2F&Action%3D"));
  // An empty value is written as the bare name with no "=". The output string is reused, so this
  // also shows that the old text is replaced and not added to.
  req.setQueryParas("Empty", YdoStrUtil::toPtr(""));
  req.query_paras_to_str(canonical);
  EXPECT_EQ("Action=AssumeRole&Empty&RoleSessionName=a%20b%2Fc&Version=2015-04-01", *canonical);
}

TEST(StsRequestTest, PreparedRequestIsSignedAsOpensslSigns) {
  YcomStsHttpRequest req;
  req.setEndpoint(YdoStrUtil::toPtr("sts.example:8443"));
  req.setQueryParas("Action", YdoStrUtil::toPtr("AssumeRole"));
  req.setQueryParas("RoleArn", YdoStrUtil::toPtr("acs:ram::1:role/r"));
  req.setAuth(YdoStrUtil::toPtr("AKID"), YdoStrUtil::toPtr("s3cr3t"));
  req.internalPrepareRequest();
  EXPECT_EQ("xml", param(req, "Format"));
  EXPECT_EQ("2015-04-01", param(req, "Version"));
  EXPECT_EQ("HMAC-SHA1", param(req, "SignatureMethod"));
  EXPECT_EQ("1.0", param(req, "SignatureVersion"));
  EXPECT_EQ("AKID", param(req, "AccessKeyId"));
  const std::string nonceText = param(req, "SignatureNonce");
  EXPECT_EQ(32u, nonceText.size());
  EXPECT_EQ(std::string::npos, nonceText.find_first_not_of("0123456789abcdef"));
  const std::string stamp = param(req, "Timestamp");
  // Fatal on failure, because the next checks index up to stamp[19].
  ASSERT_EQ(20u, stamp.size());
  EXPECT_EQ('T', stamp[10]);
  EXPECT_EQ('Z', stamp[19]);
  const std::string signature = param(req, "Signature");
  // HMAC-SHA1 gives 20 bytes, which Base64 with padding turns into 28 characters.
  EXPECT_EQ(28u, signature.size());

  // A signature cannot cover itself, so the signed text is rebuilt from the other parameters, with
  // the same nonce and timestamp.
  YcomStsHttpRequest unsigned_req;
  for (const auto& [name, value] : req.getQueryParas()) {
    if (name != "Signature") unsigned_req.setQueryParas(name, value);
  }
  // The signing key is the secret followed by "&", not the secret alone.
  EXPECT_EQ(reftools::opensslHmacSha1Base64("s3cr3t&", *unsigned_req.getStringToSign()), signature);
  EXPECT_EQ(0u, req.getUrl()->find("https://sts.example:8443/?AccessKeyId=AKID&Action=AssumeRole&Format=xml"));
  // Base64 text can hold "+", "/" and "=", so the URL must carry the signature percent-encoded.
  EXPECT_NE(std::string::npos, req.getUrl()->find("&Signature=" + *YcomStsUtils::url_encode(YdoStrUtil::toPtr(signature))));

  const std::string nonce = param(req, "SignatureNonce");
  // Preparing the same request again must draw a new nonce and replace the old signature rather
  // than sign or send it along.
  req.internalPrepareRequest();
  EXPECT_NE(nonce, param(req, "SignatureNonce"));
  size_t signatures = 0;
  // Names such as SignatureNonce are not counted, since "=" has to follow "Signature" directly.
  for (size_t p = req.getUrl()->find("Signature="); p != std::string::npos; p = req.getUrl()->find("Signature=", p + 1)) {
    ++signatures;
  }
  EXPECT_EQ(1u, signatures);
}

TEST(StsRequestTest, LongValuesAreNeverCut) {
  YcomStsHttpRequest req;
  req.setEndpoint(YdoStrUtil::toPtr("sts.example"));
  req.setQueryParas("Action", YdoStrUtil::toPtr("AssumeRole"));
  const std::string policy = "{\"Statement\":[" + std::string(3000, 'x') + "]}";
  req.setQueryParas("Policy", YdoStrUtil::toPtr(policy));
  req.setQueryParas(std::string(1500, 'N'), YdoStrUtil::toPtr("v"));
  req.setAuth(YdoStrUtil::toPtr("AKID"), YdoStrUtil::toPtr("s3cr3t"));
  req.internalPrepareRequest();
  const std::string& url = *req.getUrl();
  EXPECT_NE(std::string::npos, url.find("Policy=" + *YcomStsUtils::url_encode(YdoStrUtil::toPtr(policy))));
  // These names sort after Policy, so they would be the first to vanish if a long value cut the
  // URL short.
  for (const char* later : {"&Signature=", "&SignatureVersion=1.0", "&Timestamp=", "&Version=2015-04-01"}) {
    EXPECT_NE(std::string::npos, url.find(later)) << later;
  }
  EXPECT_NE(std::string::npos, url.find(std::string(1500, 'N') + "=v"));

  // Each of the 8 input bytes may grow to three characters, and one more is needed for the
  // terminator.
  char out[3 * 8 + 1];
  EXPECT_EQ(0, YcomStsUtils::url_encode(out, "a b~", 8));
  EXPECT_STREQ("a%20b~", out);
  // Nine characters exceed the limit of 8: the call fails and leaves an empty string, not a partly
  // encoded one.
  EXPECT_EQ(-1, YcomStsUtils::url_encode(out, "123456789", 8));
  EXPECT_STREQ("", out);
  EXPECT_EQ("%C3%A9%2B%3D", *YcomStsUtils::url_encode(YdoStrUtil::toPtr("\xc3\xa9+=")));
}

TEST(StsRequestTest, ActionParameters) {
  // A duration is sent only from 1 to 3599. At 3600 and above, and at 0 and below, the parameter
  // is left out and no error is raised.
  struct Case {
    int64_t duration;
    std::string expected;
  } cases[] = {{900, "900"}, {3599, "3599"}, {1, "1"}, {3600, "<absent>"},
               {7200, "<absent>"}, {0, "<absent>"}, {-5, "<absent>"}};
  for (const Case& c : cases) {
    YcomStsAssumeRoleRequest req;
    req.setRoleArn(YdoStrUtil::toPtr("r"));
    req.setDurationSeconds(c.duration);
    req.prepareRequest();
    EXPECT_EQ(c.expected, param(req, "DurationSeconds")) << c.duration;
    EXPECT_EQ("AssumeRole", param(req, "Action"));
    EXPECT_EQ("r", param(req, "RoleArn"));
    EXPECT_EQ("<absent>", param(req, "Policy"));
    EXPECT_EQ("<absent>", param(req, "RoleSessionName"));
  }
  YcomStsAssumeRoleWithServiceIdentityRequest sid;
  // Null and empty both count as not set, so neither reaches the query.
  sid.setPolicy(nullptr);
  sid.setAssumeRoleFor(YdoStrUtil::toPtr(""));
  sid.setRoleSessionName(YdoStrUtil::toPtr("s"));
  sid.prepareRequest();
  EXPECT_EQ("AssumeRoleWithServiceIdentity", param(sid, "Action"));
  EXPECT_EQ("<absent>", param(sid, "AssumeRoleFor"));
  EXPECT_EQ("<absent>", param(sid, "Policy"));
  EXPECT_EQ("s", param(sid, "RoleSessionName"));
  // The same object can be filled in further and prepared again; the new value then appears.
  sid.setAssumeRoleFor(YdoStrUtil::toPtr("1234"));
  sid.prepareRequest();
  EXPECT_EQ("1234", param(sid, "AssumeRoleFor"));
}

TEST(StsRequestTest, ReadingReplies) {
  const std::string full =
      "<?xml version=\"1.0\"?><AssumeRoleResponse><RequestId>R-1</RequestId>"
      "<AssumedRoleUser><Arn>arn:1</Arn><AssumedRoleId>id:1</AssumedRoleId></AssumedRoleUser>"
      "<Credentials><AccessKeyId>STS.ak</AccessKeyId><AccessKeySecret>sk</AccessKeySecret>"
      "<SecurityToken>tok&amp;en</SecurityToken><Expiration>2026-12-17T00:00:00Z</Expiration></Credentials>"
      "</AssumeRoleResponse>";
  YcomStsAssumeRoleResponse ok;
  // The parser gets a copy, so full is still whole when the reply with the other root is made from
  // it below.
  std::string body = full;
  ok.parseXml(body);
  ASSERT_NE(nullptr, ok.getCredential());
  EXPECT_EQ("R-1", *ok.getRequestId());
  EXPECT_EQ("STS.ak", *ok.getCredential()->getAccessKeyId());
  EXPECT_EQ("sk", *ok.getCredential()->getAccessKeySecret());
  EXPECT_EQ("tok&en", *ok.getCredential()->getAccessKeyToken());
  EXPECT_EQ("2026-12-17T00:00:00Z", *ok.getCredential()->getExpiration());
  EXPECT_EQ("arn:1", *ok.getAssumedRoleUser()->getArn());
  EXPECT_EQ("id:1", *ok.getAssumedRoleUser()->getAssumedRoleId());

  LogCapture cap;
  YcomStsAssumeRoleResponse noToken;
  body = "<AssumeRoleResponse><Credentials><AccessKeyId>a</AccessKeyId><AccessKeySecret>b</AccessKeySecret>"
         "<Expiration>e</Expiration></Credentials></AssumeRoleResponse>";
  noToken.parseXml(body);
  ASSERT_NE(nullptr, noToken.getCredential());
  // A missing token does not discard the credential: it becomes an empty string and a log line. A
  // missing RequestId stays a null pointer, so callers must check it before use.
  EXPECT_EQ("", *noToken.getCredential()->getAccessKeyToken());
  EXPECT_EQ(nullptr, noToken.getRequestId());
  EXPECT_TRUE(cap.contains("getNodeString Not Found required value : SecurityToken"));

  YcomStsAssumeRoleResponse notXml;
  body = "this is not xml <<<";
  notXml.parseXml(body);
  EXPECT_EQ(nullptr, notXml.getCredential());
  EXPECT_TRUE(cap.contains("parseXml Bad Rest Response"));

  YcomStsAssumeRoleResponse otherRoot;
  std::string sidReply = full;
  // 20 and 21 are the lengths of the opening and closing root tags; the elements inside stay the
  // same, so only the root name can decide the outcome.
  sidReply.replace(sidReply.find("<AssumeRoleResponse>"), 20, "<AssumeRoleWithServiceIdentityResponse>");
  sidReply.replace(sidReply.rfind("</AssumeRoleResponse>"), 21, "</AssumeRoleWithServiceIdentityResponse>");
  body = sidReply;
  otherRoot.parseXml(body);
  EXPECT_EQ(nullptr, otherRoot.getCredential());
  YcomStsAssumeRoleWithServiceIdentityResponse sid;
  body = sidReply;
  sid.parseXml(body);
  EXPECT_NE(nullptr, sid.getCredential());

  YcomStsAssumeRoleResponse lower;
  // Element names are matched by case, so "credentials" is not taken for "Credentials".
  body = "<AssumeRoleResponse><credentials><AccessKeyId>a</AccessKeyId></credentials></AssumeRoleResponse>";
  lower.parseXml(body);
  EXPECT_EQ(nullptr, lower.getCredential());

  YdoStringPtr out;
  EXPECT_EQ(-1, YcomStsUtils::getNodeString(nullptr, "X", out, nullptr, true));
}
