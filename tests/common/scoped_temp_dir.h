// Test helper: a fresh private directory, removed with its contents.
#pragma once

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

class ScopedTempDir {
 public:
  // Under $TMPDIR (or /tmp), or under `base` when given.
  explicit ScopedTempDir(const std::string& base = std::string()) {
    const char* env = std::getenv("TMPDIR");
    const std::string parent =
        !base.empty() ? base : (env != nullptr && *env != '\0' ? env : "/tmp");
    std::string tmpl = parent + "/yelvo-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + tmpl);
    }
    path_ = tmpl;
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
