/*
 * Pins down how the file stores read their settings from one flat key/value map. A test hands the
 * map over with setKv, then asks for an endpoint, user, credential set, lkv flag or list of HDFS
 * name nodes by path. Lookups go from the bucket's own key over the scheme-wide key to the
 * yelvofsx.filestore one, and the tests fix where that chain stops and what happens to output
 * arguments when nothing is found. The last test feeds the map from a real configuration file
 * instead of a literal.
 */
#include "filestore/file_store_conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/env_guard.h"
#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/logging.h"
#include "common/options.h"
#include "common/scoped_temp_dir.h"
#include "filestore/file_store_op_context.h"
#include "filestore/local_file_util.h"
#include "inode/path.h"
#include "inode/util.h"

namespace {

YfsxPathPtr makePath(const std::string& url) {
  return std::make_shared<YfsxPath>(YdoStrUtil::toPtr(url));
}

// Goes through setKv even for an empty map, because that call also makes known the process user
// that getUser falls back on.
std::shared_ptr<YfsxFileStoreConf> confOf(const YfsxFileStoreConf::KvMap& kv) {
  auto conf = std::make_shared<YfsxFileStoreConf>();
  conf->setKv(kv);
  return conf;
}

std::string endpointOf(const YfsxFileStoreConf& conf, const std::string& url) {
  // The prefilled text is a marker: if it comes back, getEndpoint wrote nothing, which a null or
  // empty start value could not show as clearly.
  YdoStringPtr out = YdoStrUtil::toPtr("untouched");
  (void)conf.getEndpoint(makePath(url), out);  // callers check the text, also "untouched"
  return *out;
}

class FileStoreConfTest : public FlagSavingTest {};

TEST_F(FileStoreConfTest, LookupChainFromBucketToStoreWide) {
  // One option at four levels, narrowest first, with a different value at each, so the answer
  // tells which level supplied it.
  auto conf = confOf({{"yelvofsx.nimbo.bucket.b1.endpoint", "E1"},
                      {"yelvofsx.nimbo.b2.endpoint", "E2"},
                      {"yelvofsx.nimbo.endpoint", "E3"},
                      {"yelvofsx.filestore.endpoint", "E4"}});
  EXPECT_EQ(endpointOf(*conf, "nimbo://b1/x"), "E1");
  EXPECT_EQ(endpointOf(*conf, "nimbo://b2/x"), "E2");  // found without ".bucket."
  // b3 has no key in either bucket spelling, so the scheme-wide E3 answers.
  EXPECT_EQ(endpointOf(*conf, "nimbo://b3/x"), "E3");
  // The bucket is again b1, but the nimbo keys do not count for the s3 scheme; with no s3 key
  // present the chain ends at E4.
  EXPECT_EQ(endpointOf(*conf, "s3://b1/x"), "E4");
  // The path's own endpoint wins over every setting.
  EXPECT_EQ(endpointOf(*conf, "nimbo://b1.own-ep/x"), "own-ep");

  auto only = confOf({{"yelvofsx.filestore.endpoint", "E4"}});
  EXPECT_EQ(endpointOf(*only, "nimbo://b1/x"), "E4");
  // With no key at any level the output text is left as it was, not cleared.
  EXPECT_EQ(endpointOf(*confOf({}), "nimbo://b1/x"), "untouched");
}

TEST_F(FileStoreConfTest, EmptySchemeOrBucketAnswersTheDefault) {
  // The store-wide k would answer if the chain were entered, so getting "def" below shows that an
  // empty scheme or bucket skips the chain altogether.
  auto conf = confOf({{"yelvofsx.filestore.k", "v"}, {"yelvofsx.local.k", "w"}});
  EXPECT_EQ(conf->getValue("nimbo", "", "k", "def"), "def");
  EXPECT_EQ(conf->getValue("", "b", "k", "def"), "def");
  // The same option with both parts filled in: no nimbo key exists, so it falls through to
  // yelvofsx.filestore.k.
  EXPECT_EQ(conf->getValue("nimbo", "b", "k", "def"), "v");
  // local:///x has no host, so no key is consulted.
  EXPECT_EQ(endpointOf(*conf, "local:///x"), "untouched");
  // The two-argument form takes the complete key as written in the map.
  EXPECT_EQ(conf->getValue("yelvofsx.local.k", "def"), "w");
  EXPECT_EQ(conf->getValue("yelvofsx.missing", "def"), "def");
  EXPECT_TRUE(conf->contains("yelvofsx.local.k"));
  EXPECT_FALSE(conf->isUseSld());
}

TEST_F(FileStoreConfTest, UserFallsBackToTheProcessUser) {
  const std::string me = YfsxLocalFileUtil::getUserName(geteuid());
  // An empty name here would make the fallback check below compare empty with empty and prove
  // nothing.
  ASSERT_FALSE(me.empty());
  // A present but empty key stops the chain.
  auto conf = confOf({{"yelvofsx.nimbo.bucket.b1.user", ""},
                      {"yelvofsx.nimbo.user", "someone"},
                      {"yelvofsx.hdfs.user", "hd"}});
  LogCapture log;
  // b1's empty entry hides "someone", and the empty result is then replaced by the process user,
  // with a log line to say so.
  EXPECT_EQ(*conf->getUser(makePath("nimbo://b1/x")), me);
  EXPECT_TRUE(log.contains("can not find user in configuration, user default local user."));
  EXPECT_EQ(*conf->getUser(makePath("nimbo://b2/x")), "someone");
  EXPECT_EQ(*conf->getUser(makePath("hdfs://nn1:8020/a")), "hd");
  // Without a usable path the answer is an empty text, not null, and the process user is not used
  // either.
  EXPECT_EQ(*conf->getUser(makePath("not a url")), "");
  EXPECT_EQ(*conf->getUser(nullptr), "");

  // setUser replaces the fallback, not a setting: b1 still hits its empty key, but now ends at
  // "other".
  conf->setUser(YdoStrUtil::toPtr("other"));
  EXPECT_EQ(*conf->getUser(makePath("nimbo://b1/x")), "other");
  // Before setKv the process user is not known yet.
  EXPECT_EQ(*YfsxFileStoreConf().getUser(makePath("nimbo://b1/x")), "");
}

TEST_F(FileStoreConfTest, CredentialsNeedIdAndSecret) {
  const auto path = makePath("nimbo://b1/x");
  // Prefilled so that a refused lookup can be told from one that cleared or half filled the
  // outputs.
  YdoStringPtr id = YdoStrUtil::toPtr("i0");
  YdoStringPtr secret = YdoStrUtil::toPtr("s0");
  YdoStringPtr token = YdoStrUtil::toPtr("t0");

  // The id is found but the secret is not. The call fails and writes nothing, so "i0" stays
  // although "id" was available.
  EXPECT_FALSE(
      confOf({{"yelvofsx.nimbo.accessKeyId", "id"}})->getCredentials(path, id, secret, token));
  EXPECT_EQ(*id, "i0");
  EXPECT_EQ(*secret, "s0");
  EXPECT_EQ(*token, "t0");

  // Id and secret are looked up separately and may come from different levels, here the
  // scheme-wide key and the bucket's key.
  auto conf = confOf(
      {{"yelvofsx.nimbo.accessKeyId", "id"}, {"yelvofsx.nimbo.bucket.b1.accessKeySecret", "sec"}});
  ASSERT_TRUE(conf->getCredentials(path, id, secret, token));
  EXPECT_EQ(*id, "id");
  EXPECT_EQ(*secret, "sec");
  // A missing token is no failure. It comes back as an empty, non-null text, which also replaces
  // the "t0" from before.
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(*token, "");
  EXPECT_FALSE(conf->getCredentials(makePath("local:///x"), id, secret, token));
}

TEST_F(FileStoreConfTest, LkvBucketOnlyForNimboWithATrueText) {
  // "True" with a capital counts as set while "yes" does not. The s3 entry holds a valid "true",
  // so its refusal below comes from the scheme.
  auto conf = confOf({{"yelvofsx.nimbo.b1.lkv.enable", "True"},
                      {"yelvofsx.nimbo.b2.lkv.enable", "yes"},
                      {"yelvofsx.s3.b1.lkv.enable", "true"}});
  EXPECT_TRUE(conf->checkLkvBucket(makePath("nimbo://b1/")));
  EXPECT_FALSE(conf->checkLkvBucket(makePath("nimbo://b2/")));
  EXPECT_FALSE(conf->checkLkvBucket(makePath("s3://b1/")));
  EXPECT_FALSE(conf->checkLkvBucket(makePath("nimbo://b3/")));
  EXPECT_FALSE(conf->checkLkvBucket(nullptr));
}

TEST_F(FileStoreConfTest, HdfsHighAvailabilityNameNodes) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Each name in the list needs an address under dfs.namenode.rpc-address. nn2 has none, so the
  // answer is false, yet the list and nn1's pair are still handed out: callers must go by the
  // result, not by the outputs.
  auto partial = confOf({{"yelvofsx.hdfs.ns1.dfs.ha.namenodes", "nn1,nn2"},
                         {"yelvofsx.hdfs.ns1.dfs.namenode.rpc-address.nn1", "h1:8020"}});
  YdoStringPtr list;
  Pairs pairs;
  EXPECT_FALSE(partial->getHdfsHAConf("ns1", list, pairs));
  EXPECT_EQ(*list, "nn1,nn2");
  EXPECT_EQ(pairs, (Pairs{{"nn1", "h1:8020"}}));

  // The blank after the comma is dropped from " nn2". Addresses use the same chain as other
  // settings: nn1's comes from the scheme-wide key, nn2's from the key with ".bucket.".
  auto full = confOf({{"yelvofsx.hdfs.ns1.dfs.ha.namenodes", "nn1, nn2"},
                      {"yelvofsx.hdfs.dfs.namenode.rpc-address.nn1", "h1:8020"},
                      {"yelvofsx.hdfs.bucket.ns1.dfs.namenode.rpc-address.nn2", "h2:8020"}});
  pairs.clear();
  EXPECT_TRUE(full->getHdfsHAConf("ns1", list, pairs));
  EXPECT_EQ(pairs, (Pairs{{"nn1", "h1:8020"}, {"nn2", "h2:8020"}}));

  // An empty piece counts and fails the answer.
  auto gap = confOf({{"yelvofsx.hdfs.ns1.dfs.ha.namenodes", "nn1,,"},
                     {"yelvofsx.hdfs.ns1.dfs.namenode.rpc-address.nn1", "h1:8020"}});
  pairs.clear();
  EXPECT_FALSE(gap->getHdfsHAConf("ns1", list, pairs));
  // nn1 is still recorded; it is the empty pieces after it that turn the answer to false.
  EXPECT_EQ(pairs.size(), 1u);

  // Without a list key the output pointer is not replaced, unlike the partial case above.
  YdoStringPtr untouched = YdoStrUtil::toPtr("x");
  EXPECT_FALSE(confOf({})->getHdfsHAConf("ns1", untouched, pairs));
  EXPECT_EQ(*untouched, "x");
}

TEST_F(FileStoreConfTest, PrintKvMasksCredentials) {
  FLAGS_v = 99;
  LogCapture log;
  YfsxFileStoreConf::printKv({{"yelvofsx.nimbo.accessKeyId", "AKID"},
                              {"yelvofsx.nimbo.accessKeySecret", "SUPERSECRET"},
                              {"yelvofsx.nimbo.securityToken", "TOKENVALUE"}});
  // The key id stays readable in the log, while the secret and the token are replaced by stars.
  EXPECT_TRUE(log.contains("yelvofsx.nimbo.accessKeyId -> AKID"));
  EXPECT_TRUE(log.contains("yelvofsx.nimbo.accessKeySecret -> ******"));
  EXPECT_TRUE(log.contains("yelvofsx.nimbo.securityToken -> ******"));
  // Searches the whole captured log, so the values must not turn up in some other line either.
  EXPECT_FALSE(log.contains("SUPERSECRET"));
  EXPECT_FALSE(log.contains("TOKENVALUE"));
}

class FileOptions : public YcomOptions {
 public:
  explicit FileOptions(const YcomArgumentsPtr& args)
      : YcomOptions(YdoStrUtil::toPtr("filestore-test"), args, "yelvofsx.cfg", "YELVOFSX_CONF_DIR",
                    "yelvofsx-common") {}
  YdoStringPtr getVersion() override { return YdoStrUtil::toPtr("test"); }
  YdoStringPtr getGitRevision() override { return YdoStrUtil::toPtr("test"); }
};

// The store settings are the common section as written in the file: an
// environment override of a single key does not reach them.
TEST_F(FileStoreConfTest, SettingsComeFromTheCommonSectionAsWritten) {
  ScopedTempDir dir;
  EnvGuard env;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before loadConfig reads it.
  std::ofstream(dir.sub("yelvofsx.cfg")) << "[yelvofsx-common]\n"
                                         << "yelvofsx.nimbo.endpoint = from-file\n"
                                         << "yelvofsx.nimbo.mybucket.region = r1\n"
                                         << "yelvofsx.filestore.region = r2\n"
                                         << "yelvofsx.nimbo.second.level.domain.enable = True\n"
                                         << "[yelvofsx-namespace]\n"
                                         << "yelvofsx.nimbo.user = not-common\n";
  // Both variables must be set before loadConfig: the first tells where the file is, the second
  // tries to override a key that the file also holds.
  env.set("YELVOFSX_CONF_DIR", dir.path());
  env.set("YELVOFSX_NIMBO_ENDPOINT", "from-env");
  const char* argv[] = {"prog"};
  FileOptions options(std::make_shared<YcomArguments>(1, argv));
  ASSERT_TRUE(options.loadConfig());

  auto conf = std::make_shared<YfsxFileStoreConf>();
  conf->setKv(options.getConfMap(YELVOFSX_FILESTORE_SECTION));
  EXPECT_EQ(conf->getValue("yelvofsx.nimbo.endpoint", ""), "from-file");
  // This key stands under yelvofsx-namespace, so it must not leak into the common settings.
  EXPECT_FALSE(conf->contains("yelvofsx.nimbo.user"));

  // The per-store readers of the inode model work over these settings.
  YdoStringPtr region;
  // The bucket is "mybucket", without the ".ep1" endpoint, so its own region key matches. "other"
  // has none and gets the store-wide r2.
  EXPECT_TRUE(YfsxUtil::getRegionFromStoreConf(makePath("nimbo://mybucket.ep1/x"), region, conf));
  EXPECT_EQ(*region, "r1");
  EXPECT_TRUE(YfsxUtil::getRegionFromStoreConf(makePath("nimbo://other.ep1/x"), region, conf));
  EXPECT_EQ(*region, "r2");
  auto opContext = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>{});
  // Carries the "True" of the second-level-domain key from the file into the operation context.
  YfsxUtil::fillFileStoreConf(makePath("nimbo://mybucket/x"), opContext, conf);
  EXPECT_TRUE(opContext->getUseSLD());
}

}  // namespace
