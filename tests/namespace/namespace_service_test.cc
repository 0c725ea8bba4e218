// Starts the real yelvofsx-namespaceservice program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "namespace/ns_process.h"

namespace {

// Runs the namespace service as a child process and judges it from outside, by exit code, terminal
// output, log files and what it leaves on disk. NsProcess holds the settings: run() starts the
// program and gives its exit code, while start(), waitRunning(), signal() and wait() take a
// lasting instance through its life. Processes built on one NsTempDir share its metadata and log
// folders, which several tests rely on. The metadata store admits one process at a time, so a test
// that opens it directly must first wait for the service to end.
TEST(NamespaceServiceProcessTest, HelpAndVersion) {
  NsTempDir dir;
  NsProcess p(dir);
  EXPECT_EQ(p.run({"-help"}), 6);
  std::string err = p.err();
  EXPECT_TRUE(contains(err, "Usage: yelvofsx-namespaceservice [-_options]")) << err;
  EXPECT_TRUE(contains(err, "    -server-address <server address>"));
  EXPECT_TRUE(contains(err, "    -web-port <port>"));
  EXPECT_TRUE(err.ends_with("YfsxMainBase exit with 6")) << err;
  // What was asked for, not a failure.
  EXPECT_FALSE(contains(p.out() + err, "initOptions failed")) << err;
  EXPECT_TRUE(contains(p.out(), "Starting YelvoFSx namespace service at "));
  EXPECT_TRUE(contains(p.out(), "YelvoFSx version: 4.6.9\n"));
  EXPECT_TRUE(contains(p.out(), "Git revision: 4.6.9-SNAPSHOT\n"));

  EXPECT_EQ(p.run({"-version"}), 7);
  EXPECT_TRUE(contains(p.out(), "Version: 4.6.9\nGit Revision: 4.6.9-SNAPSHOT\n")) << p.out();
  EXPECT_FALSE(contains(p.out() + p.err(), "initOptions failed")) << p.err();
  // Both runs above used the same folders, so this one check shows that neither -help nor -version
  // got as far as creating the log directory.
  EXPECT_FALSE(std::filesystem::exists(p.logDir()));
}

// Exit codes tell the stages apart: 5 for a bad command line, 8 when no configuration file is
// found, 9 when a configured value cannot be used.
TEST(NamespaceServiceProcessTest, CommandLineAndConfigurationErrors) {
  NsTempDir dir;
  NsProcess p(dir);
  EXPECT_EQ(p.run({"-web-port", "1"}), 5);
  EXPECT_TRUE(contains(p.err(), "Unknown option:-web-port"));
  // A word that is no number, a missing value and another option standing where the value belongs
  // must all end with the same message, so that "-meta-dir" is not silently taken for a port.
  for (auto args : std::vector<std::vector<std::string>>{
           {"-rpc-port", "abc"}, {"-rpc-port"}, {"-rpc-port", "-meta-dir", "x"}}) {
    EXPECT_EQ(p.run(args), 5);
    EXPECT_TRUE(contains(p.err(), "Invalid server port specified")) << p.err();
  }
  EXPECT_EQ(p.run({"-meta-dir"}), 5);
  EXPECT_TRUE(contains(p.err(), "Invalid metadata directory specified"));

  // No configuration file anywhere.
  p.setEnv("YELVOFSX_CONF_NAME", "absent.cfg");
  EXPECT_EQ(p.run(), 8);
  EXPECT_TRUE(contains(p.err(), "YfsxMainBase exit with 8"));
  // Without this the runs below could end with 8 for the missing file and not reach the directory
  // check, which ends with 9.
  p.unsetEnv("YELVOFSX_CONF_NAME");

  // A metadata directory that is a regular file, or cannot be created
  // because a file is in its way: the terminal says which setting, which
  // path and the system's reason.
  writeFile(dir.sub("plain"), "x");
  // The first path is itself a file, the second has that file as its parent. Both must give the
  // same reason, and the message quotes the path exactly as it was passed.
  for (const std::string& meta : {dir.sub("plain"), dir.sub("plain") + "/meta"}) {
    EXPECT_EQ(p.run({"-meta-dir", meta}), 9);
    const std::string err = p.err();
    EXPECT_TRUE(contains(err, "Metadata directory '" + meta +
                                  "' is not a directory and failed to create (namespace.meta-dir): "
                                  "Not a directory"))
        << err;
    EXPECT_TRUE(err.ends_with("YfsxMainBase exit with 9")) << err;
  }
}

// The same limit is checked on three ways in: the command line ends with 5, while the
// configuration file and the environment end with 9. The raft ports are checked even though no
// case selects the raft backend.
TEST(NamespaceServiceProcessTest, PortsOutsideTheirRangeAreRefused) {
  NsTempDir dir;
  // One refused port: either args carry it and key is null, or key and value set it, through the
  // environment when viaEnv is true and otherwise through the configuration. The message must
  // quote the number as given, not a narrowed one.
  struct Case {
    std::vector<std::string> args;
    const char* key;    // configuration key set to value (none: command line)
    const char* value;
    bool viaEnv;
    int code;
    std::string message;
  } cases[] = {
      {{"-rpc-port", "65536"}, nullptr, "", false, 5, "-rpc-port 65536 is above 65535"},
      // Would wrap to port 1 when narrowed to 32 bits.
      {{"-rpc-port", "4294967297"}, nullptr, "", false, 5, "-rpc-port 4294967297 is above 65535"},
      {{}, "namespace.rpc.port", "65536", false, 9, "Invalid namespace.rpc.port 65536"},
      {{}, "namespace.rpc.port", "4294967297", false, 9, "Invalid namespace.rpc.port 4294967297"},
      {{}, "namespace.rpc.port", "70000", true, 9, "Invalid namespace.rpc.port 70000"},
      {{}, "namespace.backend.raft.own-port", "70000", false, 9,
       "Invalid namespace.backend.raft.own-port 70000"},
      {{}, "namespace.backend.raft.own-port", "-1", false, 9, "Invalid namespace.backend.raft.own-port -1"},
      {{}, "namespace.backend.raft.snapshot.port", "65536", false, 9,
       "Invalid namespace.backend.raft.snapshot.port 65536"},
  };
  for (const auto& c : cases) {
    NsProcess p(dir);
    if (c.key != nullptr && c.viaEnv) {
      std::string env = c.key;
      // Derives the variable name from the key by turning dots and dashes into underscores and the
      // rest into upper case, so namespace.rpc.port becomes NAMESPACE_RPC_PORT. The cast brings
      // the int that toupper returns back to char.
      for (char& ch : env) ch = ch == '.' || ch == '-' ? '_' : static_cast<char>(std::toupper(ch));
      p.setEnv(env, c.value);
    } else if (c.key != nullptr) {
      p.setKey(c.key, c.value);
    }
    EXPECT_EQ(p.run(c.args), c.code) << c.message;
    std::string output = p.out() + p.err();
    EXPECT_TRUE(contains(output, c.message)) << output;
    // Output that mentions the metrics server would mean start-up had already gone past the port
    // check.
    EXPECT_FALSE(contains(output, "metrics server")) << output;
    // Refused before anything is created.
    EXPECT_FALSE(std::filesystem::exists(p.metaDir())) << c.message;
  }
}

// The log link must keep naming the log of the instance that is really running. The first process
// therefore stays up throughout, holding the store lock, while a second one fails and a third one
// succeeds beside it.
TEST(NamespaceServiceProcessTest, FailedSecondInstanceShowsWhyAndLeavesTheLogLink) {
  NsTempDir dir;
  NsProcess first(dir);
  first.start();
  ASSERT_TRUE(first.waitRunning()) << first.err();
  const std::string firstLog = first.logLinkTarget();
  // Log file names end in the process id, which is how the test tells whose log the link points
  // at.
  EXPECT_TRUE(firstLog.ends_with("-" + std::to_string(first.pid()) + ".LOG")) << firstLog;

  // Same metadata and log folders, another port: the store is locked.
  NsProcess second(dir);
  EXPECT_EQ(second.run(), 13);
  std::string err = second.err();
  EXPECT_TRUE(contains(err, "Start-up failed; warnings and errors logged (full log: " + second.logDir()))
      << err;
  // The lock file named in the error shows that the store was the obstacle, and not a port clash,
  // which would also be a start-up failure.
  EXPECT_TRUE(contains(err, "local_db/LOCK")) << err;
  EXPECT_TRUE(err.ends_with("YfsxMainBase exit with 13")) << err;
  // The failed instance wrote a log of its own in the same folder but must not have moved the link
  // to it.
  EXPECT_EQ(first.logLinkTarget(), firstLog);

  // An instance that starts takes the link.
  NsProcess third(dir);
  // The first instance still holds the lock on the shared metadata directory, so this one needs a
  // directory of its own to start. The log folder stays shared, otherwise there would be no common
  // link to take over.
  third.setKey("namespace.meta-dir", dir.sub("meta3"));
  third.start();
  ASSERT_TRUE(third.waitRunning()) << third.err();
  EXPECT_TRUE(third.logLinkTarget().ends_with("-" + std::to_string(third.pid()) + ".LOG"))
      << third.logLinkTarget();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait(), 16);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 16);
}

// Each block brings start-up down at a different point. Code 13 stands for a service that failed
// to start and 12 for incomplete authentication settings.
TEST(NamespaceServiceProcessTest, StartUpFailures) {
  NsTempDir dir;
  {
    NsProcess p(dir);
    // Port 0 is inside the accepted range, so it passes the configuration check that ends with 9
    // and is refused later, when the RPC server is set up. The missing local_db shows that this
    // happens before the store is opened.
    p.setKey("namespace.rpc.port", "0");
    EXPECT_EQ(p.run(), 13);
    EXPECT_TRUE(contains(p.log(), "Invalid RPC Server port0")) << p.log();
    EXPECT_FALSE(std::filesystem::exists(p.metaDir() + "/local_db"));
  }
  {
    // A metadata database that cannot be opened ends start-up; it is never
    // replaced by a new one.
    NsTempDir broken;
    NsProcess p(broken);
    std::filesystem::create_directories(p.metaDir() + "/local_db");
    // RocksDB reads CURRENT to find its manifest. This one names a manifest that does not exist,
    // so the open has to fail, and the unchanged content afterwards shows that no new database was
    // written over it.
    writeFile(p.metaDir() + "/local_db/CURRENT", "MANIFEST-000099\n");
    EXPECT_EQ(p.run(), 13);
    EXPECT_TRUE(contains(p.log(), "Fail to open db ")) << p.log();
    EXPECT_TRUE(contains(p.err(), "YfsxMainBase exit with 13"));
    EXPECT_EQ(readFile(p.metaDir() + "/local_db/CURRENT"), "MANIFEST-000099\n");
  }
  {
    NsProcess p(dir);
    p.setKey("namespace.backend.type", "raft");
    EXPECT_EQ(p.run(), 13);
    EXPECT_TRUE(contains(p.log(), "raft")) << p.log();
  }
  {
    NsProcess p(dir);
    // The same process object is kept through this block and gains one setting at a time. Each run
    // thus gets past the previous complaint to the next one: principal, keytab setting, keytab
    // file, plug-in setting, plug-in library.
    p.setKey("namespace.authentication.enable", "true");
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.log(), "authentication is enabled, failed to get the principal."));
    p.setKey("namespace.authentication.principal", "ns/h@R");
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.log(), "authentication is enabled, failed to get the keytab.."));
    // The path is configured before the file exists, which separates a keytab that is not set from
    // one that is set but absent.
    p.setKey("namespace.authentication.keytab", dir.sub("no.keytab"));
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.log(), "authentication is enabled, the keytab file " + dir.sub("no.keytab") +
                                      " does not exist."));
    // With the keytab in place the plug-in is still needed: without it
    // every call would be refused.
    writeFile(dir.sub("no.keytab"), "k");
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.err(), "authentication is enabled, namespace.plugin.dir is not set."))
        << p.err();
    // The directory is created empty, so the check gets as far as the library file inside it and
    // the message names that full path.
    std::filesystem::create_directories(dir.sub("plugins"));
    p.setKey("namespace.plugin.dir", dir.sub("plugins"));
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(
        p.err(),
        dir.sub("plugins") + "/libyelvo-auth-plugin.so (namespace.plugin.dir) does not exist."))
        << p.err();
  }
}

// Covers two full runs on one metadata directory, with a record written directly to the store
// between them. The first run ends by SIGTERM and the second by SIGINT, and both must give 16.
TEST(NamespaceServiceProcessTest, RunsUntilSigtermAndKeepsItsMetadata) {
  NsTempDir dir;
  NsProcess p(dir);
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  EXPECT_TRUE(std::filesystem::is_directory(p.metaDir() + "/local_db"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  // The log is read after wait(), so it holds the shutdown lines as well as those from start-up.
  std::string log = p.log();
  EXPECT_TRUE(contains(log, "Version 4.6.9")) << log;
  EXPECT_TRUE(contains(log, "Git Revision 4.6.9-SNAPSHOT"));
  EXPECT_TRUE(contains(log, "Start as YelvoFSx Namespace with host id 1"));
  EXPECT_TRUE(contains(log, "haService init"));
  EXPECT_TRUE(contains(log, "systemManager start finish"));
  EXPECT_TRUE(contains(log, "Got signal 15"));
  EXPECT_TRUE(contains(log, "Got exit code:16"));
  EXPECT_TRUE(contains(log, "YfsxNsOfferService doStopImpl stop"));
  EXPECT_TRUE(contains(log, "storeBackend stop"));
  // Nothing else of a normal stop is an error.
  EXPECT_EQ(errorLinesBesides(log, kSignalStopErrors), std::vector<std::string>{}) << log;
  EXPECT_TRUE(contains(p.err(), "YfsxMainBase exit with 16"));
  // The link names the log file of this run.
  auto target = std::filesystem::read_symlink(p.logDir() + "/yelvofsx-namespaceservice.LOG").string();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It also requires the link to hold a bare file name and not an absolute path.
  EXPECT_EQ(target.rfind("yelvofsx-namespaceservice-", 0), 0u) << target;

  // Records written meanwhile survive a restart of the service.
  {
    // Opening the store here works because wait() has returned and the service has released its
    // lock. The stop() at the end of the block matters just as much, since the next start needs
    // the lock again.
    auto backend = openRocksBackend(p.metaDir());
    ASSERT_TRUE(backend);
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    backend->put(ctx, YdoStrUtil::toPtr("yfsx_system"), YdoStrUtil::toPtr("current_id"), YdoStrUtil::toPtr("15"));
    ASSERT_TRUE(ctx->isOk());
    backend->stop(ctx);
  }
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 16);
  {
    auto backend = openRocksBackend(p.metaDir());
    ASSERT_TRUE(backend);
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    YdoStringPtr value;
    backend->get(ctx, YdoStrUtil::toPtr("yfsx_system"), YdoStrUtil::toPtr("current_id"), value);
    ASSERT_TRUE(value);
    // The value has been through a complete start and stop of the service, so finding 15 shows
    // that start-up neither resets this record nor recreates the store.
    EXPECT_EQ(*value, "15");
    backend->stop(ctx);
  }
}

// Precedence is proved by conflict: port 0 in the environment spoils a usable port from the file,
// and then a free port on the command line overrides that 0, which is still set in the second run.
TEST(NamespaceServiceProcessTest, EnvironmentOverridesTheFileAndTheCommandLineWins) {
  NsTempDir dir;
  NsProcess p(dir);
  p.setEnv("NAMESPACE_RPC_PORT", "0");
  EXPECT_EQ(p.run(), 13);
  EXPECT_TRUE(contains(p.log(), "Invalid RPC Server port0"));

  std::string envMeta = dir.sub("env-meta");
  p.setEnv("NAMESPACE_META_DIR", envMeta);
  p.start({"-rpc-port", std::to_string(testports::freeLoopbackPort())});
  ASSERT_TRUE(p.waitRunning()) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_TRUE(std::filesystem::is_directory(envMeta + "/local_db"));
  // Neither run may have touched the directory from the file: the first ended before opening a
  // store, and the second took its directory from the environment.
  EXPECT_FALSE(std::filesystem::exists(p.metaDir() + "/local_db"));
}

TEST(NamespaceServiceProcessTest, ConfigurationUnderTheInstallationBase) {
  // <base>/bin/yelvofsx-namespaceservice reads <base>/conf/yelvofsx.cfg.
  NsTempDir dir;
  std::filesystem::create_directories(dir.sub("app/bin"));
  std::filesystem::create_symlink(kProgram, dir.sub("app/bin/yelvofsx-namespaceservice"));
  NsProcess p(dir);
  // With this variable set the program would be told where its configuration is. Removing it makes
  // the program work out the place from its own location.
  p.unsetEnv("YELVOFSX_CONF_DIR");
  p.runAs("bin/yelvofsx-namespaceservice", dir.sub("app"), dir.sub("app/conf"));
  p.setKey("namespace.rpc.port", "0");  // ends right after the configuration is read
  EXPECT_EQ(p.run(), 13);
  // The port 0 setting reaches the program only through the configuration file, so this message is
  // the proof that the file was found and read.
  EXPECT_TRUE(contains(p.log(), "Invalid RPC Server port0")) << p.err();
}

// An unknown type is logged but does not stop the service, unlike the raft type, which ends
// start-up with 13. A local store is still created, and only the haService step is missing from
// the log.
TEST(NamespaceServiceProcessTest, UnknownBackendTypeRunsWithoutHaService) {
  NsTempDir dir;
  NsProcess p(dir);
  p.setKey("namespace.backend.type", "xyz");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_TRUE(contains(p.log(), "Invalid store backend type xyz"));
  EXPECT_FALSE(contains(p.log(), "haService init"));
  EXPECT_TRUE(std::filesystem::is_directory(p.metaDir() + "/local_db"));
}

}  // namespace
