/*
 * Decides whether a connection's address belongs to a storage service, either by the addresses of
 * its registration or by the configured allowlist. Peer texts are parsed and IPv4-mapped addresses
 * unwrapped before comparing, so both spellings of an address match. A peer that is empty or does
 * not parse is refused. Host names are resolved only while the allowlist is built, so the later
 * checks are plain comparisons.
 */
#include "namespace/rpc/peer_check.h"

#include <algorithm>
#include <string_view>

#include "rpc/endpoint.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace {

// The address a peer's text stands for, an IPv4-mapped one as IPv4.
bool peerAddress(const std::string& peerIp, yrpc::IpAddress* out) {
  yrpc::IpAddress parsed;
  // On failure out is left untouched, so callers must test the result before they read it.
  if (peerIp.empty() || !yrpc::IpAddress::Parse(peerIp, &parsed)) return false;
  *out = yrpc::UnmapAddress(parsed);
  return true;
}

bool isFirstLoopback(const yrpc::IpAddress& ip) {
  return ip.is_v4() ? ip.v4() == 0x7f000001u : ip.is_loopback();
}

}  // namespace

bool yfsxNsTransferHost(const YdoStringPtr& transferAddress, std::string* host, std::string* error) {
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(transferAddress);
  int port = 0;
  // Tested before the split so that a list such as "a:1,b:2" gets its own message.
  if (text.find(',') != std::string::npos) {
    *error = "A transfer address is one host:port, not a list: " + text;
    return false;
  }
  // The port is parsed only to check it and is then dropped. A text with an empty host part, such
  // as ":80", is refused too.
  if (!yrpc::SplitHostPort(text, host, &port) || host->empty()) {
    *error = "Not a transfer address (host:port): " + text;
    return false;
  }
  return true;
}

bool yfsxNsAddressesAreThePeers(const std::string& peerIp,
                                const std::vector<yrpc::IpAddress>& addresses) {
  yrpc::IpAddress peer;
  // The empty list must be refused here, because the loop below would run zero times and return
  // true.
  if (addresses.empty() || !peerAddress(peerIp, &peer)) return false;
  for (const auto& address : addresses) {
    const auto ip = yrpc::UnmapAddress(address);
    if (ip == peer || (isFirstLoopback(ip) && isFirstLoopback(peer))) continue;
    if (peer.is_loopback() && !ip.is_loopback() && yrpc::IsLocalAddress(ip)) continue;
    return false;
  }
  return true;
}

bool yfsxNsPeerIsRegisteredHost(const std::string& peerIp,
                                const std::vector<std::string>& hostAddresses) {
  yrpc::IpAddress peer;
  if (!peerAddress(peerIp, &peer)) return false;
  const std::string text = peer.to_string();
  // Compares text, so the entries must be written as to_string() writes an unmapped address.
  return std::find(hostAddresses.begin(), hostAddresses.end(), text) != hostAddresses.end();
}

std::string yfsxNsConnectionName(const yrpc::EndPoint& remote) {
  yrpc::EndPoint unmapped = remote;
  unmapped.ip = yrpc::UnmapAddress(remote.ip);
  return unmapped.ToString();
}

bool yfsxNsIsStorageServiceMethod(int32_t method) {
  // A new method meant for storage services alone must be added here, or it is reported as open to
  // others.
  switch (method) {
    case yelvofsxrpc::nssConnectRequestId:
    case yelvofsxrpc::nssHeartbeatRequestId:
    case yelvofsxrpc::nssAddBlockletsRequestId:
    case yelvofsxrpc::nssPartitionIdRequestId:
    case yelvofsxrpc::nssStorageFileletStatusRequestId:
      return true;
    default:
      return false;
  }
}

std::shared_ptr<const YfsxNsStorageAllowlist> YfsxNsStorageAllowlist::resolve(
    const YdoStringListPtr& hosts, std::string* error) {
  auto list = std::make_shared<YfsxNsStorageAllowlist>();
  for (const auto& host : hosts ? *hosts : YdoStringList()) {
    // toTrim keeps a piece of spaces only; trim empties it.
    auto trimmed = YdoStrUtil::toPtr(host);
    YdoStrUtil::trim(trimmed);
    const std::string name = *trimmed;
    if (name.empty()) continue;
    const auto ips = yrpc::ResolveHostAll(name);
    // One host without an address fails the whole list instead of being skipped, so a mistyped
    // name cannot quietly shrink it.
    if (ips.empty()) {
      *error = std::string(kKey) + ": " + name + " stands for no address";
      return nullptr;
    }
    for (const auto& ip : ips) {
      const std::string text = yrpc::UnmapAddress(ip).to_string();
      // Hosts that share an address leave one entry, in the order first seen.
      if (std::find(list->addresses_.begin(), list->addresses_.end(), text) ==
          list->addresses_.end()) {
        list->addresses_.push_back(text);
      }
    }
  }
  // This null leaves error untouched, and that alone separates "no hosts named" from a failed
  // lookup. Callers should pass an empty error and check it.
  if (list->addresses_.empty()) return nullptr;
  return list;
}

bool YfsxNsStorageAllowlist::admits(const std::string& peerIp) const {
  yrpc::IpAddress parsed;
  if (peerIp.empty() || !yrpc::IpAddress::Parse(peerIp, &parsed)) return false;
  const std::string peer = yrpc::UnmapAddress(parsed).to_string();
  // Matching text is enough because resolve() stored its entries in this same unmapped form.
  return std::find(addresses_.begin(), addresses_.end(), peer) != addresses_.end();
}
