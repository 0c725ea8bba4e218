// Test set-up of the data-lake calls: the loopback fake service
// (fake_lkv.py), store systems addressed to it, a fixed clock and recorded
// pauses.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/test_strings.h"
#include "datalake/http_client.h"
#include "datalake/lkv_context.h"
#include "datalake/rest_request.h"
#include "http/test_http_server.h"

namespace lkvtest {

// 2015-01-01 00:00:00 UTC.
inline int64_t fixedClock() { return 1420070400; }

// Pauses the retry loop asked for, in order.
struct Pauses {
  std::mutex mu;
  std::vector<int64_t> ms;
};
inline Pauses& pauses() {
  static Pauses* p = new Pauses();
  return *p;
}
inline void recordPause(int64_t ms) {
  std::lock_guard<std::mutex> l(pauses().mu);
  pauses().ms.push_back(ms);
}
inline std::vector<int64_t> takePauses() {
  std::lock_guard<std::mutex> l(pauses().mu);
  return std::move(pauses().ms);
}

// The fake service with key "AK", secret "secret" and bucket "bkt", served
// by `workers` processes.
class FakeLkv {
 public:
  explicit FakeLkv(int workers = 1)
      : server_("tests/datalake/fake_lkv.py",
                {"--key", "AK", "--secret", "secret", "--bucket", "bkt", "--workers", std::to_string(workers)}) {}

  int port() const { return server_.port(); }
  // The fake's directory (routes, request log, the objects it serves).
  const std::string& dir() const { return server_.dir(); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string dfsUrl() const { return "http://" + endpoint() + "/?dfs"; }
  // {"<op> <path>" or "<op>": answer or [answers]}.
  void routes(const std::string& json) const { server_.setRoutes(json); }
  std::vector<boost::property_tree::ptree> requests() const { return server_.requests(); }
  // The fake accepts connections and answers nothing until resume().
  void pause() const { server_.pause(); }
  void resume() const { server_.resume(); }

 private:
  TestHttpServer server_;
};

// Wraps a reply body in <response>.
inline std::string reply(const std::string& inner) { return "<response>" + inner + "</response>"; }

// A JSON answer of status 200 with body.
inline std::string ok(const std::string& body) { return "{\"status\": 200, \"body\": " + jsonText(body) + "}"; }

// A file status element for a listing or a status reply.
inline std::string statusXml(const std::string& path, bool dir, int64_t length = 0) {
  return "<status><fileId>1</fileId><length>" + std::to_string(length) + "</length><path>" + path +
         "</path><permission>493</permission><owner>o</owner><ownerGroup>g</ownerGroup><mtime>1</mtime>"
         "<atime>2</atime><isDir>" + (dir ? "true" : "false") + "</isDir><storagePolicy>0</storagePolicy></status>";
}

inline std::string listingXml(const std::vector<std::string>& entries, bool truncated, const std::string& next) {
  std::string body = "<nextMarker>" + next + "</nextMarker><isTruncated>" + (truncated ? "true" : "false") +
                     "</isTruncated><fileStatuses>";
  for (const auto& e : entries) body += e;
  return reply(body + "</fileStatuses>");
}

struct StoreOptions {
  std::string endpoint;
  std::string url;  // the preset REST URL; empty: built from the endpoint
  std::shared_ptr<YdoCredentialInfo> credential = std::make_shared<YdoCredentialInfo>(S("AK"), S("secret"), S(""));
  int32_t retryCount = 1;
  int64_t retryInterval = 10;
  bool secondLevelDomain = false;
  std::string checksumMode = "COMPOSITE_CRC";
  std::shared_ptr<YlkvBlockStore> blockStore;
  HttpLib httpLib = HTTP_LIB_CURL;
};

inline YlkvStoreSystemPtr makeStore(const StoreOptions& o) {
  auto options = std::make_shared<YfsRequestOptions>(S(o.endpoint), o.credential);
  options->setRetryCount(o.retryCount);
  options->setRetryInterval(o.retryInterval);
  options->setSecondLevelDomain(o.secondLevelDomain);
  options->setHttpLib(o.httpLib);
  YlkvStoreSettings s;
  s.bucket = S("bkt");
  s.nsName = S("ns1");
  s.nimboUser = S("alice");
  s.requestUser = S("alice");
  s.clientAddress = S("10.0.0.1");
  s.dfsRestUrl = S(o.url);
  s.checksumMode = o.checksumMode;
  s.requestOptions = options;
  s.blockStore = o.blockStore;
  auto store = std::make_shared<YlkvStoreSystem>(s);
  store->setClientName(S("client-1"));
  return store;
}

inline YlkvContextPtr context(const YlkvStoreSystemPtr& store) {
  return std::make_shared<YlkvContext>(store, nullptr, nullptr);
}

// A fixture with the fake service, a fixed clock and recorded pauses.
class LkvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake_.port(), 0);
    YlkvClientRestUtils::setClock(&fixedClock);
    YlkvHttpClient::setPause(&recordPause);
    takePauses();
  }
  void TearDown() override {
    YlkvClientRestUtils::setClock(nullptr);
    YlkvHttpClient::setPause(nullptr);
  }
  YlkvStoreSystemPtr store(StoreOptions o = {}) {
    if (o.endpoint.empty()) o.endpoint = fake_.endpoint();
    if (o.url.empty() && !o.secondLevelDomain) o.url = fake_.dfsUrl();
    return makeStore(o);
  }

  FakeLkv fake_;
};

}  // namespace lkvtest
