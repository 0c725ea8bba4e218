// The namespace service's SASL server: runs each step of a client's SASL
// exchange (method 4201) through the authentication plug-in and remembers
// the authorization id of every completed session.
//
// A session id is chosen by the client and stands for its user once the
// exchange completed, so it is never logged, and every session is bound to
// the peer address that negotiated it: steps and look-ups from another
// peer are refused. Exchanges in progress expire like completed sessions
// and are capped per peer and in all.
//
// A completed exchange also authenticates the connection it ran on: until
// that connection closes (connectionCloser), verifiedUser names the user
// every later call on it acts for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/str_util.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/rpc/expire_lru_cache.h"

class YdoAuth;
class YfsxNsOptions;
namespace yrpc {
class ConnectionListener;
}

// The SASL states of the request and reply records.
enum class YfsxNsSaslStep : int32_t { kSuccess = 0, kNegotiate = 1, kInitiate = 2, kChallenge = 3, kResponse = 4 };

class YfsxNsRpcSaslServer : public std::enable_shared_from_this<YfsxNsRpcSaslServer> {
 public:
  using Clock = std::function<int64_t()>;
  static constexpr uint64_t kCompletedCapacity = 5000;
  static constexpr int32_t kDefaultExpirySeconds = 300;
  // Exchanges in progress, per peer and in all (below the plug-in
  // binding's own cache, so that it never evicts one of them).
  static constexpr size_t kMaxPendingPerPeer = 64;
  static constexpr size_t kMaxPending = 4096;

  // |auth| null: the process-wide binding. |clock| null: wall-clock seconds.
  YfsxNsRpcSaslServer(std::shared_ptr<YfsxNsOptions> options, std::shared_ptr<YdoAuth> auth = nullptr,
                      Clock clock = nullptr);
  ~YfsxNsRpcSaslServer();
  YfsxNsRpcSaslServer(const YfsxNsRpcSaslServer&) = delete;
  YfsxNsRpcSaslServer& operator=(const YfsxNsRpcSaslServer&) = delete;

  // Chooses the mechanism (GSSAPI with a Kerberos login when
  // authentication is enabled, PLAIN otherwise). False (logged) ends the
  // service's start-up.
  [[nodiscard]] bool initAndStart();
  void stop() {}

  // One step from |peer| (its IP address) over |connection| (its
  // "ip:port"; empty: no connection to authenticate); the reply record's
  // bytes are appended to |reply|. Failures are left in |ctx|.
  void negoSaslMessage(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& sessionId,
                       const std::string& peer, const std::string& connection, int32_t state,
                       const YdoStringPtr& token, YdoStringPtr& reply);
  // Evaluates the client's token into |challenge|.
  void processSaslToken(const YfsxNsHandleCtxPtr& ctx, YdoAuth& auth, const YdoStringPtr& sessionId,
                        const YdoStringPtr& token, YdoStringPtr& challenge);
  // The user of a completed, fresh session negotiated from |peer|; null
  // otherwise.
  YdoStringPtr checkSaslSessionAuthorizationID(const YdoStringPtr& sessionId, const std::string& peer);

  // The user the open connection |connection| ("ip:port") proved by its
  // latest completed exchange; null when it has none.
  YdoStringPtr verifiedUser(const std::string& connection) ABSL_LOCKS_EXCLUDED(mu_);
  // Forgets the connection's user when the RPC server closes it; added to
  // the server before it starts.
  std::shared_ptr<yrpc::ConnectionListener> connectionCloser();
  void forgetConnection(const std::string& connection) ABSL_LOCKS_EXCLUDED(mu_);

  const YdoStringPtr& getMechanism() const { return mechanism_; }
  // Exchanges in progress (for tests and diagnostics).
  size_t pendingCount() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  struct Completed {
    YdoStringPtr authorizationId;
    std::string peer;
  };
  struct Pending {
    std::string peer;
    int64_t started = 0;
  };

  // Reserves |id| for |peer|; false with the refusal set in |ctx|.
  bool beginExchange(const YfsxNsHandleCtxPtr& ctx, const std::string& id, const std::string& peer)
      ABSL_LOCKS_EXCLUDED(mu_);
  // Whether |id| is in progress for |peer|.
  bool ownsExchange(const std::string& id, const std::string& peer) ABSL_LOCKS_EXCLUDED(mu_);
  // Forgets |id| and disposes of its plug-in server.
  void endExchange(const YdoStringPtr& id) ABSL_LOCKS_EXCLUDED(mu_);
  void erasePending(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Ends the exchanges older than the expiry.
  void expirePending() ABSL_LOCKS_EXCLUDED(mu_);

  std::shared_ptr<YfsxNsOptions> options_;
  std::shared_ptr<YdoAuth> auth_;
  Clock clock_;
  int32_t expirySeconds_;
  YfsxExpireLRUCache<std::string, std::shared_ptr<Completed>> completed_;
  YdoStringPtr principal_;
  YdoStringPtr mechanism_;
  YdoStringPtr protocol_;
  YdoStringPtr serverId_;

  YcomMutex mu_;
  std::unordered_map<std::string, Pending> pending_ ABSL_GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> pendingPerPeer_ ABSL_GUARDED_BY(mu_);
  // Authenticated connections ("ip:port") and their users; bounded by the
  // server's open connections.
  std::unordered_map<std::string, YdoStringPtr> verified_ ABSL_GUARDED_BY(mu_);
};
