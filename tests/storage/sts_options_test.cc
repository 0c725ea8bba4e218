/*
 * Checks how storage options are built from command line arguments, a configuration map and the
 * environment, and how bad input is turned down. The first test calls parse() directly on
 * hand-built arguments; the others go through loadStsOptions, which hands back the options object
 * and reports success through its ok pointer. Most tests start from minimalStorageConf for a fresh
 * temporary directory and change a few keys before loading. Failures are read from the error text
 * that the options object records, so wording and key names in those messages are part of what is
 * pinned here.
 */
#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/json.h"
#include "storage/sts_options.h"
#include "storage/sts_test_util.h"

namespace {

// Runs parse() alone, with no configuration behind it. A word that starts with a dash is not taken
// as a value: in "-server-address -rpc-port 7" the address counts as missing. When several mode
// options are given the later one decides, so "-help -version" gives mode 2 and "-version -help"
// gives mode 1, the same mode as "-?".
TEST(StsOptionsTest, CommandLineValuesAndMessages) {
  ScopedTempDir dir;
  // Rows that fail to parse carry mode 0 only as a filler, since the mode is compared only after a
  // successful parse; likewise the message is compared only after a failed one.
  struct Case {
    std::vector<std::string> args;
    bool parses;
    int32_t mode;
    std::string message;
  } cases[] = {
      {{"-rpc-port", "0"}, false, 0, "Invalid node port specified"},
      {{"-rpc-port", "-5"}, false, 0, "Invalid node port specified"},
      {{"-rpc-port"}, false, 0, "Invalid node port specified"},
      {{"-server-address"}, false, 0, "Invalid server address specified"},
      {{"-server-address", "-rpc-port", "7"}, false, 0, "Invalid server address specified"},
      {{"-node-address"}, false, 0, "Invalid node address specified"},
      {{"-data-dirs", ","}, false, 0, "Invalid data directories specified"},
      {{"-test-sqlite"}, false, 0, "Invalid sqlite test dir specified"},
      {{"-test-sqlite", "/x"}, false, 0, "Invalid sqlite test entry size specified"},
      {{"-server-port", "1"}, false, 0, "Unknown option:-server-port"},
      {{"-help", "-version"}, true, 2, ""},
      {{"-version", "-help"}, true, 1, ""},
      {{"-?"}, true, 1, ""},
      {{"-fix-access"}, true, 6, ""},
      {{"-fix-slots"}, true, 7, ""},
      {{"-test-sqlite", "/x", "12"}, true, 5, ""},
      {{"-rpc-port", "6200", "-node-address", "h1"}, true, 4, ""},
  };
  for (const auto& c : cases) {
    // Refused arguments may print to stderr, so it is captured to keep the test log readable.
    // Googletest allows one stderr capture at a time, so each pass must end it before the next
    // begins.
    testing::internal::CaptureStderr();
    std::vector<const char*> argv{YfsxStsOptions::kProgramName};
    // The pointers refer to strings owned by the case, which outlives options. Looping by value
    // here would leave argv pointing at destroyed copies.
    for (const auto& a : c.args) argv.push_back(a.c_str());
    RecordingStsOptions options(
        std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(options.parse(), c.parses) << c.args[0];
    testing::internal::GetCapturedStderr();
    if (c.parses) {
      EXPECT_EQ(options.getRunMode(), c.mode) << c.args[0];
    } else {
      // The whole message must match, unlike the configuration tests below, which search for a
      // fragment.
      EXPECT_EQ(options.error, c.message);
    }
  }
}

// Gives the port both ways, 7001 in the configuration and 7002 as an argument, and expects 7002.
// The data directories on the command line replace the configured list rather than adding to it.
TEST(StsOptionsTest, CommandLineWinsOverTheConfiguration) {
  ScopedTempDir dir;
  auto conf = minimalStorageConf(dir);
  conf["storage.rpc.port"] = "7001";
  bool ok = false;
  auto options = loadStsOptions(dir, conf,
                                {"-rpc-port", "7002", "-server-address", "n1:1,n2:2", "-node-address",
                                 "10.0.0.9", "-data-dirs", dir.sub("a") + "/," + dir.sub("b")},
                                &ok);
  // A failed load must stop the test here, because the lines below dereference what the getters
  // return.
  ASSERT_TRUE(ok);
  EXPECT_EQ(options->getNodePort(), 7002);
  EXPECT_EQ(*options->getNsServerAddresses(), "n1:1,n2:2");
  EXPECT_EQ(*options->getNodeAddress(), "10.0.0.9");
  ASSERT_EQ(options->getDataDirs()->size(), 2u);
  // The argument was given with a trailing slash, and the stored path has lost it.
  EXPECT_EQ(*(*options->getDataDirs())[0], dir.sub("a"));
  // Loading also creates directories on disk: neither "a" nor its "tmp" child is made by the test
  // itself.
  EXPECT_TRUE(YcomFileUtil::checkDir(dir.sub("a/tmp").c_str()));
  // The configured directories were never read, so never created.
  EXPECT_FALSE(YcomFileUtil::checkDir(dir.sub("d1").c_str()));
}

// The namespace registers one transfer address: a list of hosts keeps its
// first, from the configuration and from the command line.
TEST(StsOptionsTest, SeveralNodeAddressesKeepTheFirst) {
  // Blanks around list entries are trimmed before the first is kept, so " h1 ,h2" yields "h1".
  // That row also shows the argument replacing the configured 10.0.0.9.
  struct Case {
    const char* configured;
    std::vector<std::string> args;
    const char* kept;
  } cases[] = {
      {"10.0.0.9, 10.0.0.10", {}, "10.0.0.9"},
      {"10.0.0.9", {"-node-address", " h1 ,h2"}, "h1"},
      {"worker-1", {}, "worker-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    ScopedTempDir dir;
    auto conf = minimalStorageConf(dir);
    conf["storage.address"] = c.configured;
    bool ok = false;
    auto options = loadStsOptions(dir, conf, c.args, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*options->getNodeAddress(), c.kept);
  }
}

// Out-of-range values here are adjusted, not refused. A high watermark of 0.95 is cut to 0.9 and
// one of -1 raised to 0; a low one of 0.9 then becomes 0.7, which is 0.2 under the high mark, and
// never drops below 0 in these rows. A 16mb RAM cache becomes 0, a 1mb flush buffer is raised to
// 33554432 bytes (32 MiB), and a 100mb capacity is raised to 1 GiB.
TEST(StsOptionsTest, NormalisedValues) {
  struct Case {
    std::map<std::string, std::string> keys;
    double high, low;
    int64_t ram, pendingFlush;
    // Stays empty when no capacities are configured. Volume types behave differently: a missing or
    // blank entry is filled with "disk", so ",simulated" gives "disk" and "simulated".
    std::vector<int64_t> capacities;
    std::vector<std::string> types;
    bool cacheEnable;
  } cases[] = {
      {{}, 0.8, 0.6, 0, 1073741824, {}, {"disk", "disk"}, false},
      {{{"storage.watermark.high.ratio", "0.95"}, {"storage.watermark.low.ratio", "0.9"}},
       0.9, 0.7, 0, 1073741824, {}, {"disk", "disk"}, false},
      {{{"storage.watermark.high.ratio", "-1"}}, 0, 0, 0, 1073741824, {}, {"disk", "disk"}, false},
      {{{"storage.watermark.high.ratio", "0"}, {"storage.data-dirs.capacities", "1g,1g"}},
       0, 0, 0, 1073741824, {1073741824, 1073741824}, {"disk", "disk"}, false},
      {{{"storage.ram.cache.size", "16mb"}, {"storage.slicelet.pending.flush.buffer.size", "1mb"}},
       0.8, 0.6, 0, 33554432, {}, {"disk", "disk"}, false},
      {{{"storage.ram.cache.size", "1gb"}, {"storage.data-dirs.capacities", "100mb,2gb"},
        {"storage.data-dirs.volume.types", "simulated"}},
       0.8, 0.6, 1073741824, 1073741824, {1073741824, 2147483648}, {"simulated", "disk"}, true},
      {{{"storage.data-dirs.volume.types", ",simulated"}}, 0.8, 0.6, 0, 1073741824, {},
       {"disk", "simulated"}, false},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    auto conf = minimalStorageConf(dir);
    // Row keys are laid over the minimal configuration and replace an entry of the same name.
    for (const auto& [k, v] : c.keys) conf[k] = v;
    bool ok = false;
    auto options = loadStsOptions(dir, conf, {}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(options->getHighWatermark(), c.high);
    // The low mark can come from a subtraction such as 0.9 - 0.2, which need not equal the literal
    // 0.7 exactly, hence the tolerance.
    EXPECT_NEAR(options->getLowWatermark(), c.low, 1e-9);
    EXPECT_EQ(options->getRamCacheSize(), c.ram);
    EXPECT_EQ(options->getMaxPendingFlushSliceletSize(), c.pendingFlush);
    EXPECT_EQ(*options->getDataDirCapacities(), c.capacities);
    std::vector<std::string> types;
    // The list holds pointers, so the strings are copied out to compare text instead of addresses.
    for (const auto& t : *options->getVolumeTypes()) types.push_back(*t);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(options->cacheEnable(), c.cacheEnable);
    // These values are the same for every row, which shows that the adjustments above do not spill
    // over into unrelated settings.
    EXPECT_EQ(options->getNodePort(), 6101);
    EXPECT_EQ(*options->getClusterId(), "local");
    EXPECT_EQ(options->getFlushSliceletThreads(), 5);
    EXPECT_EQ(*options->getNamespaceRequestUser(), "hadoop");
    EXPECT_EQ(options->getHeartbeatIntervalMs(), 5000);
    EXPECT_EQ(options->getNamespaceMemberTimeOut(), 5000);
  }
}

// Each row spoils one setting and expects the load to fail with a message naming the cause. A
// capacity list shorter than the directory list is refused, whereas a short volume type list is
// padded in the test above. Thread counts and intervals of zero are refused, not replaced by a
// default.
TEST(StsOptionsTest, ValidationAndConfigurationFailures) {
  struct Case {
    std::map<std::string, std::string> keys;
    // Keys erased from the minimal configuration, so that a missing setting can be tested as well
    // as a bad one.
    std::vector<std::string> drop;
    std::string message;
  } cases[] = {
      {{}, {"storage.namespace.rpc.address"}, "No valid server address configured"},
      {{{"storage.data-dirs.capacities", "1g"}}, {},
       "Number of storage.data-dirs.capacities does not equal to storage.data-dirs"},
      {{{"storage.data-dirs", "/proc/no-such/a"}}, {}, "No valid data dir"},
      {{{"storage.eviction.policy", "LRU"}}, {},
       "Configured storage.eviction.policy is not valid, should be either ACCESS or CREATE"},
      {{{"storage.ram.cache.size", "12q"}}, {}, "Invalid storage.ram.cache.size 12q: not a data size"},
      {{{"storage.handler.threads", "0"}}, {}, "storage.handler.threads = 0"},
      {{{"storage.cmdlet.threads", "-1"}}, {}, "storage.cmdlet.threads = -1"},
      {{{"storage.blocklet.purge.threads", "0"}}, {}, "storage.blocklet.purge.threads = 0"},
      {{{"storage.tasklet.threads", "0"}}, {}, "storage.tasklet.threads = 0"},
      {{{"storage.dynamic.cache.threads", "0"}}, {}, "storage.dynamic.cache.threads = 0"},
      {{{"storage.tasklet.stuck.seconds", "0"}}, {}, "storage.tasklet.stuck.seconds = 0"},
      {{{"storage.tasklet.stuck.threads.max", "-1"}}, {}, "storage.tasklet.stuck.threads.max = -1"},
      {{{"storage.heartbeat.interval.millisecond", "0"}}, {}, "storage.heartbeat.interval.millisecond = 0"},
      {{{"storage.namespace.member.timeout.millisecond", "0"}}, {},
       "storage.namespace.member.timeout.millisecond = 0"},
      // A port that is no number, or a negative one, never becomes 6101.
      {{{"storage.rpc.port", "abc"}}, {}, "Invalid storage.rpc.port abc: a port must be a whole number"},
      {{{"storage.rpc.port", "9101x"}}, {}, "Invalid storage.rpc.port 9101x: a port must be a whole number"},
      {{{"storage.rpc.port", "-5"}}, {}, "Invalid storage.rpc.port -5: a port must be within 0..65535"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    auto conf = minimalStorageConf(dir);
    for (const auto& [k, v] : c.keys) conf[k] = v;
    for (const auto& k : c.drop) conf.erase(k);
    testing::internal::CaptureStderr();
    // Starts as true so that the check below passes only if the load really writes false.
    bool ok = true;
    auto options = loadStsOptions(dir, conf, {}, &ok);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.message;
    // A fragment is enough, as the recorded error may hold more text around it.
    EXPECT_NE(options->error.find(c.message), std::string::npos) << c.message << ": " << options->error;
  }
}

// The environment's value is held to the same rule, and wins over a good
// file value.
TEST(StsOptionsTest, PortFromTheEnvironmentMustBeANumber) {
  ScopedTempDir dir;
  auto conf = minimalStorageConf(dir);
  conf["storage.rpc.port"] = "7001";
  EnvGuard env;
  env.set("STORAGE_RPC_PORT", "abc");
  testing::internal::CaptureStderr();
  bool ok = true;
  auto options = loadStsOptions(dir, conf, {}, &ok);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  // The message names the configuration key, not the environment variable the bad value came from.
  EXPECT_NE(options->error.find("Invalid storage.rpc.port abc: a port must be a whole number"), std::string::npos)
      << options->error;
  // Same directory and configuration as before; only the variable changes. A valid 7002 now loads
  // and still beats the 7001 in the configuration.
  env.set("STORAGE_RPC_PORT", "7002");
  options = loadStsOptions(dir, conf, {}, &ok);
  ASSERT_TRUE(ok) << options->error;
  EXPECT_EQ(options->getNodePort(), 7002);
}

TEST(StsOptionsTest, ZeroP2PLengthsAreRefused) {
  // The loop variable is a std::string, not a const char*, so that key + " = 0" below
  // concatenates.
  for (const std::string key : {"yelvofsx.p2p.object.max.length", "yelvofsx.p2p.blocklet.max.length"}) {
    ScopedTempDir dir;
    testing::internal::CaptureStderr();
    bool ok = true;
    // These keys go in through the last argument, apart from the storage configuration map.
    auto options = loadStsOptions(dir, minimalStorageConf(dir), {}, &ok, {{key, "0"}});
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << key;
    EXPECT_NE(options->error.find(key + " = 0"), std::string::npos) << options->error;
  }
}

// One unusable directory does not fail the load as long as another remains; with none left the
// result is "No valid data dir", as tested above.
TEST(StsOptionsTest, UncreatableDirectoryIsDroppedWithItsCapacityAndType) {
  ScopedTempDir dir;
  auto conf = minimalStorageConf(dir);
  // A regular file stands where a parent directory is needed, so creating "sub" beneath it fails
  // whatever rights the test runs with.
  testfiles::writeFile(dir.sub("file"), "x");
  conf["storage.data-dirs"] = dir.sub("file") + "/sub," + dir.sub("ok");
  // The two entries differ in capacity and type so that a shift between the lists would show. The
  // second directory must keep 5g, which is 5368709120 bytes, and "disk"; keeping the first
  // entries would give 3g and "simulated".
  conf["storage.data-dirs.capacities"] = "3g,5g";
  conf["storage.data-dirs.volume.types"] = "simulated,disk";
  bool ok = false;
  auto options = loadStsOptions(dir, conf, {}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(options->getDataDirs()->size(), 1u);
  EXPECT_EQ(*(*options->getDataDirs())[0], dir.sub("ok"));
  EXPECT_EQ(*options->getDataDirCapacities(), std::vector<int64_t>{5368709120});
  ASSERT_EQ(options->getVolumeTypes()->size(), 1u);
  EXPECT_EQ(*(*options->getVolumeTypes())[0], "disk");
}

// Puts sensitive values among the common settings and requires that neither they nor the
// accessKeySecret key name turn up in the text form.
TEST(StsOptionsTest, JsonTextNeverCarriesCommonSettings) {
  ScopedTempDir dir;
  bool ok = false;
  auto options = loadStsOptions(dir, minimalStorageConf(dir), {"-rpc-port", "6200"}, &ok,
                                {{"fs.nimbo.accessKeySecret", "s3cr3t"},
                                 {"default.credential.provider", "ASSUME_ROLE"},
                                 {"assume.role.token", "t0ken"},
                                 {"my.password", "p4ss"}});
  ASSERT_TRUE(ok);
  std::string json = *options->toString();
  for (const char* secret : {"s3cr3t", "t0ken", "p4ss", "ASSUME_ROLE", "accessKeySecret"}) {
    EXPECT_EQ(json.find(secret), std::string::npos) << secret << " in " << json;
  }
  // Fields that must be present keep the checks above from passing on empty text. Numbers are
  // written as quoted strings, which anything reading this text has to expect.
  EXPECT_NE(json.find("\"rpcHandlers\": \"-1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"nodePort\": \"6200\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"serverAddress\": \"127.0.0.1:1\""), std::string::npos) << json;
}

TEST(StsOptionsTest, CacheStoreConfSharesTheLists) {
  ScopedTempDir dir;
  bool ok = false;
  auto options = loadStsOptions(dir, minimalStorageConf(dir), {}, &ok);
  ASSERT_TRUE(ok);
  auto a = options->getCacheStoreConf();
  auto b = options->getCacheStoreConf();
  // Each call builds a new configuration object, but the lists inside are shared. The list
  // comparisons below are between pointers, so equal copies would not satisfy them, and the lists
  // must be treated as common to the options and every object obtained this way.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->getDataDirs(), b->getDataDirs());
  EXPECT_EQ(a->getDataDirs(), options->getDataDirs());
  EXPECT_EQ(a->getVolumeTypes(), b->getVolumeTypes());
  EXPECT_EQ(a->getDataDirCapacities(), b->getDataDirCapacities());
  EXPECT_FALSE(a->isStandAlone());
  EXPECT_EQ(a->getEvictionPolicy(), EvictionPolicy::ACCESS);
  EXPECT_EQ(a->getCompactionPeriod(), 60);
}

}  // namespace
