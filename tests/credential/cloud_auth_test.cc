#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "common/timer.h"
#include "credential/cloud_auth.h"

namespace {

// A plug-in that hands out scripted answers, one per call; the last repeats.
struct Script {
  struct Answer {
    int32_t code;
    std::string id, secret, token;
    int64_t time;
  };
  std::mutex mu;
  std::deque<Answer> answers;
  std::atomic<int> calls{0};

  void set(std::initializer_list<Answer> a) {
    std::lock_guard<std::mutex> l(mu);
    answers.assign(a.begin(), a.end());
  }
  YcomHandleCtxPtr next(YcomCredentialTokenPtr& out) {
    calls++;
    std::lock_guard<std::mutex> l(mu);
    Answer a = answers.front();
    if (answers.size() > 1) answers.pop_front();
    if (a.code != 0) return std::make_shared<YcomHandleCtx>(a.code, YdoStrUtil::toPtr("plugin failed"));
    out = std::make_shared<YdoCredentialTokenInfo>(YdoStrUtil::toPtr(a.id), YdoStrUtil::toPtr(a.secret),
                                                   YdoStrUtil::toPtr(a.token), a.time);
    return std::make_shared<YcomHandleCtx>();
  }
};

Script& script() {
  static Script* s = new Script();
  return *s;
}

class CloudAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auth_ = YcomNuboraCloudAuth::getInstance();
    auth_->resetForTest();
    auth_->setAttemptPauseUnitMs(1);
    for (const char* name : {"scripted", "scripted2"}) {
      auth_->registerPlugin(name, [](const YcomCredentialProviderPtr&, YcomCredentialTokenPtr& out,
                                     const YcomCredentialTokenPtr&, bool) { return script().next(out); });
    }
    script().calls = 0;
  }
  void TearDown() override { auth_->resetForTest(); }
  std::shared_ptr<YdoCredentialInfo> scripted() {
    return std::make_shared<YdoCredentialInfo>(S("provider://scripted"), S("JSON"));
  }
  std::shared_ptr<YcomNuboraCloudAuth> auth_;
};

}  // namespace

TEST(FifoCacheTest, EvictsByOrderOfLastStore) {
  YcomFifoCache<std::string, int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("c", 3);
  EXPECT_EQ((std::vector<std::string>{"c", "b"}), cache.keys());
  int v = 0;
  EXPECT_FALSE(cache.get("a", v));
  EXPECT_TRUE(cache.get("c", v));  // reads do not reorder
  cache.put("b", 20);
  cache.put("d", 4);
  EXPECT_EQ((std::vector<std::string>{"d", "b"}), cache.keys());
  EXPECT_TRUE(cache.get("b", v));
  EXPECT_EQ(20, v);
}

TEST(CloudAuthStaticTest, ProviderTypesAndAssumeRoleEndpoints) {
  struct Case {
    const char* endpoint;
    const char* type;
  } cases[] = {{"", "EMPTY"},
               {"QRV", "QRV"},
               {"WVN_ROLE", "WVN_ROLE"},
               {"wvn_role", "OTHERS"},
               {"secrets:///a/", "SECRETS"},
               {"secrets:///b/", "SECRETS"},
               {"ASSUME_ROLE", "ASSUME_ROLE"},
               {"provider://ASSUME_ROLE?k=v", "GENERAL_ASSUME_ROLE"},
               {"provider://mine", "GENERAL_mine"},
               {"http://creds.local/x?y", "OTHERS"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.type, YcomNuboraCloudAuth::getProviderType(S(c.endpoint))) << c.endpoint;
  }
  EXPECT_EQ("EMPTY", YcomNuboraCloudAuth::getProviderType(nullptr));
  EXPECT_TRUE(YcomNuboraCloudAuth::isAssumeRole(S("ASSUME_ROLE")));
  EXPECT_TRUE(YcomNuboraCloudAuth::isAssumeRole(S("provider://ASSUME_ROLE?k=v")));
  EXPECT_FALSE(YcomNuboraCloudAuth::isAssumeRole(S("provider://mine")));
}

TEST_F(CloudAuthTest, StaticCredentialsTouchNoCacheOrLock) {
  const size_t caches = auth_->typeCacheCount();
  auto cred = std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), YdoStringPtr());
  EXPECT_TRUE(auth_->initAuth(cred)->isOk());
  std::shared_ptr<YdoCredentialTokenInfo> newToken;
  EXPECT_TRUE(auth_->updateAuth("x", "y", "z", cred, newToken, true)->isOk());
  EXPECT_EQ(nullptr, newToken);
  std::shared_ptr<YdoCredentialInfo> out;
  EXPECT_TRUE(auth_->getNimboCredential(S("ak"), S("sk"), S("tok"), out)->isOk());
  EXPECT_TRUE(out->isToken());
  EXPECT_EQ("tok", *out->getToken()->getAccessKeyToken());
  EXPECT_EQ(caches, auth_->typeCacheCount());
}

TEST_F(CloudAuthTest, FetchCacheAndRefresh) {
  script().set({{0, "id1", "sec1", "tok1", 0}});
  auto cred = scripted();
  ASSERT_TRUE(auth_->initAuth(cred)->isOk());
  EXPECT_EQ("id1", *cred->getToken()->getAccessKeyId());
  EXPECT_EQ(1, script().calls.load());
  auto other = scripted();
  ASSERT_TRUE(auth_->initAuth(other)->isOk());  // from the cache
  EXPECT_EQ(1, script().calls.load());
  EXPECT_EQ(cred->getToken(), other->getToken());

  // The caller holds an older token: the cached one, without a fetch.
  std::shared_ptr<YdoCredentialTokenInfo> newToken;
  ASSERT_TRUE(auth_->updateAuth("old", "old", "old", cred, newToken, true)->isOk());
  ASSERT_NE(nullptr, newToken);
  EXPECT_EQ("tok1", *newToken->getAccessKeyToken());
  EXPECT_EQ(1, script().calls.load());

  // The caller holds the cached token (time 0): refreshed.
  script().set({{0, "", "", "", 0}, {0, "id2", "sec2", "tok2", 0}});
  newToken.reset();
  ASSERT_TRUE(auth_->updateAuth("id1", "sec1", "tok1", cred, newToken, false)->isOk());
  ASSERT_NE(nullptr, newToken);
  EXPECT_EQ("id2", *newToken->getAccessKeyId());
  EXPECT_EQ(3, script().calls.load());
  EXPECT_EQ("id1", *cred->getToken()->getAccessKeyId());  // the caller adopts newToken itself
}

TEST_F(CloudAuthTest, RecentTokensAreNotFetchedAgain) {
  const int64_t now = CommonTimer::currentTimeMillis();
  script().set({{0, "id1", "sec1", "tok1", now - 59000}});
  auto cred = scripted();
  ASSERT_TRUE(auth_->initAuth(cred)->isOk());
  std::shared_ptr<YdoCredentialTokenInfo> newToken;
  ASSERT_TRUE(auth_->updateAuth("id1", "sec1", "tok1", cred, newToken, true)->isOk());
  EXPECT_EQ(nullptr, newToken);
  EXPECT_EQ(1, script().calls.load());

  auto aged = std::make_shared<YdoCredentialInfo>(S("provider://scripted2"), S("JSON"));
  script().set({{0, "id1", "sec1", "tok1", now - 61000}, {0, "id3", "sec3", "tok3", now}});
  ASSERT_TRUE(auth_->initAuth(aged)->isOk());
  ASSERT_TRUE(auth_->updateAuth("id1", "sec1", "tok1", aged, newToken, true)->isOk());
  ASSERT_NE(nullptr, newToken);
  EXPECT_EQ("id3", *newToken->getAccessKeyId());
}

TEST_F(CloudAuthTest, RefreshWithoutKeysIsAFailureAndKeepsTheCache) {
  script().set({{0, "id1", "sec1", "tok1", 0}});
  auto cred = scripted();
  ASSERT_TRUE(auth_->initAuth(cred)->isOk());
  script().set({{0, "", "sec", "tok", 0}});
  std::shared_ptr<YdoCredentialTokenInfo> newToken;
  auto status = auth_->updateAuth("id1", "sec1", "tok1", cred, newToken, true);
  ASSERT_EQ(23005, status->getErrCode());
  EXPECT_EQ("cannot get token from provider provider://scripted", *status->getErrMsg());
  EXPECT_EQ(nullptr, newToken);
  EXPECT_EQ(7, script().calls.load());  // 1 fetch + 6 refresh attempts
  // Another client still finds the good token.
  auto other = scripted();
  ASSERT_TRUE(auth_->initAuth(other)->isOk());
  EXPECT_EQ("id1", *other->getToken()->getAccessKeyId());
  EXPECT_EQ(7, script().calls.load());
}

TEST_F(CloudAuthTest, FailuresAndTheStopCode) {
  script().set({{23006, "", "", "", 0}});
  auto cred = scripted();
  auto status = auth_->initAuth(cred);
  EXPECT_EQ(23006, status->getErrCode());
  EXPECT_EQ(1, script().calls.load());
  EXPECT_TRUE(YdoStrUtil::isEmpty(cred->getToken()->getAccessKeyId()));

  script().calls = 0;
  script().set({{23005, "", "", "", 0}});
  LogCapture cap;
  status = auth_->initAuth(cred);
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ(6, script().calls.load());
  EXPECT_TRUE(cap.contains("failed to get token from provider: provider://scripted , ErrorCode: 23005"));

  script().calls = 0;
  script().set({{0, "", "", "", 0}});
  status = auth_->initAuth(cred);
  ASSERT_EQ(23005, status->getErrCode());
  EXPECT_EQ("cannot get token from provider provider://scripted", *status->getErrMsg());
}

// A budget ends the attempts: none starts (nor waits) past it. The pause
// unit is an hour here, so only the attempts within the budget are made.
TEST_F(CloudAuthTest, BudgetEndsTheAttempts) {
  auth_->setAttemptPauseUnitMs(3600 * 1000);
  script().set({{23005, "", "", "", 0}});
  auto cred = scripted();
  auto status = auth_->initAuth(cred, 0);
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ(1, script().calls.load());

  script().set({{0, "id1", "sec1", "tok1", 0}});
  ASSERT_TRUE(auth_->initAuth(cred, 0)->isOk());
  script().calls = 0;
  script().set({{23005, "", "", "", 0}});
  std::shared_ptr<YdoCredentialTokenInfo> newToken;
  status = auth_->updateAuth("id1", "sec1", "tok1", cred, newToken, true, 1000);
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ(1, script().calls.load());
  EXPECT_EQ(nullptr, newToken);
}

TEST_F(CloudAuthTest, DefaultProviderChoices) {
  auth_->setDefaultProvider(S("WVN"), S("role-a"), nullptr);
  EXPECT_EQ("WVN_ROLE", auth_->getDefaultProvider());
  EXPECT_EQ("role-a", *auth_->getDefaultWvnRole());
  auth_->setDefaultProvider(S("QRV"), nullptr, nullptr);
  EXPECT_EQ("QRV", auth_->getDefaultProvider());
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("AccessKeyId"), "d.id");
  testfiles::writeFile(dir.sub("AccessKeySecret"), "d.sec");
  const std::string secrets = "secrets://" + dir.path() + "/";
  auth_->setDefaultProvider(S(secrets.c_str()), nullptr, nullptr);
  EXPECT_EQ(secrets, auth_->getDefaultProvider());
  std::shared_ptr<YdoCredentialInfo> out;
  // An id without a secret is ignored: the default provider is used.
  ASSERT_TRUE(auth_->getNimboCredential(S("only-id"), S(""), out)->isOk());
  EXPECT_FALSE(out->isToken());
  EXPECT_EQ("PLAIN", *out->getProvider()->getFormat());
  EXPECT_EQ("d.id", *out->getToken()->getAccessKeyId());

  // "wvn_role" is no provider name of its own: WVN_ROLE is used. The
  // instance-metadata service is unreachable here.
  YcomNuboraMetaClient::instance("WVN_ROLE")->setMetadataBaseUrl("http://127.0.0.1:1/latest/meta-data/");
  YcomNuboraMetaClient::instance("WVN_ROLE")->setRetryPauseMs(0);
  auth_->setDefaultProvider(S("wvn_role"), nullptr, nullptr);
  EXPECT_EQ("wvn_role", auth_->getDefaultProvider());
  LogCapture cap;
  auto status = auth_->getNimboCredential(nullptr, nullptr, out);
  EXPECT_EQ(23005, status->getErrCode());
  EXPECT_EQ("WVN_ROLE", *out->getProvider()->getProviderEndpoint());
  EXPECT_TRUE(cap.contains("Default credential provider is not found, you need set 'default.credential.provider' "
                           "with QRV or WVN_ROLE, will use WVN_ROLE."));

  auto props = std::make_shared<YdoOptions>();
  auth_->setDefaultProvider(S("ASSUME_ROLE"), nullptr, props);
  status = auth_->getNimboCredential(nullptr, nullptr, out);
  EXPECT_EQ("ASSUME_ROLE", *out->getProvider()->getProviderEndpoint());
  EXPECT_EQ(props, out->getProvider()->getProperties());
  EXPECT_EQ(23005, status->getErrCode());
  auth_->setDefaultProvider(nullptr, nullptr, nullptr);
  EXPECT_EQ("", auth_->getDefaultProvider());
}
