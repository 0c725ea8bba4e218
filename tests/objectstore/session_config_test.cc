/*
 * Checks how a session configuration is resolved from a map of option texts for a given scheme and
 * bucket. Each case builds the map, runs load() and then reads the getters or the context.
 * Failures arrive by two routes: an empty endpoint is recorded in the context as error 1001, while
 * a number or bool that does not parse throws std::invalid_argument. Because of this, tests about
 * other settings supply a dummy endpoint when they need loading to run to its end.
 */
#include "objectstore/session_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/test_strings.h"
#include "objectstore/obj_status.h"

namespace {

// Keeps the context next to the configuration, since load() reports a missing endpoint only there.
struct Loaded {
  std::shared_ptr<YobjContext> ctx = std::make_shared<YobjContext>();
  std::shared_ptr<YobjSessionConfig> config;
};

// The default arguments make "fs.nimbo." the key prefix and "fs.nimbo.bucket.b1." the bucket
// prefix that the maps below rely on.
Loaded load(const YdoOptions::Map& map, const std::string& scheme = "nimbo", const std::string& bucket = "b1") {
  Loaded l;
  l.config = std::make_shared<YobjSessionConfig>(std::make_shared<YdoOptions>(map));
  l.config->load(l.ctx, S(scheme), S(bucket));
  return l;
}

// Returns the exception text, or a fixed marker when load() does not throw. An error recorded only
// in the context also yields the marker, because the loaded result is dropped.
std::string parseError(const YdoOptions::Map& map) {
  try {
    load(map);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no exception";
}

TEST(SessionConfigTest, PrecedenceOfBucketSchemeAndBareKeys) {
  Loaded both = load({{"fs.nimbo.bucket.b1.endpoint", "bucket-ep"}, {"fs.nimbo.endpoint", "scheme-ep"}});
  EXPECT_TRUE(both.ctx->isOk());
  EXPECT_EQ("bucket-ep", *both.config->getEndpoint());
  EXPECT_EQ("scheme-ep", *load({{"fs.nimbo.endpoint", "scheme-ep"}}).config->getEndpoint());

  // The key belongs to bucket b2 while b1 is loaded, so it is ignored and the endpoint stays
  // empty.
  Loaded other = load({{"fs.nimbo.bucket.b2.endpoint", "x"}});
  EXPECT_EQ(1001u, other.ctx->errorCode);
  EXPECT_EQ("Invalid configure item: \"endpoint\", value: , expected value should be non-empty.",
            *other.ctx->errorMessage);

  // The bare key wins over the scheme key: 3 is used, not 7.
  EXPECT_EQ(3, load({{"retry.count", "3"}, {"fs.nimbo.retry.count", "7"}, {"endpoint", "e"}})
                   .config->getRetryCount());
  // The s3a scheme reads keys under "fs.s3.", so the nimbo endpoint in the same map has no effect.
  Loaded s3a = load({{"fs.s3.endpoint", "s3-ep"}, {"fs.nimbo.endpoint", "n"}}, "s3a", "bk");
  EXPECT_EQ("s3-ep", *s3a.config->getEndpoint());
  EXPECT_EQ("fs.s3.bucket.bk.", s3a.config->getBucketKeyPrefix());
  // For hdfs the key prefix is empty, which leaves bucket keys in the form "bucket.c.region".
  Loaded hdfs = load({{"endpoint", "bare"}, {"bucket.c.region", "r"}}, "hdfs", "c");
  EXPECT_EQ("bare", *hdfs.config->getEndpoint());
  EXPECT_EQ("r", *hdfs.config->getRegion());
  EXPECT_EQ("", hdfs.config->getKeyPrefix());
}

TEST(SessionConfigTest, NumbersAndBoolsParseStrictly) {
  // The base follows the C prefixes: 0x10 is hexadecimal 16, and 010 on the next line is octal 8.
  EXPECT_EQ(16, load({{"fs.nimbo.retry.count", "0x10"}, {"endpoint", "e"}}).config->getRetryCount());
  EXPECT_EQ(8, load({{"fs.nimbo.retry.count", "010"}, {"endpoint", "e"}}).config->getRetryCount());
  EXPECT_TRUE(load({{"fs.nimbo.https.enable", "TRUE"}, {"endpoint", "e"}}).config->getEnableHttps());
  // The whole text must be used up, so one trailing space is an error. The message names the key
  // without its scheme prefix.
  EXPECT_EQ("Config key: retry.count can not parse to int32 value", parseError({{"fs.nimbo.retry.count", "7 "}}));
  // A key that is present but empty does not fall back to the default of 5; it fails to parse.
  EXPECT_EQ("Config key: retry.count can not parse to int32 value", parseError({{"fs.nimbo.retry.count", ""}}));
  EXPECT_EQ("Config key: https.enable can not parse to bool value", parseError({{"fs.nimbo.https.enable", "yes"}}));
  EXPECT_EQ("Config key: blocklet.size.mb can not parse to int64 value", parseError({{"blocklet.size.mb", "x"}}));
  EXPECT_EQ("Config key: memory.buffer.size.watermark can not parse to double value",
            parseError({{"memory.buffer.size.watermark", "0.3x"}}));
  // Settings that nothing reads still parse.
  EXPECT_EQ("Config key: idle.timeout.millisecond can not parse to int32 value",
            parseError({{"idle.timeout.millisecond", "soon"}}));
  // The number entries run before the endpoint check.
  EXPECT_EQ("Config key: retry.count can not parse to int32 value", parseError({{"retry.count", "x"}}));
}

TEST(SessionConfigTest, DefaultsAndEmptyEndpointStopsTheTexts) {
  // With no options at all the endpoint check fails, but load() returns normally, and the numbers
  // and bools below still hold their defaults.
  Loaded l = load({});
  EXPECT_EQ(1001u, l.ctx->errorCode);
  const YobjSessionConfig& c = *l.config;
  EXPECT_FALSE(c.getEnableHttps());
  EXPECT_TRUE(c.enableTmpfileCleaner());
  EXPECT_TRUE(c.getEnableCrc64());
  EXPECT_FALSE(c.getEnableMd5());
  EXPECT_EQ(100, c.getMaxConnsPerHost());
  EXPECT_EQ(5, c.getRetryCount());
  EXPECT_EQ(500, c.getRetryInterval());
  EXPECT_EQ(30000, c.getTimeout());
  EXPECT_EQ(3000, c.getConnectionTimeout());
  EXPECT_EQ(48, c.getMaxPreReadCount());
  EXPECT_EQ(2097152, c.getSequenceReadRange());
  EXPECT_EQ(10, c.getMaxPendingUploadCount());
  EXPECT_EQ(1048576, c.getReadBufferSize());
  EXPECT_EQ(1048576, c.getWriteBufferSize());
  EXPECT_EQ(-1, c.getFlushInterval());
  // This default is computed rather than fixed, so the test asks only for the lower bound of 16
  // and then that the five thread and queue settings equal it.
  const int32_t conc = YobjSessionConfig::getDefaultConcurrency();
  EXPECT_GE(conc, 16);
  for (int32_t v : {c.getDownloadThreads(), c.getDownloadQueueSize(), c.getUploadThreads(), c.getUploadQueueSize(),
                    c.getBthreadConcurrency()}) {
    EXPECT_EQ(conc, v);
  }
  // 6 GiB, or 6 * 1073741824 bytes, which does not fit in 32 bits; hence the LL suffix.
  EXPECT_EQ(6442450944LL, c.getMaxBufferSize());
  EXPECT_EQ(8388608, c.getBlockletSize());
  EXPECT_EQ(24, c.getMinTmpfileHoursDiff());
  EXPECT_EQ(100000, c.getAtomicRenameTimeout());
  EXPECT_DOUBLE_EQ(0.3, c.getBufferSizeWatermark());
  ASSERT_EQ(1u, c.getTmpDataDirs()->size());
  EXPECT_EQ("/tmp", *c.getTmpDataDirs()->at(0));
  // Texts after the endpoint keep their empty start values.
  EXPECT_EQ("", *c.getRegion());
  EXPECT_EQ("", *c.getHttpImpl());
  EXPECT_EQ("", *c.getAtomicRenameType());

  // Once an endpoint is given, loading goes on to the text settings and they receive their
  // defaults.
  Loaded ok = load({{"endpoint", "e"}});
  EXPECT_EQ("brpc", *ok.config->getHttpImpl());
  EXPECT_EQ("NIMBO", *ok.config->getAtomicRenameType());
}

TEST(SessionConfigTest, TmpDirsListAndLookups) {
  // Splitting at the commas gives " /d1 ", "", "/d2" and "". Entries are trimmed and empty ones
  // dropped, which leaves two.
  Loaded l = load({{"endpoint", "e"}, {"tmp.data.dirs", " /d1 ,,/d2,"}, {"fs.nimbo.x", "1"}});
  auto dirs = l.config->getTmpDataDirs();
  ASSERT_EQ(2u, dirs->size());
  EXPECT_EQ("/d1", *dirs->at(0));
  EXPECT_EQ("/d2", *dirs->at(1));
  // An explicitly empty value gives an empty list, whereas an absent key gives "/tmp".
  EXPECT_TRUE(load({{"endpoint", "e"}, {"tmp.data.dirs", ""}}).config->getTmpDataDirs()->empty());

  // The typed getters add the scheme prefix themselves, so "x" finds "fs.nimbo.x".
  EXPECT_EQ(1, l.config->getInt32("x"));
  EXPECT_EQ(9, l.config->getInt32("absent", 9));
  // Without a fallback argument an absent key throws instead of yielding zero.
  EXPECT_THROW(l.config->getInt32("absent"), std::invalid_argument);
  try {
    l.config->getString("absent");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("Config key: absent not found", e.what());
  }
  // contains() and getRawString() look the key up exactly as written, so here the full name is
  // needed and plain "x" is not found.
  EXPECT_TRUE(l.config->contains("fs.nimbo.x"));
  EXPECT_FALSE(l.config->contains("x"));
  EXPECT_EQ("1", l.config->getRawString("fs.nimbo.x", "d"));
  EXPECT_EQ("d", l.config->getRawString("x", "d"));
}

TEST(SessionConfigTest, CredentialAliasesFillOnlyAbsentKeys) {
  // None of the three main credential keys is set, so each value comes from its alias.
  Loaded alias = load({{"endpoint", "e"}, {"access.key", "id2"}, {"userinfo.secretKey", "sec2"},
                       {"session.token", "tok2"}});
  EXPECT_EQ("id2", *alias.config->getAccessKey());
  EXPECT_EQ("sec2", *alias.config->getAccessKeySecret());
  EXPECT_EQ("tok2", *alias.config->getAccessToken());
  // accessKeyId is present, so neither alias may replace it.
  Loaded primary = load({{"endpoint", "e"}, {"accessKeyId", "id1"}, {"access.key", "id2"},
                         {"userinfo.secretId", "id3"}});
  EXPECT_EQ("id1", *primary.config->getAccessKey());
  // With only the two aliases set, userinfo.secretId takes precedence over access.key, giving id3.
  EXPECT_EQ("id3", *load({{"endpoint", "e"}, {"access.key", "id2"}, {"userinfo.secretId", "id3"}})
                        .config->getAccessKey());
}

TEST(SessionConfigTest, CheckStringEmpty) {
  auto ctx = std::make_shared<YobjContext>();
  // The valid value goes first because both calls share one context, and the second call leaves an
  // error in it.
  CheckStringEmpty(ctx, "k", "v");
  EXPECT_TRUE(ctx->isOk());
  CheckStringEmpty(ctx, "k", "");
  EXPECT_EQ(1001u, ctx->errorCode);
  EXPECT_EQ("Invalid configure item: \"k\", value: , expected value should be non-empty.", *ctx->errorMessage);
}

}  // namespace
