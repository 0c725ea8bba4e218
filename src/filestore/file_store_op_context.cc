#include "filestore/file_store_op_context.h"

#include <algorithm>
#include <cctype>

#include "common/credential_info.h"
#include "common/json.h"
#include "common/logging.h"
#include "inode/util.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_security_proto.h"

YfsxFileStoreOpContext::YfsxFileStoreOpContext(
    const std::shared_ptr<YfsxCloudCredentialProto>& record)
    : credential_(record != nullptr ? YfsxUtil::convertCloudCredentialInfo(record) : nullptr) {}

YfsxFileStoreOpContext::YfsxFileStoreOpContext(
    const std::shared_ptr<YfsxCloudCredentialProto>& record, bool reuseClient)
    : YfsxFileStoreOpContext(record) {
  reuseClient_ = reuseClient;
}

bool YfsxFileStoreOpContext::isSensitiveHeader(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"auth", "token", "secret", "signature", "credential"}) {
    if (lower.find(word) != std::string::npos) {
      return true;
    }
  }
  return YcomSecretMask::isSecretKey(name);
}

void YfsxFileStoreOpContext::setUserRequestHeaders(const std::shared_ptr<HeaderList>& headers) {
  if (headers == nullptr) {
    return;
  }
  if (headers_ == nullptr) {
    headers_ = std::make_shared<HeaderMap>();
  }
  for (const auto& header : *headers) {
    if (header == nullptr) {
      continue;
    }
    const std::string key = YdoStrUtil::toStrAllowingEmtpy(header->getKey());
    const YdoStringPtr value = header->getValue();
    if (VLOG_IS_ON(99)) {
      VLOG(99) << " setUserRequestHeaders " << key << "#"
               << (isSensitiveHeader(key) && !YdoStrUtil::isEmpty(value)
                       ? YcomSecretMask::kMask
                       : YdoStrUtil::toPrint(value));
    }
    headers_->emplace(key, value);
  }
}

YdoStringPtr YfsxFileStoreOpContext::getContextKey() const {
  auto key = std::make_shared<std::string>();
  if (credential_ == nullptr) {
    return key;
  }
  if (credential_->isToken()) {
    if (const auto& token = credential_->getToken()) {
      key->append(YdoStrUtil::toStrAllowingEmtpy(token->getAccessKeyId()));
      key->append(YdoStrUtil::toStrAllowingEmtpy(token->getAccessKeySecret()));
      key->append(YdoStrUtil::toStrAllowingEmtpy(token->getAccessKeyToken()));
    }
  } else if (const auto& provider = credential_->getProvider()) {
    key->append(YdoStrUtil::toStrAllowingEmtpy(provider->getProviderEndpoint()));
  }
  return key;
}

int32_t YfsxFileStoreOpContext::effectiveRetryCount() const {
  return retryCount_ > 0 ? retryCount_ : kDefaultRetryCount;
}

int64_t YfsxFileStoreOpContext::effectiveTimeout() const {
  return timeoutMs_ > 0 ? timeoutMs_ : kDefaultTimeoutMs;
}

int64_t YfsxFileStoreOpContext::effectiveConnectionTimeout() const {
  return connectionTimeoutMs_ > 0 ? connectionTimeoutMs_ : kDefaultConnectionTimeoutMs;
}

int64_t YfsxFileStoreOpContext::effectiveIdleTimeout() const {
  return idleTimeoutMs_ > 0 ? idleTimeoutMs_ : kDefaultIdleTimeoutMs;
}

int64_t YfsxFileStoreOpContext::effectiveRetryInterval() const {
  return retryIntervalMs_ > 0 ? retryIntervalMs_ : kDefaultRetryIntervalMs;
}

int32_t YfsxFileStoreOpContext::effectiveMaxConnsPerHost() const {
  return maxConnsPerHost_ > 0 ? maxConnsPerHost_ : kDefaultMaxConnsPerHost;
}
