// Independent reference implementations run as commands: openssl for
// signatures, python3 with crcmod and zlib for checksums, flatc for records.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"

namespace reftools {

// Runs `cmd` through the shell: its standard output; its exit status (-1
// when it did not exit) in *status.
inline std::string runCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Base64 of HMAC-SHA1(key, text) as `openssl dgst` computes it; "" when
// the tool fails. The key must not hold a single quote.
inline std::string opensslHmacSha1Base64(const std::string& key, const std::string& text) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("text"), text);
  int status = 0;
  std::string out =
      runCommand("openssl dgst -sha1 -hmac '" + key + "' -binary " + dir.sub("text") + " | base64", &status);
  if (status != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A python3 that can import crcmod and zlib (the system's first), or "".
inline std::string pythonWithCrcmod() {
  static const std::string found = [] {
    for (const char* p : {"/usr/bin/python3", "python3"}) {
      const std::string cmd = std::string(p) + " -c 'import crcmod, zlib' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(p);
    }
    return std::string();
  }();
  return found;
}

inline bool crcmodAvailable() { return !pythonWithCrcmod().empty(); }

// Runs a python3 script (crcmod and zlib at hand) with `args`: its
// standard output, or "" when it fails.
inline std::string runPython(const std::string& script, const std::vector<std::string>& args = {}) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("script.py"), script);
  if (!crcmodAvailable()) return "";
  std::string cmd = pythonWithCrcmod() + " " + dir.sub("script.py");
  for (const std::string& a : args) cmd += " '" + a + "'";
  int status = 0;
  std::string out = runCommand(cmd + " 2>/dev/null", &status);
  return status == 0 ? out : "";
}

// The JSON that flatc prints for `bytes` read as a `root` record of
// `schemaDir`/`schema` (extra flags in `flags`); "" when flatc fails, with
// its messages in *messages.
inline std::string flatcJson(const std::string& schemaDir, const std::string& schema, const std::string& root,
                             const std::string& bytes, const std::string& flags = "",
                             std::string* messages = nullptr) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("record.bin"), bytes);
  const std::string cmd = std::string(YELVO_FLATC) + " --json --strict-json --raw-binary " + flags +
                          " --root-type " + root + " -I " + schemaDir + " -o " + dir.path() + " " + schemaDir +
                          "/" + schema + " -- " + dir.sub("record.bin") + " 2>&1";
  int status = 0;
  const std::string out = runCommand(cmd, &status);
  if (messages != nullptr) *messages = cmd + "\n" + out;
  if (status != 0) return "";
  return testfiles::readFile(dir.sub("record.json"));
}

}  // namespace reftools
