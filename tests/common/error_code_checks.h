// Checks of an error-code family's table (common/error_codes.h).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error_codes.h"

// Every entry named and explained, every name once (unless the table joins
// families, whose names are their own), every number once unless the family
// lists it as shared, and every shared number really shared.
inline void expectOneMeaningPerNumber(const YcomErrorCodeFamily& family, bool joinsFamilies = false) {
  SCOPED_TRACE(family.name);
  EXPECT_FALSE(family.codes.empty());
  std::set<std::string> names;
  std::map<int32_t, int> uses;
  for (const auto& info : family.codes) {
    EXPECT_TRUE(info.name != nullptr && *info.name != '\0') << info.code;
    EXPECT_TRUE(info.meaning != nullptr && *info.meaning != '\0') << info.name;
    EXPECT_TRUE(names.insert(info.name).second || joinsFamilies) << info.name << " listed twice";
    ++uses[info.code];
  }
  EXPECT_EQ(ycomUnsharedDuplicateCodes(family), std::vector<int32_t>{});
  for (const auto& shared : family.shared) {
    EXPECT_GE(uses[shared.code], 2) << shared.code << " is listed as shared but is not";
    EXPECT_TRUE(shared.reason != nullptr && *shared.reason != '\0') << shared.code;
  }
}
