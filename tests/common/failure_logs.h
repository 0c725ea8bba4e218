// What the programs a test started wrote, printed when the test failed, so
// that a failure (in CI, say) can be understood from the test's output alone.
// The process helpers call these when they stop their program.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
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

// The warning and error lines of a log (glog's "W" and "E" lines), the last
// `lines` of them: what led to a failure is often far above the tail.
inline std::string warnings(const std::string& text, size_t lines) {
  std::vector<std::string> kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at + 1 && (text[at] == 'W' || text[at] == 'E') && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
      kept.push_back(text.substr(at, end - at + 1));
      if (kept.size() > lines) kept.erase(kept.begin());
    }
    at = end + 1;
  }
  std::string out;
  for (const auto& l : kept) out += l;
  return out;
}

// The folder under `keep` for the test (or suite) that runs now:
// "Suite.Test", with the "/" of parameterized names as "_".
inline std::filesystem::path keptFolder(const std::string& keep) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  std::string name = "outside-tests";
  if (const auto* test = unit->current_test_info()) {
    name = std::string(test->test_suite_name()) + "." + test->name();
  } else if (const auto* suite = unit->current_test_suite()) {
    name = suite->name();
  }
  std::replace(name.begin(), name.end(), '/', '_');
  return std::filesystem::path(keep) / name;
}

// printTail for a file, after its last warnings. With YELVO_TEST_FAILURE_LOGS
// set to a directory, the whole file is copied there too, into a folder
// named after the test.
inline void printFile(const std::string& what, const std::string& path, size_t lines = kTailLines) {
  if (!failing()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  const std::string text = testfiles::readFile(path);
  printTail(what + " " + path + " warnings", warnings(text, lines), lines);
  printTail(what + " " + path, text, lines);
  if (const char* keep = ::getenv("YELVO_TEST_FAILURE_LOGS"); keep != nullptr && *keep != '\0') {
    const auto name = std::filesystem::path(path).parent_path().parent_path().filename().string() + "-" +
                      std::filesystem::path(path).filename().string();
    const auto folder = keptFolder(keep);
    std::filesystem::create_directories(folder, ec);
    std::filesystem::copy_file(path, folder / name, std::filesystem::copy_options::overwrite_existing, ec);
  }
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
