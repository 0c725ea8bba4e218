// What one request needs to reach a remote store on its caller's behalf:
// credential, endpoint, region, transport switches, retry and time-out
// settings and extra HTTP headers from the user. Built per request and
// shared between the option records of that request, which may run on
// several threads (a content summary's parallel listings). Set up before it
// is shared; after that only the object type is written, so only it is
// atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/str_util.h"

class YdoCredentialInfo;
class YfsxCloudCredentialProto;
class YfsxUserRequestHeaderProto;

class YfsxFileStoreOpContext {
 public:
  using HeaderMap = std::unordered_map<std::string, YdoStringPtr>;
  using HeaderList = std::list<std::shared_ptr<YfsxUserRequestHeaderProto>>;

  static constexpr int32_t kDefaultRetryCount = 5;
  static constexpr int64_t kDefaultTimeoutMs = 30000;
  static constexpr int64_t kDefaultConnectionTimeoutMs = 5000;
  static constexpr int64_t kDefaultIdleTimeoutMs = 30000;
  static constexpr int64_t kDefaultRetryIntervalMs = 500;
  static constexpr int32_t kDefaultMaxConnsPerHost = 100;
  // Object types of the object-store client.
  static constexpr int32_t kObjectTypeNimbo = 0;
  static constexpr int32_t kObjectTypeS3 = 1;
  // HTTP back ends of the object-store client ("http.impl").
  static constexpr int32_t kHttpLibBrpc = 0;
  static constexpr int32_t kHttpLibCurl = 1;

  explicit YfsxFileStoreOpContext(std::shared_ptr<YdoCredentialInfo> credential)
      : credential_(std::move(credential)) {}
  // The credential a request carried (absent when the record is absent),
  // converted by YfsxUtil::convertCloudCredentialInfo.
  explicit YfsxFileStoreOpContext(const std::shared_ptr<YfsxCloudCredentialProto>& record);
  YfsxFileStoreOpContext(const std::shared_ptr<YfsxCloudCredentialProto>& record, bool reuseClient);

  const std::shared_ptr<YdoCredentialInfo>& getCredential() const { return credential_; }
  void setCredential(const std::shared_ptr<YdoCredentialInfo>& credential) {
    credential_ = credential;
  }
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setEndpoint(const YdoStringPtr& endpoint) { endpoint_ = endpoint; }
  const YdoStringPtr& getRegion() const { return region_; }
  void setRegion(const YdoStringPtr& region) { region_ = region; }
  bool getUseSLD() const { return useSld_; }
  void setUseSLD(bool useSld) { useSld_ = useSld; }
  bool getEnableHttps() const { return enableHttps_; }
  void setEnableHttps(bool enableHttps) { enableHttps_ = enableHttps; }
  int32_t getHttpLib() const { return httpLib_; }
  void setHttpLib(int32_t httpLib) { httpLib_ = httpLib; }
  bool getEnableMd5() const { return enableMd5_; }
  void setEnableMd5(bool enableMd5) { enableMd5_ = enableMd5; }
  bool getEnableCrc64() const { return enableCrc64_; }
  void setEnableCrc64(bool enableCrc64) { enableCrc64_ = enableCrc64; }
  // The S3 store sets it on every request it builds.
  int32_t getObjectType() const { return objectType_.load(std::memory_order_relaxed); }
  void setObjectType(int32_t objectType) { objectType_.store(objectType, std::memory_order_relaxed); }
  // The getters answer what was set; values of zero or below are replaced
  // by the defaults only when client request options are built.
  int32_t getRetryCount() const { return retryCount_; }
  void setRetryCount(int32_t retryCount) { retryCount_ = retryCount; }
  int64_t getTimeout() const { return timeoutMs_; }
  void setTimeout(int64_t timeoutMs) { timeoutMs_ = timeoutMs; }
  int64_t getConnectionTimeout() const { return connectionTimeoutMs_; }
  void setConnectionTimeout(int64_t timeoutMs) { connectionTimeoutMs_ = timeoutMs; }
  int64_t getIdleTimeout() const { return idleTimeoutMs_; }
  void setIdleTimeout(int64_t timeoutMs) { idleTimeoutMs_ = timeoutMs; }
  int64_t getRetryInterval() const { return retryIntervalMs_; }
  void setRetryInterval(int64_t intervalMs) { retryIntervalMs_ = intervalMs; }
  int32_t getMaxConnsPerHost() const { return maxConnsPerHost_; }
  void setMaxConnsPerHost(int32_t count) { maxConnsPerHost_ = count; }
  // The shared header map (may be absent); request options built from this
  // context share it, so it must not change while they are in use.
  const std::shared_ptr<HeaderMap>& getUserRequestHeaders() const { return headers_; }
  void setRequestHeaders(const std::shared_ptr<HeaderMap>& headers) { headers_ = headers; }

  bool isReuseClient() const { return reuseClient_; }
  bool hasEmbedClient() const { return false; }

  // Adds the headers in list order; a name already present keeps its first
  // value. Creates the map on first use; an absent list changes nothing.
  // Values of headers whose names look like credentials are logged masked.
  void setUserRequestHeaders(const std::shared_ptr<HeaderList>& headers);

  // Identifies the credential for in-memory lookups: id, secret and token of
  // a static key, else the provider's endpoint. Holds secrets: never log it.
  YdoStringPtr getContextKey() const;

  // Retry count, retry interval, connection limit and time-outs as request
  // options use them: values of zero or below give the defaults.
  int32_t effectiveRetryCount() const;
  int64_t effectiveTimeout() const;
  int64_t effectiveConnectionTimeout() const;
  int64_t effectiveIdleTimeout() const;
  int64_t effectiveRetryInterval() const;
  int32_t effectiveMaxConnsPerHost() const;

  // Whether a header's value must not be logged in clear: its name contains
  // "auth", "token", "secret", "signature", "credential" (any letter case).
  static bool isSensitiveHeader(const std::string& name);

 private:
  std::shared_ptr<YdoCredentialInfo> credential_;
  YdoStringPtr endpoint_;
  YdoStringPtr region_;
  bool reuseClient_ = false;
  bool useSld_ = false;
  bool enableHttps_ = false;
  bool enableMd5_ = false;
  bool enableCrc64_ = false;
  int32_t httpLib_ = kHttpLibBrpc;
  std::atomic<int32_t> objectType_{kObjectTypeNimbo};
  int32_t retryCount_ = kDefaultRetryCount;
  int64_t timeoutMs_ = kDefaultTimeoutMs;
  int64_t connectionTimeoutMs_ = kDefaultConnectionTimeoutMs;
  int64_t idleTimeoutMs_ = kDefaultIdleTimeoutMs;
  int64_t retryIntervalMs_ = kDefaultRetryIntervalMs;
  int32_t maxConnsPerHost_ = kDefaultMaxConnsPerHost;
  std::shared_ptr<HeaderMap> headers_;
};

using YfsxFileStoreOpContextPtr = std::shared_ptr<YfsxFileStoreOpContext>;
