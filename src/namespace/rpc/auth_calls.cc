/*
 * Answers three security requests: one step of a SASL negotiation, a permission check on a path,
 * and the issue of temporary object-store credentials. In each, execute copies what it needs from
 * the request into fields of the call and posts the call to the filelet service's executor, where
 * doHandle reads those fields, does the work and answers with the outcome held in the context. The
 * credential call builds on the other two: it looks up the session by session id and connection,
 * then runs the same static permission check before it turns to the cloud credential provider.
 */
#include "namespace/rpc/auth_calls.h"

#include "auth/auth_provider.h"
#include "common/credential_info.h"
#include "common/logging.h"
#include "common/options.h"
#include "credential/cloud_auth.h"
#include "credential/meta_client.h"
#include "filestore/file_store_base.h"
#include "inode/resolved_path.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/sasl_server.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_security_proto.h"

namespace {

constexpr const char* kParseArgumentMsg = "Failed to parse argument";
constexpr const char* kNoSaslServerMsg = "failed to get sasl server, please config the right plugin dir.";
constexpr const char* kNotAuthorizedMsg = "Not an authorized user.";
constexpr const char* kNoProviderMsg = "authorization provider unavailable";
constexpr const char* kNoCredentialProviderMsg =
    "Failed to get NIMBO AK from credential provider: none is configured "
    "(namespace.nimbo.credential.provider or default.credential.provider)";

// Finishes the call with kBadClientRequest, so a caller returns right after it and posts nothing.
void refuse(YfsxNsRpcCallBase* call) {
  LOG(ERROR) << kParseArgumentMsg << ": " << YfsxNsErrorCode::kBadClientRequest;
  call->finishWith(YfsxNsErrorCode::kBadClientRequest, kParseArgumentMsg);
}

// Posts the call to the filelet service's executor.
void post(YfsxNsRpcCallBase* call) {
  // The executor gets an owning pointer to the call, so the call outlives execute while it waits
  // in the queue. Without a filelet service the call is answered here instead.
  const auto& service = call->getCallContext()->fileletService;
  if (!service) {
    call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
    return;
  }
  service->asyncHandle(call->shared_from_this());
}

// A path is required once a provider will be asked.
bool lacksPath(YfsxNsRpcCallBase* call, const YdoStringPtr& path) {
  // True means that the call has been answered and execute must return. Just a null path is
  // caught, not an empty one.
  if (path) return false;
  const auto& root = call->getCallContext()->offerService;
  // A null path is let through when the root exists and has no provider. A missing root is treated
  // like one with a provider, so the path is required then too.
  if (root && !root->getAuthProvider()) return false;
  refuse(call);
  return true;
}

}  // namespace

// ---- 4201 ----

void YfsxNsSaslAuthCall::execute() {
  auto request = requestRecord();
  saslState_ = static_cast<int32_t>(request->getSaslState());
  principal_ = request->getPrincipal();
  sessionId_ = request->getSessionId();
  auto sasl = request->getSaslRequest();
  // The challenge sits in the nested SASL part; without that part there is no token to negotiate
  // with, and the call ends before it reaches the executor.
  if (!sasl) return refuse(this);
  token_ = sasl->getChallenge();
  LOG(INFO) << "Received sasl authentication request for principal: " << YdoStrUtil::toPrint(principal_)
            << ", username: " << YdoStrUtil::toPrint(getUserName());
  post(this);
}

// A missing session id is reported ahead of a missing server. Both carry kSaslSession, so the
// message tells them apart.
void YfsxNsSaslAuthCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  const auto& server = getRpcCallContext()->saslServer;
  if (!sessionId_) {
    ctx->setErr(YfsxNsErrorCode::kSaslSession, "Sasl Session is not right.");
  } else if (!server) {
    ctx->setErr(YfsxNsErrorCode::kSaslSession, kNoSaslServerMsg);
  } else {
    const auto& rpc = *getRpcCallContext();
    // The connection id goes in with the session id because the credential call later asks the
    // server about the same pair.
    server->negoSaslMessage(ctx, sessionId_, rpc.connectionId, rpc.peerIp, saslState_, token_,
                            reply_);
    // The server's reply is sent on success alone; after a failed step the error in the context is
    // the answer.
    if (ctx->isOk()) setResponse(reply_);
  }
  finishWith(ctx);
}

// ---- 3008 ----

void YfsxNsCheckPermCall::checkPermission(const YfsxNsHandleCtxPtr& ctx,
                                          const std::shared_ptr<YfsxNsOptions>& options,
                                          const YdoStringPtr& path, int32_t actionType) {
  const auto& provider = ctx->getAuthProvider();
  if (!provider) {
    // Never open by omission: without a provider only an unconfigured
    // authorization allows.
    if (options && options->getBootupJvm()) ctx->setErr(YfsxNsErrorCode::kPermissionDenied, kNoProviderMsg);
    // Returning with the context unchanged is how this method says "allowed".
    return;
  }
  YfsxResolvedPathInfo info(YdoStrUtil::toStrAllowingEmtpy(path));
  auto request = std::make_shared<YauthRequest>();
  request->setUserName(ctx->getUserName());
  // The authentication method depends on the scheme of the path, so the path is parsed first.
  // Without options it is null.
  request->setAuthMethod(options ? options->getAuthMethod(info.getScheme()) : nullptr);
  request->setScheme(info.getScheme());
  // The scheme travels in a field of its own, so this path is the ns part followed directly by the
  // path part.
  request->setPath(YdoStrUtil::toPtr(*info.getNs() + *info.getPath()));
  request->setActionType(actionType);
  auto response = std::make_shared<YauthResponse>();
  // Points to the same object as ctx under its base type, so an error the provider sets on it is
  // seen through ctx below.
  YcomHandleCtxPtr checked = ctx;
  provider->checkAuth(checked, request, response);
  // An error of the provider goes before its verdict: the code is translated into a namespace code
  // and the message kept, and the response is not read.
  if (ctx->hasErr()) {
    ctx->setErr(YfsxErrorCodeParser::fromDeps(ctx->getErrCode()), ctx->getErrMsg());
  } else if (response && !response->isAllowed()) {
    ctx->setErr(YfsxNsErrorCode::kPermissionDenied, response->getResult());
  }
}

void YfsxNsCheckPermCall::execute() {
  auto request = requestRecord();
  path_ = request->getPath();
  actionType_ = request->getActionType();
  if (lacksPath(this, path_)) return;
  // The path can be null here just when there is no provider, see lacksPath, and then there is
  // nothing for acceptPath to look at.
  if (path_ && !acceptPath(path_)) return;
  LOG(INFO) << "Received check permission request for path " << YdoStrUtil::toPrint(path_)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsCheckPermCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  checkPermission(ctx, getCallContext()->options, path_, actionType_);
  LOG(INFO) << "finish check permission";
  finishWith(ctx);
}

// ---- 4200 ----

void YfsxNsGetSecurityTokenCall::execute() {
  auto request = requestRecord();
  path_ = request->getPath();
  actionType_ = request->getActionType();
  sessionId_ = request->getSessionId();
  if (lacksPath(this, path_)) return;
  if (path_ && !acceptPath(path_)) return;
  if (auto header = request->getRequestHeader()) authMethod_ = header->getAuthMethod();
  // The old token is optional. Its three parts stay null without it, which later selects a first
  // fetch instead of an update.
  if (auto old = request->getOldToken()) {
    oldAccessKeyId_ = old->getAccessKeyId();
    oldAccessKeySecret_ = old->getAccessKeySecret();
    oldSecurityToken_ = old->getAccessKeyToken();
  }
  forceUpdate_ = request->getForceUpdate();
  LOG(INFO) << "Received get security token request for path: " << YdoStrUtil::toPrint(path_)
            << ", username: " << YdoStrUtil::toPrint(getUserName());
  post(this);
}

// Needs a SASL server, which doHandle checks beforehand. With authentication disabled the session
// alone decides. With it enabled the client's method must be KERBEROS or TOKEN, and then either
// allowClientSelfAuth or a matching session is enough.
bool YfsxNsGetSecurityTokenCall::authenticated() {
  const auto& server = getRpcCallContext()->saslServer;
  YdoStringPtr id =
      server->checkSaslSessionAuthorizationID(sessionId_, getRpcCallContext()->connectionId);
  LOG(INFO) << "YfsxNsGetSecurityTokenCall for path " << YdoStrUtil::toPrint(path_)
            << ", username: " << YdoStrUtil::toPrint(getUserName())
            << ", authorizationID: " << YdoStrUtil::toPrint(id);
  // A missing id or user name is no match. Case is ignored, so a session of "alice" fits the user
  // "Alice".
  const bool sessionOk = id && getUserName() && YdoStrUtil::equalsIgnoreCase(*id, *getUserName());
  const auto& options = getCallContext()->options;
  if (!options || !options->isAuthenticationEnabled()) return sessionOk;
  const std::string method = YdoStrUtil::toPrint(authMethod_);
  if (YdoStrUtil::equalsIgnoreCase(authMethod_, "KERBEROS") || YdoStrUtil::equalsIgnoreCase(authMethod_, "TOKEN")) {
    if (options->allowClientSelfAuth()) {
      LOG(INFO) << "YfsxNsGetSecurityTokenCall auth successfully with client authMethod: " << method;
      return true;
    }
    LOG(INFO) << "YfsxNsGetSecurityTokenCall with client authMethod: " << method << ", allowClientSelfAuth=" << 0;
    if (sessionOk) return true;
  }
  LOG(INFO) << "YfsxNsGetSecurityTokenCall failed with client authMethod: " << method;
  return false;
}

// The order matters: server, identity, permission, then credentials. Each failure answers and
// returns, so the provider is not asked on behalf of a refused caller.
void YfsxNsGetSecurityTokenCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  if (!getRpcCallContext()->saslServer) {
    ctx->setErr(YfsxNsErrorCode::kNotAuthorized, kNoSaslServerMsg);
    return finishWith(ctx);
  }
  if (!authenticated()) {
    ctx->setErr(YfsxNsErrorCode::kNotAuthorized, kNotAuthorizedMsg);
    return finishWith(ctx);
  }
  const auto& options = getCallContext()->options;
  YfsxNsCheckPermCall::checkPermission(ctx, options, path_, actionType_);
  LOG(INFO) << "finish check permission";
  if (!ctx->isOk()) return finishWith(ctx);

  auto auth = YcomNuboraCloudAuth::getInstance();
  std::shared_ptr<YdoCredentialInfo> credential;
  const YdoStringPtr& configured = options->getNimboCredentialProvider();
  // The comparison is exact and case-sensitive. Another value, or none, leads to the default
  // provider below.
  if (configured && *configured == "ASSUME_ROLE") {
    credential = std::make_shared<YdoCredentialInfo>(configured, YdoStrUtil::toPtr("JSON"),
                                                     options->getProviderProperties());
  } else if (auth->getDefaultProvider().empty()) {
    // Nothing configured: the instance-role fallback would try the cloud
    // metadata address for about a minute.
    ctx->setErr(YfsxNsErrorCode::kNotAuthorized, kNoCredentialProviderMsg);
    return finishWith(ctx);
  } else {
    // Only the default provider's description is wanted here; its token
    // comes from initAuth or updateAuth below.
    (void)auth->getNimboCredential(nullptr, nullptr, credential);
  }
  // Text for the log and the error message; it stays empty when the provider is unknown.
  std::string provider;
  if (credential && credential->getProvider()) {
    provider = printableEndpoint(credential->getProvider()->getProviderEndpoint());
  }
  LOG(INFO) << "YfsxNsGetSecurityTokenCall begin to getSecurityToken" << ", username: "
            << YdoStrUtil::toPrint(getUserName()) << ", provider: " << provider
            << ", forceUpdate: " << (forceUpdate_ ? 1 : 0);
  YcomHandleCtxPtr authStatus;
  if (credential) {
    const int64_t budgetMs = options->getNimboCredentialTimeoutMs();
    // The token decides; a failed status only says why there is none.
    if (!YdoStrUtil::isEmpty(oldAccessKeyId_) && !YdoStrUtil::isEmpty(oldAccessKeySecret_) &&
        !YdoStrUtil::isEmpty(oldSecurityToken_)) {
      // An update is tried when all three old parts are present. If it yields no new token, the
      // credential keeps what it had and the check below decides.
      std::shared_ptr<YdoCredentialTokenInfo> fresh;
      authStatus = auth->updateAuth(*oldAccessKeyId_, *oldAccessKeySecret_, *oldSecurityToken_, credential,
                                    fresh, forceUpdate_, budgetMs);
      if (fresh) credential->setToken(fresh);
    } else {
      // One missing part is enough to come here, e.g. an old id and secret without a security
      // token.
      authStatus = auth->initAuth(credential, budgetMs);
    }
  }
  auto token = credential ? credential->getToken() : nullptr;
  if (!token || YdoStrUtil::isEmpty(token->getAccessKeyId()) || YdoStrUtil::isEmpty(token->getAccessKeySecret()) ||
      YdoStrUtil::isEmpty(token->getAccessKeyToken())) {
    // With the endpoint "ep" and the status message "timed out" the text ends in "ep (timed out)";
    // without a failed status the bracket is left out.
    std::string why;
    if (authStatus && !authStatus->isOk()) why = std::string(" (") + YdoStrUtil::toPrint(authStatus->getErrMsg()) + ")";
    ctx->setErr(YfsxNsErrorCode::kNotAuthorized, "Failed to get NIMBO AK from credential provider: " + provider + why);
    return finishWith(ctx);
  }
  YfsxNssGetSecurityTokenReplyProto reply;
  reply.setAccessKeyId(token->getAccessKeyId());
  reply.setAccessKeySecret(token->getAccessKeySecret());
  reply.setSecurityToken(token->getAccessKeyToken());
  setResponse(reply.encode());
  LOG(INFO) << "finish to get security token";
  finishWith(ctx);
}
