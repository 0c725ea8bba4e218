#include "credential/cloud_auth.h"

#include <chrono>
#include <thread>

#include "common/logging.h"
#include "common/safe_log.h"
#include "common/timer.h"
#include "credential/credential_error_codes.h"

std::shared_ptr<YcomNuboraCloudAuth> YcomNuboraCloudAuth::_nimboAuth(new YcomNuboraCloudAuth(),
                                                                      YcomNuboraCloudAuth::Destroy);

namespace {

bool sameToken(const std::shared_ptr<YdoCredentialTokenInfo>& t, const std::string& id, const std::string& secret,
               const std::string& token) {
  return YdoStrUtil::equals(t->getAccessKeyId(), id) && YdoStrUtil::equals(t->getAccessKeySecret(), secret) &&
         YdoStrUtil::equals(t->getAccessKeyToken(), token);
}

bool hasKeys(const std::shared_ptr<YdoCredentialTokenInfo>& t) {
  return t && !YdoStrUtil::isEmpty(t->getAccessKeyId()) && !YdoStrUtil::isEmpty(t->getAccessKeySecret());
}

YcomHandleCtxPtr ok() { return std::make_shared<YcomHandleCtx>(); }

int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// The monotonic time a budget of |budgetMs| ends; -1 for none.
int64_t deadlineAfter(int64_t budgetMs) { return budgetMs < 0 ? -1 : monotonicMs() + budgetMs; }

}  // namespace

std::string YcomNuboraCloudAuth::getProviderType(const YdoStringPtr& endpoint) {
  if (YdoStrUtil::isEmpty(endpoint)) return "EMPTY";
  const std::string& ep = *endpoint;
  if (ep == "QRV") return "QRV";
  if (ep == "WVN_ROLE") return "WVN_ROLE";
  if (ep.rfind("secrets://", 0) == 0) return "SECRETS";
  if (ep == "ASSUME_ROLE") return "ASSUME_ROLE";
  if (ep.find("provider://") != std::string::npos) {
    std::string name = ep;
    for (size_t p = name.find("provider://"); p != std::string::npos; p = name.find("provider://", p)) {
      name.erase(p, 11);
    }
    return "GENERAL_" + name.substr(0, name.find('?'));
  }
  return "OTHERS";
}

bool YcomNuboraCloudAuth::isAssumeRole(const YdoStringPtr& endpoint) {
  return endpoint && (*endpoint == "ASSUME_ROLE" || endpoint->rfind("provider://ASSUME_ROLE", 0) == 0);
}

void YcomNuboraCloudAuth::setDefaultProvider(const YdoStringPtr& provider, const YdoStringPtr& wvnRole,
                                             const std::shared_ptr<YdoOptions>& properties) {
  YcomWriterLock l(authLock_);
  if (YdoStrUtil::equals(provider, "QRV")) {
    defaultProvider_ = "QRV";
  } else if (YdoStrUtil::equals(provider, "WVN_ROLE") || YdoStrUtil::equals(provider, "WVN")) {
    defaultProvider_ = "WVN_ROLE";
    defaultWvnRole_ = wvnRole;
  } else if (YdoStrUtil::equals(provider, "ASSUME_ROLE")) {
    defaultProvider_ = "ASSUME_ROLE";
    providerProperties_ = properties;
  } else if (YdoStrUtil::isEmpty(provider)) {
    SAFE_LOG(INFO) << "Default credential provider is not config " << YdoStrUtil::toPrint(provider);
    defaultProvider_.clear();
  } else {
    SAFE_LOG(INFO) << "Default credential provider is config with " << printableEndpoint(provider);
    defaultProvider_ = *provider;
  }
}

YcomHandleCtxPtr YcomNuboraCloudAuth::getNimboCredential(const YdoStringPtr& accessKeyId,
                                                         const YdoStringPtr& accessKeySecret,
                                                         std::shared_ptr<YdoCredentialInfo>& out) {
  return getNimboCredential(accessKeyId, accessKeySecret, nullptr, out);
}

YcomHandleCtxPtr YcomNuboraCloudAuth::getNimboCredential(const YdoStringPtr& accessKeyId,
                                                         const YdoStringPtr& accessKeySecret,
                                                         const YdoStringPtr& securityToken,
                                                         std::shared_ptr<YdoCredentialInfo>& out) {
  std::shared_ptr<YdoCredentialInfo> credential;
  const YdoStringPtr json = YdoStrUtil::toPtr("JSON");
  {
    YcomReaderLock authGuard(authLock_);  // the default provider
    if (!YdoStrUtil::isEmpty(accessKeyId) && !YdoStrUtil::isEmpty(accessKeySecret)) {
      credential = std::make_shared<YdoCredentialInfo>(accessKeyId, accessKeySecret, securityToken);
    } else if (defaultProvider_ == "QRV") {
      LOG(INFO) << "NimboCredential will get token from QRV meta server";
      credential = std::make_shared<YdoCredentialInfo>(YdoStrUtil::toPtr("QRV"), json);
    } else if (defaultProvider_ == "WVN_ROLE") {
      LOG(INFO) << "NimboCredential will get token from WVN server";
      credential = std::make_shared<YdoCredentialInfo>(YdoStrUtil::toPtr("WVN_ROLE"), json);
    } else if (defaultProvider_.rfind("secrets://", 0) == 0) {
      LOG(INFO) << "NimboCredential will get token from Secrets PrefixPath: " << printableEndpoint(defaultProvider_);
      credential = std::make_shared<YdoCredentialInfo>(YdoStrUtil::toPtr(defaultProvider_), YdoStrUtil::toPtr("PLAIN"));
    } else if (defaultProvider_ == "ASSUME_ROLE") {
      LOG(INFO) << "NimboCredential will get token get token from STS: " << defaultProvider_;
      credential = std::make_shared<YdoCredentialInfo>(YdoStrUtil::toPtr("ASSUME_ROLE"), json, providerProperties_);
    } else {
      LOG(INFO) << "Default credential provider is not found, you need set 'default.credential.provider' with QRV "
                   "or WVN_ROLE, will use WVN_ROLE.";
      credential = std::make_shared<YdoCredentialInfo>(YdoStrUtil::toPtr("WVN_ROLE"), json);
    }
  }
  out = credential;
  return initAuth(out);
}

std::shared_ptr<std::mutex> YcomNuboraCloudAuth::getTypeLock(const std::string& type) {
  YcomMutexLock l(typeLocksMu_);
  std::shared_ptr<std::mutex>& slot = typeLocks_[type];
  if (!slot) slot = std::make_shared<std::mutex>();
  VLOG(99) << "lock address: " << static_cast<const void*>(slot.get());
  return slot;
}

std::shared_ptr<YcomTokenCache> YcomNuboraCloudAuth::getTypeCache(const std::string& type) {
  const uint64_t capacity = static_cast<uint64_t>(cacheCapacity_);
  return typeCaches_.getOrCreate(type, [capacity] { return std::make_shared<YcomTokenCache>(capacity); });
}

void YcomNuboraCloudAuth::resetForTest() {
  YcomWriterLock l(authLock_);
  typeCaches_.clear();
  defaultProvider_.clear();
  defaultWvnRole_.reset();
  providerProperties_.reset();
  pauseUnitMs_ = 1000;
}

bool YcomNuboraCloudAuth::pauseBeforeAttempt(int attempt, int64_t deadlineMs) const {
  const int64_t ms = int64_t{attempt} * attempt * pauseUnitMs_;
  // The first attempt always starts: the budget bounds the tries after it.
  if (attempt > 0 && deadlineMs >= 0 && monotonicMs() + ms > deadlineMs) return false;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

YcomHandleCtxPtr YcomNuboraCloudAuth::initAuth(const std::shared_ptr<YdoCredentialInfo>& credential,
                                               int64_t budgetMs) {
  if (credential->isToken()) return ok();
  const int64_t deadline = deadlineAfter(budgetMs);
  YcomReaderLock authGuard(authLock_);
  const std::string type = getProviderType(credential->getProvider()->getProviderEndpoint());
  std::shared_ptr<std::mutex> typeLock = getTypeLock(type);
  std::lock_guard<std::mutex> typeGuard(*typeLock);
  return initAuthInternal(type, credential, deadline);
}

YcomHandleCtxPtr YcomNuboraCloudAuth::initAuthInternal(
    const std::string& type, const std::shared_ptr<YdoCredentialInfo>& credential,
    int64_t deadlineMs) {
  const std::shared_ptr<YdoCredentialProviderInfo>& provider = credential->getProvider();
  const YdoStringPtr& endpoint = provider->getProviderEndpoint();
  const std::string shown = printableEndpoint(endpoint);
  std::shared_ptr<YcomTokenCache> cache = getTypeCache(type);
  const std::string key = *provider->getProviderCacheKey();
  VLOG(99) << "Token key: " << shown;
  std::shared_ptr<YdoCredentialTokenInfo> cached;
  if (cache->get(key, cached) && cached) {
    credential->setToken(cached);
    return ok();
  }
  std::shared_ptr<YcomNuboraMetaClient> meta = YcomNuboraMetaClient::instance(type);
  CommonTimer timer;
  if (YdoStrUtil::equals(endpoint, "WVN_ROLE")) meta->setWvnRoleName(defaultWvnRole_);
  const int attempts = isAssumeRole(endpoint) ? 1 : 6;
  YcomHandleCtxPtr status = ok();
  std::shared_ptr<YdoCredentialTokenInfo> token;
  for (int i = 0; i < attempts; ++i) {
    if (!pauseBeforeAttempt(i, deadlineMs)) break;
    token.reset();
    status = meta->getToken(provider, token, nullptr, false);
    if (status->getErrCode() == YcomCredentialErrorCode::kNoRetry) break;
    if (status->isOk() && hasKeys(token)) break;
  }
  if (!status->isOk()) {
    LOG(WARNING) << "failed to get token from provider: " << shown << " , ErrorCode: " << status->getErrCode()
                 << " , ErrorMessage: " << YdoStrUtil::toPrint(status->getErrMsg());
    return status;
  }
  if (!hasKeys(token)) {
    LOG(WARNING) << "cannot get token from provider: " << shown;
    return std::make_shared<YcomHandleCtx>(YcomCredentialErrorCode::kNoToken, YdoStrUtil::toPtr("cannot get token from provider " + shown));
  }
  LOG(INFO) << "Auth initialized, time elapsed " << timer.elapsed2();
  credential->setToken(token);
  cache->put(key, token);
  return ok();
}

YcomHandleCtxPtr YcomNuboraCloudAuth::updateAuth(
    const std::string& accessKeyId, const std::string& accessKeySecret,
    const std::string& securityToken, const std::shared_ptr<YdoCredentialInfo>& credential,
    std::shared_ptr<YdoCredentialTokenInfo>& newToken, bool force, int64_t budgetMs) {
  if (credential->isToken()) {
    LOG(INFO) << "updateAuth: skipped update for token credential.";
    return ok();
  }
  const int64_t deadline = deadlineAfter(budgetMs);
  YcomReaderLock authGuard(authLock_);
  const std::shared_ptr<YdoCredentialProviderInfo>& provider = credential->getProvider();
  const YdoStringPtr& endpoint = provider->getProviderEndpoint();
  const std::string shown = printableEndpoint(endpoint);
  const std::string type = getProviderType(endpoint);
  std::shared_ptr<std::mutex> typeLock = getTypeLock(type);
  std::lock_guard<std::mutex> typeGuard(*typeLock);
  std::shared_ptr<YcomTokenCache> cache = getTypeCache(type);
  const std::string key = *provider->getProviderCacheKey();
  VLOG(99) << "Token key: " << shown << ", force update: " << (force ? 1 : 0);
  std::shared_ptr<YdoCredentialTokenInfo> cached;
  if (!cache->get(key, cached) || !cached) return initAuthInternal(type, credential, deadline);

  if (!sameToken(cached, accessKeyId, accessKeySecret, securityToken)) {
    newToken = std::make_shared<YdoCredentialTokenInfo>(cached->getAccessKeyId(), cached->getAccessKeySecret(),
                                                        cached->getAccessKeyToken());
    VLOG(99) << "Get the updated token from cache, token key: " << shown
             << ", accessKeyId: " << YdoStrUtil::toPrint(cached->getAccessKeyId())
             << ", force update: " << (force ? 1 : 0);
    return ok();
  }
  const int64_t now = CommonTimer::currentTimeMillis();
  if (cached->getTime() > now - 60000) {
    LOG(INFO) << "Credential provider: " << shown << ", current time: " << now
              << ", token updated time: " << cached->getTime() << ", force update: " << (force ? 1 : 0)
              << ", token accessKeyId: " << YdoStrUtil::toPrint(cached->getAccessKeyId());
    return ok();
  }

  CommonTimer timer;
  std::shared_ptr<YcomNuboraMetaClient> meta = YcomNuboraMetaClient::instance(type);
  if (YdoStrUtil::equals(endpoint, "WVN_ROLE")) meta->setWvnRoleName(defaultWvnRole_);
  const bool qrv = YdoStrUtil::equals(endpoint, "QRV");
  const int attempts = YdoStrUtil::equals(endpoint, "ASSUME_ROLE") ? 1 : 6;
  YcomHandleCtxPtr status = ok();
  std::shared_ptr<YdoCredentialTokenInfo> token;
  bool keyChanged = false, secretChanged = false, tokenChanged = false;
  for (int i = 0; i < attempts; ++i) {
    if (!pauseBeforeAttempt(i, deadline)) break;
    token.reset();
    status = meta->getToken(provider, token, cached, force);
    if (status->getErrCode() == YcomCredentialErrorCode::kNoRetry) break;
    if (!status->isOk()) continue;
    if (!token) {
      LOG(WARNING) << "the token is nullptr.";
      continue;
    }
    keyChanged = !YdoStrUtil::equals(token->getAccessKeyId(), cached->getAccessKeyId());
    secretChanged = !YdoStrUtil::equals(token->getAccessKeySecret(), cached->getAccessKeySecret());
    tokenChanged = !YdoStrUtil::equals(token->getAccessKeyToken(), cached->getAccessKeyToken());
    LOG(INFO) << "Update auth retry " << i << ": key updated = " << keyChanged
              << ", secret updated = " << secretChanged << ", token updated = " << tokenChanged;
    if (qrv) {
      LOG(INFO) << "Credential provider: " << *endpoint << " is deprecated, please use the WVN_ROLE provider.";
      if ((keyChanged || secretChanged || tokenChanged || !force) && hasKeys(token)) break;
    } else if (hasKeys(token)) {
      break;
    }
  }
  if (!status->isOk()) {
    LOG(WARNING) << "failed to update token from provider: " << shown << " , ErrorCode: " << status->getErrCode()
                 << " , ErrorMessage: " << YdoStrUtil::toPrint(status->getErrMsg());
    return status;
  }
  // A provider that answered without usable keys did not deliver a token:
  // the cache keeps the old one and the caller gets none.
  if (!hasKeys(token)) {
    LOG(WARNING) << "cannot get token from provider: " << shown;
    return std::make_shared<YcomHandleCtx>(YcomCredentialErrorCode::kNoToken, YdoStrUtil::toPtr("cannot get token from provider " + shown));
  }
  if (keyChanged && secretChanged && tokenChanged) {
    LOG(INFO) << "Auth updated, time elapsed " << timer.elapsed2();
  } else {
    LOG(INFO) << "Auth not entirely updated, time elapsed " << timer.elapsed2();
  }
  cache->put(key, token);
  newToken = token;
  return ok();
}

void YcomNuboraCloudAuth::registerPlugin(const std::string& name, const YcomTokenFunction& function) {
  YcomNuboraMetaClient::registerPlugin(name, function);
}
