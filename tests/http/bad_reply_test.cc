// Both HTTP back ends against servers that answer wrongly: every broken
// reply ends in an error that says what happened (a timeout only for a
// stalled one), and the client keeps working for the next request.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/flag_saving_test.h"
#include "http/bad_replies.h"
#include "http/brpc_http_client.h"
#include "http/details/curl_http_client.h"
#include "http/test_http_server.h"

namespace {

// The broken reply on "/bad", a good one on "/good".
std::string routesOf(const BadReply& r) {
  std::string routes = badReplyRoute("/bad", r);
  routes.pop_back();
  return routes + R"(, "/good": {"body": "fine"}})";
}

YcomHttpRequestPtr get(const std::string& url) {
  auto req = std::make_shared<YcomHttpRequest>();
  req->setUrl(YdoStrUtil::toPtr(url));
  req->setMethod(HTTP_GET);
  return req;
}

class BadReplyTest : public FlagSavingTest {
 protected:
  void SetUp() override { ASSERT_GT(server_.port(), 0); }

  // Sends every bad reply, each followed by a good request on the same
  // client.
  void check(YcomAbstractHttpClient& client) {
    for (const BadReply& r : kBadReplies) {
      SCOPED_TRACE(r.name);
      server_.setRoutes(routesOf(r));
      auto resp = std::make_shared<YcomHttpResponse>();
      client.sendRequest(get(server_.url("/bad")), resp);
      EXPECT_FALSE(resp->isOk());
      EXPECT_NE(0, resp->getStatus()->code());
      // Only a stalled reply waits for the timeout; a broken one is seen
      // as soon as it arrives.
      const std::string text = resp->getStatus()->toString();
      EXPECT_EQ(r.stallMs > 0, text.find("imeout") != std::string::npos) << text;

      client.reset();
      auto good = std::make_shared<YcomHttpResponse>();
      client.sendRequest(get(server_.url("/good")), good);
      ASSERT_TRUE(good->isOk()) << good->getStatus()->toString();
      EXPECT_EQ("fine", good->getRespBody()->to_string());
      client.reset();
    }
  }

  TestHttpServer server_;
};

}  // namespace

TEST_F(BadReplyTest, CurlClientReportsEveryBrokenReply) {
  YcomCurlHttpClient client(4, 1000, 1000, 30000);
  check(client);
}

TEST_F(BadReplyTest, RpcLayerClientReportsEveryBrokenReply) {
  YcomBrpcHttpClient client(4, 1, 10, 1000, 1000, 30000, false);
  check(client);
}
