/*
 * Builds the records that hold either static keys or a provider of temporary ones. The
 * YdoCredentialInfo constructor chosen fixes the mode, which no setter changes: provider mode
 * starts with an unfilled token that setToken can replace, while token mode holds its keys from
 * the start.
 */
#include "common/credential_info.h"

namespace {

// A non-null pointer is passed on as it is; the substitute for null lets getProviderCacheKey
// dereference the endpoint unchecked.
YdoStringPtr orEmpty(const YdoStringPtr& s) { return s ? s : YdoStrUtil::toPtr(); }

}  // namespace

YdoCredentialTokenInfo::YdoCredentialTokenInfo(const YdoStringPtr& accessKeyId,
                                               const YdoStringPtr& accessKeySecret,
                                               const YdoStringPtr& accessKeyToken)
    : YdoCredentialTokenInfo(accessKeyId, accessKeySecret, accessKeyToken, 0) {}

YdoCredentialTokenInfo::YdoCredentialTokenInfo(const YdoStringPtr& accessKeyId,
                                               const YdoStringPtr& accessKeySecret,
                                               const YdoStringPtr& accessKeyToken, int64_t time)
    : accessKeyId_(orEmpty(accessKeyId)),
      accessKeySecret_(orEmpty(accessKeySecret)),
      accessKeyToken_(orEmpty(accessKeyToken)),
      time_(time) {}

YdoCredentialProviderInfo::YdoCredentialProviderInfo(const YdoStringPtr& providerEndpoint,
                                                     const YdoStringPtr& format)
    : format_(orEmpty(format)), providerEndpoint_(orEmpty(providerEndpoint)) {}

YdoStringPtr YdoCredentialProviderInfo::getProviderCacheKey() const {
  // Appending needs a fresh string, since providerEndpoint_ is also handed out by its getter.
  // Endpoint "ep" with a="1", b="" and c="2" gives "ep12".
  auto key = std::make_shared<std::string>(*providerEndpoint_);
  if (properties_) {
    // getAll() is ordered by name.
    for (const auto& [name, value] : properties_->getAll()) {
      if (!value.empty()) key->append(value);
    }
  }
  return key;
}

// The token record exists here, but its texts are null pointers until setToken supplies a filled
// one.
YdoCredentialInfo::YdoCredentialInfo(const YdoStringPtr& providerEndpoint,
                                     const YdoStringPtr& format)
    : tokenMode_(false),
      token_(std::make_shared<YdoCredentialTokenInfo>()),
      provider_(std::make_shared<YdoCredentialProviderInfo>(providerEndpoint, format)) {}

YdoCredentialInfo::YdoCredentialInfo(const YdoStringPtr& providerEndpoint,
                                     const YdoStringPtr& format,
                                     const std::shared_ptr<YdoOptions>& properties)
    : YdoCredentialInfo(providerEndpoint, format) {
  // The delegated constructor has already created provider_.
  provider_->setProperties(properties);
}

// provider_ stays null in this mode, so check isToken() before using getProvider().
YdoCredentialInfo::YdoCredentialInfo(const YdoStringPtr& accessKeyId,
                                     const YdoStringPtr& accessKeySecret,
                                     const YdoStringPtr& securityToken)
    : tokenMode_(true),
      token_(std::make_shared<YdoCredentialTokenInfo>(accessKeyId, accessKeySecret, securityToken)) {}

YdoToken::YdoToken()
    : identifier_(YdoStrUtil::toPtr()),
      password_(YdoStrUtil::toPtr()),
      kind_(YdoStrUtil::toPtr()),
      service_(YdoStrUtil::toPtr()) {}
