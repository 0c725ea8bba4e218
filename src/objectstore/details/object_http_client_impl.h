// The retry hooks of YobjHttpClient over the pooled HTTP client.
#pragma once

#include <cstdint>
#include <memory>

#include <absl/base/thread_annotations.h>

#include "common/credential_info.h"
#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "http/http_client.h"
#include "objectstore/object_http_client.h"

class YobjHttpClient::Impl : public YcomHttpClient {
 public:
  explicit Impl(const YobjRequestOptionsPtr& options);

  YcomHandleCtxPtr init() ABSL_LOCKS_EXCLUDED(credentialLock_);
  void sendObjectRequest(const YobjAbstractHttpRequestPtr& request, const YobjAbstractHttpResponsePtr& response)
      ABSL_LOCKS_EXCLUDED(credentialLock_);

  // True for failures that retrying cannot heal: HTTP status 400, 404 or
  // 416, 403 with static keys, or a final S3 error code in the text (the
  // list depends on the kind of credential: a provider's keys may be
  // refreshed). The reason phrase plays no part.
  bool ignoreError(const YdoStatusPtr& status) override;
  // Refreshes a provider's token (forced after a signature, key or token
  // error), then signs the request again with the current keys.
  void refreshRequest(YcomHttpRequestPtr& request, const YdoStatusPtr& status) override
      ABSL_LOCKS_EXCLUDED(credentialLock_);
  void refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr& status) override;

  // The keys requests are signed with now (tests).
  YdoStringPtr currentAccessKeyId() ABSL_LOCKS_EXCLUDED(credentialLock_);
  YdoStringPtr currentSecurityToken() ABSL_LOCKS_EXCLUDED(credentialLock_);

 private:
  const int32_t authType_;
  // Guards the credential and the current keys, so that no request is
  // signed with the id of one token and the secret of another.
  YcomSharedMutex credentialLock_;
  std::shared_ptr<YdoCredentialInfo> credential_ ABSL_GUARDED_BY(credentialLock_);
  YdoStringPtr accessKeyId_ ABSL_GUARDED_BY(credentialLock_);
  YdoStringPtr accessKeySecret_ ABSL_GUARDED_BY(credentialLock_);
  YdoStringPtr securityToken_ ABSL_GUARDED_BY(credentialLock_);
};
