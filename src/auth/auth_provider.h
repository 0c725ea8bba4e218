// The authorization provider interface: one permission question, its answer,
// and the provider every permission check of the namespace service asks.
#pragma once

#include <cstdint>
#include <memory>

#include "common/handle_ctx.h"
#include "common/str_util.h"

// One permission question; a new request holds null strings. The action
// type has no default: the caller always sets it.
class YauthRequest {
 public:
  void setUserName(YdoStringPtr v) { _userName = std::move(v); }
  void setScheme(YdoStringPtr v) { _scheme = std::move(v); }
  void setPath(YdoStringPtr v) { _path = std::move(v); }
  void setActionType(int32_t v) { _actionType = v; }
  void setAuthMethod(YdoStringPtr v) { _authMethod = std::move(v); }

  const YdoStringPtr& getUserName() const { return _userName; }
  const YdoStringPtr& getScheme() const { return _scheme; }
  const YdoStringPtr& getPath() const { return _path; }
  int32_t getActionType() const { return _actionType; }
  const YdoStringPtr& getAuthMethod() const { return _authMethod; }

 private:
  YdoStringPtr _userName;
  YdoStringPtr _scheme;
  YdoStringPtr _path;
  int32_t _actionType = 0;
  YdoStringPtr _authMethod;
};

// The answer: a null or empty result allows, any other text refuses and
// says why.
class YauthResponse {
 public:
  void setResult(YdoStringPtr v) { _result = std::move(v); }
  const YdoStringPtr& getResult() const { return _result; }
  bool isAllowed() const { return YdoStrUtil::isEmpty(_result); }

 private:
  YdoStringPtr _result;
};

using YauthRequestPtr = std::shared_ptr<YauthRequest>;
using YauthResponsePtr = std::shared_ptr<YauthResponse>;

// Created as a shared pointer of its concrete class and held through a
// shared pointer to this interface, so the concrete destructor always runs.
// checkAuth is called from many threads at once.
class YauthProvider {
 public:
  // False after setting an error on the context.
  virtual bool init(const YcomHandleCtxPtr& ctx) = 0;
  virtual bool start(const YcomHandleCtxPtr& ctx) = 0;
  // Stops all activity; no checks follow.
  virtual void stop() = 0;
  // Releases what stop left.
  virtual void destroy() = 0;
  // Sets the response's result, or an error on the context.
  virtual void checkAuth(const YcomHandleCtxPtr& ctx, const YauthRequestPtr& request,
                         YauthResponsePtr& response) = 0;

 protected:
  ~YauthProvider() = default;
};

using YauthProviderPtr = std::shared_ptr<YauthProvider>;

// Allows everything. Stateless: every operation may be called in any order.
class YauthDummyAuthProvider final : public YauthProvider {
 public:
  bool init(const YcomHandleCtxPtr& ctx) override;
  // Logs a WARNING, so that running without authorization is a visible mode.
  bool start(const YcomHandleCtxPtr& ctx) override;
  void stop() override {}
  void destroy() override {}
  // A new empty result; neither the request nor the context is read.
  void checkAuth(const YcomHandleCtxPtr& ctx, const YauthRequestPtr& request,
                 YauthResponsePtr& response) override;
};
