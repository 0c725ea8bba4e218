// Which connection may speak for a storage service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

namespace yrpc {
class IpAddress;
struct EndPoint;
}

// The host of a transfer address, which is exactly one "host:port" (a
// "[v6]" host; port 0..65535, 0 for a service without an RPC server).
// False, with |error| set, for anything else: an empty address, a list
// ("a:1,b:2"), a missing or bad port.
[[nodiscard]] bool yfsxNsTransferHost(const YdoStringPtr& transferAddress, std::string* host,
                                      std::string* error);

// Whether every one of |addresses| (what a registration's host stands for)
// is the peer's own host: the peer's address itself; 127.0.0.1 and ::1 for
// each other; and, for a peer on a loopback address, an address of one of
// this machine's interfaces that is not a loopback one (a service on this
// machine naming its own address but reaching the namespace over
// loopback). Another loopback address is another peer. False for an unknown
// peer or no address.
[[nodiscard]] bool yfsxNsAddressesAreThePeers(const std::string& peerIp,
                                              const std::vector<yrpc::IpAddress>& addresses);

// Whether the peer at |peerIp| is one a registration admitted: its address
// is among |hostAddresses| (a registered node's getHostAddresses()),
// compared as addresses. Resolves nothing.
[[nodiscard]] bool yfsxNsPeerIsRegisteredHost(const std::string& peerIp,
                                              const std::vector<std::string>& hostAddresses);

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
