/*
 * Checks two splitters, YcomFastUrl and YcomUri, each with a table whose rows one parameterised
 * test compares against the getters. A row holds the text, whether it is valid and the parts
 * expected from it; an invalid text must yield empty parts. Separate tests cover string forms,
 * setters, static helpers, the warning for a bad URI and inputs of a megabyte. The two classes
 * treat blanks and schemes differently, so a row cannot be moved from one table to the other
 * unchanged.
 */
#include "common/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "log_capture.h"

namespace {

// One text and its expected parts. rawPath keeps a trailing slash that path drops: "/a/" and "/a".
// The bucket is the host up to its first dot and the endpoint is what follows, so "bucket.ep.com"
// gives "bucket" and "ep.com"; without a dot the endpoint is empty. Port -1 means that none was
// split off.
struct FastUrlCase {
  const char* text;
  bool valid;
  const char* scheme;
  const char* userInfo;
  const char* host;
  int32_t port;
  const char* rawPath;
  const char* path;
  const char* query;
  const char* bucket;
  const char* endpoint;
};

const FastUrlCase kFastUrlCases[] = {
    {"nimbo://bucket.endpoint-host/dir/file", true, "nimbo", "", "bucket.endpoint-host", -1,
     "/dir/file", "/dir/file", "", "bucket", "endpoint-host"},
    {"hdfs://nn1:8020/a/", true, "hdfs", "", "nn1", 8020, "/a/", "/a", "", "nn1", ""},
    {"local:///tmp/x", true, "local", "", "", -1, "/tmp/x", "/tmp/x", "", "", ""},
    {"yelvo:///p", true, "yelvo", "", "", -1, "/p", "/p", "", "", ""},
    {"nimbo:///p", false, "", "", "", -1, "", "", "", "", ""},
    {"nimbo://bucket?acl", true, "nimbo", "", "bucket", -1, "/", "/", "acl", "bucket", ""},
    {"nimbo://b/k?x=1", true, "nimbo", "", "b", -1, "/k?x=1", "/k?x=1", "", "b", ""},
    // Leading blanks are skipped; a blank ends the authority.
    {"   nimbo://b/k", true, "nimbo", "", "b", -1, "/k", "/k", "", "b", ""},
    {"nimbo://b /k", false, "", "", "", -1, "", "", "", "", ""},
    {"nimbo://b   ", true, "nimbo", "", "b", -1, "/", "/", "", "b", ""},
    {"nimbo://b/k  x", true, "nimbo", "", "b", -1, "/k  x", "/k  x", "", "b", ""},
    {"nimbo://b?q  ", true, "nimbo", "", "b", -1, "/", "/", "q", "b", ""},
    {"nimbo://b?q x", false, "", "", "", -1, "", "", "", "", ""},
    {"nimbo://b#frag", true, "nimbo", "", "b", -1, "/", "/", "", "b", ""},
    {"host:80/x", false, "", "", "", -1, "", "", "", "", ""},
    {"", false, "", "", "", -1, "", "", "", "", ""},
    {"s3://ak:sk@bucket.ep.com:9000/key", true, "s3", "ak:sk", "bucket.ep.com", 9000, "/key",
     "/key", "", "bucket", "ep.com"},
    // Only the first "@" and the first "://" count.
    {"nimbo://u@b@c/x", true, "nimbo", "u", "b@c", -1, "/x", "/x", "", "b@c", ""},
    {"nimbo://a/b://c", true, "nimbo", "", "a", -1, "/b://c", "/b://c", "", "a", ""},
    // Port rules: digits right after the last ":" of the authority.
    {"h://host:", true, "h", "", "host", 0, "/", "/", "", "host", ""},
    {"h://h:8a/", true, "h", "", "h:8a", -1, "/", "/", "", "h:8a", ""},
    {"h://:80/", true, "h", "", ":80", -1, "/", "/", "", ":80", ""},
    {"h://host:2147483647/x", true, "h", "", "host", 2147483647, "/x", "/x", "", "host", ""},
    {"h://host:0000000000080/", true, "h", "", "host", 80, "/", "/", "", "host", ""},
    {"h://12345678901234567890/x", true, "h", "", "12345678901234567890", -1, "/x", "/x", "",
     "12345678901234567890", ""},
    // A port that does not fit its field is rejected, never wrapped.
    {"h://host:2147483648/x", false, "", "", "", -1, "", "", "", "", ""},
    {"h://host:99999999999999999999/x", false, "", "", "", -1, "", "", "", "", ""},
    {"hdfs://nn:4294967376", false, "", "", "", -1, "", "", "", "", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing row would be shown as raw bytes.
void PrintTo(const FastUrlCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FastUrlTableTest : public ::testing::TestWithParam<FastUrlCase> {};

}  // namespace

TEST_P(FastUrlTableTest, SplitsComponents) {
  const FastUrlCase& c = GetParam();
  YcomFastUrl url(c.text);
  SCOPED_TRACE(c.text);
  // The parts are checked for invalid rows too, so a parse that fails halfway must not leave some
  // of them visible.
  EXPECT_EQ(url.isValid(), c.valid);
  EXPECT_EQ(url.getScheme(), c.scheme);
  EXPECT_EQ(url.getUserInfo(), c.userInfo);
  EXPECT_EQ(url.getHost(), c.host);
  EXPECT_EQ(url.getPort(), c.port);
  EXPECT_EQ(url.getRawPath(), c.rawPath);
  EXPECT_EQ(url.getPath(), c.path);
  EXPECT_EQ(url.getQuery(), c.query);
  EXPECT_EQ(url.getBucket(), c.bucket);
  EXPECT_EQ(url.getEndpoint(), c.endpoint);
}

INSTANTIATE_TEST_SUITE_P(Cases, FastUrlTableTest, ::testing::ValuesIn(kFastUrlCases));

TEST(FastUrlTest, RootAuthorityAndStringForms) {
  YcomFastUrl plain("hdfs://nn");
  EXPECT_EQ(plain.getAuthority(), "nn");
  EXPECT_EQ(plain.getRoot(), "hdfs://nn");
  // toString() supplies the "/" of a missing path, while getRoot() ends with the authority.
  EXPECT_EQ(plain.toString(), "hdfs://nn/");

  YcomFastUrl full("s3://ak:sk@bucket.ep:9000/dir/?q");
  EXPECT_EQ(full.getAuthority(), "ak:sk@bucket.ep:9000");
  EXPECT_EQ(full.getRoot(), "s3://ak:sk@bucket.ep:9000");
  // Nothing is lost here because the "?q" follows a slash and so is part of the raw path, trailing
  // slash included.
  EXPECT_EQ(full.toString(), "s3://ak:sk@bucket.ep:9000/dir/?q");

  YcomFastUrl query("nimbo://b?acl");
  EXPECT_EQ(query.toString(), "nimbo://b/");  // the query is left out

  YcomFastUrl invalid("nimbo://b /x");
  EXPECT_EQ(invalid.getAuthority(), "");
  EXPECT_EQ(invalid.getRoot(), "");
  EXPECT_EQ(invalid.toString(), "");
}

TEST(FastUrlTest, SettersOverwriteOneFieldOnly) {
  YcomFastUrl url("nimbo://bucket.ep/k");
  url.setHost("other.host");
  url.setPort(81);
  url.setScheme("s3");
  url.setUserInfo("u");
  url.setPath("/z/");
  url.setQurey("q=1");
  EXPECT_EQ(url.getHost(), "other.host");
  EXPECT_EQ(url.getBucket(), "bucket");  // not recomputed
  EXPECT_EQ(url.getEndpoint(), "ep");
  EXPECT_EQ(url.getQuery(), "q=1");
  // The string is rebuilt from the fields as set and uses the raw path, so "/z/" keeps its slash
  // here while getPath() drops it. The query that was set is left out, as it is for a parsed one.
  EXPECT_EQ(url.toString(), "s3://u@other.host:81/z/");
  EXPECT_EQ(url.getPath(), "/z");

  YcomFastUrl invalid("nope");
  invalid.setScheme("s3");
  invalid.setHost("h");
  EXPECT_FALSE(invalid.isValid());  // the flag is not recomputed
  // A host set on an invalid URL does not show through the getter.
  EXPECT_EQ(invalid.getHost(), "");
}

TEST(FastUrlTest, StaticHelpers) {
  EXPECT_TRUE(YcomFastUrl::isAllSpaces(""));
  EXPECT_TRUE(YcomFastUrl::isAllSpaces("   "));
  EXPECT_FALSE(YcomFastUrl::isAllSpaces("  x"));
  // Only the space character counts as a blank here, not a tab, and the empty text counts as all
  // blanks.
  EXPECT_FALSE(YcomFastUrl::isAllSpaces("\t"));

  const std::string auth = "host:8080";
  int32_t port = 0;
  // The range is half open, and the returned pointer marks the end of the host: offset 4 in
  // "host:8080", the place of the colon.
  const char* end = YcomFastUrl::SplitHostAndPort(auth.data(), auth.data() + auth.size(), &port);
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(end, auth.data() + 4);

  const std::string noPort = "host";
  end = YcomFastUrl::SplitHostAndPort(noPort.data(), noPort.data() + noPort.size(), &port);
  // Without a port the output is overwritten with -1, so the 8080 of the earlier call does not
  // survive.
  EXPECT_EQ(port, -1);
  EXPECT_EQ(end, noPort.data() + noPort.size());
}

TEST(FastUrlTest, LongInputIsLinearAndSafe) {
  const std::string longPath = "nimbo://b/" + std::string(1 << 20, 'a');
  YcomFastUrl url(longPath);
  EXPECT_TRUE(url.isValid());
  // The extra 1 is the leading slash.
  EXPECT_EQ(url.getRawPath().size(), (1u << 20) + 1);

  // The host consists of digits, so the port scan meets about a million characters that could
  // belong to a port, yet only the 80 after the colon counts.
  const std::string longHost = "nimbo://" + std::string(1 << 20, '9') + ":80";
  YcomFastUrl host(longHost);
  EXPECT_TRUE(host.isValid());
  EXPECT_EQ(host.getPort(), 80);
}

namespace {

struct UriCase {
  const char* text;
  bool valid;
  const char* scheme;
  const char* ns;
  const char* path;
  const char* root;
  const char* parent;
};

// Trailing slashes are dropped from the path however many there are, so "/a//" becomes "/a", but a
// path of slashes alone keeps one. A missing path also becomes "/".
const UriCase kUriCases[] = {
    {"hdfs://cluster/a/b/", true, "hdfs", "cluster", "/a/b", "hdfs://cluster/", "hdfs://cluster/a"},
    {"nimbo://bucket/a", true, "nimbo", "bucket", "/a", "nimbo://bucket/", "nimbo://bucket/"},
    {"nimbo://bucket/a/b", true, "nimbo", "bucket", "/a/b", "nimbo://bucket/", "nimbo://bucket/a"},
    {"s3a://b", true, "s3a", "b", "/", "s3a://b/", "s3a://b/"},
    {"s3://b//", true, "s3", "b", "/", "s3://b/", "s3://b/"},
    {"nimbo://b/a//", true, "nimbo", "b", "/a", "nimbo://b/", "nimbo://b/"},
    // A blank ends the namespace; the path keeps it.
    {"nimbo://b c/x", true, "nimbo", "b", " c/x", "nimbo://b/", "nimbo://b c"},
    {"yfs://ns/x", true, "yfs", "ns", "/x", "yfs://ns/", "yfs://ns/"},
    {"yms://ns", true, "yms", "ns", "/", "yms://ns/", "yms://ns/"},
    // The namespace may not be empty; schemes are exact and lower case.
    {"file:///tmp/x", false, "", "", "", "", ""},
    {"NIMBO://b/x", false, "", "", "", "", ""},
    {"s3x://b/x", false, "", "", "", "", ""},
    {"ftp://b/x", false, "", "", "", "", ""},
    {"nimbo:/b/x", false, "", "", "", "", ""},
    {"nimbo://", false, "", "", "", "", ""},
    {"nimbo:// b", false, "", "", "", "", ""},
    {"/a/b", false, "", "", "", "", ""},
    {"", false, "", "", "", "", ""},
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UriTableTest : public ::testing::TestWithParam<UriCase> {};

}  // namespace

TEST_P(UriTableTest, SplitsSchemeNamespaceAndPath) {
  const UriCase& c = GetParam();
  SCOPED_TRACE(c.text);
  // Created before the URI so that it is in place for a warning logged during parsing.
  LogCapture capture;
  YcomUri uri(c.text);
  EXPECT_EQ(uri.isValid(), c.valid);
  // The original text is kept as given, for invalid input and with trailing slashes too.
  EXPECT_EQ(uri.getUri(), c.text);
  EXPECT_EQ(uri.getScheme(), c.scheme);
  EXPECT_EQ(uri.getNs(), c.ns);
  EXPECT_EQ(uri.getPath(), c.path);
  EXPECT_EQ(uri.getRoot(), c.root);
  EXPECT_EQ(uri.getParent(), c.parent);
  // Comparing the two flags checks both directions: invalid rows must warn and valid ones must
  // not.
  EXPECT_EQ(capture.contains("Not valid uri "), !c.valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, UriTableTest, ::testing::ValuesIn(kUriCases));

TEST(UriTest, InvalidUriWarningNamesTheText) {
  LogCapture capture;
  YcomUri uri("file:///tmp/x");
  EXPECT_FALSE(uri.isValid());
  // The scheme is printed empty although the text starts with "file", since a failed parse keeps
  // no parts.
  EXPECT_TRUE(capture.contains("warning Not valid uri file:///tmp/x, ns , scheme \n")) << capture.text();
}

TEST(UriTest, MegabytePathsDoNotCrash) {
  LogCapture capture;
  // Recursive matchers, such as std::regex in libstdc++, can exhaust the stack on texts of this
  // length.
  const std::string body(1 << 20, 'a');
  YcomUri valid("hdfs://cluster/" + body + "/");
  ASSERT_TRUE(valid.isValid());
  // The leading slash accounts for the 1; the trailing one has been dropped.
  EXPECT_EQ(valid.getPath().size(), body.size() + 1);
  EXPECT_EQ(valid.getParent(), "hdfs://cluster/");

  YcomUri slashes("hdfs://cluster" + std::string(1 << 20, '/'));
  ASSERT_TRUE(slashes.isValid());
  EXPECT_EQ(slashes.getPath(), "/");

  // Here the long part stands where the scheme belongs, so the whole text has to be rejected.
  YcomUri noScheme(body + "://x/y");
  EXPECT_FALSE(noScheme.isValid());
  YcomUri longNs("nimbo://" + body);
  ASSERT_TRUE(longNs.isValid());
  EXPECT_EQ(longNs.getNs().size(), body.size());
}
