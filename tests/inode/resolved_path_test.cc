/*
 * Checks how YfsxResolvedPathInfo splits a uri into namespace, path and components, and how it
 * builds the internal path, which puts a namespace component in front of the path. The tests build
 * records from text, compare the getters, and derive further records through getParent,
 * getAncestor and getRoot, which have to agree with the record they came from. The home endpoint
 * lookup is static, so it outlives a record and influences the internal paths of bucket uris built
 * while it is set; the test that installs it therefore clears it again.
 */
#include "inode/resolved_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "inode/inode_test_util.h"
#include "inode/util.h"

namespace {

// Copies the strings out so that lists compare by content and not by pointer. Both the list and
// its elements are dereferenced unchecked, so neither may be null.
std::vector<std::string> texts(const YdoStringListPtr& list) {
  std::vector<std::string> out;
  for (const auto& s : *list) out.push_back(*s);
  return out;
}

// One uri with its expected parts. The internal fields differ from the plain ones by the leading
// namespace component: "/dir/f" in bucket bkt becomes "/nimbo-bkt/dir/f", and the component list
// grows from two entries to three.
struct Case {
  std::string uri, ns, path;
  std::vector<std::string> components;
  std::string internalPath;
  std::vector<std::string> internalComponents;
};

// The rows fix the slash rules. One trailing "/" is dropped, so "/a/" becomes "/a", while "/a//"
// keeps one slash as "/a/" and gains an empty last component. Doubled slashes inside a key also
// yield an empty component. The first internal component is scheme-bucket for the object stores,
// the host without its port for hdfs, "local" for local, and empty for the yelvo row.
TEST(YfsxResolvedPathInfoTest, ResolvesUrls) {
  const std::vector<Case> cases = {
      {"nimbo://bkt.endpoint-1/dir/f", "bkt", "/dir/f", {"dir", "f"}, "/nimbo-bkt/dir/f",
       {"nimbo-bkt", "dir", "f"}},
      {"s3a://bkt", "bkt", "/", {}, "/s3a-bkt/", {"s3a-bkt"}},
      {"s3://bkt/a/", "bkt", "/a", {"a"}, "/s3-bkt/a", {"s3-bkt", "a"}},
      {"nimbo://bkt/a//", "bkt", "/a/", {"a", ""}, "/nimbo-bkt/a/", {"nimbo-bkt", "a", ""}},
      {"nimbo://b/a//c", "b", "/a//c", {"a", "", "c"}, "/nimbo-b/a//c", {"nimbo-b", "a", "", "c"}},
      {"hdfs://cluster1:8020/user/x", "cluster1", "/user/x", {"user", "x"}, "/cluster1/user/x",
       {"cluster1", "user", "x"}},
      {"hdfs://nn.dc/x", "nn.dc", "/x", {"x"}, "/nn.dc/x", {"nn.dc", "x"}},
      {"local:///tmp/x", "", "/tmp/x", {"tmp", "x"}, "/local/tmp/x", {"local", "tmp", "x"}},
      {"yelvo:///a", "", "/a", {"a"}, "//a", {"", "a"}},
      // Scheme comparison is exact: no bucket cut for an upper-case scheme.
      {"NIMBO://b.e/k", "b.e", "/k", {"k"}, "//k", {"", "k"}},
      // Object keys may hold dot components.
      {"nimbo://b/a/../c", "b", "/a/../c", {"a", "..", "c"}, "/nimbo-b/a/../c",
       {"nimbo-b", "a", "..", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    YfsxResolvedPathInfo r(c.uri);
    // Stops at the first invalid record, because the getters of an unparsed uri return empty
    // values and would only add misleading mismatches.
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(*r.getUri(), c.uri);
    EXPECT_EQ(*r.getNs(), c.ns);
    EXPECT_EQ(*r.getPath(), c.path);
    EXPECT_EQ(texts(r.getPathComponents()), c.components);
    EXPECT_EQ(*r.getInternalPath(), c.internalPath);
    EXPECT_EQ(texts(r.getInternalPathComponents()), c.internalComponents);
  }
}

// Entries of a bucket's home endpoint (and of the bare bucket) keep the
// names they were stored under; any other endpoint of the bucket is a
// namespace of its own, its ancestors and root too.
TEST(YfsxResolvedPathInfoTest, OtherEndpointOfABucketIsItsOwnNamespace) {
  // The lookup is static, so a leftover one would change the internal paths that other tests
  // expect. The destructor clears it even when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { YfsxResolvedPathInfo::setHomeEndpointLookup(nullptr); }
  } restore;
  // Only bucket b1 under s3 has a known home endpoint. An empty answer means no home is known, so
  // b2 and the nimbo bucket b1 keep whatever endpoint their uri names. The port takes part in the
  // comparison: "home" does not equal "home:1".
  YfsxResolvedPathInfo::setHomeEndpointLookup([](const std::string& scheme, const std::string& bucket) {
    return scheme == "s3" && bucket == "b1" ? std::string("home:1") : std::string();
  });
  const struct {
    std::string uri, internalPath;
  } cases[] = {
      {"s3://b1/d/f", "/s3-b1/d/f"},
      {"s3://b1.home:1/d/f", "/s3-b1/d/f"},
      {"s3://b1.other:2/d/f", "/s3-b1.other:2/d/f"},
      {"s3://b1.home/d/f", "/s3-b1.home/d/f"},
      {"s3://b2.home:1/d/f", "/s3-b2.home:1/d/f"},
      {"nimbo://b1.home:1/d", "/nimbo-b1.home:1/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    YfsxResolvedPathInfo r(c.uri);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(*r.getInternalPath(), c.internalPath);
    EXPECT_EQ(*r.getNs(), c.uri.substr(c.uri.find("://") + 3, 2));
  }
  YfsxResolvedPathInfo other("s3://b1.other:2/d/f");
  EXPECT_EQ(*other.getParent().getInternalPath(), "/s3-b1.other:2/d");
  EXPECT_EQ(*other.getRoot().getInternalPath(), "/s3-b1.other:2/");
  // With no lookup installed the endpoint is ignored, and the same uri maps to the bare bucket
  // name. The temporary is built after the lookup is cleared.
  YfsxResolvedPathInfo::setHomeEndpointLookup(nullptr);
  EXPECT_EQ(*YfsxResolvedPathInfo("s3://b1.other:2/d/f").getInternalPath(), "/s3-b1/d/f");
}

TEST(YfsxResolvedPathInfoTest, RootAndTrailingSlash) {
  YfsxResolvedPathInfo plain("nimbo://bkt/a");
  YfsxResolvedPathInfo slash("nimbo://bkt/a/");
  EXPECT_EQ(*plain.getPath(), *slash.getPath());
  EXPECT_EQ(texts(plain.getPathComponents()), texts(slash.getPathComponents()));
  EXPECT_EQ(*plain.getInternalPath(), *slash.getInternalPath());
  // The trailing slash is dropped from the path and the internal path only; the uri is kept as it
  // was given.
  EXPECT_NE(*plain.getUri(), *slash.getUri());

  for (const char* uri : {"nimbo://bkt", "nimbo://bkt/"}) {
    YfsxResolvedPathInfo root(uri);
    EXPECT_TRUE(root.isRoot()) << uri;
    EXPECT_EQ(*root.getPath(), "/");
    EXPECT_TRUE(root.getPathComponents()->empty());
    EXPECT_EQ(*root.getInternalPath(), "/nimbo-bkt/");
    EXPECT_EQ(root.getInternalPathComponents()->size(), 1u);
    EXPECT_EQ(*root.getLastComponent(), "");
    // The parent of a root is that root again, so a loop that climbs with getParent must test
    // isRoot to end.
    YfsxResolvedPathInfo parent = root.getParent();
    EXPECT_EQ(parent.toString(), root.toString());
    EXPECT_TRUE(parent.isRoot());
  }

  YfsxResolvedPathInfo hdfs("hdfs://cluster1:8020/user/x");
  // toString keeps the port, although the internal path of the same uri drops it.
  EXPECT_EQ(hdfs.toString(), "hdfs://cluster1:8020/user/x");
  EXPECT_EQ(hdfs.getRoot().toString(), "hdfs://cluster1:8020/");
  EXPECT_TRUE(hdfs.getRoot().isRoot());
  EXPECT_EQ(*hdfs.getLastComponent(), "x");
  EXPECT_EQ(YfsxResolvedPathInfo("nimbo://b.ep/k").toString(), "nimbo://b.ep/k");
}

TEST(YfsxResolvedPathInfoTest, Ancestors) {
  YfsxResolvedPathInfo r("nimbo://bkt/a/b");
  YfsxResolvedPathInfo same = r.getAncestor(0);
  EXPECT_EQ(same.toString(), r.toString());
  EXPECT_EQ(same.getPathComponents(), r.getPathComponents());  // shared

  // The zero-level ancestor shares its component list with r, so deriving a parent must not
  // shorten a list in place; r would lose its last component too.
  YfsxResolvedPathInfo p = r.getParent();
  EXPECT_EQ(*p.getPath(), "/a");
  EXPECT_EQ(*p.getUri(), "nimbo://bkt/a");
  EXPECT_EQ(*p.getInternalPath(), "/nimbo-bkt/a");
  EXPECT_EQ(texts(p.getPathComponents()), std::vector<std::string>{"a"});
  EXPECT_EQ(texts(p.getInternalPathComponents()), (std::vector<std::string>{"nimbo-bkt", "a"}));
  EXPECT_EQ(texts(r.getPathComponents()), (std::vector<std::string>{"a", "b"}));  // unchanged

  // Climbing past the last component leaves an empty path, not "/", and an internal path without
  // the closing slash. Hence isRoot is false here, while toString still prints the same text as
  // getRoot.
  YfsxResolvedPathInfo top = r.getAncestor(2);
  EXPECT_EQ(*top.getPath(), "");
  EXPECT_EQ(*top.getUri(), "nimbo://bkt");
  EXPECT_EQ(*top.getInternalPath(), "/nimbo-bkt");
  EXPECT_TRUE(top.getPathComponents()->empty());
  EXPECT_EQ(top.getInternalPathComponents()->size(), 1u);
  EXPECT_FALSE(top.isRoot());
  EXPECT_EQ(top.toString(), "nimbo://bkt/");
  EXPECT_EQ(top.toString(), r.getRoot().toString());

  // More levels than components stop at the namespace root.
  YfsxResolvedPathInfo clamped = r.getAncestor(7);
  // Seven levels on a path of two components give the same result as two levels. The namespace
  // component is never removed, so one internal component remains.
  EXPECT_EQ(*clamped.getUri(), "nimbo://bkt");
  EXPECT_EQ(*clamped.getInternalPath(), "/nimbo-bkt");
  EXPECT_EQ(clamped.getInternalPathComponents()->size(), 1u);

  // A trailing "/" on the uri does not keep the child in the parent's uri.
  YfsxResolvedPathInfo dir("nimbo://bkt/a/b/");
  YfsxResolvedPathInfo dirParent = dir.getParent();
  EXPECT_EQ(*dirParent.getUri(), "nimbo://bkt/a");
  EXPECT_EQ(*dirParent.getPath(), "/a");
  EXPECT_EQ(dirParent.toString(), "nimbo://bkt/a");
  EXPECT_EQ(*dir.getAncestor(2).getUri(), "nimbo://bkt");

  YfsxResolvedPathInfo doubled("nimbo://bkt/a//");
  EXPECT_EQ(*doubled.getParent().getUri(), "nimbo://bkt/a");
  EXPECT_EQ(*doubled.getAncestor(2).getUri(), "nimbo://bkt");

  YfsxResolvedPathInfo hdfs("hdfs://c:8020/user/x");
  EXPECT_EQ(hdfs.getParent().toString(), "hdfs://c:8020/user");
  EXPECT_EQ(*hdfs.getParent().getInternalPath(), "/c/user");
}

// The last component may have at most 999 characters. Earlier components are not held to this
// limit, as the final check shows with 1000 characters in the middle of the path.
TEST(YfsxResolvedPathInfoTest, LastComponentLength) {
  const std::string ok(999, 'x');
  const std::string tooLong(1000, 'x');
  EXPECT_TRUE(YfsxResolvedPathInfo("nimbo://b/d/" + ok).isValid());
  YfsxResolvedPathInfo bad("nimbo://b/d/" + tooLong);
  EXPECT_FALSE(bad.isValid());
  EXPECT_EQ(*bad.getPath(), "/d/" + tooLong);  // fields stay set
  EXPECT_TRUE(YfsxResolvedPathInfo("nimbo://b/" + tooLong + "/f").isValid());
}

// getChildName yields the last component of a child uri without a full parse, and yields nothing
// when the shortcut does not apply. A name it does return has to equal what parsing the child
// gives.
TEST(YfsxResolvedPathInfoTest, ChildNameAgreesWithAParseOfTheChild) {
  // {directory, child, name given without parsing ("" for none)}
  const std::vector<std::vector<std::string>> cases = {
      {"local:///tmp/d", "local:///tmp/d/f1", "f1"},
      {"local:///tmp/d/", "local:///tmp/d/f1", "f1"},
      {"local:///tmp/d//", "local:///tmp/d/a b?c#d", "a b?c#d"},
      {"nimbo://bkt.ep/k", "nimbo://bkt.ep/k/x", "x"},
      {"nimbo://bkt", "nimbo://bkt/x", "x"},
      {"nimbo://bkt/", "nimbo://bkt/x", "x"},
      {"hdfs://nn:8020/user", "hdfs://nn:8020/user/x", "x"},
      {"nimbo://b/a?q/k", "nimbo://b/a?q/k/x", "x"},
      // Not one plain component below the directory: the child is parsed.
      {"local:///tmp/d", "local:///tmp/d/a/b", ""},
      {"local:///tmp/d", "local:///tmp/d/", ""},
      {"local:///tmp/d", "local:///tmp/dx", ""},
      {"local:///tmp/d", "local:///tmp/e/x", ""},
      {"local:///tmp/d", "local:///tmp/d/..", ""},
      {"local:///tmp/d", "local:///tmp/d/.", ""},
      {"nimbo://b/d", "nimbo://b/d/..", ""},
      {"local:///tmp/d", "local:///tmp/d/" + std::string(1000, 'x'), ""},
      {"local:///", "local:///x", ""},
      {"nimbo://b?q", "nimbo://b?q/x", ""},
      {"nimbo://b#f", "nimbo://b#f/x", ""},
      {std::string("local:///tmp/d"), std::string("local:///tmp/d/a\0b", 18), ""},
  };
  // The last row passes the length 18 explicitly: 15 characters up to the final slash, then "a", a
  // zero byte and "b". Without the length the text would end at "a" and look like a plain child.
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    const YfsxResolvedPathInfo dir(c[0]);
    ASSERT_TRUE(dir.isValid());
    const auto name = dir.getChildName(c[1]);
    EXPECT_EQ(name ? *name : std::string(), c[2]);
    if (name) {
      const YfsxResolvedPathInfo child(c[1]);
      ASSERT_TRUE(child.isValid());
      EXPECT_EQ(*child.getInternalPathComponents()->back(), *name);
    }
  }
  // An unparsed directory gives no name, even though the child's text extends it by one component.
  EXPECT_FALSE(YfsxResolvedPathInfo("/tmp/d").getChildName("/tmp/d/x"));
}

TEST(YfsxResolvedPathInfoTest, DotComponentsRefusedOnFileSystems) {
  for (const char* uri : {"local:///a/../etc", "local:///a/./b", "local:///..", "hdfs://nn/a/..",
                          "hdfs://nn:8020/x/../../y"}) {
    YfsxResolvedPathInfo r(uri);
    EXPECT_FALSE(r.isValid()) << uri;
  }
  // Only a component that is exactly "." or ".." is refused on local and hdfs, so "..b" and "c."
  // pass. Object keys are literal names and may contain them.
  EXPECT_TRUE(YfsxResolvedPathInfo("local:///a/..b/c.").isValid());
  EXPECT_TRUE(YfsxResolvedPathInfo("s3://b/./k").isValid());
  // Ancestry checks cannot be passed by climbing out.
  EXPECT_FALSE(YfsxUtil::isParent(S("local:///a/../etc"), S("local:///a")));
}

// Getters of an unparsed record return empty strings and lists, not null, so callers may
// dereference them without asking isValid first. Only the uri keeps the given text, and records
// derived from an invalid one are invalid as well.
TEST(YfsxResolvedPathInfoTest, InvalidRecordAnswersSafely) {
  for (const char* uri : {"/tmp/x", "", "nimbo://.e/x", "file:///x"}) {
    SCOPED_TRACE(uri);
    YfsxResolvedPathInfo r(uri);
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(*r.getUri(), uri);
    EXPECT_EQ(*r.getScheme(), "");
    EXPECT_EQ(*r.getNs(), "");
    EXPECT_EQ(*r.getPath(), "");
    EXPECT_EQ(*r.getInternalPath(), "");
    EXPECT_TRUE(r.getPathComponents()->empty());
    EXPECT_TRUE(r.getInternalPathComponents()->empty());
    EXPECT_EQ(*r.getLastComponent(), "");
    EXPECT_FALSE(r.isRoot());
    EXPECT_EQ(r.toString(), "");
    EXPECT_FALSE(r.getParent().isValid());
    EXPECT_FALSE(r.getAncestor(3).isValid());
    EXPECT_FALSE(r.getRoot().isValid());
  }
  // A default-constructed record follows the same rule, with an empty uri in place of a null one.
  YfsxResolvedPathInfo none;
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(*none.getUri(), "");
  EXPECT_EQ(none.toString(), "");
}

// A path counts as its own parent, and the match ends at component borders: "/ab" is not below
// "/a", though the text starts the same. Different buckets never match.
TEST(YfsxResolvedPathInfoTest, IsParent) {
  struct P {
    const char* path;
    const char* parent;
    bool expected;
  };
  const std::vector<P> cases = {
      {"nimbo://b/a/c", "nimbo://b/a", true},   {"nimbo://b/a", "nimbo://b/a", true},
      {"nimbo://b/ab", "nimbo://b/a", false},   {"nimbo://b/a//c", "nimbo://b/a/", true},
      {"nimbo://b/a", "nimbo://b/a/c", false},  {"nimbo://b2/a", "nimbo://b/a", false},
      {"local:///x/y", "local:///x", true},     {"nimbo://b/a", "nimbo://b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YfsxUtil::isParent(S(c.path), S(c.parent)), c.expected)
        << c.path << " under " << c.parent;
  }
  // An unparsable side gives false and a warning that names both arguments. A null path gives
  // false as well.
  LogCapture log;
  EXPECT_FALSE(YfsxUtil::isParent(S("nimbo://b/a"), S("/not/a/url")));
  EXPECT_TRUE(log.contains("warning Path nimbo://b/a or parent /not/a/url not valid"));
  EXPECT_FALSE(YfsxUtil::isParent(nullptr, S("nimbo://b")));
}

}  // namespace
