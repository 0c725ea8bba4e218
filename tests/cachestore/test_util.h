// Helpers shared by the cache partition tests.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "common/test_strings.h"

// Runs a shell command; its standard output, or "" when it could not run.
inline std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = ::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// Whether `ldb` (Debian's rocksdb-tools) is installed.
inline bool haveLdb() { return runCommand("command -v ldb") != ""; }

// The value of key in a closed database, as ldb prints it in hex ("0x...").
inline std::string ldbGetHex(const std::string& dbPath, const std::string& key) {
  std::string out = runCommand("ldb --db='" + dbPath + "' --try_load_options get '" + key + "' --value_hex 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string ldbGet(const std::string& dbPath, const std::string& key) {
  std::string out = runCommand("ldb --db='" + dbPath + "' --try_load_options get '" + key + "' 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Every key of a closed database, one per line, as `ldb scan` lists them.
inline std::string ldbKeys(const std::string& dbPath) {
  return runCommand("ldb --db='" + dbPath + "' --try_load_options scan --no_value 2>&1");
}
