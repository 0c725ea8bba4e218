// The namespace service's per-request context: the error of a call plus the
// calling user and the authorization provider its work checks against.
#pragma once

#include <memory>

#include "common/handle_ctx.h"
#include "common/str_util.h"

class YauthProvider;

class YfsxNsHandleCtx : public YcomHandleCtx {
 public:
  YfsxNsHandleCtx() = default;
  explicit YfsxNsHandleCtx(int32_t code) : YcomHandleCtx(code) {}
  YfsxNsHandleCtx(int32_t code, YdoStringPtr msg) : YcomHandleCtx(code, std::move(msg)) {}

  void setAuthProvider(std::shared_ptr<YauthProvider> provider) {
    authProvider_ = std::move(provider);
  }
  const std::shared_ptr<YauthProvider>& getAuthProvider() const { return authProvider_; }
  void setUserName(YdoStringPtr user) { userName_ = std::move(user); }
  const YdoStringPtr& getUserName() const { return userName_; }

 private:
  std::shared_ptr<YauthProvider> authProvider_;
  YdoStringPtr userName_;
};

using YfsxNsHandleCtxPtr = std::shared_ptr<YfsxNsHandleCtx>;
