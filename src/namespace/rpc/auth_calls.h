// Calls of authentication and authorization: 4201 (one SASL step), 3008
// (may the caller do an action on a path) and 4200 (temporary object-store
// credentials for an authenticated, authorized caller). All run on the
// filelet service's "CacheFileletHandler" executor.
#pragma once

#include <cstdint>
#include <memory>

#include "namespace/call/call_base.h"

class YfsxNsOptions;
class YfsxNssCheckPermissionRequestProto;
class YfsxNssGetSecurityTokenRequestProto;
class YfsxNssSaslAuthRpcRequestProto;

class YfsxNsSaslAuthCall : public YfsxNsRecordCall<YfsxNssSaslAuthRpcRequestProto> {
 public:
  explicit YfsxNsSaslAuthCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr principal_;
  YdoStringPtr token_;
  YdoStringPtr sessionId_;
  int32_t saslState_ = 0;
  YdoStringPtr reply_;
};

class YfsxNsCheckPermCall : public YfsxNsRecordCall<YfsxNssCheckPermissionRequestProto> {
 public:
  explicit YfsxNsCheckPermCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

  // Asks the context's authorization provider; a refusal or failure is set
  // in |ctx|, an allowed action leaves it untouched. Without a provider the
  // action is refused when authorization is configured, else allowed.
  static void checkPermission(const YfsxNsHandleCtxPtr& ctx, const std::shared_ptr<YfsxNsOptions>& options,
                              const YdoStringPtr& path, int32_t actionType);

 private:
  YdoStringPtr path_;
  int32_t actionType_ = 0;
};

class YfsxNsGetSecurityTokenCall : public YfsxNsRecordCall<YfsxNssGetSecurityTokenRequestProto> {
 public:
  explicit YfsxNsGetSecurityTokenCall(YfsxNsRpcCallContextPtr context)
      : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  // Whether the caller proved to be the request's user.
  bool authenticated();

  YdoStringPtr path_;
  YdoStringPtr sessionId_;
  YdoStringPtr authMethod_;
  int32_t actionType_ = 0;
  YdoStringPtr oldAccessKeyId_;
  YdoStringPtr oldAccessKeySecret_;
  YdoStringPtr oldSecurityToken_;
  bool forceUpdate_ = false;
};
