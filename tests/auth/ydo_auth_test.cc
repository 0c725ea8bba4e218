/*
 * Drives the binding against a fake plug-in and reads that plug-in's counters to see which objects
 * and contexts remain after a step. An exchange goes from get-or-create through evaluation and the
 * completion check to the authorization id and dispose, all keyed by a session id; the tests
 * follow this path, then failed creation, eviction and parallel use. The counters live in the
 * loaded library and outlast a single test, so counts of objects and inits are compared with a
 * value read earlier, while live contexts must be back at 0.
 */
#include "auth/ydo_auth.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "auth/auth_error_codes.h"
#include "auth/dynamic_lib.h"
#include "auth/fallback_log.h"
#include "common/log_capture.h"

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

// The counters of the full stand-in, read from the loaded library.
struct Fake {
  // Loading a library that is already loaded yields the same copy, so these counters are the ones
  // the binding changes. The handle stays open, which lets a test read them after its binding is
  // destroyed.
  Fake() {
    const std::string path =
        std::string(AUTH_PLUGIN_FULL) + "/lib" + YdoAuth::kLibName + YcomDynamicLib::kSuffix;
    handle = ::dlopen(path.c_str(), RTLD_NOW);
  }
  // The caller vouches for the signature: dlsym returns a bare address, so the name must belong to
  // a function that takes nothing and returns R.
  template <typename R>
  R call(const char* name) {
    auto fn = reinterpret_cast<R (*)()>(::dlsym(handle, name));
    return fn();
  }
  int liveContexts() { return call<int>("fake_liveContexts"); }
  int liveObjects() { return call<int>("fake_liveObjects"); }
  int created() { return call<int>("fake_created"); }
  int inits() { return call<int>("fake_inits"); }
  uint32_t lastCount() { return call<uint32_t>("fake_lastCount"); }
  std::string program() { return call<const char*>("fake_program"); }
  void* handle;
};

// Makes a new binding instead of using getInstance, so each test starts with empty session caches.
// A failed init is reported here, but the binding is returned all the same.
std::shared_ptr<YdoAuth> initedAuth() {
  auto auth = std::make_shared<YdoAuth>();
  auto options = std::make_shared<YdoOptions>();
  options->setString("logger.program", "yelvo-auth-server");
  EXPECT_TRUE(auth->init(S(AUTH_PLUGIN_FULL), options)->isOk());
  return auth;
}

// Expects the whole message, not a part of it; an empty expected text stands for a status without
// a message. A null status ends this helper only, and the calling test goes on.
void expectFailure(const YdoStatusPtr& status, int32_t code, const std::string& message) {
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code(), code);
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(status->getErrMsg()), message);
}

TEST(YdoAuthTest, FailedInitLeavesTheBindingUnusable) {
  const int32_t kFailed = YauthErrorCode::kPluginFailed;
  auto auth = std::make_shared<YdoAuth>();
  {
    FallbackLogCapture log;
    expectFailure(auth->init(S(""), nullptr), kFailed, "libPath is empty!");
    expectFailure(auth->init(S("/nonexistent-plugin-dir"), nullptr), kFailed,
                  "failed to load dynamic lib: yelvo-auth-plugin");
    // The expected text stops after the comma because the reason that follows comes from the
    // system's loader and varies.
    EXPECT_TRUE(
        log.contains(std::string("Couldn't load /nonexistent-plugin-dir/libyelvo-auth-plugin") +
                     YcomDynamicLib::kSuffix + ", "))
        << log.text();
  }
  {
    FallbackLogCapture log;
    LogCapture mainLog;
    // This library does load but lacks yauth_init, so the failure comes one step later than above,
    // when the symbols are bound. Reaching that step also shows that the earlier failures do not
    // keep the same binding from trying again.
    expectFailure(auth->init(S(AUTH_PLUGIN_NOINIT), nullptr), kFailed,
                  "failed to bind all api for auth plugin");
    EXPECT_TRUE(log.contains("Couldn't load symbol: yauth_init, ")) << log.text();
  }
  EXPECT_FALSE(auth->isInited());
  YdoStringPtr out;
  expectFailure(auth->getOrCreateSaslServer(S("s"), S("PLAIN"), nullptr, nullptr), kFailed,
                "YdoAuth is not inited!");
  expectFailure(auth->getOrCreateSaslClient(S("c"), S("PLAIN"), nullptr, nullptr, nullptr), kFailed,
                "YdoAuth is not inited!");
  expectFailure(auth->initKerberosForServer(S("p"), S("k")), kFailed, "YdoAuth is not inited!");
  expectFailure(auth->getLoggedInPrincipalFromKeytab(out), kFailed, "YdoAuth is not inited!");
  // The message differs from those above because this call reports the failed session lookup: no
  // session was ever created.
  expectFailure(auth->evaluateResponse(S("s"), S("x"), out), kFailed, "failed to get sasl server");
}

TEST(YdoAuthTest, InitBindsOnceAndHandsOverTheOptions) {
  Fake fake;
  // Other tests in the same process may have initialized the library already, so only the increase
  // counts.
  const int before = fake.inits();
  auto auth = initedAuth();
  EXPECT_TRUE(auth->isInited());
  EXPECT_EQ(fake.inits(), before + 1);
  EXPECT_EQ(fake.program(), "yelvo-auth-server");
  // Later calls change nothing, whatever their arguments.
  EXPECT_TRUE(auth->init(S(""), nullptr)->isOk());
  // On a fresh binding an empty path is an error. That the call above succeeded shows that an
  // initialized binding returns before it looks at its arguments.
  EXPECT_EQ(fake.inits(), before + 1);
  EXPECT_EQ(YdoAuth::getInstance(), YdoAuth::getInstance());
}

TEST(YdoAuthTest, ServerExchangeSteps) {
  Fake fake;
  auto auth = initedAuth();
  const int objects = fake.liveObjects();
  ASSERT_TRUE(
      auth->getOrCreateSaslServer(S("s1"), S("PLAIN"), S("yelvodata"), S("localhost"))->isOk());
  EXPECT_EQ(fake.liveObjects(), objects + 1);
  // Cached: no second object, even without a mechanism.
  const int created = fake.created();
  EXPECT_TRUE(auth->getOrCreateSaslServer(S("s1"), nullptr, nullptr, nullptr)->isOk());
  EXPECT_EQ(fake.created(), created);

  YdoStringPtr challenge;
  // The length is spelled out because a string built from the bare literal would end at the NUL
  // and hold only "a".
  const std::string withNul("a\0b", 3);
  ASSERT_TRUE(auth->evaluateResponse(S("s1"), S(withNul), challenge)->isOk());
  EXPECT_EQ(fake.lastCount(), 3u);
  // The fake plug-in answers with "ch", a NUL and the response it was given, here 3 + 3 = 6 bytes.
  // Handling either direction as a C string would cut the data at the first NUL.
  EXPECT_EQ(*challenge, std::string("ch\0", 3) + withNul);
  EXPECT_EQ(fake.liveContexts(), 0);
  ASSERT_TRUE(auth->evaluateResponse(S("s1"), S(""), challenge)->isOk());
  EXPECT_EQ(fake.lastCount(), 0u);
  // Null and empty are different inputs: the empty response above reached the plug-in with a count
  // of 0, while null is refused.
  expectFailure(auth->evaluateResponse(S("s1"), nullptr, challenge), YauthErrorCode::kPluginFailed,
                "response is empty!");
  // A plug-in code without a message.
  expectFailure(auth->evaluateResponse(S("s1"), S("code7"), challenge), 7, "");
  // After a refusal the output is empty, so the challenge of an earlier step cannot be mistaken
  // for a new one.
  EXPECT_EQ(*challenge, "");

  bool complete = true;
  ASSERT_TRUE(auth->isSaslServerComplete(S("s1"), complete)->isOk());
  EXPECT_FALSE(complete);
  // Before the exchange completes the call succeeds without naming a user and leaves the argument
  // as it was. Success alone therefore does not mean that there is a user.
  YdoStringPtr user = S("unchanged");
  ASSERT_TRUE(auth->getAuthorizationId(S("s1"), user)->isOk());
  EXPECT_EQ(*user, "unchanged");
  // The fake plug-in takes "done:" as the end of the exchange and the rest as the user's name.
  ASSERT_TRUE(auth->evaluateResponse(S("s1"), S("done:alice"), challenge)->isOk());
  ASSERT_TRUE(auth->isSaslServerComplete(S("s1"), complete)->isOk());
  EXPECT_TRUE(complete);
  ASSERT_TRUE(auth->getAuthorizationId(S("s1"), user)->isOk());
  EXPECT_EQ(*user, "alice");
  EXPECT_EQ(fake.liveContexts(), 0);

  // Dispose ends the id: its object is freed and the id answers no more.
  ASSERT_TRUE(auth->saslServerDispose(S("s1"))->isOk());
  EXPECT_EQ(fake.liveObjects(), objects);
  expectFailure(auth->isSaslServerComplete(S("s1"), complete), YauthErrorCode::kPluginFailed,
                "failed to get sasl server");
  expectFailure(auth->getAuthorizationId(S("s1"), user), YauthErrorCode::kPluginFailed,
                "failed to get sasl server");
  expectFailure(auth->saslServerDispose(S("s1")), YauthErrorCode::kPluginFailed,
                "failed to get sasl server");
  // The id can be used again after dispose, but for a new object: the created count rises by one
  // and the completed state of alice's exchange is not carried over.
  ASSERT_TRUE(auth->getOrCreateSaslServer(S("s1"), S("PLAIN"), nullptr, nullptr)->isOk());
  EXPECT_EQ(fake.created(), created + 1);
  ASSERT_TRUE(auth->isSaslServerComplete(S("s1"), complete)->isOk());
  EXPECT_FALSE(complete);
  EXPECT_EQ(fake.liveContexts(), 0);
}

TEST(YdoAuthTest, FailedCreationCachesAndKeepsNothing) {
  Fake fake;
  auto auth = initedAuth();
  const int objects = fake.liveObjects();
  // The mechanism name selects the failure. With BADINIT the code 9 and its text reach the caller
  // unchanged; with NONE no object results and the binding reports its own error.
  expectFailure(auth->getOrCreateSaslServer(S("b"), S("BADINIT"), nullptr, nullptr), 9,
                "init refused");
  expectFailure(auth->getOrCreateSaslClient(S("b"), S("BADINIT"), nullptr, nullptr, nullptr), 9,
                "init refused");
  // The same counts as at the start show that neither refused session left an object behind, in
  // the plug-in or in the caches.
  EXPECT_EQ(fake.liveObjects(), objects);
  EXPECT_EQ(auth->serverCount(), 0u);
  EXPECT_EQ(auth->clientCount(), 0u);
  expectFailure(auth->getOrCreateSaslServer(S("n"), S("NONE"), nullptr, nullptr),
                YauthErrorCode::kPluginFailed, "failed to create sasl server.");
  expectFailure(auth->getOrCreateSaslClient(S("n"), S("NONE"), nullptr, nullptr, nullptr),
                YauthErrorCode::kPluginFailed, "failed to create sasl client.");
  // For a new id the mechanism is required. A cached id is answered without one, as the exchange
  // test shows with null.
  expectFailure(auth->getOrCreateSaslServer(S("n"), S(""), nullptr, nullptr),
                YauthErrorCode::kPluginFailed, "mechanism is empty!");
  EXPECT_EQ(fake.liveContexts(), 0);
}

TEST(YdoAuthTest, FullCacheFreesTheEvictedObject) {
  Fake fake;
  const int objects = fake.liveObjects();
  {
    // The inner block ends the binding's life before the last check, while fake keeps the library
    // loaded so that its counter can still be read.
    auto auth = initedAuth();
    // The bound is inclusive, so one id more than the capacity is created. None is touched again
    // after its creation, which makes id0 the least recently used and the one to go.
    for (uint64_t i = 0; i <= YdoAuth::kCacheCapacity; ++i) {
      ASSERT_TRUE(
          auth->getOrCreateSaslServer(S("id" + std::to_string(i)), S("PLAIN"), nullptr, nullptr)
              ->isOk());
    }
    EXPECT_EQ(auth->serverCount(), YdoAuth::kCacheCapacity);
    // One object fewer than were created: eviction frees the plug-in's object as well as the cache
    // entry.
    EXPECT_EQ(fake.liveObjects(), objects + static_cast<int>(YdoAuth::kCacheCapacity));
    bool complete = false;
    expectFailure(auth->isSaslServerComplete(S("id0"), complete), YauthErrorCode::kPluginFailed,
                  "failed to get sasl server");
  }
  // Released with the binding.
  EXPECT_EQ(fake.liveObjects(), objects);
}

TEST(YdoAuthTest, ClientStepsAndKerberosOperations) {
  Fake fake;
  auto auth = initedAuth();
  ASSERT_TRUE(auth->getOrCreateSaslClient(S("c1"), S("PLAIN"), S("a"), nullptr, S("c"))->isOk());
  YdoStringPtr response;
  ASSERT_TRUE(auth->evaluateChallenge(S("c1"), S("x"), response)->isOk());
  // Four bytes: "ch", a NUL and the challenge "x". The explicit length keeps the part after the
  // NUL in the comparison.
  EXPECT_EQ(*response, std::string("ch\0x", 4));
  expectFailure(auth->evaluateChallenge(S("c1"), nullptr, response), YauthErrorCode::kPluginFailed,
                "challenge is empty!");
  expectFailure(auth->evaluateChallenge(S("c2"), S("x"), response), YauthErrorCode::kPluginFailed,
                "failed to get sasl client");
  bool complete = true;
  ASSERT_TRUE(auth->isSaslClientComplete(S("c1"), complete)->isOk());
  EXPECT_FALSE(complete);
  ASSERT_TRUE(auth->saslClientDispose(S("c1"))->isOk());
  EXPECT_EQ(auth->clientCount(), 0u);

  YdoStringPtr service;
  YdoStringPtr host = S("as set");
  YdoStringPtr realm;
  ASSERT_TRUE(auth->krb5ParseName(S("yelvofsx/host1@R"), service, host, realm)->isOk());
  EXPECT_EQ(*service, "yelvofsx");
  EXPECT_EQ(*host, "host1");
  EXPECT_EQ(*realm, "R");
  // Reset because the first parse stored host1; the next name has no host part, and the test must
  // see that the argument is not touched.
  host = S("as set");
  ASSERT_TRUE(auth->krb5ParseName(S("user@R"), service, host, realm)->isOk());
  EXPECT_EQ(*service, "user");
  EXPECT_EQ(*host, "as set");
  EXPECT_TRUE(auth->initKerberosForServer(S("svc/h@R"), S("/k.keytab"))->isOk());
  expectFailure(auth->initKerberosForServer(S("svc/h@R"), S("")), 5, "no keytab");
  YdoStringPtr principal;
  ASSERT_TRUE(auth->getLoggedInPrincipalFromKeytab(principal)->isOk());
  // The fake plug-in gives a fixed answer, not the svc/h@R passed in above, so this checks only
  // that its string reaches the caller.
  EXPECT_EQ(*principal, "svc/host@R");
  EXPECT_EQ(fake.liveContexts(), 0);
}

TEST(YdoAuthTest, ParallelExchangesWithDistinctIds) {
  Fake fake;
  auto auth = initedAuth();
  constexpr int kExchanges = 50;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<std::string> users(kExchanges);
  std::vector<std::thread> threads;
  for (int i = 0; i < kExchanges; ++i) {
    // The index is captured by value since the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      const auto id = S("p" + std::to_string(i));
      YdoStringPtr challenge;
      YdoStringPtr user;
      // A thread that fails a step just returns. Its element stays empty, and the comparison after
      // the join reports it.
      if (!auth->getOrCreateSaslServer(id, S("PLAIN"), nullptr, nullptr)->isOk()) return;
      if (!auth->evaluateResponse(id, S("done:u" + std::to_string(i)), challenge)->isOk()) return;
      if (!auth->getAuthorizationId(id, user)->isOk() || !user) return;
      users[i] = *user;
      (void)auth->saslServerDispose(id);
    });
  }
  for (auto& t : threads) t.join();
  // The user name carries the thread's number, so sessions mixed up between threads would show:
  // thread 7 works on id p7 and must read back u7.
  for (int i = 0; i < kExchanges; ++i) EXPECT_EQ(users[i], "u" + std::to_string(i));
  // Each thread disposes its own session last, so a count above 0 means that one of them stopped
  // early or a dispose failed.
  EXPECT_EQ(auth->serverCount(), 0u);
  EXPECT_EQ(fake.liveContexts(), 0);
}

}  // namespace
