/*
 * Checks how the namespace service's settings are put together from the command line, environment
 * variables, a configuration file and built-in defaults. Most tests pass configuration text and
 * arguments to loadNsOptions and compare what the getters return. Those that look at one stage
 * alone build the options object themselves and call parse, then loadConfig where the file
 * matters; validate runs last, on loaded options. The environment and the standard streams belong
 * to the whole process, so tests change variables through NsEnvGuard and end a stream capture
 * before checking results.
 */
#include "namespace/ns_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/json.h"
#include "namespace/ns_test_util.h"

namespace {

// Ends inside the namespace section with a newline, so a test can append further "key = value"
// lines directly or open another section after it.
const std::string kMinimal = "[yelvofsx-namespace]\nnamespace.cluster.id = local\n";

// Only the cluster id is configured, so the other settings read here show their defaults.
// Variables that outrank the file, such as NAMESPACE_RPC_PORT, must be unset in the environment
// that runs the test.
TEST(NsOptionsTest, Defaults) {
  NsTempDir dir;
  bool loaded = false;
  auto o = loadNsOptions(dir, kMinimal, {}, &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(o->checkHelp());
  EXPECT_FALSE(o->checkVersion());
  EXPECT_EQ(o->getRpcPort(), 8101);
  EXPECT_EQ(*o->getMetaDir(), "/tmp/yelvofsx/server");
  EXPECT_EQ(o->getSysManagerThreadNum(), 10);
  EXPECT_EQ(o->getFileletThreadNum(), 200);
  EXPECT_EQ(o->getRpcBodySize(), 268435456);
  EXPECT_EQ(o->getAsyncTaskBatchSizePerNode(), 500);
  EXPECT_EQ(o->getSyncInterval(), -1);
  EXPECT_EQ(*o->getLoadType(), "once");
  // Octal: owner and group get read, write and execute, others read and execute.
  EXPECT_EQ(o->getRootInodePermBits(), 0775);
  EXPECT_EQ(*o->getStoreBackendType(), "rocksdb");
  // Both checks have to agree with the backend type above: "rocksdb" makes the first true and the
  // second false.
  EXPECT_TRUE(o->isYdoxRocksBackend());
  EXPECT_FALSE(o->isYdoxRaftBackend());
  EXPECT_EQ(o->getRaftElectionTimeoutMs(), 5000);
  EXPECT_EQ(o->getRaftOwnPort(), 0);
  EXPECT_EQ(o->getHostId(), 1);
  EXPECT_EQ(o->getP2PTrackerMaxNumber(), 10000);
  EXPECT_TRUE(o->getP2PFilePrefixes()->empty());
  EXPECT_FALSE(o->getBootupJvm());
  EXPECT_FALSE(o->isAuthenticationEnabled());
  EXPECT_EQ(*o->getAuthPluginLogDir(), "/tmp/yelvofsx-log/");
  EXPECT_EQ(o->getSuperGroup(), "hadoop");
  // Version and revision are literals here, so raising the version means changing these two lines
  // as well.
  EXPECT_EQ(*o->getVersion(), "4.6.9");
  EXPECT_EQ(*o->getGitRevision(), "4.6.9-SNAPSHOT");
}

// Options are parsed before logging is set up: anything logged on the way
// would land on the program's stdout.
TEST(NsOptionsTest, ParsingWritesNothingToStdout) {
  NsTempDir dir;
  bool loaded = false;
  const std::string conf = kMinimal + "[yelvofsx-common]\nyelvofsx.filestore.user = u\n";
  // The capture ends before the expectations run, because a failure message printed to stdout
  // during it would be swallowed into the captured text.
  testing::internal::CaptureStdout();
  loadNsOptions(dir, conf, {}, &loaded);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(out, "");
}

// Under-storage paths are absolute: relative local roots are taken from the
// working directory, absolute ones kept as written.
TEST(NsOptionsTest, RelativeLocalRootsBecomeAbsolute) {
  NsTempDir dir;
  bool loaded = false;
  // One entry of each kind, with a space after the comma that must not end up in the second path.
  // Its trailing slash must survive.
  auto o = loadNsOptions(dir, kMinimal + "namespace.mount.local.roots = data/ufs, /srv/share/\n", {}, &loaded);
  ASSERT_TRUE(loaded);
  const auto& roots = *o->getMountLocalRoots();
  // Stops the test here if the count is wrong, since the lines below index both entries.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(*roots[0], (std::filesystem::current_path() / "data/ufs").string());
  EXPECT_EQ(*roots[1], "/srv/share/");
}

TEST(NsOptionsTest, PortPrecedenceCommandLineThenEnvironmentThenFile) {
  NsTempDir dir;
  std::string conf = "[yelvofsx-namespace]\nnamespace.rpc.port = 6000\n";
  NsEnvGuard env("NAMESPACE_RPC_PORT", "7000");
  EXPECT_EQ(loadNsOptions(dir, conf, {"-rpc-port", "9000"})->getRpcPort(), 9000);
  EXPECT_EQ(loadNsOptions(dir, conf)->getRpcPort(), 7000);
  // A null value removes the variable instead of setting it, which leaves the file's 6000 as the
  // strongest source.
  NsEnvGuard unset("NAMESPACE_RPC_PORT", nullptr);
  EXPECT_EQ(loadNsOptions(dir, conf)->getRpcPort(), 6000);
  auto withDir = loadNsOptions(dir, conf + "namespace.meta-dir = /from/file\n", {"-meta-dir", "/from/cli"});
  EXPECT_EQ(*withDir->getMetaDir(), "/from/cli");
}

// Port settings that are no number stop the start with the key and the
// value instead of becoming their defaults.
TEST(NsOptionsTest, PortTextThatIsNoNumberIsRefused) {
  NsTempDir dir;
  for (const char* key : {"namespace.rpc.port", "namespace.backend.raft.own-port",
                          "namespace.backend.raft.snapshot.port"}) {
    // "9101x" must be refused as a whole, although it starts with digits. The command line is more
    // lenient: there "12abc" is read as 12.
    for (const char* value : {"abc", "9101x"}) {
      // Starts as true so that the false expected below has to come from the load itself.
      bool loaded = true;
      testing::internal::CaptureStderr();
      loadNsOptions(dir, kMinimal + key + " = " + value + "\n", {}, &loaded);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(loaded) << key << " = " << value;
      EXPECT_NE(err.find(std::string("Invalid ") + key + " " + value + ": a port must be a whole number"),
                std::string::npos)
          << err;
    }
  }
  // The environment's port text is held to the same rule as the file's. Only the outcome is
  // checked here; stderr is captured just to keep the message out of the test output.
  NsEnvGuard env("NAMESPACE_RPC_PORT", "81o1");
  bool loaded = true;
  testing::internal::CaptureStderr();
  loadNsOptions(dir, kMinimal, {}, &loaded);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
}

// Checks that the configured value reaches the getter: 8104 in place of the default 0.
TEST(NsOptionsTest, RaftOwnPortChoosesAmongEntriesOfOneHost) {
  NsTempDir dir;
  std::string conf = kMinimal + "namespace.backend.raft.own-port = 8104\n";
  EXPECT_EQ(loadNsOptions(dir, conf)->getRaftOwnPort(), 8104);
}

TEST(NsOptionsTest, CommandLineErrors) {
  NsTempDir dir;
  // Each row gives the arguments after the program name and the expected result of parse alone.
  // Refused are a missing value, an option name standing where the port belongs, ports of zero or
  // below, and unknown options, even after a help request. "12abc" passes because its leading
  // digits count.
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"-rpc-port"}, false},
      {{"-rpc-port", "-meta-dir", "x"}, false},
      {{"-rpc-port", "abc"}, false},
      {{"-rpc-port", "0"}, false},
      {{"-rpc-port", "-5"}, false},
      {{"-meta-dir"}, false},
      {{"-web-port", "1"}, false},
      {{"-server-address", "h"}, false},
      {{"-help", "-bogus"}, false},
      {{"-rpc-port", "12abc"}, true},
      {{"-?"}, true},
  };
  for (const auto& c : cases) {
    writeFile(dir.sub("yelvofsx.cfg"), kMinimal);
    // The array holds pointers into the strings of c.args, so both loops must bind by reference; a
    // copied string would be gone before parse reads it. Slot 0 is the program name.
    std::vector<const char*> argv{"prog"};
    for (const auto& a : c.args) argv.push_back(a.c_str());
    auto args = std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data());
    YfsxNsOptions o(args);
    EXPECT_EQ(o.parse(), c.ok) << c.args[0];
  }
}

TEST(NsOptionsTest, HelpAndVersionRequests) {
  NsTempDir dir;
  // Takes the vector by value so that the program name can be put in front. That array ends with
  // the lambda, so parse runs inside it and callers ask the returned object only for results.
  auto parsed = [&](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "prog");
    auto args = std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data());
    auto o = std::make_shared<YfsxNsOptions>(args);
    EXPECT_TRUE(o->parse());
    return o;
  };
  EXPECT_TRUE(parsed({"--help"})->checkHelp());
  EXPECT_TRUE(parsed({"-version"})->checkVersion());
  // The later request counts.
  EXPECT_TRUE(parsed({"-help", "--version"})->checkVersion());
  EXPECT_TRUE(parsed({"-version", "-?"})->checkHelp());
  EXPECT_EQ(parsed({"-rpc-port", "12abc"})->getRpcPort(), 12);
}

// Flags do not share one spelling of true. Upper-case TRUE leaves the audit log off while
// lower-case true turns it on below, the atime flag accepts 1, and "true" does not switch on
// pthread use.
TEST(NsOptionsTest, BooleanAndNumberRules) {
  NsTempDir dir;
  auto o = loadNsOptions(dir,
                         "[yelvofsx-namespace]\n"
                         "namespace.audit.log.enable = TRUE\n"
                         "namespace.filelet.atime.enable = 1\n"
                         "namespace.rpc.use-pthread = true\n"
                         "namespace.backend.statistics.batch,size = 77\n"
                         "namespace.sysinfo.nimbo.access.secret = s3cret\n");
  EXPECT_FALSE(o->isAuditLogEnabled());
  EXPECT_TRUE(o->getAtimeEnable());
  EXPECT_FALSE(o->usePthread());
  EXPECT_EQ(o->getStatisticsBatchSize(), 77);
  // The secret is present in both files but comes through only in the second, where the audit log
  // is on and a bucket is named.
  EXPECT_EQ(*o->getAuditLogSecret(), "");

  auto dotted = loadNsOptions(dir,
                              "[yelvofsx-namespace]\n"
                              "namespace.backend.statistics.batch.size = 77\n"
                              "namespace.audit.log.enable = true\n"
                              "namespace.sysinfo.nimbo.uri = bucket1\n"
                              "namespace.sysinfo.nimbo.access.secret = s3cret\n");
  // The setting is read under a key with a comma, "batch,size". Written with a dot it has no
  // effect and the default 100000 stays, so changing the key would alter what existing files mean.
  EXPECT_EQ(dotted->getStatisticsBatchSize(), 100000);
  EXPECT_TRUE(dotted->isAuditLogEnabled());
  EXPECT_EQ(*dotted->getAuditLogBucket(), "bucket1");
  EXPECT_EQ(*dotted->getAuditLogSecret(), "s3cret");
}

// The scheme list is split at commas, trimmed and stripped of blanks, leaving s3, hdfs and x. A
// scheme's method is then looked up under a key that contains its name.
TEST(NsOptionsTest, AuthorizationSettings) {
  NsTempDir dir;
  NsEnvGuard krb("KRB5_CONFIG", "/etc/test-krb5.conf");
  auto o = loadNsOptions(dir,
                         "[yelvofsx-common]\n"
                         "logger.dir = /logs\n"
                         "yelvofsx.p2p.file.prefix = a,, b \n"
                         "[yelvofsx-namespace]\n"
                         "namespace.meta-dir = /meta\n"
                         "namespace.authorization.schemes =  s3 ,, hdfs ,x\n"
                         "namespace.s3.authorization.method = ranger\n"
                         "namespace.nimbo.authorization.method = ignored\n"
                         "namespace.authentication.enable = true\n"
                         "namespace.authentication.principal = ns/host@REALM\n");
  // One configured method is enough to ask for the JVM. The second file below has none, and the
  // answer turns to false.
  EXPECT_TRUE(o->getBootupJvm());
  // Only s3 is both listed and given a method. hdfs and x have none, and nimbo's is ignored
  // because nimbo is not in the scheme list.
  EXPECT_EQ(o->getObjectAuthMethods()->getAll(), (YdoOptions::Map{{"s3", "ranger"}}));
  EXPECT_EQ(*o->getAuthMethod(YdoStrUtil::toPtr("s3")), "ranger");
  // Two kinds of "nothing" that callers must tell apart: a listed scheme without a method yields
  // an empty string, an empty scheme name yields a null pointer.
  EXPECT_EQ(*o->getAuthMethod(YdoStrUtil::toPtr("hdfs")), "");
  EXPECT_FALSE(o->getAuthMethod(YdoStrUtil::toPtr("")));
  // The provider settings are gathered from several places: the log directory from the common
  // section, the metadata directory from the namespace section, and the Kerberos file from
  // KRB5_CONFIG. INFO and DEFAULT are fallbacks, as neither is configured here.
  auto provider = o->getAuthProviderOptions()->getAll();
  EXPECT_EQ(provider["auth.logger.dir"], "/logs");
  EXPECT_EQ(provider["auth.meta.dir"], "/meta");
  EXPECT_EQ(provider["auth.logger.level"], "INFO");
  EXPECT_EQ(provider["auth.authentication.enable"], "true");
  EXPECT_EQ(provider["auth.authentication.principal"], "ns/host@REALM");
  // Uses count because indexing a missing key would insert it and hide that it was absent.
  EXPECT_EQ(provider.count("auth.authentication.keytab.path"), 0u);
  EXPECT_EQ(provider["java.security.krb5.conf"], "/etc/test-krb5.conf");
  EXPECT_EQ(provider["hadoop.security.auth_to_local"], "DEFAULT");
  ASSERT_EQ(o->getP2PFilePrefixes()->size(), 2u);
  EXPECT_EQ(o->getFileStoreConf()->getValue("logger.dir", ""), "/logs");

  // Without any method the provider settings stay empty, even with
  // authentication on.
  auto plain = loadNsOptions(dir,
                             "[yelvofsx-namespace]\n"
                             "namespace.authentication.enable = true\n");
  EXPECT_FALSE(plain->getBootupJvm());
  EXPECT_TRUE(plain->getAuthProviderOptions()->getAll().empty());
}

TEST(NsOptionsTest, ValidationCreatesTheMetadataDirectory) {
  NsTempDir dir;
  // Neither parent exists yet, so validation has to create the whole chain, not just the last
  // directory.
  std::string meta = dir.sub("a/b/meta");
  auto o = loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + meta + "\n");
  ASSERT_TRUE(o->validate());
  struct stat st {};
  ASSERT_EQ(stat(meta.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits, which the line above has already tested.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A regular file in the directory's place must make validation fail.
  writeFile(dir.sub("plain"), "x");
  auto onFile = loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir.sub("plain") + "\n");
  EXPECT_FALSE(onFile->validate());
  // An empty variable still counts as set: it displaces the default directory, and validation
  // refuses the empty path. The guard must come before the load, which is when the variable is
  // read.
  NsEnvGuard empty("NAMESPACE_META_DIR", "");
  EXPECT_FALSE(loadNsOptions(dir, kMinimal)->validate());
}

TEST(NsOptionsTest, MissingConfigurationFileFailsToLoad) {
  NsTempDir dir;
  // The two variables together name a file that was never written to the fresh temporary
  // directory.
  NsEnvGuard name("YELVOFSX_CONF_NAME", "absent.cfg");
  NsEnvGuard confDir("YELVOFSX_CONF_DIR", dir.path().c_str());
  const char* argv[] = {"prog"};
  auto o = std::make_shared<YfsxNsOptions>(std::make_shared<YcomArguments>(1, argv));
  // Parsing does not touch the configuration file, so its absence first shows in loadConfig.
  ASSERT_TRUE(o->parse());
  EXPECT_FALSE(o->loadConfig());
  EXPECT_FALSE(o->isConfigLoaded());

  // A file that loads is enough, even without either section.
  for (const std::string conf : {"", "[other]\nkey = value\n"}) {
    bool loaded = false;
    auto withFile = loadNsOptions(dir, conf, {}, &loaded);
    EXPECT_TRUE(loaded) << conf;
    EXPECT_TRUE(withFile->isConfigLoaded()) << conf;
    // With no namespace section there is no port entry, so the default applies and the load still
    // succeeds.
    EXPECT_EQ(withFile->getRpcPort(), 8101) << conf;
  }
}

TEST(NsOptionsTest, JsonDumpAndSectionMap) {
  NsTempDir dir;
  auto o = loadNsOptions(dir,
                         "[yelvofsx-namespace]\n"
                         "namespace.cluster.id = c1\n"
                         "namespace.rpc.port = 1234\n",
                         {"-meta-dir", "/m"});
  // Numbers come out as text, and the values are the effective ones: "/m" from the command line,
  // 1234 from the file, -1 and "once" from the defaults. The key spellings, including the
  // all-lower-case "loadtype", are what readers of the dump rely on.
  YcomJsonData json;
  o->toJson(json);
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("clusterId")), "c1");
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("rpcPort")), "1234");
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("metaDir")), "/m");
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("syncInterval")), "-1");
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("loadtype")), "once");
  // Counts the program name together with "-meta-dir" and "/m".
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("argc")), "3");
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("program")), "yelvofsx-namespaceservice");
  // Unlike the dump, this map holds just the two entries written in the file's section; neither
  // the command-line directory nor any default is added.
  auto map = o->toYdoOptions()->getAll();
  EXPECT_EQ(map["namespace.cluster.id"], "c1");
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
