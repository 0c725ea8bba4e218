// Helpers shared by the logging tests.
#ifndef YELVO_TESTS_COMMON_LOG_TEST_UTIL_H_
#define YELVO_TESTS_COMMON_LOG_TEST_UTIL_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_files.h"

namespace logtest {

using testfiles::readFile;
using testfiles::writeFile;

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets a file's modification time to now - ageSeconds (without following a
// link). Files whose ages are compared take one `now`: a clock read per file
// can give two of them the same second.
inline void setAge(const std::string& path, int64_t ageSeconds, std::time_t now = std::time(nullptr)) {
  struct timespec times[2];
  times[0].tv_sec = now - ageSeconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A file of the given size without writing its bytes.
inline void makeSparseFile(const std::string& path, uint64_t size) {
  writeFile(path, "");
  ::truncate(path.c_str(), static_cast<off_t>(size));
}

inline std::string uniqueName(const std::string& base) {
  return base + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::rand());
}

}  // namespace logtest

#endif  // YELVO_TESTS_COMMON_LOG_TEST_UTIL_H_
