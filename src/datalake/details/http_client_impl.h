// The retry hooks of YlkvHttpClient over the pooled HTTP client.
#pragma once

#include <cstdint>
#include <memory>

#include <absl/base/thread_annotations.h>

#include "common/credential_info.h"
#include "common/mutex.h"
#include "datalake/http_client.h"
#include "http/http_client.h"

class YlkvHttpClient::Impl : public YcomHttpClient {
 public:
  explicit Impl(const YfsRequestOptionsPtr& options);

  YcomHandleCtxPtr init() ABSL_LOCKS_EXCLUDED(credentialLock_);
  void sendObjectRequest(const YlkvAbstractHttpRequestPtr& request, const YlkvAbstractHttpResponsePtr& response)
      ABSL_LOCKS_EXCLUDED(credentialLock_);

  bool ignoreError(const YdoStatusPtr& status) override;
  void refreshRequest(YcomHttpRequestPtr& request, const YdoStatusPtr& status) override
      ABSL_LOCKS_EXCLUDED(credentialLock_);
  void refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr& status) override;
  void pauseBeforeRetry(int64_t ms) override;

  YdoStringPtr currentAccessKeyId() ABSL_LOCKS_EXCLUDED(credentialLock_);

 private:
  // Registers the credential and caches its keys; the lock is held.
  YcomHandleCtxPtr initLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(credentialLock_);

  const bool https_;
  // Guards the credential and the cached keys.
  YcomSharedMutex credentialLock_;
  std::shared_ptr<YdoCredentialInfo> credential_ ABSL_GUARDED_BY(credentialLock_);
  YdoStringPtr accessKeyId_ ABSL_GUARDED_BY(credentialLock_);
  YdoStringPtr accessKeySecret_ ABSL_GUARDED_BY(credentialLock_);
  YdoStringPtr securityToken_ ABSL_GUARDED_BY(credentialLock_);
};
