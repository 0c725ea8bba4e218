// Who calls, over which protocol, which server, with which connection
// settings: the values an RPC channel is keyed by. All are immutable once
// built and shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/fs_status.h"
#include "common/str_util.h"
#include "fscommon/token.h"
#include "hdfs/session_config.h"

inline const char* const NAMENODE_PROTOCOL = "org.apache.hadoop.hdfs.protocol.ClientProtocol";
inline const char* const DATANODE_PROTOCOL = "org.apache.hadoop.hdfs.protocol.ClientDatanodeProtocol";

// Equality of two tokens by their four texts (absent texts equal); absent
// tokens equal each other only.
bool YfsTokenEqual(const YfsTokenPtr& a, const YfsTokenPtr& b);
size_t YfsTokenHash(const YfsToken& t);

// A principal name[/host]@realm.
class YhdfsKerberosName {
 public:
  // Empty text: OK, nothing changes. No match of the pattern: the whole
  // text is the name, unless it holds "@" (IO error "Malformed ...").
  YfsStatusPtr parse(const std::string& principal);
  const std::string& getName() const { return name_; }
  const std::string& getHost() const { return host_; }
  const std::string& getRealm() const { return realm_; }
  bool operator==(const YhdfsKerberosName& o) const {
    return name_ == o.name_ && host_ == o.host_ && realm_ == o.realm_;
  }
  size_t hash_value() const;

 private:
  std::string name_;
  std::string host_;
  std::string realm_;
};

class YhdfsUserInfo : public YhdfsKerberosName {
 public:
  YfsStatusPtr parse(const YdoStringPtr& user) { return YhdfsKerberosName::parse(user ? *user : ""); }
  const std::string& getEffectiveUser() const { return getName(); }
  const std::string& getRealUser() const { return realUser_; }
  void setRealUser(const std::string& u) { realUser_ = u; }
  // Files a copy under (kind, service), replacing an earlier one.
  void addToken(const YfsToken& token);
  YfsTokenPtr selectToken(const std::string& kind, const std::string& service) const;
  // Tokens take no part.
  bool operator==(const YhdfsUserInfo& o) const {
    return realUser_ == o.realUser_ && YhdfsKerberosName::operator==(o);
  }
  size_t hash_value() const;

 private:
  std::map<std::pair<std::string, std::string>, YfsTokenPtr> tokens_;
  std::string realUser_;
};

using YhdfsUserInfoPtr = std::shared_ptr<YhdfsUserInfo>;

enum YfsAuthMethod : int32_t { SIMPLE = 80, KERBEROS = 81, TOKEN = 82 };

class YhdfsRpcAuth {
 public:
  YhdfsRpcAuth(YfsAuthMethod method, const YhdfsUserInfo& user) : method_(method), user_(user) {}
  // "simple", "kerberos", "token" in any case; anything else throws
  // std::invalid_argument "YhdfsRpcAuth: Unknown auth mechanism type: <text>".
  static YfsAuthMethod ParseMethod(const std::string& text);
  YfsAuthMethod getMethod() const { return method_; }
  const YhdfsUserInfo& getUser() const { return user_; }
  YhdfsUserInfo& getUser() { return user_; }
  // 0 for SIMPLE, -33 (SASL) otherwise.
  int32_t getProtocol() const { return method_ == SIMPLE ? 0 : -33; }
  bool operator==(const YhdfsRpcAuth& o) const { return method_ == o.method_ && user_ == o.user_; }
  size_t hash_value() const;

 private:
  YfsAuthMethod method_;
  YhdfsUserInfo user_;
};

using YhdfsRpcAuthPtr = std::shared_ptr<YhdfsRpcAuth>;

class YhdfsRpcProtocolInfo {
 public:
  YhdfsRpcProtocolInfo(int32_t version, std::string protocol, std::string tokenKind)
      : version_(version), protocol_(std::move(protocol)), tokenKind_(std::move(tokenKind)) {}
  int32_t getVersion() const { return version_; }
  const std::string& getProtocol() const { return protocol_; }
  const std::string& getTokenKind() const { return tokenKind_; }
  bool operator==(const YhdfsRpcProtocolInfo& o) const {
    return version_ == o.version_ && protocol_ == o.protocol_ && tokenKind_ == o.tokenKind_;
  }
  size_t hash_value() const;

 private:
  int32_t version_;
  std::string protocol_;
  std::string tokenKind_;
};

using YhdfsRpcProtocolInfoPtr = std::shared_ptr<YhdfsRpcProtocolInfo>;

class YhdfsRpcServerInfo {
 public:
  YhdfsRpcServerInfo(const YdoStringPtr& tokenService, const YdoStringPtr& host, const YdoStringPtr& port)
      : host_(host), port_(port), tokenService_(tokenService) {}
  // The port in decimal; no token service.
  YhdfsRpcServerInfo(const YdoStringPtr& host, uint32_t port);
  const YdoStringPtr& getHost() const { return host_; }
  const YdoStringPtr& getPort() const { return port_; }
  const YdoStringPtr& getTokenService() const { return tokenService_; }
  void setTokenService(const YdoStringPtr& s) { tokenService_ = s; }
  bool operator==(const YhdfsRpcServerInfo& o) const;
  // Absent texts hash as empty ones.
  size_t hash_value() const;

 private:
  YdoStringPtr host_;
  YdoStringPtr port_;
  YdoStringPtr tokenService_;
};

using YhdfsRpcServerInfoPtr = std::shared_ptr<YhdfsRpcServerInfo>;

// The nine RPC settings of a channel; two (connect time-out, per-call
// time-out) are used, all distinguish channels.
class YhdfsRpcConfig {
 public:
  explicit YhdfsRpcConfig(const YhdfsSessionConfig& conf);
  int32_t getMaxIdleTime() const { return maxIdleTime_; }
  int32_t getConnectTimeout() const { return connectTimeout_; }
  bool operator==(const YhdfsRpcConfig& o) const;
  size_t hash_value() const;

 private:
  int32_t maxIdleTime_;
  int32_t pingTimeout_;
  int32_t connectTimeout_;
  int32_t readTimeout_;
  int32_t writeTimeout_;
  int32_t maxRetryOnConnect_;
  int32_t socketLingerTimeout_;
  int32_t rpcTimeout_;
  bool tcpNoDelay_;
};

using YhdfsRpcConfigPtr = std::shared_ptr<YhdfsRpcConfig>;

class YhdfsRpcChannelKey {
 public:
  // Selects the user's token for (protocol token kind, server token
  // service) and keeps a private copy of it.
  YhdfsRpcChannelKey(const YhdfsRpcAuthPtr& auth, const YhdfsRpcProtocolInfoPtr& protocol,
                     const YhdfsRpcServerInfoPtr& server, const YhdfsRpcConfigPtr& conf);
  const YhdfsRpcAuthPtr& getAuth() const { return auth_; }
  const YhdfsRpcConfigPtr& getConf() const { return conf_; }
  const YhdfsRpcProtocolInfoPtr& getProtocol() const { return protocol_; }
  const YhdfsRpcServerInfoPtr& getServer() const { return server_; }
  const YfsTokenPtr& getToken() const { return token_; }
  bool operator==(const YhdfsRpcChannelKey& o) const;
  size_t hash_value() const;

 private:
  YhdfsRpcAuthPtr auth_;
  YhdfsRpcConfigPtr conf_;
  YhdfsRpcProtocolInfoPtr protocol_;
  YhdfsRpcServerInfoPtr server_;
  YfsTokenPtr token_;
};

using YhdfsRpcChannelKeyPtr = std::shared_ptr<YhdfsRpcChannelKey>;

struct YhdfsRpcChannelKeyPtrHash {
  size_t operator()(const YhdfsRpcChannelKeyPtr& k) const { return k ? k->hash_value() : 0; }
};
struct YhdfsRpcChannelKeyPtrEqual {
  bool operator()(const YhdfsRpcChannelKeyPtr& a, const YhdfsRpcChannelKeyPtr& b) const {
    if (!a || !b) return !a && !b;
    return *a == *b;
  }
};
