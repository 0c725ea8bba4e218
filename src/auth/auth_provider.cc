#include "auth/auth_provider.h"

#include "common/logging.h"

bool YauthDummyAuthProvider::init(const YcomHandleCtxPtr& /*ctx*/) { return true; }

bool YauthDummyAuthProvider::start(const YcomHandleCtxPtr& /*ctx*/) {
  LOG(WARNING) << "authorization disabled: allow-all provider";
  return true;
}

void YauthDummyAuthProvider::checkAuth(const YcomHandleCtxPtr& /*ctx*/,
                                       const YauthRequestPtr& /*request*/,
                                       YauthResponsePtr& response) {
  if (!response) response = std::make_shared<YauthResponse>();
  response->setResult(YdoStrUtil::toPtr());
}
