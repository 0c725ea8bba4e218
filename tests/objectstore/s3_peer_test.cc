// The object HTTP client against a real S3 server: the exchanges of the
// object calls (PUT, HEAD, GET, listing, a missing key) with anonymous
// path-style requests.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include "common/test_strings.h"
#include "objectstore/nimbo_utils.h"
#include "objectstore/object_http_client.h"
#include "objectstore/s3rver_peer.h"

namespace {

// Checks the object HTTP client against a running S3 server without signatures, so that only
// transport and the reading of replies are at work. The fixture starts the server and the client,
// and its send() wraps a target path in a request that already has its full URL, passes it through
// the client and returns the response. The tests then judge status, headers and body, and a
// counter in the request shows how often the client prepared it.
class PathStyleRequest : public YobjAbstractHttpRequest {
 public:
  PathStyleRequest(const std::string& endpoint, HTTP_METHOD method, const std::string& target,
                   const std::string& body = "") {
    setEndpoint(S(endpoint));
    auto& r = *getYelvoHttpRequest();
    r.setMethod(method);
    r.setUrl(S("http://" + endpoint + target));
    if (!body.empty()) r.setBody(S(body));
  }
  // Replaces the base step that would sign the request, so it goes out anonymous with the URL from
  // the constructor. Counting here shows retries, since a request sent again is prepared again.
  void internalPrepareRequest() override { ++prepares; }
  int prepares = 0;
};

class S3PeerTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so a missing or unready server
  // gives one clear failure.
  void SetUp() override {
    ASSERT_FALSE(S3rverPeer::script().empty()) << "s3rver missing: run scripts/install-deps.sh --test";
    ASSERT_TRUE(peer_.ready());
    ASSERT_TRUE(client_.init()->isOk());
  }
  // Hands the response back whatever its outcome, so callers must check the status first. The
  // count is copied only after the client has returned, when it covers the whole exchange.
  std::shared_ptr<YobjAbstractHttpResponse> send(HTTP_METHOD method, const std::string& target,
                                                 const std::string& body = "", int* prepares = nullptr) {
    auto req = std::make_shared<PathStyleRequest>(peer_.endpoint(), method, target, body);
    auto resp = std::make_shared<YobjAbstractHttpResponse>();
    client_.sendObjectRequest(req, resp);
    if (prepares != nullptr) *prepares = req->prepares;
    return resp;
  }

  S3rverPeer peer_{{"b1"}};
  YobjHttpClient client_{std::make_shared<YobjRequestOptions>(
      S("unused"), std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), S("")), 10, 3, 10, 10000, 3000)};
};

TEST_F(S3PeerTest, PutHeadGetAndList) {
  auto put = send(HTTP_PUT, "/b1/dir/a%20b.txt", "hello s3");
  ASSERT_TRUE(put->getStatus()->isOk()) << *put->getStatus()->getErrMsg();
  EXPECT_EQ(peer_.endpoint(), *put->getStatus()->getEndPoint());

  auto head = send(HTTP_HEAD, "/b1/dir/a%20b.txt");
  ASSERT_TRUE(head->getStatus()->isOk()) << *head->getStatus()->getErrMsg();
  auto& headers = head->getYelvoHttpResponse()->getHeaders();
  EXPECT_EQ(8, YobjNimboUtils::getHeaderInt64(headers, "content-length"));
  // The entity tag arrives quoted and is read without its quotes.
  const YdoStringPtr etag = YobjNimboUtils::getHeaderStr(headers, "ETag", nullptr);
  ASSERT_NE(nullptr, etag);
  // An MD5 tag has 32 hex digits; with its two quotes it would be 34 characters long.
  EXPECT_EQ(32u, etag->size()) << *etag;
  EXPECT_GT(YobjNimboUtils::getHeaderTimeStamp(headers, "Last-Modified"), 0);

  auto get = send(HTTP_GET, "/b1/dir/a%20b.txt");
  ASSERT_TRUE(get->getStatus()->isOk());
  EXPECT_EQ("hello s3", get->getYelvoHttpResponse()->getRespBody()->to_string());

  auto list = send(HTTP_GET, "/b1/?prefix=dir%2F");
  ASSERT_TRUE(list->getStatus()->isOk());
  // rapidxml parses in place: it writes into this buffer and its nodes point there, so the string
  // must be mutable and outlive doc.
  std::string xml = list->getYelvoHttpResponse()->getRespBody()->to_string();
  rapidxml::xml_document<> doc;
  doc.parse<0>(xml.data());
  auto* result = doc.first_node("ListBucketResult");
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("dir/", *YobjNimboUtils::getXmlNodeValue(result, "Prefix"));
  // The listing gives the key in decoded form: "a%20b" in the request path is "a b" here.
  EXPECT_EQ("dir/a b.txt", *YobjNimboUtils::getXmlNodeValue(result->first_node("Contents"), "Key"));
  EXPECT_EQ("8", *YobjNimboUtils::getXmlNodeValue(result->first_node("Contents"), "Size"));
  EXPECT_EQ("false", *YobjNimboUtils::getXmlNodeValue(result, "IsTruncated"));
}

TEST_F(S3PeerTest, MissingKeyIsFinalAtOnce) {
  int prepares = 0;
  auto get = send(HTTP_GET, "/b1/none", "", &prepares);
  EXPECT_EQ(6404, get->getStatus()->getErrCode());
  // S3 names the reason in the body of its error reply; the message must carry that name on to the
  // caller.
  EXPECT_NE(std::string::npos, get->getStatus()->getErrMsg()->find("NoSuchKey")) << *get->getStatus()->getErrMsg();
  EXPECT_EQ(1, prepares);  // not retried, not signed again
}

}  // namespace
