// Listing pages: the parameters sent, the entry fields read, the next
// marker of truncated pages (also pages of common prefixes only), pages
// that cannot advance or be read, and paging through s3rver.
#include <gtest/gtest.h>

#include <set>

#include "common/log_capture.h"
#include "objcalls/call_peers.h"
#include "objcalls/list_calls.h"

namespace {

using ListScriptedTest = ScriptedStore;

// Wraps the given entries in a listing page. The order of the entries is kept, which lets a case
// put a common prefix before or after a key.
std::string listBody(const std::string& inner, bool truncated) {
  return std::string("<ListBucketResult><Name>b</Name><IsTruncated>") + (truncated ? "true" : "false") +
         "</IsTruncated>" + inner + "</ListBucketResult>";
}

// Escapes double quotes and nothing else, so that a body fits inside a JSON string: "e1" becomes
// \"e1\". A backslash or a line break in the input would pass through unchanged and alter or break
// the route, so bodies must not hold them.
std::string jsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(ListScriptedTest, ParametersAndEntryFields) {
  const std::string entry =
      "<Contents><Key>a/x</Key><ETag>\"e1\"</ETag><Size>7</Size><LastModified>2023-01-02T03:04:05.000Z</LastModified>"
      "<RestoreInfo>ongoing-request=\"true\"</RestoreInfo></Contents>";
  // The raw string is closed and reopened around the body, which puts the escaped page between the
  // JSON quotes.
  route(R"({"/b/": {"status": 200, "body": ")" + jsonEscaped(listBody(entry, false)) + R"("}})");
  // The level is raised and the capture started before the call runs, because the log lines
  // checked below are written during it. The old level comes back when the test ends.
  VerboseLevel v(3);
  LogCapture log;
  YobjListObjectsCall call(options());
  call.setBucket(S("b"));
  call.setPrefix(S(""));
  call.setDelimter(S("/"));
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  const std::string query = requests().back().get<std::string>("query");
  // Without a page size the query leaves max-keys out, while the log still shows 1000 as the
  // length in effect.
  EXPECT_EQ(std::string::npos, query.find("max-keys")) << query;
  EXPECT_EQ(std::string::npos, query.find("prefix")) << query;
  EXPECT_NE(std::string::npos, query.find("delimiter=")) << query;
  EXPECT_TRUE(log.contains("maxListLen 1000")) << log.text();
  EXPECT_TRUE(log.contains(" NoTruncated ")) << log.text();
  ASSERT_EQ(1u, call.getResponse()->getObjectList()->size());
  const auto& e = *call.getResponse()->getObjectList()->front();
  EXPECT_EQ("e1", *e.getEtag());
  EXPECT_EQ(1672628645000, e.getLastModified());
  // The status is taken from the text of RestoreInfo: ongoing-request="true" gives 1.
  EXPECT_EQ(1, e.getRestoreStatus());

  YobjListObjectsVersionsCall versions(options(OBJECT_STORE_S3));
  versions.setBucket(S("b"));
  auto vctx = newCtx();
  versions.execute(vctx);
  ASSERT_TRUE(vctx->isOk()) << ctxMsg(vctx);
  const std::string vquery = requests().back().get<std::string>("query");
  // The versions listing sends the prefix parameter although none was set on this call.
  EXPECT_NE(std::string::npos, vquery.find("prefix")) << vquery;
  EXPECT_NE(std::string::npos, vquery.find("versions")) << vquery;
}

// The next marker of a truncated page is the greatest of its NextMarker,
// its last entry and its last common prefix; a page that cannot advance, or
// cannot be read, fails instead of being taken as the end or repeated.
TEST_F(ListScriptedTest, NextMarkerOfTruncatedPages) {
  // The marker is the one sent with the request, and next is the one expected back; next is null
  // in the cases that fail, where the check is skipped.
  struct Case {
    const char* name;
    std::string body;
    const char* marker;
    int32_t code;
    const char* next;
  };
  // Names are compared as strings: b/ beats a and a/, c beats a/ wherever it stands in the page,
  // and m beats c. A reply marker of a loses to the prefix b/, as following it would list b/
  // again. Marker k answered with k is no advance and gives 1001, as does a truncated page with no
  // names; a body that is not XML gives 4131.
  const Case cases[] = {
      {"prefixes only", listBody("<CommonPrefixes><Prefix>a/</Prefix></CommonPrefixes>"
                                 "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>", true),
       "", 0, "b/"},
      {"prefix after entry", listBody("<Contents><Key>a</Key><Size>1</Size></Contents>"
                                      "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>", true),
       "", 0, "b/"},
      {"entry after prefix", listBody("<CommonPrefixes><Prefix>a/</Prefix></CommonPrefixes>"
                                      "<Contents><Key>c</Key><Size>1</Size></Contents>", true),
       "", 0, "c"},
      {"reply marker", listBody("<NextMarker>m</NextMarker><Contents><Key>c</Key></Contents>", true), "", 0, "m"},
      {"reply marker behind a prefix", listBody("<NextMarker>a</NextMarker><Contents><Key>a</Key></Contents>"
                                                "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>", true),
       "", 0, "b/"},
      {"empty truncated", listBody("", true), "", 1001, nullptr},
      {"marker not advancing", listBody("<NextMarker>k</NextMarker>", true), "k", 1001, nullptr},
      {"not xml", "<<<", "", 4131, nullptr},
  };
  for (const Case& c : cases) {
    // The route is set anew for each case, so the request that follows is answered with that
    // case's page.
    route(R"({"/b/": {"status": 200, "body": ")" + jsonEscaped(c.body) + R"("}})");
    YobjListObjectsCall call(options());
    call.setBucket(S("b"));
    call.setDelimter(S("/"));
    call.setMarker(S(c.marker));
    call.setMaxKeys(2);
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.name << " " << ctxMsg(ctx);
    if (c.next != nullptr) {
      EXPECT_EQ(c.next, *call.getResponse()->getNextMarker()) << c.name;
    }
  }
  // Each case asks for two keys, so the last request, that of the unreadable page, serves to check
  // the parameter.
  EXPECT_NE(std::string::npos, requests().back().get<std::string>("query").find("max-keys=2"));

  route(R"({"/b/": {"status": 200, "body": "<ListVersionsResult><IsTruncated>true</IsTruncated></ListVersionsResult>"},
            "/nob/": {"status": 404}})");
  YobjListObjectsVersionsCall versions(options());
  versions.setBucket(S("b"));
  auto vctx = newCtx();
  versions.execute(vctx);
  // The versions listing keeps the same rule: truncated but without a marker to go on from is
  // 1001, not the end of the list.
  EXPECT_EQ(1001, ctxCode(vctx));
  YobjListObjectsCall missing(options());
  missing.setBucket(S("nob"));
  auto mctx = newCtx();
  missing.execute(mctx);
  EXPECT_EQ(6404, ctxCode(mctx));
}

using ListS3Test = S3Store;

// Pages of two through files and directories, following next markers,
// return every name once (s3rver's NextMarker lags behind a common prefix
// that ends a page, and it rolls the keys after a prefix marker into that
// prefix again).
TEST_F(ListS3Test, PagingVisitsEveryNameOnce) {
  // With the delimiter / the keys p/c/1 and p/e/2 fold into p/c/ and p/e/, so both rounds expect
  // six names, and pages of two end on keys as well as on prefixes.
  const std::set<std::string> keys = {"p/a", "p/b", "p/c/1", "p/d", "p/e/2", "p/f"};
  for (const std::string& key : keys) ASSERT_TRUE(put("b1", key, "x")->isOk()) << key;
  for (const char* delimiter : {"", "/"}) {
    // A multiset keeps repeats, so a name returned on two pages makes the comparison fail; a set
    // would hide it.
    std::multiset<std::string> seen;
    YdoStringPtr marker = S("");
    // Six names in pages of two need at least three pages. The bound of ten ends the loop should
    // the marker go round in circles, and the repeated names then show up in the comparison.
    for (int page = 0; page < 10; ++page) {
      YobjListObjectsCall call(options());
      call.setBucket(S("b1"));
      call.setPrefix(S("p/"));
      call.setDelimter(S(delimiter));
      call.setMarker(marker);
      call.setMaxKeys(2);
      auto ctx = newCtx();
      call.execute(ctx);
      ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << proxy_.log();
      // Keys and common prefixes go into one collection, as both count as names of the listing.
      for (const auto& e : *call.getResponse()->getObjectList()) seen.insert(*e->getKey());
      for (const auto& prefix : *call.getResponse()->getCommonPrefix()) seen.insert(*prefix);
      // The next marker is read after a truncated page and not after the last one, which ends the
      // loop here.
      if (!call.getResponse()->isTruncated()) break;
      marker = call.getResponse()->getNextMarker();
    }
    const std::multiset<std::string> expected =
        *delimiter == '\0' ? std::multiset<std::string>(keys.begin(), keys.end())
                           : std::multiset<std::string>{"p/a", "p/b", "p/c/", "p/d", "p/e/", "p/f"};
    EXPECT_EQ(expected, seen) << "delimiter '" << delimiter << "'";
  }
}

}  // namespace
