// YlkvHttpClient sends prepared data-lake requests with the pooled, retrying
// HTTP client, refreshing provider credentials and re-signing between
// attempts. YlkvClientFactory keeps one client per distinct option key for
// the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "datalake/lkv_context.h"
#include "datalake/rest_request.h"
#include "datalake/rest_response.h"

class YlkvHttpClient {
 public:
  class Impl;

  explicit YlkvHttpClient(const YfsRequestOptionsPtr& options);
  virtual ~YlkvHttpClient();
  YlkvHttpClient(const YlkvHttpClient&) = delete;
  YlkvHttpClient& operator=(const YlkvHttpClient&) = delete;

  // Registers the credential and caches its keys.
  YcomHandleCtxPtr init();
  // Signs and sends with retries; the outcome is in response.
  void sendObjectRequest(const YlkvAbstractHttpRequestPtr& request, const YlkvAbstractHttpResponsePtr& response);

  // The pause between attempts (ms); a sleep unless a test replaced it.
  using Pause = void (*)(int64_t ms);
  static void setPause(Pause pause);

  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

using YlkvHttpClientPtr = std::shared_ptr<YlkvHttpClient>;

class YlkvClientFactory {
 public:
  static std::shared_ptr<YlkvClientFactory> getInstance();

  // The client for the options' key, made on first use; null for an empty
  // key.
  YlkvHttpClientPtr getHttpClient(const YfsRequestOptionsPtr& options) ABSL_LOCKS_EXCLUDED(mutex_);
  YlkvHttpClientPtr initHttpClient(const YfsRequestOptionsPtr& options) ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  YcomSharedMutex mutex_;
  std::unordered_map<std::string, YlkvHttpClientPtr> clients_ ABSL_GUARDED_BY(mutex_);
};
