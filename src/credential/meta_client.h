// YcomNuboraMetaClient: fetches the token of a provider credential. One meta
// client exists per provider type (see YcomNuboraCloudAuth); it is used only
// while the credential manager holds that type's mutex, so it has no lock of
// its own. Providers, chosen by the provider endpoint:
//   "QRV"            the cluster meta service on the local host
//   "WVN_ROLE"       the instance-metadata service and the instance's role
//   "secrets://..."  a JSON file, or three plain files sharing a prefix
//   "ASSUME_ROLE"    a role assumed at the security token service
//   "provider://..." a plug-in ("ASSUME_ROLE" or a registered name)
//   anything else    a URL answering the instance-metadata JSON
// Every request is an HTTP GET through an RPC-layer channel that never
// retries; the retries and pauses are the meta client's. Endpoints and URLs
// are logged only up to their first "?"; secrets are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/credential_info.h"
#include "common/handle_ctx.h"
#include "common/option_map.h"
#include "common/safe_containers.h"
#include "common/str_util.h"
#include "rpc/channel.h"
#include "rpc/controller.h"

// Provider property keys of the assume-role provider.
class YcomAuthConfigKeys {
 public:
  static const YdoStringPtr AR_STS_ACCESS_KEY_ID;
  static const YdoStringPtr AR_STS_ACCESS_KEY_SECRET;
  static const YdoStringPtr AR_STS_ENDPOINT;
  static const YdoStringPtr AR_ROLE_ARN;
  static const YdoStringPtr AR_ROLE_SESSION_NAME;
  static const YdoStringPtr AR_POLICY;
  static const YdoStringPtr AR_DURATION_SECONDS;
  static const YdoStringPtr AR_ASSUME_ROLE_FOR;
  static const YdoStringPtr AR_STS_RETRY_COUNT;
  static const YdoStringPtr AR_STS_RETRY_INTERVAL_MILLIS;
};

using YcomHandleCtxPtr = std::shared_ptr<YcomHandleCtx>;
using YcomCredentialTokenPtr = std::shared_ptr<YdoCredentialTokenInfo>;
using YcomCredentialProviderPtr = std::shared_ptr<YdoCredentialProviderInfo>;

// A plug-in's token function: (provider, out token, old token, force).
using YcomTokenFunction = std::function<YcomHandleCtxPtr(
    const YcomCredentialProviderPtr&, YcomCredentialTokenPtr&, const YcomCredentialTokenPtr&, bool)>;

// Never repeats a call.
class YcomBrpcRetryPolicy : public yrpc::RetryPolicy {
 public:
  bool DoRetry(const yrpc::Controller* cntl) const override;
};

class YcomNuboraMetaClient {
 public:
  YcomNuboraMetaClient();
  virtual ~YcomNuboraMetaClient() = default;

  // The meta client of a provider type, created on first use.
  static std::shared_ptr<YcomNuboraMetaClient> instance(const std::string& type);
  // Adds a plug-in; the first registration of a name wins.
  static void registerPlugin(const std::string& name, const YcomTokenFunction& function);
  // properties[key], or "" when the properties are null, the key is empty or
  // absent.
  static YdoStringPtr getProviderProperty(const std::shared_ptr<YdoOptions>& properties, const YdoStringPtr& key);

  // Dispatch over the providers; on success token holds a new token.
  [[nodiscard]] YcomHandleCtxPtr getToken(const YcomCredentialProviderPtr& provider, YcomCredentialTokenPtr& token,
                            const YcomCredentialTokenPtr& oldToken, bool force);

  [[nodiscard]] YcomHandleCtxPtr getTokenFromQrvService(const YcomCredentialProviderPtr& provider, YcomCredentialTokenPtr& token);
  [[nodiscard]] YcomHandleCtxPtr getTokenFromWvnService(const YcomCredentialProviderPtr& provider, YcomCredentialTokenPtr& token);
  [[nodiscard]] YcomHandleCtxPtr getTokenFromUrl(std::string& accessKeyId, std::string& accessKeySecret,
                                   std::string& securityToken, const std::string& url);
  // getTokenFromUrl, its pieces made into `token` on success.
  [[nodiscard]] YcomHandleCtxPtr getTokenInfoFromUrl(const std::string& url, YcomCredentialTokenPtr& token);
  [[nodiscard]] YcomHandleCtxPtr getTokenFromSecrets(const YcomCredentialProviderPtr& provider, YcomCredentialTokenPtr& token);
  [[nodiscard]] YcomHandleCtxPtr getTokenFromSts(const YcomCredentialProviderPtr& provider, YcomCredentialTokenPtr& token);
  [[nodiscard]] YcomHandleCtxPtr getTokenFromPlugin(const YcomCredentialProviderPtr& provider, YcomCredentialTokenPtr& token,
                                      const YcomCredentialTokenPtr& oldToken, bool force);
  // Base64-decodes the STS key pair among the provider's properties in place.
  [[nodiscard]] YcomHandleCtxPtr decodeCredential(const YcomCredentialProviderPtr& provider);
  [[nodiscard]] YcomHandleCtxPtr decodeProperty(const YdoStringPtr& encoded, YdoStringPtr& decoded);

  // Asks the instance-metadata service for the instance's role; a non-empty
  // role given here is used when the service cannot be reached.
  void setWvnRoleName(const YdoStringPtr& role);
  const YdoStringPtr& getRoleName() const { return roleName_; }
  // One cluster meta item from ports metaPort .. metaPort + 9: true when the
  // service answered (value = the body); else value = def.
  [[nodiscard]] bool trySend(const std::string& path, const std::string& def, std::string& value);
  std::string getRoleAccessKeyId();
  std::string getRoleAccessKeySecret();
  std::string getRoleSecurityToken();

  // Where the services are; fixed in the program, changed by tests.
  void setMetadataBaseUrl(const std::string& url) { metadataBaseUrl_ = url; }
  void setMetaHost(const std::string& host) { metaHost_ = host; }
  void setMetaPort(int32_t port) { metaPort_ = port; }
  // Pause between failed requests (100 ms).
  void setRetryPauseMs(int64_t ms) { retryPauseMs_ = ms; }
  // Time one request may take (5000 ms).
  void setRequestTimeoutMs(int32_t ms) { channelOptions_.timeout_ms = ms; }

 private:
  enum GetResult { kAnswered, kChannelFailed, kRequestFailed };
  // One GET of url; the body or the failure's text.
  GetResult httpGet(const std::string& url, std::string* body, std::string* error);
  void pause() const;

  std::string metaHost_ = "localhost";
  int32_t metaPort_ = 10011;
  std::string roleAccessKeyIdPath_ = "/role-access-key-id";
  std::string roleAccessKeyIdDefault_ = "unknown";
  std::string roleAccessKeySecretPath_ = "/role-access-key-secret";
  std::string roleAccessKeySecretDefault_ = "unknown";
  std::string roleSecurityTokenPath_ = "/role-security-token";
  std::string roleSecurityTokenDefault_ = "unknown";
  std::string metadataBaseUrl_ = "http://169.254.169.254/latest/meta-data/";
  std::string credentialsPath_ = "kestrum/security-credentials/";
  std::string accessKeyIdField_ = "AccessKeyId";
  std::string accessKeySecretField_ = "AccessKeySecret";
  std::string securityTokenField_ = "SecurityToken";
  std::string defaultRoleName_ = "NuboraWVNInstanceForQRVRole";
  YdoStringPtr roleName_;
  yrpc::ChannelOptions channelOptions_;
  yrpc::Controller controller_;
  YcomBrpcRetryPolicy retryPolicy_;
  int64_t retryPauseMs_ = 100;

  static YcomSafeHashMap<std::string, std::shared_ptr<YcomNuboraMetaClient>> _instances;
  static YcomSafeHashMap<std::string, YcomTokenFunction> _plugin;
};

// An endpoint or URL as it may appear in a log line or a status message:
// up to its first "?", control characters replaced.
std::string printableEndpoint(const YdoStringPtr& endpoint);
std::string printableEndpoint(const std::string& endpoint);
