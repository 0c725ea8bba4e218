/*
 * Tests how options are located, loaded and looked up. A test writes a config file into a
 * temporary directory, points an environment variable at it and calls loadConfig; lookups then
 * consult argument overrides, the environment, the file and finally the caller's default. File
 * values appear only after loadConfig, while overrides and environment variables act on the next
 * lookup without a reload. Several failures are recognised by the text captured on stderr, so the
 * wording of those messages matters.
 */
#include "fscommon/fs_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "common/env_guard.h"
#include "common/flag_saving_test.h"
#include "common/process_util.h"
#include "common/scoped_temp_dir.h"

namespace {

// Passed to YfsOptions as the name of the variable holding the config directory; the fixture sets
// and clears the same name.
constexpr const char* kDirEnv = "YFS_OPTIONS_TEST_CONF_DIR";
constexpr const char* kFile = "yfs-test.cfg";

// Smallest concrete YfsOptions. The two switches make a hook throw, which shows how the base class
// turns an exception into a false return, and override() stands in for a parsed command line.
class TestOptions : public YfsOptions {
 public:
  explicit TestOptions(const char* program = "yfs-test")
      : YfsOptions(program, std::make_shared<YcomArguments>(0, nullptr), kFile, kDirEnv) {}
  TestOptions(const char* program, const YcomArgumentsPtr& args)
      : YfsOptions(program, args, kFile, kDirEnv) {}

  void parseArguments() override {}
  void parseConfigs() override {
    parseCommonConfigs();
    // Thrown after the common keys are parsed; loadConfig has to catch it and print its text.
    if (failParse) throw std::runtime_error("bad value");
  }
  void setDefault() override {
    if (failDefault) throw std::runtime_error("no default");
  }
  // Keys carry no section here: "logger.level", not "common/logger.level".
  void override(const std::string& key, const std::string& value) { argOverrides_[key] = value; }

  bool failParse = false;
  bool failDefault = false;
};

class YfsOptionsTest : public FlagSavingTest {
 protected:
  void SetUp() override {
    env_.unset(kDirEnv);
    // A key is read from the environment in upper case with dots turned into underscores,
    // logger.dir from LOGGER_DIR. Values inherited from the shell would win over the file and
    // change results, so a new key used in these tests belongs in this list.
    for (const char* name : {"LOGGER_DIR", "LOGGER_LEVEL", "LOGGER_CLEANER_ENABLE", "DUP_KEY",
                             "FLAG_KEY", "ONLY_CLIENT", "LOGGER_SYNC", "TMPFILE_CLEANER_ENABLE"}) {
      env_.unset(name);
    }
  }

  // Replaces the config file and points the variable at its directory. The stream is a temporary,
  // so the text is flushed and closed at the end of the statement, before loadConfig opens the
  // file.
  void writeConfig(const std::string& text) {
    std::ofstream(dir_.sub(kFile)) << text;
    env_.set(kDirEnv, dir_.path());
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Resuming at p + 1 also counts overlapping hits: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  ScopedTempDir dir_;
  EnvGuard env_;
};

TEST_F(YfsOptionsTest, MissingFileFailsWithThreeLines) {
  {
    TestOptions opts;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(opts.loadConfig());
    const std::string err = testing::internal::GetCapturedStderr();
    // Run alone (as CTest does) the process has no base path.
    const YdoStringPtr base = YcomUtil::getBasePath();
    const std::string baseText = base ? *base + "/conf/" + kFile : "<null>";
    EXPECT_EQ(count(err, "Failed to load configure file <null> or from base " + baseText), 1u)
        << err;
    EXPECT_EQ(count(err, "Parsing configs failed, due to:Failed to load config"), 1u) << err;
    // The phrase also begins "Failed to load configure file" and ends the "due to:" line, so three
    // hits mean those two and one more.
    EXPECT_EQ(count(err, "Failed to load config"), 3u) << err;
    EXPECT_EQ(count(err, "default conf dir"), 0u) << err;
    EXPECT_EQ(opts.getEffectiveConfFile(), nullptr);
  }
  {
    // For the client program the line naming the searched places is left out, but loading still
    // fails and the reason is still printed.
    TestOptions client(YfsOptions::CLIENT_PROG);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(client.loadConfig());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "Failed to load configure file"), 0u) << err;
    EXPECT_EQ(count(err, "Parsing configs failed, due to:Failed to load config"), 1u) << err;
  }
}

TEST_F(YfsOptionsTest, LoadsFromEnvironmentDirectoryOrBase) {
  writeConfig("[common]\nlogger.dir = /var/log/yfs\nlogger.level = 3\n");
  TestOptions opts;
  ASSERT_TRUE(opts.loadConfig());
  EXPECT_EQ(*opts.getEffectiveConfFile(), dir_.sub(kFile));
  EXPECT_EQ(*opts.getLogDir(), "/var/log/yfs");
  EXPECT_EQ(opts.getLogLevel(), 3);

  // A trailing slash on the directory must not lead to a doubled separator in the resulting path.
  env_.set(kDirEnv, dir_.path() + "/");
  TestOptions slash;
  ASSERT_TRUE(slash.loadConfig());
  EXPECT_EQ(*slash.getEffectiveConfFile(), dir_.sub(kFile));

  // Without the variable the installation's conf directory is searched.
  env_.unset(kDirEnv);
  boost::filesystem::create_directories(dir_.sub("base/conf"));
  // Level 4 differs from the 3 in the first file, so the check below tells which of the two was
  // read.
  std::ofstream(dir_.sub("base/conf/") + kFile) << "[common]\nlogger.level = 4\n";
  // The base path is the directory above conf; the search adds /conf/ and the file name.
  YcomUtil::setBasePath(dir_.sub("base"));
  TestOptions fromBase;
  ASSERT_TRUE(fromBase.loadConfig());
  EXPECT_EQ(fromBase.getLogLevel(), 4);
  EXPECT_EQ(*fromBase.getEffectiveConfFile(), dir_.sub("base/conf/") + kFile);
}

TEST_F(YfsOptionsTest, ParseFailuresAreReported) {
  // The section header has no closing bracket, so the file is found but cannot be parsed.
  writeConfig("[common\nbroken");
  TestOptions broken;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(broken.loadConfig());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to load config file " + dir_.sub(kFile) + ", due to: "),
            std::string::npos)
      << err;

  writeConfig("[common]\nlogger.level = 1\n");
  TestOptions throws;
  // The file itself is valid now, which leaves parseConfigs as the only source of the failure.
  throws.failParse = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(throws.loadConfig());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Parsing configs failed, due to:bad value"), std::string::npos) << err;

  TestOptions noDefault;
  noDefault.failDefault = true;
  testing::internal::CaptureStderr();
  // validate() needs no loaded file; the exception from setDefault becomes false plus a message.
  EXPECT_FALSE(noDefault.validate());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no default"), std::string::npos);
  EXPECT_TRUE(TestOptions().validate());
}

TEST_F(YfsOptionsTest, PrecedenceOverrideEnvironmentFile) {
  writeConfig("[common]\nlogger.dir = /from/file\nlogger.level = 5\n");
  TestOptions opts;
  ASSERT_TRUE(opts.loadConfig());
  EXPECT_EQ(*opts.getGeneralConfValue("logger.dir"), "/from/file");
  // Sources are consulted at lookup time, so the same object answers differently as soon as a
  // stronger source appears.
  env_.set("LOGGER_DIR", "/from/env");
  EXPECT_EQ(*opts.getGeneralConfValue("logger.dir"), "/from/env");
  opts.override("logger.dir", "/from/arg");
  EXPECT_EQ(*opts.getGeneralConfValue("logger.dir"), "/from/arg");
  EXPECT_EQ(*opts.getConfValueFromArg("logger.dir"), "/from/arg");
  // Looks at overrides alone: logger.level is in the file and still gives null.
  EXPECT_EQ(opts.getConfValueFromArg("logger.level"), nullptr);

  // A non-numeric override of a number is ignored.
  opts.override("logger.level", "many");
  // "many" is skipped and the search goes on to the file's 5; the default 2 is not used.
  EXPECT_EQ(opts.getConfValue("common/", "logger.level", int32_t{2}), 5);
  opts.override("logger.level", "7");
  EXPECT_EQ(opts.getConfValue("common/", "logger.level", int32_t{2}), 7);
  // The type of the default selects the overload, so the text "7" is converted to int64_t here and
  // to double below.
  EXPECT_EQ(opts.getConfValue("common/", "logger.level", int64_t{2}), 7);
  EXPECT_DOUBLE_EQ(opts.getConfValue("common/", "logger.level", 2.5), 7.0);
}

TEST_F(YfsOptionsTest, TypedLookups) {
  writeConfig(
      "[common]\nlogger.level = abc\nflag.key = true\nbad.flag = maybe\nnum = 12\n"
      "[client]\nonly.client = 9\n[storage]\nstore.key = s\n");
  TestOptions opts;
  ASSERT_TRUE(opts.loadConfig());
  // A file value that does not convert gives the default silently.
  testing::internal::CaptureStderr();
  EXPECT_EQ(opts.getConfValue("common/", "logger.level", int32_t{2}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The same text from the environment is reported.
  env_.set("LOGGER_LEVEL", "abc");
  testing::internal::CaptureStderr();
  EXPECT_EQ(opts.getConfValue("common/", "logger.level", int32_t{2}), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "Failed to get config common/logger.level, due to: "), 1u) << err;

  EXPECT_TRUE(opts.getConfValue("common/", "flag.key", false));
  // "maybe" is neither true nor false, so the default decides; both defaults are tried to show it.
  EXPECT_TRUE(opts.getConfValue("common/", "bad.flag", true));
  EXPECT_FALSE(opts.getConfValue("common/", "bad.flag", false));
  env_.set("FLAG_KEY", "true");
  testing::internal::CaptureStderr();
  // A boolean from the environment has to be a number. "true" does not convert, is reported and
  // yields the default false, although the file says true. Below, 2 counts as true and 0 as false.
  EXPECT_FALSE(opts.getConfValue("common/", "flag.key", false));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "Failed to get config common/flag.key"), 1u) << err;
  env_.set("FLAG_KEY", "2");
  EXPECT_TRUE(opts.getConfValue("common/", "flag.key", false));
  env_.set("FLAG_KEY", "0");
  EXPECT_FALSE(opts.getConfValue("common/", "flag.key", true));

  EXPECT_EQ(opts.getClientConfValue("only.client", 1), 9);
  // This lookup reads the [storage] section.
  EXPECT_EQ(*opts.getDNConfValue("store.key", "d"), "s");
  EXPECT_EQ(*opts.getDNConfValue("missing", "d"), "d");
  EXPECT_EQ(opts.getConfValue("common/", "num", int64_t{0}), 12);
  testing::internal::CaptureStderr();
  // With no default to fall back on, a missing key gives null and one report.
  EXPECT_EQ(opts.getGeneralConfValue("missing.key"), nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "Failed to get config common/missing.key, due to: "), 1u) << err;
  EXPECT_EQ(opts.getConfValue(nullptr, "num"), nullptr);
  EXPECT_EQ(opts.getConfValue("common/", nullptr, int32_t{4}), 4);
}

TEST_F(YfsOptionsTest, SetValueAndConfMap) {
  writeConfig(
      "top.level = 1\n[common]\ndup.key = common\nsts.access.secret = s3cr3t\n"
      "[client]\ndup.key = client\nc.key = c\n");
  TestOptions opts;
  ASSERT_TRUE(opts.loadConfig());
  auto map = opts.getConfMap();
  // The map drops section names, so a key found in two sections keeps one value, here the one from
  // [client].
  EXPECT_EQ(map["dup.key"], "client");
  EXPECT_EQ(map["c.key"], "c");
  EXPECT_EQ(map["sts.access.secret"], "s3cr3t");  // real values stay in memory
  // A key outside any section is left out of the map.
  EXPECT_EQ(map.count("top.level"), 0u);
  opts.override("dup.key", "arg");
  EXPECT_EQ(opts.getConfMap()["dup.key"], "arg");
  EXPECT_EQ(opts.toYdoOptions()->getString("dup.key", ""), "arg");

  opts.setConfValue("client/", "new.key", "v1");
  // Set under client/ but found under storage/ as well: a value set at run time is not tied to its
  // section.
  EXPECT_EQ(*opts.getConfValue("storage/", "new.key"), "v1");
  EXPECT_EQ(opts.getConfMap()["new.key"], "v1");

  // A section name holding "." does not hide the sections after it.
  writeConfig("[yelvo.common]\nk1 = 1\n[client]\nk2 = 2\n");
  TestOptions dotted;
  ASSERT_TRUE(dotted.loadConfig());
  auto dottedMap = dotted.getConfMap();
  EXPECT_EQ(dottedMap["k1"], "1");
  EXPECT_EQ(dottedMap["k2"], "2");
  // The slash ends the section name, which lets dots appear in sections and keys alike.
  EXPECT_EQ(*dotted.getConfValue("yelvo.common/", "k1"), "1");

  // Dumps never show secrets.
  const std::string dump = *opts.dumpToJsonString();
  EXPECT_EQ(dump.find("s3cr3t"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"sts.access.secret\": \"******\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"c.key\": \"c\""), std::string::npos) << dump;
}

TEST_F(YfsOptionsTest, CommonKeysAndFlagRules) {
  struct Case {
    const char* value;
    bool cleaner;
  };
  // Only the word false, capitals included, turns the cleaner off; "no", "0" and an empty value
  // leave it on.
  for (const Case& c : {Case{"no", true}, Case{"FALSE", false}, Case{"", true}, Case{"0", true},
                        Case{"true", true}}) {
    writeConfig(std::string("[common]\nlogger.cleaner.enable = ") + c.value +
                "\nlogger.optimize.queue = yes\ntmpfile.cleaner.enable = False\n");
    TestOptions opts;
    ASSERT_TRUE(opts.loadConfig());
    EXPECT_EQ(opts.enableCleanner(), c.cleaner) << c.value;
    // This key follows another rule: "yes" turns it off, although it is on when the key is absent.
    EXPECT_FALSE(opts.optimizeQueue());
    EXPECT_FALSE(opts.enableTmpFileCleaner());
  }
  writeConfig("[common]\n");
  TestOptions defaults;
  ASSERT_TRUE(defaults.loadConfig());
  EXPECT_EQ(*defaults.getLogDir(), "/tmp/yelvofs-log");
  // Off when the key is absent, unlike the empty value above, which turns it on.
  EXPECT_FALSE(defaults.enableCleanner());
  EXPECT_FALSE(defaults.syncLogOn());
  EXPECT_TRUE(defaults.isAsyncLogger());
  EXPECT_TRUE(defaults.optimizeQueue());
  EXPECT_EQ(defaults.getLogVerbose(), 0);
  // The results are dereferenced, so unset credentials must be empty strings and not null.
  EXPECT_EQ(*defaults.getDefaultCredentialProvider(), "");
  EXPECT_EQ(*defaults.getKmsAccessKeySecret(), "");
  EXPECT_EQ(*defaults.getNamespaceSection(), "namespace/");
}

TEST_F(YfsOptionsTest, VersionAndJson) {
  const char* argv[] = {"a", "b"};
  TestOptions opts("prog", std::make_shared<YcomArguments>(2, argv));
  testing::internal::CaptureStdout();
  opts.printVersion();
  // The version is compared literally, so a version change has to be made here too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "YelvoFS Version: 4.6.9\nGit Revision: 4.6.9-SNAPSHOT\n");
  YcomJsonData json;
  opts.toJson(json);
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("argc")), "2");
  // A space follows each argument, the last one included.
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("argv")), "a b ");
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("program")), "prog");
  EXPECT_NE(opts.toString().find("\"argv\": \"a b \""), std::string::npos);
}

}  // namespace
