// YfsRequestOptions: the settings of the cloud-block backend's object-store
// requests (endpoint, credential, HTTP settings, switches, user-agent
// headers, and an optional secondary endpoint), from which each request's
// YobjRequestOptions is derived. Filled on one thread, then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/credential_info.h"
#include "common/str_util.h"
#include "http/http_request.h"
#include "objectstore/request_options.h"

class YfsRequestOptions {
 public:
  static inline const char* const USER_AGENT_MODULE_KEY = "user-agent-module";
  static inline const char* const USER_AGENT_FEATURES_KEY = "user-agent-features";
  static inline const char* const USER_AGENT_EXTENDED_KEY = "user-agent-extended";

  YfsRequestOptions();
  YfsRequestOptions(const YdoStringPtr& endpoint, const std::shared_ptr<YdoCredentialInfo>& credential);
  // Shares strings, credentials, both HTTP settings objects and the header
  // map with the source: numbers and the HTTPS switch set through either
  // object change both.
  explicit YfsRequestOptions(const std::shared_ptr<YfsRequestOptions>& source);
  virtual ~YfsRequestOptions() = default;

  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setEndpoint(const YdoStringPtr& v) { endpoint_ = v; }
  const std::shared_ptr<YdoCredentialInfo>& getCredential() const { return credential_; }
  void setCredential(const std::shared_ptr<YdoCredentialInfo>& v) { credential_ = v; }

  int32_t getMaxConnsPerHost() const { return http_->getMaxConnsPerHost(); }
  void setMaxConnsPerHost(int32_t v) { http_->setMaxConnsPerHost(v); }
  int32_t getRetryCount() const { return http_->getRetryCount(); }
  void setRetryCount(int32_t v) { http_->setRetryCount(v); }
  int64_t getRetryInterval() const { return http_->getRetryInterval(); }
  void setRetryInterval(int64_t v) { http_->setRetryInterval(v); }
  int64_t getTimeout() const { return http_->getTimeout(); }
  void setTimeout(int64_t v) { http_->setTimeout(v); }
  int64_t getConnectionTimeout() const { return http_->getConnectionTimeout(); }
  void setConnectionTimeout(int64_t v) { http_->setConnectionTimeout(v); }
  int64_t getIdleTimeout() const { return http_->getIdleTimeout(); }
  void setIdleTimeout(int64_t v) { http_->setIdleTimeout(v); }
  bool getEnableHttps() const { return http_->getEnableHttps(); }
  void setEnableHttps(bool v) { http_->setEnableHttps(v); }
  // The HTTP library of every request made with these options (primary
  // and secondary).
  HttpLib getHttpLib() const { return http_->getHttpLib(); }
  void setHttpLib(HttpLib v) { http_->setHttpLib(v); }

  bool getSecondLevelDomain() const { return secondLevelDomain_; }
  void setSecondLevelDomain(bool v) { secondLevelDomain_ = v; }
  bool getEnableMd5() const { return enableMd5_; }
  void setEnableMd5(bool v) { enableMd5_ = v; }
  // Read by the block writers only; never passed to the object options.
  bool getEnableCrc64() const { return enableCrc64_; }
  void setEnableCrc64(bool v) { enableCrc64_ = v; }
  // The map is shared, not copied.
  const YobjHeaderMapPtr& getRequestHeaders() const { return headers_; }
  void setRequestHeaders(const YobjHeaderMapPtr& v) { headers_ = v; }

  // The store kind and signing region of the derived options (the store's
  // own kind and no region unless set); lets the backend reach an
  // S3-compatible store.
  ObjectType getObjectType() const { return objectType_; }
  void setObjectType(ObjectType v) { objectType_ = v; }
  const YdoStringPtr& getRegion() const { return region_; }
  void setRegion(const YdoStringPtr& v) { region_ = v; }

  const YdoStringPtr& getSecondaryEndpoint() const { return secondaryEndpoint_; }
  void setSecondaryEndpoint(const YdoStringPtr& v) { secondaryEndpoint_ = v; }
  const std::shared_ptr<YdoCredentialInfo>& getSecondaryCredential() const { return secondaryCredential_; }
  void setSecondaryCredential(const std::shared_ptr<YdoCredentialInfo>& v) { secondaryCredential_ = v; }
  bool isSecondaryUseSecondLevelDomain() const { return secondarySecondLevelDomain_; }
  void setSecondaryUseSecondLevelDomain(bool v) { secondarySecondLevelDomain_ = v; }
  bool isSecondaryEnableHttps() const { return secondaryHttp_->getEnableHttps(); }
  void setSecondaryEnableHttps(bool v) { secondaryHttp_->setEnableHttps(v); }
  int32_t getSecondaryMaxConnsPerHost() const { return secondaryHttp_->getMaxConnsPerHost(); }
  void setSecondaryMaxConnsPerHost(int32_t v) { secondaryHttp_->setMaxConnsPerHost(v); }
  int32_t getSecondaryRetryCount() const { return secondaryHttp_->getRetryCount(); }
  void setSecondaryRetryCount(int32_t v) { secondaryHttp_->setRetryCount(v); }
  int64_t getSecondaryRetryInterval() const { return secondaryHttp_->getRetryInterval(); }
  void setSecondaryRetryInterval(int64_t v) { secondaryHttp_->setRetryInterval(v); }
  int64_t getSecondaryTimeout() const { return secondaryHttp_->getTimeout(); }
  void setSecondaryTimeout(int64_t v) { secondaryHttp_->setTimeout(v); }
  int64_t getSecondaryConnectionTimeout() const { return secondaryHttp_->getConnectionTimeout(); }
  void setSecondaryConnectionTimeout(int64_t v) { secondaryHttp_->setConnectionTimeout(v); }
  int64_t getSecondaryIdleTimeout() const { return secondaryHttp_->getIdleTimeout(); }
  void setSecondaryIdleTimeout(int64_t v) { secondaryHttp_->setIdleTimeout(v); }

  // New object options on every call; numbers of 0 or below take the
  // defaults 100/5/500/30000/5000/30000; MD5 only when enabled here.
  YobjRequestOptionsPtr getObjectRequestOptions() const;
  // Absent without a secondary endpoint or without a secondary credential.
  // Carries the primary headers and never MD5.
  YobjRequestOptionsPtr getSecondaryObjectRequestOptions() const;
  // A copy of the primary HTTP settings as they are (no defaults applied),
  // for an HTTP client of its own such as the data-lake REST client.
  YcomHttpRequestOptionsPtr getHttpRequestOptions() const;
  // Credential part (key id and a SHA-256 of secret + token for static
  // keys, the provider endpoint otherwise), the four primary HTTP numbers
  // and the user-agent header values. Never holds a secret as text.
  YdoStringPtr getCacheKey() const;

 private:
  YobjRequestOptionsPtr derive(const YdoStringPtr& endpoint, const std::shared_ptr<YdoCredentialInfo>& credential,
                               const YcomHttpRequestOptions& http, bool secondLevelDomain) const;

  YdoStringPtr endpoint_;
  std::shared_ptr<YdoCredentialInfo> credential_;
  YcomHttpRequestOptionsPtr http_;
  bool secondLevelDomain_ = false;
  bool enableCrc64_ = true;
  bool enableMd5_ = false;
  YdoStringPtr secondaryEndpoint_;
  std::shared_ptr<YdoCredentialInfo> secondaryCredential_;
  YcomHttpRequestOptionsPtr secondaryHttp_;
  bool secondarySecondLevelDomain_ = false;
  YobjHeaderMapPtr headers_;
  ObjectType objectType_ = OBJECT_STORE_NIMBO;
  YdoStringPtr region_;
};

using YfsRequestOptionsPtr = std::shared_ptr<YfsRequestOptions>;
