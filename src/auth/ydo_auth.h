// Binding of the authentication plug-in library "yelvo-auth-plugin": loads
// it once, binds its entry points and runs SASL exchange steps and
// Kerberos operations through it. Plug-in session objects are cached per
// caller-chosen session id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <absl/base/thread_annotations.h>

#include "auth/lru_cache.h"
#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "common/option_map.h"
#include "common/str_util.h"

// One plug-in server object, created and initialised; freed through the
// plug-in when the last reference goes. Its mutex serialises the steps on the object, which the
// plug-in's SASL connection does not allow to run concurrently.
class YauthCSaslServer {
 public:
  using FreeFn = void (*)(void*);
  // free: the plug-in's entry point that frees the object (the library is
  // never unloaded).
  YauthCSaslServer(FreeFn free, void* server) : _free(free), _server(server) {}
  virtual ~YauthCSaslServer();
  YauthCSaslServer(const YauthCSaslServer&) = delete;
  YauthCSaslServer& operator=(const YauthCSaslServer&) = delete;

  void* getSaslServer() const { return _server; }
  YcomMutex& stepMutex() { return _stepMu; }

 private:
  FreeFn _free;
  void* _server;
  YcomMutex _stepMu;
};

class YauthCSaslClient {
 public:
  using FreeFn = void (*)(void*);
  // free: the plug-in's entry point that frees the object (the library is
  // never unloaded).
  YauthCSaslClient(FreeFn free, void* client) : _free(free), _client(client) {}
  virtual ~YauthCSaslClient();
  YauthCSaslClient(const YauthCSaslClient&) = delete;
  YauthCSaslClient& operator=(const YauthCSaslClient&) = delete;

  void* getSaslClient() const { return _client; }
  YcomMutex& stepMutex() { return _stepMu; }

 private:
  FreeFn _free;
  void* _client;
  YcomMutex _stepMu;
};

class YdoAuth : public std::enable_shared_from_this<YdoAuth> {
 public:
  static constexpr const char* kLibName = "yelvo-auth-plugin";
  static constexpr uint64_t kCacheCapacity = 20000;
  static constexpr int kEntryPoints = 22;

  // The process-wide binding.
  static std::shared_ptr<YdoAuth> getInstance();

  // A binding of its own (the process uses getInstance).
  YdoAuth();
  ~YdoAuth();
  YdoAuth(const YdoAuth&) = delete;
  YdoAuth& operator=(const YdoAuth&) = delete;

  // Loads and binds the library from dir, then hands options to the
  // plug-in. Only the first successful call has an effect.
  YdoStatusPtr init(const YdoStringPtr& dir, const YdoOptionsPtr& options);
  bool isInited() const { return _inited.load(); }

  YdoStatusPtr getOrCreateSaslServer(const YdoStringPtr& id, const YdoStringPtr& mechanism,
                                     const YdoStringPtr& protocol, const YdoStringPtr& serverName);
  YdoStatusPtr evaluateResponse(const YdoStringPtr& id, const YdoStringPtr& response,
                                YdoStringPtr& challenge);
  YdoStatusPtr isSaslServerComplete(const YdoStringPtr& id, bool& complete);
  YdoStatusPtr getAuthorizationId(const YdoStringPtr& id, YdoStringPtr& authorizationId);
  // Ends the id's exchange: the plug-in releases its state and the id is
  // forgotten, so it cannot be used again.
  YdoStatusPtr saslServerDispose(const YdoStringPtr& id);

  YdoStatusPtr getOrCreateSaslClient(const YdoStringPtr& id, const YdoStringPtr& mechanism,
                                     const YdoStringPtr& arg1, const YdoStringPtr& arg2,
                                     const YdoStringPtr& arg3);
  YdoStatusPtr evaluateChallenge(const YdoStringPtr& id, const YdoStringPtr& challenge,
                                 YdoStringPtr& response);
  YdoStatusPtr isSaslClientComplete(const YdoStringPtr& id, bool& complete);
  YdoStatusPtr saslClientDispose(const YdoStringPtr& id);

  YdoStatusPtr initKerberosForServer(const YdoStringPtr& principal, const YdoStringPtr& keytab);
  YdoStatusPtr getLoggedInPrincipalFromKeytab(YdoStringPtr& principal);
  // Out-references without a value are left as they were.
  YdoStatusPtr krb5ParseName(const YdoStringPtr& principal, YdoStringPtr& service,
                             YdoStringPtr& host, YdoStringPtr& realm);

  void freeSaslServer(void* server);
  void freeSaslClient(void* client);

  // Ids cached (for tests and diagnostics).
  uint64_t serverCount() { return _serverCache.count(); }
  uint64_t clientCount() { return _clientCache.count(); }

  struct Api;

 private:
  YdoStatusPtr initLib(const YdoStringPtr& dir, const YdoStringPtr& name);
  YdoStatusPtr convertYdoCtx2Status(void* ctx) const;
  static void ydo_freeContext(void* ctx);

  YcomMutex _mu;
  std::atomic<bool> _inited{false};
  std::unique_ptr<Api> _api;
  YauthLRUCache<std::string, std::shared_ptr<YauthCSaslServer>> _serverCache{kCacheCapacity};
  YauthLRUCache<std::string, std::shared_ptr<YauthCSaslClient>> _clientCache{kCacheCapacity};
};
