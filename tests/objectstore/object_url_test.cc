#include "objectstore/object_url.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "objectstore/obj_utils.h"

namespace {

// Makes a null string comparable in a table, so an absent token stays distinct from an empty one.
std::string str(const YdoStringPtr& s) { return s ? *s : "<null>"; }

// The key is the path less one leading slash: //a gives /a, and trailing slashes stay. The legal
// form drops trailing slashes but keeps the root, so /// gives /. The parent ignores trailing
// slashes too: /a/b/// gives /a, and a path with nothing above it gives /.
TEST(ObjectPathTest, KeysComponentsAndTrailingSlashes) {
  struct Case {
    const char* path;
    const char* key;
    const char* legal;
    const char* parent;
  } cases[] = {
      {"/", "", "/", "/"},        {"/a/b/", "a/b/", "/a/b", "/a"}, {"a/b", "a/b", "a/b", "a"},
      {"", "", "", "/"},          {"//a", "/a", "//a", "/"},       {"/a", "a", "/a", "/"},
      {"a", "a", "a", "/"},       {"/a/b///", "a/b///", "/a/b", "/a"}, {"///", "//", "/", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, *YobjUtils::pathToNimboPath(S(c.path))) << c.path;
    EXPECT_EQ(c.key, *YobjUtil::pathToObjectPath(S(c.path))) << c.path;
    EXPECT_EQ(c.legal, *YobjUtils::pathToLegalPath(S(c.path))) << c.path;
    EXPECT_EQ(c.parent, *YobjUtils::getParent(S(c.path))) << c.path;
  }
  // Empty parts are dropped and the spaces around a part trimmed, so the double slash and the one
  // at the end add nothing.
  auto parts = YobjUtils::getComponents(S("/a//b/ x /"));
  ASSERT_EQ(3u, parts->size());
  EXPECT_EQ("a", *parts->at(0));
  EXPECT_EQ("b", *parts->at(1));
  EXPECT_EQ("x", *parts->at(2));
  EXPECT_TRUE(YobjUtils::getComponents(S("/"))->empty());
  EXPECT_TRUE(YobjUtil::getComponents(S(""))->empty());

  EXPECT_EQ("/a/", *YobjUtils::maybeAddTrailingSlash(S("/a")));
  EXPECT_EQ("/a/", *YobjUtil::maybeAddTrailingSlash(S("/a/")));
  // An empty path counts as already having its slash; adding one would turn it into the root.
  EXPECT_EQ("", *YobjUtils::maybeAddTrailingSlash(S("")));
  EXPECT_TRUE(YobjUtils::hasTrailingSlash(S("")));
  EXPECT_TRUE(YobjUtils::hasTrailingSlash(nullptr));
  EXPECT_FALSE(YobjUtils::hasTrailingSlash(S("/a")));

  auto p = S("/a/b/");
  EXPECT_EQ("b", *YobjUtils::getLastSection(p));
  EXPECT_EQ("/a/b", *p);  // shortened in place
  EXPECT_EQ("a", *YobjUtils::getLastSection(S("a/")));
  // The root has no last section and is left alone, as shortening it would produce the empty path.
  auto root = S("/");
  EXPECT_EQ("", *YobjUtils::getLastSection(root));
  EXPECT_EQ("/", *root);
}

// This is not a full glob match. The pattern abcd accepts abcx, so a differing last character does
// not matter there, while ab fails abc* because it is shorter than the part before the star. An
// empty pattern accepts x.
TEST(ObjectPathTest, GlobComponentMatch) {
  EXPECT_TRUE(YobjUtils::acceptPath(S("abc.txt"), S("abc*")));
  EXPECT_FALSE(YobjUtils::acceptPath(S("ab"), S("abc*")));
  EXPECT_TRUE(YobjUtils::acceptPath(S("x"), S("*")));
  EXPECT_TRUE(YobjUtils::acceptPath(S("x"), S("")));
  EXPECT_TRUE(YobjUtils::acceptPath(S("abcx"), S("abcd")));
  EXPECT_FALSE(YobjUtils::acceptPath(S("abx"), S("a*c*")));
}

// The host splits at the dot into bucket and endpoint; without a dot the endpoint is empty. Port
// -1 means that none was written, while a bare colon gives 0. A question mark starts a query only
// right after the host; once a path has begun it is part of the path, as in /a?x=1.
TEST(ObjectUrlTest, Parts) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int32_t port;
    const char* bucket;
    const char* endpoint;
    const char* rawPath;
    const char* query;
  } cases[] = {
      {"nimbo://bkt.ep/dir/file", true, "bkt.ep", -1, "bkt", "ep", "/dir/file", ""},
      {"nimbo://bkt.ep:443/a", true, "bkt.ep", 443, "bkt", "ep", "/a", ""},
      {"nimbo://bkt.ep:/a", true, "bkt.ep", 0, "bkt", "ep", "/a", ""},
      {"nimbo://bkt", true, "bkt", -1, "bkt", "", "/", ""},
      {"nimbo://bkt.ep?x=1", true, "bkt.ep", -1, "bkt", "ep", "/", "x=1"},
      {"nimbo://bkt.ep/a?x=1", true, "bkt.ep", -1, "bkt", "ep", "/a?x=1", ""},
      {"nimbo://bkt.ep#frag", true, "bkt.ep", -1, "bkt", "ep", "/", ""},
      {"nimbo://bkt.ep/a b", true, "bkt.ep", -1, "bkt", "ep", "/a b", ""},
      {"nimbo://bkt.ep  ", true, "bkt.ep", -1, "bkt", "ep", "/", ""},
      {"nimbo://u@v@bkt.ep/", true, "v@bkt.ep", -1, "v@bkt", "ep", "/", ""},
      {"bkt.ep/dir", false, "", -1, "", "", "", ""},
      {"nimbo://bkt.e p/a", false, "", -1, "", "", "", ""},
      {"nimbo:///x", false, "", -1, "", "", "", ""},
  };
  for (const Case& c : cases) {
    YobjUrl u(c.text);
    EXPECT_EQ(c.valid, u.isValid()) << c.text;
    EXPECT_EQ(c.host, u.getHost()) << c.text;
    EXPECT_EQ(c.port, u.getPort()) << c.text;
    EXPECT_EQ(c.bucket, u.getBucket()) << c.text;
    EXPECT_EQ(c.endpoint, u.getEndpoint()) << c.text;
    EXPECT_EQ(c.rawPath, u.getRawPath()) << c.text;
    EXPECT_EQ(c.query, u.getQuery()) << c.text;
  }
  EXPECT_EQ("nimbo://bkt.ep:0/a", YobjUrl("nimbo://bkt.ep:/a").toString());
  // getPath() drops the trailing slash, which the parser's rawPath keeps.
  EXPECT_EQ("/dir", YobjUrl("nimbo://bkt.ep/dir/").getPath());
}

// User info holds an id, a secret and an optional token, split at colons. Empty parts are skipped,
// so id::sec is a plain pair. One part or four are refused. A pair leaves the token null, whereas
// a location without user info gives three empty strings.
TEST(ObjectUrlTest, UserInfo) {
  struct Case {
    const char* userInfo;
    bool ok;
    const char* id;
    const char* secret;
    const char* token;
  } cases[] = {
      {"id:sec", true, "id", "sec", "<null>"}, {"id:sec:tok", true, "id", "sec", "tok"},
      {"id::sec", true, "id", "sec", "<null>"}, {"", true, "", "", ""},
      {"id", false, "", "", ""},                {"a:b:c:d", false, "", "", ""},
  };
  for (const Case& c : cases) {
    // The @ is added only after non-empty user info, so the empty row tests a location that has
    // none.
    const std::string text = std::string("nimbo://") + c.userInfo + (*c.userInfo ? "@" : "") + "bkt.ep/f";
    YobjUrlParser p(text);
    EXPECT_EQ(c.ok, p.OK()) << text;
    if (c.ok) {
      EXPECT_EQ(c.id, str(p.accessKeyId)) << text;
      EXPECT_EQ(c.secret, str(p.accessKeySecret)) << text;
      EXPECT_EQ(c.token, str(p.securityToken)) << text;
    } else {
      EXPECT_EQ(4112, p.status->getErrCode());
      EXPECT_EQ("Invalid user info", *p.status->getRawErrMsg());
    }
    std::string id = "x", secret = "y", token = "z";
    YobjUrl u(text);
    u.getNimboAuth(id, secret, token);
    // Read after getNimboAuth() has gone through the user info; the verdict must agree with the
    // parser's.
    EXPECT_EQ(c.ok, u.isValid()) << text;
  }
}

TEST(ObjectUrlTest, ParserResultsAndFailures) {
  YobjUrlParser ok("nimbo://bkt.ep/dir/");
  ASSERT_TRUE(ok.OK());
  EXPECT_EQ("bkt", *ok.bucket);
  EXPECT_EQ("ep", *ok.endpoint);
  EXPECT_EQ("/dir/", *ok.rawPath);
  EXPECT_EQ("dir/", *ok.objectKey);
  EXPECT_EQ("", *YobjUrlParser("nimbo://bkt").objectKey);

  YobjUrlParser noBucket("nimbo://.ep/f");
  EXPECT_EQ(1001, noBucket.status->getErrCode());
  EXPECT_EQ("Empty bucket", *noBucket.status->getRawErrMsg());

  // A star is refused in a directory part but accepted in the last one, as d/f* shows.
  YobjUrlParser glob("nimbo://bkt.ep/d*/f");
  EXPECT_EQ(4112, glob.status->getErrCode());
  EXPECT_EQ("Invalid url for the path nimbo://bkt.ep/d*/f", *glob.status->getRawErrMsg());
  EXPECT_TRUE(YobjUrlParser("nimbo://bkt.ep/d/f*").OK());

  YobjUrlParser bad("bkt.ep/dir");
  EXPECT_EQ(4112, bad.status->getErrCode());
  EXPECT_EQ(nullptr, bad.bucket);
  // After a failure the bucket is null, yet the key is an empty string and can still be
  // dereferenced.
  EXPECT_EQ("", *bad.objectKey);
}

// Credentials in a location never reach a log line or a status message.
TEST(ObjectUrlTest, MessagesLeaveTheUserInfoOut) {
  LogCapture capture;
  // Each text fails for a different reason: a star in a directory, a space in the host, an empty
  // bucket and user info of four parts. That way four separate refusals are checked for leaks.
  const char* texts[] = {"nimbo://AKID:S3CRET:T0KEN@bkt.ep/d*/f", "nimbo://AKID:S3CRET:T0KEN@bkt.e p/f",
                         "nimbo://AKID:S3CRET:T0KEN@.ep/f", "nimbo://AKID:S3CRET:T0KEN:X@bkt.ep/f"};
  for (const char* text : texts) {
    YobjUrlParser p(text);
    EXPECT_FALSE(p.OK()) << text;
    EXPECT_EQ(std::string::npos, p.status->getErrMsg()->find("S3CRET")) << *p.status->getErrMsg();
    EXPECT_EQ(std::string::npos, p.status->getErrMsg()->find("AKID")) << *p.status->getErrMsg();
  }
  EXPECT_FALSE(capture.contains("S3CRET"));
  EXPECT_FALSE(capture.contains("T0KEN"));
  EXPECT_TRUE(capture.contains("Invalid nimbo path nimbo://bkt.ep/d*/f"));
  EXPECT_EQ("s3://b.ep/p", YobjUrl::forLog("s3://id:sec@b.ep/p"));
  // An @ after the start of the path belongs to the path, so nothing is cut here. The next case
  // shows that user info is removed even without a scheme.
  EXPECT_EQ("s3://b.ep/p@x", YobjUrl::forLog("s3://b.ep/p@x"));
  EXPECT_EQ("b.ep/x", YobjUrl::forLog("id:sec@b.ep/x"));
}

// A stem is the 11 characters of object-tmp- plus 16 more, 27 in all. Those 16 depend on the
// location without its user info: they agree with and without keys and differ between f and g.
TEST(ObjectUrlTest, TemporaryFileStemsCarryNoCredential) {
  const std::string withKeys = YobjUrl::tmpFileStem("nimbo://AKID:TOPSECRET:TOKEN@bkt.ep/dir/f");
  EXPECT_EQ(0u, withKeys.find("object-tmp-"));
  EXPECT_EQ(std::string("object-tmp-").size() + 16, withKeys.size());
  EXPECT_EQ(std::string::npos, withKeys.find("TOPSECRET"));
  // The same location, with or without user info, has one stem.
  EXPECT_EQ(YobjUrl::tmpFileStem("nimbo://bkt.ep/dir/f"), withKeys);
  EXPECT_NE(YobjUrl::tmpFileStem("nimbo://bkt.ep/dir/g"), withKeys);
}

}  // namespace
