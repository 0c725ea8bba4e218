// String functions of the JVM bridge over C strings, standard strings and
// shared strings (an absent shared string means "no value" and is distinct
// from the empty string). Absent arguments never fail, print as "<null>",
// and two absent strings are equal. Where the semantics agree with the
// common runtime's YdoStrUtil the functions forward to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

class JniStrUtil {
 public:
  // The shared empty text; shared, so callers must not modify it.
  static const YdoStringPtr EMPTY;

  static bool isEmpty(const char* s) { return s == nullptr || *s == '\0'; }
  static bool isEmpty(const YdoStringPtr& s) { return !s || s->empty(); }
  static bool isEmpty(const YdoStringListPtr& l) { return !l || l->empty(); }

  static const char* toPrint(const char* s) { return YdoStrUtil::toPrint(s); }
  static const char* toPrint(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }
  // The C text, or null when absent.
  static const char* toCtr(const YdoStringPtr& s) { return s ? s->c_str() : nullptr; }
  // The C text, or "" when absent.
  static const char* toCtrAllowingEmpty(const YdoStringPtr& s) {
    return YdoStrUtil::toCtrAllowingEmpty(s);
  }
  static YdoStringPtr toPtr(const std::string& s) { return YdoStrUtil::toPtr(s); }
  // A copy; absent gives a new empty string.
  static YdoStringPtr toPtr(const YdoStringPtr& s) { return YdoStrUtil::toPtr(s); }
  static YdoStringPtr toPtr(int32_t v) { return YdoStrUtil::toPtr(v); }

  // Without leading and trailing spaces (byte 32 only); a text made only of
  // spaces is returned unchanged (copied); absent gives absent.
  static YdoStringPtr toTrim(const std::string& s);
  static YdoStringPtr toTrim(const YdoStringPtr& s);

  static bool equals(const YdoStringPtr& a, const YdoStringPtr& b) {
    return YdoStrUtil::equals(a, b);
  }
  static bool startsWith(const char* s, const char* prefix) {
    return YdoStrUtil::startsWith(s, prefix);
  }
  static bool startsWith(const YdoStringPtr& s, const char* prefix) {
    return YdoStrUtil::startsWith(s, prefix);
  }
  static bool endsWith(const char* s, const char* suffix) {
    return YdoStrUtil::endsWith(s, suffix);
  }
  static bool binaryEndsWith(const char* data, int32_t len, const char* suffix,
                             int32_t suffixLen);
  static bool contains(const char* s, const char* part) {
    return YdoStrUtil::contains(s, part);
  }
  static bool contains(const std::string& s, const std::string& part) {
    return YdoStrUtil::contains(s, part);
  }
  // True when the last occurrence of suffix starts after the first
  // character and ends at the end of s (s == suffix gives false).
  static bool isEndWith(const std::string& s, const std::string& suffix) {
    return YdoStrUtil::isEndWith(s, suffix);
  }
  static YdoStringList::iterator findFromList(const YdoStringListPtr& list,
                                              const std::string& s) {
    return YdoStrUtil::findFromList(list, s);
  }

  // Leading decimal number (std::stoi / std::stoll). Absent or empty gives
  // false and leaves out alone; a failed conversion writes "Failed to parse
  // std::string <text> to int, error <what>" to stderr and gives false.
  [[nodiscard]] static bool stoi(const YdoStringPtr& s, int32_t& out);
  [[nodiscard]] static bool stoll(const YdoStringPtr& s, int64_t& out);

  // First n characters followed by "..." when longer, else s itself.
  static YdoStringPtr subStr(const YdoStringPtr& s, uint32_t n) {
    return YdoStrUtil::subStr(s, n);
  }
  static YdoStringPtr subStrWithoutTail(const YdoStringPtr& s, uint32_t n) {
    return YdoStrUtil::subStrWithoutTail(s, n);
  }

  // Pieces between separators without leading and trailing spaces; pieces
  // that are empty or only spaces are dropped.
  static YdoStringListPtr splitString(const std::string& s, const char* sep);
  static void splitString(const std::string& s, const char* sep,
                          const YdoStringListPtr& out);
  // At most n pieces: only the first n - 1 separators split.
  static void splitString(const std::string& s, const char* sep, int n,
                          const YdoStringListPtr& out);
  // Present, non-empty elements; the separator follows every written element
  // except the one at the last index.
  static YdoStringPtr joinStrings(const YdoStringList& list, const char* sep) {
    return YdoStrUtil::joinStrings(list, sep);
  }

  // Writes src into dst (capacity bytes including the terminator) with every
  // occurrence of placeholder replaced by value (absent value: ""). Returns 0
  // on success; -1 null dst, -2 negative capacity, -3 null src; otherwise the
  // buffer size the result would have needed (dst then unspecified). An
  // inserted value is never scanned again.
  static int32_t replace(char* dst, int32_t capacity, const char* src,
                         const char* placeholder, const char* value);

  static std::string toStr(int64_t v) { return std::to_string(v); }
  static std::string toStr(int32_t v) { return std::to_string(v); }
  static std::string toStr(int8_t v) { return std::to_string(static_cast<int>(v)); }
  static std::string toStr(uint8_t v) { return std::to_string(static_cast<unsigned>(v)); }
  static std::string toStr(int16_t v) { return std::to_string(v); }
  static std::string toStr(uint16_t v) { return std::to_string(v); }
  static std::string toStr(float v) { return std::to_string(v); }
  static std::string toStr(double v) { return std::to_string(v); }
  // "[" elements separated by one space "]", default stream formatting.
  static std::string toStr(const std::vector<uint16_t>& v);
  static std::string toStr(const std::vector<int16_t>& v);
  static std::string toStr(const std::vector<int32_t>& v);
  static std::string toStr(const std::vector<int64_t>& v);
  static std::string toStr(const std::vector<float>& v);
  static std::string toStr(const std::vector<double>& v);
};
