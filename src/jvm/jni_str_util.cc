/*
 * Trims, splits, parses, replaces and prints text for the bridge, adding what the forwarding
 * functions in the header do not cover. The simpler splitString overloads funnel into the one with
 * a piece limit, both number parsers share parseNumber, and the vector overloads of toStr share
 * vectorToStr. Bad input is reported through return values, and no state is kept between calls.
 */
#include "jvm/jni_str_util.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

const YdoStringPtr JniStrUtil::EMPTY = std::make_shared<std::string>();

YdoStringPtr JniStrUtil::toTrim(const std::string& s) {
  return std::make_shared<std::string>(YdoStrUtil::toTrim(s));
}

YdoStringPtr JniStrUtil::toTrim(const YdoStringPtr& s) {
  if (!s) return nullptr;
  return toTrim(*s);
}

bool JniStrUtil::binaryEndsWith(const char* data, int32_t len, const char* suffix,
                                int32_t suffixLen) {
  if (data == nullptr || suffix == nullptr || len < 0 || suffixLen < 0 ||
      len < suffixLen) {
    return false;
  }
  // Compares backwards from the last byte. Lengths are explicit, so zero bytes inside the data are
  // compared like others. With len 4 and suffixLen 3 it checks indexes 3, 2 and 1 of data; a
  // suffixLen of 0 gives true.
  for (int32_t i = 1; i <= suffixLen; ++i) {
    if (data[len - i] != suffix[suffixLen - i]) return false;
  }
  return true;
}

namespace {

template <typename T, typename Conv>
bool parseNumber(const YdoStringPtr& s, T& out, Conv conv) {
  if (!s || s->empty()) return false;
  try {
    // Assigned only after conv returns, so a throw leaves out unchanged. Through stoi, "12abc"
    // gives 12, while "3000000000" exceeds the int range, throws and gives false.
    out = conv(*s);
    return true;
  } catch (const std::exception& e) {
    std::cerr << "Failed to parse std::string " << *s << " to int, error " << e.what();
    return false;
  }
}

template <typename T>
std::string vectorToStr(const std::vector<T>& v) {
  std::ostringstream os;
  os << "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i != 0) os << " ";
    os << v[i];
  }
  os << "]";
  return os.str();
}

}  // namespace

bool JniStrUtil::stoi(const YdoStringPtr& s, int32_t& out) {
  return parseNumber(s, out, [](const std::string& t) { return std::stoi(t); });
}

bool JniStrUtil::stoll(const YdoStringPtr& s, int64_t& out) {
  return parseNumber(s, out,
                     [](const std::string& t) { return static_cast<int64_t>(std::stoll(t)); });
}

YdoStringListPtr JniStrUtil::splitString(const std::string& s, const char* sep) {
  auto out = std::make_shared<YdoStringList>();
  splitString(s, sep, out);
  return out;
}

void JniStrUtil::splitString(const std::string& s, const char* sep,
                             const YdoStringListPtr& out) {
  // A limit of 0 means no limit.
  splitString(s, sep, 0, out);
}

void JniStrUtil::splitString(const std::string& s, const char* sep, int n,
                             const YdoStringListPtr& out) {
  // Pieces are appended; whatever out already holds stays in front of them.
  if (!out) return;
  // Unlike toTrim, a piece made only of spaces counts as empty here.
  auto add = [&out](const std::string& piece) {
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) return;
    const size_t last = piece.find_last_not_of(' ');
    out->push_back(std::make_shared<std::string>(piece.substr(first, last - first + 1)));
  };
  const size_t sepLen = sep == nullptr ? 0 : std::strlen(sep);
  size_t start = 0;
  // Starts at 1 to reserve a place for the remainder. Splitting "a, b,,c" at "," with n = 2 gives
  // "a" and "b,,c"; with n = 0 it gives "a", "b" and "c". Dropped pieces still use up the limit.
  int pieces = 1;
  // An empty separator would match at start without ever moving on, so the whole text is then one
  // piece.
  if (sepLen != 0) {
    for (size_t pos = s.find(sep); pos != std::string::npos && (n <= 0 || pieces < n);
         pos = s.find(sep, start)) {
      add(s.substr(start, pos - start));
      ++pieces;
      start = pos + sepLen;
    }
  }
  // After a trailing separator start equals the length, which substr accepts; the empty piece is
  // dropped.
  add(s.substr(start));
  out->shrink_to_fit();
}

int32_t JniStrUtil::replace(char* dst, int32_t capacity, const char* src,
                            const char* placeholder, const char* value) {
  if (dst == nullptr) return -1;
  if (capacity < 0) return -2;
  if (src == nullptr) return -3;
  if (value == nullptr) value = "";
  const size_t srcLen = std::strlen(src);
  const size_t phLen = placeholder == nullptr ? 0 : std::strlen(placeholder);
  if (phLen == 0 || std::strstr(src, placeholder) == nullptr) {
    if (srcLen >= static_cast<size_t>(capacity)) return static_cast<int32_t>(srcLen + 1);
    std::memcpy(dst, src, srcLen + 1);
    return 0;
  }
  const size_t valueLen = std::strlen(value);
  size_t count = 0;
  // Steps over whole matches exactly as the writing loop does, so the measured size fits what is
  // written: "aa" occurs once in "aaa".
  for (const char* p = std::strstr(src, placeholder); p != nullptr;
       p = std::strstr(p + phLen, placeholder)) {
    ++count;
  }
  // Signed, since a value shorter than the placeholder shrinks the text. For "x-%s-%s", "%s" and
  // "abc" this is 7 + 2 * (3 - 2) = 9, so a capacity of 9 returns 10.
  const int64_t resultLen = static_cast<int64_t>(srcLen) +
                            static_cast<int64_t>(count) *
                                (static_cast<int64_t>(valueLen) - static_cast<int64_t>(phLen));
  if (resultLen >= capacity) return static_cast<int32_t>(resultLen + 1);
  char* out = dst;
  const char* in = src;
  // Reads from src and writes to dst with memcpy, so the two buffers must not overlap.
  for (const char* p = std::strstr(in, placeholder); p != nullptr;
       p = std::strstr(in, placeholder)) {
    std::memcpy(out, in, static_cast<size_t>(p - in));
    out += p - in;
    std::memcpy(out, value, valueLen);
    out += valueLen;
    in = p + phLen;
  }
  // Copies the rest after the last match together with the terminator.
  std::strcpy(out, in);
  return 0;
}

std::string JniStrUtil::toStr(const std::vector<uint16_t>& v) { return vectorToStr(v); }
std::string JniStrUtil::toStr(const std::vector<int16_t>& v) { return vectorToStr(v); }
std::string JniStrUtil::toStr(const std::vector<int32_t>& v) { return vectorToStr(v); }
std::string JniStrUtil::toStr(const std::vector<int64_t>& v) { return vectorToStr(v); }
std::string JniStrUtil::toStr(const std::vector<float>& v) { return vectorToStr(v); }
std::string JniStrUtil::toStr(const std::vector<double>& v) { return vectorToStr(v); }
