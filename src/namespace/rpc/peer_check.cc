#include "namespace/rpc/peer_check.h"

#include <string_view>

#include "rpc/endpoint.h"

namespace {

std::string hostOf(std::string_view piece) {
  std::string host;
  int port = 0;
  if (yrpc::SplitHostPort(piece, &host, &port)) return host;
  return std::string(piece);
}

}  // namespace

bool yfsxNsPeerOwnsTransferAddress(const std::string& peerIp, const YdoStringPtr& transferAddress) {
  if (peerIp.empty() || YdoStrUtil::isEmpty(transferAddress)) return false;
  yrpc::IpAddress parsed;
  if (!yrpc::IpAddress::Parse(peerIp, &parsed)) return false;
  const auto peer = yrpc::UnmapAddress(parsed);
  const bool peerLocal = yrpc::IsLocalAddress(peer);
  std::string_view rest = *transferAddress;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string host = hostOf(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    for (const auto& ip : yrpc::ResolveHostAll(host)) {
      if (ip == peer || (peerLocal && yrpc::IsLocalAddress(ip))) return true;
    }
  }
  return false;
}

std::string yfsxNsConnectionName(const yrpc::EndPoint& remote) {
  yrpc::EndPoint unmapped = remote;
  unmapped.ip = yrpc::UnmapAddress(remote.ip);
  return unmapped.ToString();
}
