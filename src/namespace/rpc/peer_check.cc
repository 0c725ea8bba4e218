#include "namespace/rpc/peer_check.h"

#include <algorithm>
#include <string_view>

#include "rpc/endpoint.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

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

bool yfsxNsIsStorageServiceMethod(int32_t method) {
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
    if (ips.empty()) {
      *error = std::string(kKey) + ": " + name + " stands for no address";
      return nullptr;
    }
    for (const auto& ip : ips) {
      const std::string text = yrpc::UnmapAddress(ip).to_string();
      if (std::find(list->addresses_.begin(), list->addresses_.end(), text) ==
          list->addresses_.end()) {
        list->addresses_.push_back(text);
      }
    }
  }
  if (list->addresses_.empty()) return nullptr;
  return list;
}

bool YfsxNsStorageAllowlist::admits(const std::string& peerIp) const {
  yrpc::IpAddress parsed;
  if (peerIp.empty() || !yrpc::IpAddress::Parse(peerIp, &parsed)) return false;
  const std::string peer = yrpc::UnmapAddress(parsed).to_string();
  return std::find(addresses_.begin(), addresses_.end(), peer) != addresses_.end();
}
