// How a storage client obtains its cloud credentials, and HDFS delegation
// tokens. Plain records built by one thread and then read.
#pragma once

#include <cstdint>
#include <memory>

#include "common/option_map.h"
#include "common/str_util.h"

// One set of keys (static, or the last token obtained from a provider).
class YdoCredentialTokenInfo {
 public:
  YdoCredentialTokenInfo() = default;
  // Null texts become empty strings; time 0.
  YdoCredentialTokenInfo(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                         const YdoStringPtr& accessKeyToken);
  // time: when the token was obtained, ms since the epoch.
  YdoCredentialTokenInfo(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                         const YdoStringPtr& accessKeyToken, int64_t time);
  virtual ~YdoCredentialTokenInfo() = default;

  const YdoStringPtr& getAccessKeyId() const { return accessKeyId_; }
  const YdoStringPtr& getAccessKeySecret() const { return accessKeySecret_; }
  const YdoStringPtr& getAccessKeyToken() const { return accessKeyToken_; }
  int64_t getTime() const { return time_; }

 private:
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
  YdoStringPtr accessKeyToken_;
  int64_t time_ = 0;
};

// A named source of temporary credentials.
class YdoCredentialProviderInfo {
 public:
  // Null texts become empty strings.
  YdoCredentialProviderInfo(const YdoStringPtr& providerEndpoint, const YdoStringPtr& format);

  const YdoStringPtr& getFormat() const { return format_; }
  const YdoStringPtr& getProviderEndpoint() const { return providerEndpoint_; }
  const std::shared_ptr<YdoOptions>& getProperties() const { return properties_; }
  void setProperties(const std::shared_ptr<YdoOptions>& properties) { properties_ = properties; }

  // The endpoint followed by every non-empty property value in ascending name
  // order, without separators. An in-memory lookup key only: it may hold
  // secret values and must never be logged or stored.
  YdoStringPtr getProviderCacheKey() const;

 private:
  YdoStringPtr format_;
  YdoStringPtr providerEndpoint_;
  std::shared_ptr<YdoOptions> properties_;
};

// Static keys (token mode) or a credential provider.
class YdoCredentialInfo {
 public:
  YdoCredentialInfo(const YdoStringPtr& providerEndpoint, const YdoStringPtr& format);
  YdoCredentialInfo(const YdoStringPtr& providerEndpoint, const YdoStringPtr& format,
                    const std::shared_ptr<YdoOptions>& properties);
  // Static keys: token mode, time 0, no provider.
  YdoCredentialInfo(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                    const YdoStringPtr& securityToken);

  bool isToken() const { return tokenMode_; }
  const std::shared_ptr<YdoCredentialTokenInfo>& getToken() const { return token_; }
  void setToken(const std::shared_ptr<YdoCredentialTokenInfo>& token) { token_ = token; }
  const std::shared_ptr<YdoCredentialProviderInfo>& getProvider() const { return provider_; }

 private:
  bool tokenMode_;
  std::shared_ptr<YdoCredentialTokenInfo> token_;
  std::shared_ptr<YdoCredentialProviderInfo> provider_;
};

// A delegation token of the HDFS protocol; every field starts empty.
class YdoToken {
 public:
  YdoToken();

  const YdoStringPtr& getIdentifier() const { return identifier_; }
  const YdoStringPtr& getPassword() const { return password_; }
  const YdoStringPtr& getKind() const { return kind_; }
  const YdoStringPtr& getService() const { return service_; }
  void setIdentifier(const YdoStringPtr& v) { identifier_ = v; }
  void setPassword(const YdoStringPtr& v) { password_ = v; }
  void setKind(const YdoStringPtr& v) { kind_ = v; }
  void setService(const YdoStringPtr& v) { service_ = v; }

 private:
  YdoStringPtr identifier_;
  YdoStringPtr password_;
  YdoStringPtr kind_;
  YdoStringPtr service_;
};
