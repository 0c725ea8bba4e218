// scripts/run.sh over the programs of this build: what it prints, a failed
// start, and the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure_logs.h"
#include "common/scoped_temp_dir.h"
#include "common/service_process.h"
#include "common/test_files.h"
#include "common/test_wait.h"

namespace {

// The pids the script reports as "<program>: running, pid <n>".
std::vector<pid_t> reportedPids(const std::string& out) {
  static const std::string kRunning = ": running, pid ";
  std::vector<pid_t> pids;
  for (size_t at = out.find(kRunning); at != std::string::npos; at = out.find(kRunning, at + 1)) {
    pids.push_back(static_cast<pid_t>(std::atoi(out.c_str() + at + kRunning.size())));
  }
  return pids;
}

// One run of the script in its own process group, with its data, logs and
// ports under the test's control through the programs' environment
// overrides.
class RunScript {
 public:
  // `tag` names this run's standard output and error files.
  explicit RunScript(const ScopedTempDir& dir, std::string tag = "")
      : dir_(dir), out_(dir.sub("out" + tag)), err_(dir.sub("err" + tag)) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key.rfind("NAMESPACE_", 0) == 0 || key.rfind("STORAGE_", 0) == 0 ||
          key.rfind("LOGGER_", 0) == 0 || key.rfind("YELVOFSX_", 0) == 0) {
        continue;
      }
      env_[key] = kv.substr(kv.find('=') + 1);
    }
    env_["YELVO_RUN_BIN"] = std::string(YELVO_BINARY_DIR) + "/bin";
    env_["LOGGER_DIR"] = dir.sub("log");
    env_["LOGGER_SYNC"] = "true";
    env_["NAMESPACE_META_DIR"] = dir.sub("meta");
    env_["STORAGE_DATA_DIRS"] = dir.sub("cache");
    env_["NAMESPACE_MOUNT_LOCAL_ROOTS"] = dir.sub("ufs");
    env_["NAMESPACE_RPC_PORT"] = std::to_string(nsPort_);
    env_["STORAGE_RPC_PORT"] = std::to_string(stsPort_);
    env_["STORAGE_NAMESPACE_RPC_ADDRESS"] = "127.0.0.1:" + std::to_string(nsPort_);
  }
  ~RunScript() {
    if (pid_ > 0) killAll();
    failurelogs::printFile("run.sh stdout", out_);
    failurelogs::printFile("run.sh stderr", err_);
    failurelogs::printDir("program log", dir_.sub("log"));
  }

  int nsPort() const { return nsPort_; }
  int stsPort() const { return stsPort_; }
  void setEnv(const std::string& key, const std::string& value) { env_[key] = value; }

  void start() {
    std::string script = std::string(YELVO_SOURCE_DIR) + "/scripts/run.sh";
    std::vector<char*> argv{script.data(), nullptr};
    std::vector<std::string> envs;
    for (auto& [k, v] : env_) envs.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Its own process group, as a terminal's foreground job, with the
    // signal dispositions a shell gives such a job: this test binary may run
    // as a background job of a non-interactive shell, which ignores SIGINT
    // and SIGQUIT, and ignored signals would pass on to the script.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    ASSERT_EQ(posix_spawn(&pid_, script.c_str(), &actions, &attr, argv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  // Waits until standard output holds `text`; false when the script ended
  // first or after 120 s.
  bool waitOut(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Exit status of the script (waits at most 120 s).
  int wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!exited()) {
      if (std::chrono::steady_clock::now() > deadline) {
        killAll();
        return -1000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
  }

  // Ctrl-C on a terminal: SIGINT to the whole foreground group.
  void interrupt() { ::kill(-pid_, SIGINT); }
  // SIGINT to the script alone (kill -INT <pid>).
  void interruptScript() { ::kill(pid_, SIGINT); }

  std::string out() const { return testfiles::readFile(out_); }
  std::string err() const { return testfiles::readFile(err_); }

 private:
  // The script and its services (they run in sessions of their own), while
  // the script has not ended.
  void killAll() {
    ::kill(-pid_, SIGKILL);
    for (pid_t pid : reportedPids(out())) ::kill(pid, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  bool exited() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  const ScopedTempDir& dir_;
  std::string out_;
  std::string err_;
  std::map<std::string, std::string> env_;
  int nsPort_ = freeLoopbackPort();
  int stsPort_ = freeLoopbackPort();
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST(RunScriptProcessTest, PrintsWhereEachServiceIsAndStopsThemOnCtrlC) {
  ScopedTempDir dir;
  RunScript run(dir);
  run.start();
  ASSERT_TRUE(run.waitOut("Press Ctrl-C to stop.")) << run.out() << run.err();
  const std::string out = run.out();
  const std::string ns = std::to_string(run.nsPort());
  const std::string sts = std::to_string(run.stsPort());
  for (const std::string& line : std::vector<std::string>{
           "yelvofsx-namespaceservice: running, pid ",
           "  metrics: http://127.0.0.1:" + ns + "/yelvo_metrics/json\n",
           "           http://127.0.0.1:" + ns + "/yelvo_metrics/prometheus\n",
           "  metadata (RocksDB): " + dir.sub("meta") + "\n",
           "  log: " + dir.sub("log") + "/yelvofsx-namespaceservice-",
           "yelvofsx-storageservice: running, pid ",
           "  RPC (baidu_std and HTTP): port " + sts + " on all interfaces\n",
           "  metrics: http://127.0.0.1:" + sts + "/yelvo_metrics/json\n",
           "  cache directories: " + dir.sub("cache") + " (capacities: 4g)\n",
           "  namespace service: 127.0.0.1:" + ns + "\n",
           "  local under-storage roots: " + dir.sub("ufs") + " (files there read as local://<path>)\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  const std::vector<pid_t> pids = reportedPids(out);
  ASSERT_EQ(pids.size(), 2u) << out;
  EXPECT_TRUE(std::filesystem::is_directory(dir.sub("ufs")));

  // The storage service registered, its cache partition took an id from the
  // namespace, and heartbeats carry its metric reports.
  const std::string stsLog = dir.sub("log") + "/yelvofsx-storageservice.LOG";
  for (const char* line : {"Get storage ID from namespace: ", " initialized with partition id ",
                           "updataLastReportMetricsMapAfterSuccessHeartBeatToNsOperation successfully"}) {
    EXPECT_TRUE(waitFor([&] { return testfiles::readFile(stsLog).find(line) != std::string::npos; }, 60000, 50))
        << line << "\n" << testfiles::readFile(stsLog);
  }

  run.interrupt();
  EXPECT_EQ(run.wait(), 130);
  const std::string end = run.out();
  // Reported in reverse start order, each with the exit code of a signal stop.
  size_t sts_stopped = end.find("yelvofsx-storageservice: stopped (exit code 16)");
  size_t ns_stopped = end.find("yelvofsx-namespaceservice: stopped (exit code 16)");
  ASSERT_NE(sts_stopped, std::string::npos) << end;
  ASSERT_NE(ns_stopped, std::string::npos) << end << run.err();
  EXPECT_LT(sts_stopped, ns_stopped);
  for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
}

TEST(RunScriptProcessTest, FailedStartShowsWhyAndStopsTheOthers) {
  ScopedTempDir dir;
  RunScript run(dir);
  // The storage service's two data directories hold different storage ids,
  // which ends its start-up after logging has begun.
  const std::string a = dir.sub("cache/a");
  const std::string b = dir.sub("cache/b");
  for (const auto& [db, id] : {std::pair{a, "A"}, std::pair{b, "B"}}) {
    const std::string seed = "ldb --db=" + db + "/stsinfo --create_if_missing put storage_id " + id +
                             " >/dev/null 2>&1";
    ASSERT_EQ(std::system(("mkdir -p " + db + " && " + seed).c_str()), 0) << seed;
  }
  run.setEnv("STORAGE_DATA_DIRS", a + "," + b);
  run.setEnv("STORAGE_DATA_DIRS_CAPACITIES", "1g,1g");
  run.start();
  EXPECT_EQ(run.wait(), 1);
  const std::string err = run.err();
  EXPECT_NE(err.find("yelvofsx-storageservice: failed to start (exit code 13)"), std::string::npos) << err;
  EXPECT_NE(err.find("  | Start-up failed; warnings and errors logged"), std::string::npos) << err;
  EXPECT_NE(err.find("  full log: " + dir.sub("log") + "/yelvofsx-storageservice-"), std::string::npos)
      << err;
  const std::string out = run.out();
  EXPECT_NE(out.find("yelvofsx-namespaceservice: stopped (exit code 16)"), std::string::npos) << out;
  for (pid_t pid : reportedPids(out)) EXPECT_NE(::kill(pid, 0), 0) << pid;
}

// A second run over the same log folder ends before it writes anything
// there; SIGINT to the script alone stops the services.
TEST(RunScriptProcessTest, SecondRunInTheSameFoldersLeavesTheFirstAlone) {
  ScopedTempDir dir;
  RunScript first(dir);
  first.start();
  ASSERT_TRUE(first.waitOut("Press Ctrl-C to stop.")) << first.out() << first.err();
  const std::string logDir = dir.sub("log");
  std::map<std::string, std::string> before;
  for (const char* name : {"yelvofsx-namespaceservice.stdout", "yelvofsx-namespaceservice.stderr",
                           "yelvofsx-storageservice.stdout", "yelvofsx-storageservice.stderr"}) {
    before[name] = testfiles::readFile(logDir + "/" + name);
  }
  RunScript second(dir, "2");
  second.start();
  EXPECT_EQ(second.wait(), 1);
  const std::string err = second.err();
  EXPECT_NE(err.find("run.sh: another run.sh uses " + logDir + " (pid "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(second.out(), "");
  for (const auto& [name, text] : before) {
    EXPECT_EQ(testfiles::readFile(logDir + "/" + name), text) << name;
  }

  first.interruptScript();
  EXPECT_EQ(first.wait(), 130);
  const std::string end = first.out();
  EXPECT_NE(end.find("yelvofsx-storageservice: stopped (exit code 16)"), std::string::npos) << end;
  EXPECT_NE(end.find("yelvofsx-namespaceservice: stopped (exit code 16)"), std::string::npos) << end;
  for (pid_t pid : reportedPids(end)) EXPECT_NE(::kill(pid, 0), 0) << pid;

  // The folder is free again.
  RunScript third(dir, "3");
  third.start();
  ASSERT_TRUE(third.waitOut("Press Ctrl-C to stop.")) << third.out() << third.err();
  third.interrupt();
  EXPECT_EQ(third.wait(), 130);
}

TEST(RunScriptProcessTest, MissingConfigurationFileIsOneLine) {
  ScopedTempDir dir;
  RunScript run(dir);
  run.setEnv("YELVOFSX_CONF_DIR", dir.sub("noconf"));
  run.start();
  EXPECT_EQ(run.wait(), 1);
  const std::string err = run.err();
  EXPECT_EQ(err, "run.sh: no configuration file " + dir.sub("noconf") +
                     "/yelvofsx.cfg (set YELVOFSX_CONF_DIR and YELVOFSX_CONF_NAME)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.sub("log")));
}

}  // namespace
