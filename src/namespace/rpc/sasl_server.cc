/*
 * Authenticates RPC connections through SASL and remembers which user each one proved. A client
 * negotiates a session id, then sends tokens that the auth plug-in evaluates until it reports
 * completion; the user is then stored for the connection, where verifiedUser finds it for later
 * requests. Unfinished exchanges are counted per connection, per address and in total, and end by
 * completion, failure, time-out or the close of their connection. One mutex guards this
 * bookkeeping, and calls into the plug-in are made outside it. initAndStart must succeed before
 * the first negotiation, since it sets the mechanism and names handed to the plug-in.
 */
#include "namespace/rpc/sasl_server.h"

#include <vector>

#include "auth/ydo_auth.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "rpc/server.h"
#include "wire/yfsx_security_proto.h"

// Strictly less, so that one slot remains even with the maximum number of exchanges open. Raising
// kMaxPending may require a larger plug-in cache.
static_assert(YfsxNsRpcSaslServer::kMaxPending < YdoAuth::kCacheCapacity,
              "the plug-in binding's cache must hold every exchange in progress");

namespace {

constexpr const char* kEmptySessionMsg = "Sasl Session Id is empty";
constexpr const char* kBadSessionMsg = "Sasl Session is not right.";
constexpr const char* kBadStateMsg = "Sasl state is not right.";
constexpr const char* kSessionBusyMsg = "Sasl Session is in use.";
constexpr const char* kTooManyMsg = "Too many sasl sessions in progress.";
constexpr const char* kTooManyFromAddressMsg =
    "Too many sasl sessions in progress from this address.";
constexpr const char* kNoTokenMsg = "Client did not send a token";

// Passes the plug-in's own code and text on to the client, unlike the other refusals here, which
// use kSaslSession.
void setStatusError(const YfsxNsHandleCtxPtr& ctx, const YdoStatusPtr& status) {
  ctx->setErr(status->code(), status->toString());
}

YdoStringPtr S(const char* text) { return YdoStrUtil::toPtr(text); }

// Holds the server weakly: the RPC server keeps its listeners to its end.
class SaslConnectionCloser : public yrpc::ConnectionListener {
 public:
  explicit SaslConnectionCloser(std::weak_ptr<YfsxNsRpcSaslServer> server) : server_(std::move(server)) {}
  void OnConnectionClosed(const yrpc::ConnectionInfo& connection) override {
    // If the SASL server is already gone, its tables went with it and there is nothing to forget.
    if (auto server = server_.lock()) server->forgetConnection(connection.id);
  }

 private:
  std::weak_ptr<YfsxNsRpcSaslServer> server_;
};

}  // namespace

// Each argument may be null: the plug-in then is the shared instance, the clock is wall time in
// whole seconds, and the two time limits take their defaults. A clock passed in must count seconds
// too, since both limits do.
YfsxNsRpcSaslServer::YfsxNsRpcSaslServer(std::shared_ptr<YfsxNsOptions> options,
                                         std::shared_ptr<YdoAuth> auth, Clock clock)
    : options_(std::move(options)),
      auth_(auth ? std::move(auth) : YdoAuth::getInstance()),
      clock_(clock ? std::move(clock)
                   : Clock([] { return static_cast<int64_t>(::time(nullptr)); })),
      expirySeconds_(options_ ? options_->getSaslSessionExpirySeconds() : kDefaultExpirySeconds),
      exchangeTimeoutSeconds_(options_ ? options_->getSaslExchangeTimeoutSeconds()
                                       : kDefaultExchangeTimeoutSeconds),
      completed_(kCompletedCapacity, expirySeconds_, clock_),
      principal_(YdoStrUtil::toPtr()),
      mechanism_(YdoStrUtil::toPtr()),
      protocol_(YdoStrUtil::toPtr()),
      serverId_(YdoStrUtil::toPtr()) {}

YfsxNsRpcSaslServer::~YfsxNsRpcSaslServer() = default;

// With authentication on, this needs a principal that parses and a successful Kerberos login, and
// returns false otherwise. With it off, fixed PLAIN values are set without any login, and
// negotiation is still answered.
bool YfsxNsRpcSaslServer::initAndStart() {
  if (options_ && options_->isAuthenticationEnabled()) {
    principal_ = options_->getPrincipal();
    if (YdoStrUtil::isEmpty(principal_)) {
      SAFE_LOG(ERROR) << "YfsxNsRpcSaslServer failed to get the principal.";
      return false;
    }
    SAFE_LOG(INFO) << "YfsxNsRpcSaslServer principal: " + *principal_;
    mechanism_ = S("GSSAPI");
    YdoStringPtr realm;
    // Fills protocol_ and serverId_ from the principal, for example from the service and host
    // parts of service/host@REALM. Both are later announced to clients in the NEGOTIATE answer;
    // the realm is not used further.
    auto parsed = auth_->krb5ParseName(principal_, protocol_, serverId_, realm);
    if (!parsed->isOk()) {
      SAFE_LOG(ERROR) << "YfsxNsRpcSaslServer failed to parse principal: " + *principal_ +
                             ". Because of " + parsed->toString();
      return false;
    }
    SAFE_LOG(INFO) << "YfsxNsRpcSaslServer protocol: " + YdoStrUtil::toStrAllowingEmtpy(protocol_) +
                          ", serverId: " + YdoStrUtil::toStrAllowingEmtpy(serverId_);
    YdoStringPtr keytab = options_->getKeytabFilePath();
    // The path is dereferenced for the log line below, so a missing setting must not stay null.
    if (!keytab) keytab = YdoStrUtil::toPtr();
    SAFE_LOG(INFO) << "YfsxNsRpcSaslServer keytab: " + *keytab;
    SAFE_LOG(INFO) << "initKerberosForServer";
    auto login = auth_->initKerberosForServer(principal_, keytab);
    if (!login->isOk()) {
      SAFE_LOG(ERROR) << "YfsxNsRpcSaslServer failed to login: " + login->toString();
      return false;
    }
    SAFE_LOG(INFO) << "YfsxNsRpcSaslServer login success with principal: " + *principal_;
    return true;
  }
  mechanism_ = S("PLAIN");
  protocol_ = S("yelvodata");
  serverId_ = S("localhost");
  return true;
}

size_t YfsxNsRpcSaslServer::pendingCount() {
  YcomMutexLock g(mu_);
  return pending_.size();
}

// Counts connections with an exchange in progress or a proven user, not every open one: ordinary
// requests only look entries up and add none.
size_t YfsxNsRpcSaslServer::connectionCount() {
  YcomMutexLock g(mu_);
  return connections_.size();
}

// The caller must hold mu_. An exchange is recorded in pending_, pendingByStart_ and two counters,
// and this undoes all four together; removing it from only one would skew the limits. An unknown
// id is ignored, so ending an exchange twice does no harm.
void YfsxNsRpcSaslServer::erasePending(const std::string& id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto connection = connections_.find(it->second.connection);
  // The count drops only while it is above zero. With two exchanges and no user, the first call
  // leaves the entry with a count of 1 and the second removes it; with a user the entry stays.
  if (connection != connections_.end() && connection->second.pending > 0 &&
      --connection->second.pending == 0 && !connection->second.user) {
    // Nothing left of it: a connection whose close was noticed before its
    // call ran is not kept for ever.
    connections_.erase(connection);
  }
  auto address = pendingByAddress_.find(it->second.peerIp);
  if (address != pendingByAddress_.end() && --address->second == 0)
    pendingByAddress_.erase(address);
  // The start time is half of this key, so it has to be read before pending_.erase(it) destroys
  // the record.
  pendingByStart_.erase({it->second.started, id});
  pending_.erase(it);
}

// Runs at the start of each well-formed SASL message rather than on a timer, so an abandoned
// exchange keeps its slot until the next such message or until its connection closes.
void YfsxNsRpcSaslServer::expirePending() {
  std::vector<std::string> expired;
  {
    YcomMutexLock g(mu_);
    const int64_t oldest = clock_() - exchangeTimeoutSeconds_;
    // Entries are ordered by start time, so the walk stops at the first one young enough. With a
    // limit of 60 and the clock at 1000, a start at 939 expires and one at 940 stays. The ids are
    // copied first because erasePending removes entries from the set being walked.
    for (auto it = pendingByStart_.begin(); it != pendingByStart_.end() && it->first < oldest;
         ++it) {
      expired.push_back(it->second);
    }
    for (const auto& id : expired) erasePending(id);
  }
  // Outside the lock: disposing calls into the plug-in.
  for (const auto& id : expired) (void)auth_->saslServerDispose(YdoStrUtil::toPtr(id));
}

// Reserves a slot for the exchange, or sets an error in ctx and returns false. An id belongs to
// the connection that negotiated it: others are refused while it is in progress, and the same
// connection may start over.
bool YfsxNsRpcSaslServer::beginExchange(const YfsxNsHandleCtxPtr& ctx, const std::string& id,
                                        uint64_t connection, const std::string& peerIp) {
  bool restart = false;
  {
    YcomMutexLock g(mu_);
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      if (it->second.connection != connection) {
        ctx->setErr(YfsxNsErrorCode::kSaslSession, kSessionBusyMsg);
        return false;
      }
      // The same connection starts again: its earlier exchange ends.
      erasePending(id);
      restart = true;
    } else {
      // A completed session stays its connection's while that is open.
      std::shared_ptr<Completed> done;
      // Say connection 7 completed session "s1": connection 8 is refused that id while 7 is open
      // and may take it once 7 has closed. Connection 7 itself may negotiate it again.
      if (completed_.get(id, done) && done && done->connection != connection &&
          connections_.contains(done->connection)) {
        ctx->setErr(YfsxNsErrorCode::kSaslSession, kSessionBusyMsg);
        return false;
      }
    }
    // Taken only after erasePending, which may have removed this entry. It may also create the
    // entry, which is why a refusal below removes it again if it holds neither an exchange nor a
    // user.
    Connection& mine = connections_[connection];
    auto fromAddress = pendingByAddress_.find(peerIp);
    const size_t ofAddress = fromAddress == pendingByAddress_.end() ? 0 : fromAddress->second;
    const bool addressFull = ofAddress >= kMaxPendingPerAddress;
    // A restarted exchange has already been taken off the counts, so a connection at its own limit
    // can still restart one of its ids.
    if (addressFull || pending_.size() >= kMaxPending || mine.pending >= kMaxPendingPerConnection) {
      ctx->setErr(YfsxNsErrorCode::kSaslSession,
                  addressFull ? kTooManyFromAddressMsg : kTooManyMsg);
      if (addressFull) {
        LOG(WARNING) << "Refused a sasl exchange from " << (peerIp.empty() ? "<unknown>" : peerIp)
                     << ": " << ofAddress << " exchanges of that address in progress";
      }
      if (mine.pending == 0 && !mine.user) connections_.erase(connection);
      // A refused restart goes on to the dispose call below, since its earlier exchange has ended
      // and the plug-in still holds its server. A refused new id has nothing to dispose of.
      if (!restart) return false;
    } else {
      const int64_t started = clock_();
      pending_[id] = Pending{connection, peerIp, started};
      pendingByStart_.emplace(started, id);
      ++pendingByAddress_[peerIp];
      ++mine.pending;
    }
  }
  // Must come before the caller asks the plug-in for a server under the same id; otherwise it
  // could get back the half-used one. The result is false if a limit refused the restart.
  if (restart) (void)auth_->saslServerDispose(YdoStrUtil::toPtr(id));
  return ctx->isOk();
}

bool YfsxNsRpcSaslServer::ownsExchange(const std::string& id, uint64_t connection) {
  YcomMutexLock g(mu_);
  auto it = pending_.find(id);
  return it != pending_.end() && it->second.connection == connection;
}

// Frees the slot first and calls the plug-in without the lock. The id must not be null.
void YfsxNsRpcSaslServer::endExchange(const YdoStringPtr& id) {
  {
    YcomMutexLock g(mu_);
    erasePending(*id);
  }
  (void)auth_->saslServerDispose(id);  // nothing is left to undo if it fails
}

// Handles one message of an exchange. On failure the error is in ctx and reply is unchanged; on
// success the encoded answer is appended to reply. INITIATE and RESPONSE are treated alike apart
// from the log line.
void YfsxNsRpcSaslServer::negoSaslMessage(const YfsxNsHandleCtxPtr& ctx,
                                          const YdoStringPtr& sessionId, uint64_t connection,
                                          const std::string& peerIp, int32_t state,
                                          const YdoStringPtr& token, YdoStringPtr& reply) {
  if (YdoStrUtil::isEmpty(sessionId)) {
    ctx->setErr(YfsxNsErrorCode::kSaslSession, kEmptySessionMsg);
    return;
  }
  const auto step = static_cast<YfsxNsSaslStep>(state);
  // Any other state would create a plug-in server nobody disposes of.
  if (step != YfsxNsSaslStep::kNegotiate && step != YfsxNsSaslStep::kInitiate &&
      step != YfsxNsSaslStep::kResponse) {
    ctx->setErr(YfsxNsErrorCode::kSaslSession, kBadStateMsg);
    return;
  }
  VLOG(99) << "Start sasl negotiation step " << state;
  // Comes before the ownership check, so a token for an exchange that ran out of time is refused
  // as a wrong session instead of being evaluated.
  expirePending();
  const std::string& id = *sessionId;

  if (step == YfsxNsSaslStep::kNegotiate) {
    // The slot is taken before the plug-in creates anything, so simultaneous negotiations cannot
    // exceed the limits between check and creation. If creation fails, endExchange gives the slot
    // back.
    if (!beginExchange(ctx, id, connection, peerIp)) return;
    auto created = auth_->getOrCreateSaslServer(sessionId, mechanism_, protocol_, serverId_);
    if (!created->isOk()) {
      LOG(ERROR) << created->toString();
      setStatusError(ctx, created);
      endExchange(sessionId);
      return;
    }
    YfsxRpcSaslAuthProto auth;
    auth.setMethod(S("TOKEN"));
    auth.setMechanism(mechanism_);
    auth.setProtocol(protocol_);
    auth.setServerId(serverId_);
    auth.setChallenge(YdoStrUtil::toPtr());
    YfsxNssSaslAuthRpcReplyProto answer;
    answer.setSaslResponseData(auth.encode());
    answer.setSaslState(static_cast<YfsxSaslState>(YfsxNsSaslStep::kNegotiate));
    reply = YdoStrUtil::append(reply, answer.encode());
    LOG(INFO) << "finish sasl authentication NEGOTIATE.";
    return;
  }

  // Steps only of an exchange this connection negotiated; a stranger's
  // step leaves the exchange alone.
  if (!ownsExchange(id, connection)) {
    ctx->setErr(YfsxNsErrorCode::kSaslSession, kBadSessionMsg);
    return;
  }
  YdoStringPtr challenge = YdoStrUtil::toPtr();
  processSaslToken(ctx, *auth_, sessionId, token, challenge);
  // One rejected token ends the whole exchange; the client has to start again with NEGOTIATE.
  if (!ctx->isOk()) {
    endExchange(sessionId);
    return;
  }
  YfsxRpcSaslAuthProto auth;
  auth.setMethod(S("KERBEROS"));
  auth.setMechanism(S("GSSAPI"));
  auth.setProtocol(YdoStrUtil::toPtr());
  auth.setServerId(S("default"));
  auth.setChallenge(challenge);
  YfsxNssSaslAuthRpcReplyProto answer;
  answer.setSaslResponseData(auth.encode());
  bool complete = false;
  auto asked = auth_->isSaslServerComplete(sessionId, complete);
  if (!asked->isOk()) {
    setStatusError(ctx, asked);
    endExchange(sessionId);
    return;
  }
  if (complete) {
    YdoStringPtr user;
    auto read = auth_->getAuthorizationId(sessionId, user);
    // An empty name must not be stored: it would be a non-null user, and processRequest takes any
    // non-null user as proof of authentication.
    if (!read->isOk() || YdoStrUtil::isEmpty(user)) {
      if (read->isOk()) {
        ctx->setErr(YfsxNsErrorCode::kSaslSession, "Sasl exchange completed without a user");
      } else {
        setStatusError(ctx, read);
      }
      endExchange(sessionId);
      return;
    }
    completed_.put(id, std::make_shared<Completed>(Completed{user, connection}));
    {
      YcomMutexLock g(mu_);
      // Set before endExchange, so that erasePending sees a user and keeps the connection's entry
      // when its last exchange ends. A later exchange completed on the same connection replaces
      // the user.
      connections_[connection].user = user;
    }
    answer.setSaslState(static_cast<YfsxSaslState>(YfsxNsSaslStep::kSuccess));
    endExchange(sessionId);
  } else {
    // The exchange stays pending and its start time is not renewed, so the time limit covers all
    // rounds together, not the pause between two messages.
    answer.setSaslState(static_cast<YfsxSaslState>(YfsxNsSaslStep::kChallenge));
  }
  reply = YdoStrUtil::append(reply, answer.encode());
  LOG(INFO) << (step == YfsxNsSaslStep::kInitiate ? "finish sasl authentication INITIATE."
                                                  : "finish sasl authentication RESPONSE.");
}

// Leaves its result in ctx, which the caller must check. A null token is refused here, while an
// empty one is passed to the plug-in to judge.
void YfsxNsRpcSaslServer::processSaslToken(const YfsxNsHandleCtxPtr& ctx, YdoAuth& auth,
                                           const YdoStringPtr& sessionId, const YdoStringPtr& token,
                                           YdoStringPtr& challenge) {
  if (!token) {
    ctx->setErr(YfsxNsErrorCode::kSaslSession, kNoTokenMsg);
    return;
  }
  auto status = auth.evaluateResponse(sessionId, token, challenge);
  if (!status->isOk()) setStatusError(ctx, status);
}

// Null for a connection without an entry and for one still in its first exchange. A connection
// that authenticates again keeps its earlier user until the new exchange completes.
YdoStringPtr YfsxNsRpcSaslServer::verifiedUser(uint64_t connection) {
  YcomMutexLock g(mu_);
  auto it = connections_.find(connection);
  return it == connections_.end() ? nullptr : it->second.user;
}

void YfsxNsRpcSaslServer::forgetConnection(uint64_t connection) {
  std::vector<std::string> ended;
  {
    YcomMutexLock g(mu_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    if (it->second.pending > 0) {
      // pending_ is not indexed by connection, so all of it is scanned, though only if this
      // connection has an exchange open. The ids are collected first because erasePending changes
      // the map.
      for (const auto& [id, pending] : pending_) {
        if (pending.connection == connection) ended.push_back(id);
      }
      for (const auto& id : ended) erasePending(id);
    }
    // Its completed sessions stay in the cache until they expire, unusable:
    // no connection has its id again. (Ending the last exchange may have
    // dropped the entry already.)
    connections_.erase(connection);
  }
  for (const auto& id : ended) {
    if (auto status = auth_->saslServerDispose(YdoStrUtil::toPtr(id)); status && !status->isOk()) {
      LOG(WARNING) << "Failed to end the sasl exchange of a closed connection: " << status->toString();
    }
  }
}

std::shared_ptr<yrpc::ConnectionListener> YfsxNsRpcSaslServer::connectionCloser() {
  // weak_from_this needs this object to be owned by a shared_ptr already; otherwise the listener
  // holds an empty pointer and does nothing on a close.
  return std::make_shared<SaslConnectionCloser>(weak_from_this());
}

// Gives the user of a completed session only to the connection that completed it, and only while
// that connection still has its entry. An unknown or expired session, another connection's session
// and a closed connection all give null.
YdoStringPtr YfsxNsRpcSaslServer::checkSaslSessionAuthorizationID(const YdoStringPtr& sessionId,
                                                                  uint64_t connection) {
  if (YdoStrUtil::isEmpty(sessionId)) return nullptr;
  std::shared_ptr<Completed> session;
  if (!completed_.get(*sessionId, session) || !session || session->connection != connection)
    return nullptr;
  // A session ends with its connection.
  YcomMutexLock g(mu_);
  return connections_.contains(connection) ? session->authorizationId : nullptr;
}
