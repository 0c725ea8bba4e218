/*
 * Tests how YcomOptionsImpl finds, loads and reads a configuration file, and how it reports
 * failures. Each test writes files into a temporary directory, points the reader at them through
 * an environment variable, the base path, the default directory or a direct file name, then loads
 * and looks up values. Look-ups let an environment variable override the loaded tree and fall back
 * to the caller's default. The fixture clears the process-wide settings first, because a leftover
 * variable or base path would change which file or value wins.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>

#include "common/json.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "common/test_files.h"
#include "env_guard.h"
#include "flag_saving_test.h"
#include "scoped_temp_dir.h"

namespace {

const char kFile[] = "yelvofsx.cfg";
const char kDirEnv[] = "YELVOFSX_CONF_DIR";
const char kCommon[] = "yelvofsx-common/";

class ConfigTest : public FlagSavingTest {
 protected:
  // The base path is static state of YcomUtil, so a value left by an earlier test would add a
  // candidate file here.
  ConfigTest() {
    YcomUtil::clearBasePath();
    // Apart from the directory variable, these names are the override names of keys that the tests
    // look up. One inherited from the shell would beat the value written to the file.
    for (const char* name : {kDirEnv, "LOGGER_LEVEL", "LOGGER_DIR", "SHARED_KEY",
                             "DEFAULT_CREDENTIAL_PROVIDER_WVN_ROLE", "BIG", "RATIO"}) {
      env_.unset(name);
    }
  }

  // Both output streams: fallback lines go to stderr (errors) or stdout.
  void startCapture() {
    // Each start needs an endCapture before the next one, since gtest allows only one active
    // capture per stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  std::string endCapture() {
    std::string out = testing::internal::GetCapturedStdout();
    // Standard output comes first whatever the real order was, so tests can search the text but
    // not compare order across the two streams.
    return out + testing::internal::GetCapturedStderr();
  }

  // Members are destroyed in reverse order: the reader goes first, then the directory, and the
  // environment is restored last.
  EnvGuard env_;
  ScopedTempDir dir_;
  YcomOptionsImpl reader_{kFile, kDirEnv};
};

}  // namespace

TEST_F(ConfigTest, LoadsFromEnvDirWithoutTrailingSlash) {
  testfiles::writeFileCreatingDirs(dir_.sub("conf/yelvofsx.cfg"), "[yelvofsx-common]\nlogger.dir = /var/log/y\n");
  env_.set(kDirEnv, dir_.sub("conf"));
  // The directory has no trailing slash, so the reader must add one between it and the file name.
  EXPECT_EQ(*reader_.getConfFromEnv(), dir_.sub("conf/yelvofsx.cfg"));
  ASSERT_TRUE(reader_.loadConfig());
  EXPECT_EQ(*reader_.getConfValue(kCommon, "logger.dir", "d"), "/var/log/y");

  env_.set(kDirEnv, "");
  // A variable that is set but empty still yields a candidate: "" plus "/" plus the file name.
  // Only an unset variable gives nullptr.
  EXPECT_EQ(*reader_.getConfFromEnv(), "/yelvofsx.cfg");
  env_.unset(kDirEnv);
  EXPECT_EQ(reader_.getConfFromEnv(), nullptr);
}

TEST_F(ConfigTest, NoFileAnywhereNamesNullCandidates) {
  EXPECT_EQ(reader_.getConfFromBase(), nullptr);
  startCapture();
  EXPECT_FALSE(reader_.loadConfig());
  std::string out = endCapture();
  // Candidates that don't exist as strings are printed as <null>, so the message still shows which
  // sources were tried.
  EXPECT_NE(out.find("Failed to load configure file <null> or from base <null> or from "
                     "default conf dir"),
            std::string::npos)
      << out;
  // Look-ups fall back to defaults.
  EXPECT_EQ(*reader_.getConfValue(kCommon, "logger.dir", "/tmp/yelvodata-log"),
            "/tmp/yelvodata-log");
  // A null default comes back as a pointer to an empty string, so callers can dereference the
  // result.
  EXPECT_EQ(*reader_.getConfValue(kCommon, "x", static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(reader_.getConfValue(kCommon, "logger.level", int32_t{2}), 2);
}

TEST_F(ConfigTest, BadCandidatesFallThroughToBaseThenDefault) {
  // Env candidate is a directory: skipped without a message.
  boost::filesystem::create_directories(dir_.sub("envdir/yelvofsx.cfg"));
  env_.set(kDirEnv, dir_.sub("envdir/"));
  // Base candidate has a duplicate key: reported, then the default dir wins.
  testfiles::writeFileCreatingDirs(dir_.sub("base/conf/yelvofsx.cfg"), "[s]\nk = 1\nk = 2\n");
  // The base candidate is looked up in the conf directory below the base path, unlike the
  // environment and default directories, which hold the file directly.
  YcomUtil::setBasePath(dir_.sub("base"));
  testfiles::writeFileCreatingDirs(dir_.sub("default/yelvofsx.cfg"), "[s]\nk = from-default\n");
  std::string default_dir = dir_.sub("default");
  // The named string outlives both loads, so the test doesn't depend on whether the pointer's text
  // is copied.
  reader_.setDefaultConfDir(default_dir.c_str());

  startCapture();
  ASSERT_TRUE(reader_.loadConfig());
  std::string out = endCapture();
  EXPECT_EQ(out.find(dir_.sub("envdir")), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to load config file " + dir_.sub("base/conf/yelvofsx.cfg") +
                     ", due to: "),
            std::string::npos)
      << out;
  EXPECT_EQ(*reader_.getConfValue("s/", "k", ""), "from-default");

  // Now a good base candidate wins over the default dir.
  testfiles::writeFileCreatingDirs(dir_.sub("base/conf/yelvofsx.cfg"), "[s]\nk = from-base\n");
  // The same reader loads again with unchanged sources; only the base file is now valid, which
  // shows the order environment, base, default.
  ASSERT_TRUE(reader_.loadConfig());
  EXPECT_EQ(*reader_.getConfValue("s/", "k", ""), "from-base");
}

TEST_F(ConfigTest, UnreadableStatusIsReported) {
  // A 300-character name exceeds the usual 255-byte limit for one path component, so the status
  // query itself fails instead of answering "not found".
  std::string long_dir = dir_.path() + "/" + std::string(300, 'x');
  env_.set(kDirEnv, long_dir);
  startCapture();
  EXPECT_FALSE(reader_.loadConfig());
  std::string out = endCapture();
  EXPECT_NE(out.find("Failed to find config due to: "), std::string::npos) << out;
}

TEST_F(ConfigTest, EnvironmentOverridesAndTypedLookups) {
  testfiles::writeFileCreatingDirs(dir_.sub("yelvofsx.cfg"),
            "[yelvofsx-common]\n"
            "logger.level = abc\n"
            "logger.dir = /from/file\n"
            "shared.key = common\n"
            "big = 9000000000\n"
            "ratio = 0.25\n"
            "spaced = 12 \n"
            "empty =\n"
            "[yelvofsx-namespace]\n"
            "shared.key = ns\n");
  env_.set(kDirEnv, dir_.path());
  ASSERT_TRUE(reader_.loadConfig());

  // Malformed file value: default, silently.
  startCapture();
  EXPECT_EQ(reader_.getConfValue(kCommon, "logger.level", int32_t{2}), 2);
  EXPECT_EQ(endCapture(), "");

  // Malformed environment value: reported with the path, default used.
  env_.set("LOGGER_LEVEL", "x1");
  startCapture();
  // The result is 2 here as before, so only the message tells a bad variable from a bad file
  // value.
  EXPECT_EQ(reader_.getConfValue(kCommon, "logger.level", int32_t{2}), 2);
  std::string out = endCapture();
  EXPECT_NE(out.find("Failed to get config yelvofsx-common/logger.level, due to: "),
            std::string::npos)
      << out;
  env_.set("LOGGER_LEVEL", "5");
  EXPECT_EQ(reader_.getConfValue(kCommon, "logger.level", int32_t{2}), 5);
  env_.set("LOGGER_LEVEL", " 5");  // strict: no blanks
  EXPECT_EQ(reader_.getConfValue(kCommon, "logger.level", int32_t{2}), 2);

  // An empty environment value still overrides.
  env_.set("LOGGER_DIR", "");
  // Neither the file's "/from/file" nor the default "d" is used, because being set is what counts.
  EXPECT_EQ(*reader_.getConfValue(kCommon, "logger.dir", "d"), "");

  // One variable overrides a key in every section.
  env_.set("SHARED_KEY", "env");
  EXPECT_EQ(*reader_.getConfValue(kCommon, "shared.key", ""), "env");
  EXPECT_EQ(*reader_.getConfValue("yelvofsx-namespace/", "shared.key", ""), "env");
  // Letters become upper case, and both dots and dashes become underscores.
  EXPECT_EQ(YcomOptionsImpl::envNameOf("default.credential.provider.wvn-role"),
            "DEFAULT_CREDENTIAL_PROVIDER_WVN_ROLE");

  EXPECT_EQ(reader_.getConfValue(kCommon, "big", int64_t{1}), 9000000000LL);
  // 9000000000 is above the int32_t maximum of 2147483647, so the default is returned, not a
  // truncated number.
  EXPECT_EQ(reader_.getConfValue(kCommon, "big", int32_t{1}), 1);  // out of range
  EXPECT_DOUBLE_EQ(reader_.getConfValue(kCommon, "ratio", 1.0), 0.25);
  // File values tolerate the trailing blank that the strict environment parsing above would
  // refuse.
  EXPECT_EQ(reader_.getConfValue(kCommon, "spaced", int32_t{1}), 12);
  // A key that is present with no value counts as found, so the default isn't used.
  EXPECT_EQ(*reader_.getConfValue(kCommon, "empty", "d"), "");
  env_.set("RATIO", "inf");
  EXPECT_TRUE(std::isinf(reader_.getConfValue(kCommon, "ratio", 1.0)));
  // RATIO is still "inf" here, yet a null section prefix gives the default: the arguments are
  // checked before an override can apply.
  EXPECT_EQ(*reader_.getConfValue(nullptr, "ratio", "d"), "d");
  EXPECT_EQ(reader_.getConfValue(kCommon, nullptr, int32_t{4}), 4);
}

TEST_F(ConfigTest, SectionMapIgnoresEnvironment) {
  testfiles::writeFileCreatingDirs(dir_.sub("yelvofsx.cfg"), "[yelvofsx-namespace]\nb = 2\na = 1\n");
  env_.set(kDirEnv, dir_.path());
  ASSERT_TRUE(reader_.loadConfig());
  // A is the override name of key a, so a single look-up would see "env"; the map must still hold
  // the file's "1".
  env_.set("A", "env");
  auto map = reader_.getConfMap("yelvofsx-namespace");
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  ::unsetenv("A");

  startCapture();
  EXPECT_TRUE(reader_.getConfMap("yelvofsx-storage").empty());
  std::string out = endCapture();
  EXPECT_NE(out.find("Failed to get config map for section yelvofsx-storage, due to: "),
            std::string::npos)
      << out;
  EXPECT_TRUE(reader_.getConfMap("").empty());
  EXPECT_TRUE(reader_.getConfMap(nullptr).empty());
}

TEST_F(ConfigTest, ReloadReplacesTreeAndFailedLoadKeepsIt) {
  testfiles::writeFileCreatingDirs(dir_.sub("one.cfg"), "[s]\na = 1\nb = 1\n");
  testfiles::writeFileCreatingDirs(dir_.sub("two.cfg"), "[s]\na = 2\n");
  // The section header lacks its closing bracket, which makes the file unparsable.
  testfiles::writeFileCreatingDirs(dir_.sub("bad.cfg"), "[s\na = 3\n");
  ASSERT_TRUE(reader_.loadConfigFromFile(YdoStrUtil::toPtr(dir_.sub("one.cfg"))));
  ASSERT_TRUE(reader_.loadConfigFromFile(YdoStrUtil::toPtr(dir_.sub("two.cfg"))));
  EXPECT_EQ(*reader_.getConfValue("s/", "a", ""), "2");
  // Key b existed only in one.cfg. Its absence shows that a load replaces the tree and doesn't
  // merge into it.
  EXPECT_EQ(*reader_.getConfValue("s/", "b", "gone"), "gone");
  startCapture();
  EXPECT_FALSE(reader_.loadConfigFromFile(YdoStrUtil::toPtr(dir_.sub("bad.cfg"))));
  EXPECT_NE(endCapture().find("Failed to load config file " + dir_.sub("bad.cfg")),
            std::string::npos);
  // The value is still 2 from two.cfg, neither lost nor changed to the 3 in the rejected file.
  EXPECT_EQ(*reader_.getConfValue("s/", "a", ""), "2");
  EXPECT_FALSE(reader_.loadConfigFromFile(YdoStrUtil::toPtr(dir_.sub("missing.cfg"))));
  EXPECT_FALSE(reader_.loadConfigFromFile(nullptr));
}

TEST_F(ConfigTest, JsonDumpMasksSecrets) {
  testfiles::writeFileCreatingDirs(dir_.sub("yelvofsx.cfg"),
            "[yelvofsx-common]\n"
            "sts.access.secret = TOPSECRET1\n"
            "crypto.provider.kms.accessKeySecret = TOPSECRET2\n"
            "db.password = TOPSECRET3\n"
            "sts.security.token = TOPSECRET4\n"
            "sts.access.key = AKID\n"
            "[yelvofsx-storage]\n"
            "fs.s3.secret.key = TOPSECRET5\n");
  env_.set(kDirEnv, dir_.path());
  ASSERT_TRUE(reader_.loadConfig());
  std::string dump = *reader_.dumpToJsonString();
  // All five secret values share this prefix, so one search covers them.
  EXPECT_EQ(dump.find("TOPSECRET"), std::string::npos) << dump;
  // The access key is an identifier and stays visible; a mask matching every key with "access" in
  // it would fail here.
  EXPECT_NE(dump.find("AKID"), std::string::npos);
  YcomJsonData parsed;
  ASSERT_TRUE(parsed.fromString(dump));
  // The dump nests by section; keys keep their dots.
  EXPECT_EQ(parsed.tree().get_child("yelvofsx-common").get<std::string>(
                boost::property_tree::ptree::path_type("sts.access.secret", '/')),
            "******");
  // The real value stays readable in memory.
  EXPECT_EQ(*reader_.getConfValue(kCommon, "sts.access.secret", ""), "TOPSECRET1");
}

TEST_F(ConfigTest, MessagesGoToTheFallbackLog) {
  std::string log_path = dir_.sub("safe.log");
  SyncLogger::initWithFilePath(log_path, 0, true);
  EXPECT_FALSE(reader_.loadConfig());
  // Back to the standard streams for whatever runs next in this process.
  SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  std::ifstream in(log_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the error level letter.
  EXPECT_EQ(text.rfind("E", 0), 0u) << text;
  EXPECT_NE(text.find(" config.cc:"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to load configure file <null> or from base <null>"),
            std::string::npos)
      << text;
}
