// Exceptions and TVOHelper utilities against published answers and the
// texts the codec relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablestore/tvo_exception.h"
#include "tablestore/tvo_helper.h"
#include "tablestore_test_util.h"

namespace nubora::tavlo {
namespace {

std::string hex(const std::string& bytes) { return tvotest::hexLower(bytes); }

std::string base64(const std::string& bytes) {
  std::string out;
  EXPECT_TRUE(TVOHelper::Base64Encode(bytes, &out));
  return out;
}

// `pattern`: 'd' a decimal digit, 'x' a hex digit, any other character itself.
bool matches(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool ok = pattern[i] == 'd' ? isdigit(c) != 0 : pattern[i] == 'x' ? isxdigit(c) != 0 : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

TEST(TvoException, WhatTexts) {
  EXPECT_STREQ(TVOClientException("The buffer is full.").what(), "Message: The buffer is full.");
  EXPECT_STREQ(TVOClientException("m", "t1").what(), "Message: m, TraceId: t1");
  EXPECT_STREQ(TVOClientException("m", "").what(), "Message: m");
  EXPECT_EQ(TVOClientException("m", "t1").GetMessage(), "m");
  EXPECT_EQ(TVOClientException("m", "t1").GetTraceId(), "t1");
  TVOException e("C", "M", "R", "T", 403);
  EXPECT_STREQ(e.what(), "ErrorCode: C, Message: M, RequestId: R, TraceId: T, HttpStatus: 403");
  EXPECT_EQ(e.GetErrorCode(), "C");
  EXPECT_EQ(e.GetMessage(), "M");
  EXPECT_EQ(e.GetRequestId(), "R");
  EXPECT_EQ(e.GetTraceId(), "T");
  EXPECT_EQ(e.GetHttpStatus(), 403);
}

TEST(TvoHelper, DigestsAndSignaturesMatchPublishedAnswers) {
  std::string out;
  TVOHelper::HmacSha1(std::string(20, '\x0b'), "Hi There", &out);
  EXPECT_EQ(hex(out), "b617318655057264e28bc0b6fb378c8ef146be00");
  TVOHelper::HmacSha1(std::string(80, '\xaa'),
                      "Test Using Larger Than Block-Size Key - Hash Key First", &out);
  EXPECT_EQ(hex(out), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  // A 64-byte key is used as it is, a 65-byte one through its digest: both
  // give 20 raw bytes, and differ.
  std::string exact;
  std::string longer;
  TVOHelper::HmacSha1(std::string(64, 'k'), "d", &exact);
  TVOHelper::HmacSha1(std::string(65, 'k'), "d", &longer);
  EXPECT_EQ(exact.size(), 20u);
  EXPECT_EQ(longer.size(), 20u);
  EXPECT_NE(exact, longer);

  TVOHelper::MD5String("", &out);
  EXPECT_EQ(base64(out), "1B2M2Y8AsgTpgAmY7PhCfg==");
  TVOHelper::MD5String("", nullptr);  // does nothing
}

TEST(TvoHelper, Base64RoundTripsWithoutLineBreaksOrTruncation) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_FALSE(TVOHelper::Base64Encode("x", nullptr));
  EXPECT_FALSE(TVOHelper::Base64Decode("eA==", nullptr));

  std::string big(200 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string encoded = base64(big);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  std::string decoded;
  ASSERT_TRUE(TVOHelper::Base64Decode(encoded, &decoded));
  EXPECT_EQ(decoded, big);

  // More than 1 MiB decodes whole instead of being cut.
  std::string huge(3 * 1024 * 1024 + 1, 'z');
  ASSERT_TRUE(TVOHelper::Base64Decode(base64(huge), &decoded));
  EXPECT_EQ(decoded.size(), huge.size());

  for (const char* bad : {"Zm9", "Zm9v!mFy", "Z=9v", "====", "Zm9vYmFy\n"}) {
    std::string keep = "unchanged";
    EXPECT_FALSE(TVOHelper::Base64Decode(bad, &keep)) << bad;
    EXPECT_EQ(keep, "unchanged") << bad;
  }
  ASSERT_TRUE(TVOHelper::Base64Decode("Zm8=", &decoded));
  EXPECT_EQ(decoded, "fo");
  ASSERT_TRUE(TVOHelper::Base64Decode("", &decoded));
  EXPECT_EQ(decoded, "");
}

TEST(TvoHelper, StringSplitTable) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a;;b;", ";", {"a", "", "b"}},
      {";a", ";", {"", "a"}},
      {"", ";", {""}},
      {"a;b", "", {"a;b"}},
      {"x://y", "://", {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out{"stale"};
    TVOHelper::StringSplit(c.text, c.separator, &out);
    EXPECT_EQ(out, c.parts) << c.text;
  }
}

TEST(TvoHelper, ParseEndpointTable) {
  struct Case {
    const char* endpoint;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"h", {"http", "h", "80"}},
      {"https://h/", {"https", "h", "443"}},
      {"http://h:x", {"http", "h", "x"}},
      {"http://h:8080/", {"http", "h", "8080"}},
      {"http://", {"http", "http", "/"}},
      {"ftp://h", {}},
      {"HTTPS://h", {}},
      {"a://b://c", {}},
      {"h:1:2", {}},
      {"http://:80", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out{"stale"};
    TVOHelper::ParseEndpoint(c.endpoint, &out);
    EXPECT_EQ(out, c.parts) << c.endpoint;
  }
}

TEST(TvoHelper, UrlCoding) {
  EXPECT_EQ(TVOHelper::EncodeURL(" ~\xFF/.-"), "%20%7E%FF/.%2D");
  EXPECT_EQ(TVOHelper::EncodeURL("aZ09_"), "aZ09%5F");
  std::string out = "pre:";
  TVOHelper::DecodeURL("%41%2f+", &out);
  EXPECT_EQ(out, "pre:A/+");
  // A '%' without two hex digits after it stays as it is; nothing past the end is read.
  for (const char* text : {"%", "a%", "%4", "%zz", "%4g", "100%"}) {
    EXPECT_EQ(TVOHelper::DecodeURL(text), text) << text;
  }
  EXPECT_EQ(TVOHelper::Dec2HexChar(15), 'F');
  EXPECT_EQ(TVOHelper::Dec2HexChar(16), '\0');
  EXPECT_EQ(TVOHelper::HexChar2Dec('b'), 11);
  EXPECT_EQ(TVOHelper::HexChar2Dec('g'), -1);
}

TEST(TvoHelper, TimeTexts) {
  EXPECT_EQ(TVOHelper::UTCString2LocalTime("Thu, 01 Jan 1970 00:00:10 GMT"), 10);
  EXPECT_EQ(TVOHelper::UTCString2LocalTime("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(TVOHelper::UTCString2LocalTime("garbage"), -1);
  EXPECT_TRUE(matches(TVOHelper::ISO8601TimeString(), "dddd-dd-ddTdd:dd:dd.ddddddZ"));
  EXPECT_GT(TVOHelper::LocalTimeInSecond(), 1600000000);
  std::string uuid = TVOHelper::UUIDString();
  EXPECT_TRUE(matches(uuid, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"));
  EXPECT_NE(uuid, TVOHelper::UUIDString());
}

TEST(TvoHelper, SmallTextUtilities) {
  EXPECT_EQ(TVOHelper::StringToLower("AbC"), "abc");
  EXPECT_EQ(TVOHelper::StringTrim(std::string("\t \r\nx y\n \t")), "\t \r\nx y\n \t");
  EXPECT_EQ(TVOHelper::StringTrim(std::string(" \r\nx y\n ")), "x y");
  EXPECT_EQ(TVOHelper::StringTrim(std::string(" \r\n")), "");
  std::string inPlace = "  v ";
  TVOHelper::StringTrim(&inPlace);
  EXPECT_EQ(inPlace, "v");
  EXPECT_TRUE(TVOHelper::StartsWith("x-tvo-date", "x-tvo-"));
  EXPECT_TRUE(TVOHelper::StartsWith("a", ""));
  EXPECT_FALSE(TVOHelper::StartsWith("x", "xy"));
  EXPECT_EQ(TVOHelper::StringToInt64("  -42abc"), -42);
  EXPECT_EQ(TVOHelper::StringToInt64("none"), 0);
  EXPECT_EQ(TVOHelper::StringToInt64("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(TVOHelper::Int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(TVOHelper::BoolToString(false), "false");
}

TEST(TvoHelper, EnumerationTexts) {
  EXPECT_EQ(TVOHelper::TagTypeToString(9), "TAG_ROW_CHECKSUM");
  EXPECT_EQ(TVOHelper::TagTypeToString(-1), "UNKNOWN_TAG(-1)");
  EXPECT_EQ(TVOHelper::TagTypeToString(0), "UNKNOWN_TAG(0)");
  EXPECT_EQ(TVOHelper::VariantTypeToString(9), "VT_INF_MIN");
  EXPECT_EQ(TVOHelper::VariantTypeToString(11), "UNKNOWN_TYPE(11)");
  EXPECT_EQ(TVOHelper::VariantTypeToString(-3), "UNKNOWN_TYPE(-3)");
  EXPECT_EQ(TVOHelper::ColumnTypeToString(CT_DOUBLE), "CT_DOUBLE");
  EXPECT_EQ(TVOHelper::ColumnTypeToString(static_cast<ColumnType>(0xffffffffu)),
            "UNKNOWN_TYPE(4294967295)");
  EXPECT_EQ(TVOHelper::PrimaryKeyTypeToString(PKT_BINARY), "PKT_BINARY");
  EXPECT_EQ(TVOHelper::CompareOperatorToString(SingleColumnCondition::GREATER_EQUAL),
            "GREATER_EQUAL");
  EXPECT_EQ(TVOHelper::LogicOperatorToString(CompositeColumnCondition::OR), "OR");
  EXPECT_EQ(TVOHelper::ColumnConditionTypeToString(COMPOSITE_COLUMN_CONDITION),
            "COMPOSITE_COLUMN_CONDITION");
  EXPECT_EQ(TVOHelper::DirectionToString(RangeRowQueryCriteria::BACKWARD), "BACKWARD");
}

}  // namespace
}  // namespace nubora::tavlo
