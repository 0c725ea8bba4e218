// The namespace service's SASL server: runs each step of a client's SASL
// exchange (method 4201) through the authentication plug-in and remembers
// the authorization id of every completed session.
//
// Everything is bound to the RPC connection the exchange runs on, named by
// the id the RPC layer gives it (yrpc::Controller::connection_id, unique in
// the process and never reused), never to the client's address. A session
// id is chosen by the client and stands for its user once the exchange
// completed, so it is never logged; steps and look-ups over another
// connection are refused, and so is a new exchange for an id that another
// open connection holds (in progress or completed). Exchanges in progress
// expire after the exchange timeout, end with their connection, and are
// capped per connection, per client address and in all: one address never
// holds so many that clients elsewhere cannot log in.
//
// A completed exchange also authenticates its connection: until that
// connection closes (connectionCloser), verifiedUser names the user every
// later call on it acts for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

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
  static constexpr int32_t kDefaultExchangeTimeoutSeconds = 30;
  // Exchanges in progress, per connection, per client address and in all.
  // The bound of all takes the full share of 64 addresses, so that a few
  // peers never reach it (an exchange in progress holds a few kilobytes);
  // it stays below the plug-in binding's own cache, so that the cache never
  // evicts one of them.
  static constexpr size_t kMaxPendingPerConnection = 64;
  static constexpr size_t kMaxPendingPerAddress = 256;
  static constexpr size_t kMaxPending = kMaxPendingPerAddress * 64;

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

  // One step over the RPC connection |connection| (its id) from the client
  // address |peerIp|; the reply record's bytes are appended to |reply|.
  // Failures are left in |ctx|.
  void negoSaslMessage(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& sessionId,
                       uint64_t connection, const std::string& peerIp, int32_t state,
                       const YdoStringPtr& token, YdoStringPtr& reply);
  // Evaluates the client's token into |challenge|.
  void processSaslToken(const YfsxNsHandleCtxPtr& ctx, YdoAuth& auth, const YdoStringPtr& sessionId,
                        const YdoStringPtr& token, YdoStringPtr& challenge);
  // The user of a fresh session completed over |connection|, while that
  // connection is open; null otherwise.
  YdoStringPtr checkSaslSessionAuthorizationID(const YdoStringPtr& sessionId, uint64_t connection);

  // The user the open connection |connection| proved by its latest
  // completed exchange; null when it has none.
  YdoStringPtr verifiedUser(uint64_t connection) ABSL_LOCKS_EXCLUDED(mu_);
  // When the RPC server closes a connection: forgets its user, ends its
  // exchanges in progress and frees the session ids it held. Added to the
  // server before it starts.
  std::shared_ptr<yrpc::ConnectionListener> connectionCloser();
  void forgetConnection(uint64_t connection) ABSL_LOCKS_EXCLUDED(mu_);

  const YdoStringPtr& getMechanism() const { return mechanism_; }
  // Exchanges in progress (for tests and diagnostics).
  size_t pendingCount() ABSL_LOCKS_EXCLUDED(mu_);
  // Connections with state kept: an exchange in progress or a proven user
  // (for tests and diagnostics).
  size_t connectionCount() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  struct Completed {
    YdoStringPtr authorizationId;
    uint64_t connection = 0;
  };
  struct Pending {
    uint64_t connection = 0;
    std::string peerIp;
    int64_t started = 0;
  };
  // A connection that has run an exchange, until it closes.
  struct Connection {
    size_t pending = 0;
    YdoStringPtr user;
  };

  // Reserves |id| for |connection|; false with the refusal set in |ctx|.
  bool beginExchange(const YfsxNsHandleCtxPtr& ctx, const std::string& id, uint64_t connection,
                     const std::string& peerIp) ABSL_LOCKS_EXCLUDED(mu_);
  // Whether |id| is in progress over |connection|.
  bool ownsExchange(const std::string& id, uint64_t connection) ABSL_LOCKS_EXCLUDED(mu_);
  // Forgets |id| and disposes of its plug-in server.
  void endExchange(const YdoStringPtr& id) ABSL_LOCKS_EXCLUDED(mu_);
  void erasePending(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Ends the exchanges older than the expiry.
  void expirePending() ABSL_LOCKS_EXCLUDED(mu_);

  std::shared_ptr<YfsxNsOptions> options_;
  std::shared_ptr<YdoAuth> auth_;
  Clock clock_;
  int32_t expirySeconds_;
  int32_t exchangeTimeoutSeconds_;
  YfsxExpireLRUCache<std::string, std::shared_ptr<Completed>> completed_;
  YdoStringPtr principal_;
  YdoStringPtr mechanism_;
  YdoStringPtr protocol_;
  YdoStringPtr serverId_;

  YcomMutex mu_;
  std::unordered_map<std::string, Pending> pending_ ABSL_GUARDED_BY(mu_);
  // The same exchanges by start time, oldest first: the expiry looks at
  // the expired ones only.
  std::set<std::pair<int64_t, std::string>> pendingByStart_ ABSL_GUARDED_BY(mu_);
  // Exchanges in progress per client address; addresses with none are not
  // kept.
  std::unordered_map<std::string, size_t> pendingByAddress_ ABSL_GUARDED_BY(mu_);
  // The open connections that ran an exchange; bounded by the server's
  // open connections.
  std::unordered_map<uint64_t, Connection> connections_ ABSL_GUARDED_BY(mu_);
};
