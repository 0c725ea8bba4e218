// Per-store setting readers and the conversion of received credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "common/config.h"
#include "common/log_capture.h"
#include "inode/inode_test_util.h"
#include "common/scoped_temp_dir.h"
#include "inode/util.h"
#include "wire/yfsx_security_proto.h"

namespace {

// The store-settings lookup over the common section of a configuration
// file: the most specific of the four keys wins.
class StoreConf {
 public:
  // Takes the map by value and keeps its own copy, so a StoreConf does not depend on the reader
  // that produced the settings.
  explicit StoreConf(std::map<std::string, std::string> kv) : kv_(std::move(kv)) {}

  // For scheme nimbo, bucket special and name region, the keys tried are
  // yelvofsx.nimbo.bucket.special.region, yelvofsx.nimbo.special.region, yelvofsx.nimbo.region and
  // yelvofsx.filestore.region, in that order.
  std::string getValue(const std::string& scheme, const std::string& bucket,
                       const std::string& name, const std::string& def) const {
    // A path without a bucket gets the default at once, so even the yelvofsx.filestore keys do not
    // apply to it.
    if (scheme.empty() || bucket.empty()) return def;
    for (const std::string& key :
         {"yelvofsx." + scheme + ".bucket." + bucket + "." + name,
          "yelvofsx." + scheme + "." + bucket + "." + name, "yelvofsx." + scheme + "." + name,
          "yelvofsx.filestore." + name}) {
      auto it = kv_.find(key);
      // A key that is present ends the search even when its value is empty or malformed; the more
      // general keys are not tried after it.
      if (it != kv_.end()) return it->second;
    }
    return def;
  }

  // The outputs are assigned only once both id and secret are found, so a false return leaves the
  // caller's values alone. Each part is looked up on its own, so the id may come from a bucket key
  // and the secret from a wider one.
  bool getCredentials(const YfsxPathPtr& path, YdoStringPtr& id, YdoStringPtr& secret,
                      YdoStringPtr& token) const {
    if (!path || !path->isValid()) return false;
    const std::string i = getValue(path->getScheme(), path->getBucket(), "accessKeyId", "");
    const std::string s = getValue(path->getScheme(), path->getBucket(), "accessKeySecret", "");
    if (i.empty() || s.empty()) return false;
    id = S(i);
    secret = S(s);
    // The token is optional and becomes an empty string, not null, when it is not configured.
    token = S(getValue(path->getScheme(), path->getBucket(), "securityToken", ""));
    return true;
  }

 private:
  std::map<std::string, std::string> kv_;
};

// Receives the settings that fillFileStoreConf reads. The type is local to this file's unnamed
// namespace, so YfsxUtil can reach it only through a template, and the setter names and parameter
// types have to match what that template calls.
struct OpContext {
  void setUseSLD(bool v) { useSld = v; }
  void setEnableHttps(bool v) { https = v; }
  void setEnableMd5(bool v) { md5 = v; }
  void setEnableCrc64(bool v) { crc64 = v; }
  void setHttpLib(int32_t v) { httpLib = v; }
  void setRetryCount(int32_t v) { retryCount = v; }
  void setRetryInterval(int64_t v) { retryInterval = v; }
  void setTimeout(int64_t v) { timeout = v; }
  void setConnectionTimeout(int64_t v) { connectionTimeout = v; }
  void setIdleTimeout(int64_t v) { idleTimeout = v; }
  void setMaxConnsPerHost(int32_t v) { maxConns = v; }
  // The starting values make an untouched field visible: -1 is configured by none of the tests, so
  // finding it afterwards means the setter was not called with a parsed value.
  bool useSld = true;
  bool https = false;
  bool md5 = false;
  bool crc64 = false;
  int32_t httpLib = -1;
  int32_t retryCount = -1;
  int64_t retryInterval = -1;
  int64_t timeout = -1;
  int64_t connectionTimeout = -1;
  int64_t idleTimeout = -1;
  int32_t maxConns = -1;
};

// Settings pass through a real file and the real reader, so key names that contain dots and values
// that are empty are tested as the program would see them.
class StoreConfUtilTest : public testing::Test {
 protected:
  // Writes the lines into the common section of a configuration file and
  // reads the section back as the program does.
  std::shared_ptr<StoreConf> load(const std::string& lines) {
    const std::string file = dir_.sub("yelvofsx.cfg");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it. A second load in the same test overwrites the file, but the
    // earlier StoreConf has its own map and is unaffected.
    std::ofstream(file) << "[yelvofsx-common]\n" << lines;
    YcomOptionsImpl reader("yelvofsx.cfg", "YELVO_TEST_UNUSED_CONF_DIR");
    // A fatal ASSERT would not compile here, because it returns without a value and this function
    // returns a pointer.
    EXPECT_TRUE(reader.loadConfigFromFile(S(file)));
    return std::make_shared<StoreConf>(reader.getConfMap("yelvofsx-common"));
  }
  // Builds the path without checking it, so that tests can also pass invalid ones such as
  // "/tmp/x".
  static YfsxPathPtr path(const std::string& url) { return std::make_shared<YfsxPath>(S(url)); }

  ScopedTempDir dir_;
};

TEST_F(StoreConfUtilTest, RegionFromMostSpecificKey) {
  auto conf = load(
      "yelvofsx.nimbo.mybucket.region=r1\n"
      "yelvofsx.filestore.region=r2\n"
      "yelvofsx.nimbo.bucket.special.region=r3\n"
      "yelvofsx.nimbo.special.region=r4\n");
  YdoStringPtr region;
  // The endpoint after the dot is not part of the bucket, so "mybucket.ep1" finds the mybucket
  // key. Bucket other has no key of its own and falls back to r2, and for special the key with
  // ".bucket." beats the shorter one, giving r3 over r4.
  EXPECT_TRUE(YfsxUtil::getRegionFromStoreConf(path("nimbo://mybucket.ep1/x"), region, conf));
  EXPECT_EQ(*region, "r1");
  EXPECT_TRUE(YfsxUtil::getRegionFromStoreConf(path("nimbo://other.ep1/x"), region, conf));
  EXPECT_EQ(*region, "r2");
  EXPECT_TRUE(YfsxUtil::getRegionFromStoreConf(path("nimbo://special/x"), region, conf));
  EXPECT_EQ(*region, "r3");

  // A key with an empty value counts as not found, yet the output is still overwritten with an
  // empty string. Callers have to go by the return value and not by a change in region.
  auto empty = load("yelvofsx.nimbo.region=\n");
  EXPECT_FALSE(YfsxUtil::getRegionFromStoreConf(path("nimbo://b/x"), region, empty));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(*region, "");

  // In these three cases no lookup result is written: the first path is invalid, the second has no
  // bucket, and the third is null. The wider filestore region r2 is not used for them.
  YdoStringPtr untouched = S("keep");
  EXPECT_FALSE(YfsxUtil::getRegionFromStoreConf(path("/tmp/x"), untouched, conf));
  EXPECT_FALSE(YfsxUtil::getRegionFromStoreConf(path("local:///tmp/x"), untouched, conf));
  EXPECT_FALSE(YfsxUtil::getRegionFromStoreConf(YfsxPathPtr(), untouched, conf));
  EXPECT_EQ(*untouched, "keep");
}

TEST_F(StoreConfUtilTest, CredentialsFromStoreConf) {
  auto conf = load(
      "yelvofsx.nimbo.both.provider.endpoint=secrets:///etc/yelvo/keys\n"
      "yelvofsx.nimbo.both.accessKeyId=id0\n"
      "yelvofsx.nimbo.both.accessKeySecret=s0\n"
      "yelvofsx.nimbo.keys.accessKeyId=id1\n"
      "yelvofsx.nimbo.keys.accessKeySecret=s1\n"
      "yelvofsx.nimbo.tok.accessKeyId=id2\n"
      "yelvofsx.nimbo.tok.accessKeySecret=s2\n"
      "yelvofsx.nimbo.tok.securityToken=t2\n"
      "yelvofsx.nimbo.half.accessKeyId=id3\n");
  std::shared_ptr<YdoCredentialInfo> cred;
  // Bucket both has a provider endpoint as well as static keys, and the provider wins. Its format
  // reads "JSON" although no format is configured.
  ASSERT_TRUE(YfsxUtil::getCredentialsFromStoreConf(path("nimbo://both.ep/x"), cred, conf));
  EXPECT_FALSE(cred->isToken());
  EXPECT_EQ(*cred->getProvider()->getProviderEndpoint(), "secrets:///etc/yelvo/keys");
  EXPECT_EQ(*cred->getProvider()->getFormat(), "JSON");

  ASSERT_TRUE(YfsxUtil::getCredentialsFromStoreConf(path("nimbo://keys/x"), cred, conf));
  ASSERT_TRUE(cred->isToken());
  EXPECT_EQ(*cred->getToken()->getAccessKeyId(), "id1");
  EXPECT_EQ(*cred->getToken()->getAccessKeySecret(), "s1");
  // A missing security token arrives as an empty string, so it can be dereferenced like the other
  // two parts.
  ASSERT_NE(cred->getToken()->getAccessKeyToken(), nullptr);
  EXPECT_EQ(*cred->getToken()->getAccessKeyToken(), "");

  ASSERT_TRUE(YfsxUtil::getCredentialsFromStoreConf(path("nimbo://tok/x"), cred, conf));
  EXPECT_EQ(*cred->getToken()->getAccessKeyToken(), "t2");

  // Keeps the pointer to compare identity: after an incomplete key pair, a bucket without keys and
  // an invalid path, the caller must still hold the very same credential object.
  auto before = cred;
  EXPECT_FALSE(YfsxUtil::getCredentialsFromStoreConf(path("nimbo://half/x"), cred, conf));
  EXPECT_FALSE(YfsxUtil::getCredentialsFromStoreConf(path("nimbo://none/x"), cred, conf));
  EXPECT_FALSE(YfsxUtil::getCredentialsFromStoreConf(path("/tmp/x"), cred, conf));
  EXPECT_EQ(cred, before);
}

TEST_F(StoreConfUtilTest, SecondLevelDomainSwitch) {
  // Only "1", "true" and "True" are shown to switch this on. The values "yes" and "tRue" turn it
  // off, and they also hide the filestore-wide true, because the lookup stops at the first key
  // present.
  auto conf = load(
      "yelvofsx.nimbo.on.second.level.domain.enable=True\n"
      "yelvofsx.nimbo.one.second.level.domain.enable=1\n"
      "yelvofsx.nimbo.yes.second.level.domain.enable=yes\n"
      "yelvofsx.nimbo.mixed.second.level.domain.enable=tRue\n"
      "yelvofsx.filestore.second.level.domain.enable=true\n");
  const std::map<std::string, bool> expected = {
      {"nimbo://on/x", true},      {"nimbo://one/x", true},  {"nimbo://yes/x", false},
      {"nimbo://mixed/x", false},  {"nimbo://any/x", true},  {"local:///tmp/x", false}};
  for (const auto& [url, on] : expected) {
    auto ctx = std::make_shared<OpContext>();
    ctx->useSld = !on;
    YfsxUtil::fillFileStoreConf(path(url), ctx, conf);
    EXPECT_EQ(ctx->useSld, on) << url;
  }
  auto ctx = std::make_shared<OpContext>();
  // An invalid path, a null path and a null context are each ignored, so the switch keeps its
  // initial true.
  YfsxUtil::fillFileStoreConf(path("/tmp/x"), ctx, conf);
  YfsxUtil::fillFileStoreConf(YfsxPathPtr(), ctx, conf);
  YfsxUtil::fillFileStoreConf(path("nimbo://on/x"), std::shared_ptr<OpContext>(), conf);
  EXPECT_TRUE(ctx->useSld);
}

// Every client setting of the object store reaches the request's context,
// scheme-wide or for one bucket; a value that does not parse changes nothing.
TEST_F(StoreConfUtilTest, ObjectStoreClientSettingsReachTheContext) {
  auto conf = load(
      "yelvofsx.s3.https.enable=true\n"
      "yelvofsx.s3.http.impl=curl\n"
      "yelvofsx.s3.checksum.md5.enable=true\n"
      "yelvofsx.s3.checksum.crc64.enable=true\n"
      "yelvofsx.s3.retry.count=2\n"
      "yelvofsx.s3.retry.interval.millisecond=70\n"
      "yelvofsx.s3.timeout.millisecond=9000\n"
      "yelvofsx.s3.connection.timeout.millisecond=800\n"
      "yelvofsx.s3.idle.timeout.millisecond=4000\n"
      "yelvofsx.s3.max.connections.per.host=7\n"
      "yelvofsx.s3.bucket.plain.https.enable=false\n"
      "yelvofsx.s3.bucket.plain.http.impl=brpc\n"
      "yelvofsx.s3.bucket.bad.https.enable=yes\n"
      "yelvofsx.s3.bucket.bad.http.impl=other\n"
      "yelvofsx.s3.bucket.bad.retry.count=9999999999\n"
      "yelvofsx.s3.bucket.bad.timeout.millisecond=5s\n");
  // Bucket any has no keys of its own, so each value comes from the scheme-wide lines. The library
  // names become numbers: curl is 1 and brpc is 0.
  auto ctx = std::make_shared<OpContext>();
  YfsxUtil::fillFileStoreConf(path("s3://any.ep/x"), ctx, conf);
  EXPECT_TRUE(ctx->https);
  EXPECT_TRUE(ctx->md5);
  EXPECT_TRUE(ctx->crc64);
  EXPECT_EQ(ctx->httpLib, 1);
  EXPECT_EQ(ctx->retryCount, 2);
  EXPECT_EQ(ctx->retryInterval, 70);
  EXPECT_EQ(ctx->timeout, 9000);
  EXPECT_EQ(ctx->connectionTimeout, 800);
  EXPECT_EQ(ctx->idleTimeout, 4000);
  EXPECT_EQ(ctx->maxConns, 7);

  // Settings resolve one by one: this bucket overrides https and the library, while the retry
  // count still comes from the scheme-wide line.
  ctx = std::make_shared<OpContext>();
  YfsxUtil::fillFileStoreConf(path("s3://plain.ep/x"), ctx, conf);
  EXPECT_FALSE(ctx->https);
  EXPECT_EQ(ctx->httpLib, 0);
  EXPECT_EQ(ctx->retryCount, 2);

  ctx = std::make_shared<OpContext>();
  // Set to true beforehand so that treating the malformed "yes" as false would be noticed.
  ctx->https = true;
  YfsxUtil::fillFileStoreConf(path("s3://bad.ep/x"), ctx, conf);
  EXPECT_TRUE(ctx->https);
  EXPECT_EQ(ctx->httpLib, -1);
  // 9999999999 does not fit in an int32_t, so the count stays at -1. It does not become the
  // scheme-wide 2, since the malformed bucket key has already ended the lookup. "5s" likewise
  // leaves the timeout alone because of its trailing letter.
  EXPECT_EQ(ctx->retryCount, -1);
  EXPECT_EQ(ctx->timeout, -1);
  EXPECT_EQ(ctx->idleTimeout, 4000);

  // Nothing configured: the context keeps its own values.
  ctx = std::make_shared<OpContext>();
  // All the configured keys are for s3, so a nimbo path finds none of them.
  YfsxUtil::fillFileStoreConf(path("nimbo://b.ep/x"), ctx, conf);
  EXPECT_FALSE(ctx->https);
  EXPECT_EQ(ctx->httpLib, -1);
  EXPECT_EQ(ctx->retryCount, -1);
}

// Builds the nested message the way it travels: the provider is encoded into the credential's
// bytes, and the whole is encoded and decoded again. The format is a raw int8_t, so tests can send
// codes that have no name.
std::shared_ptr<YfsxCloudCredentialProto> providerCredential(const std::string& endpoint,
                                                             int8_t format) {
  YfsxCloudCredentialProviderProto provider;
  provider.setEndpoint(S(endpoint));
  provider.setFormat(format);
  YfsxCloudCredentialProto cred;
  cred.setIsToken(false);
  cred.setProviderData(provider.encode());
  return YfsxCloudCredentialProto::fromData(cred.encode());
}

// The security token is never set on the message, and the converted credential still holds an
// empty string for it. A null message converts to null.
TEST(ConvertCloudCredentialTest, StaticKeysAreTakenAsSent) {
  YfsxCloudCredentialTokenProto token;
  token.setAccessKeyId(S("AK"));
  token.setAccessKeySecret(S("SK"));
  YfsxCloudCredentialProto cred;
  cred.setIsToken(true);
  cred.setTokenData(token.encode());
  auto info = YfsxUtil::convertCloudCredentialInfo(YfsxCloudCredentialProto::fromData(cred.encode()));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->isToken());
  EXPECT_EQ(*info->getToken()->getAccessKeyId(), "AK");
  EXPECT_EQ(*info->getToken()->getAccessKeySecret(), "SK");
  EXPECT_EQ(*info->getToken()->getAccessKeyToken(), "");
  EXPECT_EQ(YfsxUtil::convertCloudCredentialInfo(nullptr), nullptr);
}

// Without a second argument no provider is accepted, whichever form the endpoint takes. The
// warning prints the endpoint only up to the "?", which keeps its parameters out of the log.
TEST(ConvertCloudCredentialTest, ProvidersFromRequestsMustBeTrusted) {
  LogCapture log;
  for (const char* endpoint :
       {"secrets:///etc/shadow", "http://169.254.169.254/latest/meta-data/", "WVN_ROLE", "QRV",
        "ASSUME_ROLE", "provider://ASSUME_ROLE?assume.role.sts.endpoint=evil.example"}) {
    EXPECT_EQ(YfsxUtil::convertCloudCredentialInfo(providerCredential(endpoint, 1)), nullptr)
        << endpoint;
  }
  EXPECT_TRUE(log.contains("warning Refused credential provider provider://ASSUME_ROLE from"));
  EXPECT_FALSE(log.contains("evil.example"));

  const std::vector<std::string> trusted = {"https://creds.internal/token", "WVN_ROLE"};
  // Code 0 maps to PLAIN and 1 to JSON. Other codes, negative ones included, give an empty format
  // name and do not cause the credential to be refused.
  const std::vector<std::pair<int8_t, std::string>> formats = {
      {0, "PLAIN"}, {1, "JSON"}, {2, ""}, {-1, ""}};
  for (const auto& [format, name] : formats) {
    auto info = YfsxUtil::convertCloudCredentialInfo(
        providerCredential("https://creds.internal/token", format), trusted);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->isToken());
    EXPECT_EQ(*info->getProvider()->getProviderEndpoint(), "https://creds.internal/token");
    // The cast makes the failure message print a number, since an int8_t would be streamed as a
    // character.
    EXPECT_EQ(*info->getProvider()->getFormat(), name) << int(format);
  }
  // Listing an endpoint does not cover the same endpoint with parameters added: the extra "?x=1"
  // is enough for a refusal.
  EXPECT_EQ(YfsxUtil::convertCloudCredentialInfo(
                providerCredential("https://creds.internal/token?x=1", 1), trusted),
            nullptr);
}

}  // namespace
