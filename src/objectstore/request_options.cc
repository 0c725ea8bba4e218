#include "objectstore/request_options.h"

namespace {

std::string numbersOf(const YobjRequestOptions& o) {
  std::string out = std::to_string(o.getRetryCount()) + std::to_string(o.getRetryInterval()) +
                    std::to_string(o.getTimeout()) + std::to_string(o.getConnectionTimeout());
  if (o.getAuthType() != 0) out += "#" + std::to_string(o.getAuthType());
  return out;
}

void appendIfSet(std::string& out, const YdoStringPtr& s) {
  if (!YdoStrUtil::isEmpty(s)) out += *s;
}

}  // namespace

YobjRequestOptions::YobjRequestOptions() : http_(std::make_shared<YcomHttpRequestOptions>()) {}

YobjRequestOptions::YobjRequestOptions(const YdoStringPtr& endpoint,
                                       const std::shared_ptr<YdoCredentialInfo>& credential)
    : endpoint_(endpoint), credential_(credential), http_(std::make_shared<YcomHttpRequestOptions>()) {}

YobjRequestOptions::YobjRequestOptions(const YdoStringPtr& endpoint,
                                       const std::shared_ptr<YdoCredentialInfo>& credential,
                                       int32_t maxConnsPerHost, int32_t retryCount, int64_t retryInterval,
                                       int64_t timeout, int64_t connectionTimeout)
    : endpoint_(endpoint),
      credential_(credential),
      http_(std::make_shared<YcomHttpRequestOptions>(maxConnsPerHost, retryCount, retryInterval, timeout,
                                                     connectionTimeout)) {}

YdoStringPtr YobjRequestOptions::getCacheKey() const {
  if (credential_ == nullptr) return nullptr;
  std::string key;
  if (credential_->isToken()) {
    if (const auto& token = credential_->getToken(); token != nullptr) {
      appendIfSet(key, token->getAccessKeyId());
      appendIfSet(key, token->getAccessKeySecret());
      appendIfSet(key, token->getAccessKeyToken());
    }
  } else if (const auto& provider = credential_->getProvider(); provider != nullptr) {
    appendIfSet(key, provider->getProviderCacheKey());
  }
  key += numbersOf(*this);
  return YdoStrUtil::moveToPtr(std::move(key));
}

std::string YobjRequestOptions::getMaskedCacheKey() const {
  if (credential_ == nullptr) return "<null>";
  std::string key;
  if (credential_->isToken()) {
    if (const auto& token = credential_->getToken(); token != nullptr) {
      appendIfSet(key, token->getAccessKeyId());
      if (!YdoStrUtil::isEmpty(token->getAccessKeySecret())) key += "****";
      if (!YdoStrUtil::isEmpty(token->getAccessKeyToken())) key += "****";
    }
  } else if (const auto& provider = credential_->getProvider(); provider != nullptr) {
    appendIfSet(key, provider->getProviderEndpoint());
    if (provider->getProperties() != nullptr && !provider->getProperties()->getAll().empty()) key += "****";
  }
  return key + numbersOf(*this);
}
