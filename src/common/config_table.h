// Rows of a client settings table and the checks its rows run. A row names
// the field that receives the value, its exact key, its default and an
// optional check; the checks throw std::runtime_error with the fixed texts.
#pragma once

#include <cstdint>
#include <string>

#include "common/str_util.h"

template <typename T>
struct YcomConfigDefault {
  using Check = void (*)(const std::string& key, T value);
  T* field;
  const char* key;
  T defaultValue;
  Check check = nullptr;
};

// Passes when value >= bound.
void CheckRangeGE(const std::string& key, int32_t value, int32_t bound);
// Passes when value > 0 and value is a multiple of unit.
void CheckMultipleOf(const std::string& key, int32_t value, int32_t unit);
void CheckMultipleOf(const std::string& key, int64_t value, int64_t unit);

// The row checks the settings tables use.
void CheckGE0(const std::string& key, int32_t value);
void CheckGE1(const std::string& key, int32_t value);
void CheckMultipleOf512(const std::string& key, int32_t value);
void CheckMultipleOf512L(const std::string& key, int64_t value);

// A comma-separated directory list: pieces trimmed, empty and blank-only
// pieces dropped (a piece of blanks names no directory).
YdoStringListPtr SplitDirectoryList(const std::string& text);
