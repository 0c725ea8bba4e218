/*
 * Validates numeric settings and splits directory lists. A failed check throws std::runtime_error
 * naming the key and the value; a passing one returns silently. The fixed-bound wrappers exist in
 * the two-argument shape that a YcomConfigDefault row can hold as a function pointer.
 */
#include "common/config_table.h"

#include <algorithm>
#include <stdexcept>

namespace {

template <typename T>
[[noreturn]] void throwNotMultiple(const std::string& key, T value, T unit) {
  throw std::runtime_error("Invalid configure item: \"" + key + "\", value: " + std::to_string(value) +
                           ", should be larger than 0 and be the multiple of " + std::to_string(unit) + ". ");
}

}  // namespace

// The bound itself passes: with bound 1, 1 is accepted and 0 throws.
void CheckRangeGE(const std::string& key, int32_t value, int32_t bound) {
  if (value < bound) {
    throw std::runtime_error("Invalid configure item: \"" + key + "\", value: " + std::to_string(value) +
                             ", expected value should be larger than " + std::to_string(bound));
  }
}

void CheckMultipleOf(const std::string& key, int32_t value, int32_t unit) {
  // Testing unit before the remainder avoids division by zero. With unit 512, 1024 passes and 1000
  // throws (remainder 488).
  if (value <= 0 || unit <= 0 || value % unit != 0) throwNotMultiple(key, value, unit);
}

void CheckMultipleOf(const std::string& key, int64_t value, int64_t unit) {
  if (value <= 0 || unit <= 0 || value % unit != 0) throwNotMultiple(key, value, unit);
}

void CheckGE0(const std::string& key, int32_t value) { CheckRangeGE(key, value, 0); }
void CheckGE1(const std::string& key, int32_t value) { CheckRangeGE(key, value, 1); }
void CheckMultipleOf512(const std::string& key, int32_t value) { CheckMultipleOf(key, value, int32_t{512}); }
// The int64_t constant matters: a plain 512 would make the overload choice ambiguous.
void CheckMultipleOf512L(const std::string& key, int64_t value) { CheckMultipleOf(key, value, int64_t{512}); }

YdoStringListPtr SplitDirectoryList(const std::string& text) {
  YdoStringListPtr dirs = YdoStrUtil::splitString(text, ",");
  // find_first_not_of() returns npos for empty and all-blank pieces alike, so one test drops both.
  // The order of the others is kept.
  dirs->erase(std::remove_if(dirs->begin(), dirs->end(),
                             [](const YdoStringPtr& d) { return d->find_first_not_of(' ') == std::string::npos; }),
              dirs->end());
  return dirs;
}
