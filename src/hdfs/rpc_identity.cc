/*
 * Gives equality and hash to the values an RPC channel is keyed by, and builds the key from them.
 * A key holds shared pointers to its auth, protocol, server and settings parts, plus a token it
 * picks from the user while being constructed. Comparison and hashing then run part by part, and
 * each hash draws only on fields that the matching equality compares, so equal keys hash alike.
 * Tokens must therefore be added to the user, and the token service set on the server, before the
 * key is built.
 */
#include "hdfs/rpc_identity.h"

#include <strings.h>

#include <functional>
#include <stdexcept>

#include "fscommon/kerberos_principal.h"
#include "hdfs/details/combine_hasher.h"

namespace {

// Null and "" hash alike although TextEqual tells them apart; that costs a collision at most,
// since only equal values must share a hash.
size_t TextHash(const YdoStringPtr& s) { return std::hash<std::string>()(s ? *s : std::string()); }

bool TextEqual(const YdoStringPtr& a, const YdoStringPtr& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

bool YfsTokenEqual(const YfsTokenPtr& a, const YfsTokenPtr& b) {
  if (!a || !b) return !a && !b;
  return TextEqual(a->getIdentifier(), b->getIdentifier()) && TextEqual(a->getPassword(), b->getPassword()) &&
         TextEqual(a->getKind(), b->getKind()) && TextEqual(a->getService(), b->getService());
}

size_t YfsTokenHash(const YfsToken& t) {
  return YfsCombineHasher()
      .add(TextHash(t.getIdentifier()))
      .add(TextHash(t.getPassword()))
      .add(TextHash(t.getKind()))
      .add(TextHash(t.getService()))
      .value();
}

YfsStatusPtr YhdfsKerberosName::parse(const std::string& principal) {
  return YfsParseKerberosPrincipal(principal, "YhdfsKerberosName: ", name_, host_, realm_);
}

size_t YhdfsKerberosName::hash_value() const {
  std::hash<std::string> h;
  return YfsCombineHasher().add(h(name_)).add(h(host_)).add(h(realm_)).value();
}

// An absent kind or service is filed as "", so a token of kind "K" without a service is found
// again by selectToken("K", "").
void YhdfsUserInfo::addToken(const YfsToken& token) {
  const std::string kind = token.getKind() ? *token.getKind() : "";
  const std::string service = token.getService() ? *token.getService() : "";
  tokens_[{kind, service}] = std::make_shared<YfsToken>(token);
}

// Both texts must match exactly. The result is the stored pointer, not a copy, and null when
// nothing matches.
YfsTokenPtr YhdfsUserInfo::selectToken(const std::string& kind, const std::string& service) const {
  auto it = tokens_.find({kind, service});
  return it == tokens_.end() ? nullptr : it->second;
}

// Leaves tokens out because operator== ignores them; hashing them would give equal users different
// hashes.
size_t YhdfsUserInfo::hash_value() const {
  return YfsCombineHasher().add(std::hash<std::string>()(realUser_)).add(YhdfsKerberosName::hash_value()).value();
}

YfsAuthMethod YhdfsRpcAuth::ParseMethod(const std::string& text) {
  if (strcasecmp(text.c_str(), "SIMPLE") == 0) return SIMPLE;
  if (strcasecmp(text.c_str(), "KERBEROS") == 0) return KERBEROS;
  if (strcasecmp(text.c_str(), "TOKEN") == 0) return TOKEN;
  throw std::invalid_argument("YhdfsRpcAuth: Unknown auth mechanism type: " + text);
}

size_t YhdfsRpcAuth::hash_value() const {
  return YfsCombineHasher().add(std::hash<int32_t>()(method_)).add(user_.hash_value()).value();
}

size_t YhdfsRpcProtocolInfo::hash_value() const {
  std::hash<std::string> h;
  return YfsCombineHasher().add(std::hash<int32_t>()(version_)).add(h(protocol_)).add(h(tokenKind_)).value();
}

// Port 8020 becomes the text "8020". The token service stays null, which the channel key looks up
// as "".
YhdfsRpcServerInfo::YhdfsRpcServerInfo(const YdoStringPtr& host, uint32_t port)
    : host_(host), port_(std::make_shared<std::string>(std::to_string(port))) {}

bool YhdfsRpcServerInfo::operator==(const YhdfsRpcServerInfo& o) const {
  return TextEqual(host_, o.host_) && TextEqual(port_, o.port_) && TextEqual(tokenService_, o.tokenService_);
}

size_t YhdfsRpcServerInfo::hash_value() const {
  return YfsCombineHasher().add(TextHash(host_)).add(TextHash(port_)).add(TextHash(tokenService_)).value();
}

YhdfsRpcConfig::YhdfsRpcConfig(const YhdfsSessionConfig& conf)
    : maxIdleTime_(conf.getRpcMaxIdleTime()),
      pingTimeout_(conf.getRpcPingTimeout()),
      connectTimeout_(conf.getRpcConnectTimeout()),
      readTimeout_(conf.getRpcReadTimeout()),
      writeTimeout_(conf.getRpcWriteTimeout()),
      maxRetryOnConnect_(conf.getRpcMaxRetryOnConnect()),
      socketLingerTimeout_(conf.getRpcSocketLingerTimeout()),
      rpcTimeout_(conf.getRpcTimeout()),
      tcpNoDelay_(conf.isRpcTcpNoDelay()) {}

bool YhdfsRpcConfig::operator==(const YhdfsRpcConfig& o) const {
  return maxIdleTime_ == o.maxIdleTime_ && pingTimeout_ == o.pingTimeout_ && connectTimeout_ == o.connectTimeout_ &&
         readTimeout_ == o.readTimeout_ && writeTimeout_ == o.writeTimeout_ &&
         maxRetryOnConnect_ == o.maxRetryOnConnect_ && socketLingerTimeout_ == o.socketLingerTimeout_ &&
         rpcTimeout_ == o.rpcTimeout_ && tcpNoDelay_ == o.tcpNoDelay_;
}

// Covers the same nine fields as operator==; a new setting that should separate channels belongs
// in both.
size_t YhdfsRpcConfig::hash_value() const {
  std::hash<int32_t> h;
  return YfsCombineHasher()
      .add(h(maxIdleTime_))
      .add(h(pingTimeout_))
      .add(h(connectTimeout_))
      .add(h(readTimeout_))
      .add(h(writeTimeout_))
      .add(h(maxRetryOnConnect_))
      .add(h(socketLingerTimeout_))
      .add(h(rpcTimeout_))
      .add(std::hash<bool>()(tcpNoDelay_))
      .value();
}

YhdfsRpcChannelKey::YhdfsRpcChannelKey(const YhdfsRpcAuthPtr& auth, const YhdfsRpcProtocolInfoPtr& protocol,
                                       const YhdfsRpcServerInfoPtr& server, const YhdfsRpcConfigPtr& conf)
    : auth_(auth), conf_(conf), protocol_(protocol), server_(server) {
  // The settings are not needed to find a token, so only the other three parts are tested; if one
  // is null the key has no token.
  if (auth_ && protocol_ && server_) {
    const YdoStringPtr& service = server_->getTokenService();
    YfsTokenPtr t = auth_->getUser().selectToken(protocol_->getTokenKind(), service ? *service : "");
    // The copy separates the key from the user's token table: a token added or replaced there
    // later does not reach this key.
    if (t) token_ = std::make_shared<YfsToken>(*t);
  }
}

namespace {
template <typename T>
bool PartEqual(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  // Values are compared, not addresses, so keys built from separate but equal parts match.
  if (!a || !b) return !a && !b;
  return *a == *b;
}
template <typename T>
size_t PartHash(const std::shared_ptr<T>& p) {
  return p ? p->hash_value() : 0;
}
}  // namespace

// The token is compared on its own because equality of users ignores tokens; without it, two keys
// for one user with different tokens would match.
bool YhdfsRpcChannelKey::operator==(const YhdfsRpcChannelKey& o) const {
  return PartEqual(auth_, o.auth_) && PartEqual(protocol_, o.protocol_) && PartEqual(server_, o.server_) &&
         PartEqual(conf_, o.conf_) && YfsTokenEqual(token_, o.token_);
}

// Computed afresh on each call from shared parts, so changing a part while the key sits in a hash
// table would change its hash there.
size_t YhdfsRpcChannelKey::hash_value() const {
  return YfsCombineHasher()
      .add(PartHash(auth_))
      .add(PartHash(protocol_))
      .add(PartHash(server_))
      .add(PartHash(conf_))
      .add(token_ ? YfsTokenHash(*token_) : 0)
      .value();
}
