// Which connection may speak for a storage service.
#pragma once

#include <string>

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
