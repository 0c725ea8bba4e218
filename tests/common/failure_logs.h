// What the programs a test started wrote, printed when the test failed, so
// that a failure (in CI, say) can be understood from the test's output alone.
// The process helpers call these when they stop their program.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_files.h"

namespace failurelogs {

constexpr size_t kTailLines = 40;

// Whether the test (or, between tests, the suite) that runs now failed.
inline bool failing() {
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (unit->current_test_info() != nullptr) return ::testing::Test::HasFailure();
  if (unit->current_test_suite() != nullptr) return unit->current_test_suite()->Failed();
  return unit->Failed();
}

// The last `lines` lines of `text`.
inline std::string tail(const std::string& text, size_t lines = kTailLines) {
  size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (size_t n = 0; n < lines && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at == 0 ? 0 : at + 1);
}

// Prints the tail of `text` under a heading naming `what`, if the test
// failed and there is anything to print.
inline void printTail(const std::string& what, const std::string& text, size_t lines = kTailLines) {
  if (text.empty() || !failing()) return;
  std::string out = tail(text, lines);
  if (out.empty() || out.back() != '\n') out += '\n';
  fprintf(stdout, "---- %s (last %zu lines) ----\n%s---- end of %s ----\n", what.c_str(), lines, out.c_str(),
          what.c_str());
  fflush(stdout);
}

// printTail for a file.
inline void printFile(const std::string& what, const std::string& path, size_t lines = kTailLines) {
  if (!failing()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  printTail(what + " " + path, testfiles::readFile(path), lines);
}

// printFile for every regular file of `dir` (links are skipped: they name
// files of the same directory), in name order.
inline void printDir(const std::string& what, const std::string& dir, size_t lines = kTailLines) {
  if (!failing()) return;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_symlink(ec) && entry.is_regular_file(ec)) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) printFile(what, f, lines);
}

}  // namespace failurelogs
