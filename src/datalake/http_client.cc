#include "datalake/http_client.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "common/stop_signal.h"
#include "credential/cloud_auth.h"
#include "datalake/details/http_client_impl.h"
#include "http/http_error_codes.h"
#include "objectstore/objectstore_error_codes.h"

namespace {

const std::vector<std::string>& ignoreKeysNonRoleAK() {
  static const std::vector<std::string> keys = {"404 Not Found",          "NoSuchKey",
                                                "Bad Request",            "ObjectDoesNotMatchPrefixLink",
                                                "SignatureDoesNotMatch",  "InvalidAccessKeyId",
                                                "403 Forbidden"};
  return keys;
}

const std::vector<std::string>& ignoreKeysRoleAK() {
  static const std::vector<std::string> keys = {"404 Not Found", "NoSuchKey", "Bad Request",
                                                "ObjectDoesNotMatchPrefixLink"};
  return keys;
}

const std::vector<std::string>& forceUpdateKeys() {
  static const std::vector<std::string> keys = {"SecurityTokenExpired", "SignatureDoesNotMatch",
                                                "InvalidAccessKeyId"};
  return keys;
}

const char kEndpointMessage[] = "Failed to get NIMBO endpoint, please check your configuration.";
const char kKeyMessage[] = "Failed to get NIMBO access key from configuration.";

void refuse(const YlkvAbstractHttpResponsePtr& response, const std::string& logged, const std::string& reply) {
  LOG(ERROR) << logged;
  response->setNimboStatus(YobjErrorCode::kInvalidArgument, YdoStrUtil::toPtr(reply));
  response->setStatus(YfsStatus::InvalidArgument(reply));
}

void sleepMs(int64_t ms) { YcomStopSignal::pause(ms); }

std::atomic<YlkvHttpClient::Pause>& pauseSlot() {
  static std::atomic<YlkvHttpClient::Pause> pause{&sleepMs};
  return pause;
}

}  // namespace

YlkvHttpClient::YlkvHttpClient(const YfsRequestOptionsPtr& options) : impl_(std::make_shared<Impl>(options)) {}

YlkvHttpClient::~YlkvHttpClient() = default;

YcomHandleCtxPtr YlkvHttpClient::init() { return impl_->init(); }

void YlkvHttpClient::sendObjectRequest(const YlkvAbstractHttpRequestPtr& request,
                                       const YlkvAbstractHttpResponsePtr& response) {
  impl_->sendObjectRequest(request, response);
}

void YlkvHttpClient::setPause(Pause pause) { pauseSlot().store(pause != nullptr ? pause : &sleepMs); }

YlkvHttpClient::Impl::Impl(const YfsRequestOptionsPtr& options)
    : YcomHttpClient(options->getHttpRequestOptions()),
      https_(options->getEnableHttps()),
      credential_(options->getCredential()),
      accessKeyId_(YdoStrUtil::toPtr()),
      accessKeySecret_(YdoStrUtil::toPtr()),
      securityToken_(YdoStrUtil::toPtr()) {}

YcomHandleCtxPtr YlkvHttpClient::Impl::init() {
  YcomWriterLock l(credentialLock_);
  YcomHandleCtxPtr ctx = initLocked();
  if (ctx->isOk() && !https_ && !YdoStrUtil::isEmpty(securityToken_)) {
    LOG(WARNING) << "A security token will be sent over plain HTTP; set fs.nimbo.https.enable to protect it";
  }
  return ctx;
}

YcomHandleCtxPtr YlkvHttpClient::Impl::initLocked() {
  if (credential_ == nullptr) {
    return std::make_shared<YcomHandleCtx>(YobjErrorCode::kInvalidArgument, YdoStrUtil::toPtr(kKeyMessage));
  }
  if (credential_->isToken()) {
    VLOG(99) << "Init OBJECT client with token, max retry count is " << retryCount_;
  } else {
    VLOG(99) << "Init OBJECT client with credentials, max retry count is  " << retryCount_;
  }
  YcomHandleCtxPtr ctx = YcomNuboraCloudAuth::getInstance()->initAuth(credential_);
  if (ctx->isOk()) {
    if (const auto& token = credential_->getToken(); token != nullptr) {
      accessKeyId_ = YdoStrUtil::toPtr(token->getAccessKeyId());
      accessKeySecret_ = YdoStrUtil::toPtr(token->getAccessKeySecret());
      securityToken_ = YdoStrUtil::toPtr(token->getAccessKeyToken());
    }
  } else {
    LOG(WARNING) << "Failed to init YcomNuboraCloudAuth: " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
  return ctx;
}

void YlkvHttpClient::Impl::sendObjectRequest(const YlkvAbstractHttpRequestPtr& request,
                                             const YlkvAbstractHttpResponsePtr& response) {
  if (YdoStrUtil::isEmpty(request->getEndpoint())) {
    refuse(response, kEndpointMessage, kEndpointMessage);
    return;
  }
  {
    // A provider whose first token could not be fetched gets one more try.
    bool retryInit = false;
    {
      YcomReaderLock l(credentialLock_);
      retryInit = credential_ != nullptr && !credential_->isToken() &&
                  (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_) ||
                   YdoStrUtil::isEmpty(securityToken_));
    }
    if (retryInit) {
      YcomWriterLock l(credentialLock_);
      if (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_) ||
          YdoStrUtil::isEmpty(securityToken_)) {
        (void)initLocked();  // the checks below report a failure
      }
    }
  }
  {
    YcomReaderLock l(credentialLock_);
    if (credential_ == nullptr ||
        (credential_->isToken() && (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_)))) {
      refuse(response, kKeyMessage, std::string(kKeyMessage) + ".");
      return;
    }
    if (!credential_->isToken() && (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_) ||
                                    YdoStrUtil::isEmpty(securityToken_))) {
      const auto& provider = credential_->getProvider();
      const std::string text =
          "Failed to get NIMBO access key from credential provider endpoint: " +
          (provider != nullptr ? YdoStrUtil::toStrAllowingEmtpy(provider->getProviderEndpoint()) : std::string());
      refuse(response, text, text);
      return;
    }
    request->setAuth(accessKeyId_, accessKeySecret_, securityToken_);
  }
  request->internalPrepareRequest();
  // Path style over an endpoint list without a usable entry leaves no URL.
  if (YdoStrUtil::isEmpty(request->getUrl())) {
    refuse(response, kEndpointMessage, kEndpointMessage);
    return;
  }
  VLOG(1) << "Send request to " << *request->getUrl() << " method "
          << YlkvClientRestUtils::httpMethodToString(request->getMethod()) << " body "
          << YdoStrUtil::toPrint(request->getBody());
  auto common = std::make_shared<YcomHttpResponse>();
  sendRequest(request->getYcomHttpRequest(), common);
  const YdoStatusPtr& status = common->getStatus();
  if (status != nullptr && status->code() == YcomHttpErrorCode::kHostDown) {
    const std::string text = status->toString();
    response->setNimboStatus(status->code(), YdoStrUtil::toPtr(text));
    response->setStatus(YfsStatus::IOError(text));
    return;
  }
  response->setYcomHttpResponse(common);
  if (!response->isOk()) return;
  const auto& body = common->getRespBody();
  if (body == nullptr || body->empty()) return;
  YdoStringPtr text = YdoStrUtil::moveToPtr(body->to_string());
  YfsStatusPtr s = response->parseErrorXml(text);
  if (!s->isOk()) response->setStatus(s);
}

bool YlkvHttpClient::Impl::ignoreError(const YdoStatusPtr& status) {
  const std::string text = status->toString();
  bool token;
  {
    YcomReaderLock l(credentialLock_);
    token = credential_ == nullptr || credential_->isToken();
  }
  return YdoStrUtil::containsAny(text, token ? ignoreKeysNonRoleAK() : ignoreKeysRoleAK());
}

void YlkvHttpClient::Impl::refreshRequest(YcomHttpRequestPtr& request, const YdoStatusPtr& status) {
  const bool force = YdoStrUtil::containsAny(status->toString(), forceUpdateKeys());
  std::shared_ptr<YdoCredentialInfo> credential;
  std::string id;
  std::string secret;
  std::string token;
  {
    // Copied and released before asking the manager: a shared lock cannot
    // be upgraded to the exclusive one that storing needs.
    YcomReaderLock l(credentialLock_);
    credential = credential_;
    id = YdoStrUtil::toStrAllowingEmtpy(accessKeyId_);
    secret = YdoStrUtil::toStrAllowingEmtpy(accessKeySecret_);
    token = YdoStrUtil::toStrAllowingEmtpy(securityToken_);
  }
  if (credential != nullptr && !credential->isToken()) {
    std::shared_ptr<YdoCredentialTokenInfo> newToken;
    YcomHandleCtxPtr ctx =
        YcomNuboraCloudAuth::getInstance()->updateAuth(id, secret, token, credential, newToken, force);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to updateAuth: " << YdoStrUtil::toPrint(ctx->getErrMsg());
    } else if (newToken != nullptr) {
      YcomWriterLock l(credentialLock_);
      credential_->setToken(newToken);
      accessKeyId_ = YdoStrUtil::toPtr(newToken->getAccessKeyId());
      accessKeySecret_ = YdoStrUtil::toPtr(newToken->getAccessKeySecret());
      securityToken_ = YdoStrUtil::toPtr(newToken->getAccessKeyToken());
    }
  }
  auto* owner = static_cast<YlkvAbstractHttpRequest*>(request->getUserData());
  if (owner == nullptr) return;
  {
    YcomReaderLock l(credentialLock_);
    owner->setAuth(accessKeyId_, accessKeySecret_, securityToken_);
  }
  owner->internalPrepareRequest();
  request = owner->getYcomHttpRequest();
}

void YlkvHttpClient::Impl::refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr&) {
  client->reset();
}

void YlkvHttpClient::Impl::pauseBeforeRetry(int64_t ms) { pauseSlot().load()(ms); }

YdoStringPtr YlkvHttpClient::Impl::currentAccessKeyId() {
  YcomReaderLock l(credentialLock_);
  return accessKeyId_;
}

std::shared_ptr<YlkvClientFactory> YlkvClientFactory::getInstance() {
  static const std::shared_ptr<YlkvClientFactory> factory = std::make_shared<YlkvClientFactory>();
  return factory;
}

YlkvHttpClientPtr YlkvClientFactory::getHttpClient(const YfsRequestOptionsPtr& options) {
  // Without a credential nothing could be signed: no client.
  if (options == nullptr || options->getCredential() == nullptr) return nullptr;
  const std::string key = *options->getCacheKey();
  {
    YcomReaderLock l(mutex_);
    if (auto it = clients_.find(key); it != clients_.end()) return it->second;
  }
  return initHttpClient(options);
}

YlkvHttpClientPtr YlkvClientFactory::initHttpClient(const YfsRequestOptionsPtr& options) {
  if (options == nullptr || options->getCredential() == nullptr) return nullptr;
  const std::string key = *options->getCacheKey();
  YcomWriterLock l(mutex_);
  if (auto it = clients_.find(key); it != clients_.end()) return it->second;
  VLOG(99) << "NotFound ClientCache for a new credential";
  auto client = std::make_shared<YlkvHttpClient>(options);
  (void)client->init();  // a failure is logged; the send retries it once
  clients_[key] = client;
  return client;
}
