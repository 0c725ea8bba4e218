// Test helper: sets or unsets environment variables and restores them.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    // Only the first change of a name is saved: after set("X", "1") and set("X", "2"), the
    // destructor must restore the value from before both, not "1".
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    // nullopt marks a variable that was unset, as distinct from empty, so the destructor removes
    // it.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};
