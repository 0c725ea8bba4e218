#include "credential/meta_client.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/timer.h"
#include "credential/sts_calls.h"
#include "http/base64_util.h"
#include "http/http_log_util.h"
#include "rpc/https_channel.h"
#include "credential/credential_error_codes.h"

const YdoStringPtr YcomAuthConfigKeys::AR_STS_ACCESS_KEY_ID = YdoStrUtil::toPtr("assume.role.sts.accessKeyId");
const YdoStringPtr YcomAuthConfigKeys::AR_STS_ACCESS_KEY_SECRET =
    YdoStrUtil::toPtr("assume.role.sts.accessKeySecret");
const YdoStringPtr YcomAuthConfigKeys::AR_STS_ENDPOINT = YdoStrUtil::toPtr("assume.role.sts.endpoint");
const YdoStringPtr YcomAuthConfigKeys::AR_ROLE_ARN = YdoStrUtil::toPtr("assume.role.roleArn");
const YdoStringPtr YcomAuthConfigKeys::AR_ROLE_SESSION_NAME = YdoStrUtil::toPtr("assume.role.roleSessionName");
const YdoStringPtr YcomAuthConfigKeys::AR_POLICY = YdoStrUtil::toPtr("assume.role.policy");
const YdoStringPtr YcomAuthConfigKeys::AR_DURATION_SECONDS = YdoStrUtil::toPtr("assume.role.durationSeconds");
const YdoStringPtr YcomAuthConfigKeys::AR_ASSUME_ROLE_FOR = YdoStrUtil::toPtr("assume.role.assumeRoleFor");
const YdoStringPtr YcomAuthConfigKeys::AR_STS_RETRY_COUNT = YdoStrUtil::toPtr("assume.role.retry.count");
const YdoStringPtr YcomAuthConfigKeys::AR_STS_RETRY_INTERVAL_MILLIS =
    YdoStrUtil::toPtr("assume.role.retry.interval.mills");

YcomSafeHashMap<std::string, std::shared_ptr<YcomNuboraMetaClient>> YcomNuboraMetaClient::_instances;
YcomSafeHashMap<std::string, YcomTokenFunction> YcomNuboraMetaClient::_plugin;

namespace {

YcomHandleCtxPtr ok() { return std::make_shared<YcomHandleCtx>(); }

YcomHandleCtxPtr fail(const std::string& msg) {
  return std::make_shared<YcomHandleCtx>(YcomCredentialErrorCode::kNoToken, YdoStrUtil::toPtr(msg));
}

// Removes every occurrence of what; true when something was removed.
bool removeAll(std::string& s, const std::string& what) {
  bool removed = false;
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) {
    s.erase(pos, what.size());
    removed = true;
  }
  return removed;
}

bool readWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool stringMember(const rapidjson::Document& doc, const std::string& name, std::string* out) {
  auto it = doc.FindMember(name.c_str());
  if (it == doc.MemberEnd() || !it->value.IsString()) return false;
  *out = std::string(it->value.GetString(), it->value.GetStringLength());
  return true;
}

}  // namespace

std::string printableEndpoint(const std::string& endpoint) {
  return YcomHttpLogUtil::urlForLog(endpoint.substr(0, endpoint.find('?')));
}

std::string printableEndpoint(const YdoStringPtr& endpoint) {
  return endpoint ? printableEndpoint(*endpoint) : std::string("<null>");
}

bool YcomBrpcRetryPolicy::DoRetry(const yrpc::Controller*) const { return false; }

YcomNuboraMetaClient::YcomNuboraMetaClient() : roleName_(YdoStrUtil::toPtr(defaultRoleName_)) {
  channelOptions_.protocol = "http";
  channelOptions_.connect_timeout_ms = 1000;
  channelOptions_.timeout_ms = 5000;
  channelOptions_.max_retry = 0;
  channelOptions_.retry_policy = &retryPolicy_;
}

std::shared_ptr<YcomNuboraMetaClient> YcomNuboraMetaClient::instance(const std::string& type) {
  return _instances.getOrCreate(type, [] { return std::make_shared<YcomNuboraMetaClient>(); });
}

void YcomNuboraMetaClient::registerPlugin(const std::string& name, const YcomTokenFunction& function) {
  _plugin.insertIfNotExist(name, function);
}

YdoStringPtr YcomNuboraMetaClient::getProviderProperty(const std::shared_ptr<YdoOptions>& properties,
                                                       const YdoStringPtr& key) {
  if (!properties || YdoStrUtil::isEmpty(key)) return YdoStrUtil::toPtr();
  return YdoStrUtil::toPtr(properties->getString(*key, ""));
}

void YcomNuboraMetaClient::pause() const {
  if (retryPauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs_));
}

YcomNuboraMetaClient::GetResult YcomNuboraMetaClient::httpGet(const std::string& url, std::string* body,
                                                              std::string* error) {
  // A control character or space would split the request: no channel.
  if (YcomHttpLogUtil::hasControlChars(url) || url.find(' ') != std::string::npos) return kChannelFailed;
  controller_.Reset();
  std::shared_ptr<yrpc::ChannelBase> channel;
  if (url.rfind("https://", 0) == 0) {
    auto c = std::make_shared<yrpc::HttpsChannel>();
    if (c->Init(url.c_str(), &channelOptions_, nullptr) != 0) return kChannelFailed;
    channel = c;
  } else {
    if (url.rfind("http://", 0) != 0) return kChannelFailed;
    auto c = std::make_shared<yrpc::Channel>();
    if (c->Init(url.c_str(), &channelOptions_) != 0) return kChannelFailed;
    channel = c;
  }
  controller_.http_request().set_method(yrpc::HttpMethod::GET);
  controller_.http_request().set_path(url);
  channel->CallMethod(nullptr, &controller_, nullptr, nullptr, nullptr);
  if (controller_.Failed()) {
    *error = controller_.ErrorText();
    return kRequestFailed;
  }
  *body = controller_.response_attachment().to_string();
  return kAnswered;
}

YcomHandleCtxPtr YcomNuboraMetaClient::getToken(const YcomCredentialProviderPtr& provider,
                                                YcomCredentialTokenPtr& token,
                                                const YcomCredentialTokenPtr& oldToken, bool force) {
  const std::string endpoint = YdoStrUtil::toStrAllowingEmtpy(provider->getProviderEndpoint());
  if (endpoint == "QRV") return getTokenFromQrvService(provider, token);
  if (endpoint == "WVN_ROLE") return getTokenFromWvnService(provider, token);
  if (endpoint.rfind("secrets://", 0) == 0) return getTokenFromSecrets(provider, token);
  if (endpoint == "ASSUME_ROLE") return getTokenFromSts(provider, token);
  if (endpoint.rfind("provider://", 0) == 0) return getTokenFromPlugin(provider, token, oldToken, force);
  LOG(INFO) << "Update nimbo auth: will get token from STS service " << printableEndpoint(endpoint);
  return getTokenInfoFromUrl(endpoint, token);
}

bool YcomNuboraMetaClient::trySend(const std::string& path, const std::string& def, std::string& value) {
  for (int32_t i = 0; i < 10; ++i) {
    const std::string url = "http://" + metaHost_ + ":" + std::to_string(metaPort_ + i) + path;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string body, error;
      const GetResult r = httpGet(url, &body, &error);
      if (r == kChannelFailed) {
        LOG(WARNING) << "Channel init failed " << url;
        value = def;
        return false;
      }
      if (r == kAnswered) {
        value = body;
        return true;
      }
      LOG(WARNING) << "Failed to request " << url << " from MetaServer with error " << error;
      pause();
    }
  }
  LOG(WARNING) << "Failed to request " << path << " from MetaServer, using default value: " << def;
  value = def;
  return false;
}

std::string YcomNuboraMetaClient::getRoleAccessKeyId() {
  std::string v;
  (void)trySend(roleAccessKeyIdPath_, roleAccessKeyIdDefault_, v);  // v holds the default on failure
  return v;
}

std::string YcomNuboraMetaClient::getRoleAccessKeySecret() {
  std::string v;
  (void)trySend(roleAccessKeySecretPath_, roleAccessKeySecretDefault_, v);  // v holds the default on failure
  return v;
}

std::string YcomNuboraMetaClient::getRoleSecurityToken() {
  std::string v;
  (void)trySend(roleSecurityTokenPath_, roleSecurityTokenDefault_, v);  // v holds the default on failure
  return v;
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenFromQrvService(const YcomCredentialProviderPtr&,
                                                              YcomCredentialTokenPtr& token) {
  LOG(INFO) << "Update nimbo auth: will get token from QRV meta server";
  const std::string id = getRoleAccessKeyId();
  const std::string secret = getRoleAccessKeySecret();
  const std::string securityToken = getRoleSecurityToken();
  if (id == roleAccessKeyIdDefault_ || secret == roleAccessKeySecretDefault_ ||
      securityToken == roleSecurityTokenDefault_) {
    return fail("failed to get token from QRV meta server.");
  }
  token = std::make_shared<YdoCredentialTokenInfo>(YdoStrUtil::toPtr(id), YdoStrUtil::toPtr(secret),
                                                   YdoStrUtil::toPtr(securityToken));
  return ok();
}

void YcomNuboraMetaClient::setWvnRoleName(const YdoStringPtr& role) {
  if (!YdoStrUtil::isEmpty(role)) roleName_ = role;
  const std::string url = metadataBaseUrl_ + credentialsPath_;
  VLOG(99) << "Getting Wvn Role from " << url;
  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string body;
    const GetResult r = httpGet(url, &body, &error);
    if (r == kChannelFailed) {
      LOG(WARNING) << "get WVN roleName Channel init failed " << url;
      return;
    }
    if (r == kAnswered) {
      roleName_ = YdoStrUtil::moveToPtr(std::move(body));
      return;
    }
    pause();
  }
  LOG(WARNING) << "Tried " << 3 << " times, failed to request " << url << "  with error " << error
               << ", use default role " << printableEndpoint(roleName_);
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenFromWvnService(const YcomCredentialProviderPtr&,
                                                              YcomCredentialTokenPtr& token) {
  LOG(INFO) << "Update nimbo auth: will get token from WVN service";
  if (YdoStrUtil::isEmpty(roleName_)) {
    LOG(INFO) << "the WVN hasn't bind any role";
    return fail("the WVN hasn't bind any role");
  }
  VLOG(99) << "get the WVN roleName with " << printableEndpoint(roleName_);
  return getTokenInfoFromUrl(metadataBaseUrl_ + credentialsPath_ + *roleName_, token);
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenInfoFromUrl(const std::string& url, YcomCredentialTokenPtr& token) {
  std::string id, secret, securityToken;
  YcomHandleCtxPtr status = getTokenFromUrl(id, secret, securityToken, url);
  if (status->isOk()) {
    token = std::make_shared<YdoCredentialTokenInfo>(YdoStrUtil::toPtr(id), YdoStrUtil::toPtr(secret),
                                                     YdoStrUtil::toPtr(securityToken));
  }
  return status;
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenFromUrl(std::string& accessKeyId, std::string& accessKeySecret,
                                                       std::string& securityToken, const std::string& url) {
  const std::string shown = printableEndpoint(url);
  constexpr int kAttempts = 10;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string body, error;
    const GetResult r = httpGet(url, &body, &error);
    if (r == kChannelFailed) {
      LOG(INFO) << "Failed to create channel to " << shown;
      return fail("Failed to create channel to " + shown);
    }
    if (r == kRequestFailed) {
      LOG(WARNING) << "Fail to get secret from server " << shown;
      pause();
      continue;
    }
    rapidjson::Document doc;
    doc.Parse(body.c_str(), body.size());
    if (doc.HasParseError()) LOG(WARNING) << "Json object from STS MetaService parse failed";
    std::string id, secret, tok;
    if (!doc.HasParseError() && doc.IsObject() && stringMember(doc, accessKeyIdField_, &id) &&
        stringMember(doc, accessKeySecretField_, &secret) && stringMember(doc, securityTokenField_, &tok)) {
      accessKeyId = id;
      accessKeySecret = secret;
      securityToken = tok;
      LOG(INFO) << "Successfully get Secrets with AccessKeyId: " << id << " from " << shown;
      return ok();
    }
    LOG(WARNING) << "Json object from STS MetaService hasn't all member";
    pause();
  }
  return fail("Failed to get secret from server " + shown + " after " + std::to_string(kAttempts) +
              " retries.");
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenFromSecrets(const YcomCredentialProviderPtr& provider,
                                                           YcomCredentialTokenPtr& token) {
  const std::string endpoint = YdoStrUtil::toStrAllowingEmtpy(provider->getProviderEndpoint());
  LOG(INFO) << "Update nimbo auth: client will get token from Secrets PrefixPath: " << printableEndpoint(endpoint);
  std::string location = endpoint;
  if (!removeAll(location, "secrets://")) {
    LOG(WARNING) << "Failed to find SecretPrefix " << printableEndpoint(location);
    return fail("Failed to find SecretPrefix.");
  }
  if (location.empty()) {
    LOG(WARNING) << "SecretPrefix is not exist: " << printableEndpoint(location);
    return fail("SecretPrefix is not exist.");
  }
  if (YcomFileUtil::checkFile(location.c_str())) {
    LOG(INFO) << "SecretPrefix is file: " << printableEndpoint(location);
    std::string content;
    readWholeFile(location, &content);
    rapidjson::Document doc;
    doc.Parse(content.c_str(), content.size());
    if (doc.HasParseError()) LOG(WARNING) << "Failed to parse Json object from " << printableEndpoint(location);
    std::string id, secret, tok;
    if (!doc.HasParseError() && doc.IsObject() && stringMember(doc, accessKeyIdField_, &id) &&
        stringMember(doc, accessKeySecretField_, &secret)) {
      if (stringMember(doc, securityTokenField_, &tok)) {
        LOG(INFO) << "Successfully get the [AccessKeyId] [AccessKeySecret] [SecurityToken] -------";
      } else {
        LOG(INFO) << "Successfully get the [AccessKeyId] [AccessKeySecret], without [SecurityToken]-------";
        tok.clear();
      }
      token = std::make_shared<YdoCredentialTokenInfo>(YdoStrUtil::toPtr(id), YdoStrUtil::toPtr(secret),
                                                       YdoStrUtil::toPtr(tok));
      return ok();
    }
    LOG(WARNING) << "Json object from Secret File hasn't enough member";
    return fail("Json object from Secret File hasn't enough member.");
  }
  LOG(INFO) << "SecretPrefix is not file, should be prefix : " << printableEndpoint(location);
  const std::string idFile = location + accessKeyIdField_;
  const std::string secretFile = location + accessKeySecretField_;
  const std::string tokenFile = location + securityTokenField_;
  for (const std::string* name : {&idFile, &secretFile}) {
    if (!YcomFileUtil::exist(name->c_str())) {
      LOG(WARNING) << "SecretFile is not exist: " << printableEndpoint(*name);
      return fail("SecretFile is not exist: " + *name);
    }
  }
  auto readValue = [](const std::string& path) {
    std::string v;
    readWholeFile(path, &v);
    removeAll(v, "\n");
    return YdoStrUtil::toTrim(v);
  };
  std::string tok;
  if (!YcomFileUtil::exist(tokenFile.c_str())) {
    LOG(INFO) << "SecretFile is not exist: " << tokenFile;
  } else {
    tok = readValue(tokenFile);
  }
  token = std::make_shared<YdoCredentialTokenInfo>(YdoStrUtil::toPtr(readValue(idFile)),
                                                   YdoStrUtil::toPtr(readValue(secretFile)), YdoStrUtil::toPtr(tok));
  return ok();
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenFromSts(const YcomCredentialProviderPtr& provider,
                                                       YcomCredentialTokenPtr& token) {
  LOG(INFO) << "Update nimbo auth: client will get token from STS service with AssumeRole";
  const std::shared_ptr<YdoOptions>& props = provider->getProperties();
  if (!props) {
    return fail("Failed to get secret from STS with ASSUME_ROLE, because the credential properties is empty.");
  }
  const YdoStringPtr keyId = getProviderProperty(props, YcomAuthConfigKeys::AR_STS_ACCESS_KEY_ID);
  const YdoStringPtr keySecret = getProviderProperty(props, YcomAuthConfigKeys::AR_STS_ACCESS_KEY_SECRET);
  const YdoStringPtr endpoint = getProviderProperty(props, YcomAuthConfigKeys::AR_STS_ENDPOINT);
  const YdoStringPtr retryCount = getProviderProperty(props, YcomAuthConfigKeys::AR_STS_RETRY_COUNT);
  const YdoStringPtr retryInterval = getProviderProperty(props, YcomAuthConfigKeys::AR_STS_RETRY_INTERVAL_MILLIS);
  if (YdoStrUtil::isEmpty(keyId) || YdoStrUtil::isEmpty(keySecret)) {
    return fail("Failed to get STS AK for ASSUME_ROLE.");
  }
  auto options = std::make_shared<YcomStsRequestOptions>(endpoint, keyId, keySecret);
  int32_t count = 0;
  if (YdoStrUtil::stoi(retryCount, count)) options->setRetryCount(count);
  options->setConnectionTimeout(5000);
  options->setTimeout(30000);
  options->setIdleTimeout(30000);
  int64_t interval = 0;
  if (YdoStrUtil::stoll(retryInterval, interval)) options->setRetryInterval(interval);

  const YdoStringPtr role = getProviderProperty(props, YcomAuthConfigKeys::AR_ROLE_ARN);
  const YdoStringPtr session = getProviderProperty(props, YcomAuthConfigKeys::AR_ROLE_SESSION_NAME);
  const YdoStringPtr policy = getProviderProperty(props, YcomAuthConfigKeys::AR_POLICY);
  const YdoStringPtr duration = getProviderProperty(props, YcomAuthConfigKeys::AR_DURATION_SECONDS);
  const YdoStringPtr assumeRoleFor = getProviderProperty(props, YcomAuthConfigKeys::AR_ASSUME_ROLE_FOR);
  if (YdoStrUtil::isEmpty(role)) {
    return fail("Failed to get secret from STS with ASSUME_ROLE, because roleArn is empty.");
  }
  if (YdoStrUtil::isEmpty(session)) {
    return fail("Failed to get secret from STS with ASSUME_ROLE, because roleSessionName is empty.");
  }
  int64_t seconds = 0;
  const bool hasDuration = YdoStrUtil::stoll(duration, seconds);
  YcomStsStatusPtr status;
  std::shared_ptr<YcomStsRoleResponseBase> response;
  // Either call kind with the role settings both take.
  auto execute = [&](auto& call) {
    call.setRoleArn(role);
    call.setRoleSessionName(session);
    call.setPolicy(policy);
    if (hasDuration) call.setDurationSeconds(seconds);
    status = call.execute();
    response = call.getResponse();
  };
  if (YdoStrUtil::isEmpty(assumeRoleFor)) {
    YcomStsAssumeRoleCall call(options);
    execute(call);
  } else {
    YcomStsAssumeRoleWithServiceIdentityCall call(options);
    call.setAssumeRoleFor(assumeRoleFor);
    execute(call);
  }
  const std::string who = "roleArn: " + *role + " , roleSessionName: " + *session;
  if (!status->isOk()) {
    LOG(WARNING) << "Fail to get secrets from STS with " << who << " , ErrorCode: " << status->getErrCode()
                 << " , ErrorMessage: " << YdoStrUtil::toPrint(status->getErrMsg());
    return std::make_shared<YcomHandleCtx>(YcomCredentialErrorCode::kNoToken, status->getErrMsg());
  }
  const std::string failure = "Failed to get secrets from STS with roleArn: " + *role + " roleSessionName: " + *session;
  if (!response) {
    LOG(WARNING) << "Fail to get secrets from STS with " << who;
    return fail(failure);
  }
  const std::shared_ptr<YcomStsCredential>& cred = response->getCredential();
  if (!cred || YdoStrUtil::isEmpty(cred->getAccessKeyId()) || YdoStrUtil::isEmpty(cred->getAccessKeySecret()) ||
      YdoStrUtil::isEmpty(cred->getAccessKeyToken())) {
    LOG(WARNING) << "Fail to get secrets from STS with " << who << " credential is null";
    return fail(failure);
  }
  LOG(INFO) << "Successfully get secrets with AccessKeyId: " << *cred->getAccessKeyId() << " from STS";
  token = std::make_shared<YdoCredentialTokenInfo>(cred->getAccessKeyId(), cred->getAccessKeySecret(),
                                                   cred->getAccessKeyToken(), CommonTimer::currentTimeMillis());
  return ok();
}

YcomHandleCtxPtr YcomNuboraMetaClient::getTokenFromPlugin(const YcomCredentialProviderPtr& provider,
                                                          YcomCredentialTokenPtr& token,
                                                          const YcomCredentialTokenPtr& oldToken, bool force) {
  const std::string endpoint = YdoStrUtil::toStrAllowingEmtpy(provider->getProviderEndpoint());
  LOG(INFO) << "Update nimbo auth: client will get token from plugin provider: " << printableEndpoint(endpoint)
            << ", forceUpdate: " << (force ? 1 : 0);
  std::string rest = endpoint;
  if (!removeAll(rest, "provider://")) {
    LOG(WARNING) << "Failed to find ProviderPrefix for " << printableEndpoint(rest);
    return fail("Failed to find ProviderPrefix.");
  }
  const size_t q = rest.find('?');
  const std::string name = rest.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : rest.substr(q + 1);
  if (!query.empty()) {
    std::shared_ptr<YdoOptions> props = provider->getProperties();
    if (!props) props = std::make_shared<YdoOptions>();
    YdoStringListPtr pieces = YdoStrUtil::splitString(query, "&");
    for (const YdoStringPtr& piece : *pieces) {
      const size_t eq = piece->find('=');
      if (eq == std::string::npos) continue;
      props->setString(piece->substr(0, eq), piece->substr(eq + 1));
    }
    provider->setProperties(props);
  }
  if (name == "ASSUME_ROLE") {
    YcomHandleCtxPtr decoded = decodeCredential(provider);
    if (!decoded->isOk()) return decoded;
    return getTokenFromSts(provider, token);
  }
  std::optional<YcomTokenFunction> function = _plugin.get(name);
  if (function && *function) return (*function)(provider, token, oldToken, force);
  return fail("Plugin not found.");
}

YcomHandleCtxPtr YcomNuboraMetaClient::decodeCredential(const YcomCredentialProviderPtr& provider) {
  const std::shared_ptr<YdoOptions>& props = provider->getProperties();
  if (!props) return ok();
  struct Key {
    const YdoStringPtr& key;
    const char* what;
  } keys[] = {{YcomAuthConfigKeys::AR_STS_ACCESS_KEY_ID, "stsAccessKeyId"},
              {YcomAuthConfigKeys::AR_STS_ACCESS_KEY_SECRET, "stsAccessKeySecret"}};
  for (const Key& k : keys) {
    const YdoStringPtr value = getProviderProperty(props, k.key);
    if (YdoStrUtil::isEmpty(value)) continue;
    YdoStringPtr decoded;
    YcomHandleCtxPtr status = decodeProperty(value, decoded);
    if (!status->isOk()) {
      LOG(WARNING) << "Failed to to decode " << k.what;
      return status;
    }
    props->setString(*k.key, *decoded);
  }
  return ok();
}

YcomHandleCtxPtr YcomNuboraMetaClient::decodeProperty(const YdoStringPtr& encoded, YdoStringPtr& decoded) {
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(encoded);
  std::vector<unsigned char> buffer(text.size() + 1, 0);
  const int32_t n = YcomBase64Util::base64Decode(buffer.data(), text.c_str(), static_cast<int32_t>(text.size()),
                                                 static_cast<int32_t>(buffer.size()));
  if (n < 0) return fail("Failed to decode credential provider property.");
  decoded = YdoStrUtil::toPtr(reinterpret_cast<const char*>(buffer.data()));
  return ok();
}
