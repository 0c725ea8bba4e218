/*
 * Pins down how a URL is split into scheme, host, port, bucket, endpoint and path, and which texts
 * are refused. A table of valid URLs is compared field by field, and a list of invalid ones must
 * leave the fields blank. The remaining tests cover the derived answers: the HDFS URL, the object
 * schemes, the log lines, the setters and the search for dot components. They build their paths
 * through parse, apart from the null pointer case, which calls the constructor directly.
 */
#include "inode/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"

namespace {

YfsxPath parse(const std::string& text) { return YfsxPath(std::make_shared<std::string>(text)); }

enum Kind { kNone, kNimbo, kLkv, kS3, kHdfs, kLocal };

// Adds up the five predicates as 0 or 1, so a path that answers to two kinds fails the test even
// though the first match is returned. kNone is a proper answer for a valid path whose scheme
// belongs to no kind.
Kind kindOf(const YfsxPath& p) {
  int flags = p.isNimboPath() + p.isLkvPath() + p.isS3Path() + p.isHdfsPath() + p.isLocalPath();
  EXPECT_LE(flags, 1);
  if (p.isNimboPath()) return kNimbo;
  if (p.isLkvPath()) return kLkv;
  if (p.isS3Path()) return kS3;
  if (p.isHdfsPath()) return kHdfs;
  if (p.isLocalPath()) return kLocal;
  return kNone;
}

struct ValidCase {
  std::string url;
  std::string scheme, host;
  // -1 when the URL has no port. A colon without digits gives 0, which toString then writes out as
  // :0.
  int32_t port;
  std::string bucket, endpoint, rawPath, path, key, root, str;
  Kind kind;
};

TEST(YfsxPathTest, ParsesValidUrls) {
  // The host splits at its dot, so mybucket.ep1:80 gives the bucket mybucket and the endpoint
  // ep1:80; hdfs gets a fixed endpoint text instead. A query or fragment right after the authority
  // is dropped and the path becomes /, but after a path it is part of the key. Schemes are matched
  // by case, so NIMBO parses yet has no kind.
  const std::vector<ValidCase> cases = {
      {"nimbo://mybucket.ep1:80/dir/file?x=1", "nimbo", "mybucket.ep1", 80, "mybucket", "ep1:80",
       "/dir/file?x=1", "/dir/file?x=1", "dir/file?x=1", "nimbo://mybucket.ep1:80",
       "nimbo://mybucket.ep1:80/dir/file?x=1", kNimbo},
      {"nimbo://mybucket.lkv-ep/x", "nimbo", "mybucket.lkv-ep", -1, "mybucket", "lkv-ep", "/x",
       "/x", "x", "nimbo://mybucket.lkv-ep", "nimbo://mybucket.lkv-ep/x", kLkv},
      {"nimbo://mybucket?prefix=a", "nimbo", "mybucket", -1, "mybucket", "", "/", "/", "",
       "nimbo://mybucket", "nimbo://mybucket/", kNimbo},
      {"nimbo://mybucket/dir/", "nimbo", "mybucket", -1, "mybucket", "", "/dir/", "/dir", "dir/",
       "nimbo://mybucket", "nimbo://mybucket/dir/", kNimbo},
      {"nimbo://mybucket#frag", "nimbo", "mybucket", -1, "mybucket", "", "/", "/", "",
       "nimbo://mybucket", "nimbo://mybucket/", kNimbo},
      {"nimbo://mybucket/x#frag", "nimbo", "mybucket", -1, "mybucket", "", "/x#frag", "/x#frag",
       "x#frag", "nimbo://mybucket", "nimbo://mybucket/x#frag", kNimbo},
      {"s3a://b.e/k", "s3a", "b.e", -1, "b", "e", "/k", "/k", "k", "s3a://b.e", "s3a://b.e/k", kS3},
      {"cos://b/k", "cos", "b", -1, "b", "", "/k", "/k", "k", "cos://b", "cos://b/k", kS3},
      {"obs://b/k", "obs", "b", -1, "b", "", "/k", "/k", "k", "obs://b", "obs://b/k", kS3},
      {"s3n://b/k", "s3n", "b", -1, "b", "", "/k", "/k", "k", "s3n://b", "s3n://b/k", kNone},
      {"NIMBO://b/k", "NIMBO", "b", -1, "b", "", "/k", "/k", "k", "NIMBO://b", "NIMBO://b/k",
       kNone},
      {"nimbo://mybucket.ep1:/x", "nimbo", "mybucket.ep1", 0, "mybucket", "ep1:0", "/x", "/x", "x",
       "nimbo://mybucket.ep1:0", "nimbo://mybucket.ep1:0/x", kNimbo},
      // The authority's first character is never taken for a port separator.
      {"nimbo://:80/x", "nimbo", ":80", -1, ":80", "", "/x", "/x", "x", "nimbo://:80",
       "nimbo://:80/x", kNimbo},
      {"hdfs://nn1:8020/user/a", "hdfs", "nn1", 8020, "nn1", "hdfs-fake-endpoint:8020", "/user/a",
       "/user/a", "user/a", "hdfs://nn1:8020", "hdfs://nn1:8020/user/a", kHdfs},
      {"hdfs://nn1.dc/user", "hdfs", "nn1.dc", -1, "nn1", "hdfs-fake-endpoint", "/user", "/user",
       "user", "hdfs://nn1.dc", "hdfs://nn1.dc/user", kHdfs},
      {"local:///tmp/x", "local", "", -1, "", "", "/tmp/x", "/tmp/x", "tmp/x", "local://",
       "local:///tmp/x", kLocal},
      {"local://tmp/x", "local", "tmp", -1, "tmp", "", "/x", "/x", "x", "local://tmp",
       "local://tmp/x", kLocal},
      {"yelvo:///a", "yelvo", "", -1, "", "", "/a", "/a", "a", "yelvo://", "yelvo:///a", kNone},
      // "@" and what else a URI's authority holds belong to it.
      {"nimbo://u@b/x", "nimbo", "u@b", -1, "u@b", "", "/x", "/x", "x", "nimbo://u@b",
       "nimbo://u@b/x", kNimbo},
      {"nimbo://b?q", "nimbo", "b", -1, "b", "", "/", "/", "", "nimbo://b", "nimbo://b/", kNimbo},
      {"s3+x.y-z://b~_!$&'()*,;=%20/k", "s3+x.y-z", "b~_!$&'()*,;=%20", -1, "b~_!$&'()*,;=%20", "",
       "/k", "/k", "k", "s3+x.y-z://b~_!$&'()*,;=%20", "s3+x.y-z://b~_!$&'()*,;=%20/k", kNone},
      // After the authority, spaces and control bytes are names.
      {"local:///a b/\x01 c\t", "local", "", -1, "", "", "/a b/\x01 c\t", "/a b/\x01 c\t",
       "a b/\x01 c\t", "local://", "local:///a b/\x01 c\t", kLocal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    YfsxPath p = parse(c.url);
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.getScheme(), c.scheme);
    EXPECT_EQ(p.getHost(), c.host);
    EXPECT_EQ(p.getPort(), c.port);
    EXPECT_EQ(p.getBucket(), c.bucket);
    EXPECT_EQ(p.getEndpoint(), c.endpoint);
    EXPECT_EQ(p.getRawPath(), c.rawPath);
    EXPECT_EQ(p.getPath(), c.path);
    EXPECT_EQ(p.getKey(), c.key);
    EXPECT_EQ(p.getRoot(), c.root);
    EXPECT_EQ(p.toString(), c.str);
    EXPECT_EQ(kindOf(p), c.kind);
  }
}

TEST(YfsxPathTest, HdfsUrlAndObjectScheme) {
  // The HDFS URL is the root with one slash added, without the path. Another scheme gives an empty
  // string.
  EXPECT_EQ(parse("hdfs://nn1:8020/user/a").getHdfsUrl(), "hdfs://nn1:8020/");
  EXPECT_EQ(parse("hdfs://nn1.dc/user").getHdfsUrl(), "hdfs://nn1.dc/");
  EXPECT_EQ(parse("nimbo://b/x").getHdfsUrl(), "");
  for (const char* s : {"nimbo://b/x", "s3://b/x", "s3a://b/x", "cos://b/x", "obs://b/x"}) {
    EXPECT_TRUE(parse(s).isObjectScheme()) << s;
  }
  // s3n and upper-case NIMBO are valid to the parser, but object schemes are matched by their
  // exact text.
  for (const char* s : {"s3n://b/x", "hdfs://b/x", "local:///x", "NIMBO://b/x"}) {
    EXPECT_FALSE(parse(s).isObjectScheme()) << s;
  }
}

TEST(YfsxPathTest, QueryDecidesValidity) {
  // A query may end in spaces but not hold one between other characters, although its text is
  // dropped from the path anyway.
  YfsxPath trailing = parse("nimbo://mybucket?ab  ");
  EXPECT_TRUE(trailing.isValid());
  EXPECT_EQ(trailing.getRawPath(), "/");
  EXPECT_FALSE(parse("nimbo://mybucket?a b").isValid());
  // After a path, "?" and spaces are part of the path.
  YfsxPath inPath = parse("nimbo://mybucket/k?a b");
  EXPECT_TRUE(inPath.isValid());
  EXPECT_EQ(inPath.getKey(), "k?a b");
}

TEST(YfsxPathTest, InvalidUrls) {
  const std::vector<std::string> invalid = {
      "",
      "/tmp/x",                   // no scheme
      "file:///tmp/x",            // host required
      "nimbo:///x",               // object scheme without bucket
      "nimbo://.ep1/x",           // empty bucket
      "hdfs:///user",             // host required
      "://b/x",                   // empty scheme
      "nimbo://b:99999999999/x",  // port too large for its field
      // Nothing before the scheme, and nothing in it or in the authority
      // that a URI does not hold.
      "   s3://b/k",
      " local:///tmp/x",
      " local://somehost/tmp/x",
      "\tlocal:///tmp/x",
      "\nlocal:///tmp/x",
      "\x01local:///tmp/x",
      "\x7flocal:///tmp/x",
      "\xc2\xa0local:///tmp/x",
      "lo cal:///tmp/x",
      "local\t:///tmp/x",
      "1local:///tmp/x",
      "-s3://b/k",
      "nimbo://b c/x",
      "nimbo://b\tc/x",
      "s3://b.e\x01/k",
      "s3://b.e\n/k",
      "s3://b<e>/k",
      "hdfs://nn\x7f:8020/a",
      "hdfs://nn\xc3\xa9/a",
      "local:// /tmp/x",
  };
  for (const auto& url : invalid) {
    SCOPED_TRACE(url);
    YfsxPath p = parse(url);
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(p.getScheme(), "");
    EXPECT_EQ(p.getHost(), "");
    EXPECT_EQ(p.getPort(), -1);
    EXPECT_EQ(p.getBucket(), "");
    EXPECT_EQ(p.getEndpoint(), "");
    EXPECT_EQ(p.getRawPath(), "");
    EXPECT_EQ(p.getPath(), "");
    EXPECT_EQ(p.getRoot(), "");
    EXPECT_EQ(p.toString(), "");
    EXPECT_EQ(p.getHdfsUrl(), "");
  }
  // getKey answers on an invalid object.
  EXPECT_EQ(parse("/tmp/x").getKey(), "tmp/x");
  // The key here is the input without its leading slash, as no parsed path exists to take it from,
  // so empty input gives an empty key.
  EXPECT_EQ(parse("").getKey(), "");
}

TEST(YfsxPathTest, LogsWhyParsingFailed) {
  {
    LogCapture log;
    YfsxPath p = parse("nimbo://.ep1/x");
    EXPECT_FALSE(p.isValid());
    // A failure logs two lines: an error with the cause, then a warning with the input and its
    // validity as 0.
    EXPECT_TRUE(log.contains("error Failed to parse path due to bucket is empty."));
    EXPECT_TRUE(log.contains("warning Path nimbo://.ep1/x valid 0"));
  }
  {
    LogCapture log;
    // A null pointer may be passed; it gives an invalid path whose key can still be read and is
    // empty.
    YfsxPath p(nullptr);
    EXPECT_FALSE(p.isValid());
    EXPECT_TRUE(log.contains("error Input path is nullptr."));
    EXPECT_EQ(p.getKey(), "");
  }
  {
    LogCapture log;
    EXPECT_TRUE(parse("nimbo://b/x").isValid());
    // A successful parse must log nothing, so the captured text is compared as a whole.
    EXPECT_EQ(log.text(), "");
  }
}

TEST(YfsxPathTest, SettersChangeOneFieldOnly) {
  YfsxPath p = parse("nimbo://b.ep/x");
  ASSERT_TRUE(p.isNimboPath());
  // The flag moves the path from one kind to the other, while the scheme text stays nimbo, as
  // toString shows at the end.
  p.setLkvPathFlag();
  EXPECT_TRUE(p.isLkvPath());
  EXPECT_FALSE(p.isNimboPath());
  p.setHost("h2");
  p.setPort(9000);
  EXPECT_EQ(p.getHost(), "h2");
  EXPECT_EQ(p.getPort(), 9000);
  // Setting the host does not split it again: the bucket stays b, from the old host b.ep. The
  // endpoint keeps its name too but follows the port, which gives ep:9000, and toString uses the
  // new host and port.
  EXPECT_EQ(p.getBucket(), "b");
  EXPECT_EQ(p.getEndpoint(), "ep:9000");
  EXPECT_EQ(p.toString(), "nimbo://h2:9000/x");
}

// A component counts when the whole text between slashes is . or .., also at the end of the path
// or before a trailing slash. Names that merely contain dots, such as ..b, c.d and ..., do not
// count, and neither does the empty component in a//c.
TEST(YfsxPathTest, DotComponents) {
  EXPECT_TRUE(parse("local:///a/../etc").hasDotComponent());
  EXPECT_TRUE(parse("local:///a/./b").hasDotComponent());
  EXPECT_TRUE(parse("hdfs://nn/..").hasDotComponent());
  EXPECT_TRUE(parse("local:///a/../").hasDotComponent());
  EXPECT_FALSE(parse("local:///a/..b/c.d/...").hasDotComponent());
  EXPECT_FALSE(parse("local:///").hasDotComponent());
  EXPECT_FALSE(parse("nimbo://b/a//c").hasDotComponent());
}

}  // namespace
