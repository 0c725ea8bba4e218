// Test helper: a fresh private directory, removed with its contents.
//
// A death-test child often ends without running destructors (_Exit, abort,
// a statement that exits). So a directory made in such a child is also
// listed in $TMPDIR/yelvo-test-orphans-<pid of the test process>, and the
// test process removes the listed directories, and the list, when it exits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace scoped_temp_dir_internal {

inline std::string tmpRoot() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

inline std::string orphanList(pid_t testProcess) {
  return tmpRoot() + "/yelvo-test-orphans-" + std::to_string(testProcess);
}

// True in a child that gtest runs a death test in (its command line names
// the death test), read once from /proc so that it holds before and after
// main.
inline bool inDeathTestChild() {
  static const bool child = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmdline.find("--gtest_internal_run_death_test") != std::string::npos;
  }();
  return child;
}

// Removes what the death-test children of this process left, at its exit.
struct OrphanSweeper {
  ~OrphanSweeper() {
    if (inDeathTestChild()) return;
    const std::string list = orphanList(::getpid());
    std::ifstream in(list);
    boost::system::error_code ec;
    for (std::string path; std::getline(in, path);) {
      if (!path.empty()) boost::filesystem::remove_all(path, ec);
    }
    ::unlink(list.c_str());
  }
};
inline OrphanSweeper sweeper;

}  // namespace scoped_temp_dir_internal

class ScopedTempDir {
 public:
  // Under $TMPDIR (or /tmp), or under `base` when given.
  explicit ScopedTempDir(const std::string& base = std::string()) {
    namespace in = scoped_temp_dir_internal;
    std::string tmpl = (base.empty() ? in::tmpRoot() : base) + "/yelvo-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + tmpl);
    }
    path_ = tmpl;
    if (in::inDeathTestChild()) {
      const int fd = ::open(in::orphanList(::getppid()).c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const std::string line = path_ + "\n";
        // One append of a short line, whole even with other children; a
        // failed one only leaves the directory behind.
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
      }
    }
  }
  ~ScopedTempDir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
