/*
 * Pins down YcomJsonData as a tree of text values: the exact form it prints, how paths are split,
 * and what happens to repeated names and to nodes that hold both a value and children. Documents
 * are built in memory or parsed from text and files, then checked by path or by their printed
 * form. After a failed read or write the tests look at the earlier content again, since it must
 * survive. LogCapture is used where a warning, or its absence, is part of the expected behaviour.
 */
#include "common/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>

#include "log_capture.h"
#include "scoped_temp_dir.h"

namespace {

YdoStringPtr P(const char* s) { return YdoStrUtil::toPtr(s); }

}  // namespace

TEST(JsonData, PrettyOutputShape) {
  YcomJsonData empty;
  EXPECT_EQ(*empty.toString(), "{\n}\n");

  YcomJsonData doc;
  doc.put("a.b", "1");
  // Numbers are kept as text, so 2 is printed in quotes.
  doc.put("a.c", 2);
  EXPECT_EQ(*doc.toString(),
            "{\n"
            "    \"a\": {\n"
            "        \"b\": \"1\",\n"
            "        \"c\": \"2\"\n"
            "    }\n"
            "}\n");

  YcomJsonData peers;
  YcomJsonData p1, p2;
  p1.put("id", "n1");
  p2.put("id", "n2");
  peers.pushBack(p1);
  peers.pushBack(p2);
  YcomJsonData outer;
  // Children added with pushBack make their parent print as an array.
  outer.putChild("peers", peers);
  EXPECT_EQ(*outer.toString(),
            "{\n"
            "    \"peers\": [\n"
            "        {\n"
            "            \"id\": \"n1\"\n"
            "        },\n"
            "        {\n"
            "            \"id\": \"n2\"\n"
            "        }\n"
            "    ]\n"
            "}\n");
  // Copies are independent of the source document.
  p1.put("id", "changed");
  EXPECT_EQ(*outer.getChildren(P("peers"))->at(0)->get(P("id")), "n1");
}

TEST(JsonData, TypedGetAndSeparator) {
  YcomJsonData doc;
  doc.put("x", "12x");
  doc.put("y", " 12 ");
  // The whole text must be a number: "12x" falls back to the default 7, while the blanks around 12
  // are accepted.
  EXPECT_EQ(doc.get(P("x"), 7), 7);
  EXPECT_EQ(doc.get(P("y"), 7), 12);
  EXPECT_EQ(doc.get(P("missing"), 7), 7);
  EXPECT_EQ(doc.get(YdoStringPtr(), 7), 7);
  // Without a default, a null or empty path gives a null pointer here, but a missing name gives an
  // empty string.
  EXPECT_EQ(doc.get(YdoStringPtr()), nullptr);
  EXPECT_EQ(doc.get(P("")), nullptr);
  EXPECT_EQ(*doc.get(P("missing")), "");

  YcomJsonData slash('/');
  slash.put("a.b", "v");  // put always splits at '.'
  EXPECT_EQ(*slash.get(P("a/b")), "v");
  slash.put("c/d", "w");  // stored as one name
  // get splits at the separator and looks for d under c, which does not exist; getChild below
  // finds the node by its whole name.
  EXPECT_EQ(*slash.get(P("c/d")), "");
  ASSERT_NE(slash.getChild(P("c/d")), nullptr);
  EXPECT_EQ(*slash.getChild(P("c/d"))->toString(), "");  // a root value cannot be written
}

TEST(JsonData, ChildrenAndAddVersusPut) {
  YcomJsonData doc;
  YcomJsonData item;
  item.put("v", "1");
  // addChild keeps both children of the same name, whereas putChild replaces one.
  doc.addChild("list.e", item);
  doc.addChild("list.e", item);
  EXPECT_EQ(doc.getChildren(P("list"))->size(), 2u);
  doc.putChild("list.e", item);
  EXPECT_EQ(doc.getChildren(P("list"))->size(), 2u);  // replaced the first
  EXPECT_EQ(doc.getChildren(P(""))->size(), 1u);       // the root's children
  LogCapture log;
  EXPECT_TRUE(doc.getChildren(YdoStringPtr())->empty());
  EXPECT_EQ(log.text(), "");  // a null path is silent
  EXPECT_TRUE(doc.getChildren(P("nope"))->empty());
  EXPECT_TRUE(log.contains("warning Failed to get children for nope"));
  EXPECT_EQ(doc.getChild(P("nope")), nullptr);
  EXPECT_EQ(*doc.getChild(P("list"))->get(P("e.v")), "1");

  // A node keeps its children when its value is set.
  doc.put("list", "x");
  EXPECT_EQ(doc.getChildren(P("list"))->size(), 2u);
  // Node with value and children is not writable.
  EXPECT_EQ(*doc.toString(), "");
  // The failure that toString reports as an empty string is thrown by toStream.
  std::ostringstream os;
  EXPECT_ANY_THROW(doc.toStream(os));
}

TEST(JsonData, ReadingKeepsTreeOnError) {
  YcomJsonData doc;
  ASSERT_TRUE(doc.fromString(R"({"a": {"b": 5, "c": [1, 2]}, "t": true})"));
  EXPECT_EQ(doc.get(P("a.b"), 0), 5);
  EXPECT_EQ(*doc.get(P("t")), "true");
  EXPECT_EQ(doc.getChildren(P("a.c"))->size(), 2u);
  LogCapture log;
  EXPECT_FALSE(doc.fromString("{\"a\": "));
  EXPECT_TRUE(log.contains("warning Failed to parse json due to:"));
  EXPECT_EQ(doc.get(P("a.b"), 0), 5);
  // setJson throws on bad input where fromString returns false; neither touches the tree.
  EXPECT_THROW(doc.setJson("[1,"), std::exception);
  EXPECT_EQ(doc.get(P("a.b"), 0), 5);
}

TEST(JsonData, FileRoundTrip) {
  ScopedTempDir dir;
  auto path = YdoStrUtil::toPtr(dir.path() + "/doc.json");
  YcomJsonData doc;
  // The quote and the backslash need escaping on the way out and unescaping on the way in.
  doc.put("k", "quote\" and slash\\");
  ASSERT_TRUE(doc.toFile(path));
  YcomJsonData back;
  ASSERT_TRUE(back.fromFile(path));
  EXPECT_EQ(*back.get(P("k")), "quote\" and slash\\");
  EXPECT_FALSE(back.fromFile(YdoStrUtil::toPtr(dir.path() + "/missing.json")));
  EXPECT_FALSE(back.fromFile(YdoStringPtr()));
  // toFile does not create missing parent directories.
  EXPECT_FALSE(doc.toFile(YdoStrUtil::toPtr(dir.path() + "/no/such/dir.json")));
  EXPECT_FALSE(doc.toFile(YdoStringPtr()));

  // An unwritable tree leaves the file as it was.
  YcomJsonData bad;
  // An empty path sets the root's own value, which cannot be written, and toFile must find that
  // out without harming the existing file.
  bad.put("", "root value");
  EXPECT_FALSE(bad.toFile(path));
  ASSERT_TRUE(back.fromFile(path));
  EXPECT_EQ(*back.get(P("k")), "quote\" and slash\\");
}

TEST(JsonData, SecretsAreMasked) {
  YcomJsonData doc;
  doc.put("sts.access.secret", "s3cr3t");
  doc.put("store.password", "pw");
  // The telling word is in the middle of the path and capitalised, so neither its position nor its
  // case may matter.
  doc.put("auth.Token.value", "tk");
  doc.put("crypto.accessKeySecret", "x");
  doc.put("plain", "visible");
  doc.put("emptySecret", "");
  doc.maskSecrets();
  std::string text = *doc.toString();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("\"pw\""), std::string::npos);
  EXPECT_EQ(text.find("\"tk\""), std::string::npos);
  EXPECT_NE(text.find("visible"), std::string::npos);
  EXPECT_EQ(*doc.get(P("sts.access.secret")), "******");
  // The two-letter value gets the same six stars as the longer one, so the mask does not give away
  // the length.
  EXPECT_EQ(*doc.get(P("auth.Token.value")), "******");
  // An empty value stays empty, which keeps an unset secret recognisable.
  EXPECT_EQ(*doc.get(P("emptySecret")), "");
  EXPECT_EQ(YcomSecretMask::mask("db.PASSWORD", "x"), "******");
  EXPECT_EQ(YcomSecretMask::mask("db.user", "x"), "x");
}

TEST(JsonData, OutputIsStrictJson) {
  const std::string tricky = std::string("tab\t nl\n quote\" back\\ slash/ ctl\x01 utf8 \xc3\xa9");
  YcomJsonData doc;
  doc.put("k", tricky);
  YcomJsonData item;
  item.put("n", 1);
  doc.addChild("arr.x", item);
  YcomJsonData list;
  list.pushBack(item);
  list.pushBack(item);
  doc.putChild("peers", list);
  std::string text = *doc.toString();
  // A separate parser reads the output, so an escaping mistake cannot cancel itself out as it
  // could in a round trip through YcomJsonData.
  rapidjson::Document parsed;
  parsed.Parse(text.c_str(), text.size());
  ASSERT_FALSE(parsed.HasParseError()) << text;
  EXPECT_EQ(std::string(parsed["k"].GetString(), parsed["k"].GetStringLength()), tricky);
  ASSERT_TRUE(parsed["peers"].IsArray());
  EXPECT_EQ(parsed["peers"].Size(), 2u);
  EXPECT_STREQ(parsed["peers"][1]["n"].GetString(), "1");
}
