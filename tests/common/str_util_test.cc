/*
 * Checks the string helpers: building, printing, comparing, converting, editing, splitting and
 * joining, along with the small collection and exception helpers. Much of it settles how null
 * differs from empty text, because the answer changes from one function to the next. There are two
 * families of conversions: the YdoStrUtil members report failure through a bool and an out
 * parameter, while the free functions throw or return a default. Several editing helpers change
 * the shared string in place, so the tests also check whether the same pointer or a new one comes
 * back.
 */
#include "common/str_util.h"
#include "common/test_strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Copies the pointed-to texts so that lists compare by content and not by pointer. A null entry
// shows as "<null>", which keeps it apart from an empty one. The list itself must not be null.
std::vector<std::string> Values(const YdoStringListPtr& l) {
  std::vector<std::string> out;
  for (const auto& s : *l) out.push_back(s ? *s : "<null>");
  return out;
}

}  // namespace

TEST(StrUtilMake, NullSafeConstruction) {
  EXPECT_EQ(*YdoStrUtil::toPtr(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(*YdoStrUtil::toPtr(), "");
  EXPECT_EQ(*YdoStrUtil::toPtr("abcdef", 3), "abc");
  EXPECT_EQ(*YdoStrUtil::toPtr(nullptr, 3), "");
  // A negative length gives empty text; turned into a size_t it would be a huge count. The braces
  // fix the argument type and with it the overload.
  EXPECT_EQ(*YdoStrUtil::toPtr("abc", int64_t{-1}), "");
  // With a size_t first and a char second, this is the repeat form, three times 'x', not text with
  // a length.
  EXPECT_EQ(*YdoStrUtil::toPtr(size_t{3}, 'x'), "xxx");
  EXPECT_EQ(*YdoStrUtil::toPtr(int32_t{-42}), "-42");
  EXPECT_EQ(*YdoStrUtil::toPtr(int64_t{-9000000000}), "-9000000000");
  EXPECT_EQ(YdoStrUtil::toStr(7), "7");
  EXPECT_EQ(*YdoStrUtil::toPtr(YdoStringPtr()), "");
  auto a = S("a");
  auto copy = YdoStrUtil::toPtr(a);
  // Passing a shared string makes a copy, so later edits to one do not show in the other.
  EXPECT_NE(copy, a);
  EXPECT_EQ(*copy, "a");
  EXPECT_EQ(*YdoStrUtil::moveToPtr(std::string("m")), "m");
}

TEST(StrUtilPrint, AbsentStringsPrintTheirOwnWay) {
  YdoStringPtr null;
  // Null prints as a visible marker through toPrint, but as empty text through the other accessors
  // below.
  EXPECT_STREQ(YdoStrUtil::toPrint(null), "<null>");
  EXPECT_STREQ(YdoStrUtil::toPrint(static_cast<const char*>(nullptr)), "<null>");
  EXPECT_STREQ(YdoStrUtil::toCStr(null), "");
  EXPECT_STREQ(YdoStrUtil::toCtrAllowingEmpty(null), "");
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(null), "");
  EXPECT_STREQ(YdoStrUtil::toPrint(S("x")), "x");
  EXPECT_STREQ(YdoStrUtil::trueOrFalse(true), "true");
  EXPECT_STREQ(YdoStrUtil::isTrueFalse(false), "False");
}

TEST(StrUtilSize, SumsOfSetsAndMaps) {
  EXPECT_EQ(YdoStrUtil::strSize(YdoStringPtr()), 0u);
  auto set = std::make_shared<YdoStringSet>();
  set->insert(S("ab"));
  set->insert(S("cde"));
  set->insert(S("ab"));  // equal contents: one member
  EXPECT_EQ(set->size(), 2u);
  EXPECT_EQ(YdoStrUtil::strSize(set), 5u);
  EXPECT_EQ(YdoStrUtil::strSize(YdoStringSetPtr()), 0u);
  auto map = std::make_shared<YdoStringMap>();
  (*map)[S("k")] = S("vv");
  (*map)[S("key")] = YdoStringPtr();
  // Keys and values both count, and a null value adds nothing: 1 + 2 for "k" and "vv", then 3 + 0
  // for "key", makes 6.
  EXPECT_EQ(YdoStrUtil::strSize(map), 6u);
  // The key here is a different object from the one inserted, so the map must compare the texts
  // and not the pointers.
  EXPECT_EQ(map->count(S("k")), 1u);  // lookup by contents
  EXPECT_EQ(YdoStrUtil::strSize(YdoStringMapPtr()), 0u);
}

TEST(StrUtilCompare, NullSafeEquality) {
  YdoStringPtr null;
  EXPECT_TRUE(YdoStrUtil::equals(null, YdoStringPtr()));
  // Null equals null but not the empty string, whichever type the other side has.
  EXPECT_FALSE(YdoStrUtil::equals(null, S("")));
  EXPECT_FALSE(YdoStrUtil::equals(null, ""));
  EXPECT_TRUE(YdoStrUtil::equals(null, static_cast<const char*>(nullptr)));
  EXPECT_FALSE(YdoStrUtil::equals(null, std::string()));
  EXPECT_TRUE(YdoStrUtil::equals(S("a"), std::string("a")));
  // With two C strings, null does not equal null, unlike the shared pointer forms above.
  EXPECT_FALSE(YdoStrUtil::equals(static_cast<const char*>(nullptr),
                                  static_cast<const char*>(nullptr)));
  EXPECT_TRUE(YdoStrUtil::equals("a", "a"));
  EXPECT_TRUE(YdoStrUtil::equalsIgnoreCase(S("AbC"), S("aBc")));
  EXPECT_TRUE(YdoStrUtil::equalsIgnoreCase(null, YdoStringPtr()));
  EXPECT_FALSE(YdoStrUtil::equalsIgnoreCase(S("ab"), S("abc")));
  EXPECT_TRUE(YdoStrUtil::equalsIgnoreCase(std::string("X"), std::string("x")));
  EXPECT_TRUE(YdoStrUtil::equalsIgnoreCase(S("Hdfs"), "HDFS"));
  EXPECT_FALSE(YdoStrUtil::equalsIgnoreCase(null, "x"));
}

TEST(StrUtilCompare, PrefixSuffixContains) {
  YdoStringPtr null;
  EXPECT_TRUE(YdoStrUtil::startsWith(S("abc"), "ab"));
  EXPECT_TRUE(YdoStrUtil::startsWith(S("abc"), ""));
  // Null has no prefix, not even the empty one, although the empty prefix matches real text. The
  // check on contains further down follows the same rule.
  EXPECT_FALSE(YdoStrUtil::startsWith(null, ""));
  EXPECT_FALSE(YdoStrUtil::startsWith("ab", "abc"));
  EXPECT_TRUE(YdoStrUtil::endsWith(S("abc"), "bc"));
  EXPECT_TRUE(YdoStrUtil::endsWith("abc", ""));
  EXPECT_FALSE(YdoStrUtil::endsWith("c", "bc"));
  // isEndWith needs at least one character before the suffix: "abc" is refused against itself,
  // while "xabc" passes.
  EXPECT_FALSE(YdoStrUtil::isEndWith("abc", "abc"));
  EXPECT_TRUE(YdoStrUtil::isEndWith("xabc", "abc"));
  EXPECT_FALSE(YdoStrUtil::isEndWith("xabcy", "abc"));
  // The embedded zero bytes show that the lengths passed in are used. A search for the terminator
  // would see only "a" in data.
  const char data[] = {'a', '\0', 'b', '\0'};
  const char tail[] = {'b', '\0'};
  EXPECT_TRUE(YdoStrUtil::binaryEndsWith(data, 4, tail, 2));
  // One byte of data cannot hold a two-byte tail; without a length check first, the start offset 1
  // - 2 would lie before the buffer.
  EXPECT_FALSE(YdoStrUtil::binaryEndsWith(data, 1, tail, 2));
  EXPECT_FALSE(YdoStrUtil::binaryEndsWith(nullptr, 0, tail, 0));
  EXPECT_TRUE(YdoStrUtil::contains(S("hello"), "ell"));
  EXPECT_TRUE(YdoStrUtil::contains("hello", ""));
  EXPECT_FALSE(YdoStrUtil::contains(null, ""));
  EXPECT_TRUE(YdoStrUtil::contains(std::string("abc"), std::string("c")));
}

TEST(StrUtilCompare, IsTrueAndFindFromList) {
  for (const char* t : {"true", "1", "TRUE", "True"}) EXPECT_TRUE(YdoStrUtil::isTrue(S(t))) << t;
  // Matching is not simply case-insensitive: "tRue" is refused here, while strToBool below accepts
  // "TrUe".
  for (const char* f : {"tRue", "yes", "", " true"}) EXPECT_FALSE(YdoStrUtil::isTrue(S(f))) << f;
  EXPECT_FALSE(YdoStrUtil::isTrue(YdoStringPtr()));
  auto list = YdoStrUtil::splitString("a,b,c", ",");
  EXPECT_EQ(YdoStrUtil::findFromList(list, "b") - list->begin(), 1);
  // A missing entry gives the list's end iterator, so compare with end() before dereferencing the
  // result.
  EXPECT_EQ(YdoStrUtil::findFromList(list, "z"), list->end());
  EXPECT_TRUE(YdoStrUtil::isEmpty(YdoStringListPtr()));
  EXPECT_TRUE(YdoStrUtil::isEmpty(std::make_shared<YdoStringList>()));
}

TEST(StrUtilConvert, SharedStringConversions) {
  int32_t i = 0;
  // Leading blanks and trailing text are tolerated, so " 42x" gives 42. The conversions that need
  // the whole text are tested further down.
  EXPECT_TRUE(YdoStrUtil::stoi(S(" 42x"), i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(YdoStrUtil::stoi(S("-7"), i));
  EXPECT_EQ(i, -7);
  EXPECT_FALSE(YdoStrUtil::stoi(S("x"), i));
  // Too large for 32 bits, so it is refused and not wrapped; the same digits fit in 64 bits below.
  EXPECT_FALSE(YdoStrUtil::stoi(S("99999999999"), i));
  EXPECT_FALSE(YdoStrUtil::stoi(S(""), i));
  EXPECT_FALSE(YdoStrUtil::stoi(YdoStringPtr(), i));
  int64_t l = 0;
  EXPECT_TRUE(YdoStrUtil::stoll(S("99999999999"), l));
  EXPECT_EQ(l, 99999999999LL);
  EXPECT_FALSE(YdoStrUtil::stoll(S("99999999999999999999"), l));

  double d = 0;
  // Zero is a valid value and must not be mistaken for a failed parse.
  EXPECT_TRUE(YdoStrUtil::strToDouble(S("0"), d));
  EXPECT_TRUE(YdoStrUtil::strToDouble(S("-1.5"), d));
  EXPECT_EQ(d, -1.5);
  EXPECT_TRUE(YdoStrUtil::strToDouble(S("0x10"), d));
  EXPECT_EQ(d, 16.0);
  EXPECT_TRUE(YdoStrUtil::strToDouble(S("nan"), d));
  // Unlike stoi, this one must use up the whole text, so even a single trailing blank fails.
  EXPECT_FALSE(YdoStrUtil::strToDouble(S("1.5 "), d));
  EXPECT_FALSE(YdoStrUtil::strToDouble(S("1e999"), d));
  EXPECT_FALSE(YdoStrUtil::strToDouble(S("inf"), d));
  EXPECT_FALSE(YdoStrUtil::strToDouble(S(""), d));
  // The length of 3 keeps the zero byte and the "x" in the string. A parser that stops at the
  // terminator would read just "1", so the full size has to be checked too.
  EXPECT_FALSE(YdoStrUtil::strToDouble(std::make_shared<std::string>("1\0x", 3), d));

  bool b = false;
  EXPECT_TRUE(YdoStrUtil::strToBool(S("TrUe"), b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(YdoStrUtil::strToBool(S("0"), b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(YdoStrUtil::strToBool(S("yes"), b));
  EXPECT_FALSE(YdoStrUtil::strToBool(S(""), b));
}

TEST(StrUtilEdit, ConcatAppendTrimLower) {
  YdoStringPtr null;
  EXPECT_EQ(*YdoStrUtil::concat(null, null), "");
  EXPECT_EQ(*YdoStrUtil::concat(S("a"), S("b")), "ab");
  EXPECT_EQ(*YdoStrUtil::concat(static_cast<const char*>(nullptr), S("b")), "b");
  EXPECT_EQ(*YdoStrUtil::concat(S("a"), static_cast<const char*>(nullptr)), "a");

  // append returns null when both sides are null, whereas concat above gives an empty string.
  EXPECT_EQ(YdoStrUtil::append(null, null), nullptr);
  auto b = S("b");
  auto fresh = YdoStrUtil::append(null, b);
  // With nothing to append to, the result is a new string, so later edits to it leave b alone.
  EXPECT_NE(fresh, b);
  EXPECT_EQ(*fresh, "b");
  auto a = S("a");
  auto holder = a;
  EXPECT_EQ(YdoStrUtil::append(a, b), a);
  EXPECT_EQ(*holder, "ab");  // every holder sees the change

  auto t = S("\t x y \r\n");
  YdoStrUtil::trim(t);
  EXPECT_EQ(*t, "x y");
  auto lt = S("  x  ");
  YdoStrUtil::ltrim(lt);
  EXPECT_EQ(*lt, "x  ");
  auto rt = S("  x \t");
  YdoStrUtil::rtrim(rt);
  EXPECT_EQ(*rt, "  x");
  auto blank = S(" \t ");
  YdoStrUtil::trim(blank);
  EXPECT_EQ(*blank, "");
  YdoStrUtil::trim(null);  // no crash

  // toTrim is not the same as trim: text made only of blanks comes back unchanged, and the tab in
  // the third case stays.
  EXPECT_EQ(YdoStrUtil::toTrim(std::string("   ")), "   ");
  EXPECT_EQ(YdoStrUtil::toTrim(std::string(" a b ")), "a b");
  EXPECT_EQ(YdoStrUtil::toTrim(std::string("\ta ")), "\ta");
  EXPECT_EQ(YdoStrUtil::toTrim(null), nullptr);

  auto up = S("AbC-Z");
  YdoStrUtil::toLower(up);
  EXPECT_EQ(*up, "abc-z");
}

TEST(StrUtilEdit, ReplaceAllAndSubStr) {
  std::string s = "abab";
  // The return value does not say whether something was replaced: the text changes here, yet the
  // result is false. In these cases it is true when the replacement differs in length from the
  // match.
  EXPECT_FALSE(YdoStrUtil::replaceAll(s, "ab", "cd"));
  EXPECT_EQ(s, "cdcd");
  s = "aba";
  EXPECT_TRUE(YdoStrUtil::replaceAll(s, "a", "xy"));
  EXPECT_EQ(s, "xybxy");
  s = "aaa";
  EXPECT_TRUE(YdoStrUtil::replaceAll(s, "aa", "a"));
  EXPECT_EQ(s, "aa");  // non-overlapping, left to right
  // An empty pattern would match at every position, so it is refused, as is a null one.
  EXPECT_FALSE(YdoStrUtil::replaceAll(s, "", "b"));
  EXPECT_FALSE(YdoStrUtil::replaceAll(s, nullptr, "b"));
  EXPECT_FALSE(YdoStrUtil::replaceAll(YdoStringPtr(), "a", "b"));
  auto p = S("a.b");
  EXPECT_FALSE(YdoStrUtil::replaceAll(p, ".", "_"));
  EXPECT_EQ(*p, "a_b");

  auto long_text = S("abcdef");
  // The limit counts only the kept text, so a limit of 3 gives six characters once the dots are
  // added.
  EXPECT_EQ(*YdoStrUtil::subStr(long_text, 3), "abc...");
  EXPECT_EQ(*YdoStrUtil::subStrWithoutTail(long_text, 3), "abc");
  // Text within the limit comes back as the same object, so editing the result would edit the
  // original.
  EXPECT_EQ(YdoStrUtil::subStr(long_text, 6), long_text);
  EXPECT_EQ(YdoStrUtil::subStr(YdoStringPtr(), 1), nullptr);
}

TEST(StrUtilSplit, SplitJoinTable) {
  struct Row {
    std::string text;
    const char* delim;
    int limit;
    std::vector<std::string> pieces;
  };
  // Empty pieces are dropped and the others trimmed, but a piece made only of blanks survives: "x
  // , , y" splits into "x ", " " and " y", giving "x", " " and "y". A limit caps the number of
  // pieces and leaves the rest unsplit, so "k=v=w" with limit 2 gives "k" and "v=w".
  const Row rows[] = {
      {"x , , y", ",", 0, {"x", " ", "y"}},
      {",,,", ",", 0, {}},
      {"", ",", 0, {}},
      {"k=v=w", "=", 2, {"k", "v=w"}},
      {" k = v = w ", "=", 1, {"k = v = w"}},
      {"a::b::::c", "::", 0, {"a", "b", "c"}},
      {"/a//b/", "/", 0, {"a", "b"}},
  };
  for (const auto& row : rows) {
    auto out = std::make_shared<YdoStringList>();
    // A limit of 0 in the table picks the overload without a limit argument.
    if (row.limit == 0) {
      YdoStrUtil::splitString(row.text, row.delim, out);
    } else {
      YdoStrUtil::splitString(row.text, row.delim, row.limit, out);
    }
    EXPECT_EQ(Values(out), row.pieces) << row.text;
  }

  auto list = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(S("a,b,c"), ",", 0, list);  // limit <= 0: no limit
  EXPECT_EQ(Values(list), (std::vector<std::string>{"a", "b", "c"}));
  YdoStrUtil::splitString(YdoStringPtr(), ",", list);
  // Null text adds nothing and does not clear the list, so the three earlier pieces remain.
  EXPECT_EQ(list->size(), 3u);

  auto with_empty = std::make_shared<YdoStringList>();
  YdoStrUtil::splitStringWithEmptyString("a,,b,", ",", with_empty);
  // The empty piece between two delimiters is kept, but none is added after the last delimiter.
  EXPECT_EQ(Values(with_empty), (std::vector<std::string>{"a", "", "b"}));

  YdoStringList join1{S("a"), S("b"), S("")};
  EXPECT_EQ(*YdoStrUtil::joinStrings(join1, ","), "a,b,");
  YdoStringList join2{S("a"), S(""), YdoStringPtr(), S("b")};
  // Empty and null entries in the middle vanish together with their separator, while the empty
  // last entry in the join above still leaves a separator before it.
  EXPECT_EQ(*YdoStrUtil::joinStrings(join2, ","), "a,b");
  EXPECT_EQ(*YdoStrUtil::joinStrings(YdoStringListPtr(), ","), "");
}

TEST(StrUtilFreeConvert, WholeTextIntegers) {
  // The base follows the prefix: a leading 0 means octal, so "010" is 8, and 0x means hexadecimal.
  EXPECT_EQ(StrToInt32("010"), 8);
  EXPECT_EQ(StrToInt32("0x10"), 16);
  EXPECT_EQ(StrToInt32(" -5"), -5);
  EXPECT_EQ(StrToInt32("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_THROW(StrToInt32("2147483648"), std::runtime_error);
  // A leading blank is accepted, as in " -5" above, but a trailing one is not.
  EXPECT_THROW(StrToInt32("12 "), std::runtime_error);
  EXPECT_THROW(StrToInt32(""), std::runtime_error);
  EXPECT_THROW(StrToInt64("9223372036854775808"), std::runtime_error);
  EXPECT_EQ(StrToDouble("-0.5"), -0.5);
  EXPECT_TRUE(std::isnan(StrToDouble("nan")));
  EXPECT_THROW(StrToDouble("1e400"), std::runtime_error);
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_THROW(StrToBool("yes"), std::runtime_error);
}

TEST(StrUtilFreeConvert, MessagesPerStyle) {
  // Returns the exception's kind and text as one string. std::invalid_argument does not derive
  // from std::runtime_error, so the tag shows exactly which family was thrown.
  auto message = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const std::invalid_argument& e) {
      return std::string("IA:") + e.what();
    } catch (const std::runtime_error& e) {
      return std::string("RT:") + e.what();
    }
    return "no throw";
  };
  using S = YdoConvStyle;
  EXPECT_EQ(message([] { StrToInt32("12 ", S::kTextual); }), "RT:Invalid int32_t type: 12 ");
  EXPECT_EQ(message([] { StrToInt32("12 ", S::kPlain); }), "RT:Invalid int32_t type");
  // The plain 64-bit message ends with a colon and the plain 32-bit one does not; both texts are
  // compared exactly.
  EXPECT_EQ(message([] { StrToInt64("x", S::kPlain); }), "RT:Invalid int64_t type:");
  EXPECT_EQ(message([] { StrToInt64("99999999999999999999", S::kPlain); }),
            "RT:Underflow/Overflow int64_t type");
  EXPECT_EQ(message([] { StrToInt32("2147483648", S::kInvalidArgument); }),
            "IA:Underflow/Overflow int32_t type: 2147483648");
  EXPECT_EQ(message([] { StrToDouble("abc", S::kInvalidArgument); }),
            "IA:Invalid double type: abc");
  EXPECT_EQ(message([] { StrToBool("yes", S::kTextual); }), "RT:Invalid bool type: yes");
  EXPECT_EQ(message([] { StrToBool("yes", S::kPlain); }), "RT:Invalid bool type");
}

TEST(StrUtilFreeConvert, DefaultingFormsWriteOneLineToStderr) {
  // Capturing has to start before the first call. The second conversion succeeds and prints
  // nothing, so four calls leave three lines.
  testing::internal::CaptureStderr();
  EXPECT_EQ(StrToInt32("12x", 5), 5);
  EXPECT_EQ(StrToInt64("1", int64_t{5}), 1);
  EXPECT_EQ(StrToDouble("1e999", 2.5), 2.5);
  EXPECT_EQ(StrToBool("yes", true), true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid int32_t type: 12x\n"
            "Underflow/Overflow double type: 1e999\n"
            "Invalid bool type: yes\n");
}

TEST(StrUtilCollection, PartitionIntoChunks) {
  std::vector<int> items{1, 2, 3, 4, 5};
  std::vector<std::shared_ptr<std::vector<int>>> out;
  YcomCollectionUtil::partition(items, out, 2);
  // Five items in chunks of two make sizes 2, 2 and 1; ASSERT guards the indexing below.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(*out[0], (std::vector<int>{1, 2}));
  EXPECT_EQ(*out[2], (std::vector<int>{5}));
  YcomCollectionUtil::partition(std::vector<int>{}, out, 2);
  // The output still held three chunks from the call before, so partition must clear it even when
  // there is no input.
  EXPECT_TRUE(out.empty());

  std::map<int, int> m{{1, 1}, {2, 2}, {3, 3}};
  std::vector<std::shared_ptr<std::map<int, int>>> chunks;
  YcomCollectionUtil::partitionMap(m, chunks, 2);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]->size(), 2u);
  // Chunks follow key order: keys 1 and 2 fill the first, which leaves 3 for the second.
  EXPECT_EQ(chunks[1]->begin()->first, 3);
}

TEST(StrUtilException, ThrowHelpers) {
  EXPECT_THROW(YcomExceptionUtil::throwInvalidArgument("x"), std::invalid_argument);
  EXPECT_THROW(YcomExceptionUtil::throwInvalidArgument(std::string("x")),
               std::invalid_argument);
  EXPECT_THROW(YcomExceptionUtil::throwRuntimeError("x"), std::runtime_error);
}
