// Test base: every process-wide setting a test may change is put back when
// the test ends, so tests pass in any order within one process.
#pragma once

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "common/logging.h"
#include "common/process_util.h"

// Restores every gflags flag, the verbosity (FLAGS_v) and the base path.
template <class Base>
class FlagSavingTestOf : public Base {
 protected:
  FlagSavingTestOf() : savedV_(FLAGS_v.load()), savedBasePath_(YcomUtil::getBasePath()) {}
  ~FlagSavingTestOf() override {
    FLAGS_v.store(savedV_);
    if (savedBasePath_) {
      YcomUtil::setBasePath(*savedBasePath_);
    } else {
      YcomUtil::clearBasePath();
    }
  }

 private:
  gflags::FlagSaver flags_;
  const int32_t savedV_;
  const YdoStringPtr savedBasePath_;
};

using FlagSavingTest = FlagSavingTestOf<::testing::Test>;
template <class Param>
using FlagSavingTestWithParam = FlagSavingTestOf<::testing::TestWithParam<Param>>;
