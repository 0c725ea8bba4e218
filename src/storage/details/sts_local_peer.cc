/*
 * Compares a peer's address with loopback and then with the interface addresses that getifaddrs()
 * lists, stopping at the first match.
 */
#include "storage/details/sts_local_peer.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

bool yfsx_sts_is_local_peer(const yrpc::IpAddress& peer) {
  if (peer.is_loopback()) return true;
  // An IPv4 peer on a dual-stack socket arrives in mapped form; unwrapped, it is tested again as
  // IPv4, for loopback as well as against the AF_INET entries.
  if (peer.is_v4_mapped()) return yfsx_sts_is_local_peer(yrpc::UnmapAddress(peer));
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET && peer.is_v4()) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      found = ntohl(in->sin_addr.s_addr) == peer.v4();
    } else if (it->ifa_addr->sa_family == AF_INET6 && peer.is_v6()) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      const auto bytes = peer.v6_bytes();
      found = std::memcmp(in6->sin6_addr.s6_addr, bytes.data(), bytes.size()) == 0;
    }
  }
  freeifaddrs(list);
  return found;
}
