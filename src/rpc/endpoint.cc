/*
 * Converts between text, socket addresses and the value types IpAddress and EndPoint, and asks the
 * system about names and interfaces. Text with a port is first cut by SplitHostPort, then its host
 * is read as a numeric address, and only ResolveEndPoint goes on to the resolver when that fails.
 * Boost.Asio parses, prints and classifies the addresses, reached through ToAsio and FromAsio.
 * Nothing is cached: each lookup queries the system again and may block its thread. Addresses that
 * are to be compared pass through UnmapAddress first, because equality tells an IPv4 address from
 * its IPv4-mapped form.
 */
#include "rpc/endpoint.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include "common/str_util.h"
#include "rpc/details/asio_address.h"

namespace yrpc {

// 0x7f000001 is stored as 127, 0, 0, 1. The other twelve bytes stay zero, which operator== and
// is_unspecified need, as they look at all sixteen.
IpAddress IpAddress::V4(uint32_t host_order) {
  IpAddress a;
  a.bytes_[0] = static_cast<uint8_t>(host_order >> 24);
  a.bytes_[1] = static_cast<uint8_t>(host_order >> 16);
  a.bytes_[2] = static_cast<uint8_t>(host_order >> 8);
  a.bytes_[3] = static_cast<uint8_t>(host_order);
  return a;
}

IpAddress IpAddress::V6(const std::array<uint8_t, 16>& bytes, uint32_t scope_id) {
  IpAddress a;
  a.v6_ = true;
  a.bytes_ = bytes;
  a.scope_id_ = scope_id;
  return a;
}

bool IpAddress::Parse(std::string_view text, IpAddress* out) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return false;
  *out = FromAsio(ip);
  return true;
}

IpAddress IpAddress::FromString(std::string_view text) {
  IpAddress a;
  (void)Parse(text, &a);
  return a;
}

bool IpAddress::is_unspecified() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b == 0; });
}

bool IpAddress::is_loopback() const { return ToAsio(*this).is_loopback(); }

// v6_ is tested first because to_v6 throws for an IPv4 address.
bool IpAddress::is_v4_mapped() const { return v6_ && ToAsio(*this).to_v6().is_v4_mapped(); }

uint32_t IpAddress::v4() const {
  return (uint32_t{bytes_[0]} << 24) | (uint32_t{bytes_[1]} << 16) | (uint32_t{bytes_[2]} << 8) |
         uint32_t{bytes_[3]};
}

std::array<uint8_t, 16> IpAddress::v6_bytes() const {
  if (v6_) return bytes_;
  return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, boost::asio::ip::address_v4(v4()))
      .to_bytes();
}

std::string IpAddress::to_string() const { return ToAsio(*this).to_string(); }

std::string EndPoint::ToString() const {
  std::string out;
  // Room for an IPv6 address of 39 characters, two brackets, a colon and a port of five digits, 47
  // in all, without growing.
  out.reserve(48);
  if (ip.is_v6()) out.push_back('[');
  out.append(ip.to_string());
  if (ip.is_v6()) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(port));
  return out;
}

// Cuts at the last colon, so "[::1]:80" gives "::1" and 80. The host may come out empty (":80"),
// and the outputs are written only on success.
bool SplitHostPort(std::string_view text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = text.substr(0, colon);
  std::string_view p = text.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // bare IPv6 must be bracketed
  }
  int v = 0;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // from_chars stops at the first character that is not a digit, so the end pointer is compared to
  // refuse "80x". It accepts a minus sign, hence the test for v < 0; "70000" parses and fails on
  // the range.
  if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || v < 0 || v > 65535) {
    return false;
  }
  host->assign(h);
  *port = v;
  return true;
}

std::vector<std::string> SplitAddressList(std::string_view list) {
  std::vector<std::string> out;
  const auto pieces = YdoStrUtil::splitString(std::string(list), ",");
  for (const auto& piece : *pieces) {
    // splitString leaves a piece of blanks only as it is.
    auto text = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(piece));
    YdoStrUtil::trim(text);
    if (!text->empty()) out.push_back(*text);
  }
  return out;
}

bool ParseEndPoint(std::string_view text, EndPoint* out) {
  std::string host;
  int port = 0;
  if (!SplitHostPort(text, &host, &port)) return false;
  if (host.empty()) host = "0.0.0.0";
  // Parsed into a local value, so that a failure leaves the caller's end point as it was.
  IpAddress ip;
  if (!IpAddress::Parse(host, &ip)) return false;
  out->ip = ip;
  out->port = port;
  return true;
}

bool ResolveEndPoint(std::string_view host_and_port, EndPoint* out) {
  if (ParseEndPoint(host_and_port, out)) return true;
  std::string host;
  int port = 0;
  if (!SplitHostPort(host_and_port, &host, &port) || host.empty()) return false;
  // No service is passed to getaddrinfo, so the port comes from the text. Asking for stream
  // sockets avoids getting the same address once per socket type.
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  // The first result stands unless the list holds an IPv4 address, which is then taken wherever it
  // is.
  const struct addrinfo* pick = res;
  for (const struct addrinfo* a = res; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  bool ok = true;
  if (pick->ai_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(pick->ai_addr);
    // V4 takes host order, so the address is swapped here; the sixteen IPv6 bytes below are copied
    // as they are, since V6 takes network order.
    out->ip = IpAddress::V4(ntohl(sin->sin_addr.s_addr));
  } else if (pick->ai_family == AF_INET6) {
    auto* sin6 = reinterpret_cast<const sockaddr_in6*>(pick->ai_addr);
    std::array<uint8_t, 16> bytes;
    std::copy(sin6->sin6_addr.s6_addr, sin6->sin6_addr.s6_addr + 16, bytes.begin());
    out->ip = IpAddress::V6(bytes, sin6->sin6_scope_id);
  } else {
    ok = false;
  }
  ::freeaddrinfo(res);
  out->port = port;
  return ok;
}

std::string MyIp() {
  struct ifaddrs* ifs = nullptr;
  std::string found = "127.0.0.1";
  if (::getifaddrs(&ifs) != 0) return found;
  for (struct ifaddrs* i = ifs; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so this test has to come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    char buf[INET_ADDRSTRLEN];
    auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof(buf)) != nullptr) {
      found = buf;
      break;
    }
  }
  ::freeifaddrs(ifs);
  return found;
}

namespace {

// The caller has to pass an AF_INET or AF_INET6 address: whatever is not AF_INET is read as a
// sockaddr_in6.
IpAddress fromSockaddr(const struct sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    return IpAddress::V4(ntohl(sin->sin_addr.s_addr));
  }
  auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
  std::array<uint8_t, 16> bytes;
  std::copy(sin6->sin6_addr.s6_addr, sin6->sin6_addr.s6_addr + 16, bytes.begin());
  return IpAddress::V6(bytes);
}

}  // namespace

IpAddress UnmapAddress(const IpAddress& ip) {
  if (ip.is_v4_mapped()) {
    return FromAsio(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ToAsio(ip).to_v6()));
  }
  return ip;
}

std::vector<IpAddress> ResolveHostAll(const std::string& host) {
  std::vector<IpAddress> out;
  if (host.empty()) return out;
  IpAddress ip;
  if (IpAddress::Parse(host, &ip)) {
    out.push_back(UnmapAddress(ip));
    return out;
  }
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (const struct addrinfo* a = res; a != nullptr; a = a->ai_next) {
    // Results keep the resolver's order, and duplicates are not removed.
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) out.push_back(UnmapAddress(fromSockaddr(a->ai_addr)));
  }
  ::freeaddrinfo(res);
  return out;
}

bool IsLocalAddress(const IpAddress& address) {
  const IpAddress ip = UnmapAddress(address);
  if (ip.is_loopback()) return true;
  struct ifaddrs* ifs = nullptr;
  if (::getifaddrs(&ifs) != 0) return false;
  bool found = false;
  for (struct ifaddrs* i = ifs; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    found = UnmapAddress(fromSockaddr(i->ifa_addr)) == ip;
  }
  ::freeifaddrs(ifs);
  return found;
}

}  // namespace yrpc
