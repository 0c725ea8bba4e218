// HTTP back end over the RPC layer's HTTP channels (YcomBrpcHttpClient) and
// the process-wide cache of those channels (BrpcHttpChannelPool).
//
// Channels are keyed by the request's root URL, which may list several
// endpoints separated by ","; each key gets one select channel over its
// endpoints, shared by every back-end client and thread of the process. No
// channel ever repeats a call: retries belong to the pooled client.
//
// The request time-out bounds the reply's silence, not its length: a
// request fails once no byte of its reply arrived for that long, so a reply
// that keeps arriving, however slowly, is waited for. Every byte received
// is progress for the calling thread's watcher (common/progress_note.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "http/channel_cache.h"
#include "http/http_request.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/selective_channel.h"

// Never repeats a call.
class BrpcHttpRetryPolicy : public yrpc::RetryPolicy {
 public:
  ~BrpcHttpRetryPolicy() override = default;
  bool DoRetry(const yrpc::Controller* cntl) const override;
};

// What a back-end client asks of its channels.
struct BrpcHttpChannelOptions {
  int32_t connectTimeoutMs = 5000;
  int32_t timeoutMs = 30000;
  // Upper bound of channel creation attempts.
  int32_t maxRetry = 5;
  // TLS on every endpoint (also the ones written with "http://").
  bool enableHttps = false;
  const yrpc::RetryPolicy* retryPolicy = nullptr;
  // Per endpoint: seconds a pooled connection may stay idle (unset: the RPC
  // layer's default) and idle connections kept (<= 0: its default).
  std::optional<int32_t> idleTimeoutSec;
  int32_t maxPooledConnections = 0;
};

class BrpcHttpChannelPool {
 public:
  BrpcHttpChannelPool() = default;

  // The channel of key: the cached one while it was used within the idle
  // limit, else a new one (up to min(options.maxRetry, creation attempts)
  // attempts with pauses of 2^i x the creation pause; when creation fails
  // the older channel is reused). renew drops the cached channel first.
  // Null when no channel can be had.
  std::shared_ptr<yrpc::SelectiveChannel> getChannel(const std::string& key,
                                                     BrpcHttpChannelOptions& options, bool renew);
  // A new selective channel ("la" balancer) over the endpoints of key, or
  // null when no endpoint could be set up. With a key starting "https" every
  // endpoint without a scheme gets "https://", otherwise "http://". The
  // endpoints added are appended to added when it is given.
  std::shared_ptr<yrpc::SelectiveChannel> createSelectChannel(const std::string& key,
                                                              const BrpcHttpChannelOptions& options,
                                                              std::vector<std::string>* added = nullptr);
  void setRetryCount(int64_t count) { creationAttempts_.store(count); }
  void setRetryIntervalMilliSecond(int64_t ms) { creationPauseMs_.store(ms); }
  void setIdleTimeoutSecond(int64_t seconds) { idleLimitSec_.store(seconds); }
  // Replaces the sleep between creation attempts (tests record the pauses
  // instead of waiting); null restores the sleep.
  using Pause = std::function<void(int64_t ms)>;
  void setPauseForTest(Pause pause);

 private:
  YcomChannelCache cache_;
  BrpcHttpRetryPolicy retryPolicy_;
  std::atomic<int64_t> idleLimitSec_{30};
  std::atomic<int64_t> creationAttempts_{5};
  std::atomic<int64_t> creationPauseMs_{30};
  YcomMutex pauseMutex_;
  Pause pause_ ABSL_GUARDED_BY(pauseMutex_);
};

extern BrpcHttpChannelPool gBrpcHttpChannelPool;

// The three-digit status after the first "HTTP/1.1 " in an error text (the
// RPC layer's HTTP channels start their failure texts with the status line),
// or absent when there is none.
int32_t parseHttpStatusInText(const std::string& text, int32_t absent);

// Header names whose values become parts of the user agent; never sent.
extern const char* const USER_AGENT_MODULE_KEY;
extern const char* const USER_AGENT_FEATURES_KEY;
extern const char* const USER_AGENT_EXTENDED_KEY;

class YcomBrpcHttpClient : public YcomAbstractHttpClient {
 public:
  // Times in milliseconds. Also sets, for the whole process, the pool's
  // creation attempts (retryCount), creation pause (retryInterval) and idle
  // limit (idleTimeout / 1000 s). The channels it creates keep pooled
  // connections idle up to idleTimeout / 1000 s, at most maxConnsPerHost.
  YcomBrpcHttpClient(int32_t maxConnsPerHost, int32_t retryCount, int64_t retryInterval,
                     int64_t timeout, int64_t connectionTimeout, int64_t idleTimeout,
                     bool enableHttps);
  ~YcomBrpcHttpClient() = default;

  // Clears the controller; the renew-channel flag stays.
  void reset() override;
  void sendRequest(const YcomHttpRequestPtr& request, const YcomHttpResponsePtr& response) override;

  // The default user agent, or module alone, then "(" features joined by
  // ";" ")", then " " extended.
  static YdoStringPtr getUserAgent(const YdoStringPtr& module, const YdoStringPtr& features,
                                   const YdoStringPtr& extended);
  // The status after "HTTP/1.1 " in an error text, or 4000.
  static int32_t parseHttpRetCode(const std::string& text);
  // 6000 + status for the listed statuses, else 50000 + status (and the
  // next channel lookup renews the channel).
  int32_t httpCodeToYdoErrorCode(int32_t status);

  bool renewChannel() const { return renewChannel_; }

 private:
  BrpcHttpChannelOptions options_;
  yrpc::Controller controller_;
  bool renewChannel_ = false;
};
