// docs/clients.md against the error-code registries: every code an error
// table of the page names is in the registry the page names it by, under
// the name the page gives it, so the page says what that entry means.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cachestore/cachestore_errors.h"
#include "common/error_codes.h"
#include "common/test_files.h"
#include "namespace/ns_error_codes.h"
#include "rpc/errno.h"
#include "storage/sts_error_codes.h"

namespace {

// The cells of a Markdown table row, trimmed; empty for another line.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  if (line.size() < 2 || line.front() != '|') return out;
  std::stringstream in(line.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const size_t first = cell.find_first_not_of(' ');
    const size_t last = cell.find_last_not_of(' ');
    out.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return out;
}

struct ErrorRow {
  std::vector<int32_t> codes;
  // Registry and entry name, e.g. {"YfsxNsErrorCode", "kCacheConflict"}.
  std::vector<std::pair<std::string, std::string>> names;
  std::string line;
};

// The rows of every table whose header has the columns Code and Text; the
// Name column is required of such a table.
std::vector<ErrorRow> errorRows(const std::string& page) {
  std::vector<ErrorRow> rows;
  // Outside a table, in another table, or in an error table.
  enum { kNone, kOther, kErrors } in = kNone;
  size_t code = 0;
  size_t name = 0;
  for (const auto& line : testfiles::lines(page)) {
    const auto row = cells(line);
    if (row.empty()) {
      in = kNone;
      continue;
    }
    if (in == kNone) {
      std::map<std::string, size_t> columns;
      for (size_t i = 0; i < row.size(); ++i) columns[row[i]] = i;
      in = columns.count("Code") != 0 && columns.count("Text") != 0 ? kErrors : kOther;
      if (in == kErrors) {
        EXPECT_EQ(columns.count("Name"), 1u) << "an error table without a Name column: " << line;
        code = columns["Code"];
        name = columns.count("Name") != 0 ? columns["Name"] : code;
      }
      continue;
    }
    if (in == kOther || row[0].rfind("---", 0) == 0 || std::max(code, name) >= row.size()) continue;
    ErrorRow r;
    r.line = line;
    for (size_t at = row[code].find_first_of("0123456789"); at != std::string::npos;) {
      const size_t end = row[code].find_first_not_of("0123456789", at);
      r.codes.push_back(std::stoi(row[code].substr(at, end - at)));
      at = end == std::string::npos ? end : row[code].find_first_of("0123456789", end);
    }
    // `Registry::name` in backquotes.
    for (size_t at = row[name].find('`'); at != std::string::npos;) {
      const size_t end = row[name].find('`', at + 1);
      if (end == std::string::npos) break;
      const std::string quoted = row[name].substr(at + 1, end - at - 1);
      if (const size_t sep = quoted.find("::"); sep != std::string::npos)
        r.names.emplace_back(quoted.substr(0, sep), quoted.substr(sep + 2));
      at = row[name].find('`', end + 1);
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(ClientsPageTest, EveryErrorCodeIsTheRegistryEntryItIsNamedBy) {
  const std::map<std::string, const YcomErrorCodeFamily*> registries = {
      {"yrpc", &yrpc::kErrorCodeFamily},
      {"YfsxNsErrorCode", &kYfsxNsErrorCodeFamily},
      {"YfsxStsErrorCode", &kYfsxStsErrorCodeFamily},
      {"ycs", &ycs::kErrorCodeFamily},
  };
  const std::string page = testfiles::readFile(std::string(YELVO_SOURCE_DIR) + "/docs/clients.md");
  const auto rows = errorRows(page);
  ASSERT_FALSE(rows.empty()) << "no error table in docs/clients.md";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_FALSE(row.codes.empty());
    ASSERT_FALSE(row.names.empty());
    std::vector<bool> named(row.codes.size(), false);
    for (const auto& [registry, name] : row.names) {
      auto family = registries.find(registry);
      ASSERT_NE(family, registries.end()) << "no registry " << registry;
      const YcomErrorCodeInfo* entry = nullptr;
      for (const auto& info : family->second->codes) {
        if (name == info.name) entry = &info;
      }
      ASSERT_NE(entry, nullptr) << registry << " has no " << name;
      bool listed = false;
      for (size_t i = 0; i < row.codes.size(); ++i) {
        if (row.codes[i] == entry->code) listed = named[i] = true;
      }
      EXPECT_TRUE(listed) << registry << "::" << name << " is " << entry->code << " ("
                          << entry->meaning << ")";
    }
    for (size_t i = 0; i < row.codes.size(); ++i)
      EXPECT_TRUE(named[i]) << row.codes[i] << " is named by no registry entry of the row";
  }
}

}  // namespace
