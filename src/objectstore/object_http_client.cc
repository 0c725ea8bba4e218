/*
 * Signs and sends object-store requests and decides, between attempts, whether and how to try
 * again. init resolves the credential into three cached key texts; sendObjectRequest checks the
 * request, hands it those keys, has it signed and passes it to the pooled client. After a failed
 * attempt ignoreError says whether to stop, and refreshRequest renews provider-issued keys and
 * signs again. The keys and the credential are shared by the sending threads, so they are read and
 * replaced under credentialLock_.
 */
#include "objectstore/object_http_client.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "credential/cloud_auth.h"
#include "http/http_error_codes.h"
#include "objectstore/details/object_http_client_impl.h"
#include "objectstore/objectstore_error_codes.h"

namespace {

// The longest key an S3 store accepts, in bytes.
constexpr size_t kMaxKeyBytes = 1024;

// S3 error codes of a reply body that retrying cannot heal; a provider's
// keys may be refreshed, so signature and key errors are retried for them.
const std::vector<std::string>& finalCodesNonRoleAK() {
  static const std::vector<std::string> keys = {
      "NoSuchKey",    "ObjectDoesNotMatchPrefixLink", "InvalidObjectState",
      "InvalidRange", "SignatureDoesNotMatch",        "InvalidAccessKeyId"};
  return keys;
}

const std::vector<std::string>& finalCodesRoleAK() {
  static const std::vector<std::string> keys = {"NoSuchKey", "ObjectDoesNotMatchPrefixLink",
                                                "InvalidObjectState", "InvalidRange",
                                                "UserDisable"};
  return keys;
}

// The HTTP status a back end folded into its status code; 0 for a failure
// without a reply.
int32_t httpStatusOf(int32_t code) {
  // The range without an upper bound is tested first; the known one spans 1000 codes, so its base
  // plus 404 gives 404.
  if (code >= YcomHttpErrorCode::kOtherHttpStatusBase)
    return code - YcomHttpErrorCode::kOtherHttpStatusBase;
  if (code >= YcomHttpErrorCode::kKnownHttpStatusBase &&
      code < YcomHttpErrorCode::kKnownHttpStatusBase + 1000) {
    return code - YcomHttpErrorCode::kKnownHttpStatusBase;
  }
  return 0;
}

const std::vector<std::string>& forceUpdateKeys() {
  static const std::vector<std::string> keys = {"SecurityTokenExpired", "SignatureDoesNotMatch",
                                                "InvalidAccessKeyId"};
  return keys;
}

void refuse(const YobjAbstractHttpResponsePtr& response, const std::string& msg) {
  LOG(ERROR) << msg;
  response->setStatus(YobjErrorCode::kNotConfigured, YdoStrUtil::toPtr(msg));
}

}  // namespace

YobjHttpClient::YobjHttpClient(const YobjRequestOptionsPtr& options) : impl_(std::make_shared<Impl>(options)) {}

YobjHttpClient::~YobjHttpClient() = default;

YcomHandleCtxPtr YobjHttpClient::init() { return impl_->init(); }

void YobjHttpClient::sendObjectRequest(const YobjAbstractHttpRequestPtr& request,
                                       const YobjAbstractHttpResponsePtr& response) {
  impl_->sendObjectRequest(request, response);
}

// Keys start as empty texts, not null; until init has filled them, sendObjectRequest refuses to
// send.
YobjHttpClient::Impl::Impl(const YobjRequestOptionsPtr& options)
    : YcomHttpClient(options->getYelvoHttpRequestOptions()),
      authType_(options->getAuthType()),
      credential_(options->getCredential()),
      accessKeyId_(YdoStrUtil::toPtr()),
      accessKeySecret_(YdoStrUtil::toPtr()),
      securityToken_(YdoStrUtil::toPtr()) {}

YcomHandleCtxPtr YobjHttpClient::Impl::init() {
  YcomWriterLock l(credentialLock_);
  if (credential_ == nullptr) {
    return std::make_shared<YcomHandleCtx>(YobjErrorCode::kNotConfigured,
                                           YdoStrUtil::toPtr("No credential for the object client"));
  }
  if (credential_->isToken()) {
    VLOG(99) << "Init OBJECT client with token, max retry count is " << retryCount_;
  } else {
    VLOG(99) << "Init OBJECT client with credentials, max retry count is  " << retryCount_;
  }
  YcomHandleCtxPtr ctx = YcomNuboraCloudAuth::getInstance()->initAuth(credential_);
  if (ctx->isOk()) {
    // An OK result may come without a token; the keys then stay empty and later requests are
    // refused.
    if (const auto& token = credential_->getToken(); token != nullptr) {
      accessKeyId_ = YdoStrUtil::toPtr(token->getAccessKeyId());
      accessKeySecret_ = YdoStrUtil::toPtr(token->getAccessKeySecret());
      securityToken_ = YdoStrUtil::toPtr(token->getAccessKeyToken());
    }
  } else {
    LOG(WARNING) << "Failed to init YcomNuboraCloudAuth, ErrorCode: " << ctx->getErrCode()
                 << " , ErrorMessage: " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
  return ctx;
}

void YobjHttpClient::Impl::sendObjectRequest(const YobjAbstractHttpRequestPtr& request,
                                             const YobjAbstractHttpResponsePtr& response) {
  if (YdoStrUtil::isEmpty(request->getEndpoint())) {
    refuse(response, "Failed to get object endpoint, please check your configuration.");
    return;
  }
  // The size counts the key's bytes before percent-encoding, as setObject recorded it, so escapes
  // do not use up the limit. A key of 1024 bytes passes; one of 1025 is refused with nothing sent.
  if (request->getKeySize() > kMaxKeyBytes) {
    const std::string msg = "Object key of " + std::to_string(request->getKeySize()) +
                            " bytes is longer than " + std::to_string(kMaxKeyBytes) + " bytes";
    LOG(WARNING) << msg;
    response->setStatus(YobjErrorCode::kInvalidPath, YdoStrUtil::toPtr(msg));
    return;
  }
  {
    // One lock spans the check and setAuth, so id, secret and token cannot change between being
    // checked and being handed to the request.
    YcomReaderLock l(credentialLock_);
    if (credential_ == nullptr ||
        (credential_->isToken() && (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_)))) {
      refuse(response, "Failed to get NIMBO access key from configuration.");
      return;
    }
    if (!credential_->isToken()) {
      const auto& provider = credential_->getProvider();
      const std::string endpoint =
          provider != nullptr ? YdoStrUtil::toStrAllowingEmtpy(provider->getProviderEndpoint()) : std::string();
      // rfind from position 0 is a prefix test. Keys from such an endpoint may come without a
      // security token; other providers must have delivered all three texts.
      const bool secrets = endpoint.rfind("secrets://", 0) == 0;
      if (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_) ||
          (!secrets && YdoStrUtil::isEmpty(securityToken_))) {
        refuse(response, "Failed to get NIMBO access key from credential provider endpoint: " + endpoint);
        return;
      }
    }
    request->setAuth(accessKeyId_, accessKeySecret_, securityToken_, authType_);
  }
  // Signing needs the keys just set, and it works on the request's own pointers, so the lock is no
  // longer held.
  request->internalPrepareRequest();
  auto common = std::make_shared<YcomHttpResponse>();
  sendRequest(request->getYelvoHttpRequest(), common);
  response->setYelvoHttpResponse(common);
  response->getStatus()->setEndPoint(request->getEndpoint());
}

// True ends the retries. A 403 is final for fixed keys, which would be refused again, but not by
// itself for a provider's, which refreshRequest can replace. Other failures are final only if the
// status text names one of the listed codes.
bool YobjHttpClient::Impl::ignoreError(const YdoStatusPtr& status) {
  bool token;
  {
    YcomReaderLock l(credentialLock_);
    token = credential_ == nullptr || credential_->isToken();
  }
  // Decided by the status code and the store's error code, never by the
  // reason phrase, which a store may word as it likes (HTTP/2 has none).
  const int32_t http = httpStatusOf(status->code());
  if (http == 400 || http == 404 || http == 416) return true;
  if (http == 403 && token) return true;
  return YdoStrUtil::containsAny(status->toString(),
                                 token ? finalCodesNonRoleAK() : finalCodesRoleAK());
}

void YobjHttpClient::Impl::refreshRequest(YcomHttpRequestPtr& request, const YdoStatusPtr& status) {
  // These codes mean that the store rejected the keys themselves, not the request, so updateAuth
  // is called with force set.
  const bool force = YdoStrUtil::containsAny(status->toString(), forceUpdateKeys());
  std::shared_ptr<YdoCredentialInfo> credential;
  {
    YcomReaderLock l(credentialLock_);
    credential = credential_;
  }
  if (credential != nullptr && !credential->isToken()) {
    std::shared_ptr<YdoCredentialTokenInfo> newToken;
    YcomHandleCtxPtr ctx;
    {
      // Held for reading during the provider call; the block ends before the writer lock below is
      // taken, since a thread waiting to write while it still reads would block itself.
      YcomReaderLock l(credentialLock_);
      ctx = YcomNuboraCloudAuth::getInstance()->updateAuth(
          YdoStrUtil::toStrAllowingEmtpy(accessKeyId_), YdoStrUtil::toStrAllowingEmtpy(accessKeySecret_),
          YdoStrUtil::toStrAllowingEmtpy(securityToken_), credential_, newToken, force);
    }
    if (!ctx->isOk()) {
      LOG(WARNING) << "ErrorCode: " << ctx->getErrCode() << " ErrorMessage: failed to updateAuth, "
                   << YdoStrUtil::toPrint(ctx->getErrMsg());
      return;
    }
    if (newToken != nullptr) {
      YcomWriterLock l(credentialLock_);
      credential_->setToken(newToken);
      // New texts replace the pointers and the old ones are left unaltered, because requests being
      // sent still share them.
      accessKeyId_ = YdoStrUtil::toPtr(newToken->getAccessKeyId());
      accessKeySecret_ = YdoStrUtil::toPtr(newToken->getAccessKeySecret());
      securityToken_ = YdoStrUtil::toPtr(newToken->getAccessKeyToken());
    }
  }
  // Set by the request's constructor and cleared by its destructor, so null means that no object
  // request is left to sign again.
  auto* objectRequest = static_cast<YobjAbstractHttpRequest*>(request->getUserData());
  if (objectRequest == nullptr) return;
  {
    YcomReaderLock l(credentialLock_);
    objectRequest->setAuth(accessKeyId_, accessKeySecret_, securityToken_, authType_);
  }
  // Rebuilds headers, signature and URL with the current keys, even when no new token arrived: a
  // re-sent request may need a fresh date.
  objectRequest->internalPrepareRequest();
  request = objectRequest->getYelvoHttpRequest();
}

void YobjHttpClient::Impl::refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr&) {
  client->reset();
}

YdoStringPtr YobjHttpClient::Impl::currentAccessKeyId() {
  YcomReaderLock l(credentialLock_);
  // The pointer is copied under the lock; a later refresh does not change the text the caller
  // holds.
  return accessKeyId_;
}

YdoStringPtr YobjHttpClient::Impl::currentSecurityToken() {
  YcomReaderLock l(credentialLock_);
  return securityToken_;
}
