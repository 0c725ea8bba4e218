// Client of the security token service: settings (YcomStsRequestOptions),
// one transport that prepares, signs and sends a request over an HTTPS
// channel (YcomStsBrpcClient), the process-wide channel pool
// (StsBrpcChannelPool), the retrying client (YcomStsClient) and the factory
// that caches one client per key pair and time-outs (YcomStsClientFactory).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/str_util.h"
#include "http/channel_cache.h"
#include "credential/sts_http.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/https_channel.h"

class YcomStsRequestOptions {
 public:
  YcomStsRequestOptions() = default;
  YcomStsRequestOptions(const YdoStringPtr& endpoint, const YdoStringPtr& accessKey,
                        const YdoStringPtr& accessKeySecret)
      : endpoint_(endpoint), accessKey_(accessKey), accessKeySecret_(accessKeySecret) {}
  YcomStsRequestOptions(const YdoStringPtr& endpoint, const YdoStringPtr& accessKey,
                        const YdoStringPtr& accessKeySecret, int32_t retryCount, int32_t timeout,
                        int32_t connectionTimeout)
      : endpoint_(endpoint),
        accessKey_(accessKey),
        accessKeySecret_(accessKeySecret),
        retryCount_(retryCount),
        timeout_(timeout),
        connectionTimeout_(connectionTimeout) {}
  virtual ~YcomStsRequestOptions() = default;

  // Host, optionally with ":port"; no scheme, no path.
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setEndpoint(const YdoStringPtr& v) { endpoint_ = v; }
  const YdoStringPtr& getLocation() const { return location_; }
  void setLocation(const YdoStringPtr& v) { location_ = v; }
  const YdoStringPtr& getAccessKey() const { return accessKey_; }
  void setAccessKey(const YdoStringPtr& v) { accessKey_ = v; }
  const YdoStringPtr& getAccessKeySecret() const { return accessKeySecret_; }
  void setAccessKeySecret(const YdoStringPtr& v) { accessKeySecret_ = v; }
  int32_t getRetryCount() const { return retryCount_; }
  void setRetryCount(int32_t v) { retryCount_ = v; }
  // Milliseconds, as are the times below.
  int64_t getRetryInterval() const { return retryInterval_; }
  void setRetryInterval(int64_t v) { retryInterval_ = v; }
  int32_t getTimeout() const { return timeout_; }
  void setTimeout(int32_t v) { timeout_ = v; }
  int32_t getConnectionTimeout() const { return connectionTimeout_; }
  void setConnectionTimeout(int32_t v) { connectionTimeout_ = v; }
  int32_t getIdleTimeout() const { return idleTimeout_; }
  void setIdleTimeout(int32_t v) { idleTimeout_ = v; }
  bool getSecondLevelDomain() const { return secondLevelDomain_; }
  void setSecondLevelDomain(bool v) { secondLevelDomain_ = v; }
  bool getEnableHttps() const { return enableHttps_; }
  void setEnableHttps(bool v) { enableHttps_ = v; }

  // Access key id, secret (each when not empty), retryCount, timeout and
  // connectionTimeout, concatenated. Holds the secret: never log it.
  YdoStringPtr getCacheKey() const;

 private:
  YdoStringPtr endpoint_;
  YdoStringPtr location_;
  YdoStringPtr accessKey_;
  YdoStringPtr accessKeySecret_;
  int32_t retryCount_ = 5;
  int64_t retryInterval_ = 500;
  int32_t timeout_ = 30000;
  int32_t connectionTimeout_ = 5000;
  int32_t idleTimeout_ = 30000;
  bool secondLevelDomain_ = false;
  bool enableHttps_ = false;
};
using YcomStsRequestOptionsPtr = std::shared_ptr<YcomStsRequestOptions>;

// Never repeats a call.
class YcomStsBrpcRetryPolicy : public yrpc::RetryPolicy {
 public:
  ~YcomStsBrpcRetryPolicy() override = default;
  bool DoRetry(const yrpc::Controller* cntl) const override;
};

class StsBrpcChannelPool {
 public:
  // The channel of key ("https://" + endpoint): the cached one while used
  // within the idle limit, else a new one (up to 6 attempts, 3 s apart; an
  // older channel is reused when creation fails). Null when none.
  std::shared_ptr<yrpc::ChannelBase> getChannel(const std::string& key, const yrpc::ChannelOptions& options);
  std::shared_ptr<yrpc::ChannelBase> createSelectChannel(const std::string& key,
                                                         const yrpc::ChannelOptions& options);
  void SetIdleTimeoutSecond(int64_t seconds) { idleLimitSec_ = seconds; }
  // Pause between creation attempts (3000 ms).
  void setCreationPauseMs(int64_t ms) { creationPauseMs_ = ms; }

 private:
  YcomChannelCache cache_;
  std::atomic<int64_t> idleLimitSec_{30};
  std::atomic<int64_t> creationPauseMs_{3000};
};

extern StsBrpcChannelPool gBrpcChannelPool;

class YcomStsBrpcClient {
 public:
  // Milliseconds. Also sets the pool's idle limit to idleTimeout / 1000 s;
  // pooled connections of its channels stay idle that long at most.
  YcomStsBrpcClient(int32_t timeout, int32_t connectionTimeout, int32_t idleTimeout);

  void sendRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                   const std::shared_ptr<YcomStsHttpResponse>& response);
  void updateAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret);
  void reset() { controller_.Reset(); }
  // The status after "HTTP/1.1 " in an error text, or 23001.
  static int32_t parseHttpRetCode(const std::string& text);

 private:
  void doSendStsRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                        const std::shared_ptr<YcomStsHttpResponse>& response);

  yrpc::ChannelOptions options_;
  yrpc::Controller controller_;
  YcomStsBrpcRetryPolicy retryPolicy_;
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
};

class YcomStsClient {
 public:
  explicit YcomStsClient(const YcomStsRequestOptionsPtr& options);

  // One exchange with retries; the outcome is in the response, whose
  // request id is set from the reply header "x-hvq-request-id" ("" when
  // absent).
  void sendStsRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                      const std::shared_ptr<YcomStsHttpResponse>& response);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
using YcomStsClientPtr = std::shared_ptr<YcomStsClient>;

class YcomStsClientFactory {
 public:
  static std::shared_ptr<YcomStsClientFactory> getInstance();
  // The cached client of the options' cache key, created on a miss.
  YcomStsClientPtr getHttpClient(const YcomStsRequestOptionsPtr& options);

 private:
  YcomStsClientPtr initHttpClient(const YcomStsRequestOptionsPtr& options, const std::string& key);

  std::shared_mutex mutex_;
  std::unordered_map<std::string, YcomStsClientPtr> clients_;
};
