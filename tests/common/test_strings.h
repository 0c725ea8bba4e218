// Shared strings for test values: S("text").
#pragma once

#include <memory>
#include <string>

#include "common/str_util.h"

inline YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }
// A null text gives an empty string.
inline YdoStringPtr S(const char* s) { return YdoStrUtil::toPtr(s); }
