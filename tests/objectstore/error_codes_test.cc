/*
 * Checks the object-store error codes for number clashes and pins the error-document code at
 * 50200.
 */
#include <gtest/gtest.h>

#include "common/error_code_checks.h"
#include "objectstore/objectstore_error_codes.h"

namespace {

TEST(ObjectStoreErrorCodesTest, OneMeaningPerNumber) {
  expectOneMeaningPerNumber(kYobjErrorCodeFamily);
  EXPECT_EQ(50200, YobjErrorCode::kErrorDocumentReply);
}

}  // namespace
