// The data-lake store system: init from the option map and URI, paths,
// capabilities, the client name, request options and the backend service.
#include <gtest/gtest.h>

#include <regex.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/temp_file_cleaner.h"
#include "common/test_strings.h"
#include "datalake/lkv_context.h"
#include "datalake/store_system.h"
#include "http/test_http_server.h"

namespace {

// Compiles the pattern as a POSIX extended regular expression and reports only whether the text
// matches. A pattern that does not compile also gives false, so a typo makes an EXPECT_TRUE fail
// instead of passing quietly. regexec finds a match anywhere in the text, so a caller that wants
// the whole string checked must write ^ and $ itself.
bool matches(const std::string& text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  // Reached only after a successful regcomp; the early return above has nothing to free.
  regfree(&re);
  return ok;
}

using KV = std::vector<std::pair<std::string, std::string>>;

// What a test needs after init: the store, the context that holds the outcome of init, and the
// option map the store was built on. The map is kept because the store shares it, so a test can
// change a setting and call init again on the same store.
struct Made {
  YlkvStoreSystemPtr store;
  YlkvContextPtr ctx;
  std::shared_ptr<YdoOptions> options;
};

// A store system for uri initialised as user; the temporary file cleaner
// stays off.
Made initStore(const std::string& uri, const KV& kv, const char* user = "alice") {
  Made m;
  m.options = std::make_shared<YdoOptions>();
  // Set before the loop so that an entry in kv can replace it, which the cleaner test relies on
  // when it passes "true".
  m.options->setString("fs.nimbo.tmp.data.cleaner.enable", "false");
  for (const auto& [k, v] : kv) m.options->setString(k, v);
  // An empty uri is handed over as a null pointer, not as an empty string, so the "uri is empty"
  // case in InitFailures tests a missing URI.
  m.store = std::make_shared<YlkvStoreSystem>(m.options, uri.empty() ? nullptr : S(uri));
  m.ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  // init reports failure through the context and this helper asserts nothing, so the caller has to
  // look at m.ctx. A null user stays null and "" stays an empty string, which lets the failure
  // table try both.
  m.store->init(m.ctx, user == nullptr ? nullptr : S(user));
  return m;
}

// Checks how the host part of the URI is read in the two modes. Normally a dot splits it:
// mybucket.ep1:9000 gives bucket mybucket and endpoint ep1:9000. Without a dot the endpoint comes
// from the option, and a port in the URI does not reach it. In semi-managed mode the host is the
// namespace server, the bucket is empty and the backend URI comes from its own option.
TEST(LkvStoreSystemTest, EndpointBucketAndUrlsFromUri) {
  struct Case {
    const char* uri;
    KV kv;
    const char* bucket;
    const char* endpoint;
    const char* dfsUrl;
    const char* backendUri;
  };
  const Case cases[] = {
      {"lkv://mybucket.ep1:9000/", {}, "mybucket", "ep1:9000", "", "lkv://mybucket.ep1:9000/"},
      {"lkv://mybucket.ep1/", {}, "mybucket", "ep1", "", "lkv://mybucket.ep1/"},
      {"lkv://mybucket:9000/", {{"fs.nimbo.endpoint", "E"}}, "mybucket", "E", "", "lkv://mybucket:9000/"},
      {"lkv://mybucket/", {{"fs.nimbo.endpoint", "E"}}, "mybucket", "E", "", "lkv://mybucket/"},
      {"lkv://node1/",
       {{"fs.nimbo.semi-managed", "true"}, {"fs.nimbo.endpoint", "E"}, {"client.backend.nimbo.uri", "nimbo://blk/d"}},
       "", "E", "http://node1:/?dfs", "nimbo://blk/d"},
      {"lkv://node1:8080/",
       {{"fs.nimbo.semi-managed", "true"}, {"fs.nimbo.endpoint", "E"}, {"client.backend.nimbo.uri", "nimbo://blk/d"}},
       "", "E", "http://node1:8080/?dfs", "nimbo://blk/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Made m = initStore(c.uri, c.kv);
    ASSERT_TRUE(m.ctx->isOk()) << *m.ctx->errorMessage;
    EXPECT_TRUE(m.store->isConnected());
    EXPECT_EQ(*m.store->getBucket(), c.bucket);
    EXPECT_EQ(*m.store->getEndpoint(), c.endpoint);
    EXPECT_EQ(*m.store->getDfsRestUrl(), c.dfsUrl);
    EXPECT_EQ(*m.store->getBackendUri(), c.backendUri);
    EXPECT_EQ(*m.store->getRequestOptions()->getEndpoint(), c.endpoint);
    ASSERT_NE(m.store->getBackendService(), nullptr);
    EXPECT_NE(m.store->getBlockStore(), nullptr);
    if (*c.dfsUrl != '\0') {
      const std::string base = std::string(c.dfsUrl).substr(0, std::string(c.dfsUrl).size() - 3);
      EXPECT_EQ(*m.store->getAdminRestUrl(), base + "dfsadmin");
      EXPECT_EQ(*m.store->getSecurityRestUrl(), base + "dfssecurity");
    }
  }
}

// Breaks one input per row and compares the full message. Two codes are involved: the message
// carries the inner status code, while getErrorCode gives the outer one. In this table inner 30004
// comes out as 4120, and inner 30002 and 30005 both come out as 3005.
TEST(LkvStoreSystemTest, InitFailures) {
  struct Case {
    const char* uri;
    KV kv;
    const char* user;
    int32_t code;
    const char* message;
  };
  // Two rows depend on their exact values. The directory list "," holds a separator but no names,
  // so it counts as empty. The chunk size 1000 is positive but not a multiple of 512 (512 + 488),
  // and its message ends in a space that the comparison includes.
  const Case cases[] = {
      {"lkv://a:b:c/", {}, "alice", 4120, "Caused by error 30004: Invalid argument: Invalid uri"},
      {"http://a/", {}, "alice", 4120, "Caused by error 30004: Invalid argument: Invalid uri"},
      {"", {}, "alice", 3005, "Caused by error 30002: Corruption: uri is empty"},
      {"lkv://mybucket/", {}, "alice", 4120, "Caused by error 30004: Invalid argument: No endpoint provided"},
      {"lkv://b.e/", {}, "", 3005, "Caused by error 30005: IO error: request.user or request.token must be set properly"},
      {"lkv://b.e/", {}, nullptr, 3005,
       "Caused by error 30005: IO error: request.user or request.token must be set properly"},
      {"lkv://node1/", {{"fs.nimbo.semi-managed", "true"}, {"fs.nimbo.endpoint", "E"}}, "alice", 4120,
       "Caused by error 30004: Invalid argument: backend uri is empty, should set client.backend.nimbo.uri"},
      {"lkv://b.e/", {{"fs.nimbo.tmp.data.dirs", ","}}, "alice", 3005,
       "Caused by error 30002: Corruption: fs.nimbo.tmp.data.dirs should not empty"},
      {"lkv://b.e/", {{"output.default.chunksize", "1000"}}, "alice", 4120,
       "Caused by error 30004: Invalid argument: Invalid configure item: \"output.default.chunksize\", value: 1000, "
       "should be larger than 0 and be the multiple of 512. "},
  };
  for (const auto& c : cases) {
    // A null user must be spelled out here, because building a std::string from a null char
    // pointer is undefined behaviour.
    SCOPED_TRACE(std::string(c.uri) + " user " + (c.user ? c.user : "<null>"));
    Made m = initStore(c.uri, c.kv, c.user);
    // A failed init must leave the store disconnected and without a backend service, whichever
    // step refused the input.
    EXPECT_FALSE(m.store->isConnected());
    EXPECT_EQ(m.ctx->getErrorCode(), c.code);
    EXPECT_EQ(*m.ctx->errorMessage, c.message);
    EXPECT_EQ(m.store->getBackendService(), nullptr);
  }
}

TEST(LkvStoreSystemTest, SecondInitFailsAndChangesNothing) {
  Made m = initStore("lkv://b.e/", {});
  ASSERT_TRUE(m.ctx->isOk()) << *m.ctx->errorMessage;
  // Kept as the pointer, so the later comparison asks for the same string object. A second init
  // that built a new name with equal text would fail it too.
  const YdoStringPtr name = m.store->getClientName();
  auto ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  m.store->init(ctx, S("bob"));
  EXPECT_EQ(*ctx->errorMessage, "Caused by error 30005: IO error: YfsFileSystem: already connected.");
  EXPECT_EQ(m.store->getClientName(), name);
  EXPECT_EQ(*m.store->getWorkingDirectory(), "/user/alice");
  EXPECT_TRUE(m.store->isConnected());
}

TEST(LkvStoreSystemTest, BackendFailureLeavesRoomForAnotherInit) {
  // A backend URI that names no bucket fails the backend's own init.
  Made m = initStore("lkv://node1/", {{"fs.nimbo.semi-managed", "true"},
                                      {"fs.nimbo.endpoint", "E"},
                                      {"client.backend.nimbo.uri", "nimbo:///x"}});
  ASSERT_FALSE(m.ctx->isOk());
  EXPECT_FALSE(m.store->isConnected());
  // The store reads this same option map, so correcting the URI here is enough for the next init
  // and no new store is needed. The failed attempt must not have marked the store as connected or
  // its backend as created, or this init would be refused.
  m.options->setString("client.backend.nimbo.uri", "nimbo://blk/d");
  auto ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  m.store->init(ctx, S("alice"));
  EXPECT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  EXPECT_TRUE(m.store->isConnected());
  ASSERT_NE(m.store->getBackendService(), nullptr);
  // A real second creation of the backend is still refused.
  auto again = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  // Calls the backend step directly, since a second init would already stop at the "already
  // connected" check and never show this one.
  m.store->initBackendService(again);
  EXPECT_EQ(*again->errorMessage, "Caused by error 30002: Corruption: Cloud backend has been initialized");
}

// The user string has the Kerberos form name/host@REALM. Only the name goes into the working
// directory, giving /user/hdfs, while the request user keeps the whole string.
TEST(LkvStoreSystemTest, UserWorkingDirectoryAndStandardPaths) {
  Made m = initStore("lkv://b.e/", {}, "hdfs/node1@REALM");
  ASSERT_TRUE(m.ctx->isOk()) << *m.ctx->errorMessage;
  EXPECT_EQ(m.store->getUserInfo()->getName(), "hdfs");
  EXPECT_EQ(m.store->getUserInfo()->getHost(), "node1");
  EXPECT_EQ(m.store->getUserInfo()->getRealm(), "REALM");
  EXPECT_EQ(*m.store->getWorkingDirectory(), "/user/hdfs");
  EXPECT_EQ(*m.store->getRequestUser(), "hdfs/node1@REALM");
  struct Case {
    const char* in;
    const char* out;    // null: fails
    const char* error;  // message when it fails
  };
  // Relative paths are joined to /user/hdfs before the dots are resolved, so ".." gives /user, and
  // going above the root stays at the root. The colon check applies to the resolved path: /a/b:c
  // is refused, but /a/b:c/.. passes because the component is gone by then. The last row expects
  // both a path and an error, so a non-null result does not imply success.
  const Case cases[] = {
      {"data/x", "/user/hdfs/data/x", nullptr},
      {"/a/./b/../c//d/", "/a/c/d", nullptr},
      {"/../a", "/a", nullptr},
      {"/", "/", nullptr},
      {"..", "/user", nullptr},
      {"/a/b:c", nullptr, "Caused by error 30004: Invalid argument: Path is not a valid filename"},
      {"/a/b:c/..", "/a", nullptr},
      {"", nullptr, "Caused by error 30004: Invalid argument: Empty path"},
      {"/a/\xff", "/a/\xff", "Caused by error 30004: Invalid argument: Path is not in UTF-8 format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
    // Starts as null for each row, so a null after the call shows that nothing was written to it.
    YdoStringPtr out;
    m.store->getStandardPath(ctx, S(c.in), out);
    if (c.out == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(*out, c.out);
    }
    EXPECT_EQ(*ctx->errorMessage, c.error == nullptr ? "" : c.error);
  }
  YdoStringPtr out;
  auto ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  // A null path must give the same error as an empty one instead of being dereferenced.
  m.store->getStandardPath(ctx, nullptr, out);
  EXPECT_EQ(*ctx->errorMessage, "Caused by error 30004: Invalid argument: Empty path");
}

TEST(LkvStoreSystemTest, ClientNameAndRequestOptions) {
  Made m = initStore("lkv://b.e/", {{"fs.nimbo.user.agent.features", "x"},
                                    {"fs.nimbo.user.agent.module", "mod"},
                                    {"fs.nimbo.retry.count", "7"},
                                    {"fs.nimbo.secondary.endpoint", "sec"},
                                    {"fs.nimbo.secondary.accessKeyId", "SK"},
                                    {"fs.nimbo.secondary.accessKeySecret", "SS"},
                                    {"fs.nimbo.secondary.timeout.millisecond", "77"},
                                    {"namespace.name", "ns9"},
                                    {"fs.nimbo.user", "u1"},
                                    {"fs.nimbo.client.address", "10.1.1.1"}});
  ASSERT_TRUE(m.ctx->isOk()) << *m.ctx->errorMessage;
  // The anchors make the pattern cover the whole name: an H, some text, then decimal numbers after
  // s, r and p, and a hexadecimal number after t.
  EXPECT_TRUE(matches(*m.store->getClientName(), "^H.+s[0-9]+r[0-9]+p[0-9]+t0x[0-9a-f]+$"))
      << *m.store->getClientName();
  // The marker NIMBO-HDFS is added after the configured features, separated by a space. The second
  // store in this test already has the marker in its setting and must keep the text as it is,
  // without a second copy.
  EXPECT_EQ(m.store->getConf()->userAgentFeatures, "x NIMBO-HDFS");
  const auto& o = m.store->getRequestOptions();
  ASSERT_NE(o->getRequestHeaders(), nullptr);
  EXPECT_EQ(*o->getRequestHeaders()->at("user-agent-features"), "x NIMBO-HDFS");
  EXPECT_EQ(*o->getRequestHeaders()->at("user-agent-module"), "mod");
  // The extended agent text was not configured. Its header is still present with an empty value,
  // so code reading the map can rely on the key.
  EXPECT_EQ(*o->getRequestHeaders()->at("user-agent-extended"), "");
  EXPECT_EQ(o->getRetryCount(), 7);
  // The connection limit, the timeout, HTTPS off and CRC-64 on are not in the map above, so these
  // four checks pin the defaults. Changing a default has to show up here.
  EXPECT_EQ(o->getMaxConnsPerHost(), 100);
  EXPECT_EQ(o->getTimeout(), 31000);
  EXPECT_FALSE(o->getEnableHttps());
  EXPECT_TRUE(o->getEnableCrc64());
  EXPECT_EQ(*o->getSecondaryEndpoint(), "sec");
  ASSERT_NE(o->getSecondaryCredential(), nullptr);
  EXPECT_EQ(o->getSecondaryTimeout(), 77);
  EXPECT_EQ(*m.store->getNsName(), "ns9");
  EXPECT_EQ(*m.store->getNimboUser(), "u1");
  EXPECT_EQ(*m.store->getClientAddress(), "10.1.1.1");

  Made n = initStore("lkv://b.e/", {{"fs.nimbo.user.agent.features", "a NIMBO-HDFS b"}});
  EXPECT_EQ(n.store->getConf()->userAgentFeatures, "a NIMBO-HDFS b");
  // Without a secondary key pair there is no secondary credential.
  EXPECT_EQ(n.store->getRequestOptions()->getSecondaryCredential(), nullptr);
}

TEST(LkvStoreSystemTest, TokenOverHttpIsWarnedOnce) {
  {
    // Opened before the store is made, because the warning is logged during init. Each block has
    // its own capture, so the counts do not add up across the three cases.
    LogCapture logs;
    Made m = initStore("lkv://b.e/", {{"fs.nimbo.securityToken", "tok"}});
    ASSERT_TRUE(m.ctx->isOk());
    EXPECT_EQ(logs.count("will be sent over HTTP"), 1u);
  }
  {
    LogCapture logs;
    Made m = initStore("lkv://b.e/", {{"fs.nimbo.securityToken", "tok"}, {"fs.nimbo.https.enable", "true"}});
    ASSERT_TRUE(m.ctx->isOk());
    EXPECT_TRUE(m.store->getRequestOptions()->getEnableHttps());
    EXPECT_EQ(logs.count("will be sent over HTTP"), 0u);
  }
  {
    LogCapture logs;
    Made m = initStore("lkv://b.e/", {});
    EXPECT_EQ(logs.count("will be sent over HTTP"), 0u);
    // Secrets never reach the log.
    EXPECT_FALSE(logs.contains("tok"));
  }
}

TEST(LkvStoreSystemTest, Capabilities) {
  struct Case {
    const char* mode;
    bool bit4;
  };
  // The mode decides bits 4 and 5, and exactly one of them is set. The comparison is
  // case-sensitive: lower-case md5md5crc does not count as MD5MD5CRC and gives the same bits as
  // COMPOSITE_CRC.
  for (const Case& c : {Case{"COMPOSITE_CRC", false}, Case{"MD5MD5CRC", true}, Case{"md5md5crc", false}}) {
    SCOPED_TRACE(c.mode);
    Made m = initStore("lkv://b.e/", {{"fs.nimbo.checksum.combine.mode", c.mode}});
    ASSERT_TRUE(m.ctx->isOk());
    auto ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
    EXPECT_EQ(m.store->hasCapOf(ctx, nullptr, 4), c.bit4);
    EXPECT_EQ(m.store->hasCapOf(ctx, nullptr, 5), !c.bit4);
    for (int32_t bit : {0, 1, 2, 3, 6, 14, 16, 19, 30, 39, 80, 82}) EXPECT_TRUE(m.store->hasCapOf(ctx, nullptr, bit));
    for (int32_t bit : {15, 20, 29, 40, 81, 83, 255}) EXPECT_FALSE(m.store->hasCapOf(ctx, nullptr, bit));
    EXPECT_TRUE(ctx->isOk());
    // 256 is the first value out of range, as 255 above is answered with a plain false and an OK
    // context. Out of range also returns false but sets an error, so a caller must check the
    // context to tell the two apart. For -1 only the result is checked, since the context still
    // carries this error.
    EXPECT_FALSE(m.store->hasCapOf(ctx, nullptr, 256));
    EXPECT_EQ(*ctx->errorMessage, "Caused by error 30004: Invalid argument: cap 256is not valid");
    EXPECT_FALSE(m.store->hasCapOf(ctx, nullptr, -1));
  }
}

TEST(LkvStoreSystemTest, OpenStreamCountAndServerDefaults) {
  YlkvStoreSystem s(std::make_shared<YdoOptions>(), S("lkv://b.e/"));
  EXPECT_FALSE(s.isConnected());
  EXPECT_EQ(s.getBackendService(), nullptr);
  // The return value says whether no stream is left open after the call. With nothing registered
  // the count stays at 0 instead of going to -1. After two registrations the first call leaves one
  // and returns false, and the second leaves none and returns true.
  EXPECT_TRUE(s.unregisterOpenedOutputStream());
  EXPECT_EQ(s.getOpenedOutputStream(), 0);
  s.registerOpenedOutputStream();
  s.registerOpenedOutputStream();
  EXPECT_FALSE(s.unregisterOpenedOutputStream());
  EXPECT_TRUE(s.unregisterOpenedOutputStream());
  EXPECT_EQ(s.getOpenedOutputStream(), 0);
  EXPECT_EQ(s.getServerDefaults(), nullptr);
  EXPECT_EQ(s.getServerDefaultsTime(), 0);
  auto d = std::make_shared<YdoServerDefaults>(1, 2, 3, 1, 4, false, 5, 1, S(""), 0);
  s.setServerDefaults(d);
  EXPECT_EQ(s.getServerDefaults(), d);
  EXPECT_GT(s.getServerDefaultsTime(), 0);
  EXPECT_STREQ(s.type(), "lkv");
}

}  // namespace

namespace {

// The object store's bucket information decides; the secondary side is
// asked when the primary does not answer.
TEST(LkvStoreSystemTest, CheckLkvEnabled) {
  TestHttpServer store;
  ASSERT_GT(store.port(), 0);
  const std::string ep = "127.0.0.1:" + std::to_string(store.port());
  // Builds one scripted reply as JSON, with the bucket information XML as its body and the given
  // service status inside.
  auto info = [](const char* value) {
    return std::string(R"({"status": 200, "body": "<BucketInfo><Bucket><LkvService>)") + value +
           R"(</LkvService></Bucket></BucketInfo>"})";
  };
  // A list under one path is served in order, one entry per request: enabled, Disabled, then a
  // 403. The three checks below therefore depend on their order and on each of them sending a
  // single request, which the total of 3 confirms. The lower-case "enabled" shows that the status
  // is compared without regard to case.
  store.setRoutes(R"({"/b/": [)" + info("enabled") + "," + info("Disabled") + R"(, {"status": 403}]})");
  // Path-style requests ("second level domain" on) with a key pair.
  const KV primary = {{"fs.nimbo.endpoint", ep},
                      {"fs.nimbo.retry.count", "1"},
                      {"fs.nimbo.second.level.domain.enable", "true"},
                      {"fs.nimbo.accessKeyId", "AK"},
                      {"fs.nimbo.accessKeySecret", "SK"}};
  Made m = initStore("lkv://b/", primary);
  ASSERT_TRUE(m.ctx->isOk()) << *m.ctx->errorMessage;
  auto ctx = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  m.store->checkLkvEnabled(ctx);
  EXPECT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  m.store->checkLkvEnabled(ctx);
  EXPECT_EQ(ctx->getErrorCode(), 4127);
  EXPECT_EQ(ctx->getStatus()->message(), "The status of LkvService is not Enabled. Disabled");
  // A new context is needed because ctx still holds the 4127 error from the Disabled reply.
  auto failed = std::make_shared<YlkvContext>(m.store, nullptr, nullptr);
  m.store->checkLkvEnabled(failed);
  EXPECT_EQ(failed->getErrorCode(), 4001);
  EXPECT_EQ(store.requests().size(), 3u);

  // A primary that fails hands the question to the secondary side.
  TestHttpServer second;
  ASSERT_GT(second.port(), 0);
  second.setRoutes(R"({"/b/": )" + info("Enabled") + "}");
  // A single reply instead of a list, so the primary answers 403 however often it is asked.
  store.setRoutes(R"({"/b/": {"status": 403}})");
  KV withSecondary = primary;
  withSecondary.insert(withSecondary.end(), {{"fs.nimbo.secondary.second.level.domain.enable", "true"},
                                             {"fs.nimbo.secondary.endpoint", "127.0.0.1:" + std::to_string(second.port())},
                                             {"fs.nimbo.secondary.retry.count", "1"},
                                             {"fs.nimbo.secondary.accessKeyId", "SK"},
                                             {"fs.nimbo.secondary.accessKeySecret", "SS"}});
  Made two = initStore("lkv://b/", withSecondary);
  ASSERT_TRUE(two.ctx->isOk());
  auto viaSecond = std::make_shared<YlkvContext>(two.store, nullptr, nullptr);
  two.store->checkLkvEnabled(viaSecond);
  EXPECT_TRUE(viaSecond->isOk()) << *viaSecond->errorMessage;
  EXPECT_EQ(second.requests().size(), 1u);

  // Semi-managed stores are not asked.
  Made semi = initStore("lkv://node1/", {{"fs.nimbo.semi-managed", "true"},
                                         {"fs.nimbo.endpoint", ep},
                                         {"client.backend.nimbo.uri", "nimbo://blk/d"}});
  // The primary's log already holds requests from the checks above, so only an unchanged count
  // shows that the semi-managed store sent nothing.
  const size_t before = store.requests().size();
  auto semiCtx = std::make_shared<YlkvContext>(semi.store, nullptr, nullptr);
  semi.store->checkLkvEnabled(semiCtx);
  EXPECT_TRUE(semiCtx->isOk());
  EXPECT_EQ(store.requests().size(), before);
}

}  // namespace

namespace {

// The first init with the cleaner on makes the process-wide cleaner; every
// init adds its directories.
TEST(LkvStoreSystemTest, TmpCleanerTakesEveryInitsDirectories) {
  ScopedTempDir a;
  ScopedTempDir b;
  Made first = initStore("lkv://b.e/", {{"fs.nimbo.tmp.data.cleaner.enable", "true"}, {"fs.nimbo.tmp.data.dirs", a.path()}});
  ASSERT_TRUE(first.ctx->isOk()) << *first.ctx->errorMessage;
  Made second = initStore("lkv://b.e/", {{"fs.nimbo.tmp.data.cleaner.enable", "true"},
                                        {"fs.nimbo.tmp.data.dirs", b.path()},
                                        {"fs.nimbo.tmp.data.cleaner.min.hour", "99"}});
  ASSERT_TRUE(second.ctx->isOk());
  const auto cleaner = YlkvStoreSystem::tmpCleaner();
  ASSERT_NE(cleaner, nullptr);
  const std::vector<std::string> dirs = cleaner->dirs();
  // Looks for each directory instead of comparing the whole list, because the cleaner belongs to
  // the process and may hold directories from other stores.
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), a.path()), dirs.end());
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), b.path()), dirs.end());
  // Only staging names, with the exact prefix.
  EXPECT_TRUE(cleaner->filenameMatch(a.path() + "/yfs-tmp-12-34-0"));
  // The name contains the prefix but does not start with it, so a plain substring search would
  // wrongly select this file for cleaning.
  EXPECT_FALSE(cleaner->filenameMatch(a.path() + "/xyfs-tmp-12-34-0"));
  EXPECT_FALSE(cleaner->filenameMatch(a.path() + "/object-tmp-1"));
}

}  // namespace
