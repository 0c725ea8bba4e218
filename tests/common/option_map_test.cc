/*
 * Checks a string-keyed option map from both ends: typed getters parse stored text, and setters
 * store text the getters can read back. A getter returns the caller's default when the key is
 * absent or its text does not parse, and just the second case writes to stderr.
 */
#include "common/option_map.h"

#include <gtest/gtest.h>

TEST(OptionMap, TypedGettersAcceptWholeTextsOnly) {
  YdoOptions opts({{"dec", "12"}, {"oct", "010"}, {"hex", "0x1f"}, {"bad", "12x"},
                   {"big", "2147483648"}, {"b1", "TRUE"}, {"b2", "yes"}, {"d", "2.5"}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(opts.getInt32("absent", 3), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // absent: silent

  EXPECT_EQ(opts.getInt32("dec", 0), 12);
  // The prefix picks the base: 010 is read as octal 8 and 0x1f as hexadecimal 31.
  EXPECT_EQ(opts.getInt32("oct", 0), 8);
  EXPECT_EQ(opts.getInt32("hex", 0), 31);
  EXPECT_EQ(opts.getInt64("big", 0), 2147483648LL);
  EXPECT_TRUE(opts.getBool("b1", false));
  EXPECT_DOUBLE_EQ(opts.getDouble("d", 0), 2.5);

  testing::internal::CaptureStderr();
  EXPECT_EQ(opts.getInt32("bad", 7), 7);
  EXPECT_EQ(opts.getInt32("big", 7), 7);
  EXPECT_TRUE(opts.getBool("b2", true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid int32_t type: 12x\n"
            "Underflow/Overflow int32_t type: 2147483648\n"
            "Invalid bool type: yes\n");
}

TEST(OptionMap, SettersWriteWhatGettersRead) {
  YdoOptions opts;
  opts.setBool("flag", true);
  EXPECT_EQ(opts.getString("flag", ""), "1");
  EXPECT_TRUE(opts.getBool("flag", false));
  opts.setBool("flag", false);
  EXPECT_EQ(opts.getString("flag", ""), "0");

  opts.setDouble("d", 0.1);
  EXPECT_EQ(opts.getString("d", ""), "0.100000");
  opts.setDouble("tiny", 1e-7);
  EXPECT_EQ(opts.getString("tiny", ""), "0.000000");
  // The key is present and its text is valid, so the rounded 0.0 comes back and not the default 5.
  EXPECT_EQ(opts.getDouble("tiny", 5), 0.0);
  // With six decimals this text takes a sign, 309 digits, a point and 6 digits: 317 characters.
  opts.setDouble("huge", -1.7976931348623157e308);  // fits the buffer
  EXPECT_DOUBLE_EQ(opts.getDouble("huge", 0), -1.7976931348623157e308);

  opts.setInt32("i", -5);
  opts.setInt64("l", 1LL << 40);
  EXPECT_EQ(opts.getInt32("i", 0), -5);
  EXPECT_EQ(opts.getInt64("l", 0), 1LL << 40);

  opts.setString("k", "first");
  opts.setString("k", "second");
  EXPECT_EQ(opts.getString("k", ""), "second");
  EXPECT_TRUE(opts.contains("k"));
  EXPECT_FALSE(opts.contains("K"));

  auto all = opts.getAll();
  std::vector<std::string> keys;
  for (const auto& [k, v] : all) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"d", "flag", "huge", "i", "k", "l", "tiny"}));
  all["k"] = "changed";  // an independent copy
  EXPECT_EQ(opts.getString("k", ""), "second");
}
