// YcomHttpClient: sends one HTTP request with retries over one of two back
// ends, keeping up to 10 idle back-end clients of each kind for reuse.
//
// Requests with the HTTPS flag or a local-file body, and requests whose back
// end is not 0, go through libcurl; the rest through the RPC layer's HTTP
// channels. One client serves many threads at once; the mutex guards only
// the idle lists. Derived clients override the three hooks of the loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "http/brpc_http_client.h"
#include "http/http_request.h"

// The libcurl back end (http/details/curl_http_client.h).
class YcomCurlHttpClient;

// The process-wide libcurl set-up (global init, the SIGPIPE handler that
// keeps TLS writes from ending the process), done by the first call; the
// shared curl pool makes that call before main. Users of libcurl outside this
// module call it before their first transfer; thread-safe, any number of
// times.
void YcomEnsureCurlGlobalInit();

class YcomHttpClient {
 public:
  explicit YcomHttpClient(const YcomHttpRequestOptionsPtr& options);
  virtual ~YcomHttpClient();
  YcomHttpClient(const YcomHttpClient&) = delete;
  YcomHttpClient& operator=(const YcomHttpClient&) = delete;

  // One request with retries; the outcome is the response's status, body
  // and headers. May set the request's back end to libcurl.
  void sendRequest(const YcomHttpRequestPtr& request, const YcomHttpResponsePtr& response);

  // The retry loop: at most retryCount attempts (one when retryCount <= 0);
  // after every failed attempt n that ignoreError lets through and that is
  // not the last, a pause of 2^(n-1) x retryInterval ms and both refresh
  // hooks.
  virtual void doTask(std::shared_ptr<YcomAbstractHttpClient>& client, const YcomHttpRequestPtr& request,
                      const YcomHttpResponsePtr& response);
  // True when a failure must not be retried. Default: false.
  virtual bool ignoreError(const YdoStatusPtr& status);
  // Prepares the request for the next attempt. Default: nothing.
  virtual void refreshRequest(YcomHttpRequestPtr& request, const YdoStatusPtr& status);
  // Prepares the back end for the next attempt. Default: its reset.
  virtual void refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr& status);
  // The pause before the next attempt. Default: sleeps for ms.
  virtual void pauseBeforeRetry(int64_t ms);

  void getBrpcClient(std::shared_ptr<YcomBrpcHttpClient>& client);
  void releaseBrpcClient(const std::shared_ptr<YcomBrpcHttpClient>& client);
  void getCurlClient(std::shared_ptr<YcomCurlHttpClient>& client);
  void releaseCurlClient(const std::shared_ptr<YcomCurlHttpClient>& client);

  size_t idleBrpcClients();
  size_t idleCurlClients();

 protected:
  static constexpr int32_t kMaxIdleClients = 10;

  // Guards the idle back ends.
  YcomMutex mutex_;
  std::vector<std::shared_ptr<YcomBrpcHttpClient>> brpcClients_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<YcomCurlHttpClient>> curlClients_ ABSL_GUARDED_BY(mutex_);
  int32_t maxIdleClients_ = kMaxIdleClients;
  int32_t maxConnsPerHost_;
  int32_t retryCount_;
  int32_t retryInterval_;
  int32_t timeout_;
  int32_t connectionTimeout_;
  int32_t idleTimeout_;
};
