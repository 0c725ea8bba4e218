/*
 * Checks both outcomes of YCOM_INVARIANT: a true condition is evaluated exactly once and execution
 * goes on, while a false one ends the process with its place, condition and streamed text.
 */
#include "common/invariant.h"

#include <gtest/gtest.h>

namespace {

int evaluations = 0;

bool countedTrue() {
  ++evaluations;
  return true;
}

TEST(InvariantTest, HoldingInvariantEvaluatesOnceAndGoesOn) {
  evaluations = 0;
  YCOM_INVARIANT(countedTrue()) << "never printed";
  EXPECT_EQ(evaluations, 1);
}

TEST(InvariantDeathTest, FailedInvariantAbortsWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int applied = 7;
  EXPECT_DEATH(YCOM_INVARIANT(applied < 5) << "applied " << applied,
               "Invariant failed at invariant_test.cc:[0-9]+: applied < 5 "
               "applied 7");
}

}  // namespace
