/*
 * Implements the shared-string helpers and the strict text conversions on a few file-local
 * primitives. The strict path runs through parseInt64, parseInt32, parseDouble or parseBool, which
 * report a ConvResult; convertOrThrow turns a failure into an exception, convertOrDefault into a
 * stderr line and the fallback, and strToDouble and strToBool into a plain false. The looser stoi
 * and stoll go through leadingInteger instead. The splitString overloads meet in the one that
 * takes a std::string and a limit. In-place editors such as trim, toLower and append change the
 * string for every holder of the pointer.
 */
#include "common/str_util.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

namespace {

const char kNullText[] = "<null>";
const char kSpaces[] = " \t\n\v\f\r";

// Folds ASCII letters only and ignores the locale, so bytes of multi-byte characters pass through
// unchanged.
inline char lowerByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(const char* a, size_t alen, const char* b, size_t blen) {
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

bool hasPrefix(const char* s, size_t slen, const char* p, size_t plen) {
  return slen >= plen && std::memcmp(s, p, plen) == 0;
}

// The length test must come first: with a suffix longer than s, slen - plen would wrap around and
// memcmp would read out of bounds.
bool hasSuffix(const char* s, size_t slen, const char* p, size_t plen) {
  return slen >= plen && std::memcmp(s + slen - plen, p, plen) == 0;
}

// Strict whole-text conversions shared by the throwing and defaulting forms.
enum class ConvResult { kOk, kInvalid, kOutOfRange };

// Base 0 lets the prefix choose the radix: "0x1F" gives 31 and "010" gives 8. Leading white space
// is accepted, trailing characters are not. out is written only on success.
ConvResult parseInt64(const char* text, int64_t& out) {
  if (text == nullptr) return ConvResult::kInvalid;
  // strtoll sets errno on overflow but never resets it, so an old ERANGE would otherwise be taken
  // for this call's.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 0);
  // Tested before the range, so an overlong number followed by letters counts as invalid, not as
  // out of range.
  if (end == text || *end != '\0') return ConvResult::kInvalid;
  if (errno == ERANGE) return ConvResult::kOutOfRange;
  out = v;
  return ConvResult::kOk;
}

// Parses at 64 bits and then narrows: "3000000000" fits int64_t but exceeds 2147483647, so it is
// out of range here.
ConvResult parseInt32(const char* text, int32_t& out) {
  int64_t v = 0;
  ConvResult r = parseInt64(text, v);
  if (r != ConvResult::kOk) return r;
  if (v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return ConvResult::kOutOfRange;
  }
  out = static_cast<int32_t>(v);
  return ConvResult::kOk;
}

ConvResult parseDouble(const char* text, double& out) {
  if (text == nullptr) return ConvResult::kInvalid;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return ConvResult::kInvalid;
  // The isinf test catches the literal text "inf", which strtod accepts without setting errno. NaN
  // passes both tests.
  if (errno == ERANGE || std::isinf(v)) return ConvResult::kOutOfRange;
  out = v;
  return ConvResult::kOk;
}

// Unlike the number parsers this skips no white space, so " true" is invalid. It never reports
// kOutOfRange.
ConvResult parseBool(const char* text, bool& out) {
  if (text == nullptr) return ConvResult::kInvalid;
  size_t len = std::strlen(text);
  if (equalsNoCase(text, len, "true", 4) || std::strcmp(text, "1") == 0) {
    out = true;
    return ConvResult::kOk;
  }
  if (equalsNoCase(text, len, "false", 5) || std::strcmp(text, "0") == 0) {
    out = false;
    return ConvResult::kOk;
  }
  return ConvResult::kInvalid;
}

// Message wording for one target type. plain_invalid is separate because the kPlain text for
// int64_t ends in a colon, which textualMessage() would double.
struct TypeNames {
  const char* invalid;
  const char* range;
  const char* plain_invalid;  // wording of the plain style
};
const TypeNames kInt64Names{"Invalid int64_t type", "Underflow/Overflow int64_t type",
                            "Invalid int64_t type:"};
const TypeNames kInt32Names{"Invalid int32_t type", "Underflow/Overflow int32_t type",
                            "Invalid int32_t type"};
const TypeNames kDoubleNames{"Invalid double type", "Underflow/Overflow double type",
                             "Invalid double type"};
// The range entry only fills the slot, since parseBool has no out-of-range result.
const TypeNames kBoolNames{"Invalid bool type", "Invalid bool type", "Invalid bool type"};

// Builds, for example, "Underflow/Overflow int32_t type: 3000000000". A null input is shown as
// nothing after the colon, because appending a null pointer to a std::string is undefined.
std::string textualMessage(const TypeNames& names, ConvResult r, const char* text) {
  std::string msg = r == ConvResult::kOutOfRange ? names.range : names.invalid;
  msg += ": ";
  msg += text == nullptr ? "" : text;
  return msg;
}

[[noreturn]] void throwConversion(const TypeNames& names, ConvResult r,
                                  const char* text, YdoConvStyle style) {
  switch (style) {
    case YdoConvStyle::kPlain:
      throw std::runtime_error(r == ConvResult::kOutOfRange ? names.range
                                                            : names.plain_invalid);
    case YdoConvStyle::kTextual:
      throw std::runtime_error(textualMessage(names, r, text));
    case YdoConvStyle::kInvalidArgument:
      YcomExceptionUtil::throwInvalidArgument(textualMessage(names, r, text));
  }
  // Reached only by a style value outside the enumerators; a [[noreturn]] function must not run
  // off its end.
  throw std::runtime_error(textualMessage(names, r, text));
}

template <typename T, typename Parser>
T convertOrThrow(const char* text, YdoConvStyle style, const TypeNames& names,
                 Parser parse) {
  T v{};
  ConvResult r = parse(text, v);
  if (r != ConvResult::kOk) throwConversion(names, r, text, style);
  return v;
}

// Same parse step as convertOrThrow, but the failure is printed and swallowed, so a caller cannot
// tell def from a parsed value equal to it.
template <typename T, typename Parser>
T convertOrDefault(const char* text, T def, const TypeNames& names, Parser parse) {
  T v{};
  ConvResult r = parse(text, v);
  if (r != ConvResult::kOk) {
    std::cerr << textualMessage(names, r, text) << std::endl;
    return def;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- making

YdoStringPtr YdoStrUtil::toPtr() { return std::make_shared<std::string>(); }

YdoStringPtr YdoStrUtil::toPtr(const char* text) {
  // Constructing a std::string from a null pointer is undefined, hence the separate branch.
  return text ? std::make_shared<std::string>(text) : std::make_shared<std::string>();
}

// Copies exactly len bytes, embedded zero bytes included, so text needs no terminator but must
// have len readable bytes.
YdoStringPtr YdoStrUtil::toPtr(const char* text, int64_t len) {
  if (text == nullptr || len <= 0) return std::make_shared<std::string>();
  return std::make_shared<std::string>(text, static_cast<size_t>(len));
}

YdoStringPtr YdoStrUtil::toPtr(const std::string& s) {
  return std::make_shared<std::string>(s);
}

YdoStringPtr YdoStrUtil::moveToPtr(std::string&& s) {
  return std::make_shared<std::string>(std::move(s));
}

YdoStringPtr YdoStrUtil::toPtr(size_t count, char c) {
  return std::make_shared<std::string>(count, c);
}

YdoStringPtr YdoStrUtil::toPtr(int32_t v) {
  return std::make_shared<std::string>(std::to_string(v));
}

YdoStringPtr YdoStrUtil::toPtr(int64_t v) {
  return std::make_shared<std::string>(std::to_string(v));
}

// Makes an independent copy: later in-place edits of the result do not reach the holders of s.
YdoStringPtr YdoStrUtil::toPtr(const YdoStringPtr& s) {
  return s ? std::make_shared<std::string>(*s) : std::make_shared<std::string>();
}

std::string YdoStrUtil::toStr(int32_t v) { return std::to_string(v); }

// ---------------------------------------------------------------- reading

const char* YdoStrUtil::toPrint(const YdoStringPtr& s) {
  // The returned pointer belongs to the shared string and is valid only while that string lives
  // unmodified; the "<null>" text is static.
  return s ? s->c_str() : kNullText;
}

const char* YdoStrUtil::toPrint(const char* s) { return s ? s : kNullText; }

const char* YdoStrUtil::toCStr(const YdoStringPtr& s) { return s ? s->c_str() : ""; }

const char* YdoStrUtil::toCtrAllowingEmpty(const YdoStringPtr& s) {
  return s ? s->c_str() : "";
}

std::string YdoStrUtil::toStrAllowingEmtpy(const YdoStringPtr& s) {
  return s ? *s : std::string();
}

size_t YdoStrUtil::strSize(const YdoStringPtr& s) { return s ? s->size() : 0; }

size_t YdoStrUtil::strSize(const YdoStringSet& set) {
  size_t n = 0;
  for (const auto& s : set) n += strSize(s);
  return n;
}

size_t YdoStrUtil::strSize(const YdoStringSetPtr& set) {
  return set ? strSize(*set) : 0;
}

// Sums the bytes of keys and values, not the number of entries. An absent value adds 0.
size_t YdoStrUtil::strSize(const YdoStringMap& map) {
  size_t n = 0;
  for (const auto& [k, v] : map) n += strSize(k) + strSize(v);
  return n;
}

size_t YdoStrUtil::strSize(const YdoStringMapPtr& map) {
  return map ? strSize(*map) : 0;
}

// ---------------------------------------------------------------- tests

bool YdoStrUtil::equals(const YdoStringPtr& a, const YdoStringPtr& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// An absent string equals no std::string, not even an empty one.
bool YdoStrUtil::equals(const YdoStringPtr& a, const std::string& b) {
  return a && *a == b;
}

bool YdoStrUtil::equals(const YdoStringPtr& a, const char* b) {
  if (!a || !b) return !a && !b;
  // Compares the full stored length, so a string holding "ab", a zero byte and "c" does not equal
  // "ab".
  return *a == b;
}

bool YdoStrUtil::equals(const char* a, const char* b) {
  if (!a || !b) return false;
  return std::strcmp(a, b) == 0;
}

bool YdoStrUtil::equalsIgnoreCase(const YdoStringPtr& a, const YdoStringPtr& b) {
  if (!a || !b) return !a && !b;
  return equalsNoCase(a->data(), a->size(), b->data(), b->size());
}

bool YdoStrUtil::equalsIgnoreCase(const std::string& a, const std::string& b) {
  return equalsNoCase(a.data(), a.size(), b.data(), b.size());
}

bool YdoStrUtil::equalsIgnoreCase(const YdoStringPtr& a, const char* b) {
  if (!a || !b) return !a && !b;
  return equalsNoCase(a->data(), a->size(), b, std::strlen(b));
}

bool YdoStrUtil::startsWith(const YdoStringPtr& s, const char* prefix) {
  return s && prefix && hasPrefix(s->data(), s->size(), prefix, std::strlen(prefix));
}

bool YdoStrUtil::startsWith(const char* s, const char* prefix) {
  return s && prefix &&
         hasPrefix(s, std::strlen(s), prefix, std::strlen(prefix));
}

bool YdoStrUtil::endsWith(const YdoStringPtr& s, const char* suffix) {
  return s && suffix && hasSuffix(s->data(), s->size(), suffix, std::strlen(suffix));
}

bool YdoStrUtil::endsWith(const char* s, const char* suffix) {
  return s && suffix &&
         hasSuffix(s, std::strlen(s), suffix, std::strlen(suffix));
}

// For s "a/" and suffix "/" the match is at 1 and 1 + 1 equals the size 2, so the result is true;
// for s "/" the match is at 0 and the result is false. endsWith() accepts both.
bool YdoStrUtil::isEndWith(const std::string& s, const std::string& suffix) {
  size_t pos = s.rfind(suffix);
  return pos != std::string::npos && pos > 0 && pos + suffix.size() == s.size();
}

// Explicit lengths let zero bytes take part in the comparison, which the const char* form of
// endsWith() cannot do.
bool YdoStrUtil::binaryEndsWith(const char* data, size_t len, const char* suffix,
                                size_t suffix_len) {
  if (data == nullptr || suffix == nullptr) return false;
  return hasSuffix(data, len, suffix, suffix_len);
}

// Searches the whole stored length, past embedded zero bytes, whereas the const char* form stops
// at the first one.
bool YdoStrUtil::contains(const YdoStringPtr& s, const char* part) {
  return s && part && s->find(part) != std::string::npos;
}

bool YdoStrUtil::contains(const char* s, const char* part) {
  return s && part && std::strstr(s, part) != nullptr;
}

bool YdoStrUtil::contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// An empty list gives false, while an empty part is found in every string.
bool YdoStrUtil::containsAny(const std::string& s, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

// Narrower than strToBool(): "tRUE" is not true here, and there is no way to tell "false" from
// unrecognised text.
bool YdoStrUtil::isTrue(const YdoStringPtr& s) {
  return s && (*s == "true" || *s == "1" || *s == "TRUE" || *s == "True");
}

// list itself must not be null. The iterator points into the caller's vector, so adding or
// removing elements there can invalidate it.
YdoStringList::iterator YdoStrUtil::findFromList(const YdoStringListPtr& list,
                                                 const std::string& s) {
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (**it == s) return it;
  }
  return list->end();
}

// ---------------------------------------------------------------- conversions

namespace {

// Always reads base 10, so "010" gives 10 where parseInt64 gives 8, and "12abc" gives 12. Text
// without leading digits, such as "abc", leaves end at text and fails.
template <typename T>
bool leadingInteger(const YdoStringPtr& s, T& out) {
  if (!s || s->empty()) return false;
  const char* text = s->c_str();
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  // Does the narrowing check for int32_t; for int64_t strtoll's ERANGE has already caught values
  // that do not fit.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

}  // namespace

bool YdoStrUtil::stoi(const YdoStringPtr& s, int32_t& out) {
  return leadingInteger<int32_t>(s, out);
}

bool YdoStrUtil::stoll(const YdoStringPtr& s, int64_t& out) {
  return leadingInteger<int64_t>(s, out);
}

bool YdoStrUtil::strToDouble(const YdoStringPtr& s, double& out) {
  if (!s || s->empty()) return false;
  // An embedded zero byte would end the text early: reject it.
  if (std::strlen(s->c_str()) != s->size()) return false;
  return parseDouble(s->c_str(), out) == ConvResult::kOk;
}

bool YdoStrUtil::strToBool(const YdoStringPtr& s, bool& out) {
  if (!s || s->empty()) return false;
  // A "1" followed by a zero byte has size 2 but strlen 1, and would otherwise be read as true.
  if (std::strlen(s->c_str()) != s->size()) return false;
  return parseBool(s->c_str(), out) == ConvResult::kOk;
}

// ---------------------------------------------------------------- editing

YdoStringPtr YdoStrUtil::concat(const YdoStringPtr& a, const YdoStringPtr& b) {
  // Starts from a new string, so neither input changes and two absent inputs give an empty string,
  // where append() gives null.
  auto r = std::make_shared<std::string>();
  if (a) r->append(*a);
  if (b) r->append(*b);
  return r;
}

YdoStringPtr YdoStrUtil::concat(const char* a, const YdoStringPtr& b) {
  auto r = std::make_shared<std::string>(a ? a : "");
  if (b) r->append(*b);
  return r;
}

YdoStringPtr YdoStrUtil::concat(const YdoStringPtr& a, const char* b) {
  auto r = a ? std::make_shared<std::string>(*a) : std::make_shared<std::string>();
  if (b) r->append(b);
  return r;
}

YdoStringPtr YdoStrUtil::append(const YdoStringPtr& a, const YdoStringPtr& b) {
  if (!a) return b ? std::make_shared<std::string>(*b) : nullptr;
  if (b) a->append(*b);
  return a;
}

void YdoStrUtil::trim(const YdoStringPtr& s) {
  // Cutting the tail first leaves fewer bytes for ltrim() to move.
  rtrim(s);
  ltrim(s);
}

void YdoStrUtil::ltrim(const YdoStringPtr& s) {
  if (!s) return;
  // With nothing but white space the search gives npos, and erasing npos bytes from 0 empties the
  // string.
  s->erase(0, s->find_first_not_of(kSpaces));
}

void YdoStrUtil::rtrim(const YdoStringPtr& s) {
  if (!s) return;
  size_t pos = s->find_last_not_of(kSpaces);
  s->erase(pos == std::string::npos ? 0 : pos + 1);
}

std::string YdoStrUtil::toTrim(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return s;
  size_t last = s.find_last_not_of(' ');
  // For "  a b " first is 2 and last is 4, so 3 bytes remain: "a b". Tabs and line ends count as
  // text here, unlike in trim().
  return s.substr(first, last - first + 1);
}

YdoStringPtr YdoStrUtil::toTrim(const YdoStringPtr& s) {
  if (!s) return nullptr;
  // Returns a new string and leaves s as it was, in contrast to trim().
  return std::make_shared<std::string>(toTrim(*s));
}

void YdoStrUtil::toLower(const YdoStringPtr& s) {
  if (!s) return;
  for (char& c : *s) c = lowerByte(c);
}

bool YdoStrUtil::replaceAll(std::string& s, const char* from, const char* to) {
  // An empty from would match at start again and again without advancing, so the loop below would
  // never end.
  if (from == nullptr || to == nullptr || *from == '\0') return false;
  size_t from_len = std::strlen(from);
  size_t to_len = std::strlen(to);
  size_t before = s.size();
  size_t pos = s.find(from);
  if (pos == std::string::npos) return false;
  // Building into a second buffer means replaced text is never searched again: "aaa" with "aa" to
  // "a" gives "aa". As s stays untouched until the swap, from and to may point into it.
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (pos != std::string::npos) {
    out.append(s, start, pos - start);
    out.append(to, to_len);
    start = pos + from_len;
    pos = s.find(from, start);
  }
  out.append(s, start, std::string::npos);
  s.swap(out);
  // Compares lengths, not contents: "abab" with "a" to "b" becomes "bbbb" yet returns false.
  return s.size() != before;
}

bool YdoStrUtil::replaceAll(const YdoStringPtr& s, const char* from, const char* to) {
  if (!s) return false;
  return replaceAll(*s, from, to);
}

// The limit counts bytes, so a multi-byte character can be cut, and the dots come on top: "abcdef"
// with count 3 gives "abc...". A short string comes back as the same object, so editing the result
// in place also edits s.
YdoStringPtr YdoStrUtil::subStr(const YdoStringPtr& s, size_t count) {
  if (!s || s->size() <= count) return s;
  auto r = std::make_shared<std::string>(*s, 0, count);
  r->append("...");
  return r;
}

YdoStringPtr YdoStrUtil::subStrWithoutTail(const YdoStringPtr& s, size_t count) {
  if (!s || s->size() <= count) return s;
  return std::make_shared<std::string>(*s, 0, count);
}

// ---------------------------------------------------------------- split, join

namespace {

void pushTrimmed(const std::string& s, size_t from, size_t to,
                 const YdoStringListPtr& out) {
  // toTrim() returns an all-blank piece unchanged, so such a piece is kept: "a, ,b" split at ","
  // gives "a", " " and "b".
  std::string piece = YdoStrUtil::toTrim(s.substr(from, to - from));
  if (!piece.empty()) out->push_back(std::make_shared<std::string>(std::move(piece)));
}

}  // namespace

YdoStringListPtr YdoStrUtil::splitString(const std::string& s, const char* delim) {
  auto out = std::make_shared<YdoStringList>();
  splitString(s, delim, out);
  return out;
}

void YdoStrUtil::splitString(const std::string& s, const char* delim,
                             const YdoStringListPtr& out) {
  splitString(s, delim, std::numeric_limits<int>::max(), out);
}

// Appends to out without clearing it. With limit 2, "a,b,c" gives "a" and "b,c". The limit counts
// delimiters passed, not pieces kept: ",a,b" with limit 2 yields only "a,b", because the empty
// first piece used up the split.
void YdoStrUtil::splitString(const std::string& s, const char* delim, int limit,
                             const YdoStringListPtr& out) {
  if (!out) return;
  size_t dlen = delim ? std::strlen(delim) : 0;
  size_t start = 0;
  // With a null or empty delimiter the search is skipped and the whole text becomes one piece.
  if (dlen > 0) {
    int splits = 0;
    size_t pos;
    while (splits < limit - 1 && (pos = s.find(delim, start)) != std::string::npos) {
      pushTrimmed(s, start, pos, out);
      start = pos + dlen;
      ++splits;
    }
  }
  pushTrimmed(s, start, s.size(), out);
  // This may reallocate the vector, so iterators the caller holds into out can become invalid.
  out->shrink_to_fit();
}

void YdoStrUtil::splitString(const YdoStringPtr& s, const char* delim,
                             const YdoStringListPtr& out) {
  if (isEmpty(s)) return;
  splitString(*s, delim, out);
}

void YdoStrUtil::splitString(const YdoStringPtr& s, const char* delim, int limit,
                             const YdoStringListPtr& out) {
  if (isEmpty(s)) return;
  // Zero and negative limits are mapped here because the std::string form would treat them as one
  // piece.
  splitString(*s, delim, limit <= 0 ? std::numeric_limits<int>::max() : limit, out);
}

// Pieces are stored untrimmed: "a,,b," gives "a", "" and "b". Appends to out, and an empty s adds
// nothing.
void YdoStrUtil::splitStringWithEmptyString(const std::string& s, const char* delim,
                                            const YdoStringListPtr& out) {
  if (!out || s.empty()) return;
  size_t dlen = delim ? std::strlen(delim) : 0;
  if (dlen == 0) {
    out->push_back(std::make_shared<std::string>(s));
    return;
  }
  size_t start = 0;
  size_t pos;
  while ((pos = s.find(delim, start)) != std::string::npos) {
    out->push_back(std::make_shared<std::string>(s, start, pos - start));
    start = pos + dlen;
  }
  if (start < s.size()) out->push_back(std::make_shared<std::string>(s, start));
}

YdoStringPtr YdoStrUtil::joinStrings(const YdoStringList& list, const char* sep) {
  auto r = std::make_shared<std::string>();
  for (size_t i = 0; i < list.size(); ++i) {
    if (isEmpty(list[i])) continue;
    r->append(*list[i]);
    // The test uses the index, not what is still to be written: {"a", "", "b"} joined with ","
    // gives "a,b", but {"a", ""} gives "a,".
    if (i + 1 < list.size() && sep) r->append(sep);
  }
  return r;
}

YdoStringPtr YdoStrUtil::joinStrings(const YdoStringListPtr& list, const char* sep) {
  return list ? joinStrings(*list, sep) : std::make_shared<std::string>();
}

// ---------------------------------------------------------------- free conversions

int64_t StrToInt64(const char* text, YdoConvStyle style) {
  return convertOrThrow<int64_t>(text, style, kInt64Names, parseInt64);
}

int32_t StrToInt32(const char* text, YdoConvStyle style) {
  return convertOrThrow<int32_t>(text, style, kInt32Names, parseInt32);
}

double StrToDouble(const char* text, YdoConvStyle style) {
  return convertOrThrow<double>(text, style, kDoubleNames, parseDouble);
}

bool StrToBool(const char* text, YdoConvStyle style) {
  return convertOrThrow<bool>(text, style, kBoolNames, parseBool);
}

// A plain number as second argument selects this form, since YdoConvStyle is a scoped enum and no
// integer converts to it implicitly.
int64_t StrToInt64(const char* text, int64_t def) {
  return convertOrDefault<int64_t>(text, def, kInt64Names, parseInt64);
}

int32_t StrToInt32(const char* text, int32_t def) {
  return convertOrDefault<int32_t>(text, def, kInt32Names, parseInt32);
}

double StrToDouble(const char* text, double def) {
  return convertOrDefault<double>(text, def, kDoubleNames, parseDouble);
}

bool StrToBool(const char* text, bool def) {
  return convertOrDefault<bool>(text, def, kBoolNames, parseBool);
}

// ---------------------------------------------------------------- exceptions

void YcomExceptionUtil::throwInvalidArgument(const char* text) {
  // The standard exceptions take a C string that must not be null, so null becomes an empty
  // message.
  throw std::invalid_argument(text ? text : "");
}

void YcomExceptionUtil::throwInvalidArgument(const std::string& text) {
  throw std::invalid_argument(text);
}

void YcomExceptionUtil::throwRuntimeError(const char* text) {
  throw std::runtime_error(text ? text : "");
}
