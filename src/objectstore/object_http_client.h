// YobjHttpClient: sends prepared object-store requests through the pooled
// HTTP client with retries. It attaches the current keys to every request
// before it is signed, stops retrying on errors that cannot heal, and
// between attempts refreshes provider-issued credentials and signs the
// request again. One client per request-options cache key, shared by every
// thread (YobjClientFactory).
#pragma once

#include <memory>

#include "common/handle_ctx.h"
#include "objectstore/http_messages.h"
#include "objectstore/request_options.h"

class YobjHttpClient {
 public:
  class Impl;

  // Nothing is sent and no credential is resolved yet.
  explicit YobjHttpClient(const YobjRequestOptionsPtr& options);
  virtual ~YobjHttpClient();
  YobjHttpClient(const YobjHttpClient&) = delete;
  YobjHttpClient& operator=(const YobjHttpClient&) = delete;

  // Resolves the credential (a provider's token); OK on success. Called once
  // before the client is shared. The options must carry a credential.
  YcomHandleCtxPtr init();
  // The outcome is the response's status: 23005 when the request has no
  // endpoint or no usable keys (nothing sent), else the exchange's code and
  // message with request id and endpoint.
  void sendObjectRequest(const YobjAbstractHttpRequestPtr& request, const YobjAbstractHttpResponsePtr& response);

  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

using YobjHttpClientPtr = std::shared_ptr<YobjHttpClient>;
