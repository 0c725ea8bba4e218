// YobjRequestOptions: the client settings every object-store call receives
// (where and how to send, with which credential and signing kind). Built by
// one owner, then only read; the HTTP options object is shared with the HTTP
// client built from these options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/credential_info.h"
#include "common/str_util.h"
#include "http/http_request.h"

// The kind of store the calls talk to; selects the form of each request.
enum ObjectType : int32_t {
  OBJECT_STORE_NIMBO = 0,
  OBJECT_STORE_S3 = 1,
  NIMBO_OBJECT = OBJECT_STORE_NIMBO,
  S3_OBJECT = OBJECT_STORE_S3,
};

// Predicates on the signing kind carried by the options.
class YobjAwsAuthType {
 public:
  static constexpr int32_t kV4 = 0;
  static constexpr int32_t kV2 = 1;
  static constexpr int32_t kV4Header = 2;
  static constexpr int32_t kV4Streaming = 3;
  static constexpr int32_t kAnonymous = 4;

  static bool isV2(int32_t t) { return t == kV2; }
  static bool isV4(int32_t t) { return t == kV4 || t == kV4Header; }
  static bool isV4Streaming(int32_t t) { return t == kV4Streaming; }
  static bool isAnonymous(int32_t t) { return t == kAnonymous; }
};

using YobjHeaderMap = std::unordered_map<std::string, YdoStringPtr>;
using YobjHeaderMapPtr = std::shared_ptr<YobjHeaderMap>;

class YobjRequestOptions {
 public:
  // No endpoint, no credential; HTTP options 100/5/500/30000/5000/30000,
  // HTTPS off, brpc.
  YobjRequestOptions();
  YobjRequestOptions(const YdoStringPtr& endpoint, const std::shared_ptr<YdoCredentialInfo>& credential);
  // HTTP options from the five values, idle timeout 30000, HTTPS off, brpc.
  YobjRequestOptions(const YdoStringPtr& endpoint, const std::shared_ptr<YdoCredentialInfo>& credential,
                     int32_t maxConnsPerHost, int32_t retryCount, int64_t retryInterval, int64_t timeout,
                     int64_t connectionTimeout);
  virtual ~YobjRequestOptions() = default;

  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setEndpoint(const YdoStringPtr& v) { endpoint_ = v; }
  const YdoStringPtr& getRegion() const { return region_; }
  void setRegion(const YdoStringPtr& v) { region_ = v; }
  const std::shared_ptr<YdoCredentialInfo>& getCredential() const { return credential_; }
  void setCredential(const std::shared_ptr<YdoCredentialInfo>& v) { credential_ = v; }
  const YobjHeaderMapPtr& getRequestHeaders() const { return headers_; }
  void setRequestHeaders(const YobjHeaderMapPtr& v) { headers_ = v; }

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
  HttpLib getHttpLib() const { return http_->getHttpLib(); }
  void setHttpLib(HttpLib v) { http_->setHttpLib(v); }

  // When on, the bucket follows the endpoint in the path; when off the host
  // is bucket + "." + endpoint.
  bool getSecondLevelDomain() const { return secondLevelDomain_; }
  void setSecondLevelDomain(bool v) { secondLevelDomain_ = v; }
  bool getEnableCrc64() const { return enableCrc64_; }
  void setEnableCrc64(bool v) { enableCrc64_ = v; }
  bool getEnableMd5() const { return enableMd5_; }
  void setEnableMd5(bool v) { enableMd5_ = v; }
  ObjectType getObjectType() const { return objectType_; }
  void setObjectType(ObjectType v) { objectType_ = v; }
  int32_t getAuthType() const { return authType_; }
  YobjRequestOptions& setAuthType(int32_t v) {
    authType_ = v;
    return *this;
  }

  // The object itself, shared with the HTTP client built from these options.
  const YcomHttpRequestOptionsPtr& getYelvoHttpRequestOptions() const { return http_; }

  // Null without a credential. Otherwise the key id, secret and token (each
  // when not empty) of a static credential, or the provider's cache key,
  // then retry count, retry interval, timeout and connection timeout in
  // decimal, and "#" + the auth type when it is not 0 (V4). Holds secret
  // material: an in-memory lookup key only, never logged or stored.
  YdoStringPtr getCacheKey() const;
  // getCacheKey() with the secret, the token and provider property values
  // masked, for log lines.
  std::string getMaskedCacheKey() const;

 private:
  YdoStringPtr endpoint_;
  YdoStringPtr region_;
  std::shared_ptr<YdoCredentialInfo> credential_;
  YobjHeaderMapPtr headers_;
  YcomHttpRequestOptionsPtr http_;
  bool secondLevelDomain_ = false;
  bool enableMd5_ = false;
  bool enableCrc64_ = false;
  ObjectType objectType_ = NIMBO_OBJECT;
  int32_t authType_ = 0;
};

using YobjRequestOptionsPtr = std::shared_ptr<YobjRequestOptions>;
