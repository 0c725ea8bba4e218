// Shared strings and text conversion.
//
// A shared string is a std::shared_ptr<std::string>; a null pointer means
// "absent" and is distinct from an empty string. YdoStrUtil builds, tests,
// compares, edits, splits and joins shared strings without ever throwing.
// StrToInt32/StrToInt64/StrToDouble/StrToBool convert whole texts strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using YdoStringPtr = std::shared_ptr<std::string>;
using YdoStringList = std::vector<YdoStringPtr>;
using YdoStringListPtr = std::shared_ptr<YdoStringList>;

// Hash and equality over the contents of non-null shared strings.
struct YdoStringPtrKeyHash {
  size_t operator()(const YdoStringPtr& s) const noexcept {
    return std::hash<std::string>()(*s);
  }
};
struct YdoStringPtrKeyEqual {
  bool operator()(const YdoStringPtr& a, const YdoStringPtr& b) const noexcept {
    return a == b || *a == *b;
  }
};

using YdoStringSet =
    std::unordered_set<YdoStringPtr, YdoStringPtrKeyHash, YdoStringPtrKeyEqual>;
using YdoStringSetPtr = std::shared_ptr<YdoStringSet>;
using YdoStringMap = std::unordered_map<YdoStringPtr, YdoStringPtr,
                                        YdoStringPtrKeyHash, YdoStringPtrKeyEqual>;
using YdoStringMapPtr = std::shared_ptr<YdoStringMap>;

class YdoStrUtil {
 public:
  // ---- Making shared strings (never null) ----
  static YdoStringPtr toPtr();
  static YdoStringPtr toPtr(const char* text);  // null -> empty string
  static YdoStringPtr toPtr(const char* text, int64_t len);  // len < 0 -> 0
  static YdoStringPtr toPtr(const std::string& s);
  static YdoStringPtr moveToPtr(std::string&& s);
  static YdoStringPtr toPtr(size_t count, char c);
  static YdoStringPtr toPtr(int32_t v);
  static YdoStringPtr toPtr(int64_t v);
  static YdoStringPtr toPtr(const YdoStringPtr& s);  // copy; null -> empty
  static std::string toStr(int32_t v);

  // ---- Reading and printing ----
  // "<null>" for an absent string.
  static const char* toPrint(const YdoStringPtr& s);
  static const char* toPrint(const char* s);
  // The empty text for an absent string.
  static const char* toCStr(const YdoStringPtr& s);
  static const char* toCtrAllowingEmpty(const YdoStringPtr& s);
  static std::string toStrAllowingEmtpy(const YdoStringPtr& s);
  static size_t strSize(const YdoStringPtr& s);
  static size_t strSize(const YdoStringSet& set);
  static size_t strSize(const YdoStringSetPtr& set);
  static size_t strSize(const YdoStringMap& map);
  static size_t strSize(const YdoStringMapPtr& map);
  static const char* trueOrFalse(bool b) { return b ? "true" : "false"; }
  static const char* isTrueFalse(bool b) { return b ? "True" : "False"; }

  // ---- Tests and comparisons ----
  static bool isEmpty(const YdoStringPtr& s) { return !s || s->empty(); }
  static bool isEmpty(const char* s) { return s == nullptr || *s == '\0'; }
  static bool isEmpty(const YdoStringListPtr& l) { return !l || l->empty(); }
  // Two absent strings are equal; absent and empty are not.
  static bool equals(const YdoStringPtr& a, const YdoStringPtr& b);
  static bool equals(const YdoStringPtr& a, const std::string& b);
  static bool equals(const YdoStringPtr& a, const char* b);
  static bool equals(const char* a, const char* b);  // both must be present
  static bool equalsIgnoreCase(const YdoStringPtr& a, const YdoStringPtr& b);
  static bool equalsIgnoreCase(const std::string& a, const std::string& b);
  static bool equalsIgnoreCase(const YdoStringPtr& a, const char* b);
  static bool startsWith(const YdoStringPtr& s, const char* prefix);
  static bool startsWith(const char* s, const char* prefix);
  static bool endsWith(const YdoStringPtr& s, const char* suffix);
  static bool endsWith(const char* s, const char* suffix);
  // True when the last occurrence of suffix starts after position 0 and ends
  // at the end of s (so s == suffix gives false).
  static bool isEndWith(const std::string& s, const std::string& suffix);
  static bool binaryEndsWith(const char* data, size_t len, const char* suffix,
                             size_t suffix_len);
  static bool contains(const YdoStringPtr& s, const char* part);
  static bool contains(const char* s, const char* part);
  static bool contains(const std::string& s, const std::string& part);
  // True when s holds any of the parts.
  static bool containsAny(const std::string& s, const std::vector<std::string>& parts);
  // Exactly "true", "1", "TRUE" or "True".
  static bool isTrue(const YdoStringPtr& s);
  // Position of the first element equal to s, or list->end(). Elements must
  // be present.
  static YdoStringList::iterator findFromList(const YdoStringListPtr& list,
                                              const std::string& s);

  // ---- Conversions (true on success; out is unspecified on failure) ----
  // Leading decimal integer; characters after the digits are ignored.
  [[nodiscard]] static bool stoi(const YdoStringPtr& s, int32_t& out);
  [[nodiscard]] static bool stoll(const YdoStringPtr& s, int64_t& out);
  // Whole text as strtod reads it; finite and in range (NaN accepted).
  [[nodiscard]] static bool strToDouble(const YdoStringPtr& s, double& out);
  // "true"/"false" in any case, "1", "0".
  [[nodiscard]] static bool strToBool(const YdoStringPtr& s, bool& out);

  // ---- Editing ----
  static YdoStringPtr concat(const YdoStringPtr& a, const YdoStringPtr& b);
  static YdoStringPtr concat(const char* a, const YdoStringPtr& b);
  static YdoStringPtr concat(const YdoStringPtr& a, const char* b);
  // Appends b to a in place and returns a (every holder of a sees it); an
  // absent a gives a new copy of b; both absent give null.
  static YdoStringPtr append(const YdoStringPtr& a, const YdoStringPtr& b);
  // In place; white space is " \t\n\v\f\r". An absent string is left alone.
  static void trim(const YdoStringPtr& s);
  static void ltrim(const YdoStringPtr& s);
  static void rtrim(const YdoStringPtr& s);
  // Removes leading and trailing blanks (byte 32 only); a text made only of
  // blanks is returned unchanged.
  static std::string toTrim(const std::string& s);
  static YdoStringPtr toTrim(const YdoStringPtr& s);
  static void toLower(const YdoStringPtr& s);
  // Replaces every non-overlapping occurrence, left to right. Returns true
  // when the length of s changed.
  static bool replaceAll(std::string& s, const char* from, const char* to);
  static bool replaceAll(const YdoStringPtr& s, const char* from, const char* to);
  // First count bytes followed by "..." when longer, else s itself.
  static YdoStringPtr subStr(const YdoStringPtr& s, size_t count);
  static YdoStringPtr subStrWithoutTail(const YdoStringPtr& s, size_t count);

  // ---- Splitting and joining (delimiter must not be empty) ----
  // Pieces pass through toTrim(std::string); empty pieces are dropped.
  static YdoStringListPtr splitString(const std::string& s, const char* delim);
  static void splitString(const std::string& s, const char* delim,
                          const YdoStringListPtr& out);
  // Splits at no more than limit - 1 delimiters; limit <= 1 gives one piece.
  static void splitString(const std::string& s, const char* delim, int limit,
                          const YdoStringListPtr& out);
  static void splitString(const YdoStringPtr& s, const char* delim,
                          const YdoStringListPtr& out);
  // limit <= 0 splits without limit.
  static void splitString(const YdoStringPtr& s, const char* delim, int limit,
                          const YdoStringListPtr& out);
  // Keeps empty pieces; no piece after a trailing delimiter.
  static void splitStringWithEmptyString(const std::string& s, const char* delim,
                                         const YdoStringListPtr& out);
  // Joins present, non-empty elements; the separator follows every written
  // element except the one at the last index.
  static YdoStringPtr joinStrings(const YdoStringList& list, const char* sep);
  static YdoStringPtr joinStrings(const YdoStringListPtr& list, const char* sep);
};

// ---- Free conversions ----
// Throwing forms. The style picks exception type and message wording:
//   kPlain:   std::runtime_error, fixed text ("Invalid int32_t type")
//   kTextual: std::runtime_error, text + ": " + input
//   kInvalidArgument: std::invalid_argument, text + ": " + input
enum class YdoConvStyle { kPlain, kTextual, kInvalidArgument };

int64_t StrToInt64(const char* text, YdoConvStyle style = YdoConvStyle::kTextual);
int32_t StrToInt32(const char* text, YdoConvStyle style = YdoConvStyle::kTextual);
double StrToDouble(const char* text, YdoConvStyle style = YdoConvStyle::kTextual);
bool StrToBool(const char* text, YdoConvStyle style = YdoConvStyle::kTextual);

// Defaulting forms: on failure write one line to stderr and return def.
int64_t StrToInt64(const char* text, int64_t def);
int32_t StrToInt32(const char* text, int32_t def);
double StrToDouble(const char* text, double def);
bool StrToBool(const char* text, bool def);

class YcomExceptionUtil {
 public:
  [[noreturn]] static void throwInvalidArgument(const char* text);
  [[noreturn]] static void throwInvalidArgument(const std::string& text);
  [[noreturn]] static void throwRuntimeError(const char* text);
};

class YcomCollectionUtil {
 public:
  // Cuts items, in order, into chunks of `size` (the last holds the rest),
  // each appended to out as a new shared vector. size must be >= 1.
  template <typename T>
  static void partition(const std::vector<T>& items,
                        std::vector<std::shared_ptr<std::vector<T>>>& out,
                        size_t size) {
    out.clear();
    if (size == 0) size = 1;
    for (size_t i = 0; i < items.size(); i += size) {
      size_t end = i + size < items.size() ? i + size : items.size();
      out.push_back(std::make_shared<std::vector<T>>(items.begin() + i,
                                                     items.begin() + end));
    }
  }

  // The same for any iterable container; each chunk is a new container of
  // the input's type, in iteration order.
  template <typename C>
  static void partitionMap(const C& items, std::vector<std::shared_ptr<C>>& out,
                           size_t size) {
    out.clear();
    if (size == 0) size = 1;
    auto it = items.begin();
    while (it != items.end()) {
      auto first = it;
      for (size_t n = 0; n < size && it != items.end(); ++n) ++it;
      out.push_back(std::make_shared<C>(first, it));
    }
  }
};
