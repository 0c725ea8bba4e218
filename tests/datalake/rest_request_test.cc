/*
 * Checks how a data-lake REST request is filled from a store, addressed, encoded and signed,
 * without sending anything. The fixture's request() builds a store and fills a request from it; a
 * test then sets the credentials, calls internalPrepareRequest and reads the URL and headers back.
 * Since the date is part of the signed text, the clock is replaced for each test. Expected
 * signatures are computed with a separate HMAC helper over a text spelled out here, so a change to
 * the header order or the signed resource shows up as a mismatch.
 */
#include "datalake/rest_request.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/log_capture.h"
#include "common/logging.h"
#include "common/reference_tools.h"
#include "common/test_strings.h"
#include "lkv_test_env.h"

namespace {

using lkvtest::fixedClock;

// Starts at the same second as fixedClock. It is global and keeps its advance after a test, so
// tests should compare dates rather than expect a fixed one.
std::atomic<int64_t> movingNow{1420070400};
int64_t movingClock() { return movingNow.load(); }

class RestRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { YlkvClientRestUtils::setClock(&fixedClock); }
  // The clock is set through a static call and would outlive the test; this also undoes the moving
  // clock a test may have put in.
  void TearDown() override { YlkvClientRestUtils::setClock(nullptr); }

  // A request filled from a store with endpoint ep.
  std::shared_ptr<YlkvAbstractHttpRequest> request(const std::string& ep, bool pathStyle = false,
                                                   const std::string& url = "") {
    lkvtest::StoreOptions o;
    o.endpoint = ep;
    o.url = url;
    o.secondLevelDomain = pathStyle;
    store_ = lkvtest::makeStore(o);
    auto r = std::make_shared<YlkvAbstractHttpRequest>();
    r->setQueryParas(S("dfs"), S(""));
    auto ctx = lkvtest::context(store_);
    r->initRequestWithOptions(ctx, kRestServiceDfs);
    EXPECT_TRUE(ctx->isOk());
    return r;
  }

  // The lines are method, an empty one, content type, date, the x-nimbo headers in sorted order
  // and the resource. tokenLine must be empty or end in a newline, because the resource follows it
  // directly. The header values are those makeStore sets.
  static std::string stringToSign(const std::string& date, const std::string& tokenLine) {
    return "POST\n\ntext/plain\n" + date + "\nx-nimbo-dfs-ns:ns1\nx-nimbo-dfs-requester:alice\n"
           "x-nimbo-dfs-source-addr:10.0.0.1\n" + tokenLine + "/bkt/?dfs";
  }

  YlkvStoreSystemPtr store_;
};

TEST_F(RestRequestTest, SignsAndAddressesInBucketHostStyle) {
  auto r = request("ep");
  r->setAuth(S("AK"), S("secret"), S(""));
  r->internalPrepareRequest();
  // The literal pins the result independently of stringToSign and the HMAC helper used below.
  EXPECT_EQ("NIMBO AK:X+kX2B98fpP/7m+zm/ulbwfQ9o8=", *r->getHeader("Authorization"));
  const std::string date = "Thu, 01 Jan 2015 00:00:00 GMT";
  EXPECT_EQ(date, *r->getHeader("Date"));
  EXPECT_EQ("NIMBO AK:" + reftools::opensslHmacSha1Base64("secret", stringToSign(date, "")),
            *r->getHeader("Authorization"));
  EXPECT_EQ("bkt.ep", *r->getHost());
  EXPECT_EQ("http://bkt.ep", *r->getRootUrl());
  EXPECT_EQ("http://bkt.ep/?dfs", *r->getUrl());
  EXPECT_EQ("/bkt/", *r->getResource());
  EXPECT_EQ(HTTP_POST, r->getMethod());
  // An empty token reads back as an empty header and adds no line to the signed text.
  EXPECT_EQ("", *r->getHeader("x-nimbo-security-token"));
}

TEST_F(RestRequestTest, PathStyleUsesTheFirstEndpointAndKeepsTheListAsRoot) {
  auto r = request("ep1 ,ep2", true);
  r->setAuth(S("AK"), S("secret"), S(""));
  r->internalPrepareRequest();
  // The URL takes the first entry with its blank trimmed, while the root URL keeps the list
  // exactly as configured.
  EXPECT_EQ("http://ep1/bkt/?dfs", *r->getUrl());
  EXPECT_EQ("http://ep1 ,ep2", *r->getRootUrl());
  EXPECT_EQ(YlkvAbstractHttpRequest::kPathStyleHost, *r->getHost());

  LogCapture logs;
  // Both entries are blank, so no endpoint is left: the URL stays empty and the list is logged,
  // but filling the request still succeeded.
  auto blank = request(" , ", true);
  blank->internalPrepareRequest();
  EXPECT_EQ("", *blank->getUrl());
  EXPECT_TRUE(logs.contains("Not invalid endpoint  , "));
}

TEST_F(RestRequestTest, PreparingAgainRenewsTheSignatureOnly) {
  YlkvClientRestUtils::setClock(&movingClock);
  // A preset URL is used as given, without the bucket, yet the signed resource below is still
  // /bkt/.
  auto r = request("ep", false, "http://10.1.1.1:80/?dfs");
  r->setAuth(S("AK"), S("secret"), S(""));
  r->internalPrepareRequest();
  const std::string url = *r->getUrl();
  const std::string auth = *r->getHeader("Authorization");
  const std::string date = *r->getHeader("Date");
  EXPECT_EQ("http://10.1.1.1:80/?dfs", url);
  // Moves the date from 00:00:00 to 00:01:01, so the second signature has to differ.
  movingNow += 61;
  r->internalPrepareRequest();
  // Preparing twice must not append the query or the bucket a second time.
  EXPECT_EQ(url, *r->getUrl());
  EXPECT_EQ(url, *r->getRootUrl());
  EXPECT_EQ("/bkt/", *r->getResource());
  EXPECT_NE(date, *r->getHeader("Date"));
  EXPECT_NE(auth, *r->getHeader("Authorization"));
  EXPECT_EQ("NIMBO AK:" + reftools::opensslHmacSha1Base64("secret", stringToSign(*r->getHeader("Date"), "")),
            *r->getHeader("Authorization"));
}

TEST_F(RestRequestTest, TokenIsSignedUserHeadersFollowTheirCase) {
  auto r = request("ep");
  // Three fates for user headers: the capitalised X-Nimbo-Foo is sent but not signed, the
  // lower-case x-nimbo-dfs-zz is signed, and Date gives way to the clock.
  auto headers = std::make_shared<YlkvHeaderMap>();
  (*headers)["X-Nimbo-Foo"] = S("bar");
  (*headers)["x-nimbo-dfs-zz"] = S("last");
  (*headers)["Date"] = S("yesterday");
  r->setUserRequestHeaders(headers);
  r->setAuth(S("AK"), S("secret"), S("tok"));
  r->internalPrepareRequest();
  EXPECT_EQ("tok", *r->getHeader("x-nimbo-security-token"));
  EXPECT_EQ("bar", *r->getHeader("X-Nimbo-Foo"));
  EXPECT_EQ("Thu, 01 Jan 2015 00:00:00 GMT", *r->getHeader("Date"));
  // Sorted by name, x-nimbo-dfs-zz falls between the source address and the token.
  const std::string sts = "POST\n\ntext/plain\nThu, 01 Jan 2015 00:00:00 GMT\nx-nimbo-dfs-ns:ns1\n"
                          "x-nimbo-dfs-requester:alice\nx-nimbo-dfs-source-addr:10.0.0.1\nx-nimbo-dfs-zz:last\n"
                          "x-nimbo-security-token:tok\n/bkt/?dfs";
  EXPECT_EQ("NIMBO AK:" + reftools::opensslHmacSha1Base64("secret", sts), *r->getHeader("Authorization"));

  // A user Content-Type replaces text/plain and is signed.
  auto typed = request("ep");
  auto ct = std::make_shared<YlkvHeaderMap>();
  (*ct)["Content-Type"] = S("application/xml");
  typed->setUserRequestHeaders(ct);
  typed->setAuth(S("AK"), S("secret"), S(""));
  typed->internalPrepareRequest();
  std::string withType = stringToSign("Thu, 01 Jan 2015 00:00:00 GMT", "");
  // 10 is the length of "text/plain"; only the content type line changes.
  withType.replace(withType.find("text/plain"), 10, "application/xml");
  EXPECT_EQ("NIMBO AK:" + reftools::opensslHmacSha1Base64("secret", withType), *typed->getHeader("Authorization"));
}

TEST_F(RestRequestTest, EncodingAndQueryText) {
  // The slash is encoded too, so this suits a single value rather than a path whose separators
  // must stay.
  EXPECT_EQ("%2Fa%20b", *YlkvAbstractHttpRequest::encodePath(S("/a b")));
  EXPECT_EQ("a-._~Z9%26", *YlkvAbstractHttpRequest::encodePath(S("a-._~Z9&")));
  YlkvAbstractHttpRequest r;
  r.setQueryParas(S("dfs"), S(""));
  r.setQueryParas(S("x"), S("a b"));
  std::string signedQuery;
  // The flag chooses between parameters that belong to the signed resource (true) and the others
  // (false); the last argument is the leading separator. A parameter with an empty value appears
  // without "=".
  r.nimbo_query_paras_to_str(signedQuery, true, '?');
  EXPECT_EQ("?dfs", signedQuery);
  std::string other;
  r.nimbo_query_paras_to_str(other, false, '&');
  EXPECT_EQ("&x=a%20b", other);

  LogCapture logs;
  YlkvAbstractHttpRequest big;
  // The oversized value is dropped with a log entry while its name stays in the query.
  big.setQueryParas(S("y"), S(std::string(1025, 'v')));
  std::string text;
  big.nimbo_query_paras_to_str(text, false, '?');
  EXPECT_EQ("?y", text);
  EXPECT_TRUE(logs.contains("query params args too big, value: "));
  EXPECT_STREQ("UNKNOWN", YlkvClientRestUtils::httpMethodToString(static_cast<HTTP_METHOD>(9)));
}

TEST_F(RestRequestTest, FillingRefusesOtherStoresAndBadPaths) {
  YlkvAbstractHttpRequest r;
  // Three refusals follow, each with its own status: no store in the context, a store that was
  // never connected, and a colon in the path.
  auto none = std::make_shared<YlkvContext>(nullptr, nullptr, nullptr);
  r.initRequestWithOptions(none, kRestServiceDfs);
  EXPECT_EQ(30002, static_cast<int>(none->getStatus()->code()));
  EXPECT_EQ("Caused by error 30002: Corruption: Not a valid Lkv Store", *none->errorMessage);

  auto disconnected = std::make_shared<YlkvContext>(std::make_shared<YlkvStoreSystem>(), nullptr, nullptr);
  r.initRequestWithOptions(disconnected, kRestServiceDfs);
  EXPECT_EQ("Caused by error 30005: IO error: YfsFileSystem: not connected.", *disconnected->errorMessage);

  lkvtest::StoreOptions o;
  o.endpoint = "ep";
  auto ctx = lkvtest::context(lkvtest::makeStore(o));
  YlkvAbstractHttpRequest bad;
  bad.setPath(S("/a/b:c"));
  bad.initRequestWithOptions(ctx, kRestServiceDfs);
  EXPECT_EQ("Caused by error 30004: Invalid argument: Path is not a valid filename", *ctx->errorMessage);

  // A new context, since the previous one already holds an error.
  auto ok = lkvtest::context(lkvtest::makeStore(o));
  YlkvAbstractHttpRequest good;
  // "." disappears, "b/.." cancels out, and the double and trailing slashes collapse.
  good.setPath(S("/a/./b/../c//d/"));
  good.initRequestWithOptions(ok, kRestServiceDfs);
  EXPECT_EQ("/a/c/d", *good.getPath());
  EXPECT_EQ("client-1", *good.getClientName());
}

}  // namespace
