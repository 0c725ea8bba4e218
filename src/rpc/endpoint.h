// Network end points ("ip:port") and the host's address.

#ifndef YELVO_RPC_ENDPOINT_H_
#define YELVO_RPC_ENDPOINT_H_

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace yrpc {

struct EndPoint {
  boost::asio::ip::address ip;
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

// The first non-loopback IPv4 address of this host ("127.0.0.1" when none).
std::string MyIp();

// Every address |host| stands for: the address itself when numeric, else
// what the resolver gives now (empty when it gives nothing).
std::vector<boost::asio::ip::address> ResolveHostAll(const std::string& host);

// True for a loopback address and for an address of one of this host's
// interfaces. IPv4-mapped IPv6 addresses count as their IPv4 address.
bool IsLocalAddress(const boost::asio::ip::address& ip);

// |ip| with an IPv4-mapped IPv6 address turned into the IPv4 address.
boost::asio::ip::address UnmapAddress(const boost::asio::ip::address& ip);

}  // namespace yrpc

#endif  // YELVO_RPC_ENDPOINT_H_
