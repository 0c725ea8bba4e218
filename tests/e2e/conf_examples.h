// The under-storage examples of conf/examples/<kind>.cfg (shown in the
// README): the tests that reach a store point both programs at it with
// the documented keys, replacing only the addresses of their own peers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "common/service_process.h"

namespace e2e {

// Every "key = value" line of the example (";" starts a comment).
inline std::map<std::string, std::string> readConfExample(const std::string& kind) {
  std::map<std::string, std::string> keys;
  std::ifstream in(std::string(YELVO_SOURCE_DIR) + "/conf/examples/" + kind + ".cfg");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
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
