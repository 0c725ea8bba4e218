// The one reader of data-size texts such as "64", "64k", "64KB" or " 2g "
// (powers of 1024; case and outer white space ignored). It only takes the
// text apart: each caller applies its own rules for bad texts and values out
// of range (YcomUtil ends the process, the file-system helpers return
// nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct YcomDataSize {
  enum class Error {
    kNone,
    kNoUnit,     // nothing left once a trailing "b" is removed
    kBadNumber,  // the part before the unit is not decimal digits
    kBadUnit,    // the unit is not k, m or g
  };

  static YcomDataSize parse(std::string_view text);

  // number << shift; nothing when the number or the product exceeds int64.
  std::optional<int64_t> value() const;

  bool blank = false;  // empty or only white space
  Error error = Error::kNone;
  std::string text;     // trimmed, lower case
  std::string unitText;  // text without one trailing "b" (digits and unit)
  bool plain = false;   // decimal digits only, no unit
  std::string digits;   // the number part; empty for a lone unit ("k")
  int shift = 0;        // 10, 20 or 30 for k, m, g
  // The digits as int64 (0 when there are none); nothing beyond int64.
  std::optional<int64_t> number;
};
