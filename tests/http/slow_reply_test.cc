// Both HTTP back ends against a reply that arrives slowly but never stops:
// the request time-out bounds silence, not length, so the reply is read
// whole however long it takes, and its bytes are progress for the calling
// thread's watcher. (A reply that stalls still times out: bad_reply_test.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/flag_saving_test.h"
#include "common/progress_count.h"
#include "http/brpc_http_client.h"
#include "http/details/curl_http_client.h"
#include "http/test_http_request.h"
#include "http/test_http_server.h"

namespace {

// 24 KiB at 8 KiB/s: three times the clients' time-out of 1 s.
constexpr int kBodySize = 24 * 1024;
constexpr int kRate = 8 * 1024;

class SlowReplyTest : public FlagSavingTest {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    body_.resize(kBodySize);
    for (int i = 0; i < kBodySize; ++i)
      body_[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    server_.setRoutes(R"({"/slow": {"body": ")" + body_ + R"(", "rate": )" + std::to_string(kRate) +
                      "}}");
  }

  void check(YcomAbstractHttpClient& client) {
    YcomProgressCount watcher;
    YcomProgressCount::Scope watched(watcher);
    auto resp = std::make_shared<YcomHttpResponse>();
    client.sendRequest(makeRequest(server_.url("/slow")), resp);
    ASSERT_TRUE(resp->isOk()) << resp->getStatus()->toString();
    EXPECT_TRUE(resp->getRespBody()->to_string() == body_);
    // A note for many pieces of the body, not one at its end.
    EXPECT_GT(watcher.notes(), 5u);
  }

  TestHttpServer server_;
  std::string body_;
};

}  // namespace

TEST_F(SlowReplyTest, CurlClientReadsAFlowingReplyPastItsTimeout) {
  YcomCurlHttpClient client(4, 1000, 1000, 30000);
  check(client);
}

TEST_F(SlowReplyTest, RpcLayerClientReadsAFlowingReplyPastItsTimeout) {
  YcomBrpcHttpClient client(4, 1, 10, 1000, 1000, 30000, false);
  check(client);
}
