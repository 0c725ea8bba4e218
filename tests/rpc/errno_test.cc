#include "rpc/errno.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/error_code_checks.h"

namespace {

// The framework's codes are one registry family; a code's text is its
// meaning there, a system errno's its description.
TEST(RpcErrnoTest, FrameworkCodesAreOneFamilyWithTheirTexts) {
  expectOneMeaningPerNumber(yrpc::kErrorCodeFamily);
  EXPECT_STREQ(yrpc::ErrorCodeText(yrpc::ELOGOFF), "Server is stopping");
  EXPECT_STREQ(yrpc::ErrorCodeText(ECONNREFUSED), "Connection refused");
  EXPECT_STREQ(yrpc::ErrorCodeText(0), "OK");
  EXPECT_STREQ(yrpc::ErrorCodeText(3999), "Unknown error");
}

}  // namespace
