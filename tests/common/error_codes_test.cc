/*
 * Checks that numbers used by several error codes are found unless listed as shared, and that the
 * client library's own table passes the same check.
 */
#include "common/error_codes.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/error_code_checks.h"
#include "common/handle_ctx.h"

namespace {

TEST(ErrorCodesTest, DuplicatesAreFoundUnlessListedAsShared) {
  constexpr YcomErrorCodeInfo codes[] = {
      {1, "kA", "a"}, {2, "kB", "b"}, {2, "kC", "c"}, {3, "kD", "d"}, {3, "kE", "e"}, {3, "kF", "f"},
  };
  constexpr YcomSharedErrorCode shared[] = {{3, "given by the protocol"}};
  struct Case {
    const char* what;
    std::span<const YcomSharedErrorCode> shared;
    // Each repeated number is expected once, however often it occurs: 3 has three entries but
    // appears once.
    std::vector<int32_t> duplicates;
  } cases[] = {
      {"nothing shared", {}, {2, 3}},
      {"3 shared", shared, {2}},
  };
  for (const auto& c : cases) {
    // Listing 3 as shared removes it from the result and leaves 2.
    EXPECT_EQ(ycomUnsharedDuplicateCodes({"test", codes, c.shared}), c.duplicates) << c.what;
  }
  constexpr YcomErrorCodeInfo clean[] = {{1, "kA", "a"}, {2, "kB", "b"}};
  EXPECT_TRUE(ycomUnsharedDuplicateCodes({"clean", clean, {}}).empty());
}

TEST(ErrorCodesTest, ClientLibraryCodes) {
  expectOneMeaningPerNumber(kYdoStatusCodeFamily);
  // The table and the constants come from one list.
  EXPECT_EQ(kYdoStatusCodes[1].code, YdoStatus::kNotSupported);
  EXPECT_STREQ(kYdoStatusCodes[1].name, "kNotSupported");
}

}  // namespace
