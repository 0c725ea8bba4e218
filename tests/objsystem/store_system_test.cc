/*
 * These tests pin how a YobjStoreSystem turns a URI and a string option map into credentials,
 * capabilities, request options, request headers and rename settings. Most cases build a system
 * through the init helper, then read it back through its getters. Errors surface in the context
 * passed to the call, as an error code and message, so a test checks ctx before it trusts the
 * system. The storage class conversions are static and need no system, while the temp directory
 * cleaner is shared by the systems that enable it.
 */
#include "objsystem/store_system.h"

#include <gtest/gtest.h>

#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"
#include "objectstore/obj_constants.h"

namespace {

// A store system over uri and options; the cleaner stays off unless asked
// for, so tests never register the default "/tmp".
struct Store {
  std::shared_ptr<YobjStoreSystem> system;
  // Each Store gets its own context, so an error from one init cannot show up in another.
  YobjContextPtr ctx = std::make_shared<YobjContext>();
};

// Does not assert success: a failed init still returns the system, and the caller inspects ctx.
// The map is taken by value because the cleaner switch is added to it. As emplace does not
// overwrite, a test that sets that switch itself keeps its value.
Store init(const std::string& uri, YdoOptions::Map map, bool cleaner = false) {
  if (!cleaner) map.emplace("tmp.data.cleaner.enable", "false");
  Store s;
  s.system = std::make_shared<YobjStoreSystem>(std::make_shared<YdoOptions>(map), S(uri));
  s.system->init(s.ctx);
  return s;
}

const YdoOptions::Map kKeys = {{"endpoint", "ep.local"}, {"accessKeyId", "ak"}, {"accessKeySecret", "sk"}};

// Entries in more win over those in base. Since base is a copy, kKeys stays unchanged for the
// other tests.
YdoOptions::Map with(YdoOptions::Map base, const YdoOptions::Map& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

TEST(ObjStoreSystemTest, InitFailures) {
  // The bucket part is empty here. The scheme stays readable after the failure, but capability 50,
  // which a working system reports, is refused.
  Store bad = init("nimbo:///x", kKeys);
  EXPECT_EQ(1001u, bad.ctx->errorCode);
  EXPECT_EQ("Init url is not valid.", *bad.ctx->errorMessage);
  EXPECT_FALSE(bad.system->hasCap(50));
  EXPECT_EQ("nimbo", *bad.system->getScheme());
  EXPECT_EQ(1001u, init("nimbo://b c/x", kKeys).ctx->errorCode);
  EXPECT_TRUE(init("nimbo://b/a b", kKeys).ctx->isOk());  // blanks in the path are part of it
  EXPECT_EQ(1001u, init("no-scheme", kKeys).ctx->errorCode);

  // An access key id alone is enough for a credential, as CredentialChoice shows, so the error
  // here comes from the missing endpoint.
  Store noEndpoint = init("nimbo://b1", {{"accessKeyId", "ak"}});
  EXPECT_EQ(1001u, noEndpoint.ctx->errorCode);
  EXPECT_EQ("nimbo", *noEndpoint.system->getScheme());

  Store noKeys = init("nimbo://b1", {{"endpoint", "e"}});
  EXPECT_EQ(1001u, noKeys.ctx->errorCode);
  EXPECT_EQ("Init credential failed.", *noKeys.ctx->errorMessage);
  EXPECT_EQ(nullptr, noKeys.system->getCredential());
  EXPECT_FALSE(noKeys.system->hasCap(50));

  // A number that does not parse escapes init as an exception instead of being recorded in ctx, so
  // callers have to expect both kinds of failure.
  EXPECT_THROW(init("nimbo://b1", with(kKeys, {{"fs.nimbo.retry.count", "x"}})), std::invalid_argument);
}

TEST(ObjStoreSystemTest, CredentialChoice) {
  // Both a key pair and a provider are configured, and the provider wins: the credential is not a
  // token.
  Store provider = init("nimbo://b1.ep.local/p",
                        with(kKeys, {{"provider.endpoint", "provider://p"}, {"provider.format", "JSON"}}));
  ASSERT_TRUE(provider.ctx->isOk()) << *provider.ctx->errorMessage;
  ASSERT_NE(nullptr, provider.system->getCredential());
  EXPECT_FALSE(provider.system->getCredential()->isToken());
  // A null argument makes the request options fall back to the system's own credential, so the
  // provider reaches the requests too.
  EXPECT_EQ("provider://p",
            *provider.system->getObjectRequestOptions(nullptr)->getCredential()->getProvider()->getProviderEndpoint());

  // Half a key pair still yields a token credential. The secret getter returns a string that can
  // be dereferenced, not null.
  Store halfKey = init("nimbo://b1", {{"endpoint", "e"}, {"accessKeyId", "ak"}});
  ASSERT_TRUE(halfKey.ctx->isOk());
  ASSERT_TRUE(halfKey.system->getCredential()->isToken());
  EXPECT_EQ("ak", *halfKey.system->getCredential()->getToken()->getAccessKeyId());
  EXPECT_EQ("", *halfKey.system->getCredential()->getToken()->getAccessKeySecret());
}

TEST(ObjStoreSystemTest, Capabilities) {
  Store s3 = init("s3://b", kKeys);
  ASSERT_TRUE(s3.ctx->isOk());
  EXPECT_STREQ("yobj", s3.system->type());
  // The range runs past the known ids on both sides, so an s3 system must report exactly these
  // four and refuse everything else, -1 and 256 included.
  for (int cap = -1; cap <= 256; ++cap) {
    EXPECT_EQ(cap == 50 || cap == 51 || cap == 52 || cap == 76, s3.system->hasCap(cap)) << cap;
  }
  Store plain = init("nimbo://b", kKeys);
  Store append = init("nimbo://b", with(kKeys, {{"fs.nimbo.append.enable", "true"}}));
  for (int cap : {50, 51, 52, 76, 70, 71, 72, 73, 75, 77, 78, 79, 80, 81}) {
    EXPECT_TRUE(plain.system->hasCap(cap)) << cap;
    EXPECT_TRUE(append.system->hasCap(cap)) << cap;
  }
  // These two depend on the append setting; the ids in the loop above hold with or without it.
  for (int cap : {3, 74}) {
    EXPECT_FALSE(plain.system->hasCap(cap)) << cap;
    EXPECT_TRUE(append.system->hasCap(cap)) << cap;
  }
  EXPECT_FALSE(append.system->hasCap(4));
}

TEST(ObjStoreSystemTest, RequestOptionsFromSettings) {
  // The numeric values all differ, so a setting stored in the wrong field makes a check fail.
  Store s = init("nimbo://b1", with(kKeys, {{"https.enable", "true"},
                                           {"second.level.domain.enable", "true"},
                                           {"checksum.crc64.enable", "false"},
                                           {"checksum.md5.enable", "true"},
                                           {"max.connections.per.host", "7"},
                                           {"retry.count", "2"},
                                           {"retry.interval.millisecond", "20"},
                                           {"timeout.millisecond", "900"},
                                           {"connection.timeout.millisecond", "80"},
                                           {"http.impl", "curl"},
                                           {"region", "r1"}}));
  ASSERT_TRUE(s.ctx->isOk());
  auto o = s.system->getObjectRequestOptions(nullptr);
  EXPECT_EQ("ep.local", *o->getEndpoint());
  // Compares pointers: the options share the system's credential object.
  EXPECT_EQ(s.system->getCredential(), o->getCredential());
  EXPECT_TRUE(o->getEnableHttps());
  EXPECT_TRUE(o->getSecondLevelDomain());
  EXPECT_FALSE(o->getEnableCrc64());
  EXPECT_TRUE(o->getEnableMd5());
  EXPECT_EQ(7, o->getMaxConnsPerHost());
  EXPECT_EQ(2, o->getRetryCount());
  EXPECT_EQ(20, o->getRetryInterval());
  EXPECT_EQ(900, o->getTimeout());
  EXPECT_EQ(80, o->getConnectionTimeout());
  EXPECT_EQ(HTTP_LIB_CURL, o->getHttpLib());
  EXPECT_EQ("r1", *o->getRegion());
  EXPECT_EQ(NIMBO_OBJECT, o->getObjectType());
  EXPECT_EQ(nullptr, o->getRequestHeaders());
  // A credential passed by the caller replaces the system's own for that request.
  auto own = std::make_shared<YdoCredentialInfo>(S("x"), S("y"), S(""));
  EXPECT_EQ(own, s.system->getObjectRequestOptions(own)->getCredential());

  // The library name is matched by case: "CURL" is not "curl" and ends up as HTTP_LIB_BRPC. An
  // unset region stays null.
  Store s3 = init("s3://b1", with(kKeys, {{"http.impl", "CURL"}}));
  auto o3 = s3.system->getObjectRequestOptions(nullptr);
  EXPECT_EQ(HTTP_LIB_BRPC, o3->getHttpLib());
  EXPECT_EQ(S3_OBJECT, o3->getObjectType());
  EXPECT_EQ(nullptr, o3->getRegion());
}

TEST(ObjStoreSystemTest, RequestHeaders) {
  Store configured = init("nimbo://b", with(kKeys, {{"user.agent.module", "m1"}}));
  auto call = std::make_shared<YdoOptions>(YdoOptions::Map{
      {"user-agent-module", "m2"},
      {"user-agent-features", "f2"},
      {"x-nimbo-prefix-link-copy-source-destination-prefix", "src/"},
      {"x-nimbo-prefix-link-destination-prefix", "dst/"}});
  // The module set on the system beats the one in the call, so m1 is sent and m2 dropped. The
  // other three headers come from the call, which makes four.
  auto h = configured.system->getRequestHeadersFromOptions(call);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ("m1", *h->at("user-agent-module"));
  EXPECT_EQ("f2", *h->at("user-agent-features"));
  EXPECT_EQ("src/", *h->at("x-nimbo-prefix-link-copy-source-destination-prefix"));
  EXPECT_EQ("dst/", *h->at("x-nimbo-prefix-link-destination-prefix"));
  EXPECT_EQ(4u, h->size());

  Store none = init("nimbo://b", kKeys);
  EXPECT_EQ("m2", *none.system->getRequestHeadersFromOptions(call)->at("user-agent-module"));
  // Without anything to send the result is null, not an empty map, so callers must check before
  // using it.
  EXPECT_EQ(nullptr, none.system->getRequestHeadersFromOptions(nullptr));
  EXPECT_EQ(nullptr, none.system->getRequestHeadersFromOptions(std::make_shared<YdoOptions>()));
}

TEST(ObjStoreSystemTest, AtomicRenameSettings) {
  Store plain = init("nimbo://b", with(kKeys, {{"atomic.rename.timeout", "5000"}}));
  auto info = plain.system->getAtomicRenameInfoFromOptions(plain.ctx);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0, info->getAtomicType());
  EXPECT_EQ(5000, info->getLockTimeout());
  EXPECT_EQ(nullptr, info->getTvoOptions());

  // The type is matched without regard to case: "tVo" selects type 1.
  Store tvo = init("nimbo://b", with(kKeys, {{"atomic.rename.type", "tVo"},
                                            {"atomic.rename.tvo.endpoint", "http://inst.example.local"},
                                            {"atomic.rename.tvo.tableName", "locks"}}));
  // The store's own key pair does not stand in for the tvo credential. The error lands in the
  // context passed to this call, not in the one used by init.
  auto noKeys = std::make_shared<YobjContext>();
  EXPECT_EQ(nullptr, tvo.system->getAtomicRenameInfoFromOptions(noKeys));
  EXPECT_EQ(1001u, noKeys->errorCode);
  EXPECT_EQ("Init tvo credential failed.", *noKeys->errorMessage);

  // The tvo keys travel in the options of the call's context, so the same system now succeeds.
  auto ctx = std::make_shared<YobjContext>(
      nullptr, nullptr,
      std::make_shared<YdoOptions>(YdoOptions::Map{{"YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_ACCESS_KEY_ID", "tak"},
                                                  {"YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_ACCESS_KEY_SECRET", "tsk"}}));
  info = tvo.system->getAtomicRenameInfoFromOptions(ctx);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(1, info->getAtomicType());
  ASSERT_NE(nullptr, info->getTvoOptions());
  EXPECT_EQ("inst", *info->getTvoOptions()->getInstance());
  EXPECT_EQ("locks", *info->getTvoOptions()->getTableName());
  EXPECT_EQ("tak", *info->getTvoOptions()->getCredential()->getToken()->getAccessKeyId());
  EXPECT_EQ("", *YobjTvoOptions(S("inst.example.local"), S("t"), nullptr).getInstance());
}

TEST(ObjStoreSystemTest, StorageClassConversions) {
  EXPECT_EQ(3, YobjStoreSystem::getStorageClass(S("Archive")));
  EXPECT_EQ(2, YobjStoreSystem::getStorageClass(S("IA")));
  EXPECT_EQ(1, YobjStoreSystem::getStorageClass(S("Standard")));
  EXPECT_EQ(4, YobjStoreSystem::getStorageClass(S("ColdArchive")));
  // A name from the S3 set is unknown here and maps to 0, as null does.
  EXPECT_EQ(0, YobjStoreSystem::getStorageClass(S("GLACIER")));
  EXPECT_EQ(0, YobjStoreSystem::getStorageClass(nullptr));
  // The S3 lookup takes its own names and also some of the plain ones: "GLACIER" and "Archive"
  // both give 3. Case matters, so "ARCHIVE" gives 0.
  EXPECT_EQ(3, YobjStoreSystem::getS3StorageClass(S("GLACIER")));
  EXPECT_EQ(3, YobjStoreSystem::getS3StorageClass(S("Archive")));
  EXPECT_EQ(2, YobjStoreSystem::getS3StorageClass(S("STANDARD_IA")));
  EXPECT_EQ(2, YobjStoreSystem::getS3StorageClass(S("IA")));
  EXPECT_EQ(1, YobjStoreSystem::getS3StorageClass(S("STANDARD")));
  EXPECT_EQ(4, YobjStoreSystem::getS3StorageClass(S("DEEP_ARCHIVE")));
  EXPECT_EQ(0, YobjStoreSystem::getS3StorageClass(S("ARCHIVE")));
  EXPECT_EQ(0, YobjStoreSystem::getS3StorageClass(nullptr));
  EXPECT_EQ("STANDARD_IA", *YobjStoreSystem::fromS3StorageClass(2));
  EXPECT_EQ("IA", *YobjStoreSystem::fromStorageClass(2));
  EXPECT_EQ("ColdArchive", *YobjStoreSystem::fromStorageClass(4));
  // Numbers outside the known range, above or below, still return a string that can be
  // dereferenced.
  EXPECT_EQ("", *YobjStoreSystem::fromStorageClass(5));
  EXPECT_EQ("", *YobjStoreSystem::fromStorageClass(-1));
  // The create option's low 8 bits: 258 is 2.
  EXPECT_EQ("STANDARD_IA", *YobjStoreSystem::fromS3StorageClass(static_cast<int8_t>(258)));
  EXPECT_EQ(1, YobjStoreSystem::getRestoreStatus(1));
  EXPECT_EQ(2, YobjStoreSystem::getRestoreStatus(2));
  EXPECT_EQ(0, YobjStoreSystem::getRestoreStatus(3));
}

TEST(ObjStoreSystemTest, OneCleanerServesEveryStoreSystem) {
  // Declared before the stores, so both directories outlive them.
  ScopedTempDir a;
  ScopedTempDir b;
  // The setting is a comma-separated list. The relative entry and "/" are dropped without failing
  // init, and the absolute directory is kept.
  Store first = init("nimbo://b", with(kKeys, {{"tmp.data.dirs", a.path() + ",relative,/"}}), true);
  ASSERT_TRUE(first.ctx->isOk());
  auto cleaner = YobjStoreSystem::tmpCleaner();
  ASSERT_NE(nullptr, cleaner);
  Store second = init("s3://b", with(kKeys, {{"tmp.data.dirs", b.path()}}), true);
  ASSERT_TRUE(second.ctx->isOk());
  EXPECT_EQ(cleaner, YobjStoreSystem::tmpCleaner());
  // Copied once so that begin and end belong to the same container. Only membership is checked,
  // because the shared cleaner may hold other directories.
  const auto dirs = cleaner->dirs();
  EXPECT_NE(dirs.end(), std::find(dirs.begin(), dirs.end(), a.path()));
  EXPECT_NE(dirs.end(), std::find(dirs.begin(), dirs.end(), b.path()));
  EXPECT_EQ(dirs.end(), std::find(dirs.begin(), dirs.end(), "relative"));
  EXPECT_EQ(dirs.end(), std::find(dirs.begin(), dirs.end(), "/"));
}

}  // namespace
