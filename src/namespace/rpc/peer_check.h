// Which connection may speak for a storage service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

namespace yrpc {
struct EndPoint;
}

// True when the peer at |peerIp| may act for the storage service at
// |transferAddress| ("host:port", or several joined with ","): one host is
// the peer's address or resolves to it, or the peer and that host are both
// addresses of this machine (a service reaching the namespace over
// loopback). False for an unknown peer or an empty address.
[[nodiscard]] bool yfsxNsPeerOwnsTransferAddress(const std::string& peerIp, const YdoStringPtr& transferAddress);

// "ip:port" of a connection's remote side, an IPv4-mapped address written
// as IPv4: how log lines name a connection (never who its client is).
std::string yfsxNsConnectionName(const yrpc::EndPoint& remote);

// The methods only a storage service calls: its registration (1001),
// heartbeat (1002), blocklet reports (1006), partition ids (1007) and file
// status (1013).
[[nodiscard]] bool yfsxNsIsStorageServiceMethod(int32_t method);

// The peers namespace.storage.allowlist lets act as storage services: the
// addresses its hosts stood for when the service started.
class YfsxNsStorageAllowlist {
 public:
  static constexpr const char* kKey = "namespace.storage.allowlist";
  static constexpr const char* kRefusedMessage =
      "Not a storage service: the peer's address is not on namespace.storage.allowlist";

  // Resolves every host of |hosts| now. Null when |hosts| names none (any
  // peer may act as a storage service), and also, with |error| set, when a
  // host stands for no address.
  static std::shared_ptr<const YfsxNsStorageAllowlist> resolve(const YdoStringListPtr& hosts,
                                                               std::string* error);

  // Whether the peer at |peerIp| is at one of the addresses, compared as
  // addresses (an IPv4-mapped one as its IPv4 address); false for an
  // unknown peer.
  [[nodiscard]] bool admits(const std::string& peerIp) const;
  // The addresses, as text.
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  std::vector<std::string> addresses_;
};
