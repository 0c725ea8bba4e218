/*
 * Checks the allow-all provider, the null defaults of the auth records, and the fixed error
 * numbers and option key texts. The provider is driven through its interface pointer in the order
 * init, start, checkAuth, stop, destroy, with one context shared by the calls that take one.
 */
#include "auth/auth_provider.h"

#include <gtest/gtest.h>

#include "auth/auth_error_codes.h"
#include "auth/config_keys.h"
#include "common/error_code_checks.h"
#include "common/log_capture.h"

namespace {

TEST(AuthProviderTest, AllowAllAnswersEveryRequestWithAnEmptyResult) {
  auto provider = std::make_shared<YauthDummyAuthProvider>();
  YauthProviderPtr asInterface = provider;
  auto ctx = std::make_shared<YcomHandleCtx>();
  ASSERT_TRUE(asInterface->init(ctx));
  {
    // The capture is created after init and ends with this block, so the single expected warning
    // is tied to start.
    LogCapture log;
    ASSERT_TRUE(asInterface->start(ctx));
    EXPECT_EQ(log.count("warning authorization disabled: allow-all provider"), 1u) << log.text();
  }
  struct Case {
    int32_t action;
    bool withStrings;
  } cases[] = {{999, false}, {101, true}, {0, false}, {-1, true}};
  // Covers zero, negative and large action codes; the two cases without strings leave the
  // request's four strings null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto request = std::make_shared<YauthRequest>();
    request->setActionType(c.action);
    if (c.withStrings) {
      request->setUserName(YdoStrUtil::toPtr("alice"));
      request->setScheme(YdoStrUtil::toPtr("s3"));
      request->setPath(YdoStrUtil::toPtr("/a/b"));
      request->setAuthMethod(YdoStrUtil::toPtr("ranger"));
    }
    auto response = std::make_shared<YauthResponse>();
    // A null result also counts as allowed, so a stale refusal is planted to prove that checkAuth
    // overwrites the result with an empty string.
    response->setResult(YdoStrUtil::toPtr("stale refusal"));
    asInterface->checkAuth(ctx, request, response);
    // Stops the test before the dereference below could hit null.
    ASSERT_NE(response->getResult(), nullptr);
    EXPECT_EQ(*response->getResult(), "");
    EXPECT_TRUE(response->isAllowed());
    // The context is reused across cases, so an error left by one would also show up in the next.
    EXPECT_TRUE(ctx->isOk());
    EXPECT_EQ(ctx->getErrMsg(), nullptr);
  }
  asInterface->stop();
  asInterface->destroy();
}

TEST(AuthProviderTest, NewRecordsHoldNullStrings) {
  YauthRequest request;
  EXPECT_EQ(request.getUserName(), nullptr);
  EXPECT_EQ(request.getScheme(), nullptr);
  EXPECT_EQ(request.getPath(), nullptr);
  EXPECT_EQ(request.getAuthMethod(), nullptr);
  YauthResponse response;
  EXPECT_EQ(response.getResult(), nullptr);
  // Null means allowed, just as an empty string does; the non-empty text set below turns the
  // answer into a refusal.
  EXPECT_TRUE(response.isAllowed());
  response.setResult(YdoStrUtil::toPtr("no: path"));
  EXPECT_FALSE(response.isAllowed());
}

TEST(AuthProviderTest, ErrorCodesAndOptionKeys) {
  expectOneMeaningPerNumber(kYauthErrorCodeFamily);
  // Literal numbers are used here so that renumbering a constant fails the test.
  EXPECT_EQ(YauthErrorCode::kSetupFailed, 3000);
  EXPECT_EQ(YauthErrorCode::kUnknownActionType, 5002);
  EXPECT_EQ(YauthErrorCode::kPluginFailed, 4120);
  // Holds the address of each key pointer, so a null key is reported with its expected text in the
  // loop instead of being dereferenced.
  const std::pair<const YdoStringPtr*, const char*> keys[] = {
      {&YauthConfigKeys::AUTH_LOGGER_DIR, "auth.logger.dir"},
      {&YauthConfigKeys::AUTH_LOGGER_LEVEL, "auth.logger.level"},
      {&YauthConfigKeys::AUTH_META_DIR, "auth.meta.dir"},
      {&YauthConfigKeys::AUTH_AUTHENTICATION_ENABLE, "auth.authentication.enable"},
      {&YauthConfigKeys::AUTH_AUTHENTICATION_PRINCIPAL, "auth.authentication.principal"},
      {&YauthConfigKeys::AUTH_AUTHENTICATION_KEYTAB_PATH, "auth.authentication.keytab.path"},
      {&YauthConfigKeys::AUTH_POLICY_CACHE_DIR, "ranger.plugin.yelvo-auth.policy.cache.dir"},
      {&YauthConfigKeys::AUTH_TO_LOCAL, "hadoop.security.auth_to_local"},
      {&YauthConfigKeys::AUTH_KRB5_CONF, "java.security.krb5.conf"},
  };
  for (const auto& [key, text] : keys) {
    ASSERT_NE(*key, nullptr) << text;
    EXPECT_EQ(**key, text);
  }
}

}  // namespace
