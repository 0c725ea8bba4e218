// The mounts of the test file system (yelvo-test-hangfs) as this process's
// mount table lists them: for the program and for the tests' fixture.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hangfs {

// The source and type the program mounts with.
inline constexpr const char* kSource = "yelvo-test-hangfs";
inline constexpr const char* kType = "fuse.hangfs";

struct Mount {
  std::string point;
  unsigned minor = 0;  // of the device: the connection's name under /sys/fs/fuse/connections
};

// A mount table's field without its octal escapes ("\040" for a space).
inline std::string unescapeField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Every mount of the test file system in /proc/self/mountinfo, in its order.
inline std::vector<Mount> mounts() {
  std::vector<Mount> found;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root point options [optional...] - type source super-options
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash));
    std::istringstream tail(line.substr(dash + 3));
    std::string id, parent, device, root, point, type, source;
    if (!(head >> id >> parent >> device >> root >> point) || !(tail >> type >> source)) continue;
    if (type != kType || source != kSource) continue;
    const size_t colon = device.find(':');
    Mount m;
    m.point = unescapeField(point);
    if (colon != std::string::npos) {
      m.minor = static_cast<unsigned>(std::strtoul(device.c_str() + colon + 1, nullptr, 10));
    }
    found.push_back(m);
  }
  return found;
}

// Whether the test file system is mounted at `point` (a canonical path).
inline bool mountedAt(const std::string& point) {
  for (const auto& m : mounts()) {
    if (m.point == point) return true;
  }
  return false;
}

}  // namespace hangfs
