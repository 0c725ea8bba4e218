/*
 * Loads an authentication plug-in library and runs SASL sessions and Kerberos calls through its C
 * entry points. init must succeed before a session can be created; getOrCreate then caches the
 * plug-in object under the caller's id, and later steps look it up by that id. A step hands the
 * plug-in a fresh context, which carries the error code and text back and is turned into the
 * returned status before it is released. Steps on one session are serialised by its holder's
 * mutex, and disposing takes the session out of the cache.
 */
#include "auth/ydo_auth.h"

#include <cstdlib>
#include <cstring>

#include "auth/auth_error_codes.h"
#include "auth/dynamic_lib.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "common/store_system.h"

// The plug-in's entry points, in binding order.
struct YdoAuth::Api {
  // The pointers stay null until initLib has bound the whole set, so calling through them needs a
  // successful init. The types are not checked against the library: they must match its exported
  // signatures.
  void (*init)(void*) = nullptr;
  void* (*createSaslClient)(const char*, const char*, const char*, const char*) = nullptr;
  void* (*createSaslServer)(const char*, const char*, const char*) = nullptr;
  void* (*createContext)() = nullptr;
  void* (*createClientContext)(void*) = nullptr;
  void* (*createServerContext)(void*) = nullptr;
  void (*initSaslClient)(void*) = nullptr;
  void (*initSaslServer)(void*) = nullptr;
  void (*evaluateChallenge)(void*, const char*, uint32_t, const char**, uint32_t*) = nullptr;
  void (*evaluateResponse)(void*, const char*, uint32_t, const char**, uint32_t*) = nullptr;
  bool (*isSaslClientComplete)(void*) = nullptr;
  bool (*isSaslServerComplete)(void*) = nullptr;
  void (*getAuthorizationId)(void*, const char**) = nullptr;
  void (*saslClientDispose)(void*) = nullptr;
  void (*saslServerDispose)(void*) = nullptr;
  int32_t (*getCtxErrorCode)(void*) = nullptr;
  const char* (*getCtxErrorMsg)(void*) = nullptr;
  void (*initKerberosForServer)(void*, const char*, const char*) = nullptr;
  void (*getLoggedInPrincipalFromKeytab)(void*, char**) = nullptr;
  void (*krb5ParseName)(void*, const char*, char**, char**, char**) = nullptr;
  void (*freeSaslClient)(void*) = nullptr;
  void (*freeSaslServer)(void*) = nullptr;
};

namespace {

// Failures found on this side share one code; errors raised by the plug-in keep their own through
// convertYdoCtx2Status.
YdoStatusPtr failure(const std::string& message) {
  return std::make_shared<YdoStatus>(YauthErrorCode::kPluginFailed, YdoStrUtil::toPtr(message));
}

const char* c_str_safe(const YdoStringPtr& s) { return s ? s->c_str() : nullptr; }

// Copies a plug-in string into out (nothing for null) and frees it.
void takeString(char* s, YdoStringPtr& out) {
  // A null leaves out as the caller passed it. The plug-in must have allocated the string with
  // malloc or its relatives, since std::free releases it.
  if (s == nullptr) return;
  out = YdoStrUtil::toPtr(s);
  std::free(s);
}

template <typename Fn>
bool bindInto(YcomDynamicLib& lib, const char* name, Fn& slot) {
  slot = lib.bind<Fn>(name);
  return slot != nullptr;
}

}  // namespace

// The plug-in object is freed when the last shared pointer to its holder goes, be it after a
// failed init, on removal from the cache or at the end of a step.
YauthCSaslServer::~YauthCSaslServer() {
  if (_free != nullptr && _server != nullptr) _free(_server);
}

YauthCSaslClient::~YauthCSaslClient() {
  if (_free != nullptr && _client != nullptr) _free(_client);
}

// The static is initialised once even when threads race for the first call; callers get a copy of
// the shared pointer, which adds a reference.
std::shared_ptr<YdoAuth> YdoAuth::getInstance() {
  // Never destroyed: holders may still be released at exit.
  static auto* instance = new std::shared_ptr<YdoAuth>(std::make_shared<YdoAuth>());
  return *instance;
}

YdoAuth::YdoAuth() : _api(std::make_unique<Api>()) {}

YdoAuth::~YdoAuth() {
  // The holders free their objects through the bound entry points.
  _clientCache.clear();
  _serverCache.clear();
}

YdoStatusPtr YdoAuth::init(const YdoStringPtr& dir, const YdoOptionsPtr& options) {
  // Tested twice: here to spare later calls the lock, and again under the lock to stop a thread
  // that waited there from loading the library a second time. After a success, dir and options of
  // further calls are ignored; after a failure the flag stays false and the next call tries again.
  if (_inited.load()) return YdoStatus::OK();
  YcomMutexLock g(_mu);
  if (_inited.load()) return YdoStatus::OK();
  YdoStatusPtr status = initLib(dir, YdoStrUtil::toPtr(kLibName));
  if (status->isOk()) {
    _inited.store(true);
    // The plug-in receives the address of this local shared pointer, so that address is valid only
    // during the call.
    YdoOptionsPtr handle = options;
    _api->init(&handle);
  }
  return status;
}

YdoStatusPtr YdoAuth::initLib(const YdoStringPtr& dir, const YdoStringPtr& name) {
  VLOG(1) << "start init lib: " << YdoStrUtil::toPrint(name);
  if (YdoStrUtil::isEmpty(dir)) {
    SAFE_LOG(ERROR) << "libPath is empty!";
    return failure("libPath is empty!");
  }
  if (YdoStrUtil::isEmpty(name)) {
    SAFE_LOG(ERROR) << "libName is empty!";
    return failure("libName is empty!");
  }
  std::shared_ptr<YcomDynamicLib> lib = YcomDynamicLib::find(dir->c_str(), name->c_str());
  if (!lib) {
    SAFE_LOG(ERROR) << "failed to find dynamic lib: " << *name;
    return failure("failed to find dynamic lib: " + *name);
  }
  VLOG(1) << "start load lib: " << *name;
  if (!lib->load()) {
    SAFE_LOG(ERROR) << "failed to load dynamic lib: " << *name;
    return failure("failed to load dynamic lib: " + *name);
  }
  VLOG(1) << "finish load lib: " << *name;
  Api api;
  // The &= does not short-circuit, so the remaining symbols are looked up even after one is
  // missing. A new entry point needs a field in Api and a line here; without the line its pointer
  // stays null while all remains true.
  bool all = true;
  all &= bindInto(*lib, "yauth_init", api.init);
  all &= bindInto(*lib, "yauth_createSaslClient", api.createSaslClient);
  all &= bindInto(*lib, "yauth_createSaslServer", api.createSaslServer);
  all &= bindInto(*lib, "yauth_createContext", api.createContext);
  all &= bindInto(*lib, "yauth_createClientContext", api.createClientContext);
  all &= bindInto(*lib, "yauth_createServerContext", api.createServerContext);
  all &= bindInto(*lib, "yauth_initSaslClient", api.initSaslClient);
  all &= bindInto(*lib, "yauth_initSaslServer", api.initSaslServer);
  all &= bindInto(*lib, "yauth_evaluateChallenge", api.evaluateChallenge);
  all &= bindInto(*lib, "yauth_evaluateResponse", api.evaluateResponse);
  all &= bindInto(*lib, "yauth_isSaslClientComplete", api.isSaslClientComplete);
  all &= bindInto(*lib, "yauth_isSaslServerComplete", api.isSaslServerComplete);
  all &= bindInto(*lib, "yauth_getAuthorizationId", api.getAuthorizationId);
  all &= bindInto(*lib, "yauth_saslClientDispose", api.saslClientDispose);
  all &= bindInto(*lib, "yauth_saslServerDispose", api.saslServerDispose);
  all &= bindInto(*lib, "yauth_getCtxErrorCode", api.getCtxErrorCode);
  all &= bindInto(*lib, "yauth_getCtxErrorMsg", api.getCtxErrorMsg);
  all &= bindInto(*lib, "yauth_initKerberosForServer", api.initKerberosForServer);
  all &= bindInto(*lib, "yauth_getLoggedInPrincipalFromKeytab", api.getLoggedInPrincipalFromKeytab);
  all &= bindInto(*lib, "yauth_krb5ParseName", api.krb5ParseName);
  all &= bindInto(*lib, "yauth_freeSaslClient", api.freeSaslClient);
  all &= bindInto(*lib, "yauth_freeSaslServer", api.freeSaslServer);
  if (!all) {
    LOG(ERROR) << "failed to bind all api for auth plugin";
    return failure("failed to bind all api for auth plugin");
  }
  // Kept only when every entry point is there: a failed init calls nothing.
  *_api = api;
  return YdoStatus::OK();
}

// Must run before the context is released, as code and text are read from it. Callers get this
// order because a return value is built before the local ContextGuard is destroyed.
YdoStatusPtr YdoAuth::convertYdoCtx2Status(void* ctx) const {
  const int32_t code = _api->getCtxErrorCode(ctx);
  const char* msg = _api->getCtxErrorMsg(ctx);
  return std::make_shared<YdoStatus>(code, YdoStrUtil::toPtr(msg));
}

// A context handle is the address of a heap-allocated shared pointer. Deleting it drops that one
// reference; the YdoContext itself goes when no other is left.
void YdoAuth::ydo_freeContext(void* ctx) {
  if (ctx == nullptr) return;
  delete static_cast<std::shared_ptr<YdoContext>*>(ctx);
}

namespace {

// A context released on every path.
class ContextGuard {
 public:
  // Not copyable, because a handle must be released exactly once: a copy would delete the same
  // shared pointer twice.
  ContextGuard(void* ctx, void (*release)(void*)) : _ctx(ctx), _release(release) {}
  ~ContextGuard() { _release(_ctx); }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;
  void* get() const { return _ctx; }

 private:
  void* _ctx;
  void (*_release)(void*);
};

}  // namespace

// ---- server ----

YdoStatusPtr YdoAuth::getOrCreateSaslServer(const YdoStringPtr& id, const YdoStringPtr& mechanism,
                                            const YdoStringPtr& protocol,
                                            const YdoStringPtr& serverName) {
  if (!_inited.load()) return failure("YdoAuth is not inited!");
  const std::string key = YdoStrUtil::toStrAllowingEmtpy(id);
  std::shared_ptr<YauthCSaslServer> cached;
  // Only presence counts: a known id succeeds at once without a look at mechanism, protocol or
  // serverName, so calling again with other values does not reconfigure the session.
  if (_serverCache.get(key, cached)) return YdoStatus::OK();
  if (YdoStrUtil::isEmpty(mechanism)) return failure("mechanism is empty!");
  void* server =
      _api->createSaslServer(mechanism->c_str(), c_str_safe(protocol), c_str_safe(serverName));
  if (server == nullptr) return failure("failed to create sasl server.");
  // Held from here, so the object is freed also when its init fails.
  auto holder = std::make_shared<YauthCSaslServer>(_api->freeSaslServer, server);
  YdoStatusPtr status;
  {
    // The inner scope releases the context before the holder is cached or, after a failed init,
    // frees the server the context was made for.
    ContextGuard ctx(_api->createServerContext(server), &YdoAuth::ydo_freeContext);
    _api->initSaslServer(ctx.get());
    status = convertYdoCtx2Status(ctx.get());
  }
  if (status->isOk()) _serverCache.put(key, holder);
  return status;
}

YdoStatusPtr YdoAuth::evaluateResponse(const YdoStringPtr& id, const YdoStringPtr& response,
                                       YdoStringPtr& challenge) {
  // get2 copies the shared pointer, so removal from the cache by another thread cannot free the
  // server during this step. Before init the cache is empty, so the lookup also covers that case.
  auto holder = _serverCache.get2(YdoStrUtil::toStrAllowingEmtpy(id));
  if (!holder) return failure("failed to get sasl server");
  if (!response) return failure("response is empty!");
  // Declaration order matters, as destruction runs backwards: the context is released first, then
  // the mutex unlocked, and last the holder that owns the mutex is let go.
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createServerContext(holder->getSaslServer()), &YdoAuth::ydo_freeContext);
  const char* out = nullptr;
  uint32_t outCount = 0;
  _api->evaluateResponse(ctx.get(), response->data(), static_cast<uint32_t>(response->size()), &out,
                         &outCount);
  // Copied by length, as the data may contain zero bytes, and before the guard releases the
  // context.
  challenge =
      out != nullptr && outCount > 0 ? YdoStrUtil::toPtr(out, outCount) : YdoStrUtil::toPtr();
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::isSaslServerComplete(const YdoStringPtr& id, bool& complete) {
  auto holder = _serverCache.get2(YdoStrUtil::toStrAllowingEmtpy(id));
  if (!holder) return failure("failed to get sasl server");
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createServerContext(holder->getSaslServer()), &YdoAuth::ydo_freeContext);
  complete = _api->isSaslServerComplete(ctx.get());
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::getAuthorizationId(const YdoStringPtr& id, YdoStringPtr& authorizationId) {
  auto holder = _serverCache.get2(YdoStrUtil::toStrAllowingEmtpy(id));
  if (!holder) return failure("failed to get sasl server");
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createServerContext(holder->getSaslServer()), &YdoAuth::ydo_freeContext);
  const char* out = nullptr;
  _api->getAuthorizationId(ctx.get(), &out);
  // The plug-in hands this string over to the caller, unlike the challenge of evaluateResponse,
  // which is only copied; the const_cast is needed to free it.
  takeString(const_cast<char*>(out), authorizationId);
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::saslServerDispose(const YdoStringPtr& id) {
  const std::string key = YdoStrUtil::toStrAllowingEmtpy(id);
  auto holder = _serverCache.get2(key);
  if (!holder) return failure("failed to get sasl server");
  // A disposed object is never handed out again; it is freed when the
  // last step still using it lets go.
  _serverCache.remove(key);
  // Waits for a step already running on the session before the plug-in is told to dispose it. The
  // server object is freed later, by the holder's destructor.
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createServerContext(holder->getSaslServer()), &YdoAuth::ydo_freeContext);
  _api->saslServerDispose(ctx.get());
  return convertYdoCtx2Status(ctx.get());
}

// ---- client ----

YdoStatusPtr YdoAuth::getOrCreateSaslClient(const YdoStringPtr& id, const YdoStringPtr& mechanism,
                                            const YdoStringPtr& arg1, const YdoStringPtr& arg2,
                                            const YdoStringPtr& arg3) {
  if (!_inited.load()) return failure("YdoAuth is not inited!");
  const std::string key = YdoStrUtil::toStrAllowingEmtpy(id);
  std::shared_ptr<YauthCSaslClient> cached;
  if (_clientCache.get(key, cached)) return YdoStatus::OK();
  if (YdoStrUtil::isEmpty(mechanism)) return failure("mechanism is empty!");
  void* client = _api->createSaslClient(mechanism->c_str(), c_str_safe(arg1), c_str_safe(arg2),
                                        c_str_safe(arg3));
  if (client == nullptr) return failure("failed to create sasl client.");
  // From here each return path frees the client through the holder, unless the cache keeps a
  // reference after a good init.
  auto holder = std::make_shared<YauthCSaslClient>(_api->freeSaslClient, client);
  YdoStatusPtr status;
  {
    ContextGuard ctx(_api->createClientContext(client), &YdoAuth::ydo_freeContext);
    _api->initSaslClient(ctx.get());
    status = convertYdoCtx2Status(ctx.get());
  }
  if (status->isOk()) _clientCache.put(key, holder);
  return status;
}

YdoStatusPtr YdoAuth::evaluateChallenge(const YdoStringPtr& id, const YdoStringPtr& challenge,
                                        YdoStringPtr& response) {
  auto holder = _clientCache.get2(YdoStrUtil::toStrAllowingEmtpy(id));
  if (!holder) return failure("failed to get sasl client");
  // Only null is refused; a zero-length challenge still reaches the plug-in.
  if (!challenge) return failure("challenge is empty!");
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createClientContext(holder->getSaslClient()), &YdoAuth::ydo_freeContext);
  const char* out = nullptr;
  uint32_t outCount = 0;
  _api->evaluateChallenge(ctx.get(), challenge->data(), static_cast<uint32_t>(challenge->size()),
                          &out, &outCount);
  // Assigned even when the plug-in returns nothing, so data of an earlier step does not linger in
  // the caller's variable.
  response =
      out != nullptr && outCount > 0 ? YdoStrUtil::toPtr(out, outCount) : YdoStrUtil::toPtr();
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::isSaslClientComplete(const YdoStringPtr& id, bool& complete) {
  auto holder = _clientCache.get2(YdoStrUtil::toStrAllowingEmtpy(id));
  // An id dropped from the bounded cache fails like one never created; the exchange then has to
  // start over with getOrCreateSaslClient.
  if (!holder) return failure("failed to get sasl client");
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createClientContext(holder->getSaslClient()), &YdoAuth::ydo_freeContext);
  complete = _api->isSaslClientComplete(ctx.get());
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::saslClientDispose(const YdoStringPtr& id) {
  const std::string key = YdoStrUtil::toStrAllowingEmtpy(id);
  auto holder = _clientCache.get2(key);
  if (!holder) return failure("failed to get sasl client");
  // Removed before waiting for the mutex: from here new lookups of the id fail, and
  // getOrCreateSaslClient may already start a fresh session under it while this one is being
  // disposed.
  _clientCache.remove(key);
  YcomMutexLock step(holder->stepMutex());
  ContextGuard ctx(_api->createClientContext(holder->getSaslClient()), &YdoAuth::ydo_freeContext);
  _api->saslClientDispose(ctx.get());
  return convertYdoCtx2Status(ctx.get());
}

// ---- Kerberos ----

YdoStatusPtr YdoAuth::initKerberosForServer(const YdoStringPtr& principal,
                                            const YdoStringPtr& keytab) {
  if (!_inited.load()) return failure("YdoAuth is not inited!");
  // Kerberos calls belong to no session, so they take a plain context and need neither holder nor
  // step mutex.
  ContextGuard ctx(_api->createContext(), &YdoAuth::ydo_freeContext);
  _api->initKerberosForServer(ctx.get(), c_str_safe(principal), c_str_safe(keytab));
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::getLoggedInPrincipalFromKeytab(YdoStringPtr& principal) {
  if (!_inited.load()) return failure("YdoAuth is not inited!");
  ContextGuard ctx(_api->createContext(), &YdoAuth::ydo_freeContext);
  char* out = nullptr;
  _api->getLoggedInPrincipalFromKeytab(ctx.get(), &out);
  takeString(out, principal);
  return convertYdoCtx2Status(ctx.get());
}

YdoStatusPtr YdoAuth::krb5ParseName(const YdoStringPtr& principal, YdoStringPtr& service,
                                    YdoStringPtr& host, YdoStringPtr& realm) {
  if (!_inited.load()) return failure("YdoAuth is not inited!");
  ContextGuard ctx(_api->createContext(), &YdoAuth::ydo_freeContext);
  char* s = nullptr;
  char* h = nullptr;
  char* r = nullptr;
  _api->krb5ParseName(ctx.get(), c_str_safe(principal), &s, &h, &r);
  // Each part is taken on its own. If the plug-in returns a service and a host but no realm, realm
  // keeps the value the caller passed in.
  takeString(s, service);
  takeString(h, host);
  takeString(r, realm);
  return convertYdoCtx2Status(ctx.get());
}

// For raw servers only: one owned by a holder would be freed a second time by its destructor. The
// test covers the time before a successful initLib, when the pointer is still null.
void YdoAuth::freeSaslServer(void* server) {
  if (_api->freeSaslServer != nullptr) _api->freeSaslServer(server);
}

void YdoAuth::freeSaslClient(void* client) {
  if (_api->freeSaslClient != nullptr) _api->freeSaslClient(client);
}
