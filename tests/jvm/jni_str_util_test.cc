/*
 * Checks the string helpers of the JVM bridge through their results alone, with no JVM.
 * Placeholder replacement runs from a table into a caller's buffer, and the other tests call
 * splitting, joining, parsing, printing and trimming directly. Null input is a case of its own in
 * many of them: the result may be null, an empty text or a printable marker, depending on the
 * helper.
 */
#include "jvm/jni_str_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

TEST(JniStrUtilTest, ReplaceTable) {
  struct Case {
    const char* src;
    const char* placeholder;
    const char* value;
    int32_t capacity;
    int32_t rc;
    const char* out;  // checked when rc == 0
  };
  // A positive rc is the buffer size the result needs, terminator included: "plain" has 5
  // characters, so a capacity of 5 gives 6. A null placeholder replaces nothing, while a null
  // value removes the placeholder.
  const Case cases[] = {
      {"$JAVA_HOME/lib", "$JAVA_HOME", "/opt/jdk", 1024, 0, "/opt/jdk/lib"},
      // 12 characters and the terminator do not fit into 12 bytes.
      {"$JAVA_HOME/lib", "$JAVA_HOME", "/opt/jdk", 12, 13, nullptr},
      {"$JAVA_HOME/lib", "$JAVA_HOME", "/opt/jdk", 13, 0, "/opt/jdk/lib"},
      {"$A:$A", "$A", "xy", 64, 0, "xy:xy"},
      // An inserted value is never expanded again.
      {"$A/b", "$A", "$A$A", 64, 0, "$A$A/b"},
      {"plain", "$A", "v", 64, 0, "plain"},
      {"plain", "$A", "v", 5, 6, nullptr},
      {"plain", nullptr, "v", 64, 0, "plain"},
      {"plain", "", "v", 64, 0, "plain"},
      {"$A-", "$A", nullptr, 64, 0, "-"},
      {"", "$A", "v", 1, 0, ""},
      {"", "$A", "v", 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    char buf[1024];
    // The filling leaves no zero byte in the buffer, so a result written without its terminator
    // fails the comparison below.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(JniStrUtil::replace(buf, c.capacity, c.src, c.placeholder, c.value), c.rc)
        << c.src << " cap " << c.capacity;
    if (c.rc == 0) {
      EXPECT_STREQ(buf, c.out) << c.src;
    }
  }
  char buf[8];
  // Negative codes name the bad argument: -1 for a null buffer, -2 for a negative capacity, -3 for
  // a null source.
  EXPECT_EQ(JniStrUtil::replace(nullptr, 8, "a", "a", "b"), -1);
  EXPECT_EQ(JniStrUtil::replace(buf, -1, "a", "a", "b"), -2);
  EXPECT_EQ(JniStrUtil::replace(buf, 8, nullptr, "a", "b"), -3);
}

TEST(JniStrUtilTest, SplitAndJoin) {
  // Parts are trimmed and blank ones dropped, so the middle part disappears.
  YdoStringListPtr parts = JniStrUtil::splitString(" a , ,b ", ",");
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ(*(*parts)[0], "a");
  EXPECT_EQ(*(*parts)[1], "b");
  auto limited = std::make_shared<YdoStringList>();
  // With a limit of 2 the last part keeps the rest unsplit, "b:c".
  JniStrUtil::splitString("a:b:c", ":", 2, limited);
  ASSERT_EQ(limited->size(), 2u);
  EXPECT_EQ(*(*limited)[1], "b:c");
  EXPECT_TRUE(JniStrUtil::splitString("", ",")->empty());

  // An empty string still gets its separator unless it comes last but one: see the next two
  // results, where a null element is skipped together with its separator.
  EXPECT_EQ(*JniStrUtil::joinStrings({S("a"), S(""), S("b")}, ","), "a,b");
  EXPECT_EQ(*JniStrUtil::joinStrings({S("a"), S("")}, ","), "a,");
  EXPECT_EQ(*JniStrUtil::joinStrings({S("a"), nullptr, S("b")}, ", "), "a, b");
  EXPECT_EQ(*JniStrUtil::joinStrings({}, ","), "");
}

TEST(JniStrUtilTest, ParsingWritesTheErrorText) {
  int32_t i = 42;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(JniStrUtil::stoi(S("99999999999"), i));
  // The whole output is compared, so a line break at the end would fail. The variable keeps its 42
  // after each failure.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to parse std::string 99999999999 to int, error stoi");
  EXPECT_EQ(i, 42);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(JniStrUtil::stoi(S("abc"), i));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to parse std::string abc"),
            std::string::npos);
  EXPECT_FALSE(JniStrUtil::stoi(nullptr, i));
  EXPECT_FALSE(JniStrUtil::stoi(S(""), i));
  EXPECT_EQ(i, 42);
  // Parsing follows std::stoi: leading blanks are skipped and reading stops at the first character
  // that is not a digit.
  EXPECT_TRUE(JniStrUtil::stoi(S("  12abc"), i));
  EXPECT_EQ(i, 12);
  int64_t l = 0;
  EXPECT_TRUE(JniStrUtil::stoll(S("99999999999"), l));
  EXPECT_EQ(l, 99999999999LL);
}

TEST(JniStrUtilTest, NumbersAsText) {
  EXPECT_EQ(JniStrUtil::toStr(std::vector<int32_t>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(JniStrUtil::toStr(std::vector<int64_t>{}), "[]");
  // List elements are printed with six significant digits, whereas the single double below gets
  // six decimals.
  EXPECT_EQ(JniStrUtil::toStr(std::vector<double>{1.5, 0.1234567}), "[1.5 0.123457]");
  // One-byte integers must print as numbers, not as characters.
  EXPECT_EQ(JniStrUtil::toStr(static_cast<int8_t>(-5)), "-5");
  EXPECT_EQ(JniStrUtil::toStr(static_cast<uint8_t>(200)), "200");
  EXPECT_EQ(JniStrUtil::toStr(1.5), "1.500000");
}

TEST(JniStrUtilTest, TestsAndTrimming) {
  EXPECT_FALSE(JniStrUtil::startsWith("abc", nullptr));
  EXPECT_TRUE(JniStrUtil::startsWith("abc", ""));
  // isEndWith wants text before the suffix, so equal strings do not match.
  EXPECT_FALSE(JniStrUtil::isEndWith("abc", "abc"));
  EXPECT_TRUE(JniStrUtil::isEndWith("xabc", "abc"));
  // Lengths are passed explicitly because the data contains a zero byte.
  EXPECT_TRUE(JniStrUtil::binaryEndsWith("ab\0c", 4, "\0c", 2));
  EXPECT_FALSE(JniStrUtil::binaryEndsWith("c", 1, "bc", 2));
  EXPECT_EQ(*JniStrUtil::toTrim(S("  -Xmx64m  ")), "-Xmx64m");
  // Only spaces are trimmed, and a text of nothing but spaces comes back unchanged.
  EXPECT_EQ(*JniStrUtil::toTrim(S("   ")), "   ");
  EXPECT_EQ(*JniStrUtil::toTrim(S("\ta ")), "\ta");
  EXPECT_EQ(JniStrUtil::toTrim(YdoStringPtr()), nullptr);
  EXPECT_TRUE(JniStrUtil::equals(nullptr, nullptr));
  EXPECT_FALSE(JniStrUtil::equals(nullptr, S("")));
  EXPECT_STREQ(JniStrUtil::toPrint(YdoStringPtr()), "<null>");
  EXPECT_EQ(JniStrUtil::toCtr(nullptr), nullptr);
  EXPECT_STREQ(JniStrUtil::toCtrAllowingEmpty(nullptr), "");
  EXPECT_EQ(*JniStrUtil::subStr(S("abcdef"), 3), "abc...");
  YdoStringPtr shortText = S("ab");
  EXPECT_EQ(JniStrUtil::subStrWithoutTail(shortText, 3), shortText);
  EXPECT_TRUE(JniStrUtil::EMPTY && JniStrUtil::EMPTY->empty());
}

}  // namespace
