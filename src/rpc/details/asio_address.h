// Conversions between yrpc::IpAddress and Asio's address, for the code
// that opens sockets. Only sources of src/rpc include this.
#ifndef YELVO_RPC_DETAILS_ASIO_ADDRESS_H_
#define YELVO_RPC_DETAILS_ASIO_ADDRESS_H_

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "rpc/endpoint.h"

namespace yrpc {

inline boost::asio::ip::address ToAsio(const IpAddress& ip) {
  if (ip.is_v4()) return boost::asio::ip::address_v4(ip.v4());
  return boost::asio::ip::address_v6(ip.v6_bytes(), ip.scope_id());
}

inline IpAddress FromAsio(const boost::asio::ip::address& ip) {
  if (ip.is_v4()) return IpAddress::V4(ip.to_v4().to_uint());
  const auto v6 = ip.to_v6();
  return IpAddress::V6(v6.to_bytes(), static_cast<uint32_t>(v6.scope_id()));
}

inline boost::asio::ip::tcp::endpoint ToAsio(const EndPoint& ep) {
  return {ToAsio(ep.ip), static_cast<unsigned short>(ep.port)};
}

inline EndPoint FromAsio(const boost::asio::ip::tcp::endpoint& ep) {
  return EndPoint{FromAsio(ep.address()), ep.port()};
}

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_ASIO_ADDRESS_H_
