// Starts the real yelvofsx-namespaceservice program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "namespace/ns_test_util.h"

extern char** environ;

namespace {

const std::string kProgram = std::string(YELVO_BINARY_DIR) + "/bin/yelvofsx-namespaceservice";

// One run of the program with its own configuration, log and metadata
// directories; standard output and error go to files.
class NsProcess {
 public:
  explicit NsProcess(const NsTempDir& dir) : dir_(dir) {
    conf_ = dir.sub("conf");
    std::filesystem::create_directories(conf_);
    metaDir_ = dir.sub("meta");
    logDir_ = dir.sub("log");
    common_["logger.dir"] = logDir_;
    common_["logger.level"] = "2";
    // Lines reach the file at once: the test waits for them.
    common_["logger.sync"] = "true";
    ns_["namespace.rpc.port"] = "18101";
    ns_["namespace.meta-dir"] = metaDir_;
    ns_["namespace.sysmanager.threads"] = "2";
    // Start from the test's environment without the variables that would
    // override the configuration.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      std::string key = kv.substr(0, eq);
      if (key.rfind("NAMESPACE_", 0) == 0 || key.rfind("LOGGER_", 0) == 0 || key.rfind("YELVOFSX_", 0) == 0) {
        continue;
      }
      env_[key] = kv.substr(eq + 1);
    }
    env_["YELVOFSX_CONF_DIR"] = conf_;
  }
  ~NsProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sets a key of the section "yelvofsx-namespace".
  void setKey(const std::string& key, const std::string& value) { ns_[key] = value; }
  void setEnv(const std::string& key, const std::string& value) { env_[key] = value; }
  void unsetEnv(const std::string& key) { env_.erase(key); }
  const std::string& metaDir() const { return metaDir_; }
  const std::string& logDir() const { return logDir_; }

  // Runs the program through `path` (relative to `cwd` when not absolute)
  // and writes the configuration into `confDir`.
  void runAs(const std::string& path, const std::string& cwd, const std::string& confDir) {
    programPath_ = path;
    cwd_ = cwd;
    conf_ = confDir;
    std::filesystem::create_directories(conf_);
  }

  void start(const std::vector<std::string>& args = {}, bool writeConfig = true) {
    if (writeConfig) {
      std::string text = "[yelvofsx-common]\n";
      for (auto& [k, v] : common_) text += k + " = " + v + "\n";
      text += "[yelvofsx-namespace]\n";
      for (auto& [k, v] : ns_) text += k + " = " + v + "\n";
      writeFile(conf_ + "/yelvofsx.cfg", text);
    }
    std::vector<std::string> argv{programPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envs;
    for (auto& [k, v] : env_) envs.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = dir_.sub("stdout" + std::to_string(runs_));
    std::string err = dir_.sub("stderr" + std::to_string(runs_));
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd_.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd_.c_str());
    ASSERT_EQ(posix_spawn(&pid_, programPath_.c_str(), &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    stdout_ = out;
    stderr_ = err;
    ++runs_;
  }

  // Exit status of the process (waits at most 60 s).
  int wait() {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  int run(const std::vector<std::string>& args = {}) {
    start(args);
    return wait();
  }

  std::string log() const { return readFile(logDir_ + "/yelvofsx-namespaceservice.LOG"); }
  // The log file of the running process (named after its pid).
  std::string ownLog() const {
    std::error_code ec;
    std::string suffix = "-" + std::to_string(pid_) + ".LOG";
    for (const auto& entry : std::filesystem::directory_iterator(logDir_, ec)) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(suffix)) return readFile(entry.path().string());
    }
    return "";
  }
  std::string out() const { return readFile(stdout_); }
  std::string err() const { return readFile(stderr_); }

  // Waits until the service runs its event loop.
  bool waitRunning() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ownLog().find("ioService is being to run") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void signal(int sig) { kill(pid_, sig); }

 private:
  const NsTempDir& dir_;
  std::string programPath_ = kProgram;
  std::string cwd_;
  std::string conf_;
  std::string metaDir_;
  std::string logDir_;
  std::map<std::string, std::string> common_;
  std::map<std::string, std::string> ns_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int runs_ = 0;
  std::string stdout_;
  std::string stderr_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(NamespaceServiceTest, HelpAndVersion) {
  NsTempDir dir;
  NsProcess p(dir);
  EXPECT_EQ(p.run({"-help"}), 6);
  std::string err = p.err();
  EXPECT_TRUE(contains(err, "Usage: yelvofsx-namespaceservice [-_options]")) << err;
  EXPECT_TRUE(contains(err, "    -server-address <server address>"));
  EXPECT_TRUE(contains(err, "    -web-port <port>"));
  EXPECT_TRUE(err.ends_with("YfsxMainBase exit with 6")) << err;
  EXPECT_TRUE(contains(p.out(), "Starting YelvoFSx namespace service at "));
  EXPECT_TRUE(contains(p.out(), "YelvoFSx version: 4.6.9\n"));
  EXPECT_TRUE(contains(p.out(), "Git revision: 4.6.9-SNAPSHOT\n"));

  EXPECT_EQ(p.run({"-version"}), 7);
  EXPECT_TRUE(contains(p.out(), "Version: 4.6.9\nGit Revision: 4.6.9-SNAPSHOT\n")) << p.out();
  EXPECT_FALSE(std::filesystem::exists(p.logDir()));
}

TEST(NamespaceServiceTest, CommandLineAndConfigurationErrors) {
  NsTempDir dir;
  NsProcess p(dir);
  EXPECT_EQ(p.run({"-web-port", "1"}), 5);
  EXPECT_TRUE(contains(p.err(), "Unknown option:-web-port"));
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
  p.unsetEnv("YELVOFSX_CONF_NAME");

  // The metadata directory names a regular file.
  writeFile(dir.sub("plain"), "x");
  EXPECT_EQ(p.run({"-meta-dir", dir.sub("plain")}), 9);
  EXPECT_TRUE(contains(p.err(), "YfsxMainBase exit with 9"));
  EXPECT_TRUE(contains(p.out() + p.err(), "Metadata directory '" + dir.sub("plain") +
                                              "' is not a directory and failed to create"))
      << p.out() << p.err();
}

TEST(NamespaceServiceTest, StartUpFailures) {
  NsTempDir dir;
  {
    NsProcess p(dir);
    p.setKey("namespace.rpc.port", "0");
    EXPECT_EQ(p.run(), 13);
    EXPECT_TRUE(contains(p.log(), "Invalid RPC Server port0")) << p.log();
    EXPECT_FALSE(std::filesystem::exists(p.metaDir() + "/local_db"));
  }
  {
    NsProcess p(dir);
    p.setKey("namespace.backend.type", "raft");
    EXPECT_EQ(p.run(), 13);
    EXPECT_TRUE(contains(p.log(), "raft")) << p.log();
  }
  {
    NsProcess p(dir);
    p.setKey("namespace.authentication.enable", "true");
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.log(), "authentication is enabled, failed to get the principal."));
    p.setKey("namespace.authentication.principal", "ns/h@R");
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.log(), "authentication is enabled, failed to get the keytab.."));
    p.setKey("namespace.authentication.keytab", dir.sub("no.keytab"));
    EXPECT_EQ(p.run(), 12);
    EXPECT_TRUE(contains(p.log(), "authentication is enabled, the keytab file " + dir.sub("no.keytab") +
                                      " does not exist."));
    // With the keytab in place the check passes.
    writeFile(dir.sub("no.keytab"), "k");
    p.start();
    ASSERT_TRUE(p.waitRunning()) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 16);
  }
}

TEST(NamespaceServiceTest, RunsUntilSigtermAndKeepsItsMetadata) {
  NsTempDir dir;
  NsProcess p(dir);
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  EXPECT_TRUE(std::filesystem::is_directory(p.metaDir() + "/local_db"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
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
  EXPECT_TRUE(contains(p.err(), "YfsxMainBase exit with 16"));
  // The link names the log file of this run.
  auto target = std::filesystem::read_symlink(p.logDir() + "/yelvofsx-namespaceservice.LOG").string();
  EXPECT_EQ(target.rfind("yelvofsx-namespaceservice-", 0), 0u) << target;

  // Records written meanwhile survive a restart of the service.
  {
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
    EXPECT_EQ(*value, "15");
    backend->stop(ctx);
  }
}

TEST(NamespaceServiceTest, EnvironmentOverridesTheFileAndTheCommandLineWins) {
  NsTempDir dir;
  NsProcess p(dir);
  p.setEnv("NAMESPACE_RPC_PORT", "0");
  EXPECT_EQ(p.run(), 13);
  EXPECT_TRUE(contains(p.log(), "Invalid RPC Server port0"));

  std::string envMeta = dir.sub("env-meta");
  p.setEnv("NAMESPACE_META_DIR", envMeta);
  p.start({"-rpc-port", "18124"});
  ASSERT_TRUE(p.waitRunning()) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_TRUE(std::filesystem::is_directory(envMeta + "/local_db"));
  EXPECT_FALSE(std::filesystem::exists(p.metaDir() + "/local_db"));
}

TEST(NamespaceServiceTest, ConfigurationUnderTheInstallationBase) {
  // <base>/bin/yelvofsx-namespaceservice reads <base>/conf/yelvofsx.cfg.
  NsTempDir dir;
  std::filesystem::create_directories(dir.sub("app/bin"));
  std::filesystem::create_symlink(kProgram, dir.sub("app/bin/yelvofsx-namespaceservice"));
  NsProcess p(dir);
  p.unsetEnv("YELVOFSX_CONF_DIR");
  p.runAs("bin/yelvofsx-namespaceservice", dir.sub("app"), dir.sub("app/conf"));
  p.setKey("namespace.rpc.port", "0");  // ends right after the configuration is read
  EXPECT_EQ(p.run(), 13);
  EXPECT_TRUE(contains(p.log(), "Invalid RPC Server port0")) << p.err();
}

TEST(NamespaceServiceTest, UnknownBackendTypeRunsWithoutHaService) {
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
