// The configuration files the repository ships: the under-storage examples
// of conf/examples/<kind>.cfg (shown in the README), with which the tests
// that reach a store point both programs at it, and conf/yelvofsx.cfg, the
// settings scripts/run.sh starts the programs with. A test replaces only
// the values that name its own peers, ports and folders.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/service_process.h"

namespace e2e {

// Every "key = value" line of the file `rel` (from the checkout; ";" starts
// a comment) in the section `section` ("" for a file without sections).
inline std::map<std::string, std::string> readConfFile(const std::string& rel,
                                                       const std::string& section = "") {
  std::map<std::string, std::string> keys;
  std::ifstream in(std::string(YELVO_SOURCE_DIR) + "/" + rel);
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
  };
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos || current != section) continue;
    keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
}

// Every "key = value" line of the example.
inline std::map<std::string, std::string> readConfExample(const std::string& kind) {
  return readConfFile("conf/examples/" + kind + ".cfg");
}

// Sets the keys conf/yelvofsx.cfg sets in `section` (the program's own) on
// `p`, but for `own`: the keys that name this test's ports and folders,
// each of which the file must set.
inline void applyShippedConf(ServiceProcess& p, const std::string& section,
                             const std::vector<std::string>& own) {
  auto keys = readConfFile("conf/yelvofsx.cfg", section);
  EXPECT_FALSE(keys.empty()) << "conf/yelvofsx.cfg sets nothing in [" << section << "]";
  for (const auto& key : own) {
    EXPECT_EQ(keys.erase(key), 1u) << key << " is not in [" << section << "] of conf/yelvofsx.cfg";
  }
  for (const auto& [key, value] : keys) p.setKey(key, value);
}

// Sets the example's keys as the program's common settings; `peers` holds
// the values that name this test's peers, each a key of the example.
inline void applyConfExample(ServiceProcess& p, const std::string& kind,
                             const std::map<std::string, std::string>& peers) {
  auto keys = readConfExample(kind);
  EXPECT_FALSE(keys.empty()) << "conf/examples/" << kind << ".cfg has no settings";
  for (const auto& [key, value] : peers) {
    EXPECT_EQ(keys.count(key), 1u) << key << " is not in conf/examples/" << kind << ".cfg";
    keys[key] = value;
  }
  for (const auto& [key, value] : keys) p.setCommonKey(key, value);
}

}  // namespace e2e
