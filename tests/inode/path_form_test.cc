// The one form of a client's path: what it becomes, and what is refused.
#include "inode/path_form.h"

#include <gtest/gtest.h>

#include <string>

TEST(PathForm, RepeatedAndTrailingSlashesGiveTheOneForm) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"local:///tmp/d", "local:///tmp/d"},
      {"local:///tmp/d//", "local:///tmp/d"},
      {"local:////tmp///d/", "local:///tmp/d"},
      {"local://", "local:///"},
      {"local:////", "local:///"},
      {"nimbo://bkt", "nimbo://bkt/"},
      {"nimbo://bkt//a//b//", "nimbo://bkt/a/b"},
      {"hdfs://c:8020//user/x/", "hdfs://c:8020/user/x"},
      // Object keys may hold "." and ".." components; control bytes are names.
      {"s3://bkt/a/../b", "s3://bkt/a/../b"},
      {"local:///tmp/f\x01\x7f", "local:///tmp/f\x01\x7f"},
      // The longest names: 255 bytes on a local file system, 999 elsewhere.
      {"local:///tmp/" + std::string(255, 'n'), "local:///tmp/" + std::string(255, 'n')},
      {"nimbo://bkt/" + std::string(999, 'n'), "nimbo://bkt/" + std::string(999, 'n')},
  };
  for (const auto& c : cases) {
    std::string out;
    std::string reason;
    ASSERT_TRUE(YfsxPathForm::normalise(c.in, out, reason)) << c.in << ": " << reason;
    EXPECT_EQ(out, c.out) << c.in;
    std::string again;
    // Feeding the result back must change nothing, so a path may be normalised again without harm.
    ASSERT_TRUE(YfsxPathForm::normalise(out, again, reason));
    EXPECT_EQ(again, out);
  }
}

TEST(PathForm, RefusesWhatNoEntryCanBe) {
  // Grows from 8 bytes in steps of 4, past 4096 to 4100. Its names are three bytes long, so the
  // total length is what gets it refused.
  std::string longPath = "local://";
  while (longPath.size() <= YfsxPathForm::kMaxPathBytes) longPath += "/abc";
  struct Case {
    std::string in;
    const char* reason;
  } cases[] = {
      {"", "an empty path"},
      {std::string("local:///tmp/f0\0x", 17), "a NUL byte in the path"},
      {"local:///tmp/d/../../etc", "not a valid path"},
      {"hdfs://c/user/./x", "not a valid path"},
      {"/tmp/d", "not a valid path"},
      {"foo://host/a", "an empty name in the path"},
      {"yelvo:///a", "an empty name in the path"},
      {"LOCAL://somehost/tmp/x", "a scheme not in lower case"},
      {"Local:///tmp/x", "a scheme not in lower case"},
      {"S3://bkt.e.example/k", "a scheme not in lower case"},
      {"local://somehost/tmp/x", "a local path with a host"},
      {"local://somehost:1", "a local path with a host"},
      // The one parse reads what the text shows: nothing before the scheme.
      {" local:///tmp/x", "not a valid path"},
      {" local://somehost/tmp/x", "not a valid path"},
      {"\tlocal:///tmp/s/sync.txt", "not a valid path"},
      {"\nlocal:///tmp/x", "not a valid path"},
      {"\x01local:///tmp/x", "not a valid path"},
      {"  s3://bkt.e.example/k", "not a valid path"},
      {"s3://bkt.e.example\r/k", "not a valid path"},
      {"hdfs://c c:8020/user", "not a valid path"},
      {"local:///tmp/" + std::string(1000, 'n') + "/x", "a name longer than 999 bytes"},
      {"local:///tmp/" + std::string(256, 'n') + "/x", "a local name longer than 255 bytes"},
      {"local:///tmp/" + std::string(999, 'n'), "a local name longer than 255 bytes"},
      {"foo://host/a", "an empty name in the path"},  // a scheme no store serves
      {longPath, "a path longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    std::string out;
    std::string reason;
    EXPECT_FALSE(YfsxPathForm::normalise(c.in, out, reason)) << c.in;
    EXPECT_EQ(reason, c.reason) << c.in;
  }
}

TEST(PathForm, EntryAndChildNames) {
  std::string reason;
  EXPECT_TRUE(YfsxPathForm::isOneForm("s3://b/a", reason)) << reason;
  // isOneForm judges the text as it stands: a trailing or doubled slash, which normalise would
  // remove, makes it answer false.
  EXPECT_FALSE(YfsxPathForm::isOneForm("s3://b/a/", reason));
  EXPECT_FALSE(YfsxPathForm::isOneForm("s3://b//a", reason));
  EXPECT_FALSE(YfsxPathForm::isOneForm(std::string("s3://b/a\0", 9), reason));
  EXPECT_TRUE(YfsxPathForm::isEntryName("a"));
  EXPECT_FALSE(YfsxPathForm::isEntryName(""));
  EXPECT_FALSE(YfsxPathForm::isEntryName("a/b"));
  EXPECT_FALSE(YfsxPathForm::isEntryName(std::string("a\0b", 3)));
  // One byte more than the longest name, 999.
  EXPECT_FALSE(YfsxPathForm::isEntryName(std::string(1000, 'n')));
  // A name comes back for a direct child. A parent that is a root already ends in the slash, so
  // both ways of joining are tried. The same path, an empty name and a deeper descendant give an
  // empty string.
  EXPECT_EQ(YfsxPathForm::childName("s3://b/d", "s3://b/d/x"), "x");
  EXPECT_EQ(YfsxPathForm::childName("s3://b/", "s3://b/x"), "x");
  EXPECT_EQ(YfsxPathForm::childName("s3://b/d", "s3://b/d"), "");
  EXPECT_EQ(YfsxPathForm::childName("s3://b/d", "s3://b/d/"), "");
  EXPECT_EQ(YfsxPathForm::childName("s3://b/d", "s3://b/d//x"), "");
  // d is a prefix of dx as text, but no slash follows it, so dx is a sibling and not a child.
  EXPECT_EQ(YfsxPathForm::childName("s3://b/d", "s3://b/dx"), "");
  EXPECT_EQ(YfsxPathForm::childName("s3://b/d", "s3://b/d/x/y"), "");
}
