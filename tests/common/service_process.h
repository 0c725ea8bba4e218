// Runs a real server program (either service) for tests: its own
// configuration, log and data directories, loopback ports, exit status.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/failure_logs.h"
#include "common/kill_guards.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_ports.h"

extern char** environ;

using testports::freeLoopbackPort;

// The ERROR and FATAL lines of a log ("E1219 ..." or "E12/19 ...") that
// hold none of `allowed`.
inline std::vector<std::string> errorLinesBesides(const std::string& log,
                                                  const std::vector<std::string>& allowed) {
  std::vector<std::string> lines;
  for (const std::string& line : testfiles::lines(log)) {
    if (line.size() < 2 || (line[0] != 'E' && line[0] != 'F') || line[1] < '0' || line[1] > '9') continue;
    bool known = false;
    for (const auto& text : allowed) known = known || line.find(text) != std::string::npos;
    if (!known) lines.push_back(line);
  }
  return lines;
}

// Starts a group of programs with `start` (which picks its ports free and
// gives the first failed member's standard error); a port found free may
// be taken by another process before a member binds it, and the group then
// starts again on other ports, up to three times. Fails on any other
// start failure.
inline ::testing::AssertionResult startRetryingTakenPorts(const std::function<bool(std::string&)>& start) {
  std::string failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(failure)) return ::testing::AssertionSuccess();
    const bool taken = failure.find("cannot be bound") != std::string::npos ||
                       failure.find("cannot be listened on") != std::string::npos ||
                       failure.find("Fail to listen on") != std::string::npos;
    if (!taken) break;
  }
  return ::testing::AssertionFailure() << failure;
}

// What a stop by SIGTERM or SIGINT logs at ERROR: the two lines the
// process skeleton gives that level.
inline const std::vector<std::string> kSignalStopErrors{"Got signal ", "Got exit code:16"};

// One run of a program with its own configuration and log directories;
// standard output and error go to files. `section` is the program's own
// configuration section, `name` its program name (the log file's name).
class ServiceProcess {
 public:
  ServiceProcess(const ScopedTempDir& dir, std::string program, std::string section,
                 std::string name)
      : dir_(dir), programPath_(std::move(program)), section_(std::move(section)),
        name_(std::move(name)) {
    conf_ = dir.sub("conf");
    std::filesystem::create_directories(conf_);
    logDir_ = dir.sub("log");
    common_["logger.dir"] = logDir_;
    common_["logger.level"] = "2";
    // Lines reach the file at once: the test waits for them.
    common_["logger.sync"] = "true";
    // Start from the test's environment without the variables that would
    // override the configuration.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      std::string key = kv.substr(0, eq);
      if (key.rfind("NAMESPACE_", 0) == 0 || key.rfind("STORAGE_", 0) == 0 ||
          key.rfind("LOGGER_", 0) == 0 || key.rfind("YELVOFSX_", 0) == 0) {
        continue;
      }
      env_[key] = kv.substr(eq + 1);
    }
    env_["YELVOFSX_CONF_DIR"] = conf_;
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      killguards::runAll();
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    printLogsIfFailed();
  }

  // When the running test failed: the tail of every log file, standard
  // output and standard error of each run of the program.
  void printLogsIfFailed() const {
    if (!failurelogs::failing()) return;
    failurelogs::printDir(name_ + " log", logDir_);
    for (int r = 0; r < runs_; ++r) {
      failurelogs::printFile(name_ + " stdout", dir_.sub("stdout" + std::to_string(r)));
      failurelogs::printFile(name_ + " stderr", dir_.sub("stderr" + std::to_string(r)));
    }
  }

  // Sets a key of the section "yelvofsx-common".
  void setCommonKey(const std::string& key, const std::string& value) { common_[key] = value; }
  // Sets (or with removeKey drops) a key of the program's own section.
  void setKey(const std::string& key, const std::string& value) { own_[key] = value; }
  void removeKey(const std::string& key) { own_.erase(key); }
  void setEnv(const std::string& key, const std::string& value) { env_[key] = value; }
  void unsetEnv(const std::string& key) { env_.erase(key); }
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
      text += "[" + section_ + "]\n";
      for (auto& [k, v] : own_) text += k + " = " + v + "\n";
      testfiles::writeFile(conf_ + "/yelvofsx.cfg", text);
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

  // Exit status of the process; -1000 (the process killed) when it takes
  // longer than `limit`.
  int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        killguards::runAll();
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

  std::string log() const { return testfiles::readFile(logDir_ + "/" + name_ + ".LOG"); }
  // The log file of the running process (named after its pid).
  std::string ownLog() const {
    std::error_code ec;
    std::string suffix = "-" + std::to_string(pid_) + ".LOG";
    for (const auto& entry : std::filesystem::directory_iterator(logDir_, ec)) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(suffix)) return testfiles::readFile(entry.path().string());
    }
    return "";
  }
  std::string out() const { return testfiles::readFile(stdout_); }
  std::string err() const { return testfiles::readFile(stderr_); }

  // Waits until the service runs its event loop.
  bool waitRunning() { return waitLog("ioService is being to run"); }

  // Waits until the running process's log holds `text`; false when the
  // process ended first or after 60 s.
  bool waitLog(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ownLog().find(text) == std::string::npos) {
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

  // A SIGKILL runs the kill guards first.
  void signal(int sig) {
    if (sig == SIGKILL) killguards::runAll();
    kill(pid_, sig);
  }
  // The running process; -1 once it was waited for.
  pid_t pid() const { return pid_; }
  // The file the "<name>.LOG" link names.
  std::string logLinkTarget() const {
    std::error_code ec;
    return std::filesystem::read_symlink(logDir_ + "/" + name_ + ".LOG", ec).string();
  }

 private:
  const ScopedTempDir& dir_;
  std::string programPath_;
  std::string section_;
  std::string name_;
  std::string cwd_;
  std::string conf_;
  std::string logDir_;
  std::map<std::string, std::string> common_;
  std::map<std::string, std::string> own_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int runs_ = 0;
  std::string stdout_;
  std::string stderr_;
};

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
