/*
 * Turns one set of backend settings into fresh options for each object-store request, and into a
 * string key for caching. Primary and secondary options both go through derive, which takes the
 * endpoint, credential and HTTP numbers as arguments but reads the headers, store kind, region and
 * HTTP library from the shared members.
 */
#include "cloudblock/request_options.h"

#include <strings.h>

#include "objectstore/s3_utils.h"

namespace {

constexpr int32_t kDefaultMaxConns = 100;
constexpr int32_t kDefaultRetryCount = 5;
constexpr int64_t kDefaultRetryInterval = 500;
constexpr int64_t kDefaultTimeout = 30000;
constexpr int64_t kDefaultConnectionTimeout = 5000;
constexpr int64_t kDefaultIdleTimeout = 30000;

// T is deduced from both arguments, so each default constant must have the same type as the getter
// it is paired with.
template <class T>
T positiveOr(T v, T fallback) {
  return v > 0 ? v : fallback;
}

bool nonEmpty(const YdoStringPtr& s) { return s && !s->empty(); }

}  // namespace

// Both HTTP objects must exist from the start because the accessors dereference them unchecked;
// the other constructors delegate here to guarantee it.
YfsRequestOptions::YfsRequestOptions()
    : http_(std::make_shared<YcomHttpRequestOptions>()), secondaryHttp_(std::make_shared<YcomHttpRequestOptions>()) {}

YfsRequestOptions::YfsRequestOptions(const YdoStringPtr& endpoint, const std::shared_ptr<YdoCredentialInfo>& credential)
    : YfsRequestOptions() {
  endpoint_ = endpoint;
  credential_ = credential;
}

YfsRequestOptions::YfsRequestOptions(const std::shared_ptr<YfsRequestOptions>& source) : YfsRequestOptions() {
  // The assignment replaces the two new HTTP objects with the source's own; a null source leaves
  // the new ones in place.
  if (source) *this = *source;
}

YobjRequestOptionsPtr YfsRequestOptions::derive(const YdoStringPtr& endpoint,
                                                const std::shared_ptr<YdoCredentialInfo>& credential,
                                                const YcomHttpRequestOptions& http, bool secondLevelDomain) const {
  auto o = std::make_shared<YobjRequestOptions>(endpoint, credential);
  o->setSecondLevelDomain(secondLevelDomain);
  o->setEnableHttps(http.getEnableHttps());
  o->setMaxConnsPerHost(positiveOr(http.getMaxConnsPerHost(), kDefaultMaxConns));
  o->setRetryCount(positiveOr(http.getRetryCount(), kDefaultRetryCount));
  o->setRetryInterval(positiveOr(http.getRetryInterval(), kDefaultRetryInterval));
  o->setTimeout(positiveOr(http.getTimeout(), kDefaultTimeout));
  o->setConnectionTimeout(positiveOr(http.getConnectionTimeout(), kDefaultConnectionTimeout));
  o->setIdleTimeout(positiveOr(http.getIdleTimeout(), kDefaultIdleTimeout));
  // Read from the member http_, not the http argument, so the secondary options follow the primary
  // library choice.
  o->setHttpLib(http_->getHttpLib());
  if (headers_) o->setRequestHeaders(headers_);
  o->setObjectType(objectType_);
  if (region_) o->setRegion(region_);
  return o;
}

YobjRequestOptionsPtr YfsRequestOptions::getObjectRequestOptions() const {
  auto o = derive(endpoint_, credential_, *http_, secondLevelDomain_);
  // Set here and not in derive, which keeps MD5 out of the secondary options.
  if (enableMd5_) o->setEnableMd5(true);
  return o;
}

YobjRequestOptionsPtr YfsRequestOptions::getSecondaryObjectRequestOptions() const {
  // Only null counts as absent: an empty endpoint string still yields options. Callers must be
  // ready for a null result.
  if (!secondaryEndpoint_ || !secondaryCredential_) return nullptr;
  return derive(secondaryEndpoint_, secondaryCredential_, *secondaryHttp_, secondarySecondLevelDomain_);
}

YcomHttpRequestOptionsPtr YfsRequestOptions::getHttpRequestOptions() const {
  return std::make_shared<YcomHttpRequestOptions>(*http_);
}

// The HTTP numbers go in as stored, before defaults apply, so retry counts 0 and 5 give different
// keys although derive turns both into 5. Settings outside the key, such as endpoint_, do not
// affect it.
YdoStringPtr YfsRequestOptions::getCacheKey() const {
  auto key = std::make_shared<std::string>();
  if (credential_ && credential_->isToken()) {
    const auto& token = credential_->getToken();
    if (token) {
      if (nonEmpty(token->getAccessKeyId())) *key += *token->getAccessKeyId();
      std::string secret;
      if (nonEmpty(token->getAccessKeySecret())) secret += *token->getAccessKeySecret();
      if (nonEmpty(token->getAccessKeyToken())) secret += *token->getAccessKeyToken();
      // The digest keeps the key distinct per secret without holding it.
      auto digest = YobjS3Utils::SHA256_HEX(std::make_shared<std::string>(secret), false);
      *key += "#";
      if (digest) *key += *digest;
      *key += "#";
    }
  } else if (credential_ && credential_->getProvider()) {
    // Reached only for credentials that are not static keys; a missing provider or endpoint adds
    // nothing to the key.
    const auto& ep = credential_->getProvider()->getProviderEndpoint();
    if (ep) *key += *ep;
  }
  *key += std::to_string(http_->getRetryCount());
  *key += std::to_string(http_->getRetryInterval());
  *key += std::to_string(http_->getTimeout());
  *key += std::to_string(http_->getConnectionTimeout());
  if (headers_) {
    // Header names are case-insensitive in HTTP, hence strcasecmp. Only the values are appended,
    // in the map's iteration order, and other headers leave the key unchanged.
    for (const auto& [name, value] : *headers_) {
      if (strcasecmp(name.c_str(), USER_AGENT_MODULE_KEY) == 0 ||
          strcasecmp(name.c_str(), USER_AGENT_FEATURES_KEY) == 0 ||
          strcasecmp(name.c_str(), USER_AGENT_EXTENDED_KEY) == 0) {
        if (value) *key += *value;
      }
    }
  }
  return key;
}
