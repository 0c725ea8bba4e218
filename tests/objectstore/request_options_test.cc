/*
 * Checks the options a client is built from, the cache key derived from them, and the factory that
 * hands one HTTP client to all callers whose options agree on that key's ingredients. Endpoint,
 * region and back end are not among these, so requests that differ in them share a client. A
 * client that cannot be created comes back as null and leaves the cache empty. The fixture's tests
 * use a factory of their own, while the last test goes through the process-wide one.
 */
#include "objectstore/request_options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/logging.h"
#include "common/test_strings.h"
#include "credential/cloud_auth.h"
#include "objectstore/client_factory.h"

namespace {

// A static credential; an empty token adds nothing to the cache key.
std::shared_ptr<YdoCredentialInfo> keys(const std::string& id, const std::string& secret,
                                        const std::string& token = "") {
  return std::make_shared<YdoCredentialInfo>(S(id), S(secret), S(token));
}

TEST(RequestOptionsTest, DefaultsAndFullConstructor) {
  YobjRequestOptions d;
  EXPECT_EQ(100, d.getMaxConnsPerHost());
  EXPECT_EQ(5, d.getRetryCount());
  EXPECT_EQ(500, d.getRetryInterval());
  EXPECT_EQ(30000, d.getTimeout());
  EXPECT_EQ(5000, d.getConnectionTimeout());
  EXPECT_EQ(30000, d.getIdleTimeout());
  EXPECT_FALSE(d.getEnableHttps());
  EXPECT_EQ(HTTP_LIB_BRPC, d.getHttpLib());
  EXPECT_FALSE(d.getSecondLevelDomain());
  EXPECT_FALSE(d.getEnableCrc64());
  EXPECT_FALSE(d.getEnableMd5());
  EXPECT_EQ(NIMBO_OBJECT, d.getObjectType());
  EXPECT_EQ(0, d.getAuthType());
  EXPECT_EQ(nullptr, d.getRegion());
  EXPECT_EQ(nullptr, d.getRequestHeaders());
  EXPECT_EQ(nullptr, d.getEndpoint());
  // Without a credential the cache key is null, not empty, and the factory gives no client for
  // such options.
  EXPECT_EQ(nullptr, d.getCacheKey());

  // After endpoint and credential come connections per host, retry count, retry interval, timeout
  // and connection timeout. The idle timeout is not among the arguments and keeps its default of
  // 30000.
  YobjRequestOptions f(S("ep"), nullptr, 64, 3, 1000, 20000, 4000);
  EXPECT_EQ(64, f.getMaxConnsPerHost());
  EXPECT_EQ(3, f.getRetryCount());
  EXPECT_EQ(1000, f.getRetryInterval());
  EXPECT_EQ(20000, f.getTimeout());
  EXPECT_EQ(4000, f.getConnectionTimeout());
  EXPECT_EQ(30000, f.getIdleTimeout());

  // The HTTP options are the same object, not a copy.
  f.setRetryCount(9);
  EXPECT_EQ(9, f.getYelvoHttpRequestOptions()->getRetryCount());
}

TEST(RequestOptionsTest, CacheKeyCoversCredentialRetriesTimeoutsAndSigningKind) {
  // The key strings id, secret and token, retry count, interval, timeout and connection timeout
  // together without separators: ak, sk, 5, 500, 30000 and 3000 give aksk5500300003000. The 100
  // connections leave no trace in it.
  YobjRequestOptions o(S("e1"), keys("ak", "sk"), 100, 5, 500, 30000, 3000);
  EXPECT_EQ("aksk5500300003000", *o.getCacheKey());
  YobjRequestOptions withToken(S("e1"), keys("ak", "sk", "tk"), 100, 5, 500, 30000, 3000);
  EXPECT_EQ("aksktk5500300003000", *withToken.getCacheKey());

  // Differs in endpoint, connection count, HTTPS, region and back end, yet has the same key. A
  // client may therefore serve requests whose endpoint is not the one in the options it was made
  // with.
  YobjRequestOptions other(S("e2"), keys("ak", "sk"), 7, 5, 500, 30000, 3000);
  other.setEnableHttps(true);
  other.setRegion(S("r"));
  other.setHttpLib(HTTP_LIB_CURL);
  EXPECT_EQ(*o.getCacheKey(), *other.getCacheKey());

  YobjRequestOptions slower(S("e1"), keys("ak", "sk"), 100, 5, 500, 31000, 3000);
  EXPECT_NE(*o.getCacheKey(), *slower.getCacheKey());

  // Another signing kind never shares a client signed the first way.
  YobjRequestOptions v2(S("e1"), keys("ak", "sk"), 100, 5, 500, 30000, 3000);
  v2.setAuthType(YobjAwsAuthType::kV2);
  EXPECT_NE(*o.getCacheKey(), *v2.getCacheKey());

  // For a provider its location takes the place of the keys, and the second argument, JSON, does
  // not show up.
  auto provider = std::make_shared<YdoCredentialInfo>(S("provider://p"), S("JSON"));
  YobjRequestOptions p(S("e1"), provider, 100, 5, 500, 30000, 3000);
  EXPECT_EQ("provider://p5500300003000", *p.getCacheKey());
}

// The plain cache key holds secret and token in clear text, so only the masked form is fit for a
// log. The id stays readable to tell clients apart.
TEST(RequestOptionsTest, MaskedKeyHidesSecretAndToken) {
  YobjRequestOptions o(S("e1"), keys("ak", "s3cr3t", "t0k3n"), 100, 5, 500, 30000, 3000);
  const std::string masked = o.getMaskedCacheKey();
  EXPECT_EQ(std::string::npos, masked.find("s3cr3t"));
  EXPECT_EQ(std::string::npos, masked.find("t0k3n"));
  EXPECT_NE(std::string::npos, masked.find("ak"));
}

// Both 0 and 2 count as V4. As 0 is also the default type, options left alone sign with V4.
TEST(AwsAuthTypeTest, Predicates) {
  EXPECT_TRUE(YobjAwsAuthType::isV4(0));
  EXPECT_TRUE(YobjAwsAuthType::isV4(2));
  EXPECT_FALSE(YobjAwsAuthType::isV4(1));
  EXPECT_TRUE(YobjAwsAuthType::isV2(1));
  EXPECT_TRUE(YobjAwsAuthType::isV4Streaming(3));
  EXPECT_TRUE(YobjAwsAuthType::isAnonymous(4));
  EXPECT_FALSE(YobjAwsAuthType::isAnonymous(0));
}

class ClientFactoryTest : public ::testing::Test {
 protected:
  // Each test uses its own key material, so the process-wide factory's
  // earlier clients do not interfere.
  YobjRequestOptionsPtr opts(const std::string& id, const std::string& secret, int32_t retries = 5) {
    return std::make_shared<YobjRequestOptions>(S("e1"), keys(id, secret), 100, retries, 500, 30000, 3000);
  }
  // New for each test, so size() counts only the clients that test created.
  std::shared_ptr<YobjClientFactory> factory_ = std::make_shared<YobjClientFactory>();
};

TEST_F(ClientFactoryTest, SharesOneClientPerKey) {
  auto a = opts("f1", "s1");
  auto b = opts("f1", "s1");
  b->setEndpoint(S("elsewhere"));
  b->setRegion(S("r2"));
  b->setHttpLib(HTTP_LIB_CURL);
  auto ca = factory_->getHttpClient(a);
  ASSERT_NE(nullptr, ca);
  EXPECT_EQ(ca, factory_->getHttpClient(b));
  EXPECT_NE(ca, factory_->getHttpClient(opts("f1", "s1", 3)));
  EXPECT_NE(ca, factory_->getHttpClient(opts("f1", "s2")));
  // Key pairs that concatenate alike stay apart.
  EXPECT_NE(factory_->getHttpClient(opts("ab", "c")), factory_->getHttpClient(opts("a", "bc")));
  // The five are f1/s1 (shared by a and b), the same pair with 3 retries, f1/s2, ab/c and a/bc.
  EXPECT_EQ(5u, factory_->size());
}

TEST_F(ClientFactoryTest, NoCredentialGivesNoClientAndCachesNothing) {
  auto none = std::make_shared<YobjRequestOptions>();
  EXPECT_EQ(nullptr, factory_->getHttpClient(none));
  // Asked twice to show that the first null was not stored as an answer.
  EXPECT_EQ(nullptr, factory_->getHttpClient(none));
  EXPECT_EQ(0u, factory_->size());
  // Null options are replaced by an object of defaults; it has no credential, so there is still no
  // client.
  YobjCallBase call(nullptr);
  ASSERT_NE(nullptr, call.getOptions());
  EXPECT_EQ(nullptr, call.getHttpClient());
}

TEST_F(ClientFactoryTest, FailedInitCachesNothingAndIsTriedAgain) {
  // A provider that is not registered anywhere cannot deliver a token; the
  // credential manager's pauses between its attempts are cut short.
  auto auth = YcomNuboraCloudAuth::getInstance();
  auth->setAttemptPauseUnitMs(1);
  auto o = std::make_shared<YobjRequestOptions>(
      S("e1"), std::make_shared<YdoCredentialInfo>(S("provider://nobody-here"), S("JSON")));
  EXPECT_EQ(nullptr, factory_->getHttpClient(o));
  EXPECT_EQ(0u, factory_->size());
  EXPECT_EQ(nullptr, factory_->getHttpClient(o));
  // The credential manager is shared by the whole process, so it is reset for the tests that
  // follow.
  auth->resetForTest();
}

TEST_F(ClientFactoryTest, ManyThreadsGetOneClient) {
  constexpr int kThreads = 8;
  std::vector<YobjHttpClientPtr> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The threads spin until go is set so that their lookups overlap; otherwise the first could
    // finish before the last had started. Each builds its own options, so sharing can only come
    // from equal contents, and each writes its own slot of got, which needs no lock.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = factory_->getHttpClient(opts("many", "threads"));
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (const auto& c : got) EXPECT_EQ(got[0], c);
  // Also rules out that all lookups failed, since equal null pointers would pass the comparison
  // above.
  EXPECT_EQ(1u, factory_->size());
}

TEST_F(ClientFactoryTest, CreationLogNeverShowsSecrets) {
  LogCapture capture;
  // The level is raised so that verbose lines are captured too. The flag is global to the process,
  // hence the saved value.
  const int32_t saved = FLAGS_v.load();
  FLAGS_v = 99;
  auto o = std::make_shared<YobjRequestOptions>(S("e1"), keys("visible-id", "hidden-secret", "hidden-token"));
  ASSERT_NE(nullptr, factory_->getHttpClient(o));
  FLAGS_v = saved;
  EXPECT_TRUE(capture.contains("NotFound ObjectClientCache visible-id"));
  EXPECT_FALSE(capture.contains("hidden-secret"));
  EXPECT_FALSE(capture.contains("hidden-token"));
}

// The two options differ only in the endpoint, so both calls get the same client from
// YobjClientFactory::getInstance(). That factory outlives the test, which is why the id callbase
// is used nowhere else here.
TEST(CallBaseTest, TakesTheProcessWideClient) {
  auto o = std::make_shared<YobjRequestOptions>(S("e1"), keys("callbase", "secret"));
  YobjCallBase a(o);
  YobjCallBase b(std::make_shared<YobjRequestOptions>(S("e2"), keys("callbase", "secret")));
  ASSERT_NE(nullptr, a.getHttpClient());
  EXPECT_EQ(a.getHttpClient(), b.getHttpClient());
  EXPECT_EQ(o, a.getOptions());
  EXPECT_EQ(a.getHttpClient(), YobjClientFactory::getInstance()->getHttpClient(o));
}

}  // namespace
