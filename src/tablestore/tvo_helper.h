// Small utilities of the table-service client: time texts, Base64, MD5,
// HMAC-SHA1, URL coding, endpoint parsing and the enumeration texts used in
// the codec's messages. All static, reentrant and stateless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablestore/tvo_client_types.h"
#include "tablestore/tvo_types.h"

namespace nubora::tavlo {

class TVOHelper {
 public:
  TVOHelper() = delete;

  static std::string UUIDString();
  // Current UTC time as "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
  static std::string ISO8601TimeString();
  static int64_t LocalTimeInSecond();
  // Seconds since the epoch of an HTTP date ("Thu, 01 Jan 1970 00:00:10 GMT"), or -1.
  static int64_t UTCString2LocalTime(const std::string& text);

  static void StringToLower(const std::string& text, std::string* out);
  static std::string StringToLower(const std::string& text);
  // Removes leading and trailing ' ', '\r' and '\n'.
  static void StringTrim(std::string* text);
  static std::string StringTrim(const std::string& text);
  static void StringSplit(const std::string& text, const std::string& separator,
                          std::vector<std::string>* out);
  static bool StartsWith(const std::string& text, const std::string& prefix);

  // Standard alphabet with padding, no line breaks.
  static bool Base64Encode(const std::string& bytes, std::string* out);
  // False on input the decoder rejects; never truncates.
  static bool Base64Decode(const std::string& text, std::string* out);
  // Raw 16-byte digest.
  static void MD5String(const std::string& bytes, std::string* out);
  // Raw 20-byte HMAC-SHA1 (RFC 2104).
  static void HmacSha1(const std::string& key, const std::string& data, std::string* out);

  static char Dec2HexChar(int16_t value);
  static int16_t HexChar2Dec(char c);
  static void EncodeURL(const std::string& text, std::string* out);
  static std::string EncodeURL(const std::string& text);
  // Appends the decoded text; a '%' without two hex digits after it is kept.
  static void DecodeURL(const std::string& text, std::string* out);
  static std::string DecodeURL(const std::string& text);

  static int64_t StringToInt64(const std::string& text);
  static std::string Int64ToString(int64_t value);
  static std::string BoolToString(bool value);

  static std::string PrimaryKeyTypeToString(PrimaryKeyType type);
  static std::string ColumnTypeToString(ColumnType type);
  static std::string TagTypeToString(int32_t tag);
  static std::string VariantTypeToString(int32_t type);
  static std::string CompareOperatorToString(SingleColumnCondition::CompareOperator op);
  static std::string LogicOperatorToString(CompositeColumnCondition::LogicOperator op);
  static std::string ColumnConditionTypeToString(ColumnConditionType type);
  static std::string DirectionToString(RangeRowQueryCriteria::Direction direction);

  // Fills *out with scheme, host and port, or leaves it empty.
  static void ParseEndpoint(const std::string& endpoint, std::vector<std::string>* out);
};

}  // namespace nubora::tavlo
