// YcomNuboraCloudAuth: the process-wide credential manager. It turns
// credential descriptions into access tokens and caches every fetched token
// per provider type, so that all clients of one provider share one token and
// refresh it once.
//
// Lock order: authLock (shared; exclusive only in setDefaultProvider), then
// the provider type's mutex (held for the whole fetch or refresh, so at most
// one fetch per type runs at a time), then the short locks inside. A static
// credential takes no lock and touches no cache.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/credential_info.h"
#include "common/handle_ctx.h"
#include "common/option_map.h"
#include "common/safe_containers.h"
#include "credential/fifo_cache.h"
#include "credential/meta_client.h"

using YcomTokenCache = YcomFifoCache<std::string, std::shared_ptr<YdoCredentialTokenInfo>>;

class YcomNuboraCloudAuth {
 public:
  static std::shared_ptr<YcomNuboraCloudAuth> getInstance() { return _nimboAuth; }
  static void Destroy(YcomNuboraCloudAuth* auth) { delete auth; }

  // "QRV"; "WVN_ROLE" or "WVN" (with the instance role); "ASSUME_ROLE" (with
  // the provider properties); empty (none); any other endpoint as given.
  void setDefaultProvider(const YdoStringPtr& provider, const YdoStringPtr& wvnRole,
                          const std::shared_ptr<YdoOptions>& properties)
      ABSL_LOCKS_EXCLUDED(authLock_);
  std::string getDefaultProvider() const ABSL_LOCKS_EXCLUDED(authLock_) {
    YcomReaderLock l(authLock_);
    return defaultProvider_;
  }
  YdoStringPtr getDefaultWvnRole() const ABSL_LOCKS_EXCLUDED(authLock_) {
    YcomReaderLock l(authLock_);
    return defaultWvnRole_;
  }

  // A static credential when id and secret are both given, else a
  // credential of the default provider; then initAuth on it.
  [[nodiscard]] YcomHandleCtxPtr getNimboCredential(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                                      const YdoStringPtr& securityToken, std::shared_ptr<YdoCredentialInfo>& out)
      ABSL_LOCKS_EXCLUDED(authLock_);
  [[nodiscard]] YcomHandleCtxPtr getNimboCredential(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                                      std::shared_ptr<YdoCredentialInfo>& out);
  // A provider credential gets its token from the cache or the provider.
  // |budgetMs| >= 0: no attempt (nor the pause before it) starts once that
  // many milliseconds have passed, so the wait is about the budget plus
  // one request's time limit; < 0: every attempt.
  [[nodiscard]] YcomHandleCtxPtr initAuth(const std::shared_ptr<YdoCredentialInfo>& credential,
                                          int64_t budgetMs = -1) ABSL_LOCKS_EXCLUDED(authLock_);
  // A newer token than the one the caller signs with (id, secret, token),
  // from the cache or a refresh; newToken stays untouched when the caller's
  // token is current or on failure. |budgetMs| as for initAuth.
  [[nodiscard]] YcomHandleCtxPtr updateAuth(const std::string& accessKeyId,
                                            const std::string& accessKeySecret,
                                            const std::string& securityToken,
                                            const std::shared_ptr<YdoCredentialInfo>& credential,
                                            std::shared_ptr<YdoCredentialTokenInfo>& newToken,
                                            bool force, int64_t budgetMs = -1)
      ABSL_LOCKS_EXCLUDED(authLock_);
  void registerPlugin(const std::string& name, const YcomTokenFunction& function);

  static std::string getProviderType(const YdoStringPtr& endpoint);
  static bool isAssumeRole(const YdoStringPtr& endpoint);

  // Pause unit between fetch attempts: attempt i waits i * i units (1000 ms).
  void setAttemptPauseUnitMs(int64_t ms) { pauseUnitMs_ = ms; }
  // Number of provider types that have a cache.
  size_t typeCacheCount() const { return typeCaches_.size(); }
  std::shared_ptr<YcomTokenCache> getTypeCache(const std::string& type);
  // Forgets every cached token and the default provider and restores the
  // attempt pause, as at start-up. For tests, with no call in flight.
  void resetForTest() ABSL_LOCKS_EXCLUDED(authLock_);

 private:
  YcomNuboraCloudAuth() = default;
  ~YcomNuboraCloudAuth() = default;

  [[nodiscard]] YcomHandleCtxPtr initAuthInternal(
      const std::string& type, const std::shared_ptr<YdoCredentialInfo>& credential,
      int64_t deadlineMs) ABSL_SHARED_LOCKS_REQUIRED(authLock_);
  std::shared_ptr<std::mutex> getTypeLock(const std::string& type);
  // Waits before attempt |attempt| (from 0); false, without waiting, when
  // the wait would end after |deadlineMs| (monotonic; < 0: none). The first
  // attempt is never refused.
  bool pauseBeforeAttempt(int attempt, int64_t deadlineMs) const;

  static std::shared_ptr<YcomNuboraCloudAuth> _nimboAuth;

  YcomSafeHashMap<std::string, std::shared_ptr<YcomTokenCache>> typeCaches_;
  int32_t cacheCapacity_ = 10000;
  // Held shared by every token fetch, exclusively to change the defaults.
  mutable YcomSharedMutex authLock_;
  std::string defaultProvider_ ABSL_GUARDED_BY(authLock_);
  YdoStringPtr defaultWvnRole_ ABSL_GUARDED_BY(authLock_);
  std::shared_ptr<YdoOptions> providerProperties_ ABSL_GUARDED_BY(authLock_);
  // One lock per provider type, made on first use.
  YcomMutex typeLocksMu_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> typeLocks_
      ABSL_GUARDED_BY(typeLocksMu_);
  int64_t pauseUnitMs_ = 1000;
};
