/*
 * Tests how program options are put together from command line, environment, config file and
 * built-in defaults. A small subclass supplies the hooks that the base calls from parse,
 * loadConfig and validate, and can make each of them throw. The fixture clears the environment
 * variables involved and writes a config file in a temporary directory, so a test first sets up
 * file and variables and only then calls loadConfig. The remaining tests cover the argument list,
 * the masking of secrets in dumps and the strict reading of ports and bounds.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "env_guard.h"
#include "scoped_temp_dir.h"

namespace {

// Gives the base class a program name, a config file name, the variable that points to its
// directory and a section name. The throw flags are public so that a test can set them after
// construction and before the step they break: parse, loadConfig or validate.
class TestOptions : public YcomOptions {
 public:
  TestOptions(const YcomArgumentsPtr& args, YdoStringPtr version = nullptr)
      : YcomOptions(YdoStrUtil::toPtr("yelvofsx-test"), args, "yelvofsx.cfg",
                    "YELVOFSX_CONF_DIR", "yelvofsx-common"),
        version_(std::move(version)) {}

  YdoStringPtr getVersion() override { return version_; }
  YdoStringPtr getGitRevision() override { return YdoStrUtil::toPtr("abc123"); }

  bool throw_in_arguments = false;
  bool throw_in_configs = false;
  bool throw_in_default = false;

 protected:
  void parseArguments() override {
    run_mode_ = kRunModeNormal;
    // Starts at 1 because argument 0 is the program. Both switches write the same field, so with
    // "-h -v" the later one would win.
    for (int32_t i = 1; i < args_->argsNum(); ++i) {
      if (args_->strcmp(i, "-h") == 0) run_mode_ = kRunModeHelp;
      if (args_->strcmp(i, "-v") == 0) run_mode_ = kRunModeVersion;
    }
    if (throw_in_arguments) throw std::invalid_argument("unknown switch -x");
  }
  void parseConfigs() override {
    // The base runs first, so the exception below strikes after the normal work of this step.
    YcomOptions::parseConfigs();
    if (throw_in_configs) throw std::runtime_error("broken key");
  }
  void setDefault() override {
    if (throw_in_default) throw std::out_of_range("port out of range");
  }

 private:
  YdoStringPtr version_;
};

YcomArgumentsPtr Args(std::vector<const char*> argv) {
  // The array of pointers lives only as long as this call, while the string literals the tests put
  // in it live on.
  return std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data());
}

class OptionsTest : public testing::Test {
 protected:
  // A variable beats the config file, so a value left over in the shell that runs the tests would
  // change the results. A test for a setting with a new variable needs that name in this list.
  OptionsTest() {
    for (const char* name :
         {"YELVOFSX_CONF_DIR", "LOGGER_DIR", "LOGGER_LEVEL", "LOGGER_VERBOSE", "LOGGER_SYNC",
          "LOGGER_ASYNCLOGGER", "LOGGER_CONSOLELOGGER", "LOGGER_CLEANER_ENABLE",
          "METRIC_REPORT_ON", "STS_ACCESS_KEY", "STS_ACCESS_SECRET", "STS_ACCESS_ENDPOINT",
          "STS_ROLE_SESSION_NAME", "STS_ROLE_ARN", "STS_DURATION_SECONDS",
          "DEFAULT_CREDENTIAL_PROVIDER", "DEFAULT_CREDENTIAL_PROVIDER_WVN_ROLE"}) {
      env_.unset(name);
    }
  }

  void writeConfig(const std::string& common_body) {
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before loadConfig can look for it. Opening truncates, and a second call therefore
    // replaces the earlier settings instead of adding to them.
    std::ofstream(dir_.sub("yelvofsx.cfg")) << "[yelvofsx-common]\n" << common_body;
    env_.set("YELVOFSX_CONF_DIR", dir_.path());
  }

  EnvGuard env_;
  ScopedTempDir dir_;
};

}  // namespace

TEST_F(OptionsTest, DefaultsWithoutAnyFile) {
  TestOptions opts(Args({"prog"}));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(opts.loadConfig());  // a missing file is not fatal
  EXPECT_FALSE(opts.isConfigLoaded());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("or from default conf dir"), std::string::npos) << err;

  EXPECT_EQ(*opts.getLogDir(), "/tmp/yelvodata-log");
  EXPECT_EQ(opts.getLogLevel(), 2);
  EXPECT_EQ(opts.getLogVerbose(), 0);
  EXPECT_FALSE(opts.syncLogOn());
  EXPECT_TRUE(opts.isAsyncLogger());
  EXPECT_FALSE(opts.consoleLogOn());
  EXPECT_FALSE(opts.enableCleanner());
  EXPECT_FALSE(opts.metricReportOn());
  EXPECT_EQ(*opts.getStsRoleSessionName(), "YelvofsxRoleSessionName");
  EXPECT_EQ(opts.getStsDurationSeconds(), 3600);
  EXPECT_EQ(*opts.getDefaultCredentialProvider(), "");
  // The section name given to the constructor comes back with a slash added. The port tests pass
  // this same form as the prefix of a key.
  EXPECT_EQ(*opts.getCommonSection(), "yelvofsx-common/");

  auto props = opts.getProviderProperties()->getAll();
  // Comparing the whole map also catches a property too many. Credentials that are not set appear
  // as empty strings, and the duration is kept as text.
  EXPECT_EQ(props, (YdoOptions::Map{{"assume.role.durationSeconds", "3600"},
                                    {"assume.role.roleArn", ""},
                                    {"assume.role.roleSessionName", "YelvofsxRoleSessionName"},
                                    {"assume.role.sts.accessKeyId", ""},
                                    {"assume.role.sts.accessKeySecret", ""},
                                    {"assume.role.sts.endpoint", ""}}));
  // Comparing shared pointers compares addresses, so both calls must return the very same object.
  EXPECT_EQ(opts.getProviderProperties(), opts.getProviderProperties());  // shared
}

TEST_F(OptionsTest, FlagRulesAndFileValues) {
  struct Row {
    const char* sync;
    bool sync_on;
    const char* cleaner;
    bool cleaner_on;
  };
  // The two flags lean opposite ways. In these rows sync goes off just for "false" and "FALSE", so
  // "0" and even an empty text turn it on, although a missing key leaves it off. The cleaner goes
  // on just for "1", "True" and "TRUE", so "yes" and "tRUE" leave it off.
  const Row rows[] = {
      {"0", true, "yes", false},   {"no", true, "1", true},     {"FALSE", false, "True", true},
      {"", true, "TRUE", true},    {"false", false, "tRUE", false},
  };
  for (const auto& row : rows) {
    writeConfig(std::string("logger.sync = ") + row.sync + "\nlogger.cleaner.enable = " +
                row.cleaner + "\nlogger.level = 1\nlogger.verbose = 5\n"
                "logger.dir = /data/log\nsts.duration.seconds = 900\n"
                "sts.access.key = AK\nsts.access.secret = SK\n");
    TestOptions opts(Args({"prog"}));
    ASSERT_TRUE(opts.loadConfig());
    EXPECT_TRUE(opts.isConfigLoaded());
    EXPECT_EQ(opts.syncLogOn(), row.sync_on) << row.sync;
    EXPECT_EQ(opts.enableCleanner(), row.cleaner_on) << row.cleaner;
    EXPECT_EQ(opts.getLogLevel(), 1);
    EXPECT_EQ(opts.getLogVerbose(), 5);
    EXPECT_EQ(*opts.getLogDir(), "/data/log");
    auto props = opts.getProviderProperties();
    EXPECT_EQ(props->getString("assume.role.durationSeconds", ""), "900");
    EXPECT_EQ(props->getString("assume.role.sts.accessKeyId", ""), "AK");
    EXPECT_EQ(props->getString("assume.role.sts.accessKeySecret", ""), "SK");
  }

  // The environment wins over the file.
  env_.set("LOGGER_LEVEL", "4");
  env_.set("METRIC_REPORT_ON", "on");
  // The file of the last row is still in place with level 1, so the 4 can come only from the
  // variable, while AK is still read from the file.
  TestOptions opts(Args({"prog"}));
  ASSERT_TRUE(opts.loadConfig());
  EXPECT_EQ(opts.getLogLevel(), 4);
  EXPECT_TRUE(opts.metricReportOn());
  EXPECT_EQ(*opts.getGeneralConfValue("sts.access.key", ""), "AK");
}

TEST_F(OptionsTest, DumpMasksSecrets) {
  writeConfig("sts.access.secret = VERYSECRET\nsts.access.key = AK\n");
  TestOptions opts(Args({"prog"}));
  ASSERT_TRUE(opts.loadConfig());
  std::string dump = *opts.dumpToJsonString();
  EXPECT_EQ(dump.find("VERYSECRET"), std::string::npos) << dump;
  // The secret's value is replaced by asterisks, but the access key beside it stays readable.
  EXPECT_NE(dump.find("******"), std::string::npos);
  EXPECT_NE(dump.find("AK"), std::string::npos);
}

TEST_F(OptionsTest, CallingOrderFailures) {
  TestOptions help(Args({"prog", "-h"}));
  // Asking for help or the version is a successful parse; the caller has to look at the run mode
  // afterwards.
  EXPECT_TRUE(help.parse());
  EXPECT_TRUE(help.checkHelp());
  TestOptions version(Args({"prog", "-v"}));
  EXPECT_TRUE(version.parse());
  EXPECT_TRUE(version.checkVersion());
  TestOptions normal(Args({"prog"}));
  EXPECT_TRUE(normal.parse());
  EXPECT_EQ(normal.getRunMode(), YcomOptions::kRunModeNormal);
  EXPECT_TRUE(normal.validate());

  // Each object breaks one step with a different exception type. The step must catch it, return
  // false and put the exception's text on stderr, so nothing is thrown at the caller.
  testing::internal::CaptureStderr();
  TestOptions bad_args(Args({"prog"}));
  bad_args.throw_in_arguments = true;
  EXPECT_FALSE(bad_args.parse());
  TestOptions bad_configs(Args({"prog"}));
  bad_configs.throw_in_configs = true;
  EXPECT_FALSE(bad_configs.loadConfig());
  TestOptions bad_default(Args({"prog"}));
  bad_default.throw_in_default = true;
  EXPECT_FALSE(bad_default.validate());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unknown switch -x"), std::string::npos) << err;
  EXPECT_NE(err.find("Parsing configs failed, due to:broken key"), std::string::npos) << err;
  EXPECT_NE(err.find("port out of range"), std::string::npos) << err;
}

TEST_F(OptionsTest, PrintVersionShowsNullForAbsentValues) {
  testing::internal::CaptureStdout();
  TestOptions(Args({"prog"})).printVersion();
  TestOptions(Args({"prog"}), YdoStrUtil::toPtr("1.2.3")).printVersion();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Version: <null>\nGit Revision: abc123\n"
            "Version: 1.2.3\nGit Revision: abc123\n");
}

TEST(OptionsArguments, SkipsEmptyArgumentsAndReadsValues) {
  const char* argv[] = {"prog", "", nullptr, "-rpc-port", "8020", "-meta-dir", "-x"};
  // The count of 7 includes the empty and the null entry. Both are dropped, and the indexes below
  // refer to the five that remain: "8020" is at 2 and "-x" at 4.
  YcomArguments args(7, argv);
  ASSERT_EQ(args.argsNum(), 5);
  EXPECT_STREQ(args.arg(1), "-rpc-port");
  EXPECT_EQ(args.strcmp(2, "8020"), 0);
  // The comparison is by text: "8020" sorts before "9", though the number is larger.
  EXPECT_LT(args.strcmp(2, "9"), 0);
  EXPECT_EQ(*args.optional(2), "8020");
  EXPECT_EQ(args.optional(4), nullptr);  // begins with "-"
  EXPECT_EQ(args.optional(5), nullptr);  // past the end
  EXPECT_THROW(args.arg(5), std::out_of_range);
  EXPECT_EQ(args.args()->size(), 5u);
}

TEST(OptionsArguments, ToJsonListsCommandLine) {
  TestOptions opts(Args({"a", "b"}));
  YcomJsonData json;
  opts.toJson(json);
  auto get = [&](const char* k) { return *json.get(YdoStrUtil::toPtr(k)); };
  EXPECT_EQ(get("argc"), "2");
  // Each argument is followed by a space, the last one too.
  EXPECT_EQ(get("argv"), "a b ");
  EXPECT_EQ(get("program"), "yelvofsx-test");

  // Values of credential-like options never reach the dump (it is sent to
  // the namespace service and to clients).
  TestOptions secret(Args({"-node-address", "n1", "-access-key", "AK", "-secret=S",
                           "-db.password=", "-token", "-x", "-credential.file=/c", "plain"}));
  YcomJsonData masked;
  secret.toJson(masked);
  // A value is masked whether it follows as the next argument or after an equals sign. Three texts
  // stay as they are: "-db.password=" has no value to hide, "-x" after "-token" begins with a dash
  // and so counts as an option, and "plain" comes after an option that already carried its value.
  EXPECT_EQ(*masked.get(YdoStrUtil::toPtr("argv")),
            "-node-address n1 -access-key ****** -secret=****** -db.password= -token -x "
            "-credential.file=****** plain ");
}

// A port's text is a whole number or nothing: trailing letters, other bases
// and exponents are refused rather than read up to where they stop.
TEST(OptionsPortTest, PortNumbersAreWholeDecimalNumbersOnly) {
  // Blanks around the number and one sign are accepted, and no port range is applied. 4294967297
  // is 2^32 + 1, which would turn into 1 if it were cut to 32 bits; twenty nines do not fit 64
  // bits and give nothing.
  const struct {
    const char* text;
    std::optional<int64_t> port;
  } cases[] = {
      {"8101", 8101},       {" 8101\t", 8101}, {"+80", 80},          {"-5", -5},
      {"0", 0},             {"65536", 65536},  {"4294967297", 4294967297},
      {"abc", std::nullopt}, {"9101x", std::nullopt}, {"x9101", std::nullopt},
      {"91 01", std::nullopt}, {"0x1f", std::nullopt}, {"1e3", std::nullopt},
      {"8101.0", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
      {"+", std::nullopt},  {"+-5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YcomOptions::parsePortNumber(c.text), c.port) << "'" << c.text << "'";
  }
}

// The file's or the environment's value: a number is taken as it is (its
// range is checked by the program's validation), an empty or absent value
// gives the default, anything else is refused with the key and the value.
TEST_F(OptionsTest, PortSettingsRefuseTextThatIsNoNumber) {
  // The last two rows show that the variable replaces the file's text before anything is parsed.
  // With "abc" in the file and 7002 in the variable the bad text does no harm, and a variable that
  // is set but empty hides 7001 and yields the default 99.
  const struct {
    const char* file;  // null: no key in the file
    const char* env;   // null: variable unset
    int64_t port;      // -1: refused
    const char* shown;
  } cases[] = {
      {"7001", nullptr, 7001, ""},
      {nullptr, nullptr, 99, ""},
      {"", nullptr, 99, ""},
      {"70000", nullptr, 70000, ""},
      {"abc", nullptr, -1, "Invalid test.port abc: a port must be a whole number"},
      {"9101x", nullptr, -1, "Invalid test.port 9101x: a port must be a whole number"},
      {"7001", "9101x", -1, "Invalid test.port 9101x: a port must be a whole number"},
      {"abc", "7002", 7002, ""},
      {"7001", "", 99, ""},
  };
  for (const auto& c : cases) {
    // A null file entry still writes the section header, so the file loads and just the key is
    // missing.
    writeConfig(c.file ? std::string("test.port = ") + c.file + "\n" : std::string());
    if (c.env) {
      env_.set("TEST_PORT", c.env);
    } else {
      env_.unset("TEST_PORT");
    }
    TestOptions opts(Args({"prog"}));
    ASSERT_TRUE(opts.loadConfig());
    const std::string what = std::string(c.file ? c.file : "<none>") + " / " + (c.env ? c.env : "<none>");
    if (c.port >= 0) {
      EXPECT_EQ(opts.getPortConfValue("yelvofsx-common/", "test.port", 99), c.port) << what;
      continue;
    }
    try {
      (void)opts.getPortConfValue("yelvofsx-common/", "test.port", 99);
      // Reached only when the call returned normally, which for a row marked -1 is the failure.
      ADD_FAILURE() << what << ": not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.shown) << what;
    }
  }
}

// The bounds of the calls of the under-storage: built in, from the file,
// and refused below 1 (naming the key).
TEST_F(OptionsTest, UnderStorageBoundsAreAtLeastOne) {
  const struct {
    const char* key;
    int32_t builtIn;
    // A pointer to the getter lets one loop serve all four settings. The parentheses around
    // (object.*b.get) in the calls are needed because a call binds tighter than the member-pointer
    // operator.
    int32_t (YcomOptions::*get)() const;
  } bounds[] = {
      {"yelvofsx.ufs.hung.seconds", 10, &YcomOptions::getUfsHungSeconds},
      {"yelvofsx.ufs.place.calls.max", 32, &YcomOptions::getUfsPlaceCallsMax},
      {"yelvofsx.ufs.hung.calls.max", 128, &YcomOptions::getUfsHungCallsMax},
      {"yelvofsx.ufs.admitted.paths.max", 1 << 20, &YcomOptions::getUfsAdmittedPathsMax},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.key);
    writeConfig("");
    TestOptions builtIn(Args({"prog"}));
    ASSERT_TRUE(builtIn.loadConfig());
    EXPECT_EQ((builtIn.*b.get)(), b.builtIn);
    writeConfig(std::string(b.key) + " = 5000\n");
    TestOptions set(Args({"prog"}));
    ASSERT_TRUE(set.loadConfig());
    EXPECT_EQ((set.*b.get)(), 5000);
    // Zero is the first value below the allowed minimum. Unlike a missing file, it makes
    // loadConfig fail, and invalidSetting tells the caller that a bad value was the cause.
    writeConfig(std::string(b.key) + " = 0\n");
    TestOptions refused(Args({"prog"}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(refused.loadConfig());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused.invalidSetting());
    EXPECT_NE(err.find(std::string("Invalid ") + b.key + " 0"), std::string::npos) << err;
  }
}
