// Network end points ("ip:port") and the host's address.

#ifndef YELVO_RPC_ENDPOINT_H_
#define YELVO_RPC_ENDPOINT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yrpc {

// An IPv4 or IPv6 address, a plain value. The default is the unspecified
// IPv4 address 0.0.0.0.
class IpAddress {
 public:
  IpAddress() = default;
  // |host_order| as an IPv4 address (0x7f000001 is 127.0.0.1).
  static IpAddress V4(uint32_t host_order);
  // The 16 bytes of an IPv6 address in network order, with its scope id.
  static IpAddress V6(const std::array<uint8_t, 16>& bytes, uint32_t scope_id = 0);
  // Parses a numeric address ("1.2.3.4", "::1", "fe80::1%2"). False, with
  // |out| untouched, on anything else.
  static bool Parse(std::string_view text, IpAddress* out);
  // As Parse; the unspecified address when |text| is not numeric.
  static IpAddress FromString(std::string_view text);

  bool is_v4() const { return !v6_; }
  bool is_v6() const { return v6_; }
  bool is_unspecified() const;
  bool is_loopback() const;
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool is_v4_mapped() const;

  // Host order; only for an IPv4 address.
  uint32_t v4() const;
  // Network order; an IPv4 address gives its IPv4-mapped IPv6 form.
  std::array<uint8_t, 16> v6_bytes() const;
  uint32_t scope_id() const { return scope_id_; }

  // "1.2.3.4", "::1" (no brackets).
  std::string to_string() const;

  bool operator==(const IpAddress& o) const {
    return v6_ == o.v6_ && bytes_ == o.bytes_ && scope_id_ == o.scope_id_;
  }
  bool operator!=(const IpAddress& o) const { return !(*this == o); }

 private:
  bool v6_ = false;
  // IPv4: the first four bytes, network order; IPv6: all sixteen.
  std::array<uint8_t, 16> bytes_{};
  uint32_t scope_id_ = 0;
};

struct EndPoint {
  IpAddress ip;
  int port = 0;

  // "1.2.3.4:80", "[::1]:80".
  std::string ToString() const;
  bool operator==(const EndPoint& o) const { return ip == o.ip && port == o.port; }
};

// Parses "ip:port" or "[ipv6]:port" with a numeric address. Returns false on
// anything else (a port outside 0..65535 included).
bool ParseEndPoint(std::string_view text, EndPoint* out);

// Like ParseEndPoint, but the host may also be a name, resolved now
// (IPv4 preferred). "0.0.0.0:p" and ":p" are allowed.
bool ResolveEndPoint(std::string_view host_and_port, EndPoint* out);

// Splits "host:port" (host may be "[v6]") without resolving.
bool SplitHostPort(std::string_view text, std::string* host, int* port);

// The addresses of a list "host:port[,host:port...]" (the members of a
// replicated service), in order: each trimmed of white space, empty
// pieces dropped. Nothing is parsed or resolved.
std::vector<std::string> SplitAddressList(std::string_view list);

// The first non-loopback IPv4 address of this host ("127.0.0.1" when none).
std::string MyIp();

// Every address |host| stands for: the address itself when numeric, else
// what the resolver gives now (empty when it gives nothing).
std::vector<IpAddress> ResolveHostAll(const std::string& host);

// True for a loopback address and for an address of one of this host's
// interfaces. IPv4-mapped IPv6 addresses count as their IPv4 address.
bool IsLocalAddress(const IpAddress& ip);

// |ip| with an IPv4-mapped IPv6 address turned into the IPv4 address.
IpAddress UnmapAddress(const IpAddress& ip);

}  // namespace yrpc

#endif  // YELVO_RPC_ENDPOINT_H_
