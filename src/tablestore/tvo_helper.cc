/*
 * Turns values into the text and byte forms a table-service client needs: ids, timestamps,
 * digests, Base64, URL escapes, enum names and endpoint parts. The functions keep no state between
 * calls; those with an output pointer write through it, and the overloads that return a string
 * wrap them. Digests come out as raw bytes, so they need a step such as Base64Encode before they
 * can stand in text. ParseEndpoint decides by the number of pieces StringSplit returns.
 */
#include "tablestore/tvo_helper.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/time.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace nubora::tavlo {

namespace {

// The prefix brings the opening parenthesis and this adds the closing one, so "UNKNOWN_TYPE(" with
// 9 gives UNKNOWN_TYPE(9).
std::string unknown(const char* prefix, int64_t value) {
  return std::string(prefix) + std::to_string(value) + ")";
}

std::string unknownType(uint32_t value) { return unknown("UNKNOWN_TYPE(", value); }

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

}  // namespace

std::string TVOHelper::UUIDString() {
  uuid_t uuid;
  uuid_generate(uuid);
  // The text form has 36 characters, and uuid_unparse adds a terminating null.
  char text[37];
  uuid_unparse(uuid, text);
  return std::string(text);
}

std::string TVOHelper::ISO8601TimeString() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm parts;
  gmtime_r(&now.tv_sec, &parts);
  // Room for 20 characters up to and including the dot, six digits, the Z and the null: 20 + 6 + 1
  // + 1 = 28.
  char buffer[28];
  strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S.", &parts);
  // Starts on the null that strftime left at index 20. The zero padding keeps the fraction right:
  // 42 microseconds become 000042Z.
  snprintf(buffer + 20, 8, "%06dZ", static_cast<int>(now.tv_usec));
  return std::string(buffer);
}

int64_t TVOHelper::LocalTimeInSecond() { return static_cast<int64_t>(time(nullptr)); }

int64_t TVOHelper::UTCString2LocalTime(const std::string& text) {
  struct tm parts = {};
  if (strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) return -1;
  // timegm reads the fields as UTC, where mktime would apply the local time zone; one minute after
  // the epoch gives 60.
  return static_cast<int64_t>(timegm(&parts));
}

void TVOHelper::StringToLower(const std::string& text, std::string* out) {
  if (out == nullptr) return;
  out->resize(text.size());
  // tolower is defined only for unsigned char values and EOF, so a char that may be negative is
  // cast first.
  for (size_t i = 0; i < text.size(); ++i) {
    (*out)[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  }
}

std::string TVOHelper::StringToLower(const std::string& text) {
  std::string out;
  StringToLower(text, &out);
  return out;
}

void TVOHelper::StringTrim(std::string* text) {
  if (text == nullptr) return;
  static constexpr const char* kBlank = " \r\n";
  size_t begin = text->find_first_not_of(kBlank);
  // Empty or all-blank text has no character to keep, and substr would throw if begin were npos.
  if (begin == std::string::npos) {
    text->clear();
    return;
  }
  size_t end = text->find_last_not_of(kBlank);
  *text = text->substr(begin, end - begin + 1);
}

std::string TVOHelper::StringTrim(const std::string& text) {
  std::string out = text;
  StringTrim(&out);
  return out;
}

// Empty pieces are kept, except after a final separator: "a::b" gives a, an empty piece and b,
// while "a:" gives just a. The output is cleared before the text is read, so the text must not be
// an element of it.
void TVOHelper::StringSplit(const std::string& text, const std::string& separator,
                            std::vector<std::string>* out) {
  out->clear();
  // An empty separator would match at start again and again, and the loop would never end.
  if (text.empty() || separator.empty()) {
    out->push_back(text);
    return;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    out->push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  if (start < text.size()) out->push_back(text.substr(start));
}

bool TVOHelper::StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool TVOHelper::Base64Encode(const std::string& bytes, std::string* out) {
  if (out == nullptr) return false;
  BIO* filter = BIO_new(BIO_f_base64());
  BIO* sink = BIO_new(BIO_s_mem());
  if (filter == nullptr || sink == nullptr) {
    // No chain owns the two yet, so each is freed by itself; BIO_free accepts null.
    BIO_free(filter);
    BIO_free(sink);
    return false;
  }
  // Without this flag the filter would break its output into lines.
  BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
  // From here chain owns both BIOs, and sink is only a borrowed pointer into it.
  BioPtr chain(BIO_push(filter, sink));
  size_t offset = 0;
  while (offset < bytes.size()) {
    // BIO_write takes an int length, so large input goes in pieces of at most 1 << 30 bytes.
    size_t chunk = std::min<size_t>(bytes.size() - offset, 1 << 30);
    int written = BIO_write(chain.get(), bytes.data() + offset, static_cast<int>(chunk));
    if (written <= 0) return false;
    offset += static_cast<size_t>(written);
  }
  // The flush writes the last incomplete group of three bytes with its padding; without it the end
  // of the text would be missing.
  if (BIO_flush(chain.get()) != 1) return false;
  char* data = nullptr;
  // data points into memory the sink owns, so it must be copied before chain is destroyed.
  long length = BIO_get_mem_data(sink, &data);
  out->assign(data == nullptr ? "" : data, data == nullptr ? 0 : static_cast<size_t>(length));
  return true;
}

bool TVOHelper::Base64Decode(const std::string& text, std::string* out) {
  if (out == nullptr) return false;
  // Strict decoding of the whole text: every byte must belong to the
  // alphabet (padding only at the end) and the length must be a multiple of
  // four, so no input is silently shortened.
  if (text.size() % 4 != 0 || text.size() > (1ull << 31)) return false;
  std::string decoded(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // EVP_DecodeBlock accepts '=' inside the text as zero bits; refuse it.
  if (text.find('=') < text.size() - padding) return false;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives length 3 with padding 2, which
  // leaves the single byte M.
  decoded.resize(static_cast<size_t>(length) - padding);
  *out = std::move(decoded);
  return true;
}

// The result is 16 raw bytes, not hex digits; a failed digest leaves an empty string.
void TVOHelper::MD5String(const std::string& bytes, std::string* out) {
  if (out == nullptr) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    out->clear();
    return;
  }
  out->assign(reinterpret_cast<const char*>(digest), length);
}

// The result is 20 raw bytes; an empty string marks failure.
void TVOHelper::HmacSha1(const std::string& key, const std::string& data, std::string* out) {
  if (out == nullptr) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    out->clear();
    return;
  }
  out->assign(reinterpret_cast<const char*>(digest), length);
}

char TVOHelper::Dec2HexChar(int16_t value) {
  if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  if (value >= 10 && value <= 15) return static_cast<char>('A' + value - 10);
  return '\0';
}

// Accepts both cases; -1 lets DecodeURL tell a real escape from a plain percent sign.
int16_t TVOHelper::HexChar2Dec(char c) {
  if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int16_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int16_t>(c - 'A' + 10);
  return -1;
}

void TVOHelper::EncodeURL(const std::string& text, std::string* out) {
  if (out == nullptr) return;
  out->clear();
  for (char c : text) {
    // As a negative char, a byte from 0x80 up would not shift down to a value in 0 to 15.
    auto byte = static_cast<unsigned char>(c);
    // Characters such as - and _ are escaped too: - is 0x2D and becomes %2D. The isascii test
    // keeps high bytes out whatever the locale calls a letter.
    if (isascii(byte) && (isalnum(byte) || c == '/' || c == '.')) {
      out->push_back(c);
    } else {
      out->push_back('%');
      out->push_back(Dec2HexChar(static_cast<int16_t>(byte >> 4)));
      out->push_back(Dec2HexChar(static_cast<int16_t>(byte & 0x0f)));
    }
  }
}

std::string TVOHelper::EncodeURL(const std::string& text) {
  std::string out;
  EncodeURL(text, &out);
  return out;
}

void TVOHelper::DecodeURL(const std::string& text, std::string* out) {
  if (out == nullptr) return;
  for (size_t i = 0; i < text.size(); ++i) {
    // Without two hex digits after it, a percent sign is copied as it stands. For %41 the byte is
    // 4 * 16 + 1 = 65, the letter A.
    if (text[i] == '%' && i + 2 < text.size() && HexChar2Dec(text[i + 1]) >= 0 &&
        HexChar2Dec(text[i + 2]) >= 0) {
      out->push_back(static_cast<char>(HexChar2Dec(text[i + 1]) * 16 + HexChar2Dec(text[i + 2])));
      i += 2;
    } else {
      out->push_back(text[i]);
    }
  }
}

std::string TVOHelper::DecodeURL(const std::string& text) {
  std::string out;
  DecodeURL(text, &out);
  return out;
}

int64_t TVOHelper::StringToInt64(const std::string& text) {
  // strtoll stops at the first character that is no digit, so "12ab" gives 12; text without a
  // number gives 0, and overflow gives the nearest int64 limit.
  return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

std::string TVOHelper::Int64ToString(int64_t value) { return std::to_string(value); }

std::string TVOHelper::BoolToString(bool value) { return value ? "true" : "false"; }

std::string TVOHelper::PrimaryKeyTypeToString(PrimaryKeyType type) {
  switch (type) {
    case PKT_INTEGER:
      return "PKT_INTEGER";
    case PKT_STRING:
      return "PKT_STRING";
    case PKT_BINARY:
      return "PKT_BINARY";
  }
  // Reached by values that match no case above; they keep their number in the text.
  return unknownType(type);
}

std::string TVOHelper::ColumnTypeToString(ColumnType type) {
  switch (type) {
    case CT_STRING:
      return "CT_STRING";
    case CT_INTEGER:
      return "CT_INTEGER";
    case CT_BINARY:
      return "CT_BINARY";
    case CT_BOOLEAN:
      return "CT_BOOLEAN";
    case CT_DOUBLE:
      return "CT_DOUBLE";
    default:
      return unknownType(type);
  }
}

std::string TVOHelper::TagTypeToString(int32_t tag) {
  static const char* const kTags[] = {
      "TAG_ROW_PK",           "TAG_ROW_DATA",          "TAG_CELL",
      "TAG_CELL_NAME",        "TAG_CELL_VALUE",        "TAG_CELL_TYPE",
      "TAG_CELL_TIMESTAMP",   "TAG_DELETE_ROW_MARKER", "TAG_ROW_CHECKSUM",
      "TAG_CELL_CHECKSUM"};
  // Tags count from 1 and the table from 0, so tag 10 reads kTags[9], TAG_CELL_CHECKSUM. The order
  // of the table is therefore fixed by the tag values.
  if (tag >= 1 && tag <= 10) return kTags[tag - 1];
  return unknown("UNKNOWN_TAG(", tag);
}

// The numbers have gaps: 4, 5 and 8 have no case, so 4 comes out as UNKNOWN_TYPE(4).
std::string TVOHelper::VariantTypeToString(int32_t type) {
  switch (type) {
    case 0:
      return "VT_INTEGER";
    case 1:
      return "VT_DOUBLE";
    case 2:
      return "VT_BOOLEAN";
    case 3:
      return "VT_STRING";
    case 6:
      return "VT_NULL";
    case 7:
      return "VT_BLOB";
    case 9:
      return "VT_INF_MIN";
    case 10:
      return "VT_INF_MAX";
    default:
      return unknown("UNKNOWN_TYPE(", type);
  }
}

std::string TVOHelper::CompareOperatorToString(SingleColumnCondition::CompareOperator op) {
  static const char* const kNames[] = {"EQUAL",         "NOT_EQUAL", "GREATER_THAN",
                                       "GREATER_EQUAL", "LESS_THAN", "LESS_EQUAL"};
  // Operators count from 1, so 6 reads kNames[5], LESS_EQUAL; the range check keeps other values
  // from indexing outside the table.
  if (op >= 1 && op <= 6) return kNames[op - 1];
  return unknownType(op);
}

std::string TVOHelper::LogicOperatorToString(CompositeColumnCondition::LogicOperator op) {
  static const char* const kNames[] = {"NOT", "AND", "OR"};
  if (op >= 1 && op <= 3) return kNames[op - 1];
  return unknownType(op);
}

std::string TVOHelper::ColumnConditionTypeToString(ColumnConditionType type) {
  if (type == SINGLE_COLUMN_CONDITION) return "SINGLE_COLUMN_CONDITION";
  if (type == COMPOSITE_COLUMN_CONDITION) return "COMPOSITE_COLUMN_CONDITION";
  return unknownType(type);
}

std::string TVOHelper::DirectionToString(RangeRowQueryCriteria::Direction direction) {
  if (direction == RangeRowQueryCriteria::FORWARD) return "FORWARD";
  if (direction == RangeRowQueryCriteria::BACKWARD) return "BACKWARD";
  return unknownType(direction);
}

// Yields exactly scheme, host and port, or an empty vector when the endpoint is refused.
// "host:8080" gives http, host and 8080.
void TVOHelper::ParseEndpoint(const std::string& endpoint, std::vector<std::string>* out) {
  out->clear();
  std::string text = endpoint;
  if (!text.empty() && text.back() == '/') text.pop_back();
  std::vector<std::string> parts;
  StringSplit(text, "://", &parts);
  std::string scheme;
  std::string rest;
  if (parts.size() == 1) {
    scheme = "http";
    rest = parts[0];
  } else if (parts.size() == 2 && (parts[0] == "http" || parts[0] == "https")) {
    scheme = parts[0];
    rest = parts[1];
  } else {
    return;
  }
  // Reusing parts works because rest is a copy; StringSplit clears the vector first.
  StringSplit(rest, ":", &parts);
  std::string host;
  std::string port;
  if (parts.size() == 1) {
    host = parts[0];
    // The scheme supplies the port when none is split off.
    port = scheme == "https" ? "443" : "80";
  } else if (parts.size() == 2) {
    host = parts[0];
    port = parts[1];
  } else {
    return;
  }
  if (host.empty()) return;
  *out = {scheme, host, port};
}

}  // namespace nubora::tavlo
