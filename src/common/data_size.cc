/*
 * Splits a size text into digits and a binary shift, and multiplies them only on request. parse()
 * records the first problem it meets in the result instead of failing, and value() turns a
 * recorded error or an overflow into nothing.
 */
#include "common/data_size.h"

#include <climits>

namespace {

constexpr const char* kBlanks = " \t\n\v\f\r";

// True for an empty text, which lets a lone unit such as "k" through.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int64_t> digitsToInt64(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    const int d = c - '0';
    // Tests before multiplying: after 922337203685477580 a 7 still fits, an 8 does not.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

YcomDataSize YcomDataSize::parse(std::string_view input) {
  YcomDataSize r;
  const size_t first = input.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    r.blank = true;
    return r;
  }
  r.text = std::string(input.substr(first, input.find_last_not_of(kBlanks) - first + 1));
  for (char& c : r.text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  r.unitText = r.text;
  if (allDigits(r.text)) {
    r.plain = true;
    r.digits = r.text;
    r.number = digitsToInt64(r.digits);
    return r;
  }
  // "64kb" becomes "64k", but "64b" becomes "64", whose last digit is then taken as the unit and
  // gives kBadUnit.
  if (r.unitText.back() == 'b') r.unitText.pop_back();
  if (r.unitText.empty()) {
    r.error = Error::kNoUnit;
    return r;
  }
  r.digits = r.unitText.substr(0, r.unitText.size() - 1);
  if (!allDigits(r.digits)) {
    r.error = Error::kBadNumber;
    return r;
  }
  switch (r.unitText.back()) {
    case 'g':
      r.shift = 30;
      break;
    case 'm':
      r.shift = 20;
      break;
    case 'k':
      r.shift = 10;
      break;
    default:
      r.error = Error::kBadUnit;
      return r;
  }
  r.number = digitsToInt64(r.digits);
  return r;
}

std::optional<int64_t> YcomDataSize::value() const {
  if (error != Error::kNone) return std::nullopt;
  if (blank) return 0;
  // For g the limit is 8589934591.
  if (!number || *number > (INT64_MAX >> shift)) return std::nullopt;
  return *number << shift;
}
